/*
 * Parses JSON text into Value trees and writes them back without white space. Read pulls tokens
 * from text::JsonReader and feeds them to a Builder, which keeps the open containers on a stack of
 * its own. When the reader reports an error, Read picks the wording, with QuoteChar and Context
 * describing the offending byte and the place where it stood. Numbers are carried as their source
 * text in both directions.
 */
#include "lib/graphql/json/json.h"

#include <cstdint>

#include "lib/graphql/text/json.h"
#include "lib/graphql/text/utf8.h"

namespace graphql::json {

const Value* Value::Find(std::string_view name) const {
  if (!is_object()) return nullptr;
  // The qualifier is needed: inside the class, the member Find hides the free function of the same
  // name.
  return json::Find(as_object(), name);
}

bool Value::operator==(const Value& other) const { return v_ == other.v_; }

// A linear search in which the first of several equal names wins. The result points into `object`,
// so it must not be used after the object has changed or gone.
const Value* Find(const Object& object, std::string_view name) {
  for (const Member& m : object) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
  }
  // Reached only by a value outside the enumerators.
  return "value";
}

namespace {

namespace text = att::text;

// Deep enough for any real request, shallow enough that copying, printing and destroying
// a value (all recursive) stays far from the end of a worker's stack.
constexpr size_t kMaxDepth = 1000;

// A byte quoted for an error text the way the usual JSON decoders print it: printable
// characters as themselves, controls as Go-style escapes.
std::string QuoteChar(unsigned char c) {
  // Only the single quote is escaped, since single quotes surround the result; the double quote
  // stands as it is.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string s = "'";
  if (c == '\\') {
    s += "\\\\";
  } else if (c >= 0x20 && c < 0x7F) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x20 || c == 0x7F) {
    switch (c) {
      case '\a':
        s += "\\a";
        break;
      case '\b':
        s += "\\b";
        break;
      case '\f':
        s += "\\f";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\r':
        s += "\\r";
        break;
      case '\t':
        s += "\\t";
        break;
      case '\v':
        s += "\\v";
        break;
      default: {
        static const char kHex[] = "0123456789abcdef";
        // Both digits are written even for small values: byte 0x01 becomes \x01.
        s += "\\x";
        s.push_back(kHex[c >> 4]);
        s.push_back(kHex[c & 0xF]);
      }
    }
  } else if (c < 0xA1 || c == 0xAD) {
    // A byte read as the code point U+0080..U+00FF: the non-printable ones as \u00xx.
    static const char kHex[] = "0123456789abcdef";
    s += "\\u00";
    s.push_back(kHex[c >> 4]);
    s.push_back(kHex[c & 0xF]);
  } else {
    // The byte is taken as a code point, not as part of a UTF-8 sequence: 0xE9 prints as é. For a
    // multi-byte character in the input, the message thus shows what its single offending byte
    // maps to.
    text::AppendUtf8(s, c);
  }
  s += "'";
  return s;
}

// What a syntax error says after "invalid character 'x' ".
std::string Context(const text::JsonError& e, std::string_view s) {
  switch (e.where) {
    case text::JsonWhere::kValue:
      return "looking for beginning of value";
    case text::JsonWhere::kKey:
      return "looking for beginning of object key string";
    case text::JsonWhere::kAfterKey:
      return "after object key";
    case text::JsonWhere::kAfterMember:
      return "after object key:value pair";
    case text::JsonWhere::kAfterElement:
      return "after array element";
    case text::JsonWhere::kLiteral: {
      // e.start is where the word began and e.offset the byte that broke it. For "trux" these are
      // 0 and 3, so the word is true and the expected character word[3], 'e'.
      const std::string_view word = s[e.start] == 't'   ? "true"
                                    : s[e.start] == 'f' ? "false"
                                                        : "null";
      return "in literal " + std::string(word) + " (expecting '" + word[e.offset - e.start] + "')";
    }
    case text::JsonWhere::kNumber:
      return "in numeric literal";
    case text::JsonWhere::kFraction:
      return "after decimal point in numeric literal";
    case text::JsonWhere::kExponent:
      return "in exponent of numeric literal";
    case text::JsonWhere::kString:
      return "in string literal";
    case text::JsonWhere::kEscape:
      return "in string escape code";
    case text::JsonWhere::kUnicodeEscape:
      return "in \\u hexadecimal character escape";
    case text::JsonWhere::kAfterValue:
      return "after top-level value";
    // Read reports excessive depth itself before it asks for a context, so there are no words for
    // it here.
    case text::JsonWhere::kDepth:
      break;
  }
  return {};
}

// The open containers while a value is built; depth costs no stack.
struct Frame {
  Value container;  // an Array or an Object
  std::string key;  // the pending member name of an object
};

