// The parser's shared core (internal to the parser; included by parser.cpp and
// type_system_parser.cpp only): the token stream over a document's text, the building of
// nodes in its arena, the nesting and token budgets of ParseOptions, and the grammar that
// executable and type-system definitions share (names, values, arguments, directives,
// type references). The executable grammar (executable_parser.h) builds on it by
// inheritance, since its hot loops work on the token stream's state directly; the
// type-system grammar (type_system_parser.h) works through its public interface.
//
// A syntax error throws Abort from anywhere in the descent; Parse catches it.
#ifndef GRAPHQL_LANGUAGE_PARSER_CORE_H_
#define GRAPHQL_LANGUAGE_PARSER_CORE_H_

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/graphql/language/arena.h"
#include "lib/graphql/language/ast.h"
#include "lib/graphql/language/lexer.h"
#include "lib/graphql/language/lexer_scan.h"
#include "lib/graphql/language/parser.h"
#include "lib/graphql/language/source.h"

namespace graphql::ast::parser_internal {

// Thrown inside the parser with the error; caught by Parse. Keeps the recursive descent
// free of error plumbing; never escapes the parser.
struct Abort {
  Error error;
};

// Children collected for the node being parsed sit on a stack shared by all levels;
// a finished list is copied into the arena and popped. Saves a vector per list.
template <typename T>
class ChildStack {
 public:
  explicit ChildStack(std::vector<T>& items) : items_(items) {}
  size_t Mark() const { return items_.size(); }
  void Push(const T& item) { items_.push_back(item); }
  // A new item built in place: only for a list whose items cannot contain another list
  // of the same stack (the reference stays valid while the item is parsed).
  T& Emplace() { return items_.emplace_back(); }
  List<T> Finish(size_t mark, Arena& arena) {
    const size_t n = items_.size() - mark;
    if (n == 0) return {};
    const T* in = items_.data() + mark;
    T* out = static_cast<T*>(arena.Allocate(sizeof(T) * n, alignof(T)));
    // Most lists are short: item by item, without a call to memcpy.
    switch (n) {
      case 4:
        new (out + 3) T(in[3]);
        [[fallthrough]];
      case 3:
        new (out + 2) T(in[2]);
        [[fallthrough]];
      case 2:
        new (out + 1) T(in[1]);
        [[fallthrough]];
      case 1:
        new (out + 0) T(in[0]);
        break;
      default:
        std::memcpy(static_cast<void*>(out), in, sizeof(T) * n);
    }
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(mark), items_.end());
    return {out, n};
  }

 private:
  std::vector<T>& items_;
};

// The child stacks' storage, kept per thread between parses so that a parse allocates
// nothing but its document.
struct Scratch {
  std::vector<const Selection*> selections;
  std::vector<const Value*> values;
  std::vector<Argument> arguments;
  std::vector<Directive> directives;
  std::vector<ObjectField> object_fields;
  std::vector<VariableDefinition> var_defs;
  std::vector<const Definition*> definitions;
  std::vector<const OperationDefinition*> operations;
  std::vector<const FragmentDefinition*> fragments;
  bool in_use = false;

  // A huge document's stacks are not kept for the thread's lifetime.
  static constexpr size_t kKeepBytes = 64 * 1024;
  static constexpr size_t kLargestItem =
      std::max({sizeof(Argument), sizeof(Directive), sizeof(ObjectField),
                sizeof(VariableDefinition), sizeof(const void*)});

  template <typename T>
  static void Reset(std::vector<T>& v) {
    if (v.capacity() * sizeof(T) > kKeepBytes) {
      std::vector<T>().swap(v);
    } else {
      v.clear();
    }
  }
  // After a parse that read `tokens` tokens; `clean` when it ended well, which leaves
  // every stack empty. A stack never holds more items than the parse read tokens and a
  // vector's capacity is at most twice the most items it held, so after a parse of a
  // few hundred tokens no stack can be over kKeepBytes.
  void Reset(uint64_t tokens, bool clean) {
    if (tokens > kKeepBytes / (2 * kLargestItem)) {
      Reset(selections);
      Reset(values);
      Reset(arguments);
      Reset(directives);
      Reset(object_fields);
      Reset(var_defs);
      Reset(definitions);
      Reset(operations);
      Reset(fragments);
      return;
    }
    if (clean) return;
    selections.clear();
    values.clear();
    arguments.clear();
    directives.clear();
    object_fields.clear();
    var_defs.clear();
    definitions.clear();
    operations.clear();
    fragments.clear();
  }
};

