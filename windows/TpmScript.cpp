/*
 * Builds the text of the TPM query script: a fixed VBScript body with CR LF line ends, then the
 * signature block lines, taken from the carried text or from a test override. BuildTMPScript turns
 * any exception, such as a block line that is not plain ASCII, into an empty string, which
 * TPMCheck reports as a script it could not build.
 */
#include "TpmScript.h"

#include "TpmSignatureBlock.h"
#include "clsEncryptionDetection.h"

#include <stdexcept>

namespace TpmScript {
namespace {

constexpr const char* kCRLF = "\r\n";

std::optional<std::vector<std::string>>& BlockForTests() {
  // Set only through SetSignatureBlockForTests; while it holds a value, SignatureBlock returns
  // that value instead of parsing the carried text.
  static std::optional<std::vector<std::string>> block;
  return block;
}

}  // namespace

std::string Body() {
  const std::string q = "\"";
  const std::vector<std::string> lines = {
      "strComputer = " + q + "." + q + " ",
      "Set objWMIService = GetObject(" + q + "winmgmts:\\\\" + q + " & strComputer & " + q +
          "\\root\\CIMV2\\Security\\MicrosoftTpm" + q + ") ",
      "  ",
      "Set colItems = objWMIService.ExecQuery(" + q + "SELECT * FROM Win32_Tpm" + q + ",,48) ",
      "",
      "strEnabled = " + q + "False" + q,
      "",
      "For Each objItem in colItems ",
      "    strEnabled = " + q + "True" + q,
      "    WScript.Echo " + q + "SpecVersion: " + q + " & objItem.SpecVersion",
      "    Wscript.Echo " + q + "IsActivated_InitialValue: " + q + " & objItem.IsActivated_InitialValue",
      "Next",
      "",
      "Wscript.Echo " + q + "Enabled: " + q + " & strEnabled",
      "",
  };
  std::string text;
  // The empty last entry also gets CR LF, so the body ends with a blank line before the block.
  for (const auto& line : lines) text += line + kCRLF;
  return text;
}

std::vector<std::string> SignatureBlock() {
  if (BlockForTests()) return *BlockForTests();
  // The generated text has one line per block line; line ends of either
  // kind and a final line end are not part of the block.
  std::vector<std::string> lines;
  std::string line;
  for (const char* c = kSignatureBlockText; *c != '\0'; ++c) {
    // Skipping CR makes "a\r\nb" and "a\nb" both give {"a", "b"}, while "a\n\nb" keeps its empty
    // middle line.
    if (*c == '\r') continue;
    if (*c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += *c;
    }
  }
  // An unterminated last line is kept, but a final line end adds no empty line.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string Compose(const std::vector<std::string>& signatureBlock) {
  std::string text = Body();
  for (const auto& line : signatureBlock) {
    for (const char c : line) {
      // The cast is needed because plain char may be signed, and then bytes of 0x80 and above
      // would compare as negative.
      const auto byte = static_cast<unsigned char>(c);
      if (c == '\r' || c == '\n' || byte >= 0x80) {
        throw std::invalid_argument("signature block line that is not one line of ASCII");
      }
    }
    text += line + kCRLF;
  }
  return text;
}

void SetSignatureBlockForTests(std::optional<std::vector<std::string>> block) {
  BlockForTests() = std::move(block);
}

}  // namespace TpmScript

std::string clsEncryptionDetection::BuildTMPScript() {
  try {
    return TpmScript::Compose(TpmScript::SignatureBlock());
  } catch (...) {
    return {};
  }
}
