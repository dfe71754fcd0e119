/*
 * Turns GraphQL source text into tokens, one for each successful call of Next. Next reads names
 * and punctuators itself and passes the rest to NextSlow, which skips comments and byte order
 * marks, then picks the reader for numbers, strings and block strings or reports an error. The
 * position pos_ carries over between calls and is moved past a token when that token has been
 * read. Token values are views: into the source where its text can be used as it stands, and into
 * the arena where escapes or block indentation had to be processed, so both must outlive the
 * tokens. A failure is stored as one offset and message, and false is passed up to the caller.
 */
#include "lib/graphql/language/lexer.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <vector>

#include "lib/graphql/language/lexer_scan.h"
#include "lib/graphql/text/utf8.h"

namespace graphql {
namespace {

using lexer_internal::IsDigit;
using lexer_internal::IsNameStart;

// Gives 0 to 15 for a hex digit of either case and -1 for any other byte, which callers use to
// detect the end of a digit run.
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using att::text::AppendUtf8;
using att::text::DecodeUtf8;
using att::text::IsScalarValue;

// The four hex digits at text[pos], or -1.
int32_t Read16BitHex(std::string_view text, size_t pos) {
  // Checking the length first keeps all four reads below inside the text; a sequence cut off by
  // the end counts as malformed.
  if (pos + 4 > text.size()) return -1;
  int32_t value = 0;
  for (size_t i = 0; i < 4; ++i) {
    int h = HexValue(static_cast<unsigned char>(text[pos + i]));
    if (h < 0) return -1;
    // Each digit shifts the earlier ones up by four bits: "00e9" goes 0, 0, 14, then 14 * 16 + 9 =
    // 233.
    value = (value << 4) | h;
  }
  return value;
}

// The bytes of `text` from `pos` that make up `units` UTF-16 code units (whole code
// points; an invalid byte counts as one), for quoting source in a message the way the
// reference implementation slices its UTF-16 string.
std::string_view SliceUnits(std::string_view text, size_t pos, size_t units) {
  size_t end = pos;
  while (end < text.size() && units > 0) {
    char32_t cp;
    size_t len = DecodeUtf8(text, end, &cp);
    if (len == 0) len = 1;
    // A code point of four UTF-8 bytes lies above U+FFFF and takes a surrogate pair in UTF-16. If
    // only one unit is left, the slice stops before it and does not split the character.
    size_t u = len == 4 ? 2 : 1;
    if (u > units) break;
    units -= u;
    end += len;
  }
  return text.substr(pos, end - pos);
}

// The first byte from `p` that a string's plain run ends at: a quote, a backslash, a
// control character or a byte of a multi-byte sequence (or `end`).
const char* PlainStringEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  // Tests 16 bytes per round; the byte loop below finishes the last 15 or fewer, and does all the
  // work where SSE2 is not available.
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compare: bytes from 0x80 up count as below 0x20.
    __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                             _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    // Bit i of the mask stands for byte i, so the lowest set bit is the first stopping byte.
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p < end) {
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
    ++p;
  }
  return p;
}

}  // namespace

namespace lexer_internal {

#if defined(GRAPHQL_LEXER_HAS_AVX2_PATH)
// Compiled for AVX2 whatever the rest of the build targets, so it may run only on a processor for
// which HasAvx2 returns true.
__attribute__((target("avx2"))) ByteMasks ClassifyBytesAvx2(const char* p) {
  return ClassifyBytesAvx2Inline(p);
}

// The processor is asked once, on the first call; the static local keeps the answer and its
// initialization is thread-safe.
bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

}  // namespace lexer_internal

// The kind's numeric value is the index, so the table must follow the order of TokenKind. A kind
// added there needs its name at the same place here, as the access is not bounds-checked.
std::string_view TokenKindName(TokenKind kind) {
  static constexpr std::array<std::string_view, 21> kNames = {
      "<SOF>", "<EOF>", "!", "$", "&", "(",    ")",   "...",   ":",      "=",           "@",
      "[",     "]",     "{", "|", "}", "Name", "Int", "Float", "String", "BlockString",
  };
  return kNames[static_cast<size_t>(kind)];
}

// Returns false so that a reader can record the error and give up in one return statement. Neither
// pos_ nor the token is changed.
bool Lexer::Fail(uint32_t offset, std::string message) {
  error_offset_ = offset;
  error_message_ = std::move(message);
  return false;
}

