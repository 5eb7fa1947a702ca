#include "MainFlow.h"

#include "App.h"
#include "DepartmentWeb.h"
#include "Text.h"
#include "clsEncryptionDetection.h"
#include "clsOpenSSL.h"
#include "frmErrorDisplay.h"
#include "frmEscrow.h"
#include "frmSplash.h"
#include "modInfo.h"
#include "modLogging.h"
#include "modSoftware.h"
#include "modZizizuZar.h"

#include <QPointer>
#include <cstdio>

namespace MainFlow {
namespace {

const std::string kEol = Text::EndOfLine;

std::string AgentMissingMessage() { return "You must install either Bigfix or HOLM to escrow your recovery key."; }

std::string NotEnrolledMessage() {
  return "The device enrollment process gathers basic information about your computer via a brief "
         "questionnaire. Enrollment also associates a computer with the person who is responsible for its "
         "data security." +
         kEol + kEol + "Please enroll this device first by downloading the appropriate program from:" + kEol +
         DepartmentWeb::EnrollmentPageURL;
}

std::string NotEncryptedMessage() {
  return "It appears that the computer's hard drive has not yet been encrypted.  Please encrypt the hard "
         "drive before running this program.";
}

std::string KeyExistsMessage() {
  return "It appears that the recovery key has already been saved." + kEol + kEol +
         "Do you want to create a new recovery key?";
}

constexpr const char* kNoKeyMessage = "Unable to generate a recovery key!";
constexpr const char* kStatusMessage = "Processing data.  Please wait...";

void ShowSplash() { frmSplash::Instance().ShowNow(); }

void CloseSplash() { frmSplash::Instance().close(); }

void ShowErrorDisplay(App& app, bool question) {
  app.bShowCancel = question;
  frmErrorDisplay::Instance().ShowModal();
}

// A failed prerequisite: its message as an error line, the message dialog
// unless silent (its "OK" ends the program), and the end of the run.
[[noreturn]] void StopWithMessage(App& app, const std::string& message) {
  app.sError = message;
  modLogging::LogMessage(0, 3, app.sError, false);
  if (!app.bSilent) {
    CloseSplash();
    ShowErrorDisplay(app, false);
  }
  app.Quit(0);
}

void WriteEscrowMetadata() {
  clsEncryptionDetection detection;
  detection.UpdateCorvaneFile(true);
}

// The flow's steps once the escrow window has closed: pf.txt for a key that
// was escrowed; after a replacement that escrowed nothing, the no-key
// message, whose OK ends the run.
void AfterEscrowWindow(App& app, bool replacing) {
  if (!replacing) {
    if (app.bZizizuZarChanged) WriteEscrowMetadata();
    return;
  }
  if (!app.bZizizuZarChanged) {
    app.sError = kNoKeyMessage;
    ShowErrorDisplay(app, false);
    app.Quit(0);
  }
  ShowSplash();
  frmSplash::Instance().SetStatusNow(kStatusMessage);
  QCoreApplication::processEvents();
  WriteEscrowMetadata();
  CloseSplash();
}

// Shows the escrow window, then the steps after it; the run ends after
// them. Should the run be ended while the workflow holds a new key it has not
// escrowed yet, the workflow finishes that escrow and these same steps
// follow it.
[[noreturn]] void EscrowAndQuit(App& app, bool replacing) {
  QPointer<frmEscrow> window = frmEscrow::Instance();
  app.SetPendingWorkFollowUp([&app, window, replacing] {
    if (window) window->close();
    AfterEscrowWindow(app, replacing);
  });
  window->exec();
  app.SetPendingWorkFollowUp(nullptr);
  AfterEscrowWindow(app, replacing);
  app.Quit(0);
}

}  // namespace

void Run(App& app, bool requireDisplayForInteractiveRun) {
  app.CheckSilentMode();
  if (!app.bSilent && requireDisplayForInteractiveRun && !App::HasDisplay()) {
    // Nobody could answer the windows of an interactive run.
    std::fputs("Quorralis: an interactive run needs a display; start it with Silent to check and log only.\n",
               stderr);
    app.Quit(2);
  }
  if (!app.bSilent && app.NeedNewVersion()) app.Quit(0);
  if (!app.bSilent) ShowSplash();
  app.CheckDebugRun();
  app.InitLogFile();

  app.Encrypter = std::make_shared<clsOpenSSL>(std::nullopt, false);
  app.EncryptionStat = std::make_shared<clsEncryptionDetection>();

  if (!app.bSilent) {
    std::string latest, installed;
    if (!modInfo::IsBigFixInstalled(latest, installed, false) && !modSoftware::HOLMInstalled()) {
      StopWithMessage(app, AgentMissingMessage());
    }
  }
  if (!modSoftware::ComputerEnrolled()) StopWithMessage(app, NotEnrolledMessage());
  if (!app.EncryptionStat->IsEncryptionInstalled()) StopWithMessage(app, NotEncryptedMessage());

  if (!app.EncryptionStat->EncryptedKeyFileIsMissing()) {
    // A key was escrowed before: ask whether to replace it.
    app.sError = KeyExistsMessage();
    modLogging::LogMessage(0, 3, app.sError, false);
    if (app.bSilent) app.Quit(0);
    app.bCancelRun = false;
    ShowErrorDisplay(app, true);
    app.bShowCancel = false;
    if (app.bCancelRun) app.Quit(0);
    modZizizuZar::bDeleteExistingFile = true;
    CloseSplash();
    EscrowAndQuit(app, true);
  }

  // The first escrow of this Mac.
  if (app.bSilent) app.Quit(0);
  CloseSplash();
  EscrowAndQuit(app, false);
}

}  // namespace MainFlow
