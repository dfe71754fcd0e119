// UTF-8: decoding one sequence with validation, and encoding one code point.
//
// A well-formed sequence is the shortest form of a Unicode scalar value: overlong forms,
// surrogates (U+D800..U+DFFF), values above U+10FFFF, stray continuation bytes and
// sequences cut short by the end of the text are all refused the same way, by a length
// of 0, so that each caller reports the offending byte as it always has.
//
//   char32_t cp;
//   size_t n = text::DecodeUtf8(s, i, &cp);  // 0: s[i] starts no valid sequence
//   text::AppendUtf8(out, 0x20AC);           // "\xE2\x82\xAC"
#ifndef GRAPHQL_TEXT_UTF8_H_
#define GRAPHQL_TEXT_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace att::text {

// The replacement character U+FFFD, encoded.
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Whether `cp` is a Unicode scalar value (at most U+10FFFF and no surrogate).
constexpr bool IsScalarValue(char32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// The length (1 to 4) of the well-formed sequence starting at s[i], storing its code
// point in *cp; 0, with *cp untouched, when there is none. Requires i < s.size().
size_t DecodeUtf8(std::string_view s, size_t i, char32_t* cp);

// Appends the UTF-8 encoding of `cp`, which must be below 0x110000 (surrogates are
// encoded as they come: callers that may hold one replace it first).
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace att::text

#endif  // GRAPHQL_TEXT_UTF8_H_
