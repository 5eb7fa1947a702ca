// The polling timer of an AuthorizationShell: while it runs (Mode 2), every
// tick makes its shell collect the tool's output.
#pragma once

#include <QTimer>

class AuthorizationShell;

class AuthorizationTimer : public QTimer {
  Q_OBJECT

 public:
  // The platform timer's period, in milliseconds, when none is set.
  static constexpr int kDefaultPeriod = 20;

  // `parent` owns this timer; the timer does not keep it alive.
  explicit AuthorizationTimer(AuthorizationShell* parent);

  // 0: off; 2: fires once per period until set to 0.
  int Mode() const { return isActive() ? 2 : 0; }
  void Mode(int mode);
  int Period() const { return interval(); }
  void Period(int milliseconds) { setInterval(milliseconds); }

  // One tick: the shell polls its pipe. An exception never leaves here: it
  // ends the shell's command and is logged.
  void Event_Action();

  // Whether a tick is being handled right now.
  bool InAction() const { return inAction_; }
  // The shell is going away: the timer stops and forgets it.
  void Detach();

 private:
  AuthorizationShell* myParent;
  bool inAction_ = false;
};
