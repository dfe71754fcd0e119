#include "pkg/jwt/codec.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace att::jwt::internal {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int DecodeChar(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

std::string IllegalByte(size_t pos) {
  return fmt::format("invalid base64url data at input byte {}", pos);
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when there is none
// (stray continuation bytes, overlong forms, surrogates, code points past U+10FFFF,
// truncated sequences).
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (!IsContinuation(b(k))) return 0;
  }
  return n;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// Deeper documents are refused rather than risking the stack; tokens are flat.
constexpr int kMaxDepth = 512;

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text) {}

  std::expected<JsonValue, std::string> ReadDocument() {
    JsonValue v;
    SkipBlanks();
    if (!ReadValue(v, 0)) return std::unexpected(error_);
    SkipBlanks();
    if (pos_ != s_.size()) {
      return std::unexpected(Fail("unexpected {} after top-level value"));
    }
    return v;
  }

 private:
  std::string Describe() const {
    if (pos_ >= s_.size()) return "end of input";
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c >= 0x20 && c < 0x7F) return fmt::format("'{}'", static_cast<char>(c));
    return fmt::format("byte 0x{:02x}", c);
  }

  // Records an error whose format takes the description of the current character.
  std::string Fail(fmt::format_string<std::string> what) {
    error_ = fmt::format("json: {} at offset {}", fmt::format(what, Describe()), pos_);
    return error_;
  }

  void SkipBlanks() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool Literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) {
      Fail("unexpected {} in literal");
      return false;
    }
    pos_ += word.size();
    return true;
  }

  bool ReadValue(JsonValue& v, int depth) {
    if (depth > kMaxDepth) {
      error_ = fmt::format("json: nesting deeper than {} at offset {}", kMaxDepth, pos_);
      return false;
    }
    if (pos_ >= s_.size()) {
      Fail("unexpected {} looking for a value");
      return false;
    }
    switch (s_[pos_]) {
      case '{':
        return ReadObject(v, depth);
      case '[':
        return ReadArray(v, depth);
      case '"':
        v.kind = JsonValue::Kind::kString;
        return ReadString(v.string);
      case 't':
        v.kind = JsonValue::Kind::kBool;
        v.boolean = true;
        return Literal("true");
      case 'f':
        v.kind = JsonValue::Kind::kBool;
        return Literal("false");
      case 'n':
        v.kind = JsonValue::Kind::kNull;
        return Literal("null");
      default:
        if (s_[pos_] == '-' || (s_[pos_] >= '0' && s_[pos_] <= '9')) return ReadNumber(v);
        Fail("unexpected {} looking for a value");
        return false;
    }
  }

  bool ReadObject(JsonValue& v, int depth) {
    v.kind = JsonValue::Kind::kObject;
    ++pos_;
    SkipBlanks();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipBlanks();
      if (pos_ >= s_.size() || s_[pos_] != '"') {
        Fail("unexpected {} looking for a member name");
        return false;
      }
      std::string name;
      if (!ReadString(name)) return false;
      SkipBlanks();
      if (pos_ >= s_.size() || s_[pos_] != ':') {
        Fail("unexpected {} after a member name");
        return false;
      }
      ++pos_;
      SkipBlanks();
      JsonValue member;
      if (!ReadValue(member, depth + 1)) return false;
      v.object.emplace_back(std::move(name), std::move(member));
      SkipBlanks();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      Fail("unexpected {} after an object member");
      return false;
    }
  }

  bool ReadArray(JsonValue& v, int depth) {
    v.kind = JsonValue::Kind::kArray;
    ++pos_;
    SkipBlanks();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipBlanks();
      JsonValue element;
      if (!ReadValue(element, depth + 1)) return false;
      v.array.push_back(std::move(element));
      SkipBlanks();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      Fail("unexpected {} after an array element");
      return false;
    }
  }

  bool ReadHex4(uint32_t& out) {
    if (pos_ + 4 > s_.size()) {
      pos_ = s_.size();
      Fail("unexpected {} in \\u escape");
      return false;
    }
    out = 0;
    for (int k = 0; k < 4; ++k, ++pos_) {
      char c = s_[pos_];
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) {
        Fail("unexpected {} in \\u escape");
        return false;
      }
      out = out * 16 + static_cast<uint32_t>(d);
    }
    return true;
  }

  bool ReadString(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      if (pos_ >= s_.size()) {
        Fail("unexpected {} in string");
        return false;
      }
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) {
        Fail("unexpected {} in string");
        return false;
      }
      if (c == '\\') {
        ++pos_;
        if (pos_ >= s_.size()) {
          Fail("unexpected {} in string escape");
          return false;
        }
        char e = s_[pos_++];
        switch (e) {
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            uint32_t cp;
            if (!ReadHex4(cp)) return false;
            if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
              size_t save = pos_;
              pos_ += 2;
              uint32_t low;
              if (!ReadHex4(low)) return false;
              if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
                break;
              }
              pos_ = save;  // the second escape stands on its own
              out += kReplacement;
              break;
            }
            if (cp >= 0xD800 && cp <= 0xDFFF) {
              out += kReplacement;
            } else {
              AppendUtf8(out, cp);
            }
            break;
          }
          default:
            --pos_;
            Fail("unexpected {} in string escape");
            return false;
        }
        continue;
      }
      size_t n = Utf8SequenceLength(s_, pos_);
      if (n == 0) {
        out += kReplacement;
        ++pos_;
      } else {
        out.append(s_.substr(pos_, n));
        pos_ += n;
      }
    }
  }

  bool ReadNumber(JsonValue& v) {
    size_t start = pos_;
    auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
    if (s_[pos_] == '-') ++pos_;
    if (!digit()) {
      Fail("unexpected {} in number");
      return false;
    }
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!digit()) {
        Fail("unexpected {} after decimal point in number");
        return false;
      }
      while (digit()) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digit()) {
        Fail("unexpected {} in exponent of number");
        return false;
      }
      while (digit()) ++pos_;
    }
    std::string_view text = s_.substr(start, pos_ - start);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v.number);
    if (ec == std::errc::result_out_of_range) {
      // Underflow reads as (nearly) zero; overflow is no usable number.
      v.number = std::strtod(std::string(text).c_str(), nullptr);
      if (std::isinf(v.number)) {
        error_ = fmt::format("json: number {} out of range at offset {}", text, start);
        return false;
      }
    } else if (ec != std::errc() || end != text.data() + text.size()) {
      error_ = fmt::format("json: invalid number {} at offset {}", text, start);
      return false;
    }
    v.kind = JsonValue::Kind::kNumber;
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

