/*
 * Checks the GraphQL lexer from outside: text goes in, and the kinds, byte ranges, decoded values,
 * or error message and offset that come out are compared with literals. Most tests go through one
 * helper that drives the lexer to the end of input or the first error; two parameterized suites
 * feed it tables of good and bad input, one row per test. Token values are views, so each test
 * declares its arena before the lexed result and keeps it until the last comparison. The final
 * test goes below the lexer and compares the 64-byte classifiers bit by bit with the scalar byte
 * classes.
 */
#include "lib/graphql/language/lexer.h"

#include <gtest/gtest.h>

#include <vector>

#include "lib/graphql/language/lexer_scan.h"

namespace graphql {
namespace {

// The outcome of lexing a whole text. An empty `error` means the end was reached; otherwise
// `tokens` still holds what was read before the failure. The token values are views, so the text
// and the arena must outlive this struct.
struct Lexed {
  std::vector<Token> tokens;  // without <EOF>
  std::string error;
  uint32_t error_offset = 0;
};

// The caller passes the arena in because decoded values live there and must survive the return;
// the lexer itself can die here, since tokens point into the text or the arena.
Lexed LexAll(std::string_view text, Arena& arena) {
  Lexed out;
  Lexer lexer(text, &arena);
  Token token;
  while (true) {
    if (!lexer.Next(&token)) {
      // Copied, because error_message() returns a reference to a member of the local lexer.
      out.error = lexer.error_message();
      out.error_offset = lexer.error_offset();
      return out;
    }
    // This return is what ends the loop on good input: the lexer keeps succeeding with <EOF>, so
    // looping on would never stop.
    if (token.kind == TokenKind::kEof) return out;
    out.tokens.push_back(token);
  }
}

TEST(LexerTest, PunctuatorsAndIgnoredTokens) {
  Arena arena;
  // Commas, white space, line ends, comments and byte order marks separate tokens only.
  auto lexed =
      LexAll("\xEF\xBB\xBF! $ & ( ) ... : = @ [ ] { | },,\t# comment ! $\r\n\xEF\xBB\xBF}", arena);
  // ASSERT rather than EXPECT, so that a failed lex ends the test before the fixed token indexes
  // below are used.
  ASSERT_EQ(lexed.error, "");
  std::vector<TokenKind> kinds;
  for (const Token& t : lexed.tokens) kinds.push_back(t.kind);
  // Comparing the whole sequence also catches extra tokens: the `! $` inside the comment would
  // show up here if it were not skipped. The two closing braces at the end are the one before the
  // commas and the one after the second byte order mark, which follows the comment's line end.
  EXPECT_EQ(kinds,
            (std::vector<TokenKind>{TokenKind::kBang, TokenKind::kDollar, TokenKind::kAmp,
                                    TokenKind::kParenL, TokenKind::kParenR, TokenKind::kSpread,
                                    TokenKind::kColon, TokenKind::kEquals, TokenKind::kAt,
                                    TokenKind::kBracketL, TokenKind::kBracketR, TokenKind::kBraceL,
                                    TokenKind::kPipe, TokenKind::kBraceR, TokenKind::kBraceR}));
  EXPECT_EQ(lexed.tokens[0].start, 3u);  // after the BOM
  // Token 5 is `...`, the one punctuator longer than a byte.
  EXPECT_EQ(lexed.tokens[5].end - lexed.tokens[5].start, 3u);
}

// One row: a text that must lex to exactly one token. The views refer to string literals, so they
// stay valid for the whole run.
struct ValueCase {
  std::string_view text;
  TokenKind kind;
  std::string_view value;
};

class LexerValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(LexerValueTest, ReadsOneToken) {
  const ValueCase& c = GetParam();
  Arena arena;
  auto lexed = LexAll(c.text, arena);
  ASSERT_EQ(lexed.error, "") << c.text;
  // Guards the tokens[0] accesses below, and fails if a text such as `-1.25` were split into
  // several tokens.
  ASSERT_EQ(lexed.tokens.size(), 1u) << c.text;
  EXPECT_EQ(lexed.tokens[0].kind, c.kind) << c.text;
  EXPECT_EQ(lexed.tokens[0].value, c.value) << c.text;
}

// Surrogate pairs combine: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, the four
// bytes F0 9F 98 80. In the Hello block the indents are 4, 6 and 4, so 4 goes and World keeps 2;
// the blank last line, indented by 2, does not lower the minimum. Some expected values are split
// into adjacent literals because a hex escape takes every hex digit after it: `\xA9A` would be
// read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Forms, LexerValueTest,
    testing::Values(
        ValueCase{"name", TokenKind::kName, "name"},
        ValueCase{"_Under_score9", TokenKind::kName, "_Under_score9"},
        ValueCase{"0", TokenKind::kInt, "0"}, ValueCase{"-0", TokenKind::kInt, "-0"},
        ValueCase{"1234567890123", TokenKind::kInt, "1234567890123"},
        ValueCase{"-42", TokenKind::kInt, "-42"}, ValueCase{"0.5", TokenKind::kFloat, "0.5"},
        ValueCase{"-1.25", TokenKind::kFloat, "-1.25"},
        ValueCase{"1e10", TokenKind::kFloat, "1e10"}, ValueCase{"1E+3", TokenKind::kFloat, "1E+3"},
        ValueCase{"6.02e-23", TokenKind::kFloat, "6.02e-23"},
        ValueCase{"\"\"", TokenKind::kString, ""},
        ValueCase{"\"plain text\"", TokenKind::kString, "plain text"},
        ValueCase{R"("\" \\ \/ \b \f \n \r \t")", TokenKind::kString, "\" \\ / \b \f \n \r \t"},
        ValueCase{R"("\u00e9\u0041")", TokenKind::kString,
                  "\xC3\xA9"
                  "A"},
        ValueCase{R"("\u{1F600}\u{41}\u{000000e9}")", TokenKind::kString,
                  "\xF0\x9F\x98\x80"
                  "A\xC3\xA9"},
        ValueCase{R"("\uD83D\uDE00")", TokenKind::kString, "\xF0\x9F\x98\x80"},
        ValueCase{"\"raw \xE2\x82\xAC and \x01 control\"", TokenKind::kString,
                  "raw \xE2\x82\xAC and \x01 control"},
        ValueCase{"\"\"\"\"\"\"", TokenKind::kBlockString, ""},
        ValueCase{"\"\"\"  single  \"\"\"", TokenKind::kBlockString, "  single  "},
        // The common indentation (first line excluded) goes, as do blank first/last lines.
        ValueCase{"\"\"\"\n    Hello,\n      World!\n\n    Yours\n  \"\"\"",
                  TokenKind::kBlockString, "Hello,\n  World!\n\nYours"},
        ValueCase{"\"\"\"first\n  second\n    third\"\"\"", TokenKind::kBlockString,
                  "first\nsecond\n  third"},
        ValueCase{"\"\"\"\r\n\ta\r\n\tb\r\tc\n\"\"\"", TokenKind::kBlockString, "a\nb\nc"},
        ValueCase{"\"\"\"esc \\\"\"\" and \\n\"\"\"", TokenKind::kBlockString,
                  "esc \"\"\" and \\n"},
        ValueCase{"\"\"\"\n  \n \t \n\"\"\"", TokenKind::kBlockString, ""},
        // Characters of two, three and four bytes are taken whole in both kinds.
        ValueCase{"\"\"\"caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80\"\"\"", TokenKind::kBlockString,
                  "caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80"},
        ValueCase{"\"\xC3\xA9\\n\xF0\x9F\x98\x80\"", TokenKind::kString,
                  "\xC3\xA9\n\xF0\x9F\x98\x80"}));

