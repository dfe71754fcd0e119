/*
 * Appends text to a caller's string in escaped form for JSON, log lines and quoted literals;
 * earlier content of the string is kept. The minimal JSON path first asks whether the input needs
 * escaping at all, then either copies it in one go or alternates plain runs with escapes. The
 * HTML-safe and quoted paths walk code points through DecodeUtf8, whose zero result marks a byte
 * that starts no valid sequence, while the log path looks at single bytes. The short escapes for
 * quote, backslash, line feed, carriage return and tab are shared by the JSON and log writers.
 */
#include "lib/graphql/text/escape.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/graphql/text/utf8.h"

namespace att::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes kMinimal escapes: control characters, the quote and the backslash.
struct EscapeTable {
  bool needs[256] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c) needs[c] = true;
    needs[static_cast<unsigned char>('"')] = true;
    needs[static_cast<unsigned char>('\\')] = true;
  }
};
// The block scans below must flag the same set as this table: if they missed a byte it would be
// copied unescaped, since FirstToEscape runs only after a hit.
constexpr EscapeTable kEscape;

#if defined(__SSE2__)
// The bytes of one 16-byte block that must be escaped, as a bit mask.
[[gnu::always_inline]] inline unsigned EscapeMask(const char* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // SSE2 has no unsigned byte compare, so min(v, 0x1F) == v stands in for v <= 0x1F. Byte 0xC3
  // gives min 0x1F, which differs, so UTF-8 bytes are not taken for control characters.
  __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
  __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))));
}
#endif

// Whether any of 8 bytes must be escaped (exact: no false positives).
[[gnu::always_inline]] inline bool AnyToEscape8(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHigh = 0x8080808080808080;
  uint64_t x;
  std::memcpy(&x, p, 8);
  // A byte below 0x20 wraps and sets its top bit; `& ~x` drops bytes that had it set already. A
  // borrow can also mark the next byte up, such as 0x20 above 0x1F, but only when a real match
  // caused it, so the yes or no answer stays right.
  uint64_t below_space = (x - kOnes * 0x20) & ~x;
  // XOR turns a matching byte into zero, and zero minus one is 0xFF, whose top bit the final mask
  // picks up.
  uint64_t q = x ^ (kOnes * '"');
  uint64_t b = x ^ (kOnes * '\\');
  uint64_t quote = (q - kOnes) & ~q;
  uint64_t backslash = (b - kOnes) & ~b;
  return ((below_space | quote | backslash) & kHigh) != 0;
}

// Whether `s` holds a byte kMinimal escapes. Reads whole blocks, the last one overlapping
// the one before, so that short strings (nearly all) take two steps.
[[gnu::always_inline]] inline bool AnyToEscape(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
#if defined(__SSE2__)
  if (n >= 16) {
    for (size_t i = 0; i + 16 <= n; i += 16) {
      if (EscapeMask(p + i) != 0) return true;
    }
    // Covers the tail without reading past the end: for n = 20 the loop checks bytes 0 to 15 and
    // this checks 4 to 19.
    return EscapeMask(p + n - 16) != 0;
  }
#endif
  if (n >= 8) {
    for (size_t i = 0; i + 8 <= n; i += 8) {
      if (AnyToEscape8(p + i)) return true;
    }
    return AnyToEscape8(p + n - 8);
  }
  for (size_t i = 0; i < n; ++i) {
    // The cast matters where char is signed: 0xC3 would otherwise index before the table.
    if (kEscape.needs[static_cast<unsigned char>(p[i])]) return true;
  }
  return false;
}

