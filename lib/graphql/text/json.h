// A JSON (RFC 8259) reader that hands out one token at a time, for callers that build
// their own values: numbers come as the text they were written with, strings decoded.
// Escapes are decoded; invalid UTF-8 and lone surrogates become U+FFFD. Errors are
// values that say where the reader stood and at which byte, so that each caller words
// them as its clients have always seen them.
//
//   text::JsonReader reader(body, {.max_open = 1000});
//   for (;;) {
//     text::JsonToken t = reader.Next();
//     if (t == text::JsonToken::kEnd) break;             // one whole value read
//     if (t == text::JsonToken::kError) Report(reader.error());
//     ...                                                 // reader.string(), reader.number()
//   }
//   if (!reader.AtDocumentEnd()) ...                      // text after the value
//
// Bounds: `max_open` limits how many arrays and objects may be open at once, and
// `max_value_depth` how many containers any value may stand in; either makes deep input
// fail with kDepth instead of costing unbounded memory in the caller.
#ifndef GRAPHQL_TEXT_JSON_H_
#define GRAPHQL_TEXT_JSON_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace att::text {

enum class JsonToken : uint8_t {
  kNull,
  kTrue,
  kFalse,
  kNumber,  // number()
  kString,  // string()
  kKey,     // a member name, in string(); its colon is read too
  kBeginArray,
  kEndArray,
  kBeginObject,
  kEndObject,
  kEnd,    // the top-level value is complete (returned again on each later call)
  kError,  // error() says what (returned again on each later call)
};

// What the reader was looking at when it failed.
enum class JsonWhere : uint8_t {
  kValue,          // the beginning of a value
  kKey,            // the beginning of a member name
  kAfterKey,       // the colon after a member name
  kAfterMember,    // a comma or "}" after a member
  kAfterElement,   // a comma or "]" after an element
  kLiteral,        // inside true, false or null
  kNumber,         // the digits after a minus sign
  kFraction,       // the digits after a decimal point
  kExponent,       // the digits of an exponent
  kString,         // a string (a control character, or the text ended)
  kEscape,         // the character after a backslash
  kUnicodeEscape,  // the four hex digits of \u
  kAfterValue,     // text after the top-level value (AtDocumentEnd)
  kDepth,          // a bound of JsonOptions
};

struct JsonError {
  JsonWhere where = JsonWhere::kValue;
  // The offending byte, or the text's size when the text ended there.
  size_t offset = 0;
  // kLiteral: the literal's first byte; kUnicodeEscape: the first of the four digits;
  // otherwise `offset`.
  size_t start = 0;
};

struct JsonOptions {
  size_t max_open = std::numeric_limits<size_t>::max();
  size_t max_value_depth = std::numeric_limits<size_t>::max();
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text, JsonOptions options = {})
      : s_(text), options_(options) {}

  JsonToken Next();

  // The decoded text of the last kString or kKey; callers may move it out.
  std::string& string() { return string_; }
  // The text of the last kNumber, valid JSON number syntax.
  std::string_view number() const { return number_; }
  // Set once Next returned kError.
  const JsonError& error() const { return error_; }
  // The offset just past the last token read.
  size_t position() const { return pos_; }
  // After kEnd: whether only white space follows (else error() is set, kAfterValue).
  bool AtDocumentEnd();
  // How many arrays and objects are open.
  size_t depth() const { return open_.size(); }

 private:
  enum class State : uint8_t { kValue, kFirstElement, kFirstMember, kAfterValue, kDone, kFailed };

  JsonToken ReadValue();
  JsonToken ReadKey();
  JsonToken ReadNumber();
  JsonToken ReadLiteral(std::string_view word, JsonToken token);
  bool ReadString();
  bool ReadEscapedString(size_t run);
  bool ReadHex4(uint32_t* out);
  JsonToken Completed(JsonToken token);
  JsonToken Fail(JsonWhere where, size_t start);
  JsonToken Fail(JsonWhere where) { return Fail(where, pos_); }
  size_t SkipPlain(size_t pos) const;
  void SkipSpace();

  std::string_view s_;
  JsonOptions options_;
  size_t pos_ = 0;
  State state_ = State::kValue;
  std::string open_;  // '[' or '{' for each open container
  std::string string_;
  std::string_view number_;
  JsonError error_;
};

}  // namespace att::text

#endif  // GRAPHQL_TEXT_JSON_H_
