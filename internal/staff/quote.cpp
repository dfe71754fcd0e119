#include "internal/staff/quote.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "pkg/text/utf8.h"

namespace att::staff {
namespace {

struct Range {
  uint32_t lo, hi;
};

// Sorted, disjoint ranges of code points (from U+0080 up) that must be escaped.
constexpr Range kNonPrintable[] = {
#include "internal/staff/nonprint_ranges.inc"
};

bool IsPrintable(uint32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7f;
  auto it = std::upper_bound(std::begin(kNonPrintable), std::end(kNonPrintable), cp,
                             [](uint32_t v, const Range& r) { return v < r.lo; });
  if (it == std::begin(kNonPrintable)) return true;
  --it;
  return cp > it->hi;
}

void AppendHex(std::string& out, uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHex[(v >> shift) & 0xf]);
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    const size_t len = text::DecodeUtf8(s, i, &cp);
    if (len == 0) {
      out += "\\x";
      AppendHex(out, static_cast<uint8_t>(s[i]), 2);
      ++i;
      continue;
    }
    const std::string_view raw = s.substr(i, len);
    i += len;
    if (cp == '"' || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
      continue;
    }
    if (IsPrintable(cp)) {
      out += raw;
      continue;
    }
    switch (cp) {
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (cp < 0x80) {
      out += "\\x";
      AppendHex(out, cp, 2);
    } else if (cp < 0x10000) {
      out += "\\u";
      AppendHex(out, cp, 4);
    } else {
      out += "\\U";
      AppendHex(out, cp, 8);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace att::staff
