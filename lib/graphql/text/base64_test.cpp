#include "lib/graphql/text/base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace att::text {
namespace {

struct Case {
  std::string input;
  std::string decoded;  // when `offset` < 0
  int offset;           // expected error position, or -1
};

class DecodeStdTest : public testing::TestWithParam<Case> {};

TEST_P(DecodeStdTest, DecodesOrReportsTheOffendingByte) {
  const Case& c = GetParam();
  Base64Decoded r = DecodeStd(c.input);
  if (c.offset < 0) {
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_EQ(r.bytes, c.decoded);
  } else {
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_EQ(*r.error, static_cast<size_t>(c.offset));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeStdTest,
    testing::Values(
        // Well-formed input.
        Case{"", "", -1}, Case{"Zm9v", "foo", -1}, Case{"Zm9vYg==", "foob", -1},
        Case{"Zm9vYmE=", "fooba", -1}, Case{"Zm9vYmFy", "foobar", -1},
        Case{"+/+/", "\xfb\xff\xbf", -1},
        // Line feeds and carriage returns are skipped anywhere, padding included.
        Case{"Zm9v\nYmFy", "foobar", -1}, Case{"Zm9v\r\nYmFy\r\n", "foobar", -1},
        Case{"\n\nZm9vYg==\n", "foob", -1}, Case{"Zm9vYg=\n=", "foob", -1},
        Case{"Zm9vYg==\r\n", "foob", -1},
        // Whole quanta before and after a line break inside a quantum.
        Case{"Zm9vYm\nFyZm9vYmFy", "foobarfoobar", -1},
        Case{"Zm9vYmFyZm9vYm\nE=", "foobarfooba", -1},
        // An error after a run of whole quanta is counted from the start of the input.
        Case{"Zm9vYmFyZm9vZ!==", "", 13}, Case{"Zm9vYmFyZm9v\nYm=v", "", 15},
        // Unused low bits need not be zero.
        Case{"Zh==", "f", -1},
        // Missing padding: a quantum cut short reports where it started, counting the line
        // breaks inside it.
        Case{"Zm9vYg", "", 4}, Case{"Zm9vYmE", "", 4}, Case{"Z", "", 0}, Case{"YQ", "", 0},
        Case{"Zm9vY", "", 4}, Case{"Zm\n9", "", 1},
        // A lone "=" where "==" is needed.
        Case{"Zm9vYg=", "", 7}, Case{"YQ=\n", "", 4},
        // Padding in the wrong place.
        Case{"=Zm9", "", 0}, Case{"Z===", "", 1}, Case{"Zm=v", "", 2}, Case{"Zm9vYmE==", "", 8},
        Case{"Zm9vYg==Zm9v", "", 8}, Case{"YQ==\nYQ==", "", 5},
        // Characters outside the standard alphabet.
        Case{"Zm9v!", "", 4}, Case{"Zm9 v", "", 3}, Case{"Zm-v", "", 2}, Case{"Zm_v", "", 2},
        Case{"Zm9v\tYmFy", "", 4}, Case{std::string("Zm\0v", 4), "", 2},
        Case{"Zm9v\xc3\xa9", "", 4}));

// CheckStd and DecodeStdTo agree with DecodeStd on every case of the table, whatever the
// size of the pieces (down to the smallest, three bytes).
TEST_P(DecodeStdTest, CheckAndPiecewiseDecodingAgree) {
  const Case& c = GetParam();
  const std::optional<size_t> want_error =
      c.offset < 0 ? std::nullopt : std::optional<size_t>(static_cast<size_t>(c.offset));
  EXPECT_EQ(CheckStd(c.input), want_error);
  for (size_t piece : {size_t{3}, size_t{4}, size_t{7}, size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    std::string out;
    std::optional<size_t> err = DecodeStdTo(c.input, piece, [&](std::string_view p) {
      EXPECT_LE(p.size(), piece);
      EXPECT_FALSE(p.empty());
      out.append(p);
      return true;
    });
    EXPECT_EQ(err, want_error);
    if (c.offset < 0) {
      EXPECT_EQ(out, c.decoded);
    }
  }
}

TEST(DecodeStdTo, LongInputInPiecesAndASinkThatFails) {
  std::string raw;
  for (int i = 0; i < 100000; ++i) raw.push_back(static_cast<char>(i * 7919 % 251));
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (size_t i = 0; i < raw.size(); i += 3) {
    const size_t n = std::min<size_t>(3, raw.size() - i);
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<uint8_t>(raw[i + k]) : 0);
    for (size_t k = 0; k < 4; ++k)
      encoded.push_back(k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=');
    if (i % 57 == 0) encoded.append("\r\n");  // line breaks between quanta
  }
  std::string out;
  size_t pieces = 0;
  ASSERT_EQ(DecodeStdTo(encoded, 4096,
                        [&](std::string_view p) {
                          ++pieces;
                          EXPECT_LE(p.size(), 4096u);
                          out.append(p);
                          return true;
                        }),
            std::nullopt);
  EXPECT_EQ(out, raw);
  EXPECT_GE(pieces, raw.size() / 4096);
  EXPECT_LE(pieces, raw.size() / 4096 + 2);

  // A sink that fails stops the decoding at once; the input itself was fine.
  int calls = 0;
  EXPECT_EQ(DecodeStdTo(encoded, 4096, [&](std::string_view) { return ++calls != 2; }),
            std::nullopt);
  EXPECT_EQ(calls, 2);
}

TEST(DecodeStd, DecodesEveryByteValue) {
  // All 256 byte values, encoded by hand from the alphabet, round-trip.
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string raw;
  for (int i = 0; i < 256; ++i) raw.push_back(static_cast<char>(i));
  std::string encoded;
  for (size_t i = 0; i < raw.size(); i += 3) {
    const size_t n = std::min<size_t>(3, raw.size() - i);
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) {
      v = v << 8 | (k < n ? static_cast<uint8_t>(raw[i + k]) : 0);
    }
    for (size_t k = 0; k < 4; ++k) {
      encoded.push_back(k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=');
    }
  }
  Base64Decoded r = DecodeStd(encoded);
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.bytes, raw);
  // The encoder writes exactly that text, and with the URL alphabet the same but for
  // the two last letters.
  EXPECT_EQ(Base64Encode(raw), encoded);
  std::string url = encoded;
  for (char& c : url) c = c == '+' ? '-' : c == '/' ? '_' : c;
  EXPECT_EQ(Base64Encode(raw, Base64Alphabet::kUrl), url);
}

TEST(Base64Encode, PadsOrNotInEitherAlphabet) {
  struct Case {
    std::string bytes;
    const char* std_padded;
    const char* url_unpadded;
  };
  for (const Case& c : {
           Case{"", "", ""},
           Case{"f", "Zg==", "Zg"},
           Case{"fo", "Zm8=", "Zm8"},
           Case{"foo", "Zm9v", "Zm9v"},
           Case{"foob", "Zm9vYg==", "Zm9vYg"},
           Case{std::string("\xfb\xff\xfe", 3), "+//+", "-__-"},
           Case{"{\"alg\":\"HS256\",\"typ\":\"JWT\"}", "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9",
                "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9"},
       }) {
    EXPECT_EQ(Base64Encode(c.bytes), c.std_padded);
    EXPECT_EQ(Base64Encode(c.bytes, Base64Alphabet::kUrl, /*pad=*/false), c.url_unpadded);
    Base64Decoded back = DecodeUrl(c.url_unpadded);
    ASSERT_FALSE(back.error) << c.url_unpadded;
    EXPECT_EQ(back.bytes, c.bytes);
    if (!c.bytes.empty()) {
      Base64Decoded std_back = DecodeStd(c.std_padded);
      ASSERT_FALSE(std_back.error) << c.std_padded;
      EXPECT_EQ(std_back.bytes, c.bytes);
    }
  }
}

TEST(DecodeUrl, TakesPaddingOrNoneAndNamesTheOffendingByte) {
  for (const char* text : {"Zm9vYg", "Zm9vYg==", "Zm9vYmE", "Zm9vYmE="}) {
    Base64Decoded got = DecodeUrl(text);
    ASSERT_FALSE(got.error) << text;
    EXPECT_EQ(got.bytes.substr(0, 4), "foob") << text;
  }
  struct Case {
    const char* text;
    size_t offset;
  };
  for (const Case& c : {
           Case{"Zm9v+g", 4},  // the standard alphabet
           Case{"Zm9v/g", 4},
           Case{"Zm 9v", 2},
           Case{"Zm9v\nYg", 4},  // no line breaks
           Case{"Zm9vY", 4},     // one character left over
           Case{"Zm9vYg=", 6},   // incomplete padding
           Case{"Zm9vYg===", 6},
           Case{"Zm=9", 3},  // data after padding
           Case{"====", 0},
           Case{"Z*9vYg=", 6},  // padding is judged before the characters
           Case{"Z*9vYg==", 1},
       }) {
    Base64Decoded got = DecodeUrl(c.text);
    ASSERT_TRUE(got.error) << c.text;
    EXPECT_EQ(*got.error, c.offset) << c.text;
    EXPECT_TRUE(got.bytes.empty());
  }
}

// Every byte value through the URL alphabet, with and without padding, ending on each of
// the three quantum lengths (and past the fast loop's whole quanta).
TEST(DecodeUrl, DecodesEveryByteValue) {
  std::string raw;
  for (int i = 0; i < 256; ++i) raw.push_back(static_cast<char>(255 - i));
  for (size_t size : {254, 255, 256}) {
    const std::string bytes = raw.substr(0, size);
    for (bool pad : {false, true}) {
      const std::string text = Base64Encode(bytes, Base64Alphabet::kUrl, pad);
      Base64Decoded got = DecodeUrl(text);
      ASSERT_FALSE(got.error) << text;
      EXPECT_EQ(got.bytes, bytes) << text;
    }
  }
}

}  // namespace
}  // namespace att::text
