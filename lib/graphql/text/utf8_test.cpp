#include "lib/graphql/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace att::text {
namespace {

// Every well-formed sequence is taken whole with its code point; every malformed one is
// refused at its first byte, however far it gets before going wrong.
TEST(DecodeUtf8, TakesWellFormedSequencesAndRefusesTheRest) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t length;  // 0: refused
    char32_t cp;
  };
  const Case cases[] = {
      {"NUL", std::string(1, '\0'), 1, 0},
      {"last ASCII", "\x7F", 1, 0x7F},
      {"first of two", "\xC2\x80", 2, 0x80},
      {"last of two", "\xDF\xBF", 2, 0x7FF},
      {"first of three", "\xE0\xA0\x80", 3, 0x800},
      {"before the surrogates", "\xED\x9F\xBF", 3, 0xD7FF},
      {"after the surrogates", "\xEE\x80\x80", 3, 0xE000},
      {"byte order mark", "\xEF\xBB\xBF", 3, 0xFEFF},
      {"last of three", "\xEF\xBF\xBF", 3, 0xFFFF},
      {"first of four", "\xF0\x90\x80\x80", 4, 0x10000},
      {"emoji", "\xF0\x9F\x98\x80", 4, 0x1F600},
      {"last scalar value", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"stray continuation", "\x80", 0, 0},
      {"stray last continuation", "\xBF", 0, 0},
      {"overlong two (C0)", "\xC0\x80", 0, 0},
      {"overlong two (C1)", "\xC1\xBF", 0, 0},
      {"overlong three", "\xE0\x9F\xBF", 0, 0},
      {"overlong four", "\xF0\x8F\xBF\xBF", 0, 0},
      {"first surrogate", "\xED\xA0\x80", 0, 0},
      {"last surrogate", "\xED\xBF\xBF", 0, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"F5 lead", "\xF5\x80\x80\x80", 0, 0},
      {"FF", "\xFF", 0, 0},
      {"two cut short", "\xC3", 0, 0},
      {"three cut short", "\xE2\x82", 0, 0},
      {"four cut short", "\xF0\x9F\x98", 0, 0},
      {"bad second byte", "\xC3\x28", 0, 0},
      {"bad third byte", "\xE2\x82\x28", 0, 0},
      {"bad fourth byte", "\xF0\x9F\x98\x28", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& before : {std::string(), std::string("ab")}) {
      const std::string s = before + c.bytes;
      char32_t cp = 0xDEAD;
      EXPECT_EQ(DecodeUtf8(s, before.size(), &cp), c.length);
      EXPECT_EQ(cp, c.length ? c.cp : 0xDEAD);
    }
  }
}

// The end of the view ends a sequence even where the bytes in memory go on.
TEST(DecodeUtf8, StopsAtTheEndOfTheView) {
  const std::string whole = "x\xE2\x82\xAC";
  char32_t cp = 0;
  EXPECT_EQ(DecodeUtf8(whole, 1, &cp), 3u);
  EXPECT_EQ(cp, 0x20AC);
  EXPECT_EQ(DecodeUtf8(std::string_view(whole).substr(0, 3), 1, &cp), 0u);
}

// Encoding and decoding agree on every scalar value, and each takes the shortest form.
TEST(AppendUtf8, RoundTripsEveryScalarValue) {
  std::string out;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (!IsScalarValue(cp)) continue;
    out.clear();
    AppendUtf8(out, cp);
    const size_t want = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    ASSERT_EQ(out.size(), want) << std::hex << static_cast<uint32_t>(cp);
    char32_t back = 0;
    ASSERT_EQ(DecodeUtf8(out, 0, &back), want) << std::hex << static_cast<uint32_t>(cp);
    ASSERT_EQ(back, cp);
  }
  EXPECT_FALSE(IsScalarValue(0xD800));
  EXPECT_FALSE(IsScalarValue(0xDFFF));
  EXPECT_FALSE(IsScalarValue(0x110000));
  EXPECT_TRUE(IsScalarValue(0xFFFD));
  out.clear();
  AppendUtf8(out, 0xFFFD);
  EXPECT_EQ(out, kReplacementUtf8);
}

}  // namespace
}  // namespace att::text