std::string Base64UrlEncode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t n = at(i) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (rest == 2) {
    uint32_t n = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

std::expected<std::string, std::string> Base64UrlDecode(std::string_view text) {
  size_t data_len = text.size();
  if (size_t eq = text.find('='); eq != std::string_view::npos) {
    // Padded form: the "=" run must end the text and complete its last quantum.
    size_t pads = text.size() - eq;
    if (text.size() % 4 != 0 || pads > 2 ||
        text.find_first_not_of('=', eq) != std::string_view::npos) {
      size_t bad = text.find_first_not_of('=', eq);
      return std::unexpected(IllegalByte(bad != std::string_view::npos ? bad : eq));
    }
    data_len = eq;
  }
  for (size_t i = 0; i < data_len; ++i) {
    if (DecodeChar(static_cast<unsigned char>(text[i])) < 0) {
      return std::unexpected(IllegalByte(i));
    }
  }
  if (data_len % 4 == 1) return std::unexpected(IllegalByte(data_len - 1));
  std::string out;
  out.reserve(data_len * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data_len; ++i) {
    acc = (acc << 6) | static_cast<uint32_t>(DecodeChar(static_cast<unsigned char>(text[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

void AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
    } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
}

const JsonValue* JsonValue::Member(std::string_view name) const {
  for (auto it = object.rbegin(); it != object.rend(); ++it) {
    if (it->first == name) return &it->second;
  }
  return nullptr;
}

std::expected<JsonValue, std::string> ParseJson(std::string_view text) {
  return JsonReader(text).ReadDocument();
}

}  // namespace att::jwt::internal