// One row: a text that must fail, the full message without a prefix, and the byte offset (not a
// character count) where the error is reported.
struct ErrorCase {
  std::string_view text;
  std::string_view message;
  uint32_t offset;
};

class LexerErrorTest : public testing::TestWithParam<ErrorCase> {};

// Tokens read before the failure are not compared: `a \x01` yields a name first and then fails at
// 2. Both checks are EXPECT, so a wrong message and a wrong offset are reported together.
TEST_P(LexerErrorTest, FailsWithReferenceMessage) {
  const ErrorCase& c = GetParam();
  Arena arena;
  auto lexed = LexAll(c.text, arena);
  EXPECT_EQ(lexed.error, c.message) << c.text;
  EXPECT_EQ(lexed.error_offset, c.offset) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, LexerErrorTest,
    testing::Values(
        ErrorCase{"?", "Unexpected character: \"?\".", 0},
        ErrorCase{"a \x01", "Unexpected character: U+0001.", 2},
        ErrorCase{"\xC3\xA9", "Unexpected character: U+00E9.", 0},
        ErrorCase{"\xF0\x9F\x98\x80", "Unexpected character: U+1F600.", 0},
        ErrorCase{"'a'",
                  "Unexpected single quote character ('), did you mean to use a double "
                  "quote (\")?",
                  0},
        ErrorCase{"..", "Unexpected character: \".\".", 0},
        ErrorCase{"00", "Invalid number, unexpected digit after 0: \"0\".", 1},
        ErrorCase{"-", "Invalid number, expected digit but got: <EOF>.", 1},
        ErrorCase{"-a", "Invalid number, expected digit but got: \"a\".", 1},
        ErrorCase{"1.", "Invalid number, expected digit but got: <EOF>.", 2},
        ErrorCase{"1.e5", "Invalid number, expected digit but got: \"e\".", 2},
        ErrorCase{"1e+", "Invalid number, expected digit but got: <EOF>.", 3},
        ErrorCase{"1.2.3", "Invalid number, expected digit but got: \".\".", 3},
        ErrorCase{"0x1F", "Invalid number, expected digit but got: \"x\".", 1},
        ErrorCase{"12ab", "Invalid number, expected digit but got: \"a\".", 2},
        ErrorCase{"\"abc", "Unterminated string.", 4},
        ErrorCase{"\"ab\ncd\"", "Unterminated string.", 3},
        ErrorCase{"\"\"\"abc\"\"", "Unterminated string.", 8},
        ErrorCase{R"("\x")", "Invalid character escape sequence: \"\\x\".", 1},
        ErrorCase{R"("\u{}")", "Invalid Unicode escape sequence: \"\\u{}\".", 1},
        ErrorCase{R"("\u{110000}")", "Invalid Unicode escape sequence: \"\\u{110000}\".", 1},
        ErrorCase{R"("\u{D800}")", "Invalid Unicode escape sequence: \"\\u{D800}\".", 1},
        ErrorCase{R"("\u{12G}")", "Invalid Unicode escape sequence: \"\\u{12G\".", 1},
        ErrorCase{R"("\u{000000041}")", "Invalid Unicode escape sequence: \"\\u{000000041\".", 1},
        ErrorCase{R"("\uZZZZ")", "Invalid Unicode escape sequence: \"\\uZZZZ\".", 1},
        ErrorCase{R"("\uD83D")", "Invalid Unicode escape sequence: \"\\uD83D\".", 1},
        ErrorCase{R"("\uD83Dx")", "Invalid Unicode escape sequence: \"\\uD83D\".", 1},
        ErrorCase{R"("\uD83D\u0041")", "Invalid Unicode escape sequence: \"\\uD83D\".", 1},
        ErrorCase{R"("\uDE00")", "Invalid Unicode escape sequence: \"\\uDE00\".", 1},
        // Bytes that are not UTF-8 are refused wherever they appear.
        ErrorCase{"\xFF", "Invalid character: 0xFF.", 0},
        ErrorCase{"\"a\xC3(\"", "Invalid character within String: 0xC3.", 2},
        ErrorCase{"\"\"\"\xED\xA0\x80\"\"\"", "Invalid character within String: 0xED.", 3},
        // After a whole multi-byte character, at the first byte that is not UTF-8.
        ErrorCase{"\"\xE2\x82\xAC\xFF\"", "Invalid character within String: 0xFF.", 4},
        ErrorCase{"\"\xC3\xA9\\n\xF0\x9F\x98\"", "Invalid character within String: 0xF0.", 5},
        ErrorCase{"\"\"\"\xF0\x9F\x98\x80\xC3\"\"\"", "Invalid character within String: 0xC3.", 7},
        ErrorCase{"\"\"\"\xC3\xA9", "Unterminated string.", 5},
        ErrorCase{"\"\xC3\xA9", "Unterminated string.", 3},
        ErrorCase{"# note \xC0\xAF\n", "Invalid character: 0xC0.", 7}));

