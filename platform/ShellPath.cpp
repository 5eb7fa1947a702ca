/*
 * Writes a path so that sh reads it back as one literal word, backslash-escaping every byte
 * outside a short set of letters, digits and punctuation.
 */
#include "ShellPath.h"

#include <cctype>

namespace ShellPath {

std::string Escape(const std::string& path) {
  std::string out;
  out.reserve(path.size() + 8);
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    // The u < 0x80 test keeps UTF-8 bytes escaped even if the locale's isalnum accepts them.
    if (std::isalnum(u) != 0 && u < 0x80) {
      out += c;
    } else if (c == '_' || c == '.' || c == '/' || c == ',' || c == '+' || c == ':' || c == '@' ||
               c == '%' || c == '=' || c == '-') {
      out += c;
    } else if (c == '\n') {
      out += "\"\n\"";
    } else {
      out += '\\';
      out += c;
    }
  }
  return out;
}

}  // namespace ShellPath