// The keyword that starts a definition (or none).
enum class Keyword : uint8_t {
  kNone,
  kSchema,
  kScalar,
  kType,
  kInterface,
  kUnion,
  kEnum,
  kInput,
  kDirective,
  kQuery,
  kMutation,
  kSubscription,
  kFragment,
  kExtend,
};

class ParserCore {
 public:
  ParserCore(const ParseOptions& options, const Source& source, Arena& arena, Scratch& scratch)
      : options_(options),
        source_(source),
        arena_(arena),
        text_(source.text().data()),
        text_end_(text_ + source.text().size()),
#if defined(GRAPHQL_LEXER_HAS_AVX2_PATH)
        avx2_(lexer_internal::HasAvx2()),
#endif
        win_base_(0),
        scratch_(scratch),
        selections_(scratch.selections),
        values_(scratch.values),
        arguments_(scratch.arguments),
        directives_(scratch.directives),
        object_fields_(scratch.object_fields),
        var_defs_(scratch.var_defs) {
    LoadWindow(0);
  }
  ParserCore(const ParserCore&) = delete;
  ParserCore& operator=(const ParserCore&) = delete;

  // The current token, the end of the one before it, and the document's arena: for the
  // parts of the grammar that build their nodes outside this class.
  const Token& token() const { return tok_; }
  uint32_t prev_end() const { return prev_end_; }
  Arena& arena() { return arena_; }

  // ---- tokens ----

  [[noreturn]] void FailAt(uint32_t offset, std::string_view message) {
    Abort abort;
    abort.error.message = fmt::format("Syntax Error: {}", message);
    abort.error.offset = offset;
    abort.error.locations.push_back(source_.LocationOf(offset));
    abort.error.source_name = source_.name();
    throw abort;
  }

  // The lexer, for the tokens Scan leaves to it (strings, numbers, comments, errors).
  Lexer& lexer() {
    if (!lexer_) lexer_.emplace(source_.text(), &arena_);
    return *lexer_;
  }

  void Lex(Token* token) {
    if (!lexer().Next(token)) [[unlikely]]
      LexFailed();
  }
  [[noreturn, gnu::noinline]] void LexFailed() {
    FailAt(lexer_->error_offset(), lexer_->error_message());
  }

  // Reads the token after tok_ into tok_. Names and punctuators (most tokens) are read
  // here, straight from the text, which the terminating NUL of the source's std::string
  // bounds; the lexer reads the rest. tok_.value is left alone for them: names and
  // numbers are read from the text (TokenText), tok_.value serves strings only.
  //
  // Inline in the hot loops (selection sets, arguments); a call elsewhere.
  [[gnu::noinline]] void Advance() { AdvanceInline(); }
  [[gnu::always_inline]] void AdvanceInline() {
    const uint32_t from = tok_.end;
    prev_end_ = from;
    const Scanned next = Scan(from);
    tok_.kind = next.kind;
    tok_.start = next.start;
    tok_.end = next.end;
    Count();
  }

  // A token as Scan returns it: kept in registers by the hot loops, which store it in
  // tok_ only when they hand over to the rest of the parser.
  struct Scanned {
    TokenKind kind;
    uint32_t start;
    uint32_t end;
  };