// Describes the character at an offset for a message. A byte that does not decode prints as hex,
// such as 0xFF; printable ASCII appears in double quotes, except that the double quote itself gets
// single ones; other characters print as code points, so é gives U+00E9.
std::string Lexer::PrintCharAt(uint32_t offset) const {
  if (offset >= text_.size()) return "<EOF>";
  char32_t cp;
  size_t len = DecodeUtf8(text_, offset, &cp);
  if (len == 0) {
    return fmt::format("0x{:02X}", static_cast<unsigned char>(text_[offset]));
  }
  if (cp >= 0x20 && cp <= 0x7E) {
    return cp == '"' ? std::string("'\"'") : fmt::format("\"{}\"", static_cast<char>(cp));
  }
  return fmt::format("U+{:04X}", static_cast<uint32_t>(cp));
}

// Names and punctuators (most tokens) are read here; everything else in NextSlow.
bool Lexer::Next(Token* token) {
  using namespace lexer_internal;
  // Pointers are used for scanning, but tokens and pos_ hold byte offsets from begin in 32 bits.
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  const char* p = SkipIgnored(begin + pos_, end);
  if (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    const auto start = static_cast<uint32_t>(p - begin);
    if (kChars.cls[c] == kNameStart) {
      const char* q = NameEnd(p + 1, end);
      token->kind = TokenKind::kName;
      token->start = start;
      token->end = static_cast<uint32_t>(q - begin);
      // The value points into the source; nothing is copied for a name.
      token->value = std::string_view(p, static_cast<size_t>(q - p));
      pos_ = token->end;
      return true;
    }
    if (kChars.cls[c] == kPunct) {
      token->kind = kChars.punct[c];
      token->start = start;
      token->end = start + 1;
      token->value = {};
      pos_ = start + 1;
      return true;
    }
  }
  // Saves the position behind the ignored characters, so NextSlow starts at the byte that could
  // not be handled here, or at the end.
  pos_ = static_cast<uint32_t>(p - begin);
  return NextSlow(token);
}

// Goes round the loop once for each comment or byte order mark, since more ignored characters may
// follow one, and leaves it at the first byte that needs a closer look.
bool Lexer::NextSlow(Token* token) {
  using namespace lexer_internal;
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  const char* p = begin + pos_;
  for (;;) {
    p = SkipIgnored(p, end);
    if (p == end) {
      // pos_ stays at the end of the text, so further calls give the end token again.
      pos_ = static_cast<uint32_t>(text_.size());
      token->kind = TokenKind::kEof;
      token->start = token->end = pos_;
      token->value = {};
      return true;
    }
    const auto c = static_cast<unsigned char>(*p);
    if (kChars.cls[c] == kNameStart || kChars.cls[c] == kPunct) {
      // After a comment or a byte order mark.
      pos_ = static_cast<uint32_t>(p - begin);
      // p is already at the name or punctuator, so Next reads it at once and does not come back
      // here.
      return Next(token);
    }
    if (kChars.cls[c] == kNumberStart) return ReadNumber(static_cast<uint32_t>(p - begin), token);
    if (c == '#') {
      // A comment runs to the end of the line; bytes that are not UTF-8 end it early,
      // and the next token then reports them.
      ++p;
      while (p < end) {
        auto d = static_cast<unsigned char>(*p);
        if (d == '\n' || d == '\r') break;
        if (d < 0x80) {
          ++p;
          continue;
        }
        char32_t cp;
        size_t len = DecodeUtf8(text_, static_cast<size_t>(p - begin), &cp);
        if (len == 0) break;
        p += len;
      }
      continue;
    }
    // U+FEFF, the byte order mark, is ignored wherever it appears.
    if (c == 0xEF && end - p > 2 && static_cast<unsigned char>(p[1]) == 0xBB &&
        static_cast<unsigned char>(p[2]) == 0xBF) {
      p += 3;
      continue;
    }
    pos_ = static_cast<uint32_t>(p - begin);
    break;
  }
  const uint32_t start = pos_;
  const size_t n = text_.size();
  // The loop breaks only with p before the end, so text_[start] exists; the two bytes after it
  // need the length test. One or two dots alone fall through to the error at the bottom.
  if (text_[start] == '.' && start + 2 < n && text_[start + 1] == '.' && text_[start + 2] == '.') {
    token->kind = TokenKind::kSpread;
    token->start = start;
    token->end = start + 3;
    token->value = {};
    pos_ = start + 3;
    return true;
  }
  if (text_[start] == '"') {
    // Three quotes must be tested for before one, or `"""` would be read as an empty string
    // followed by another quote.
    if (start + 2 < n && text_[start + 1] == '"' && text_[start + 2] == '"') {
      return ReadBlockString(start, token);
    }
    return ReadString(start, token);
  }
  if (text_[start] == '\'') {
    return Fail(start,
                "Unexpected single quote character ('), did you mean to use a double quote "
                "(\")?");
  }
  char32_t cp;
  // Tells bytes that are not UTF-8 from valid characters that cannot start a token; the two get
  // different messages.
  if (DecodeUtf8(text_, start, &cp) == 0) {
    return Fail(start, fmt::format("Invalid character: {}.", PrintCharAt(start)));
  }
  return Fail(start, fmt::format("Unexpected character: {}.", PrintCharAt(start)));
}

