/*
 * A repeating Qt timer that drives an AuthorizationShell's polling. Each timeout calls
 * Event_Action, which runs the shell's Poll; when Poll throws, it logs the failure and stops the
 * shell's command.
 */
#include "AuthorizationTimer.h"

#include "AuthorizationShell.h"
#include "modLogging.h"

#include <exception>
#include <memory>

AuthorizationTimer::AuthorizationTimer(AuthorizationShell* parent) : myParent(parent) {
  setInterval(kDefaultPeriod);
  setSingleShot(false);
  connect(this, &QTimer::timeout, this, [this] { Event_Action(); });
}

// Any mode other than 2 stops the timer. Mode 2 on a running timer leaves its timing alone.
void AuthorizationTimer::Mode(int mode) {
  if (mode == 2) {
    if (!isActive()) start();
  } else {
    stop();
  }
}

void AuthorizationTimer::Detach() {
  stop();
  myParent = nullptr;
}

void AuthorizationTimer::Event_Action() {
  const std::string where = "AuthorizationTimer.Event_Action";
  // InAction reads this flag, so the shell's destructor knows to defer deleting the timer until
  // this tick is over.
  inAction_ = true;
  std::string failure;
  try {
    if (myParent == nullptr) throw std::logic_error("the timer has no shell");
    // A handler may let go of the shell while it polls; it lives until the
    // tick is over.
    const std::shared_ptr<AuthorizationShell> keep = myParent->weak_from_this().lock();
    myParent->Poll();
  } catch (const std::exception& e) {
    failure = e.what();
    if (failure.empty()) failure = "unknown error";
  } catch (...) {
    failure = "unknown error";
  }
  // StopCommand turns the timer off, so a failing poll is not retried on every tick. Without a
  // shell, the timer is simply stopped.
  if (!failure.empty()) {
    try {
      modLogging::LogMessage(0, 3, "[" + where + "] Exception Error in " + where + ": " + failure, false);
      if (myParent != nullptr) {
        myParent->StopCommand();
      } else {
        stop();
      }
    } catch (...) {
      stop();
    }
  }
  inAction_ = false;
}