// A token's range covers the source as written, while its value is decoded. The string here starts
// at 7, after `query` and two spaces, and ends at 12, so its range holds the quotes and the
// two-character escape.
TEST(LexerTest, TokenRangesCoverTheSourceText) {
  Arena arena;
  std::string_view text = "query  \"s\\n\" 1.5 \"\"\"b\"\"\"";
  auto lexed = LexAll(text, arena);
  ASSERT_EQ(lexed.tokens.size(), 4u);
  EXPECT_EQ(text.substr(lexed.tokens[1].start, lexed.tokens[1].end - lexed.tokens[1].start),
            "\"s\\n\"");
  EXPECT_EQ(lexed.tokens[1].value, "s\n");
  // The end lies past the closing triple quote, not at the end of the content: the block string
  // runs from 17 to 24.
  EXPECT_EQ(lexed.tokens[3].end, text.size());
}

// The parser may ask again after the end, so <EOF> must be repeatable and keep its place: `start`
// stays 1, the length of the text.
TEST(LexerTest, EofRepeats) {
  Arena arena;
  Lexer lexer("a", &arena);
  Token t;
  ASSERT_TRUE(lexer.Next(&t));
  ASSERT_TRUE(lexer.Next(&t));
  EXPECT_EQ(t.kind, TokenKind::kEof);
  ASSERT_TRUE(lexer.Next(&t));
  EXPECT_EQ(t.kind, TokenKind::kEof);
  EXPECT_EQ(t.start, 1u);
}

