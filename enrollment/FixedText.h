// A text field of fixed capacity, as the enrollment and compliance records
// hold them.
//
// Storing never fails on length: a longer text is cut, silently, to at most
// `Capacity` bytes. The cut falls before a character that would not fit
// whole, so a UTF-8 name is never left with half a character. Like the C
// field it stands for, the text ends at its first NUL.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest prefix of `text` of at most `maxBytes` bytes that ends at a
// character boundary and holds no NUL.
std::string CutAtWholeCharacter(std::string_view text, std::size_t maxBytes);

template <std::size_t Capacity>
class FixedText {
 public:
  static constexpr std::size_t kCapacity = Capacity;

  FixedText() = default;

  const std::string& Get() const { return text_; }
  void Set(std::string_view text) { text_ = CutAtWholeCharacter(text, Capacity); }
  bool IsEmpty() const { return text_.empty(); }

  friend bool operator==(const FixedText&, const FixedText&) = default;

 private:
  std::string text_;
};
