// The TPM query script, byte for byte: its 15 lines, then the signature
// block the program carries.
#include "WindowsTestSupport.h"

#include <algorithm>
#include <regex>

using namespace windows_test;

namespace {

// The script's lines as the script host must read them, written out here
// independently of the program.
const std::vector<std::string> kScriptLines = {
    R"(strComputer = "." )",
    R"(Set objWMIService = GetObject("winmgmts:\\" & strComputer & "\root\CIMV2\Security\MicrosoftTpm") )",
    "  ",
    R"(Set colItems = objWMIService.ExecQuery("SELECT * FROM Win32_Tpm",,48) )",
    "",
    R"(strEnabled = "False")",
    "",
    "For Each objItem in colItems ",
    R"(    strEnabled = "True")",
    R"(    WScript.Echo "SpecVersion: " & objItem.SpecVersion)",
    R"(    Wscript.Echo "IsActivated_InitialValue: " & objItem.IsActivated_InitialValue)",
    "Next",
    "",
    R"(Wscript.Echo "Enabled: " & strEnabled)",
    "",
};

// Splits text into the lines that end in CR LF, dropping each CR LF; a tail with no CR LF after it
// fails the check non-fatally and is left out of the result, and empty text gives no lines.
std::vector<std::string> SplitAtCRLF(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2) {
    lines.push_back(text.substr(from, at - from));
  }
  EXPECT_EQ(from, text.size()) << "text after the last CR LF";
  return lines;
}

class TpmScript : public WindowsTest {};

// The full length is the 464 bytes of the 15 script lines plus the 10124 bytes of the signature
// block; the build is run twice to show it gives the same text each time.
TEST_F(TpmScript, IsTheQueryThenTheSignatureBlockWithCRLFAfterEveryLine) {
  const std::string text = WindowsBranchProbe::BuildTMPScript(*detection);
  EXPECT_EQ(text, WindowsBranchProbe::BuildTMPScript(*detection));
  EXPECT_EQ(text.size(), 10588u);

  // No CR or LF but in the pairs that end the lines.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      // at() throws instead of reading past the end, so a CR as the last byte fails the test.
      ASSERT_EQ(text.at(i + 1), '\n') << "lone CR at " << i;
    }
    if (text[i] == '\n') {
      // At i == 0 the index wraps to the largest size_t and at() throws, so an LF as the first
      // byte also fails.
      ASSERT_EQ(text.at(i - 1), '\r') << "lone LF at " << i;
    }
    ASSERT_LT(static_cast<unsigned char>(text[i]), 0x80) << "not ASCII at " << i;
  }
  const std::vector<std::string> lines = SplitAtCRLF(text);
  // 15 script lines plus 182 signature lines, from the begin marker through the end marker.
  ASSERT_EQ(lines.size(), 197u);

  std::string body;
  for (std::size_t i = 0; i < kScriptLines.size(); ++i) {
    EXPECT_EQ(lines[i], kScriptLines[i]) << "line " << i + 1;
    body += lines[i] + "\r\n";
  }
  // Summing these widths gives 434 bytes, and each of the 15 lines adds 2 for its CR LF, giving
  // the 464 below.
  const std::vector<std::size_t> widths = {18, 97, 2, 70, 0, 20, 0, 29, 23, 54, 80, 4, 0, 37, 0};
  for (std::size_t i = 0; i < widths.size(); ++i) EXPECT_EQ(lines[i].size(), widths[i]) << "line " << i + 1;
  EXPECT_EQ(body.size(), 464u);
  EXPECT_EQ(std::count(body.begin(), body.end(), '"'), 18);
  EXPECT_EQ(text.substr(0, 464), body);
}

TEST_F(TpmScript, SignatureBlockHasTheShapeOfASignedScript) {
  const std::vector<std::string> lines = SplitAtCRLF(WindowsBranchProbe::BuildTMPScript(*detection));
  ASSERT_EQ(lines.size(), 197u);
  const std::string prefix = "'' SIG '' ";
  EXPECT_EQ(lines[15], prefix + "Begin signature block");
  EXPECT_EQ(lines[196], prefix + "End signature block");
  const std::regex full("'' SIG '' [A-Za-z0-9+/]{44}");
  for (std::size_t i = 16; i < 195; ++i) EXPECT_TRUE(std::regex_match(lines[i], full)) << lines[i];
  EXPECT_TRUE(std::regex_match(lines[195], std::regex("'' SIG '' [A-Za-z0-9+/]{22}=="))) << lines[195];

  std::size_t blockLength = 0;
  // 179 full lines of 56 bytes each, with CR LF, give 10024; adding 33 for the begin line, 36 for
  // the short line and 31 for the end line gives 10124.
  for (std::size_t i = 15; i < 197; ++i) blockLength += lines[i].size() + 2;
  EXPECT_EQ(blockLength, 10124u);
}

// The three bad blocks hold a CR LF inside a line, a lone LF, and bytes above 0x7F; each must make
// the build return nothing and log nothing.
TEST_F(TpmScript, ABlockThatIsNotLinesOfASCIIGivesNoScriptAndNoLogLine) {
  for (const std::string& bad : {std::string("'' SIG '' AB\r\nCD"), std::string("'' SIG '' AB\nCD"),
                                 std::string("'' SIG '' \xC3\xA9")}) {
    ::TpmScript::SetSignatureBlockForTests(std::vector<std::string>{"'' SIG '' Begin signature block", bad});
    EXPECT_EQ(WindowsBranchProbe::BuildTMPScript(*detection), "");
  }
  EXPECT_EQ(log.Text(), "");
}

}  // namespace