// Reads an optional minus sign, the integer part, then an optional fraction and exponent.
// `-1.5e+3` passes through all of them and becomes a Float, while `-0` is an Int.
bool Lexer::ReadNumber(uint32_t start, Token* token) {
  const size_t n = text_.size();
  uint32_t pos = start;
  auto at = [&](uint32_t p) -> unsigned char {
    // Past the end this yields 0, which is no digit, sign, dot or letter, so the tests below need
    // no length check of their own.
    return p < n ? static_cast<unsigned char>(text_[p]) : 0;
  };
  auto read_digits = [&]() -> bool {
    if (!IsDigit(at(pos))) {
      return Fail(pos,
                  fmt::format("Invalid number, expected digit but got: {}.", PrintCharAt(pos)));
    }
    while (IsDigit(at(pos))) ++pos;
    return true;
  };
  bool is_float = false;
  if (at(pos) == '-') ++pos;
  // A zero must stand alone as the integer part: `0` and `0.5` pass, while `01` fails at the
  // offset of the `1`.
  if (at(pos) == '0') {
    ++pos;
    if (IsDigit(at(pos))) {
      return Fail(pos,
                  fmt::format("Invalid number, unexpected digit after 0: {}.", PrintCharAt(pos)));
    }
  } else if (!read_digits()) {
    return false;
  }
  if (at(pos) == '.') {
    is_float = true;
    ++pos;
    // A dot needs at least one digit after it, so `1.` fails here, at the position after the dot.
    if (!read_digits()) return false;
  }
  if (at(pos) == 'e' || at(pos) == 'E') {
    is_float = true;
    ++pos;
    if (at(pos) == '+' || at(pos) == '-') ++pos;
    if (!read_digits()) return false;
  }
  // A number must not run straight into a name or another dot (`1.2.3`, `0x1F`, `12abc`).
  if (at(pos) == '.' || IsNameStart(at(pos))) {
    return Fail(pos, fmt::format("Invalid number, expected digit but got: {}.", PrintCharAt(pos)));
  }
  token->kind = is_float ? TokenKind::kFloat : TokenKind::kInt;
  token->start = start;
  token->end = pos;
  // The value is the number as spelled in the source; it is neither converted nor checked for
  // range here.
  token->value = text_.substr(start, pos - start);
  pos_ = pos;
  return true;
}

// Both string readers step over a string's plain characters here, so that they check the
// UTF-8 of its text alike.
[[gnu::always_inline]] inline std::optional<uint32_t> Lexer::StringCharEnd(uint32_t pos,
                                                                           unsigned char c) {
  // An ASCII byte stands for itself. A longer sequence is stepped over whole; if it does not
  // decode, the error has been recorded by the time nullopt is returned, so the caller only has to
  // return false.
  if (c < 0x80) return pos + 1;
  char32_t cp;
  size_t len = DecodeUtf8(text_, pos, &cp);
  if (len == 0) [[unlikely]] {
    Fail(pos, fmt::format("Invalid character within String: {}.", PrintCharAt(pos)));
    return std::nullopt;
  }
  return pos + static_cast<uint32_t>(len);
}

