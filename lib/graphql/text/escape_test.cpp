#include "lib/graphql/text/escape.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace att::text {
namespace {

TEST(JsonMinimal, EscapesOnlyWhatIsNeeded) {
  std::string out;
  AppendJsonString(out, std::string("a\tb\"c\\d\x01"
                                    "e\n\r\x1f\x7f\xC3\xA9/<>",
                                    18));
  EXPECT_EQ(out, "\"a\\tb\\\"c\\\\d\\u0001e\\n\\r\\u001f\x7f\xC3\xA9/<>\"");
  out.clear();
  AppendJsonString(out, std::string("\0\b\f", 3));
  EXPECT_EQ(out, "\"\\u0000\\u0008\\u000c\"");
}

// The writer scans strings in blocks of 16 and 8 bytes (the last block overlapping):
// a byte to escape must be found at every position of every length, next to bytes that
// need none (including bytes of multi-byte sequences and DEL).
TEST(JsonMinimal, FindsEscapesAtEveryPositionAndLength) {
  const struct {
    char c;
    std::string_view escaped;
  } kCases[] = {{'"', "\\\""},       {'\\', "\\\\"},      {'\n', "\\n"},
                {'\x01', "\\u0001"}, {'\x1f', "\\u001f"}, {'\0', "\\u0000"}};
  for (size_t n = 1; n <= 40; ++n) {
    std::string plain;
    for (size_t i = 0; i < n; ++i) plain.push_back("az \x7f\xC3~ !#[]"[i % 11]);
    std::string out;
    AppendJsonString(out, plain);
    EXPECT_EQ(out, "\"" + plain + "\"") << "length " << n;
    out = "p";
    AppendJsonString(out, plain, JsonStyle::kMinimal, /*quotes=*/false);
    EXPECT_EQ(out, "p" + plain) << "unquoted, length " << n;
    for (const auto& c : kCases) {
      for (size_t at = 0; at < n; ++at) {
        std::string text = plain;
        text[at] = c.c;
        std::string expected =
            "\"" + plain.substr(0, at) + std::string(c.escaped) + plain.substr(at + 1) + "\"";
        out = "prefix";
        AppendJsonString(out, text);
        EXPECT_EQ(out, "prefix" + expected) << "length " << n << " at " << at;
        out = "prefix";
        AppendJsonString(out, text, JsonStyle::kMinimal, /*quotes=*/false);
        EXPECT_EQ(out, "prefix" + expected.substr(1, expected.size() - 2))
            << "unquoted, length " << n << " at " << at;
      }
    }
  }
}

// The style of token claims: HTML-sensitive characters, the two JavaScript line breaks
// and every byte that starts no valid UTF-8 sequence are escaped as well.
TEST(JsonHtmlSafe, EscapesLikeTheTokensNeed) {
  struct Case {
    std::string in;
    const char* out;
  };
  for (const Case& c : {
           Case{"budi@example.co.id", R"("budi@example.co.id")"},
           Case{"a&b<c>d", R"("a\u0026b\u003cc\u003ed")"}, Case{"q\"b\\s/", R"("q\"b\\s/")"},
           Case{"\n\r\t\b\f", R"("\n\r\t\b\f")"},
           Case{std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
           Case{std::string("nul\0x", 5), R"("nul\u0000x")"},
           Case{"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u2028para\u2029")"},
           Case{"Jos\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                "\"Jos\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
           // each byte that starts no valid sequence becomes one U+FFFD
           Case{"a\xff"
                "b",
                R"("a\ufffdb")"},
           Case{"\xc3", R"("\ufffd")"},                                // truncated
           Case{"\xe2\x82", R"("\ufffd\ufffd")"},                      // truncated, two bytes
           Case{"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
           Case{"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
           Case{"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
       }) {
    std::string out;
    AppendJsonString(out, c.in, JsonStyle::kHtmlSafe);
    EXPECT_EQ(out, c.out);
    std::string bare = "x";
    AppendJsonString(bare, c.in, JsonStyle::kHtmlSafe, /*quotes=*/false);
    const std::string_view quoted = c.out;
    EXPECT_EQ(bare, "x" + std::string(quoted.substr(1, quoted.size() - 2)));
  }
}

// The two styles differ exactly where the claims need more than a response does.
TEST(JsonStyles, DifferOnlyWhereTheHtmlSafeOneEscapesMore) {
  struct Case {
    std::string in;
    const char* minimal;
    const char* html_safe;
  };
  for (const Case& c : {
           Case{"<a href='x'>&amp;</a>", R"("<a href='x'>&amp;</a>")",
                R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
           Case{"\b\f", R"("\u0008\u000c")", R"("\b\f")"},
           Case{"\xff\xe2\x80\xa8", "\"\xff\xe2\x80\xa8\"", R"("\ufffd\u2028")"},
           Case{"plain text 123", R"("plain text 123")", R"("plain text 123")"},
       }) {
    std::string minimal, html_safe;
    AppendJsonString(minimal, c.in);
    AppendJsonString(html_safe, c.in, JsonStyle::kHtmlSafe);
    EXPECT_EQ(minimal, c.minimal) << c.in;
    EXPECT_EQ(html_safe, c.html_safe) << c.in;
  }
}

TEST(LogEscaped, EscapesWhatCouldBreakOrForgeALineAndKeepsTheRest) {
  struct Case {
    std::string in;
    const char* text;   // ascii_only false
    const char* bytes;  // ascii_only true
  };
  for (const Case& c : {
           Case{"GET /a?b=1", "GET /a?b=1", "GET /a?b=1"},
           Case{"a\"b\\c", R"(a\"b\\c)", R"(a\"b\\c)"},
           Case{"x\ny\tz\r", R"(x\ny\tz\r)", R"(x\ny\tz\r)"},
           Case{std::string("\0\x01\x1b\x7f", 4), R"(\x00\x01\x1b\x7f)", R"(\x00\x01\x1b\x7f)"},
           Case{"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff", R"(caf\xc3\xa9 \xff)"},
           Case{"\b\f\v", R"(\x08\x0c\x0b)", R"(\x08\x0c\x0b)"},
       }) {
    std::string text = "[", bytes = "[";
    AppendLogEscaped(text, c.in, false);
    AppendLogEscaped(bytes, c.in, true);
    EXPECT_EQ(text, "[" + std::string(c.text)) << c.in;
    EXPECT_EQ(bytes, "[" + std::string(c.bytes)) << c.in;
  }
}

// What a quoted literal shows as it is depends on the caller's set; everything else has
// one spelling, whichever the set.
TEST(Quoted, EscapesWhatTheCallerDoesNotShowAndEveryBadByte) {
  const auto ascii = [](char32_t cp) { return cp >= 0x20 && cp < 0x7F; };
  const auto all_but_controls = [](char32_t cp) { return cp >= 0x20 && cp != 0x7F; };
  struct Case {
    std::string in;
    const char* ascii;
    const char* wide;
  };
  for (const Case& c : {
           Case{"plain", R"("plain")", R"("plain")"},
           Case{"q\"b\\", R"("q\"b\\")", R"("q\"b\\")"},
           Case{"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")", R"("\a\b\f\n\r\t\v")"},
           Case{std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")", R"("\x00\x1b\x7f")"},
           Case{"\xc2\x85", R"("\u0085")", "\"\xc2\x85\""},
           Case{"caf\xc3\xa9", R"("caf\u00e9")", "\"caf\xc3\xa9\""},
           Case{"\xe2\x80\xa8", R"("\u2028")", "\"\xe2\x80\xa8\""},
           Case{"\xf0\x9f\x98\x80", R"("\U0001f600")", "\"\xf0\x9f\x98\x80\""},
           Case{"a\xff"
                "b\xc3",
                R"("a\xffb\xc3")", R"("a\xffb\xc3")"},
           Case{"\xed\xa0\x80", R"("\xed\xa0\x80")", R"("\xed\xa0\x80")"},
       }) {
    std::string narrow, wide;
    AppendQuoted(narrow, c.in, ascii);
    AppendQuoted(wide, c.in, all_but_controls);
    EXPECT_EQ(narrow, c.ascii) << c.in;
    EXPECT_EQ(wide, c.wide) << c.in;
  }
}

}  // namespace
}  // namespace att::text
