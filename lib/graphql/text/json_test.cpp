#include "lib/graphql/text/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace att::text {
namespace {

// The tokens of `s` as short words ("[", "s:abc", "n:1.5", "k:name", "end", "error"),
// through the end of the top-level value.
std::vector<std::string> Tokens(std::string_view s, JsonOptions options = {}) {
  JsonReader reader(s, options);
  std::vector<std::string> out;
  for (;;) {
    switch (reader.Next()) {
      case JsonToken::kNull:
        out.push_back("null");
        break;
      case JsonToken::kTrue:
        out.push_back("true");
        break;
      case JsonToken::kFalse:
        out.push_back("false");
        break;
      case JsonToken::kNumber:
        out.push_back("n:" + std::string(reader.number()));
        break;
      case JsonToken::kString:
        out.push_back("s:" + reader.string());
        break;
      case JsonToken::kKey:
        out.push_back("k:" + reader.string());
        break;
      case JsonToken::kBeginArray:
        out.push_back("[");
        break;
      case JsonToken::kEndArray:
        out.push_back("]");
        break;
      case JsonToken::kBeginObject:
        out.push_back("{");
        break;
      case JsonToken::kEndObject:
        out.push_back("}");
        break;
      case JsonToken::kEnd:
        out.push_back("end");
        return out;
      case JsonToken::kError:
        out.push_back("error");
        return out;
    }
  }
}

using V = std::vector<std::string>;

TEST(JsonReader, HandsOutTokensInDocumentOrder) {
  EXPECT_EQ(
      Tokens(R"( {"b":1.50,"a":[-0,1e+3,true,false,null,[]],"c":{"x":"y"},"d":{}} )"),
      (V{"{", "k:b", "n:1.50", "k:a", "[",   "n:-0", "n:1e+3", "true", "false", "null", "[",  "]",
         "]", "k:c", "{",      "k:x", "s:y", "}",    "k:d",    "{",    "}",     "}",    "end"}));
  EXPECT_EQ(Tokens("\"a\\u00e9\\ud83d\\ude00\\t\""), (V{"s:a\xC3\xA9\xF0\x9F\x98\x80\t", "end"}));
  EXPECT_EQ(Tokens("\"\\ud83dx\\ude00\xFF\""),
            (V{"s:\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD", "end"}));
  EXPECT_EQ(Tokens("-12.5e-3"), (V{"n:-12.5e-3", "end"}));
}

TEST(JsonReader, EndAndErrorRepeatAndPositionStopsAfterTheValue) {
  JsonReader reader(R"({"a":[1]} tail)");
  while (reader.Next() != JsonToken::kEnd) {
  }
  EXPECT_EQ(reader.position(), 9u);
  EXPECT_EQ(reader.Next(), JsonToken::kEnd);
  EXPECT_EQ(reader.depth(), 0u);
  EXPECT_FALSE(reader.AtDocumentEnd());
  EXPECT_EQ(reader.error().where, JsonWhere::kAfterValue);
  EXPECT_EQ(reader.error().offset, 10u);
  EXPECT_EQ(reader.Next(), JsonToken::kError);

  JsonReader spaced(" 7 \n\t");
  EXPECT_EQ(spaced.Next(), JsonToken::kNumber);
  EXPECT_EQ(spaced.Next(), JsonToken::kEnd);
  EXPECT_TRUE(spaced.AtDocumentEnd());
}

TEST(JsonReader, StringsCanBeMovedOut) {
  JsonReader reader(R"(["first","second\n"])");
  ASSERT_EQ(reader.Next(), JsonToken::kBeginArray);
  ASSERT_EQ(reader.Next(), JsonToken::kString);
  std::string first = std::move(reader.string());
  ASSERT_EQ(reader.Next(), JsonToken::kString);
  EXPECT_EQ(first, "first");
  EXPECT_EQ(reader.string(), "second\n");
}

// Where the reader stood, the offending byte (or the end) and the start it reports.
TEST(JsonReader, ErrorsSayWhereAndAtWhichByte) {
  struct Case {
    std::string in;
    JsonWhere where;
    size_t offset;
    size_t start;
  };
  using W = JsonWhere;
  const Case cases[] = {
      {"", W::kValue, 0, 0},
      {"  ", W::kValue, 2, 2},
      {"x", W::kValue, 0, 0},
      {"[1,]", W::kValue, 3, 3},
      {"{", W::kKey, 1, 1},
      {"{1:2}", W::kKey, 1, 1},
      {"{\"a\":1, }", W::kKey, 8, 8},
      {"{\"a\" 1}", W::kAfterKey, 5, 5},
      {"{\"a\"", W::kAfterKey, 4, 4},
      {"{\"a\":1 \"b\"}", W::kAfterMember, 7, 7},
      {"{\"a\":1", W::kAfterMember, 6, 6},
      {"[1 2]", W::kAfterElement, 3, 3},
      {"[01]", W::kAfterElement, 2, 2},
      {"[1", W::kAfterElement, 2, 2},
      {"trUe", W::kLiteral, 2, 0},
      {"[nul", W::kLiteral, 4, 1},
      {"-", W::kNumber, 1, 1},
      {"-a", W::kNumber, 1, 1},
      {"1.", W::kFraction, 2, 2},
      {"1.x", W::kFraction, 2, 2},
      {"1e", W::kExponent, 2, 2},
      {"1e+", W::kExponent, 3, 3},
      {"1ex", W::kExponent, 2, 2},
      {"\"abc", W::kString, 4, 4},
      {"\"a\nb\"", W::kString, 2, 2},
      {"\"a\\", W::kEscape, 3, 3},
      {"\"\\q\"", W::kEscape, 2, 2},
      {"\"\\u12g4\"", W::kUnicodeEscape, 5, 3},
      {"\"\\u1", W::kUnicodeEscape, 4, 3},
      {"\"\\ud83d\\uzz\"", W::kUnicodeEscape, 9, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    JsonReader reader(c.in);
    JsonToken t;
    while ((t = reader.Next()) != JsonToken::kError && t != JsonToken::kEnd) {
    }
    ASSERT_EQ(t, JsonToken::kError);
    EXPECT_EQ(reader.error().where, c.where);
    EXPECT_EQ(reader.error().offset, c.offset);
    EXPECT_EQ(reader.error().start, c.start);
  }
}

// The two bounds: how many containers may be open, and how deep any value may stand.
TEST(JsonReader, DepthBoundsRefuseOneLevelPastTheirLimit) {
  const auto nested = [](size_t n, std::string_view inner) {
    return std::string(n, '[') + std::string(inner) + std::string(n, ']');
  };
  const auto fails_deep = [](std::string_view s, JsonOptions o) {
    const std::vector<std::string> t = Tokens(s, o);
    if (t.back() != "error") return false;
    JsonReader reader(s, o);
    while (reader.Next() != JsonToken::kError) {
    }
    return reader.error().where == JsonWhere::kDepth;
  };
  const JsonOptions open3{.max_open = 3};
  EXPECT_EQ(Tokens(nested(3, "1"), open3).back(), "end");
  EXPECT_EQ(Tokens(nested(3, ""), open3).back(), "end");
  EXPECT_TRUE(fails_deep(nested(4, ""), open3));
  EXPECT_TRUE(fails_deep("[{\"a\":[{}]}]", open3));

  // A value may stand in three containers: a scalar in three, or a fourth, empty one.
  const JsonOptions value3{.max_value_depth = 3};
  EXPECT_EQ(Tokens(nested(3, "1"), value3).back(), "end");
  EXPECT_EQ(Tokens(nested(4, ""), value3).back(), "end");
  EXPECT_TRUE(fails_deep(nested(4, "1"), value3));
  EXPECT_FALSE(fails_deep(nested(4, " "), value3));  // "[ ]" holds no value
  EXPECT_TRUE(fails_deep(nested(5, ""), value3));

  // Far deeper than any stack could recurse: refused at the bound, without a crash.
  const std::string brackets(1000000, '[');
  JsonReader deep(brackets, {.max_open = 1000});
  size_t tokens = 0;
  while (deep.Next() != JsonToken::kError) ++tokens;
  EXPECT_EQ(tokens, 1000u);
  EXPECT_EQ(deep.error().where, JsonWhere::kDepth);
  EXPECT_EQ(deep.error().offset, 1000u);
}

// Strings are scanned in blocks of sixteen: a byte that ends a plain run is found at every
// position around the block edges.
TEST(JsonReader, FindsEveryStopByteAtEveryPosition) {
  for (size_t at = 0; at < 40; ++at) {
    SCOPED_TRACE(at);
    const std::string before(at, 'a'), after(37 - at % 17, 'b');
    EXPECT_EQ(Tokens("\"" + before + "\\n" + after + "\""),
              (V{"s:" + before + "\n" + after, "end"}));
    EXPECT_EQ(Tokens("\"" + before + "\xC3\xA9" + after + "\""),
              (V{"s:" + before + "\xC3\xA9" + after, "end"}));
    const std::string control = "\"" + before + "\x01" + after + "\"";
    JsonReader reader(control);
    ASSERT_EQ(reader.Next(), JsonToken::kError);
    EXPECT_EQ(reader.error().where, JsonWhere::kString);
    EXPECT_EQ(reader.error().offset, at + 1);
  }
}

}  // namespace
}  // namespace att::text