  // The token after offset `from` (the end of the previous one), not yet counted.
  //
  // Separators and names are found with bit operations on the masks of a 64-byte window
  // of the text (LoadWindow), so a token costs a few instructions and no loop over its
  // bytes; the byte starting a token is read only when it is not a name's.
  [[gnu::always_inline]] Scanned Scan(uint32_t from) {
    using namespace lexer_internal;
    for (;;) {
      uint32_t at = from - win_base_;
      if (at >= 64) [[unlikely]] {
        LoadWindow(from);
        at = 0;
      }
      const uint64_t rest = ~win_.ignored >> at;
      if (rest == 0) [[unlikely]] {
        from = win_base_ + 64;  // separators to the end of the window
        continue;
      }
      at += static_cast<uint32_t>(__builtin_ctzll(rest));
      const uint32_t start = win_base_ + at;
      if ((win_.name_start >> at) & 1) {
        const uint64_t after = ~win_.name >> at >> 1;
        if (after == 0) [[unlikely]] {
          // The name runs on past the window.
          const char* end = NameEnd(text_ + win_base_ + 64, text_end_);
          return {TokenKind::kName, start, static_cast<uint32_t>(end - text_)};
        }
        return {TokenKind::kName, start, start + 1 + static_cast<uint32_t>(__builtin_ctzll(after))};
      }
      const char* p = text_ + start;
      const uint8_t code = kChars.start[static_cast<unsigned char>(*p)];
      if (code != kStartOther && code != kStartIgnored) [[likely]] {
        return {static_cast<TokenKind>(code), start, start + 1};
      }
      // The NUL at the end stops the test before it reads past the text.
      if (p[0] == '.' && p[1] == '.' && p[2] == '.') return {TokenKind::kSpread, start, start + 3};
      LexOther(start);
      return {tok_.kind, tok_.start, tok_.end};
    }
  }

  // Makes the window start at `from`. Past the end of the text it reads NUL bytes, which
  // are neither separators nor part of a name, as the text's own terminating NUL.
  [[gnu::noinline]] void LoadWindow(uint32_t from) {
#if defined(GRAPHQL_LEXER_HAS_AVX2_PATH)
    if (avx2_) {
      LoadWindowAvx2(from);
      return;
    }
#endif
    alignas(16) char tail[64];
    win_ = lexer_internal::ClassifyBytes(WindowBytes(from, tail));
    win_base_ = from;
  }
#if defined(GRAPHQL_LEXER_HAS_AVX2_PATH)
  [[gnu::target("avx2"), gnu::noinline]] void LoadWindowAvx2(uint32_t from) {
    alignas(32) char tail[64];
    win_ = lexer_internal::ClassifyBytesAvx2Inline(WindowBytes(from, tail));
    win_base_ = from;
  }
#endif
  // The 64 bytes from `from`, copied into `tail` with NUL bytes after the text's end
  // when fewer are left.
  [[gnu::always_inline]] const char* WindowBytes(uint32_t from, char* tail) const {
    const char* p = text_ + from;
    if (text_end_ - p >= 64) [[likely]]
      return p;
    std::memset(tail, 0, 64);
    std::memcpy(tail, p, static_cast<size_t>(text_end_ - p));
    return tail;
  }

  // Takes a token from the budget. <EOF> takes from it too (once: nothing advances past
  // it), so that the hot path needs a single test; TokenBudgetSpent tells it apart.
  [[gnu::always_inline]] void Count() {
    if (--tokens_left_ < 0) [[unlikely]]
      TokenBudgetSpent();
  }

  // Scan for a token that is not a name, a punctuator or <EOF>, at `start`: into tok_.
  [[gnu::noinline]] void LexOther(uint32_t start) {
    const char* p = text_ + start;
    if (p == text_end_) {
      tok_.kind = TokenKind::kEof;
      tok_.start = tok_.end = start;
      return;
    }
    lexer().Reposition(start);
    Lex(&tok_);
  }

  [[gnu::noinline]] void TokenBudgetSpent() {
    if (tok_.kind == TokenKind::kEof) return;
    FailAt(tok_.start, fmt::format("Document contains more than {} tokens. Parsing aborted.",
                                   options_.max_tokens));
  }

  // Tokens taken from the budget so far, <EOF> included.
  uint64_t TokensRead() const {
    return static_cast<uint64_t>(static_cast<int64_t>(options_.max_tokens) - tokens_left_);
  }

  uint32_t TokensSeen() const {
    // <EOF> has been read (and counted) whenever the document parsed.
    return static_cast<uint32_t>(static_cast<int64_t>(options_.max_tokens) - tokens_left_ - 1);
  }

  // The text of the current token: a name's or number's value.
  std::string_view TokenText() const { return {text_ + tok_.start, tok_.end - tok_.start}; }

  // The token after the current one, with its value. Rare (descriptions, `extend`): it
  // is lexed aside, so that Advance needs no test for a buffered token.
  Token Lookahead() {
    if (tok_.kind == TokenKind::kEof) return tok_;
    lexer().Reposition(tok_.end);
    Token ahead;
    Lex(&ahead);
    return ahead;
  }

