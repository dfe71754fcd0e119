// The byte classes and vector scanners under the lexer and the parser: one table lookup
// per byte for what a byte can start, and SSE2/AVX2 scans for separators and names.
// Private to lib/graphql/language: only its .cpp files (and their tests) include it, so
// the intrinsics stay out of every other file that includes lexer.h or parser.h.
#ifndef GRAPHQL_LANGUAGE_LEXER_SCAN_H_
#define GRAPHQL_LANGUAGE_LEXER_SCAN_H_

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "lib/graphql/language/lexer.h"

namespace graphql {

namespace lexer_internal {

// What a byte can start, so that the hot loop of Lexer::Next needs one table lookup per
// byte.
enum CharClass : uint8_t { kOther, kIgnored, kPunct, kNameStart, kNumberStart };

constexpr bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
constexpr bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool IsNameContinue(unsigned char c) { return IsNameStart(c) || IsDigit(c); }

// What `CharTables::start` holds for a byte that starts no token by itself (a number, a
// string, a comment, `...`, an invalid byte) and for an ignored one. Any other entry is
// the TokenKind of the one-byte punctuator or name the byte starts.
inline constexpr uint8_t kStartOther = 0;  // TokenKind::kSof, which no byte starts
inline constexpr uint8_t kStartIgnored = 0xFF;

struct CharTables {
  CharClass cls[256] = {};
  TokenKind punct[256] = {};
  bool name_continue[256] = {};
  uint8_t start[256] = {};
};

constexpr CharTables MakeCharTables() {
  CharTables t;
  for (unsigned char c : {' ', '\t', ',', '\n', '\r'}) {
    t.cls[c] = kIgnored;
    t.start[c] = kStartIgnored;
  }
  for (int c = 0; c < 256; ++c) {
    auto u = static_cast<unsigned char>(c);
    if (IsNameStart(u)) {
      t.cls[c] = kNameStart;
      t.start[c] = static_cast<uint8_t>(TokenKind::kName);
    }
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
    t.start[static_cast<unsigned char>(p.c)] = static_cast<uint8_t>(p.kind);
  }
  return t;
}

inline constexpr CharTables kChars = MakeCharTables();

#if defined(__SSE2__)
// A bit for each of the sixteen bytes at `p` that can continue a name.
[[gnu::always_inline]] inline unsigned NameMask(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // A range test is an addition that moves the range's low end to -128 and a signed
  // compare: x is in [lo, lo + n) exactly when (x + 0x80 - lo) wraps to below -128 + n.
  // Letters fold to lower case with 0x20 (no other byte folds into a..z).
  const __m128i letter = _mm_cmpgt_epi8(_mm_set1_epi8(-128 + 26),
                                        _mm_add_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)),
                                                     _mm_set1_epi8(static_cast<char>(0x80 - 'a'))));
  const __m128i digit = _mm_cmpgt_epi8(
      _mm_set1_epi8(-128 + 10), _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - '0'))));
  const __m128i under = _mm_cmpeq_epi8(v, _mm_set1_epi8('_'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), under)));
}
#endif

// What each of 64 bytes is, a bit per byte (bit i for byte i): for lexing by bit
// operations instead of byte by byte.
struct ByteMasks {
  uint64_t ignored = 0;     // ' ', '\t', '\n', '\r' or ','
  uint64_t name_start = 0;  // a letter or '_'
  uint64_t name = 0;        // a letter, a digit or '_'
};

// The masks of the 64 bytes at `p`, which must all be readable. Portable; the parser
// uses ClassifyBytesAvx2Inline instead where the CPU has AVX2 (HasAvx2).
inline ByteMasks ClassifyBytes(const char* p) {
  ByteMasks m;
#if defined(__SSE2__)
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const __m128i ignored =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                               _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                  _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')),
                                               _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')))),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
    // Range tests as in NameMask.
    const __m128i letter = _mm_cmpgt_epi8(
        _mm_set1_epi8(-128 + 26), _mm_add_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)),
                                               _mm_set1_epi8(static_cast<char>(0x80 - 'a'))));
    const __m128i digit = _mm_cmpgt_epi8(
        _mm_set1_epi8(-128 + 10), _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - '0'))));
    const __m128i start = _mm_or_si128(letter, _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
    const int shift = 16 * i;
    m.ignored |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(ignored))) << shift;
    m.name_start |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(start))) << shift;
    m.name |=
        static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(start, digit))))
        << shift;
  }
#else
  for (int i = 0; i < 64; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    const uint64_t bit = uint64_t{1} << i;
    if (kChars.cls[c] == kIgnored) m.ignored |= bit;
    if (IsNameStart(c)) m.name_start |= bit;
    if (IsNameContinue(c)) m.name |= bit;
  }
