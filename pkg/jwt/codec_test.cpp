/*
 * Checks the token decoders through Base64UrlDecode and ParseJson, on accepted input and on
 * refused input with its exact error text. The error tables pin both the wording and the byte
 * offset, so a change to either in the codec shows up here. The remaining tests cover repeated
 * names, replacement of bad Unicode, the nesting limit and numbers too small for a double.
 */
#include "pkg/jwt/codec.h"

#include <gtest/gtest.h>

#include <string>

namespace att::jwt::internal {
namespace {

TEST(Base64UrlTest, DecodesWithOrWithoutPadding) {
  // The first two texts decode to "foob" and the last two to "fooba", so comparing four bytes
  // suits all of them. Each pair differs only in its padding.
  for (const char* text : {"Zm9vYg", "Zm9vYg==", "Zm9vYmE", "Zm9vYmE="}) {
    auto got = Base64UrlDecode(text);
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error();
    EXPECT_EQ(got->substr(0, 4), "foob") << text;
  }
}

TEST(Base64UrlTest, RefusesOtherTextNamingTheByte) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Offsets count input bytes from 0. In "Zm9vY" the first four characters form a whole group, and
  // the lone fifth, at byte 4, cannot make a byte by itself.
  for (const Case& c : {
           Case{"Zm9v+g", "invalid base64url data at input byte 4"},  // standard alphabet
           Case{"Zm9v/g", "invalid base64url data at input byte 4"},
           Case{"Zm 9v", "invalid base64url data at input byte 2"},
           Case{"Zm9vY", "invalid base64url data at input byte 4"},    // one char left over
           Case{"Zm9vYg=", "invalid base64url data at input byte 6"},  // incomplete padding
           Case{"Zm9vYg===", "invalid base64url data at input byte 6"},
           Case{"Zm=9", "invalid base64url data at input byte 3"},  // data after padding
           Case{"====", "invalid base64url data at input byte 0"},
       }) {
    auto got = Base64UrlDecode(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
}

TEST(JsonReaderTest, ReadsObjectsInOrderWithNumbersAsDoubles) {
  // The raw string starts and ends with a blank and breaks across lines, so blanks around and
  // inside the value are covered too.
  auto v = ParseJson(R"( {"s":"x\u0026\"\\\/\n\ud83d\ude00","n":-1.5e2,"i":1709636400,
                        "t":true,"f":false,"z":null,"a":[1,{}],"o":{"k":"v"},"s":"last"} )");
  ASSERT_TRUE(v.has_value()) << v.error();
  ASSERT_EQ(v->kind, JsonValue::Kind::kObject);
  // Both "s" members are kept in the list, which makes nine; only Member prefers the later one.
  ASSERT_EQ(v->object.size(), 9u);
  EXPECT_EQ(v->object[0].second.string, "x&\"\\/\n\xf0\x9f\x98\x80");
  EXPECT_EQ(v->Member("s")->string, "last");  // a repeated name: the last one counts
  EXPECT_EQ(v->Member("n")->number, -150.0);
  EXPECT_EQ(v->Member("i")->number, 1709636400.0);
  EXPECT_TRUE(v->Member("t")->boolean);
  EXPECT_EQ(v->Member("f")->kind, JsonValue::Kind::kBool);
  EXPECT_EQ(v->Member("z")->kind, JsonValue::Kind::kNull);
  EXPECT_EQ(v->Member("a")->array.size(), 2u);
  EXPECT_EQ(v->Member("o")->Member("k")->string, "v");
  EXPECT_EQ(v->Member("missing"), nullptr);
}

TEST(JsonReaderTest, ReplacesWhatIsNotUnicode) {
  // The inputs are a high surrogate before plain text, a lone low surrogate, a high surrogate
  // followed by an escape that is no low one, and a raw byte 0xFF.
  auto v = ParseJson("[\"\\ud800x\", \"\\udc00\", \"\\ud800\\u0041\", \"a\xff\"]");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ(v->array[0].string, "\xef\xbf\xbdx");
  EXPECT_EQ(v->array[1].string, "\xef\xbf\xbd");
  EXPECT_EQ(v->array[2].string,
            "\xef\xbf\xbd"
            "A");
  EXPECT_EQ(v->array[3].string, "a\xef\xbf\xbd");
}

TEST(JsonReaderTest, RefusesMalformedText) {
  struct Case {
    std::string text;
    const char* error;
  };
  // The offset is that of the byte that could not be accepted, or the text's length when input ran
  // out. A bad literal and an overflowing number are named by their first byte instead, so "tru"
  // reports offset 0.
  for (const Case& c : {
           Case{"", "json: unexpected end of input looking for a value at offset 0"},
           Case{"{", "json: unexpected end of input looking for a member name at offset 1"},
           Case{"{\"a\":1,}", "json: unexpected '}' looking for a member name at offset 7"},
           Case{"{\"a\" 1}", "json: unexpected '1' after a member name at offset 5"},
           Case{"{\"a\":1 \"b\":2}", "json: unexpected '\"' after an object member at offset 7"},
           Case{"[1 2]", "json: unexpected '2' after an array element at offset 3"},
           Case{"{} x", "json: unexpected 'x' after top-level value at offset 3"},
           Case{"tru", "json: unexpected 't' in literal at offset 0"},
           Case{"01", "json: unexpected '1' after top-level value at offset 1"},
           Case{"-", "json: unexpected end of input in number at offset 1"},
           Case{"1.", "json: unexpected end of input after decimal point in number at offset 2"},
           Case{"1e", "json: unexpected end of input in exponent of number at offset 2"},
           Case{"1e999", "json: number 1e999 out of range at offset 0"},
           Case{"\"a\nb\"", "json: unexpected byte 0x0a in string at offset 2"},
           Case{"\"\\x\"", "json: unexpected 'x' in string escape at offset 2"},
           Case{"\"\\u12g4\"", "json: unexpected 'g' in \\u escape at offset 5"},
           Case{"\"abc", "json: unexpected end of input in string at offset 4"},
           Case{"'a'", "json: unexpected ''' looking for a value at offset 0"},
       }) {
    auto v = ParseJson(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error(), c.error) << c.text;
  }
}

TEST(JsonReaderTest, RefusesDeepNestingInsteadOfOverflowing) {
  // Far beyond the limit of 512, and never closed. The nesting error must come before the end of
  // input is reached, which shows that Build stopped descending early.
  std::string deep(100000, '[');
  auto v = ParseJson(deep);
  ASSERT_FALSE(v.has_value());
  EXPECT_TRUE(v.error().starts_with("json: nesting deeper than")) << v.error();
  // A hundred closed levels stay within the limit and are accepted.
  EXPECT_TRUE(ParseJson(std::string(100, '[') + std::string(100, ']')).has_value());
}

TEST(JsonReaderTest, UnderflowReadsAsZero) {
  // Too small for a double, yet accepted, unlike 1e999 in the table above.
  auto v = ParseJson("1e-400");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ(v->number, 0.0);
}

}  // namespace
}  // namespace att::jwt::internal