  // A token's value whichever way it was read.
  std::string_view ValueOf(const Token& t) const {
    if (t.kind == TokenKind::kString || t.kind == TokenKind::kBlockString) return t.value;
    return {text_ + t.start, t.end - t.start};
  }

  std::string Describe(const Token& t) const {
    std::string_view kind = TokenKindName(t.kind);
    bool punct = t.kind != TokenKind::kEof && t.kind < TokenKind::kName;
    std::string out = punct ? fmt::format("\"{}\"", kind) : std::string(kind);
    if (t.kind >= TokenKind::kName) fmt::format_to(std::back_inserter(out), " \"{}\"", ValueOf(t));
    return out;
  }
  static std::string DescribeKind(TokenKind kind) {
    bool punct = kind != TokenKind::kEof && kind < TokenKind::kName;
    return punct ? fmt::format("\"{}\"", TokenKindName(kind)) : std::string(TokenKindName(kind));
  }

  [[noreturn]] void Unexpected(const Token& t) {
    FailAt(t.start, fmt::format("Unexpected {}.", Describe(t)));
  }
  [[noreturn]] void Unexpected() { Unexpected(tok_); }

  bool Peek(TokenKind kind) const { return tok_.kind == kind; }
  // Keywords are compared with their length known at compile time, which g++ turns into
  // a couple of integer compares instead of a memcmp call.
  template <size_t N>
  static bool IsWord(std::string_view text, const char (&word)[N]) {
    return text.size() == N - 1 && std::memcmp(text.data(), word, N - 1) == 0;
  }
  template <size_t N>
  bool PeekKeyword(const char (&word)[N]) const {
    return tok_.kind == TokenKind::kName && IsWord(TokenText(), word);
  }

  [[gnu::always_inline]] void Expect(TokenKind kind) {
    if (tok_.kind != kind) [[unlikely]]
      ExpectFailed(kind);
    Advance();
  }
  [[noreturn, gnu::noinline]] void ExpectFailed(TokenKind kind) {
    FailAt(tok_.start, fmt::format("Expected {}, found {}.", DescribeKind(kind), Describe(tok_)));
  }
  [[gnu::always_inline]] void ExpectInline(TokenKind kind) {
    if (tok_.kind != kind) [[unlikely]]
      ExpectFailed(kind);
    AdvanceInline();
  }
  bool Optional(TokenKind kind) {
    if (tok_.kind != kind) return false;
    Advance();
    return true;
  }
  [[gnu::always_inline]] bool OptionalInline(TokenKind kind) {
    if (tok_.kind != kind) return false;
    AdvanceInline();
    return true;
  }
  template <size_t N>
  void ExpectKeyword(const char (&word)[N]) {
    if (!PeekKeyword(word)) {
      FailAt(tok_.start, fmt::format("Expected \"{}\", found {}.", word, Describe(tok_)));
    }
    Advance();
  }
  template <size_t N>
  bool OptionalKeyword(const char (&word)[N]) {
    if (!PeekKeyword(word)) return false;
    Advance();
    return true;
  }

  template <typename T>
  T* Start(Kind kind) {
    T* node = arena_.New<T>();
    node->kind = kind;
    node->loc.start = tok_.start;
    return node;
  }
  template <typename T>
  T* Finish(T* node) {
    node->loc.end = prev_end_;
    return node;
  }

  void EnterNesting() {
    if (++depth_ > options_.max_depth) {
      FailAt(tok_.start, fmt::format("Document nesting exceeds {} levels. Parsing aborted.",
                                     options_.max_depth));
    }
  }
  void LeaveNesting() { --depth_; }

  // ---- names ----

  [[gnu::always_inline]] Name ParseName() {
    if (tok_.kind != TokenKind::kName) [[unlikely]]
      ExpectFailed(TokenKind::kName);
    Name name{TokenText(), tok_.start};
    Advance();
    return name;
  }
  // The same with the next token read inline, for the hot loops.
  [[gnu::always_inline]] Name ParseNameInline() {
    if (tok_.kind != TokenKind::kName) [[unlikely]]
      ExpectFailed(TokenKind::kName);
    Name name{TokenText(), tok_.start};
    AdvanceInline();
    return name;
  }

