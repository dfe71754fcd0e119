#include "lib/graphql/text/json.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/graphql/text/utf8.h"

namespace att::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

[[gnu::always_inline]] inline void JsonReader::SkipSpace() {
  while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
}

JsonToken JsonReader::Fail(JsonWhere where, size_t start) {
  error_ = JsonError{where, pos_, start};
  state_ = State::kFailed;
  return JsonToken::kError;
}

// A value is complete: the top-level one ends the document, any other one is followed
// by a comma or its container's end.
[[gnu::always_inline]] inline JsonToken JsonReader::Completed(JsonToken token) {
  state_ = open_.empty() ? State::kDone : State::kAfterValue;
  return token;
}

JsonToken JsonReader::Next() {
  switch (state_) {
    case State::kValue:
      return ReadValue();
    case State::kFirstElement:
      SkipSpace();
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        open_.pop_back();
        return Completed(JsonToken::kEndArray);
      }
      return ReadValue();
    case State::kFirstMember:
      SkipSpace();
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        open_.pop_back();
        return Completed(JsonToken::kEndObject);
      }
      return ReadKey();
    case State::kAfterValue: {
      const bool in_object = open_.back() == '{';
      const JsonWhere where = in_object ? JsonWhere::kAfterMember : JsonWhere::kAfterElement;
      SkipSpace();
      if (pos_ >= s_.size()) return Fail(where);
      const char c = s_[pos_];
      if (c == ',') {
        ++pos_;
        if (!in_object) return ReadValue();
        SkipSpace();
        return ReadKey();
      }
      if (c == (in_object ? '}' : ']')) {
        ++pos_;
        open_.pop_back();
        return Completed(in_object ? JsonToken::kEndObject : JsonToken::kEndArray);
      }
      return Fail(where);
    }
    case State::kDone:
      return JsonToken::kEnd;
    case State::kFailed:
      return JsonToken::kError;
  }
  return JsonToken::kError;
}

bool JsonReader::AtDocumentEnd() {
  SkipSpace();
  if (pos_ >= s_.size()) return true;
  Fail(JsonWhere::kAfterValue);
  return false;
}

[[gnu::always_inline]] inline JsonToken JsonReader::ReadValue() {
  SkipSpace();
  if (open_.size() > options_.max_value_depth) return Fail(JsonWhere::kDepth);
  if (pos_ >= s_.size()) return Fail(JsonWhere::kValue);
  const char c = s_[pos_];
  switch (c) {
    case '[':
    case '{':
      if (open_.size() >= options_.max_open) return Fail(JsonWhere::kDepth);
      open_.push_back(c);
      ++pos_;
      state_ = c == '[' ? State::kFirstElement : State::kFirstMember;
      return c == '[' ? JsonToken::kBeginArray : JsonToken::kBeginObject;
    case '"':
      if (!ReadString()) return JsonToken::kError;
      return Completed(JsonToken::kString);
    case 't':
      return ReadLiteral("true", JsonToken::kTrue);
    case 'f':
      return ReadLiteral("false", JsonToken::kFalse);
    case 'n':
      return ReadLiteral("null", JsonToken::kNull);
    default:
      if (c == '-' || IsDigit(c)) return ReadNumber();
      return Fail(JsonWhere::kValue);
  }
}

// At the first byte of a member name: reads the string and the colon after it.
[[gnu::always_inline]] inline JsonToken JsonReader::ReadKey() {
  if (pos_ >= s_.size() || s_[pos_] != '"') return Fail(JsonWhere::kKey);
  if (!ReadString()) return JsonToken::kError;
  SkipSpace();
  if (pos_ >= s_.size() || s_[pos_] != ':') return Fail(JsonWhere::kAfterKey);
  ++pos_;
  state_ = State::kValue;
  return JsonToken::kKey;
}

[[gnu::always_inline]] inline JsonToken JsonReader::ReadLiteral(std::string_view word,
                                                                JsonToken token) {
  const size_t start = pos_;
  ++pos_;
  for (size_t i = 1; i < word.size(); ++i, ++pos_) {
    if (pos_ >= s_.size() || s_[pos_] != word[i]) return Fail(JsonWhere::kLiteral, start);
  }
  return Completed(token);
}

