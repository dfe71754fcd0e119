/*
 * Checks the JSON reader and writer through their public functions, mostly with tables of input
 * and expected result. Text goes through Read, and the tests look at the value, the error text or
 * the end offset; several then pass the value to ToString and expect the input back, which works
 * because numbers keep their spelling and members their order. Error texts are compared in full,
 * so rewording a message in the reader breaks these tables.
 */
#include "lib/graphql/json/json.h"

#include <gtest/gtest.h>

#include <string>

namespace graphql::json {
namespace {

TEST(JsonRead, KeepsNumberTextAndMemberOrder) {
  // The blanks around the object are deliberate: Read skips them, and the ToString check below
  // expects the same text without them. Spellings such as -0, 1e+3 and 1.50 would change if
  // numbers passed through a double.
  ReadResult r = Read(R"( {"b":1.50,"a":[-0,1e+3,true,false,null],"c":{"x":"y"}} )");
  ASSERT_TRUE(r.ok()) << r.error;
  const Object& o = r.value.as_object();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].name, "b");
  EXPECT_EQ(o[0].value.number_text(), "1.50");
  EXPECT_EQ(o[1].name, "a");
  const Array& a = o[1].value.as_array();
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[0].number_text(), "-0");
  EXPECT_EQ(a[1].number_text(), "1e+3");
  EXPECT_TRUE(a[2].as_bool());
  EXPECT_FALSE(a[3].as_bool());
  EXPECT_TRUE(a[4].is_null());
  EXPECT_EQ(r.value.Find("c")->Find("x")->as_string(), "y");
  EXPECT_EQ(r.value.Find("missing"), nullptr);
  EXPECT_EQ(ToString(r.value), R"({"b":1.50,"a":[-0,1e+3,true,false,null],"c":{"x":"y"}})");
}

TEST(JsonRead, DecodesEscapesAndRepairsBadUtf8) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Expected values are spelled as UTF-8 bytes; EF BF BD is U+FFFD. The surrogate encoded as ED A0
  // 80 yields three of them, one per byte. The literal before "A" is split because a hex escape
  // takes every hex digit that follows, so \xBDA would be one escape.
  const Case cases[] = {
      {R"("a\tb\n\r\"\\\/\b\f")", "a\tb\n\r\"\\/\b\f"},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // surrogate pair
      {R"("\ud83dx")", "\xEF\xBF\xBDx"},          // lone high surrogate
      {R"("\ude00")", "\xEF\xBF\xBD"},            // lone low surrogate
      {R"("\ud83d\u0041")",
       "\xEF\xBF\xBD"
       "A"},                               // high surrogate, then a plain escape
      {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},  // valid UTF-8 kept
      {"\"a\xFFz\"", "a\xEF\xBF\xBDz"},    // invalid byte replaced
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
  };
  for (const Case& c : cases) {
    ReadResult r = Read(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error;
    EXPECT_EQ(r.value.as_string(), c.want) << c.in;
  }
}

TEST(JsonRead, SyntaxErrors) {
  struct Case {
    std::string in;
    ReadMode mode;
    std::string error;
  };
  const ReadMode S = ReadMode::kStream, D = ReadMode::kDocument;
  // The same cut-off input gets a different text in each mode: empty input is "EOF" for a stream
  // but "unexpected end of JSON input" for a document. An offending byte of 0x80 or above is
  // reported as the code point of that number: 0xC3 appears as U+00C3, whose UTF-8 is C3 83.
  const Case cases[] = {
      {"", S, "EOF"},
      {"  \n\t", S, "EOF"},
      {"", D, "unexpected end of JSON input"},
      {"{", S, "unexpected EOF"},
      {"{\"a\":", D, "unexpected end of JSON input"},
      {"[1", S, "unexpected EOF"},
      {"\"abc", S, "unexpected EOF"},
      {"-", S, "unexpected EOF"},
      {"tru", S, "unexpected EOF"},
      {"x", S, "invalid character 'x' looking for beginning of value"},
      {"query=1", S, "invalid character 'q' looking for beginning of value"},
      {"[1,]", S, "invalid character ']' looking for beginning of value"},
      {"{\"a\" 1}", S, "invalid character '1' after object key"},
      {"{\"a\":1 \"b\"}", S, "invalid character '\"' after object key:value pair"},
      {"{1:2}", S, "invalid character '1' looking for beginning of object key string"},
      {"{\"a\":1,}", S, "invalid character '}' looking for beginning of object key string"},
      {"[1 2]", S, "invalid character '2' after array element"},
      {"[01]", S, "invalid character '1' after array element"},
      {"-a", S, "invalid character 'a' in numeric literal"},
      {"1.x", S, "invalid character 'x' after decimal point in numeric literal"},
      {"1e+", S, "unexpected EOF"},
      {"1ex", S, "invalid character 'x' in exponent of numeric literal"},
      {"trUe", S, "invalid character 'U' in literal true (expecting 'u')"},
      {"nul!", S, "invalid character '!' in literal null (expecting 'l')"},
      {"\"a\x01\"", S, "invalid character '\\x01' in string literal"},
      {"\"a\tb\"", S, "invalid character '\\t' in string literal"},
      {"\"\\q\"", S, "invalid character 'q' in string escape code"},
      {"\"\\u12g4\"", S, "invalid character 'g' in \\u hexadecimal character escape"},
      {"'a'", S, "invalid character '\\'' looking for beginning of value"},
      {"\xC3\xA9", S, "invalid character '\xC3\x83' looking for beginning of value"},
      {"1 2", D, "invalid character '2' after top-level value"},
  };
  for (const Case& c : cases) {
    ReadResult r = Read(c.in, c.mode);
    EXPECT_EQ(r.error, c.error) << "input: " << c.in;
    // A failed read must leave no partial value behind, even when elements were already read, as
    // in "[1 2]".
    EXPECT_TRUE(r.value.is_null());
  }
}