// The first byte from `p` that kMinimal escapes, or `end`.
const char* FirstToEscape(const char* p, const char* end) {
  while (p < end && !kEscape.needs[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

void AppendU00(std::string& out, unsigned char c) {
  const char b[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(b, 6);
}

// The two-character escapes every style shares: \" \\ \n \r \t. False for any other byte.
bool AppendCommonEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return true;
    case '\\':
      out += "\\\\";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\t':
      out += "\\t";
      return true;
    default:
      return false;
  }
}

[[gnu::always_inline]] inline void AppendMinimal(std::string& out, std::string_view s,
                                                 bool quotes) {
  const char* p = s.data();
  const char* const end = p + s.size();
  if (!AnyToEscape(s)) {
    // Nothing to escape (nearly every string): one copy.
    const size_t at = out.size();
    const size_t q = quotes ? 1 : 0;
    const size_t size = at + s.size() + 2 * q;
    // The first `at` bytes survive the resize and the callback must fill all the others. With out
    // = "p", s = "ab" and quotes, at is 1 and size 5: quotes go to 1 and 4, the text to 2 and 3.
    // Growth may reallocate, so `s` must not point into `out`.
    out.resize_and_overwrite(size, [&](char* buf, size_t) {
      if (quotes) {
        buf[at] = '"';
        buf[size - 1] = '"';
      }
      // An empty view may carry a null pointer, which memcpy must not be given even for zero
      // bytes.
      if (!s.empty()) std::memcpy(buf + at + q, s.data(), s.size());
      return size;
    });
    return;
  }
  out.reserve(out.size() + s.size() + 8);
  if (quotes) out.push_back('"');
  const char* stop = FirstToEscape(p, end);
  // `stop` is the first byte to escape at or after `p`. For a"b the loop copies a, writes the
  // escape, then copies b and breaks; if the escape was the last byte, `p` reaches `end` and the
  // loop ends.
  while (p < end) {
    out.append(p, static_cast<size_t>(stop - p));
    if (stop == end) break;
    const auto c = static_cast<unsigned char>(*stop);
    if (!AppendCommonEscape(out, c)) AppendU00(out, c);
    p = stop + 1;
    stop = FirstToEscape(p, end);
  }
  if (quotes) out.push_back('"');
}

void AppendHtmlSafe(std::string& out, std::string_view s, bool quotes) {
  if (quotes) out += '"';
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (AppendCommonEscape(out, c)) {
        // done
      } else if (c == '\b' || c == '\f') {
        out += c == '\b' ? "\\b" : "\\f";
      } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        AppendU00(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    char32_t cp;
    const size_t n = DecodeUtf8(s, i, &cp);
    if (n == 0) {
      out += "\\ufffd";
      // Moves on by one byte only, so a truncated E2 82 gives two replacements and a valid
      // character right after a bad byte is still recognised.
      ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  if (quotes) out += '"';
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) { AppendMinimal(out, s, true); }

void AppendJsonString(std::string& out, std::string_view s, JsonStyle style, bool quotes) {
  if (style == JsonStyle::kMinimal) {
    AppendMinimal(out, s, quotes);
  } else {
    AppendHtmlSafe(out, s, quotes);
  }
}

void AppendLogEscaped(std::string& out, std::string_view s, bool ascii_only) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (AppendCommonEscape(out, c)) continue;
    if (c < 0x20 || c == 0x7f || (ascii_only && c > 0x7f)) {
      const char b[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
      out.append(b, 4);
    } else {
      out.push_back(ch);
    }
  }
}

void AppendQuoted(std::string& out, std::string_view s, bool (*printable)(char32_t)) {
  const auto hex = [&](uint32_t v, int digits) {
    // Starts at the highest digit so that leading zeros are kept: 0xE9 with 4 digits gives 00e9.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
      out.push_back(kHex[(v >> shift) & 0xf]);
  };
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const size_t len = DecodeUtf8(s, i, &cp);
    if (len == 0) {
      out += "\\x";
      hex(static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    const std::string_view raw = s.substr(i, len);
    i += len;
    // Tested before `printable`, so a caller's set that includes the quote cannot end the literal
    // early.
    if (cp == '"' || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (printable(cp)) {
      out += raw;
    } else if (const char* named = cp == '\a'   ? "\\a"
                                   : cp == '\b' ? "\\b"
                                   : cp == '\f' ? "\\f"
                                   : cp == '\n' ? "\\n"
                                   : cp == '\r' ? "\\r"
                                   : cp == '\t' ? "\\t"
                                   : cp == '\v' ? "\\v"
                                                : nullptr) {
      out += named;
    } else if (cp < 0x80) {
      out += "\\x";
      hex(cp, 2);
    } else if (cp < 0x10000) {
      out += "\\u";
      hex(cp, 4);
    } else {
      out += "\\U";
      hex(cp, 8);
    }
  }
  out.push_back('"');
}

}  // namespace att::text
