#include "lib/graphql/json/json.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace graphql::json {

const Value* Value::Find(std::string_view name) const {
  if (!is_object()) return nullptr;
  return json::Find(as_object(), name);
}

bool Value::operator==(const Value& other) const { return v_ == other.v_; }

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
  return "value";
}

namespace {

// Deep enough for any real request, shallow enough that copying, printing and destroying
// a value (all recursive) stays far from the end of a worker's stack.
constexpr int kMaxDepth = 1000;

void AppendUtf8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

constexpr uint32_t kReplacement = 0xFFFD;

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t ValidUtf8Length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = s.size() - i;
  if (c < 0x80) return 1;
  if (c < 0xC2) return 0;
  if (c < 0xE0) {
    return n >= 2 && (b(i + 1) & 0xC0) == 0x80 ? 2 : 0;
  }
  if (c < 0xF0) {
    if (n < 3 || (b(i + 1) & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c < 0xF5) {
    if (n < 4 || (b(i + 1) & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80 ||
        (b(i + 3) & 0xC0) != 0x80) {
      return 0;
    }
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// A byte quoted for an error text the way the usual JSON decoders print it: printable
// characters as themselves, controls as Go-style escapes.
std::string QuoteChar(unsigned char c) {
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
    AppendUtf8(s, c);
  }
  s += "'";
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

class Reader {
 public:
  Reader(std::string_view s, ReadMode mode) : s_(s), mode_(mode) {}

  ReadResult Run() {
    ReadResult r;
    SkipSpace();
    if (pos_ >= s_.size()) {
      r.error = mode_ == ReadMode::kStream ? "EOF" : "unexpected end of JSON input";
      r.end = pos_;
      return r;
    }
    if (!ParseTop(r.value)) {
      r.error = std::move(err_);
      r.end = pos_;
      r.value = Value();
      return r;
    }
    r.end = pos_;
    if (mode_ == ReadMode::kDocument) {
      SkipSpace();
      if (pos_ < s_.size()) {
        r.error = "invalid character " + QuoteChar(Byte()) + " after top-level value";
        r.end = pos_;
        r.value = Value();
      }
    }
    return r;
  }

 private:
  struct Frame {
    Value container;  // an Array or an Object
    std::string key;  // the pending member name of an object
  };

  unsigned char Byte() const { return static_cast<unsigned char>(s_[pos_]); }
  bool AtEnd() const { return pos_ >= s_.size(); }

  void SkipSpace() {
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
  }

  bool Fail(std::string_view context) {
    err_ = "invalid character " + QuoteChar(Byte()) + " " + std::string(context);
    return false;
  }
  bool FailEof() {
    err_ = mode_ == ReadMode::kStream ? "unexpected EOF" : "unexpected end of JSON input";
    return false;
  }

  // Parses one complete value, containers iteratively so that depth costs no stack.
  bool ParseTop(Value& out) {
    std::vector<Frame> stack;
    Value value;
    for (;;) {
      // Expecting the beginning of a value.
      SkipSpace();
      if (AtEnd()) return FailEof();
      char c = s_[pos_];
      bool have_value = false;
      if (c == '{' || c == '[') {
        if (static_cast<int>(stack.size()) >= kMaxDepth) {
          err_ = "exceeded max depth";
          return false;
        }
        ++pos_;
        Frame f;
        if (c == '{') {
          f.container = Value(Object{});
        } else {
          f.container = Value(Array{});
        }
        SkipSpace();
        if (AtEnd()) return FailEof();
        if (c == '[' && s_[pos_] == ']') {
          ++pos_;
          value = std::move(f.container);
          have_value = true;
        } else if (c == '{' && s_[pos_] == '}') {
          ++pos_;
          value = std::move(f.container);
          have_value = true;
        } else {
          if (c == '{') {
            if (!ParseKey(f.key)) return false;
          }
          stack.push_back(std::move(f));
          continue;
        }
      } else {
        if (!ParseScalar(value, stack.empty())) return false;
        have_value = true;
      }
      // A value is complete: hand it to the enclosing containers, closing every one that
      // ends here.
      while (have_value) {
        if (stack.empty()) {
          out = std::move(value);
          return true;
        }
        Frame& top = stack.back();
        bool is_object = top.container.is_object();
        if (is_object) {
          top.container.as_object().push_back(Member{std::move(top.key), std::move(value)});
        } else {
          top.container.as_array().push_back(std::move(value));
        }
        SkipSpace();
        if (AtEnd()) return FailEof();
        char d = s_[pos_];
        if (d == ',') {
          ++pos_;
          if (is_object) {
            SkipSpace();
            if (AtEnd()) return FailEof();
            if (!ParseKey(top.key)) return false;
          }
          have_value = false;
        } else if ((is_object && d == '}') || (!is_object && d == ']')) {
          ++pos_;
          value = std::move(top.container);
          stack.pop_back();
        } else {
          return Fail(is_object ? "after object key:value pair" : "after array element");
        }
      }
    }
  }

  // At the first byte of an object key: reads the string and the colon after it.
  bool ParseKey(std::string& key) {
    if (s_[pos_] != '"') return Fail("looking for beginning of object key string");
    if (!ParseString(key)) return false;
    SkipSpace();
    if (AtEnd()) return FailEof();
    if (s_[pos_] != ':') return Fail("after object key");
    ++pos_;
    return true;
  }

  bool ParseScalar(Value& out, bool top_level) {
    char c = s_[pos_];
    if (c == '"') {
      std::string str;
      if (!ParseString(str)) return false;
      out = Value(std::move(str));
      return true;
    }
    if (c == '-' || IsDigit(c)) return ParseNumber(out, top_level);
    if (c == 't') return ParseLiteral("true", Value(true), out);
    if (c == 'f') return ParseLiteral("false", Value(false), out);
    if (c == 'n') return ParseLiteral("null", Value(), out);
    return Fail("looking for beginning of value");
  }

  bool ParseLiteral(std::string_view word, Value v, Value& out) {
    ++pos_;
    for (size_t i = 1; i < word.size(); ++i, ++pos_) {
      if (AtEnd()) return FailEof();
      if (s_[pos_] != word[i]) {
        return Fail("in literal " + std::string(word) + " (expecting '" + word[i] + "')");
      }
    }
    out = std::move(v);
    return true;
  }

  // A number ends at the first byte that cannot continue it. At the end of the input a
  // stream's top-level number is complete; inside a container the input ended early.
  bool ParseNumber(Value& out, bool top_level) {
    size_t start = pos_;
    auto end_ok = [&]() { return top_level || mode_ == ReadMode::kDocument; };
    if (s_[pos_] == '-') {
      ++pos_;
      if (AtEnd()) return FailEof();
      if (!IsDigit(s_[pos_])) return Fail("in numeric literal");
    }
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (!AtEnd() && IsDigit(s_[pos_])) ++pos_;
    }
    if (!AtEnd() && s_[pos_] == '.') {
      ++pos_;
      if (AtEnd()) return FailEof();
      if (!IsDigit(s_[pos_])) return Fail("after decimal point in numeric literal");
      while (!AtEnd() && IsDigit(s_[pos_])) ++pos_;
    }
    if (!AtEnd() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (AtEnd()) return FailEof();
      if (s_[pos_] == '+' || s_[pos_] == '-') {
        ++pos_;
        if (AtEnd()) return FailEof();
      }
      if (!IsDigit(s_[pos_])) return Fail("in exponent of numeric literal");
      while (!AtEnd() && IsDigit(s_[pos_])) ++pos_;
    }
    if (AtEnd() && !end_ok()) return FailEof();
    out = Value(Number{std::string(s_.substr(start, pos_ - start))});
    return true;
  }

  // At the opening quote. Plain runs are appended in one piece, so a long string without
  // escapes is copied exactly once.
  // The first position from `pos` that holds '"', '\\', a control character or a byte
  // from 0x80 up (or the end): the bytes before it go into a string as they are.
  size_t SkipPlain(size_t pos) const {
#if defined(__SSE2__)
    // Sixteen bytes at a time: a selfie is a few hundred kilobytes of such bytes. The
    // signed compare catches both the control characters and the bytes from 0x80 up.
    while (s_.size() - pos >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_.data() + pos));
      const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                        _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
      if (mask != 0) return pos + static_cast<size_t>(__builtin_ctz(mask));
      pos += 16;
    }
#endif
    while (pos < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[pos]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos;
    }
    return pos;
  }

  bool ParseString(std::string& out) {
    ++pos_;
    size_t run = pos_;
    // Fast scan for the common case: ASCII without escapes.
    pos_ = SkipPlain(pos_);
    while (pos_ < s_.size()) {
      unsigned char c = Byte();
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    if (pos_ < s_.size() && s_[pos_] == '"') {
      out.assign(s_.data() + run, pos_ - run);
      ++pos_;
      return true;
    }
    out.clear();
    for (;;) {
      if (AtEnd()) return FailEof();
      unsigned char c = Byte();
      if (c == '"') {
        out.append(s_.data() + run, pos_ - run);
        ++pos_;
        return true;
      }
      if (c < 0x20) return Fail("in string literal");
      if (c < 0x80) {
        if (c != '\\') {
          pos_ = SkipPlain(pos_ + 1);
          continue;
        }
        out.append(s_.data() + run, pos_ - run);
        ++pos_;
        if (AtEnd()) return FailEof();
        char e = s_[pos_];
        switch (e) {
          case '"':
          case '\\':
          case '/':
            out.push_back(e);
            break;
          case 'b':
            out.push_back('\b');
            break;
          case 'f':
            out.push_back('\f');
            break;
          case 'n':
            out.push_back('\n');
            break;
          case 'r':
            out.push_back('\r');
            break;
          case 't':
            out.push_back('\t');
            break;
          case 'u': {
            ++pos_;
            uint32_t r;
            if (!ReadHex4(r)) return false;
            if (r >= 0xD800 && r < 0xDC00) {
              // A high surrogate counts only with a low one right after it.
              uint32_t low = 0;
              if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
                size_t save = pos_;
                pos_ += 2;
                if (!ReadHex4(low)) return false;
                if (low >= 0xDC00 && low < 0xE000) {
                  r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
                } else {
                  r = kReplacement;
                  pos_ = save;  // the second escape stands on its own
                }
              } else {
                r = kReplacement;
              }
            } else if (r >= 0xDC00 && r < 0xE000) {
              r = kReplacement;
            }
            AppendUtf8(out, r);
            run = pos_;
            continue;
          }
          default:
            return Fail("in string escape code");
        }
        ++pos_;
        run = pos_;
        continue;
      }
      size_t n = ValidUtf8Length(s_, pos_);
      if (n == 0) {
        out.append(s_.data() + run, pos_ - run);
        AppendUtf8(out, kReplacement);
        ++pos_;
        run = pos_;
      } else {
        pos_ += n;
      }
    }
  }

  // Reads four hex digits at pos_.
  bool ReadHex4(uint32_t& r) {
    r = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
      if (AtEnd()) return FailEof();
      int d = HexDigit(s_[pos_]);
      if (d < 0) return Fail("in \\u hexadecimal character escape");
      r = r * 16 + static_cast<uint32_t>(d);
    }
    return true;
  }

  std::string_view s_;
  ReadMode mode_;
  size_t pos_ = 0;
  std::string err_;
};

}  // namespace