TEST(JsonRead, StreamStopsAfterFirstValue) {
  ReadResult r = Read(R"({"query":"{a}"} trailing garbage)");
  ASSERT_TRUE(r.ok()) << r.error;
  // The object takes 15 bytes, so end is the offset of the blank before "trailing", where a caller
  // would resume.
  EXPECT_EQ(r.end, 15u);
  r = Read("123abc");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.value.number_text(), "123");
  EXPECT_EQ(r.end, 3u);
  // In stream mode the rest, "123", is left unread, so this succeeds; inside an array the same
  // digits fail, as "[01]" does above.
  r = Read("0123");  // a number cannot go on after a leading zero
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value.number_text(), "0");
}

TEST(JsonRead, DepthIsLimitedWithoutRecursion) {
  // 1000 levels is the deepest nesting accepted and 1001 the first refused. Writing, copying,
  // comparing and destroying the value must also cope with the full 1000.
  std::string ok(1000, '[');
  ok += std::string(1000, ']');
  ReadResult r = Read(ok);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(ToString(r.value), ok);
  Value copy = r.value;
  EXPECT_EQ(copy, r.value);
  std::string deep(1001, '[');
  deep += std::string(1001, ']');
  EXPECT_EQ(Read(deep).error, "exceeded max depth");
  // Far deeper than any stack could recurse: refused without a crash.
  EXPECT_EQ(Read(std::string(1000000, '[')).error, "exceeded max depth");
}

TEST(JsonRead, LargeStringRoundTrips) {
  std::string big(200 * 1024, 'A');
  // A slash is legal base64 and must be written back unescaped, or the final comparison with doc
  // would fail.
  big[1000] = '/';
  std::string doc = "{\"selfie\":\"data:image/jpeg;base64," + big + "\"}";
  ReadResult r = Read(doc);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value.Find("selfie")->as_string(), "data:image/jpeg;base64," + big);
  EXPECT_EQ(ToString(r.value), doc);
}

// Strings are scanned in blocks: every kind of byte that ends a plain run is found at
// every position around the block edges, in the first run and after an escape.
TEST(JsonRead, FindsEveryStopByteAtEveryPosition) {
  struct Stop {
    const char* name;
    std::string raw;      // written into the string
    std::string decoded;  // what it reads as; empty with `error`
    std::string error;
  };
  const Stop stops[] = {
      {"escape", "\\n", "\n", ""},
      {"escaped quote", "\\\"", "\"", ""},
      {"UTF-8", "\xC3\xA9", "\xC3\xA9", ""},
      {"invalid byte", "\xFF", "\xEF\xBF\xBD", ""},
      {"control character", "\x01", "", "invalid character '\\x01' in string literal"},
      {"tab", "\t", "", "invalid character '\\t' in string literal"},
  };
  for (const Stop& stop : stops) {
    for (const char* lead : {"", "\\t"}) {  // a run first, or a run after an escape
      for (size_t at = 0; at < 40; ++at) {
        // The ASSERT macros end the whole test at the first failure, so the trace is what tells
        // which stop, lead and position failed.
        SCOPED_TRACE(std::string(stop.name) + (*lead ? " after an escape" : "") + " at " +
                     std::to_string(at));
        // The tail shrinks as the lead-in grows, so the closing quote stays put while the stop
        // byte moves: before and after total 37 bytes for at 0 to 16, 54 for 17 to 33 and 71 from
        // 34 on.
        const std::string before(at, 'a'), after(37 - at % 17, 'b');
        ReadResult r = Read("\"" + std::string(lead) + before + stop.raw + after + "\"");
        if (!stop.error.empty()) {
          ASSERT_FALSE(r.ok());
          EXPECT_EQ(r.error, stop.error);
          continue;
        }
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.value.as_string(), (*lead ? "\t" : "") + before + stop.decoded + after);
      }
    }
  }
}

TEST(JsonWrite, CompactValues) {
  // Covers an empty object, a number whose trailing zero must survive, and escaping in member
  // names as well as values.
  Value v(Object{{"a", Value(Array{Value(), Value(true), Value::NumberText("1.0")})},
                 {"b", Value("x\"y")},
                 {"c", Value(Object{})},
                 {"d\n", Value("\x01\xC3\xA9")}});
  EXPECT_EQ(ToString(v), R"({"a":[null,true,1.0],"b":"x\"y","c":{},"d\n":"\u0001)"
                         "\xC3\xA9\"}");
}

}  // namespace
}  // namespace graphql::json
