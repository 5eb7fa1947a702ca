// The TPM check: runs the TPM query script and reads what it printed.
#include "clsEncryptionDetection.h"

#include "PrivateFile.h"
#include "Text.h"
#include "WindowsFolders.h"
#include "WindowsTools.h"
#include "modStrings.h"

#include <cmath>
#include <optional>

using WindowsTools::Log;
using WindowsTools::LogError;

namespace {

constexpr const char* kActivatedKey = "IsActivated_InitialValue:";
constexpr const char* kEnabledKey = "Enabled:";
constexpr const char* kSpecVersionKey = "SpecVersion:";
constexpr const char* kVersionNotFound = "    TPM version NOT OK (SpecVersion string NOT found).";

// Index of the first line holding `key` anywhere, in any case.
std::optional<std::size_t> FirstLineWith(const std::vector<std::string>& lines, const std::string& key) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (Text::Contains(lines[i], key)) return i;
  }
  return std::nullopt;
}

void LogFound(const std::string& key, const std::vector<std::string>& lines, std::size_t at) {
  Log("    " + key + " found: " + lines[at] + " at line " + std::to_string(at));
}

// The whole number a version part begins with (0 when none), truncated;
// none when it lies outside a signed 64-bit number.
std::optional<long long> WholeNumber(const std::string& part) {
  const double value = std::trunc(Text::Val(part));
  if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<long long>(value);
}

}  // namespace

void clsEncryptionDetection::AssignTpmAvailable(const std::vector<std::string>& lines) {
  bTpmAvailable = false;
  try {
    Log("clsEncryptionDetection.AssignTpmAvailable");
    if (lines.empty()) return;
    if (const auto at = FirstLineWith(lines, kActivatedKey)) {
      LogFound(kActivatedKey, lines, *at);
      Log("    TPM is available");
      bTpmAvailable = true;
      return;
    }
    Log("    TPM is NOT available");
  } catch (...) {
  }
}

void clsEncryptionDetection::AssignTpmEnabled(const std::vector<std::string>& lines) {
  bTpmEnabled = false;
  try {
    Log("clsEncryptionDetection.AssignTpmEnabled");
    if (lines.empty()) return;
    if (const auto at = FirstLineWith(lines, kEnabledKey)) {
      LogFound(kEnabledKey, lines, *at);
      if (Text::Contains(lines[*at], "True")) {
        Log("    TPM is enabled");
        bTpmEnabled = true;
      } else {
        Log("    TPM is NOT enabled");
      }
    }
  } catch (...) {
  }
}

void clsEncryptionDetection::AssignTpmActivated(const std::vector<std::string>& lines) {
  bTpmActivated = false;
  try {
    Log("clsEncryptionDetection.AssignTpmActivated");
    if (lines.empty()) return;
    if (const auto at = FirstLineWith(lines, kActivatedKey)) {
      LogFound(kActivatedKey, lines, *at);
      if (Text::Contains(lines[*at], "True")) {
        Log("    TPM is activated");
        bTpmActivated = true;
        return;
      }
    }
    Log("    TPM is NOT activated");
  } catch (...) {
  }
}

void clsEncryptionDetection::AssignTpmVersionOK(const std::vector<std::string>& lines) {
  bTpmVerOK = false;
  try {
    Log("clsEncryptionDetection.AssignTpmVersionOK");
    if (lines.empty()) {
      Log("    TPM version NOT OK (no values to verify).");
      return;
    }
    const auto at = FirstLineWith(lines, kSpecVersionKey);
    if (!at) {
      Log(kVersionNotFound);
      return;
    }
    const std::string& line = lines[*at];
    Log("    SpecVersion found: " + line);

    // "SpecVersion: 1.2, 2, 3": the version is the first item of the list.
    const std::string value = Text::Trim(Text::Replace(Text::Trim(line), kSpecVersionKey, ""));
    Log("    TPM Version: " + value);
    const std::size_t comma = Text::InStr(value, ",");
    if (comma == 0) {
      Log(kVersionNotFound);
      return;
    }
    sTpmVersion = Text::Trim(Text::Left(value, comma - 1));
    const std::vector<std::string> parts = Text::Split(sTpmVersion, ".");
    if (parts.size() < 2) {
      Log(kVersionNotFound);
      return;
    }

    // At least 1.2, compared in order, so 2.0 is newer and passes.
    const auto major = WholeNumber(parts[0]);
    if (!major || *major < 1) {
      Log("    TPM version NOT OK.  Major version: " + parts[0]);
      return;
    }
    if (*major == 1) {
      const auto minor = WholeNumber(parts[1]);
      if (!minor || *minor < 2) {
        Log("    TPM version NOT OK.  Minor version: " + parts[1]);
        return;
      }
    }
    bTpmVerOK = true;
    Log("    TPM version OK.");
  } catch (...) {
  }
}

bool clsEncryptionDetection::TPMCheck() {
  try {
    Log("clsEncryptionDetection.TPMCheck");
    const std::string script = BuildTMPScript();
    if (script.empty()) {
      LogError("    Unable to build vb script");
      return false;
    }

    // A folder of this run's own: nobody else can put a file or a link
    // where the script goes, or change it before cscript reads it. It goes
    // with the script on every way out.
    const PrivateFolder folder(WindowsFolders::TemporaryFolder());
    const FolderItem scriptFile = *folder.Item().Child("~tpm.vbs");
    try {
      folder.CreateFile(scriptFile.Name(), script);
    } catch (const IOException&) {
      LogError("    Unable to write to " + scriptFile.NativePath());
      return false;
    }

    const std::string command = "cscript //NoLogo " + scriptFile.ShellPath();
    Log("    Command = " + command);
    // The script host of the system folder, never one found elsewhere.
    const FolderItem scriptHost = *WindowsFolders::SystemFolder().Child("cscript.exe");
    const ToolResult run =
        RunTool(scriptHost.NativePath(), {"//NoLogo", scriptFile.NativePath()}, {}, WindowsTools::kTimeLimitMs);
    Log("    Result = " + std::string(Text::EndOfLine) + Text::EndOfLine + run.output);

    const std::vector<std::string> lines = modStrings::LoadStringContentsIntoArray(Text::Trim(run.output));
    AssignTpmAvailable(lines);
    AssignTpmEnabled(lines);
    AssignTpmActivated(lines);
    AssignTpmVersionOK(lines);
    scriptFile.Delete();

    // The script's last statement prints the "Enabled:" line: without it
    // the script stopped early, and what it printed is not the whole state.
    std::string failure = WindowsTools::Failure(run);
    if (failure.empty() && !Text::Contains(run.output, kEnabledKey)) failure = "no \"Enabled:\" line";
    if (!failure.empty()) {
      LogError("    The TPM script did not run to its end (" + failure + ")");
      return false;
    }
    return true;
  } catch (...) {
    LogError("Exception Error in clsEncryptionDetection.TPMCheck");
    return false;
  }
}