#endif
  return m;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define GRAPHQL_LEXER_HAS_AVX2_PATH 1
// Whether this CPU runs AVX2 instructions.
bool HasAvx2();

// ClassifyBytes with AVX2 instructions, for a CPU that has them (HasAvx2), inline in
// callers compiled for AVX2 too.
//
// Each byte's class is looked up by its two halves, as the AND of a table entry for the
// low four bits and one for the high four: every set below is a union of a few
// (high half) x (low half) rectangles, each given a bit of its own:
//   0x01 ' ' ','          high 2, low 0 and C
//   0x02 '\t' '\n' '\r'   high 0, low 9, A and D
//   0x04 A-O a-o          high 4 and 6, low 1-F
//   0x08 P-Z p-z          high 5 and 7, low 0-A
//   0x10 '_'              high 5, low F
//   0x20 0-9              high 3, low 0-9
// Bytes from 0x80 up have no class (high halves 8-F map to 0). lexer_test checks the
// result against ClassifyBytes for every byte.
[[gnu::target("avx2"), gnu::always_inline]] inline ByteMasks ClassifyBytesAvx2Inline(
    const char* p) {
  const __m256i low_table =
      _mm256_setr_epi8(0x29, 0x2C, 0x2C, 0x2C, 0x2C, 0x2C, 0x2C, 0x2C, 0x2C, 0x2E, 0x0E, 0x04, 0x05,
                       0x06, 0x04, 0x14, 0x29, 0x2C, 0x2C, 0x2C, 0x2C, 0x2C, 0x2C, 0x2C, 0x2C, 0x2E,
                       0x0E, 0x04, 0x05, 0x06, 0x04, 0x14);
  const __m256i high_table =
      _mm256_setr_epi8(0x02, 0x00, 0x01, 0x20, 0x04, 0x18, 0x04, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0x02,
                       0x00, 0x01, 0x20, 0x04, 0x18, 0x04, 0x08, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ignored_bits = _mm256_set1_epi8(0x03);
  const __m256i start_bits = _mm256_set1_epi8(0x1C);
  const __m256i name_bits = _mm256_set1_epi8(0x3C);
  ByteMasks m;
  for (int i = 0; i < 2; ++i) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
    const __m256i cls = _mm256_and_si256(
        _mm256_shuffle_epi8(low_table, _mm256_and_si256(v, nibble)),
        _mm256_shuffle_epi8(high_table, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
    // A bit for each byte whose class has none of the bits, inverted.
    const auto ignored = ~static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(cls, ignored_bits), zero)));
    const auto start = ~static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(cls, start_bits), zero)));
    const auto name = ~static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(cls, name_bits), zero)));
    const int shift = 32 * i;
    m.ignored |= static_cast<uint64_t>(ignored) << shift;
    m.name_start |= static_cast<uint64_t>(start) << shift;
    m.name |= static_cast<uint64_t>(name) << shift;
  }
  return m;
}

// The same, out of line, for callers not compiled for AVX2 (such as lexer_test).
ByteMasks ClassifyBytesAvx2(const char* p);
#endif

// NameEnd past the first sixteen bytes, apart so that the inline part stays short.
[[gnu::noinline]] inline const char* LongNameEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    const unsigned mask = NameMask(p);
    if (mask != 0xFFFF) return p + static_cast<unsigned>(__builtin_ctz(~mask));
  }
#endif
  while (p < end && kChars.name_continue[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// The last address from which sixteen bytes can be read in [begin, end), or 0 when the
// text is shorter: `reinterpret_cast<uintptr_t>(p) <= Last16(...)` is the test for a
// sixteen-byte load at p, one compare where `end - p >= 16` takes three.
inline uintptr_t Last16(const char* begin, const char* end) {
  return end - begin >= 16 ? reinterpret_cast<uintptr_t>(end - 16) : 0;
}

// The end of the name whose bytes after the first start at `p` (up to `end`; `last16`
// from Last16).
[[gnu::always_inline]] inline const char* NameEnd(const char* p, const char* end,
                                                  uintptr_t last16) {
#if defined(__SSE2__)
  // Most names end within the first sixteen bytes, which are tested apart from the loop.
  if (reinterpret_cast<uintptr_t>(p) <= last16) {
    const unsigned mask = NameMask(p);
    if (mask != 0xFFFF) return p + static_cast<unsigned>(__builtin_ctz(~mask));
    return LongNameEnd(p + 16, end);
  }
#else
  (void)last16;
#endif
  while (p < end && kChars.name_continue[static_cast<unsigned char>(*p)]) ++p;
  return p;
}
inline const char* NameEnd(const char* p, const char* end) {
  return NameEnd(p, end, Last16(p, end));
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

}  // namespace graphql

#endif  // GRAPHQL_LANGUAGE_LEXER_SCAN_H_