// A number ends at the first byte that cannot continue it; what may follow is the
// caller's state's business.
JsonToken JsonReader::ReadNumber() {
  const size_t start = pos_;
  const auto digit = [&] { return pos_ < s_.size() && IsDigit(s_[pos_]); };
  if (s_[pos_] == '-') {
    ++pos_;
    if (!digit()) return Fail(JsonWhere::kNumber);
  }
  if (s_[pos_] == '0') {
    ++pos_;
  } else {
    while (digit()) ++pos_;
  }
  if (pos_ < s_.size() && s_[pos_] == '.') {
    ++pos_;
    if (!digit()) return Fail(JsonWhere::kFraction);
    while (digit()) ++pos_;
  }
  if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    if (!digit()) return Fail(JsonWhere::kExponent);
    while (digit()) ++pos_;
  }
  number_ = s_.substr(start, pos_ - start);
  return Completed(JsonToken::kNumber);
}

// The first position from `pos` that holds '"', '\\', a control character or a byte
// from 0x80 up (or the end): the bytes before it go into a string as they are.
[[gnu::always_inline]] inline size_t JsonReader::SkipPlain(size_t pos) const {
#if defined(__SSE2__)
  // Sixteen bytes at a time: a selfie is a few hundred kilobytes of such bytes. The
  // signed compare catches both the control characters and the bytes from 0x80 up.
  while (s_.size() - pos >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_.data() + pos));
    const __m128i stop = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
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

// At the opening quote. Plain runs are appended in one piece, so a long string without
// escapes is copied exactly once.
[[gnu::always_inline]] inline bool JsonReader::ReadString() {
  ++pos_;
  const size_t run = pos_;
  pos_ = SkipPlain(pos_);
  if (pos_ < s_.size() && s_[pos_] == '"') [[likely]] {
    string_.assign(s_.data() + run, pos_ - run);
    ++pos_;
    return true;
  }
  return ReadEscapedString(run);
}

// The rest of a string whose plain run from `run` stopped before its closing quote.
bool JsonReader::ReadEscapedString(size_t run) {
  std::string& out = string_;
  out.clear();
  for (;;) {
    if (pos_ >= s_.size()) {
      Fail(JsonWhere::kString);
      return false;
    }
    const auto c = static_cast<unsigned char>(s_[pos_]);
    if (c == '"') {
      out.append(s_.data() + run, pos_ - run);
      ++pos_;
      return true;
    }
    if (c < 0x20) {
      Fail(JsonWhere::kString);
      return false;
    }
    if (c >= 0x80) {
      char32_t cp;
      if (const size_t n = DecodeUtf8(s_, pos_, &cp); n != 0) {
        pos_ += n;
      } else {
        out.append(s_.data() + run, pos_ - run);
        AppendUtf8(out, kReplacement);
        ++pos_;
        run = pos_;
      }
      continue;
    }
    if (c != '\\') {
      pos_ = SkipPlain(pos_ + 1);
      continue;
    }
    out.append(s_.data() + run, pos_ - run);
    ++pos_;
    if (pos_ >= s_.size()) {
      Fail(JsonWhere::kEscape);
      return false;
    }
    const char e = s_[pos_];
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
        if (!ReadHex4(&r)) return false;
        if (r >= 0xD800 && r < 0xDC00) {
          // A high surrogate counts only with a low one right after it.
          if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
            const size_t save = pos_;
            pos_ += 2;
            uint32_t low;
            if (!ReadHex4(&low)) return false;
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
      default: {
        Fail(JsonWhere::kEscape);
        return false;
      }
    }
    ++pos_;
    run = pos_;
  }
}

// The four hex digits at pos_.
bool JsonReader::ReadHex4(uint32_t* out) {
  const size_t start = pos_;
  uint32_t r = 0;
  for (int i = 0; i < 4; ++i, ++pos_) {
    const int d = pos_ < s_.size() ? HexDigit(s_[pos_]) : -1;
    if (d < 0) {
      Fail(JsonWhere::kUnicodeEscape, start);
      return false;
    }
    r = r * 16 + static_cast<uint32_t>(d);
  }
  *out = r;
  return true;
}

}  // namespace att::text