ReadResult Read(std::string_view text, ReadMode mode) { return Reader(text, mode).Run(); }

namespace {

// Bytes a JSON string must escape: control characters, the quote and the backslash.
struct EscapeTable {
  bool needs[256] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c) needs[c] = true;
    needs[static_cast<unsigned char>('"')] = true;
    needs[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr EscapeTable kEscape;

#if defined(__SSE2__)
// The bytes of one 16-byte block that must be escaped, as a bit mask.
unsigned EscapeMask(const char* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
  __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))));
}
#endif

// Whether any of 8 bytes must be escaped (exact: no false positives).
bool AnyToEscape8(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHigh = 0x8080808080808080;
  uint64_t x;
  std::memcpy(&x, p, 8);
  uint64_t below_space = (x - kOnes * 0x20) & ~x;
  uint64_t q = x ^ (kOnes * '"');
  uint64_t b = x ^ (kOnes * '\\');
  uint64_t quote = (q - kOnes) & ~q;
  uint64_t backslash = (b - kOnes) & ~b;
  return ((below_space | quote | backslash) & kHigh) != 0;
}

// Whether `s` holds a byte that must be escaped. Reads whole blocks, the last one
// overlapping the one before, so that short strings (nearly all) take two steps.
bool AnyToEscape(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
#if defined(__SSE2__)
  if (n >= 16) {
    for (size_t i = 0; i + 16 <= n; i += 16) {
      if (EscapeMask(p + i) != 0) return true;
    }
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
    if (kEscape.needs[static_cast<unsigned char>(p[i])]) return true;
  }
  return false;
}

// The first byte from `p` that must be escaped, or `end`.
const char* FirstToEscape(const char* p, const char* end) {
  while (p < end && !kEscape.needs[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

}  // namespace

void WriteString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  const char* p = s.data();
  const char* const end = p + s.size();
  if (!AnyToEscape(s)) {
    // Nothing to escape (nearly every string): one copy.
    const size_t at = out.size();
    const size_t size = at + s.size() + 2;
    out.resize_and_overwrite(size, [&](char* buf, size_t) {
      buf[at] = '"';
      if (!s.empty()) std::memcpy(buf + at + 1, s.data(), s.size());
      buf[size - 1] = '"';
      return size;
    });
    return;
  }
  out.reserve(out.size() + s.size() + 8);
  out.push_back('"');
  const char* stop = FirstToEscape(p, end);
  while (p < end) {
    out.append(p, static_cast<size_t>(stop - p));
    if (stop == end) break;
    auto c = static_cast<unsigned char>(*stop);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    p = stop + 1;
    stop = FirstToEscape(p, end);
  }
  out.push_back('"');
}

void Write(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Kind::kNull:
      out += "null";
      return;
    case Kind::kBool:
      out += value.as_bool() ? "true" : "false";
      return;
    case Kind::kNumber:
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
