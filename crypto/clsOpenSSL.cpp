#include "clsOpenSSL.h"

#include "App.h"
#include "EscrowPublicKey.h"
#include "PrivateTemp.h"
#include "Shell.h"
#include "ShellPath.h"
#include "Text.h"
#include "modFiles.h"
#include "modLogging.h"
#include "modStrings.h"

#include <cerrno>
#include <stdexcept>

namespace {

constexpr const char* kOpenSSL = "/usr/bin/openssl";
// openssl may take long on a busy machine, but a run must not hang forever.
constexpr int kToolTimeOutMs = 300000;

void LogLine(const std::string& text) { modLogging::LogMessage(0, 0, text, false); }
void LogErrorLine(const std::string& text) { modLogging::LogMessage(0, 3, text, false); }

bool DebugMode() { return App::Current().bDebugMode; }

// A copy of a secret that is overwritten when it goes, so the escrow string
// or a pass phrase does not linger in freed memory.
class SecretText {
 public:
  SecretText(const std::string& secret, char ending) {
    text_.reserve(secret.size() + 1);
    text_ = secret;
    text_ += ending;
  }
  ~SecretText() {
    volatile char* bytes = text_.data();
    for (std::size_t i = 0; i < text_.size(); ++i) bytes[i] = 0;
  }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// The tool's output as the class judges it: trimmed, without the shell's
// start-up noise.
std::string OutputOf(const ToolResult& run) {
  return modStrings::FixShellInitErrors(Text::Trim(run.output));
}

// Output that lets the work go on: nothing, or only warnings.
bool IsAcceptedOutput(const std::string& output) {
  return output.empty() || Text::Contains(output, "WARNING");
}

// A readable form of a tool's argument list for the log.
std::string CommandText(const std::string& tool, const std::vector<std::string>& arguments) {
  std::string text = ShellPath::Escape(tool);
  for (const auto& argument : arguments) text += " " + ShellPath::Escape(argument);
  return text;
}

bool HasLineEnd(const std::string& text) {
  return text.find('\n') != std::string::npos || text.find('\r') != std::string::npos;
}

FolderItem ChildOf(const PrivateTempFolder& folder, const std::string& name) {
  auto item = folder.Item().Child(name);
  if (!item) throw std::runtime_error("no item for " + name);
  return *item;
}

}  // namespace

clsOpenSSL::clsOpenSSL(const std::optional<FolderItem>& /*fSource*/, bool deleteOnDestruct) {
  try {
    fOpenSSLPath = FolderItem::FromPath("/usr/bin");
    LogLine("[clsOpenSSL.Constructor] OpenSSL Source Folder: " + fOpenSSLPath.value().NativePath());
    bDeleteOnDestruct = deleteOnDestruct;
    InitSSLfiles();
  } catch (...) {
    bError = true;
    sError = "Exception Error in clsOpenSSL.Constructor";
    try {
      LogErrorLine("[clsOpenSSL.Constructor] " + sError);
    } catch (...) {
    }
  }
}

clsOpenSSL::~clsOpenSSL() {
  try {
    DeleteTempFiles();
  } catch (...) {
    bError = true;
    sError = "Exception Error in clsOpenSSL.Destructor";
    try {
      LogErrorLine("[clsOpenSSL.Destructor] " + sError);
    } catch (...) {
    }
  }
}

const std::string& clsOpenSSL::EmbeddedPublicKey() {
  static const std::string key(kEscrowPublicKey);
  return key;
}

std::string clsOpenSSL::PublicKeyText() const { return EmbeddedPublicKey(); }

// The work files live in a private folder that goes with the call, so there
// is nothing left to delete when the object goes.
void clsOpenSSL::DeleteTempFiles() {}

void clsOpenSSL::InitSSLfiles() {
  if (!fOpenSSLPath) {
    bError = true;
    sError = "Unable to find the openssl files.";
    LogErrorLine("[clsOpenSSL.InitSSLfiles] Error: " + sError);
    return;
  }
  try {
    LogLine(std::string("[clsOpenSSL.InitSSLfiles] Local SSL Version: ") + Text::EndOfLine +
            GetLocalOpenSSLVersion());
  } catch (...) {
  }
}

std::string clsOpenSSL::GetLocalOpenSSLVersion() {
  try {
    const FolderItem executable = fOpenSSLPath.value().Child("openssl").value();
    Shell shell;
    shell.TimeOut = kToolTimeOutMs;
    // Through the shell on purpose: when the tool is missing, what the
    // shell says about it is the version line's text.
    shell.Execute(executable.ShellPath() + " version -a");
    std::string version = Text::Trim(shell.Result());
    shell.Close();
    return version;
  } catch (...) {
    sError = "Exception Error in clsOpenSSL.GetLocalOpenSSLVersion.";
    bError = true;
    LogErrorLine("[clsOpenSSL.GetLocalOpenSSLVersion] " + sError);
    return sError;
  }
}

std::string clsOpenSSL::EncryptBitlockerString(const std::string& sPlain) {
  const std::string prefix = "[clsOpenSSL.EncryptBitlockerString] ";
  try {
    // Key, ciphertext and Base64 text in a private folder removed on every
    // way out of this call.
    PrivateTempFolder work;
    const FolderItem keyFile =
        work.CreateFile("public.pem", Text::ReplaceLineEndings(PublicKeyText(), "\n"));
    const FolderItem cipherFile = ChildOf(work, "recovery.ssl");
    const FolderItem base64File = ChildOf(work, "recovery.enc");

    // The escrow string reaches openssl on its standard input, followed by
    // the one LF the escrow database has always seen after it; it is never
    // on a command line and never logged.
    const SecretText plain(sPlain, '\n');
    const ToolResult encrypt =
        RunTool(kOpenSSL,
                {"rsautl", "-encrypt", "-oaep", "-inkey", keyFile.NativePath(), "-pubin", "-out",
                 cipherFile.NativePath()},
                plain.Text(), kToolTimeOutMs);
    std::string result = OutputOf(encrypt);
    LogLine(prefix + "sResult: " + result);
    if (!IsAcceptedOutput(result)) return {};
    // Silence from openssl is not proof: without a ciphertext there is
    // nothing to escrow.
    if (!cipherFile.Exists() || cipherFile.Length() <= 0) {
      LogErrorLine(prefix + "Error: openssl wrote no ciphertext.");
      return {};
    }

    const std::vector<std::string> base64Arguments = {"enc", "-base64", "-in", cipherFile.NativePath(),
                                                      "-out", base64File.NativePath()};
    if (DebugMode()) LogLine(prefix + "sCmd: " + CommandText(kOpenSSL, base64Arguments));
    result = OutputOf(RunTool(kOpenSSL, base64Arguments, {}, kToolTimeOutMs));
    if (DebugMode()) LogLine(prefix + "sResult: " + result);
    if (!IsAcceptedOutput(result)) return {};

    std::string readError;
    std::string base64 = modFiles::ReadFile(base64File, readError);
    if (base64.empty()) LogErrorLine(prefix + "Error: openssl wrote no Base64 text.");
    return base64;
  } catch (...) {
    bError = true;
    sError = "Exception Error in clsOpenSSL.EncryptBitlockerString";
    try {
      LogErrorLine(prefix + sError);
    } catch (...) {
    }
    return {};
  }
}

std::string clsOpenSSL::FindOpenSSLBinary(const std::string& prefix, const std::string& label,
                                          std::optional<FolderItem>& tool) {
  if (!fOpenSSLPath) return "The path to the OpenSSL files is invalid.";
  if (!fOpenSSLPath->Exists()) return "The path to the OpenSSL files does not exist.";
  tool = fOpenSSLPath->Child("openssl");
  if (!tool) return "The OpenSSL binary does not exist.";
  LogLine(prefix + label + tool->NativePath());
  if (!tool->Exists()) return "The OpenSSL binary does not exist.";
  return {};
}

std::string clsOpenSSL::EncryptString(const std::string& sMessage, const std::string& sKey,
                                      const std::string& sPass, std::string& sErrorText) {
  const std::string prefix = "[clsOpenSSL.EncryptString] ";
  sErrorText.clear();
  auto report = [&](const std::string& text) {
    sErrorText = text;
    LogErrorLine(prefix + text);
    return std::string();
  };
  try {
    std::optional<FolderItem> tool;
    if (std::string reason = FindOpenSSLBinary(prefix, "OpenSSL binary: ", tool); !reason.empty()) {
      return report(reason);
    }
    // openssl reads a pass phrase up to the first line end; a longer one
    // would silently become another pass phrase.
    if (HasLineEnd(sPass)) return report("The pass phrase cannot contain a line end.");

    PrivateTempFolder work;
    const FolderItem keyFile = work.CreateFile("privatekey.enc", Text::ReplaceLineEndings(sKey, "\n"));
    if (!keyFile.Exists()) return report("Unable to write to " + keyFile.NativePath() + ".");
    const SecretText passLine(sPass, '\n');
    const FolderItem passFile = work.CreateFile("passphrase", passLine.Text());
    const FolderItem outputFile = ChildOf(work, "osmsg.enc");

    // The message goes on standard input and the pass phrase in a private
    // file: neither is ever on a command line.
    const std::vector<std::string> arguments = {
        "rsautl", "-encrypt", "-oaep", "-inkey", keyFile.NativePath(), "-out",
        outputFile.NativePath(), "-passin", "file:" + passFile.NativePath()};
    if (DebugMode()) LogLine(prefix + "Command line: " + CommandText(tool->NativePath(), arguments));
    const SecretText message(sMessage, '\n');
    const std::string result =
        OutputOf(RunTool(tool->NativePath(), arguments, message.Text(), kToolTimeOutMs));
    LogLine(prefix + "Result: " + result);
    keyFile.Delete();
    passFile.Delete();

    if (!outputFile.Exists() || outputFile.Length() <= 0) {
      // The tool's own words are the reason; without any, the catch-all
      // below reports the failure.
      if (result.empty()) throw IOException(ENOENT);
      sErrorText = result;
      return {};
    }
    auto reader = TextInputStream::Open(outputFile);
    std::string ciphertext = reader->ReadAll();
    reader->Close();
    outputFile.Delete();
    return ciphertext;
  } catch (...) {
    sErrorText = "Exception Error in clsOpenSSL.EncryptString.";
    bError = true;
    sError = sErrorText;
    try {
      LogErrorLine(prefix + sErrorText);
    } catch (...) {
    }
    return {};
  }
}

std::string clsOpenSSL::DecryptString(const std::string& sEncrypted, const std::string& sKey,
                                      const std::string& sPass, std::string& sErrorText) {
  const std::string prefix = "[clsOpenSSL.DecryptString] ";
  sErrorText.clear();
  auto report = [&](const std::string& text) {
    sErrorText = text;
    LogErrorLine(prefix + text);
    return std::string();
  };
  try {
    std::optional<FolderItem> tool;
    if (std::string reason = FindOpenSSLBinary(prefix, "OpenSSL Binary: ", tool); !reason.empty()) {
      return report(reason);
    }
    if (HasLineEnd(sPass)) return report("The pass phrase cannot contain a line end.");

    PrivateTempFolder work;
    const FolderItem inputFile = work.CreateFile("enc.fle", sEncrypted);
    if (!inputFile.Exists()) return report("The Encrypted file does not exist.");
    const FolderItem keyFile = work.CreateFile("privatekey.enc", Text::ReplaceLineEndings(sKey, "\n"));
    if (!keyFile.Exists()) return report("Unable to write to " + keyFile.NativePath() + ".");

    // The pass phrase goes on standard input, never on the command line.
    const std::vector<std::string> arguments = {"rsautl", "-decrypt", "-oaep", "-inkey",
                                                keyFile.NativePath(), "-in", inputFile.NativePath(),
                                                "-passin", "stdin"};
    if (DebugMode()) LogLine(prefix + "Command: " + CommandText(tool->NativePath(), arguments));
    const SecretText passLine(sPass, '\n');
    const ToolResult run = RunTool(tool->NativePath(), arguments, passLine.Text(), kToolTimeOutMs);
    const std::string result = OutputOf(run);
    if (DebugMode()) LogLine(prefix + "Raw Result: " + result);
    keyFile.Delete();
    inputFile.Delete();

    // A failed decryption prints the tool's error instead of a plain text;
    // that must not come back as if it had been decrypted.
    if (result.empty() || !run.started || run.timedOut || run.exitStatus != 0) {
      return report("Unable to decrypt the file " + inputFile.NativePath());
    }

    // The plain text is the first line that is not one of the tool's
    // warnings; when every line is one, the whole output.
    std::string text = result;
    for (const auto& line : modStrings::LoadStringContentsIntoArray(result)) {
      const std::string trimmed = Text::Trim(line);
      if (!Text::Contains(trimmed, "WARNING")) {
        text = trimmed;
        break;
      }
    }
    text = modStrings::StripQuotes(text);
    if (DebugMode()) LogLine(prefix + "Result after processing: " + text);
    return text;
  } catch (...) {
    sErrorText = "Exception Error in clsOpenSSL.DecryptString.";
    try {
      LogErrorLine(prefix + sErrorText);
    } catch (...) {
    }
    return {};
  }
}

std::string clsOpenSSL::GetSHA256(const std::optional<FolderItem>& fFile,
                                  const std::optional<FolderItem>& fTool) {
  return GetDigest(fFile, fTool, "-sha256", "SHA256(", "GetSHA256");
}

std::string clsOpenSSL::GetSHA512(const std::optional<FolderItem>& fFile,
                                  const std::optional<FolderItem>& fTool) {
  return GetDigest(fFile, fTool, "-sha512", "SHA512(", "GetSHA512");
}

std::string clsOpenSSL::GetDigest(const std::optional<FolderItem>& fFile,
                                  const std::optional<FolderItem>& fTool, const std::string& option,
                                  const std::string& lineStart, const std::string& method) {
  try {
    // No shell: a path with quotes, "$" or blanks is only ever a file name.
    const ToolResult run =
        RunTool(fTool.value().NativePath(), {"dgst", option, fFile.value().NativePath()}, {},
                kToolTimeOutMs);
    // A line reads SHA256(<path>)= <digest>; the path may itself hold "=",
    // the digest never does, so it is what follows the last one.
    for (const auto& line : modStrings::LoadStringContentsIntoArray(Text::Trim(run.output))) {
      const std::string trimmed = Text::Trim(line);
      if (Text::InStr(trimmed, lineStart) != 1 || Text::InStr(trimmed, "=") < 2) continue;
      return Text::Trim(Text::Mid(trimmed, Text::InStrRev(trimmed, "=") + 1));
    }
    return {};
  } catch (...) {
    bError = true;
    sError = "Exception Error in clsOpenSSL." + method;
    try {
      LogErrorLine("[clsOpenSSL." + method + "] " + sError);
    } catch (...) {
    }
    return {};
  }
}