// The parser classifies the text 64 bytes at a time; every way of doing it must give each
// byte its class from the byte tables, wherever the byte sits in the window.
TEST(LexerTest, ByteClassesAgreeWithTheTablesForEveryByteAndPosition) {
  using namespace lexer_internal;
  using ClassifyFn = ByteMasks (*)(const char* p);
  // Both classifiers share one signature, so the same loop checks each of them against the scalar
  // classes.
  std::vector<ClassifyFn> classifiers = {&ClassifyBytes};
#if defined(GRAPHQL_LEXER_HAS_AVX2_PATH)
  // Added after a run-time check, since compiling the function does not mean this CPU can execute
  // it; elsewhere it is left out and the test still covers the portable one.
  if (HasAvx2()) classifiers.push_back(&ClassifyBytesAvx2);
#endif
  alignas(64) char window[64 + 1];
  // An int counter, because an unsigned char would wrap from 255 to 0 and the loop would not end.
  for (int byte = 0; byte < 256; ++byte) {
    for (int pos = 0; pos < 64; ++pos) {
      // The byte under test among bytes of every other class, so that a mask bit set for
      // the wrong position shows up too.
      for (int i = 0; i < 64; ++i) window[i] = "a ,\t9_\n#\r.Z{"[i % 12];
      // The filler is rewritten for each position, so exactly one byte departs from the pattern.
      window[pos] = static_cast<char>(byte);
      for (ClassifyFn classify : classifiers) {
        const ByteMasks m = classify(window);
        for (int i = 0; i < 64; ++i) {
          // Made unsigned before it indexes the table: where char is signed, bytes from 0x80 up
          // would give negative indexes.
          const auto b = static_cast<unsigned char>(window[i]);
          const bool ignored = kChars.cls[b] == kIgnored;
          // Shifting by i brings the bit for byte i down to bit 0. ASSERT stops at the first
          // mismatch; with 256 x 64 windows of 64 bytes, one wrong class would otherwise flood the
          // output.
          ASSERT_EQ((m.ignored >> i) & 1, ignored ? 1u : 0u) << "byte " << byte << " at " << i;
          ASSERT_EQ((m.name_start >> i) & 1, IsNameStart(b) ? 1u : 0u)
              << "byte " << byte << " at " << i;
          ASSERT_EQ((m.name >> i) & 1, IsNameContinue(b) ? 1u : 0u)
              << "byte " << byte << " at " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace graphql
