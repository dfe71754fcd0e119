#include "lib/graphql/language/source.h"

#include <algorithm>

namespace graphql {
namespace {

// UTF-16 code units taken by the bytes [from, to) of UTF-8 text: every byte that starts
// a code point counts one, a 4-byte sequence's lead byte one more (a surrogate pair),
// continuation bytes nothing.
uint32_t Utf16Units(std::string_view text, uint32_t from, uint32_t to) {
  uint32_t units = 0;
  for (uint32_t i = from; i < to; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0 && c <= 0xF4) ++units;
  }
  return units;
}

}  // namespace

void Source::BuildLineTable() const {
  line_starts_.push_back(0);
  const size_t n = text_.size();
  for (size_t i = 0; i < n; ++i) {
    char c = text_[i];
    if (c == '\n') {
      line_starts_.push_back(static_cast<uint32_t>(i + 1));
    } else if (c == '\r') {
      if (i + 1 < n && text_[i + 1] == '\n') ++i;
      line_starts_.push_back(static_cast<uint32_t>(i + 1));
    }
  }
}

SourceLocation Source::LocationOf(uint32_t offset) const {
  std::call_once(lines_once_, [this] { BuildLineTable(); });
  if (offset > text_.size()) offset = static_cast<uint32_t>(text_.size());
  auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  size_t line = static_cast<size_t>(it - line_starts_.begin());  // >= 1
  uint32_t start = line_starts_[line - 1];
  return {static_cast<uint32_t>(line), Utf16Units(text_, start, offset) + 1};
}

SourceLocation LocationInText(std::string_view text, uint32_t offset) {
  if (offset > text.size()) offset = static_cast<uint32_t>(text.size());
  uint32_t line = 1;
  uint32_t start = 0;
  for (uint32_t i = 0; i < offset; ++i) {
    char c = text[i];
    if (c == '\n') {
      ++line;
      start = i + 1;
    } else if (c == '\r') {
      // A "\r\n" pair ends one line; an offset between the two still lies on it.
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        if (i + 1 == offset) break;
        ++i;
      }
      ++line;
      start = i + 1;
    }
  }
  return {line, Utf16Units(text, start, offset) + 1};
}

}  // namespace graphql
