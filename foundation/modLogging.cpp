/*
 * Writes the program's log. Each LogMessage call stores its action type, success type and show
 * flag in the module's globals, and Log turns the message into an entry. Log appends that entry to
 * the main log file, copies error and success entries to their own files, and can show the entry
 * in a box. BuildEntry picks the entry's shape from the action type, AddSuccessString adds the
 * success marker, and type 5 builds a block of system facts gathered from modInfo and other
 * helpers. Child processes that hit their time limit are logged through a listener registered at
 * start-up, and Log and BuildInfoBlock swallow every exception.
 */
#include "modLogging.h"

#include "FolderItem.h"
#include "SystemFacts.h"
#include "AppVersion.h"
#include "modInfo.h"
#include "rbSystemFunctions.h"
#include "Shell.h"
#include "Text.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QMessageBox>

namespace modLogging {

// False makes LogMessage return at once and leave the type globals as they were; Log itself does
// not check it.
bool bDoLog = true;
std::string sLogFile;
std::string sLogFileError;
std::string sLogFileSuccess;
// Set by each LogMessage call and read by BuildEntry: 0 to 4 give timestamped lines with their own
// marker, 5 the information block, 6 its closing ruler, and any other value an empty entry.
long long iActionType = 0;
// 3 and 4 add the error or success marker and send a copy of the entry to the matching extra file;
// other values do neither.
long long iSuccessType = 0;
// When true, Log also shows the entry in a modal box.
bool bPrint = false;

namespace {

// The log can hold the recovery key in debug mode: a new log is readable by
// its owner only.
constexpr int kLogFileMode = 0600;

// A line of 60 copies of c, used to frame the information block.
std::string Ruler(char c) { return std::string(60, c); }

// For example, LogMessage(0, 3, text, false) gives the prefix, a space, "!ERROR--->" from
// AddSuccessString, and then the text.
std::string BuildEntry(const std::string& message) {
  const std::string prefix = TimeStampPrefix();
  switch (iActionType) {
    case 0: return AddSuccessString(prefix + " ") + message;
    case 1: return AddSuccessString(prefix + "(Do)") + message;
    case 2: return AddSuccessString(prefix + "(undo)") + message;
    case 3: return AddSuccessString(prefix + "!ERROR--->") + message;
    case 4: return AddSuccessString(prefix + "Success ->") + message;
    case 5: return BuildInfoBlock(message);
    case 6: return Ruler('-') + "\r" + message + " End OSX Version" + "\r" + Ruler('=');
    default: return {};
  }
}

void AppendEntry(const FolderItem& file, const std::string& entry) {
  file.SetCreatorCode("");
  auto stream = TextOutputStream::Append(file, kLogFileMode);
  stream->Write(entry + Text::EndOfLine);
  stream->Close();
}

void CopyTo(const std::string& path, const std::string& entry) {
  if (path.empty()) return;
  // A path that yields no FolderItem is skipped without notice.
  if (auto copy = FolderItem::FromPath(path)) AppendEntry(*copy, entry);
}

// A child process ended by its time limit leaves an error line; the run
// goes on with the empty answer. The entry being written when it happened
// (the information block runs tools) keeps its own action and success type.
void LogChildTimeOut(const std::string& command, int limitMs) {
  // LogMessage overwrites all three globals, including the show flag, so they are saved here and
  // put back after the error line.
  const long long actionType = iActionType;
  const long long successType = iSuccessType;
  const bool print = bPrint;
  // The limit is rounded up to whole seconds: 1500 ms reads 2, and 1000 ms reads 1.
  LogMessage(0, 3,
             "Ended a command that ran longer than " + std::to_string((limitMs + 999) / 1000) +
                 " seconds: " + command,
             false);
  iActionType = actionType;
  iSuccessType = successType;
  bPrint = print;
}

// Runs during static initialization, so the listener is registered before main starts; the flag
// only anchors the call.
[[maybe_unused]] const bool childTimeOutsLogged = [] {
  ChildProcesses::SetTimeOutListener(LogChildTimeOut);
  return true;
}();

}  // namespace

// The date and time follow the system locale's short date and long time formats, so the prefix's
// shape varies from machine to machine.
std::string TimeStampPrefix() {
  const QDateTime now = QDateTime::currentDateTime();
  const QLocale locale = QLocale::system();
  const std::string date = locale.toString(now.date(), QLocale::ShortFormat).toStdString();
  const std::string time = locale.toString(now.time(), QLocale::LongFormat).toStdString();
  return "[" + date + " - " + time + "] ";
}

void LogMessage(long long actionType, long long successType, const std::string& message, bool show) {
  if (!bDoLog) return;
  iActionType = actionType;
  iSuccessType = successType;
  bPrint = show;
  Log(message);
}

void Log(const std::string& message) {
  try {
    std::string entry;
    // The entry is built only when a main log is named; otherwise it stays empty for the steps
    // below.
    if (!sLogFile.empty()) {
      entry = BuildEntry(message);
      auto file = FolderItem::FromPath(sLogFile);
      // A missing, read-only or locked log is skipped, and the copies below are still written.
      if (file && file->IsWriteable() && !file->Locked()) AppendEntry(*file, entry);
    }
    if (iSuccessType == 3) CopyTo(sLogFileError, entry);
    if (iSuccessType == 4) CopyTo(sLogFileSuccess, entry);
    // The box needs a running QApplication, and without one bPrint has no effect; exec blocks
    // until the user closes the box.
    if (bPrint && QApplication::instance() != nullptr) {
      QMessageBox box(QMessageBox::NoIcon, QString(), QString::fromStdString(entry), QMessageBox::Ok);
      box.exec();
    }
  } catch (...) {
    // The log never stops the program.
  }
}

// Used by the timestamped entries; with success type 3, for instance, "(Do)" becomes
// "(Do)!ERROR--->".
std::string AddSuccessString(const std::string& text) {
  if (iSuccessType == 3) return text + "!ERROR--->";
  if (iSuccessType == 4) return text + "Success ->";
  return text;
}

// An exception in any lookup discards the whole block and yields "". The header rulers are joined
// with "\r", while each fact line is indented four spaces and ends with Text::EndOfLine.
std::string BuildInfoBlock(const std::string& message) {
  try {
    const std::string eol = Text::EndOfLine;
    auto line = [&eol](const std::string& label, const std::string& value) {
      return "    " + label + value + eol;
    };
    std::string block = Ruler('=') + "\r" + message + " Start OSX Version" + "\r" + Ruler('-') + eol;
    block += "Program Version: " + std::to_string(AppVersion::MajorVersion) + "." +
             std::to_string(AppVersion::MinorVersion) + "." + std::to_string(AppVersion::BugVersion) +
             "." + std::to_string(AppVersion::NonReleaseVersion) + eol;

    block += line("OS: ", Text::ConvertToASCII(modInfo::GetOSVersion()));
    block += line("Machine Name: ", Text::ConvertToASCII(modInfo::GetMachineName()));
    block += line("DNS Name: ", Text::ConvertToASCII(modInfo::GetDNSname()));
    std::string make, model, type;
    modInfo::GetMakeModelType(make, model, type);
    block += line("Make: ", make + " Model: " + model + " Type: " + type);
    block += line("MAC Adress/es: ", Text::ConvertToASCII(modInfo::GetAllMacAddresses()));
    block += line("IP Adress/es: ", Text::ConvertToASCII(modInfo::GetAllIpAddresses(true)));
    block += line("User Name: ", Text::ConvertToASCII(rbSystemFunctions::GetLoggedInUser()));
    block += line("Admin Users: ", Text::ConvertToASCII(modInfo::GetAdminUserNames()));
    block += modInfo::HasAdminPrivilege("", 0) ? "    The logged on user is an administrator" + eol
                                               : "    The logged on user is NOT an administrator" + eol;
    std::string latest, installed;
    // The call fills latest and installed, and they are shown only when it reports an
    // installation.
    if (modInfo::IsBigFixInstalled(latest, installed, false)) {
      block += line("Bigfix is installed.  Version: ", installed + " Bigfix latest version: " + latest);
    } else {
      block += "    Bigfix is NOT installed." + eol;
    }
    block += line("Mac Serial Number: ", Text::ConvertToASCII(rbSystemFunctions::GetMacSerialNumber()));
    std::string parent;
    // Returns the parent's PID and writes the parent's name into parent.
    const long long pid = rbSystemFunctions::GetMyParentProcess(parent);
    block += line("Parent Process: ", Text::ConvertToASCII(parent) + " (PID = " + std::to_string(pid) + ")");

    // Each measure asks for the main screen anew.
    std::string screen;
    // The screen lines carry no indent, unlike the fact lines above.
    screen += "Screen Available Height: " + std::to_string(SystemFacts::MainScreen().availableHeight) + eol;
    screen += "Screen Available Width: " + std::to_string(SystemFacts::MainScreen().availableWidth) + eol;
    screen += "Screen Available Top: " + std::to_string(SystemFacts::MainScreen().availableTop) + eol;
    screen += "Screen Available Left: " + std::to_string(SystemFacts::MainScreen().availableLeft) + eol;
    screen += "Screen Height: " + std::to_string(SystemFacts::MainScreen().height) + eol;
    screen += "Screen Width: " + std::to_string(SystemFacts::MainScreen().width) + eol;
    screen += "Screen Top: " + std::to_string(SystemFacts::MainScreen().top) + eol;
    screen += "Screen Left: " + std::to_string(SystemFacts::MainScreen().left) + eol;
    screen += "Screen Depth: " + std::to_string(SystemFacts::MainScreen().depth) + eol;
    // The final end of line leaves a blank line after the block.
    return block + screen + eol;
  } catch (...) {
    return {};
  }
}

}  // namespace modLogging
