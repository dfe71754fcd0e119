// Escaping text for JSON string literals and for log lines.
//
// JSON (AppendJsonString) comes in two styles:
//  - kMinimal, what responses and request bodies use: the quote and the backslash get a
//    backslash, tab, line feed and carriage return are \t \n \r, every other byte below
//    0x20 is \u00xx (lower-case hex), and every other byte, valid UTF-8 or not, is copied
//    unchanged. Nearly every string needs no escape at all and costs one copy.
//  - kHtmlSafe, what token claims use: as kMinimal, plus \b and \f, "<", ">" and "&" as
//    \u00xx, U+2028 and U+2029 as \u2028 and \u2029, and each byte that starts no valid
//    UTF-8 sequence as \ufffd.
//
// Quoted literals (AppendQuoted) are for values shown whole in a log line or a
// statement: each caller names the code points it shows as they are.
//
// Log lines (AppendLogEscaped) escape byte by byte, so that a logged value can neither
// break its entry nor forge another: the quote and the backslash get a backslash, line
// feed, tab and carriage return are \n \t \r, other control bytes and DEL are \xNN, and
// with `ascii_only` so is every byte from 0x80 up (for values that are not text).
//
//   std::string out;
//   text::AppendJsonString(out, "a\"b");                       // "a\"b" with its quotes
//   text::AppendJsonString(out, s, text::JsonStyle::kHtmlSafe, /*quotes=*/false);
#ifndef GRAPHQL_TEXT_ESCAPE_H_
#define GRAPHQL_TEXT_ESCAPE_H_

#include <string>
#include <string_view>

namespace att::text {

enum class JsonStyle { kMinimal, kHtmlSafe };

// Appends `s` as a JSON string in double quotes, kMinimal (what responses write).
void AppendJsonString(std::string& out, std::string_view s);

// Appends `s` as the content of a JSON string, in double quotes unless `quotes` is false.
void AppendJsonString(std::string& out, std::string_view s, JsonStyle style, bool quotes = true);

// Appends `s` escaped for a log line, without quotes.
void AppendLogEscaped(std::string& out, std::string_view s, bool ascii_only);

// Appends `s` as a double-quoted literal that reads back to the same bytes: code points
// for which `printable` holds stay as they are; quotes and backslashes get a backslash;
// the rest are \a \b \f \n \r \t \v, \xNN (below U+0080), \uNNNN or \UNNNNNNNN
// (lower-case hex); every byte that is not part of valid UTF-8 is \xNN. `printable` must
// refuse the control characters and DEL.
void AppendQuoted(std::string& out, std::string_view s, bool (*printable)(char32_t));

}  // namespace att::text

#endif  // GRAPHQL_TEXT_ESCAPE_H_
