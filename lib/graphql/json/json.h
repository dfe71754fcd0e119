// JSON values for GraphQL variables, extensions and request bodies. Numbers keep the text
// they were written with, so that a value is interpreted only once its GraphQL type is
// known (a number sent for a String variable becomes exactly that text). Object members
// keep their order.
#ifndef GRAPHQL_JSON_JSON_H_
#define GRAPHQL_JSON_JSON_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/graphql/text/escape.h"

namespace graphql::json {

class Value;

// A JSON number as written, e.g. "-1.5e3". Always valid JSON number syntax when it comes
// from Read.
struct Number {
  std::string text;
  bool operator==(const Number&) const = default;
};

using Array = std::vector<Value>;

struct Member;
// Members in document order. Lookups are linear: request objects are small.
using Object = std::vector<Member>;

enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

class Value {
 public:
  // Defined after Member, which must be complete where a vector of it is moved or copied
  // (some compilers insist).
  Value();  // null
  Value(std::nullptr_t);
  Value(bool b);
  Value(Number n);
  Value(std::string s);
  Value(const char* s);
  Value(std::string_view s);
  Value(Array a);
  Value(Object o);

  // A number from its text; the caller vouches for the syntax.
  static Value NumberText(std::string text);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_number() const { return kind() == Kind::kNumber; }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }

  // Accessors; each requires the matching kind.
  bool as_bool() const { return std::get<bool>(v_); }
  const std::string& number_text() const { return std::get<Number>(v_).text; }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // The member named `name` of an object, or nullptr (also when this is no object).
  const Value* Find(std::string_view name) const;

  bool operator==(const Value& other) const;

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

struct Member {
  std::string name;
  Value value;
  bool operator==(const Member&) const = default;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : v_(b) {}
inline Value::Value(Number n) : v_(std::move(n)) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(Array a) : v_(std::move(a)) {}
inline Value::Value(Object o) : v_(std::move(o)) {}
inline Value Value::NumberText(std::string text) { return Value(Number{std::move(text)}); }

// The member named `name` of `object`, or nullptr.
const Value* Find(const Object& object, std::string_view name);

// The name of a kind as error texts use it: "null", "bool", "number", "string", "array",
// "object".
std::string_view KindName(Kind kind);

// The result of reading the first JSON value of a text.
struct ReadResult {
  Value value;
  // Empty on success; otherwise a syntax error text such as
  // "invalid character 'x' looking for beginning of value".
  std::string error;
  // Offset just past the value (success) or of the offending byte (failure).
  size_t end = 0;
  bool ok() const { return error.empty(); }
};

enum class ReadMode {
  // The first value of a stream; anything after it is left to the caller (see `end`).
  // An input of white space only is "EOF", one that stops inside a value
  // "unexpected EOF".
  kStream,
  // The text must be exactly one value (white space around it allowed). An input that
  // stops early is "unexpected end of JSON input"; text after the value is
  // "invalid character 'x' after top-level value".
  kDocument,
};

// Reads one JSON value (RFC 8259). Strings are copied once into the value; escapes are
// decoded, invalid UTF-8 and lone surrogates become U+FFFD. Nesting deeper than 1000
// levels fails with "exceeded max depth".
ReadResult Read(std::string_view text, ReadMode mode = ReadMode::kStream);

// Appends `s` as a JSON string in double quotes: tab, line feed and carriage return as
// \t \n \r, the quote and backslash escaped with a backslash, every other byte below 0x20
// as \u00xx (lower-case hex), every other byte copied unchanged (lib/graphql/text's kMinimal).
inline void WriteString(std::string& out, std::string_view s) {
  att::text::AppendJsonString(out, s);
}

// Appends the compact text of `value` (no white space; numbers as their text).
void Write(std::string& out, const Value& value);
std::string ToString(const Value& value);

}  // namespace graphql::json

#endif  // GRAPHQL_JSON_JSON_H_