// Builds values from the reader's tokens, each made once in its place.
class Builder {
 public:
  // Hands a complete value to the innermost open container (or makes it the result).
  template <typename T>
  void Put(T&& v) {
    // With no container open, the value is the top-level one.
    if (stack_.empty()) {
      result_ = Value(std::forward<T>(v));
      return;
    }
    Frame& top = stack_.back();
    if (top.container.is_object()) {
      // Members are appended without a look at earlier names, so repeated names are all kept, in
      // input order. Moving the key out is fine because Key sets it anew before the next member.
      top.container.as_object().push_back(Member{std::move(top.key), Value(std::forward<T>(v))});
    } else {
      top.container.as_array().emplace_back(std::forward<T>(v));
    }
  }
  void Open(Value container) { stack_.push_back(Frame{std::move(container), {}}); }
  void Close() {
    // The container has to be moved out and its frame popped before Put runs, so that Put finds
    // the parent on top. For [[1]] the inner array goes into the outer one, and the outer one,
    // closed last, becomes the result.
    Value done = std::move(stack_.back().container);
    stack_.pop_back();
    Put(std::move(done));
  }
  // Needs an open object on top of the stack; the key waits there while its value, perhaps a whole
  // subtree, is built in frames above it.
  void Key(std::string&& key) { stack_.back().key = std::move(key); }
  Value& result() { return result_; }

 private:
  std::vector<Frame> stack_;
  Value result_;
};

// e.offset must lie inside s, as the byte there is quoted; Read handles errors at the end of the
// input separately.
std::string SyntaxError(const text::JsonError& e, std::string_view s) {
  return "invalid character " + QuoteChar(static_cast<unsigned char>(s[e.offset])) + " " +
         Context(e, s);
}

}  // namespace

// Reads one value. Document mode demands that nothing else follows it; otherwise r.end tells the
// caller where the value stopped. On an error r.error is set, r.end is the offset of the error,
// and r.value is left untouched.
ReadResult Read(std::string_view s, ReadMode mode) {
  ReadResult r;
  // The limit on open containers also bounds the recursion of Write and of the destructor for
  // values read here.
  text::JsonReader reader(s, {.max_open = kMaxDepth});
  Builder b;
  bool first = true;
  for (;;) {
    const text::JsonToken token = reader.Next();
    switch (token) {
      case text::JsonToken::kNull:
        b.Put(nullptr);
        break;
      case text::JsonToken::kTrue:
        b.Put(true);
        break;
      case text::JsonToken::kFalse:
        b.Put(false);
        break;
      case text::JsonToken::kNumber:
        // The digits are copied and never converted, so 1.0 or an integer too large for 64 bits
        // comes out of Write just as it went in.
        b.Put(Number{std::string(reader.number())});
        break;
      case text::JsonToken::kString:
        b.Put(std::move(reader.string()));
        break;
      case text::JsonToken::kKey:
        b.Key(std::move(reader.string()));
        break;
      case text::JsonToken::kBeginArray:
        b.Open(Value(Array{}));
        break;
      case text::JsonToken::kBeginObject:
        b.Open(Value(Object{}));
        break;
      case text::JsonToken::kEndArray:
      case text::JsonToken::kEndObject:
        b.Close();
        break;
      case text::JsonToken::kEnd:
        r.end = reader.position();
        // A complete value has been read, so what fails here is the text behind it; r.end then
        // moves from the end of the value to the offending byte.
        if (mode == ReadMode::kDocument && !reader.AtDocumentEnd()) {
          r.error = SyntaxError(reader.error(), s);
          r.end = reader.error().offset;
          return r;
        }
        r.value = std::move(b.result());
        return r;
      case text::JsonToken::kError: {
        const text::JsonError& e = reader.error();
        r.end = e.offset;
        // Tested first because a depth error may well point at a byte inside the input, and
        // SyntaxError would then call that byte an invalid character.
        if (e.where == text::JsonWhere::kDepth) {
          r.error = "exceeded max depth";
        } else if (e.offset >= s.size()) {
          // An input of white space only is no value at all.
          const bool empty = first && e.where == text::JsonWhere::kValue;
          // Outside document mode, blank input gives "EOF" and a value cut short, such as "[1,",
          // gives "unexpected EOF", so a caller can tell the two apart. Document mode uses one
          // message for both.
          r.error = mode == ReadMode::kDocument ? "unexpected end of JSON input"
                    : empty                     ? "EOF"
                                                : "unexpected EOF";
        } else {
          r.error = SyntaxError(e, s);
        }
        return r;
      }
    }
    // Any token that gets here means a value has begun, so running out of input later is no longer
    // the blank case.
    first = false;
  }
}

// Appends to `out` without clearing it. Members are written in stored order, repeated names
// included, and the recursion goes as deep as the value is nested.
void Write(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Kind::kNull:
      out += "null";
      return;
    case Kind::kBool:
      out += value.as_bool() ? "true" : "false";
      return;
    case Kind::kNumber:
      // Written without quotes or checks, so a Number built elsewhere must hold valid JSON number
      // text.
      out += value.number_text();
      return;
    case Kind::kString:
      WriteString(out, value.as_string());
      return;
    case Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const Value& v : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        Write(out, v);
      }
      out.push_back(']');
      return;
    }
    case Kind::kObject: {
      out.push_back('{');
      bool first = true;
      for (const Member& m : value.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        WriteString(out, m.name);
        out.push_back(':');
        Write(out, m.value);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string ToString(const Value& value) {
  std::string out;
  Write(out, value);
  return out;
}

}  // namespace graphql::json
