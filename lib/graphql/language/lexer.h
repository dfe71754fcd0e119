// The GraphQL lexer (October 2021 specification, section 2.1).
//
// Exposed for tests and tools; the parser is the usual entry point (parser.h).
// Ignored tokens (white space, line terminators, commas, comments, a leading or embedded
// byte order mark) are skipped. Errors carry the reference implementation's messages
// without the "Syntax Error: " prefix, which the parser adds.
#ifndef GRAPHQL_LANGUAGE_LEXER_H_
#define GRAPHQL_LANGUAGE_LEXER_H_

#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/graphql/language/arena.h"

namespace graphql {

enum class TokenKind : uint8_t {
  kSof,
  kEof,
  kBang,
  kDollar,
  kAmp,
  kParenL,
  kParenR,
  kSpread,
  kColon,
  kEquals,
  kAt,
  kBracketL,
  kBracketR,
  kBraceL,
  kPipe,
  kBraceR,
  kName,
  kInt,
  kFloat,
  kString,
  kBlockString,
};

// How the reference implementation names a token kind in messages: "<EOF>", "!", "...",
// "Name", "Int", "Float", "String", "BlockString".
std::string_view TokenKindName(TokenKind kind);

struct Token {
  TokenKind kind = TokenKind::kSof;
  uint32_t start = 0;  // byte offsets into the text
  uint32_t end = 0;
  // Name/Int/Float: the text as written. String/BlockString: the decoded value (points
  // into the text when no decoding was needed, else into the lexer's arena).
  std::string_view value;
};

namespace lexer_internal {

// What a byte can start, so that the hot loop of Lexer::Next needs one table lookup per
// byte.
enum CharClass : uint8_t { kOther, kIgnored, kPunct, kNameStart, kNumberStart };

constexpr bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
constexpr bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool IsNameContinue(unsigned char c) { return IsNameStart(c) || IsDigit(c); }

struct CharTables {
  CharClass cls[256] = {};
  TokenKind punct[256] = {};
  bool name_continue[256] = {};
};

constexpr CharTables MakeCharTables() {
  CharTables t;
  for (unsigned char c : {' ', '\t', ',', '\n', '\r'}) t.cls[c] = kIgnored;
  for (int c = 0; c < 256; ++c) {
    auto u = static_cast<unsigned char>(c);
    if (IsNameStart(u)) t.cls[c] = kNameStart;
    if (IsDigit(u)) t.cls[c] = kNumberStart;
    t.name_continue[c] = IsNameContinue(u);
  }
  t.cls[static_cast<unsigned char>('-')] = kNumberStart;
  constexpr struct {
    char c;
    TokenKind kind;
  } kPuncts[] = {
      {'!', TokenKind::kBang},     {'$', TokenKind::kDollar}, {'&', TokenKind::kAmp},
      {'(', TokenKind::kParenL},   {')', TokenKind::kParenR}, {':', TokenKind::kColon},
      {'=', TokenKind::kEquals},   {'@', TokenKind::kAt},     {'[', TokenKind::kBracketL},
      {']', TokenKind::kBracketR}, {'{', TokenKind::kBraceL}, {'|', TokenKind::kPipe},
      {'}', TokenKind::kBraceR},
  };
  for (const auto& p : kPuncts) {
    t.cls[static_cast<unsigned char>(p.c)] = kPunct;
    t.punct[static_cast<unsigned char>(p.c)] = p.kind;
  }
  return t;
}

inline constexpr CharTables kChars = MakeCharTables();

// The end of the name whose bytes after the first start at `p` (up to `end`).
inline const char* NameEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  // Sixteen bytes at a time while that many are left: names are mostly a few words long.
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Letters fold to lower case with 0x20 (no other byte folds into a..z). A range test
    // is one subtraction and an unsigned minimum: x - lo <= hi - lo exactly when
    // min(x - lo, hi - lo) == x - lo; bytes from 0x80 up fall outside every range.
    const __m128i letter_offset =
        _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i digit_offset = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    __m128i letter =
        _mm_cmpeq_epi8(_mm_min_epu8(letter_offset, _mm_set1_epi8('z' - 'a')), letter_offset);
    __m128i digit =
        _mm_cmpeq_epi8(_mm_min_epu8(digit_offset, _mm_set1_epi8('9' - '0')), digit_offset);
    __m128i under = _mm_cmpeq_epi8(v, _mm_set1_epi8('_'));
    auto mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), under)));
    if (mask != 0xFFFF) return p + __builtin_ctz(~mask);
    p += 16;
  }
#endif
  while (p < end && kChars.name_continue[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// The first byte from `p` that is not an ignored one (white space, line terminator,
// comma), or `end`. A space or two between tokens is the usual case; longer runs
// (indentation) are taken sixteen bytes at a time.
inline const char* SkipIgnored(const char* p, const char* end) {
  // A separator or two (a space, a comma and a space) is the usual case; a line break
  // starts indentation, which the block loop takes in one or two steps.
  if (p == end || kChars.cls[static_cast<unsigned char>(*p)] != kIgnored) return p;
  if (*p++ != '\n') {
    for (int i = 0; i < 2; ++i) {
      if (p == end || kChars.cls[static_cast<unsigned char>(*p)] != kIgnored) return p;
      ++p;
    }
  }
#if defined(__SSE2__)
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i ignored = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(ignored));
    if (mask != 0xFFFF) return p + __builtin_ctz(~mask);
    p += 16;
  }
#endif
  while (p < end && kChars.cls[static_cast<unsigned char>(*p)] == kIgnored) ++p;
  return p;
}

}  // namespace lexer_internal

class Lexer {
 public:
  // `arena` receives decoded string values; both must outlive the tokens.
  Lexer(std::string_view text, Arena* arena) : text_(text), arena_(arena) {}

  // Reads the next token into *token. On a lexical error returns false and sets
  // error_message() and error_offset(). After <EOF> keeps returning <EOF>.
  //
  // Names and punctuators (most tokens) are read here; everything else in NextSlow.
  bool Next(Token* token) {
    using namespace lexer_internal;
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
    pos_ = static_cast<uint32_t>(p - begin);
    return NextSlow(token);
  }

  // The offset the next token is read from; Reposition goes back to one (peeking ahead).
  uint32_t position() const { return pos_; }
  void Reposition(uint32_t pos) { pos_ = pos; }

  const std::string& error_message() const { return error_message_; }
  uint32_t error_offset() const { return error_offset_; }

 private:
  // Next for what is not a name or a punctuator at pos_ (after ignored bytes).
  bool NextSlow(Token* token);
  bool Fail(uint32_t offset, std::string message);
  bool ReadNumber(uint32_t start, Token* token);
  bool ReadString(uint32_t start, Token* token);
  bool ReadBlockString(uint32_t start, Token* token);
  // How the reference implementation shows the character at `offset` in a message:
  // "\"a\"", "'\"'", "U+000A" or "<EOF>".
  std::string PrintCharAt(uint32_t offset) const;

  std::string_view text_;
  Arena* arena_;
  uint32_t pos_ = 0;
  std::string error_message_;
  uint32_t error_offset_ = 0;
  std::string scratch_;
};

// The value of a block string from its raw content (between the triple quotes, with
// \""" already replaced by """): common indentation removed, leading and trailing blank
// lines dropped, line terminators normalised to "\n" (section 2.9.5, BlockStringValue).
std::string BlockStringValue(std::string_view raw);

}  // namespace graphql

#endif  // GRAPHQL_LANGUAGE_LEXER_H_