// Copies only when it must. chunk marks the start of the source text not yet in scratch_, and a
// string without escapes never touches scratch_: its value is a view of the source between the
// quotes.
bool Lexer::ReadString(uint32_t start, Token* token) {
  const size_t n = text_.size();
  uint32_t pos = start + 1;
  uint32_t chunk = pos;
  bool decoded = false;  // scratch_ holds the value so far
  while (pos < n) {
    // Jumps to the next byte that needs a decision: the closing quote, an escape, a control
    // character or a multi-byte sequence.
    pos =
        static_cast<uint32_t>(PlainStringEnd(text_.data() + pos, text_.data() + n) - text_.data());
    if (pos >= n) break;
    auto c = static_cast<unsigned char>(text_[pos]);
    if (c == '"') {
      token->kind = TokenKind::kString;
      token->start = start;
      token->end = pos + 1;
      if (decoded) {
        scratch_.append(text_.substr(chunk, pos - chunk));
        // scratch_ is reused by the next string with an escape, so the finished value has to move
        // to the arena.
        token->value = arena_->CopyString(scratch_);
      } else {
        token->value = text_.substr(chunk, pos - chunk);
      }
      pos_ = pos + 1;
      return true;
    }
    if (c == '\\') {
      // Only the first escape clears scratch_; later ones append to what has been decoded so far.
      if (!decoded) {
        scratch_.clear();
        decoded = true;
      }
      scratch_.append(text_.substr(chunk, pos - chunk));
      // A backslash at the very end of the text gives 0 here, which no case accepts, so it is
      // reported as an invalid escape.
      unsigned char e = pos + 1 < n ? static_cast<unsigned char>(text_[pos + 1]) : 0;
      if (e == 'u' && pos + 2 < n && text_[pos + 2] == '{') {
        // \u{X...}: one to eight hex digits naming a Unicode scalar value.
        uint32_t size = 3;
        uint64_t point = 0;
        bool ok = false;
        while (size < 12) {
          unsigned char h = pos + size < n ? static_cast<unsigned char>(text_[pos + size]) : 0;
          ++size;
          if (h == '}') {
            ok = size >= 5 && point <= 0x10FFFF && IsScalarValue(static_cast<uint32_t>(point));
            break;
          }
          int v = HexValue(h);
          if (v < 0) break;
          point = (point << 4) | static_cast<uint64_t>(v);
          if (point > 0x7FFFFFFF) break;  // the reference's 32-bit arithmetic overflows here
        }
        if (!ok) {
          return Fail(pos, fmt::format("Invalid Unicode escape sequence: \"{}\".",
                                       SliceUnits(text_, pos, size)));
        }
        AppendUtf8(scratch_, static_cast<uint32_t>(point));
        pos += size;
      } else if (e == 'u') {
        // \uXXXX, where a leading surrogate must be followed by \uXXXX with a trailing one.
        int32_t code = Read16BitHex(text_, pos + 2);
        if (code >= 0 && IsScalarValue(static_cast<uint32_t>(code))) {
          AppendUtf8(scratch_, static_cast<uint32_t>(code));
          pos += 6;
        } else if (code >= 0xD800 && code <= 0xDBFF && pos + 7 < n && text_[pos + 6] == '\\' &&
                   text_[pos + 7] == 'u') {
          int32_t trail = Read16BitHex(text_, pos + 8);
          // Read16BitHex gives -1 for malformed digits, which is below 0xDC00, so this test
          // refuses those as well as a wrong second half.
          if (trail < 0xDC00 || trail > 0xDFFF) {
            return Fail(pos, fmt::format("Invalid Unicode escape sequence: \"{}\".",
                                         SliceUnits(text_, pos, 6)));
          }
          AppendUtf8(scratch_, 0x10000 + ((static_cast<uint32_t>(code) - 0xD800) << 10) +
                                   (static_cast<uint32_t>(trail) - 0xDC00));
          // Two escapes of six bytes each have been consumed.
          pos += 12;
        } else {
          return Fail(pos, fmt::format("Invalid Unicode escape sequence: \"{}\".",
                                       SliceUnits(text_, pos, 6)));
        }
      } else {
        char out;
        switch (e) {
          case '"':
            out = '"';
            break;
          case '\\':
            out = '\\';
            break;
          case '/':
            out = '/';
            break;
          case 'b':
            out = '\b';
            break;
          case 'f':
            out = '\f';
            break;
          case 'n':
            out = '\n';
            break;
          case 'r':
            out = '\r';
            break;
          case 't':
            out = '\t';
            break;
          default:
            return Fail(pos, fmt::format("Invalid character escape sequence: \"{}\".",
                                         SliceUnits(text_, pos, 2)));
        }
        scratch_ += out;
        pos += 2;
      }
      // The escape is now in scratch_ in decoded form, so the next run to copy starts behind it.
      chunk = pos;
      continue;
    }
    // A raw line break ends an ordinary string unfinished. Other control characters also stop
    // PlainStringEnd, but StringCharEnd lets them through as single bytes.
    if (c == '\n' || c == '\r') break;
    const std::optional<uint32_t> next = StringCharEnd(pos, c);
    if (!next) return false;
    pos = *next;
  }
  // The error points at the line break or the end of the text, not at the opening quote.
  return Fail(pos, "Unterminated string.");
}

