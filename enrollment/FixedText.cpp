#include "FixedText.h"

namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A UTF-8 character is at most four bytes: a cut never backs up further,
// so text that is not UTF-8 is still cut close to the limit.
constexpr std::size_t kLongestCharacter = 4;

}  // namespace

std::string CutAtWholeCharacter(std::string_view text, std::size_t maxBytes) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  if (text.size() <= maxBytes) return std::string(text);

  std::size_t cut = maxBytes;
  std::size_t backedUp = 0;
  while (cut > 0 && backedUp < kLongestCharacter - 1 && IsContinuationByte(text[cut])) {
    --cut;
    ++backedUp;
  }
  // Only back up over a real character: the byte before the continuation
  // bytes must start a multi-byte sequence.
  if (backedUp > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) != 0xC0) cut = maxBytes;
  return std::string(text.substr(0, cut));
}