  // `query`, `mutation` or `subscription`: an operation's type, or the key of a root
  // operation type in a schema definition.
  OperationType ParseOperationType() {
    if (tok_.kind != TokenKind::kName) {
      FailAt(tok_.start, fmt::format("Expected Name, found {}.", Describe(tok_)));
    }
    {
      OperationType op;
      const std::string_view word = TokenText();
      if (IsWord(word, "query")) {
        op = OperationType::kQuery;
      } else if (IsWord(word, "mutation")) {
        op = OperationType::kMutation;
      } else if (IsWord(word, "subscription")) {
        op = OperationType::kSubscription;
      } else {
        // The reference implementation consumes the name before refusing it, so a bad
        // token right after it is reported first; keep the same order.
        const Token word = tok_;
        Advance();
        Unexpected(word);
      }
      Advance();
      return op;
    }
  }

  // ---- values ----

  [[gnu::always_inline]] const Variable* ParseVariable() {
    const uint32_t start = tok_.start;
    ExpectInline(TokenKind::kDollar);
    Name name = ParseNameInline();
    return arena_.Make<Variable>(Variable{{{Kind::kVariable, {start, prev_end_}}}, name});
  }

  // Most fields have no arguments: that test stays inline in every caller.
  [[gnu::always_inline]] List<Argument> ParseArguments(bool is_const) {
    if (!Peek(TokenKind::kParenL)) return {};
    return ParseArgumentList(is_const);
  }

  [[gnu::noinline]] List<Argument> ParseArgumentList(bool is_const) {
    AdvanceInline();
    size_t mark = arguments_.Mark();
    do {
      const uint32_t start = tok_.start;
      Name name = ParseNameInline();
      ExpectInline(TokenKind::kColon);
      // A variable is the usual argument value of a request.
      const Value* value =
          tok_.kind == TokenKind::kDollar && !is_const ? ParseVariable() : ParseValue(is_const);
      arguments_.Push(Argument{{Kind::kArgument, {start, prev_end_}}, name, value});
    } while (!OptionalInline(TokenKind::kParenR));
    return arguments_.Finish(mark, arena_);
  }

  const Value* ParseValue(bool is_const) {
    switch (tok_.kind) {
      case TokenKind::kBracketL: {
        EnterNesting();
        auto* list = Start<ListValue>(Kind::kListValue);
        Advance();
        size_t mark = values_.Mark();
        while (!Optional(TokenKind::kBracketR)) values_.Push(ParseValue(is_const));
        list->values = values_.Finish(mark, arena_);
        LeaveNesting();
        return Finish(list);
      }
      case TokenKind::kBraceL: {
        EnterNesting();
        auto* object = Start<ObjectValue>(Kind::kObjectValue);
        Advance();
        size_t mark = object_fields_.Mark();
        while (!Optional(TokenKind::kBraceR)) {
          ObjectField field{};
          field.kind = Kind::kObjectField;
          field.loc.start = tok_.start;
          field.name = ParseName();
          Expect(TokenKind::kColon);
          field.value = ParseValue(is_const);
          field.loc.end = prev_end_;
          object_fields_.Push(field);
        }
        object->fields = object_fields_.Finish(mark, arena_);
        LeaveNesting();
        return Finish(object);
      }
      case TokenKind::kInt: {
        auto* v = Start<IntValue>(Kind::kIntValue);
        v->text = TokenText();
        Advance();
        return Finish(v);
      }
      case TokenKind::kFloat: {
        auto* v = Start<FloatValue>(Kind::kFloatValue);
        v->text = TokenText();
        Advance();
        return Finish(v);
      }
      case TokenKind::kString:
      case TokenKind::kBlockString:
        return ParseStringLiteral();
      case TokenKind::kName: {
        const std::string_view word = TokenText();
        if (IsWord(word, "true") || IsWord(word, "false")) {
          auto* v = Start<BooleanValue>(Kind::kBooleanValue);
          v->value = IsWord(word, "true");
          Advance();
          return Finish(v);
        }
        if (IsWord(word, "null")) {
          auto* v = Start<NullValue>(Kind::kNullValue);
          Advance();
          return Finish(v);
        }
        auto* v = Start<EnumValue>(Kind::kEnumValue);
        v->value = word;
        Advance();
        return Finish(v);
      }
      case TokenKind::kDollar:
        if (is_const) {
          const Token dollar = tok_;
          Advance();
          if (tok_.kind == TokenKind::kName) {
            FailAt(dollar.start,
                   fmt::format("Unexpected variable \"${}\" in constant value.", TokenText()));
          }
          Unexpected(dollar);
        }
        return ParseVariable();
      default:
        Unexpected();
    }
  }