// The raw content is always collected in scratch_, because the indentation can be worked out only
// when the whole string is known. Line breaks are ordinary characters here.
bool Lexer::ReadBlockString(uint32_t start, Token* token) {
  const size_t n = text_.size();
  uint32_t pos = start + 3;
  scratch_.clear();  // the raw content with \""" unescaped
  uint32_t chunk = pos;
  while (pos < n) {
    auto c = static_cast<unsigned char>(text_[pos]);
    if (c == '"' && pos + 2 < n && text_[pos + 1] == '"' && text_[pos + 2] == '"') {
      scratch_.append(text_.substr(chunk, pos - chunk));
      token->kind = TokenKind::kBlockString;
      token->start = start;
      token->end = pos + 3;
      // BlockStringValue returns a temporary string, so its text is copied to the arena before the
      // token refers to it.
      token->value = arena_->CopyString(BlockStringValue(scratch_));
      pos_ = pos + 3;
      return true;
    }
    // `\"""` is the one escape a block string has; any other backslash stays in the content as
    // written.
    if (c == '\\' && pos + 3 < n && text_[pos + 1] == '"' && text_[pos + 2] == '"' &&
        text_[pos + 3] == '"') {
      scratch_.append(text_.substr(chunk, pos - chunk));
      scratch_.append("\"\"\"");
      pos += 4;
      chunk = pos;
      continue;
    }
    const std::optional<uint32_t> next = StringCharEnd(pos, c);
    if (!next) return false;
    pos = *next;
  }
  return Fail(pos, "Unterminated string.");
}

std::string BlockStringValue(std::string_view raw) {
  // Split into lines at \r\n, \n or \r.
  std::vector<std::string_view> lines;
  size_t line_start = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\n' || raw[i] == '\r') {
      lines.push_back(raw.substr(line_start, i - line_start));
      // Skips the second half of `\r\n`, which would otherwise count as a break of its own and add
      // an empty line.
      if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      line_start = i + 1;
    }
  }
  // The text after the last break is a line too, even when empty, so lines holds at least one
  // entry.
  lines.push_back(raw.substr(line_start));

  // The common indentation ignores the first line and blank lines (white space only).
  size_t common = std::string_view::npos;
  size_t first_non_blank = std::string_view::npos;
  size_t last_non_blank = 0;
  bool any_non_blank = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    size_t indent = 0;
    while (indent < line.size() && (line[indent] == ' ' || line[indent] == '\t')) ++indent;
    // A blank line affects neither the common indentation nor the first and last lines kept.
    if (indent == line.size()) continue;
    if (!any_non_blank) first_non_blank = i;
    any_non_blank = true;
    last_non_blank = i;
    if (i != 0 && indent < common) common = indent;
  }
  std::string out;
  if (!any_non_blank) return out;
  for (size_t i = first_non_blank; i <= last_non_blank; ++i) {
    std::string_view line = lines[i];
    if (i != 0 && common != std::string_view::npos) {
      // A blank line inside the text may be shorter than the common indentation and then becomes
      // empty; a longer one keeps its surplus white space.
      line = line.size() > common ? line.substr(common) : std::string_view();
    }
    // Lines are joined with `\n` whichever kind of break the source used, and the result has no
    // break at its end.
    if (i != first_non_blank) out += '\n';
    out.append(line);
  }
  return out;
}

}  // namespace graphql
