// The GraphQL lexer (October 2021 specification, section 2.1).
//
// Exposed for tests and tools; the parser is the usual entry point (parser.h). The byte
// tables and vector scanners that both share are in lexer_scan.h, for their .cpp files.
// Ignored tokens (white space, line terminators, commas, comments, a leading or embedded
// byte order mark) are skipped. Errors carry the reference implementation's messages
// without the "Syntax Error: " prefix, which the parser adds.
#ifndef GRAPHQL_LANGUAGE_LEXER_H_
#define GRAPHQL_LANGUAGE_LEXER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

class Lexer {
 public:
  // `arena` receives decoded string values; both must outlive the tokens.
  Lexer(std::string_view text, Arena* arena) : text_(text), arena_(arena) {}

  // Reads the next token into *token. On a lexical error returns false and sets
  // error_message() and error_offset(). After <EOF> keeps returning <EOF>.
  bool Next(Token* token);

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
  // The end of the character at `pos` inside a string, whose first byte `c` neither ends
  // nor escapes it: the next byte for ASCII, past the sequence for UTF-8; none after
  // failing on bytes that are not UTF-8.
  std::optional<uint32_t> StringCharEnd(uint32_t pos, unsigned char c);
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