  const StringValue* ParseStringLiteral() {
    auto* s = Start<StringValue>(Kind::kStringValue);
    s->value = tok_.value;
    s->block = tok_.kind == TokenKind::kBlockString;
    Advance();
    return Finish(s);
  }

  // Most nodes have no directives: that test stays inline in every caller.
  [[gnu::always_inline]] List<Directive> ParseDirectives(bool is_const) {
    if (!Peek(TokenKind::kAt)) return {};
    return ParseDirectiveList(is_const);
  }

  [[gnu::noinline]] List<Directive> ParseDirectiveList(bool is_const) {
    size_t mark = directives_.Mark();
    while (Peek(TokenKind::kAt)) {
      Directive& d = directives_.Emplace();
      d.kind = Kind::kDirective;
      d.loc.start = tok_.start;
      Advance();
      d.name = ParseName();
      d.arguments = ParseArguments(is_const);
      d.loc.end = prev_end_;
    }
    return directives_.Finish(mark, arena_);
  }

  // ---- type references ----

  // ParseTypeReference with `Name` and `Name!` inline, for variable definitions.
  [[gnu::always_inline]] const Type* ParseTypeReferenceInline() {
    if (tok_.kind != TokenKind::kName) return ParseTypeReference();
    const uint32_t start = tok_.start;
    const NamedType* named = ParseNamedType();
    if (tok_.kind != TokenKind::kBang) return named;
    AdvanceInline();
    return arena_.Make<NonNullType>(NonNullType{{{Kind::kNonNullType, {start, prev_end_}}}, named});
  }

  const Type* ParseTypeReference() {
    const uint32_t start = tok_.start;
    const Type* type;
    if (tok_.kind == TokenKind::kName) [[likely]] {
      type = ParseNamedType();
    } else if (tok_.kind == TokenKind::kBracketL) {
      EnterNesting();
      Advance();
      const Type* item = ParseTypeReference();
      Expect(TokenKind::kBracketR);
      LeaveNesting();
      type = arena_.Make<ListType>(ListType{{{Kind::kListType, {start, prev_end_}}}, item});
    } else {
      ExpectFailed(TokenKind::kName);
    }
    if (tok_.kind == TokenKind::kBang) {
      AdvanceInline();
      return arena_.Make<NonNullType>(
          NonNullType{{{Kind::kNonNullType, {start, prev_end_}}}, type});
    }
    return type;
  }

  [[gnu::always_inline]] const NamedType* ParseNamedType() {
    const uint32_t start = tok_.start;
    Name name = ParseNameInline();
    return arena_.Make<NamedType>(NamedType{{{Kind::kNamedType, {start, prev_end_}}}, name});
  }

 protected:
  const ParseOptions& options_;
  const Source& source_;
  Arena& arena_;
  std::optional<Lexer> lexer_;  // made on first use: most requests need none
  const char* const text_;      // the source text, NUL-terminated
  const char* const text_end_;  // its terminating NUL
  // Scan's window: the masks of the 64 bytes from win_base_ (LoadWindow).
#if defined(GRAPHQL_LEXER_HAS_AVX2_PATH)
  const bool avx2_;  // LoadWindow may use AVX2
#endif
  uint32_t win_base_;
  lexer_internal::ByteMasks win_;
  Token tok_;
  uint32_t prev_end_ = 0;
  int64_t tokens_left_ = options_.max_tokens;
  uint32_t depth_ = 0;

  Scratch& scratch_;
  ChildStack<const Selection*> selections_;
  ChildStack<const Value*> values_;
  ChildStack<Argument> arguments_;
  ChildStack<Directive> directives_;
  ChildStack<ObjectField> object_fields_;
  ChildStack<VariableDefinition> var_defs_;
};

}  // namespace graphql::ast::parser_internal

#endif  // GRAPHQL_LANGUAGE_PARSER_CORE_H_
