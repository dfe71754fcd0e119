#include "lib/graphql/language/parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "lib/graphql/language/lexer.h"
#include "lib/graphql/language/lexer_scan.h"

namespace graphql::ast {
namespace {

// Thrown inside the parser with the error; caught by Parse. Keeps the recursive descent
// free of error plumbing; never escapes this file.
struct Abort {
  SyntaxError error;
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

// Lends this thread's scratch to one parse, or a fresh one should a parse ever run
// inside another on the same thread.
class ScratchLease {
 public:
  ScratchLease() {
    thread_local Scratch shared;
    if (!shared.in_use) {
      scratch_ = &shared;
    } else {
      own_ = std::make_unique<Scratch>();
      scratch_ = own_.get();
    }
    scratch_->in_use = true;
  }
  ~ScratchLease() {
    scratch_->Reset(tokens_read_, clean_);
    scratch_->in_use = false;
  }
  // The parse is over: it read `tokens` tokens (which bounds how much the stacks can have
  // grown), and `clean` when it succeeded.
  void Finished(uint64_t tokens, bool clean) {
    tokens_read_ = tokens;
    clean_ = clean;
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  Scratch& operator*() const { return *scratch_; }

 private:
  Scratch* scratch_;
  std::unique_ptr<Scratch> own_;
  uint64_t tokens_read_ = UINT64_MAX;
  bool clean_ = false;
};

// The storage of the last document freed on this thread, kept for the next parse here:
// a document's storage is a few kilobytes, which malloc serves from its slower bins.
class SpareBlock {
 public:
  // Documents can still be freed on this thread after its thread-local objects are gone
  // (a cache destroyed at exit): from then on nothing is kept.
  ~SpareBlock() {
    ::operator delete(block_);
    block_ = nullptr;
    closed_ = true;
  }
  // A block of at least `size` bytes (its real size in *size), or null.
  std::byte* Take(size_t* size) {
    if (block_ == nullptr || size_ < *size || size_ > 2 * *size) return nullptr;
    *size = size_;
    return std::exchange(block_, nullptr);
  }
  // Keeps `block` unless one is kept already; false when the caller must free it.
  bool Keep(std::byte* block, size_t size) {
    if (block_ != nullptr || closed_) return false;
    block_ = block;
    size_ = size;
    return true;
  }

 private:
  std::byte* block_ = nullptr;
  size_t size_ = 0;
  bool closed_ = false;
};

thread_local SpareBlock spare_block;

// Allocates a document's shared_ptr control block, the document and the first block of
// its arena in one piece (one allocation per parse, and none when this thread freed a
// document of about that size). Each piece starts with its own size.
template <typename T>
struct DocumentAllocator {
  using value_type = T;

  DocumentAllocator(size_t extra, std::byte** trailing) : extra(extra), trailing(trailing) {}
  template <typename U>
  DocumentAllocator(const DocumentAllocator<U>& other)  // NOLINT: rebinding
      : extra(other.extra), trailing(other.trailing) {}

  T* allocate(size_t n) {
    static_assert(alignof(T) <= kAlign && kAlign <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    static_assert(sizeof(size_t) <= kAlign);
    const size_t head = (n * sizeof(T) + kAlign - 1) & ~(kAlign - 1);
    size_t size = kAlign + head + extra;
    std::byte* p = spare_block.Take(&size);
    if (p == nullptr) p = static_cast<std::byte*>(::operator new(size));
    std::memcpy(p, &size, sizeof(size));
    *trailing = p + kAlign + head;
    return reinterpret_cast<T*>(p + kAlign);
  }
  void deallocate(T* object, size_t) {
    std::byte* p = reinterpret_cast<std::byte*>(object) - kAlign;
    size_t size;
    std::memcpy(&size, p, sizeof(size));
    if (!spare_block.Keep(p, size)) ::operator delete(p);
  }
  template <typename U>
  bool operator==(const DocumentAllocator<U>& other) const {
    return extra == other.extra && trailing == other.trailing;
  }

  static constexpr size_t kAlign = 16;
  size_t extra;
  std::byte** trailing;
};

// The first arena block for a text: enough for the nodes of a typical request (five to
// eight bytes of nodes per byte of text), bounded for huge texts whose arena grows block
// by block instead.
size_t FirstArenaBlock(size_t text_size) {
  constexpr size_t kMin = 1024;
  constexpr size_t kMax = 64 * 1024;
  return std::min(kMax, kMin + text_size * 6) & ~size_t{15};
}

}  // namespace

class Parser {
 public:
  static std::expected<DocumentPtr, SyntaxError> ParseText(std::string&& text,
                                                           std::string&& source_name,
                                                           const ParseOptions& options) {
    if (text.size() >= UINT32_MAX) {
      SyntaxError error;
      error.message = "Syntax Error: Document is too large. Parsing aborted.";
      error.location = {1, 1};
      error.source_name = std::move(source_name);
      return std::unexpected(std::move(error));
    }
    const size_t block_size = FirstArenaBlock(text.size());
    std::byte* block = nullptr;
    std::shared_ptr<Document> doc = std::allocate_shared<Document>(
        DocumentAllocator<Document>(block_size, &block), Document::ParserKey(), std::move(text),
        std::move(source_name), &block, block_size);
    Parser parser(options, doc.get());
    if (auto ok = parser.Run(); !ok) return std::unexpected(std::move(ok.error()));
    return doc;
  }

  Parser(const ParseOptions& options, Document* doc)
      : options_(options),
        doc_(doc),
        arena_(doc->arena_),
        text_(doc->source_.text().data()),
        text_end_(text_ + doc->source_.text().size()),
#if defined(GRAPHQL_LEXER_HAS_AVX2_PATH)
        avx2_(lexer_internal::HasAvx2()),
#endif
        win_base_(0),
        selections_((*scratch_).selections),
        values_((*scratch_).values),
        arguments_((*scratch_).arguments),
        directives_((*scratch_).directives),
        object_fields_((*scratch_).object_fields),
        var_defs_((*scratch_).var_defs) {
    LoadWindow(0);
  }

  std::expected<void, SyntaxError> Run() {
    try {
      Advance();  // from <SOF> to the first token
      ParseDocument();
    } catch (Abort& abort) {
      scratch_.Finished(TokensRead(), false);
      return std::unexpected(std::move(abort.error));
    }
    scratch_.Finished(TokensRead(), true);
    return {};
  }

 private:
  // ---- tokens ----

  [[noreturn]] void FailAt(uint32_t offset, std::string_view message) {
    Abort abort;
    abort.error.message = fmt::format("Syntax Error: {}", message);
    abort.error.offset = offset;
    abort.error.location = doc_->source_.LocationOf(offset);
    abort.error.source_name = doc_->source_.name();
    throw abort;
  }

  // The lexer, for the tokens Scan leaves to it (strings, numbers, comments, errors).
  Lexer& lexer() {
    if (!lexer_) lexer_.emplace(doc_->source_.text(), &arena_);
    return *lexer_;
  }

  void Lex(Token* token) {
    if (!lexer().Next(token)) [[unlikely]] LexFailed();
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
        return {TokenKind::kName, start,
                start + 1 + static_cast<uint32_t>(__builtin_ctzll(after))};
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
    if (text_end_ - p >= 64) [[likely]] return p;
    std::memset(tail, 0, 64);
    std::memcpy(tail, p, static_cast<size_t>(text_end_ - p));
    return tail;
  }

  // Takes a token from the budget. <EOF> takes from it too (once: nothing advances past
  // it), so that the hot path needs a single test; TokenBudgetSpent tells it apart.
  [[gnu::always_inline]] void Count() {
    if (--tokens_left_ < 0) [[unlikely]] TokenBudgetSpent();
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
    if (tok_.kind != kind) [[unlikely]] ExpectFailed(kind);
    Advance();
  }
  [[noreturn, gnu::noinline]] void ExpectFailed(TokenKind kind) {
    FailAt(tok_.start, fmt::format("Expected {}, found {}.", DescribeKind(kind), Describe(tok_)));
  }
  [[gnu::always_inline]] void ExpectInline(TokenKind kind) {
    if (tok_.kind != kind) [[unlikely]] ExpectFailed(kind);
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

  // ---- document ----

  void ParseDocument() {
    Scratch& scratch = *scratch_;
    ChildStack<const Definition*> defs(scratch.definitions);
    ChildStack<const OperationDefinition*> ops(scratch.operations);
    ChildStack<const FragmentDefinition*> frags(scratch.fragments);
    if (!(options_.allow_empty_document && Peek(TokenKind::kEof))) {
      do {
        const Definition* def = ParseDefinition();
        defs.Push(def);
        if (auto* op = As<OperationDefinition>(def)) ops.Push(op);
        if (auto* frag = As<FragmentDefinition>(def)) frags.Push(frag);
      } while (!Peek(TokenKind::kEof));
    }
    doc_->definitions_ = defs.Finish(0, arena_);
    doc_->operations_ = ops.Finish(0, arena_);
    doc_->fragments_ = frags.Finish(0, arena_);
    if (doc_->fragments_.size() > 8) {
      for (const FragmentDefinition* f : doc_->fragments_) {
        doc_->fragment_index_.emplace(f->name.value, f);
      }
    }
    doc_->token_count_ = TokensSeen();
  }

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

  // The keyword that can start a definition, told apart by length first.
  static Keyword DefinitionKeyword(std::string_view w) {
    switch (w.size()) {
      case 4:
        if (IsWord(w, "type")) return Keyword::kType;
        if (IsWord(w, "enum")) return Keyword::kEnum;
        break;
      case 5:
        if (IsWord(w, "query")) return Keyword::kQuery;
        if (IsWord(w, "union")) return Keyword::kUnion;
        if (IsWord(w, "input")) return Keyword::kInput;
        break;
      case 6:
        if (IsWord(w, "schema")) return Keyword::kSchema;
        if (IsWord(w, "scalar")) return Keyword::kScalar;
        if (IsWord(w, "extend")) return Keyword::kExtend;
        break;
      case 8:
        if (IsWord(w, "mutation")) return Keyword::kMutation;
        if (IsWord(w, "fragment")) return Keyword::kFragment;
        break;
      case 9:
        if (IsWord(w, "interface")) return Keyword::kInterface;
        if (IsWord(w, "directive")) return Keyword::kDirective;
        break;
      case 12:
        if (IsWord(w, "subscription")) return Keyword::kSubscription;
        break;
      default:
        break;
    }
    return Keyword::kNone;
  }

  const Definition* ParseDefinition() {
    if (Peek(TokenKind::kBraceL)) return ParseOperationDefinition();
    bool has_description = Peek(TokenKind::kString) || Peek(TokenKind::kBlockString);
    const Token keyword = has_description ? Lookahead() : tok_;
    if (keyword.kind == TokenKind::kName) {
      switch (DefinitionKeyword(ValueOf(keyword))) {
        case Keyword::kSchema:
          return ParseSchemaDefinition();
        case Keyword::kScalar:
          return ParseScalarTypeDefinition();
        case Keyword::kType:
          return ParseObjectTypeDefinition(false);
        case Keyword::kInterface:
          return ParseObjectTypeDefinition(true);
        case Keyword::kUnion:
          return ParseUnionTypeDefinition();
        case Keyword::kEnum:
          return ParseEnumTypeDefinition();
        case Keyword::kInput:
          return ParseInputObjectTypeDefinition();
        case Keyword::kDirective:
          return ParseDirectiveDefinition();
        case Keyword::kQuery:
        case Keyword::kMutation:
        case Keyword::kSubscription:
          if (!has_description) return ParseOperationDefinition();
          break;
        case Keyword::kFragment:
          if (!has_description) return ParseFragmentDefinition();
          break;
        case Keyword::kExtend:
          if (!has_description) return ParseTypeSystemExtension();
          break;
        case Keyword::kNone:
          break;
      }
    }
    if (has_description) {
      FailAt(tok_.start,
             "Unexpected description, descriptions are supported only on type definitions.");
    }
    Unexpected(keyword);
  }

  // ---- executable definitions ----

  const OperationDefinition* ParseOperationDefinition() {
    auto* op = Start<OperationDefinition>(Kind::kOperationDefinition);
    if (Peek(TokenKind::kBraceL)) {
      op->operation = OperationType::kQuery;
      op->shorthand = true;
      op->selection_set = ParseSelectionSet();
      return Finish(op);
    }
    op->operation = ParseOperationType();
    if (Peek(TokenKind::kName)) op->name = ParseNameInline();
    op->variable_definitions = ParseVariableDefinitions();
    op->directives = ParseDirectives(false);
    op->selection_set = ParseSelectionSet();
    return Finish(op);
  }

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

  List<VariableDefinition> ParseVariableDefinitions() {
    if (!Optional(TokenKind::kParenL)) return {};
    size_t mark = var_defs_.Mark();
    do {
      const uint32_t start = tok_.start;
      const Variable* variable = ParseVariable();
      ExpectInline(TokenKind::kColon);
      const Type* type = ParseTypeReferenceInline();
      const Value* default_value = nullptr;
      if (Optional(TokenKind::kEquals)) default_value = ParseValue(true);
      List<Directive> directives = ParseDirectives(true);
      var_defs_.Push(VariableDefinition{{Kind::kVariableDefinition, {start, prev_end_}},
                                        variable,
                                        type,
                                        default_value,
                                        directives});
    } while (!OptionalInline(TokenKind::kParenR));
    return var_defs_.Finish(mark, arena_);
  }

  [[gnu::always_inline]] const Variable* ParseVariable() {
    const uint32_t start = tok_.start;
    ExpectInline(TokenKind::kDollar);
    Name name = ParseNameInline();
    return arena_.Make<Variable>(Variable{{{Kind::kVariable, {start, prev_end_}}}, name});
  }

  static constexpr uint32_t Bit(TokenKind kind) { return 1u << static_cast<unsigned>(kind); }

  const SelectionSet* ParseSelectionSet() {
    EnterNesting();
    const uint32_t start = tok_.start;
    if (tok_.kind != TokenKind::kBraceL) [[unlikely]] ExpectFailed(TokenKind::kBraceL);
    AdvanceInline();
    size_t mark = selections_.Mark();
    for (;;) {
      if (tok_.kind == TokenKind::kName) [[likely]] {
        ParseFields();
      } else if (tok_.kind == TokenKind::kSpread) {
        selections_.Push(ParseFragment());
      } else {
        ExpectFailed(TokenKind::kName);
      }
      if (tok_.kind == TokenKind::kBraceR) break;
    }
    AdvanceInline();
    List<const Selection*> selections = selections_.Finish(mark, arena_);
    LeaveNesting();
    return arena_.Make<SelectionSet>(
        SelectionSet{{Kind::kSelectionSet, {start, prev_end_}}, selections});
  }

  // At a name: the field it starts and the leaf fields right after it. A leaf field
  // followed by another field is the usual case, which goes round the inner loop with
  // the tokens in registers; anything else leaves it through tok_.
  [[gnu::always_inline]] void ParseFields() {
    uint32_t start = tok_.start;
    uint32_t end = tok_.end;
    for (;;) {
      const Scanned next = Scan(end);
      // Most fields are leaves: one test tells them from fields with anything more.
      constexpr uint32_t kMore = Bit(TokenKind::kColon) | Bit(TokenKind::kParenL) |
                                 Bit(TokenKind::kAt) | Bit(TokenKind::kBraceL);
      if (tokens_left_ <= 0 || (Bit(next.kind) & kMore) != 0) [[unlikely]] {
        tok_.kind = next.kind;
        tok_.start = next.start;
        tok_.end = next.end;
        prev_end_ = end;
        Count();
        selections_.Push(ParseFieldRest(start, end));
        return;
      }
      --tokens_left_;
      selections_.Push(arena_.Make<Field>(Field{{{Kind::kField, {start, end}}},
                                                {},
                                                {{text_ + start, end - start}, start},
                                                {},
                                                {},
                                                nullptr}));
      if (next.kind != TokenKind::kName) {
        tok_.kind = next.kind;
        tok_.start = next.start;
        tok_.end = next.end;
        prev_end_ = end;
        return;
      }
      start = next.start;
      end = next.end;
    }
  }

  // The field whose name or alias ends at `end` (tok_ is the token after it).
  [[gnu::always_inline]] const Selection* ParseFieldRest(uint32_t start, uint32_t end) {
    Name alias;
    Name name{{text_ + start, end - start}, start};
    if (tok_.kind == TokenKind::kColon) {
      Advance();
      alias = name;
      name = ParseName();
    }
    List<Argument> arguments = ParseArguments(false);
    List<Directive> directives = ParseDirectives(false);
    const SelectionSet* selection_set =
        tok_.kind == TokenKind::kBraceL ? ParseSelectionSet() : nullptr;
    return arena_.Make<Field>(Field{{{Kind::kField, {start, prev_end_}}},
                                    alias,
                                    name,
                                    arguments,
                                    directives,
                                    selection_set});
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
      const Value* value = tok_.kind == TokenKind::kDollar && !is_const ? ParseVariable()
                                                                         : ParseValue(is_const);
      arguments_.Push(Argument{{Kind::kArgument, {start, prev_end_}}, name, value});
    } while (!OptionalInline(TokenKind::kParenR));
    return arguments_.Finish(mark, arena_);
  }

  // At `...`.
  const Selection* ParseFragment() {
    const uint32_t start = tok_.start;
    AdvanceInline();
    const NamedType* type_condition = nullptr;
    if (tok_.kind == TokenKind::kName) {
      if (!IsWord(TokenText(), "on")) {
        Name name = ParseNameInline();
        List<Directive> directives = ParseDirectives(false);
        return arena_.Make<FragmentSpread>(
            FragmentSpread{{{Kind::kFragmentSpread, {start, prev_end_}}}, name, directives});
      }
      AdvanceInline();
      type_condition = ParseNamedType();
    }
    List<Directive> directives = ParseDirectives(false);
    const SelectionSet* selection_set = ParseSelectionSet();
    return arena_.Make<InlineFragment>(InlineFragment{
        {{Kind::kInlineFragment, {start, prev_end_}}}, type_condition, directives, selection_set});
  }

  // At `fragment`.
  const FragmentDefinition* ParseFragmentDefinition() {
    const uint32_t start = tok_.start;
    AdvanceInline();
    Name name = ParseFragmentName();
    ExpectKeyword("on");
    const NamedType* type_condition = ParseNamedType();
    List<Directive> directives = ParseDirectives(false);
    const SelectionSet* selection_set = ParseSelectionSet();
    return arena_.Make<FragmentDefinition>(
        FragmentDefinition{{{Kind::kFragmentDefinition, {start, prev_end_}}},
                           name,
                           type_condition,
                           directives,
                           selection_set});
  }

  Name ParseFragmentName() {
    if (PeekKeyword("on")) Unexpected();
    return ParseName();
  }

  [[gnu::always_inline]] Name ParseName() {
    if (tok_.kind != TokenKind::kName) [[unlikely]] ExpectFailed(TokenKind::kName);
    Name name{TokenText(), tok_.start};
    Advance();
    return name;
  }
  // The same with the next token read inline, for the hot loops.
  [[gnu::always_inline]] Name ParseNameInline() {
    if (tok_.kind != TokenKind::kName) [[unlikely]] ExpectFailed(TokenKind::kName);
    Name name{TokenText(), tok_.start};
    AdvanceInline();
    return name;
  }

  // ---- values ----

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
    return arena_.Make<NonNullType>(
        NonNullType{{{Kind::kNonNullType, {start, prev_end_}}}, named});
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

  NamedType NamedTypeValue() {
    NamedType named{};
    named.kind = Kind::kNamedType;
    named.loc.start = tok_.start;
    named.name = ParseName();
    named.loc.end = prev_end_;
    return named;
  }

  // ---- type system ----

  const StringValue* ParseDescription() {
    if (Peek(TokenKind::kString) || Peek(TokenKind::kBlockString)) return ParseStringLiteral();
    return nullptr;
  }

  const Definition* ParseSchemaDefinition() {
    auto* schema = Start<SchemaDefinition>(Kind::kSchemaDefinition);
    schema->description = ParseDescription();
    ExpectKeyword("schema");
    schema->directives = ParseDirectives(true);
    Expect(TokenKind::kBraceL);
    schema->operation_types = ParseOperationTypeDefinitions();
    return Finish(schema);
  }

  // After the opening brace, up to and including the closing one; at least one.
  List<OperationTypeDefinition> ParseOperationTypeDefinitions() {
    std::vector<OperationTypeDefinition> items;
    do {
      OperationTypeDefinition def{};
      def.kind = Kind::kOperationTypeDefinition;
      def.loc.start = tok_.start;
      def.operation = ParseOperationType();
      Expect(TokenKind::kColon);
      def.type = ParseNamedType();
      def.loc.end = prev_end_;
      items.push_back(def);
    } while (!Optional(TokenKind::kBraceR));
    return arena_.CopySpan(items);
  }

  const Definition* ParseScalarTypeDefinition() {
    auto* scalar = Start<ScalarTypeDefinition>(Kind::kScalarTypeDefinition);
    scalar->description = ParseDescription();
    ExpectKeyword("scalar");
    scalar->name = ParseName();
    scalar->directives = ParseDirectives(true);
    return Finish(scalar);
  }

  List<NamedType> ParseImplementsInterfaces() {
    if (!OptionalKeyword("implements")) return {};
    std::vector<NamedType> items;
    Optional(TokenKind::kAmp);
    do {
      items.push_back(NamedTypeValue());
    } while (Optional(TokenKind::kAmp));
    return arena_.CopySpan(items);
  }

  List<FieldDefinition> ParseFieldsDefinition() {
    if (!Optional(TokenKind::kBraceL)) return {};
    std::vector<FieldDefinition> items;
    do {
      FieldDefinition field{};
      field.kind = Kind::kFieldDefinition;
      field.loc.start = tok_.start;
      field.description = ParseDescription();
      field.name = ParseName();
      field.arguments = ParseArgumentDefinitions();
      Expect(TokenKind::kColon);
      field.type = ParseTypeReference();
      field.directives = ParseDirectives(true);
      field.loc.end = prev_end_;
      items.push_back(field);
    } while (!Optional(TokenKind::kBraceR));
    return arena_.CopySpan(items);
  }

  List<InputValueDefinition> ParseArgumentDefinitions() {
    if (!Optional(TokenKind::kParenL)) return {};
    return ParseInputValueDefinitions(TokenKind::kParenR);
  }

  // Up to and including `close`; at least one.
  List<InputValueDefinition> ParseInputValueDefinitions(TokenKind close) {
    std::vector<InputValueDefinition> items;
    do {
      InputValueDefinition def{};
      def.kind = Kind::kInputValueDefinition;
      def.loc.start = tok_.start;
      def.description = ParseDescription();
      def.name = ParseName();
      Expect(TokenKind::kColon);
      def.type = ParseTypeReference();
      if (Optional(TokenKind::kEquals)) def.default_value = ParseValue(true);
      def.directives = ParseDirectives(true);
      def.loc.end = prev_end_;
      items.push_back(def);
    } while (!Optional(close));
    return arena_.CopySpan(items);
  }

  // `type` and `interface` share a shape.
  const Definition* ParseObjectTypeDefinition(bool is_interface) {
    if (is_interface) {
      auto* def = Start<InterfaceTypeDefinition>(Kind::kInterfaceTypeDefinition);
      def->description = ParseDescription();
      ExpectKeyword("interface");
      def->name = ParseName();
      def->interfaces = ParseImplementsInterfaces();
      def->directives = ParseDirectives(true);
      def->fields = ParseFieldsDefinition();
      return Finish(def);
    }
    auto* def = Start<ObjectTypeDefinition>(Kind::kObjectTypeDefinition);
    def->description = ParseDescription();
    ExpectKeyword("type");
    def->name = ParseName();
    def->interfaces = ParseImplementsInterfaces();
    def->directives = ParseDirectives(true);
    def->fields = ParseFieldsDefinition();
    return Finish(def);
  }

  List<NamedType> ParseUnionMemberTypes() {
    if (!Optional(TokenKind::kEquals)) return {};
    std::vector<NamedType> items;
    Optional(TokenKind::kPipe);
    do {
      items.push_back(NamedTypeValue());
    } while (Optional(TokenKind::kPipe));
    return arena_.CopySpan(items);
  }

  const Definition* ParseUnionTypeDefinition() {
    auto* def = Start<UnionTypeDefinition>(Kind::kUnionTypeDefinition);
    def->description = ParseDescription();
    ExpectKeyword("union");
    def->name = ParseName();
    def->directives = ParseDirectives(true);
    def->types = ParseUnionMemberTypes();
    return Finish(def);
  }

  List<EnumValueDefinition> ParseEnumValuesDefinition() {
    if (!Optional(TokenKind::kBraceL)) return {};
    std::vector<EnumValueDefinition> items;
    do {
      EnumValueDefinition def{};
      def.kind = Kind::kEnumValueDefinition;
      def.loc.start = tok_.start;
      def.description = ParseDescription();
      if (PeekKeyword("true") || PeekKeyword("false") || PeekKeyword("null")) {
        FailAt(tok_.start,
               fmt::format("{} is reserved and cannot be used for an enum value.", Describe(tok_)));
      }
      def.name = ParseName();
      def.directives = ParseDirectives(true);
      def.loc.end = prev_end_;
      items.push_back(def);
    } while (!Optional(TokenKind::kBraceR));
    return arena_.CopySpan(items);
  }

  const Definition* ParseEnumTypeDefinition() {
    auto* def = Start<EnumTypeDefinition>(Kind::kEnumTypeDefinition);
    def->description = ParseDescription();
    ExpectKeyword("enum");
    def->name = ParseName();
    def->directives = ParseDirectives(true);
    def->values = ParseEnumValuesDefinition();
    return Finish(def);
  }

  List<InputValueDefinition> ParseInputFieldsDefinition() {
    if (!Optional(TokenKind::kBraceL)) return {};
    return ParseInputValueDefinitions(TokenKind::kBraceR);
  }

  const Definition* ParseInputObjectTypeDefinition() {
    auto* def = Start<InputObjectTypeDefinition>(Kind::kInputObjectTypeDefinition);
    def->description = ParseDescription();
    ExpectKeyword("input");
    def->name = ParseName();
    def->directives = ParseDirectives(true);
    def->fields = ParseInputFieldsDefinition();
    return Finish(def);
  }

  const Definition* ParseDirectiveDefinition() {
    auto* def = Start<DirectiveDefinition>(Kind::kDirectiveDefinition);
    def->description = ParseDescription();
    ExpectKeyword("directive");
    Expect(TokenKind::kAt);
    def->name = ParseName();
    def->arguments = ParseArgumentDefinitions();
    def->repeatable = OptionalKeyword("repeatable");
    ExpectKeyword("on");
    std::vector<DirectiveLocationNode> locations;
    Optional(TokenKind::kPipe);
    do {
      const Token start = tok_;
      Name name = ParseName();
      DirectiveLocation location;
      if (!ParseDirectiveLocation(name.value, &location)) Unexpected(start);
      locations.push_back({name, location});
    } while (Optional(TokenKind::kPipe));
    def->locations = arena_.CopySpan(locations);
    return Finish(def);
  }

  const Definition* ParseTypeSystemExtension() {
    const Token keyword = Lookahead();
    if (keyword.kind == TokenKind::kName) {
      std::string_view w = ValueOf(keyword);
      uint32_t start = tok_.start;
      if (IsWord(w, "schema")) {
        Advance();
        Advance();
        auto* ext = arena_.New<SchemaDefinition>();
        ext->kind = Kind::kSchemaExtension;
        ext->loc.start = start;
        ext->directives = ParseDirectives(true);
        if (Optional(TokenKind::kBraceL)) ext->operation_types = ParseOperationTypeDefinitions();
        if (ext->directives.empty() && ext->operation_types.empty()) Unexpected();
        return Finish(ext);
      }
      if (IsWord(w, "scalar")) {
        Advance();
        Advance();
        auto* ext = NewExtension<ScalarTypeDefinition>(Kind::kScalarTypeExtension, start);
        if (ext->directives.empty()) Unexpected();
        return Finish(ext);
      }
      if (IsWord(w, "type") || IsWord(w, "interface")) {
        Advance();
        Advance();
        if (IsWord(w, "type")) {
          auto* ext = arena_.New<ObjectTypeDefinition>();
          ext->kind = Kind::kObjectTypeExtension;
          ext->loc.start = start;
          ext->name = ParseName();
          ext->interfaces = ParseImplementsInterfaces();
          ext->directives = ParseDirectives(true);
          ext->fields = ParseFieldsDefinition();
          if (ext->interfaces.empty() && ext->directives.empty() && ext->fields.empty()) {
            Unexpected();
          }
          return Finish(ext);
        }
        auto* ext = arena_.New<InterfaceTypeDefinition>();
        ext->kind = Kind::kInterfaceTypeExtension;
        ext->loc.start = start;
        ext->name = ParseName();
        ext->interfaces = ParseImplementsInterfaces();
        ext->directives = ParseDirectives(true);
        ext->fields = ParseFieldsDefinition();
        if (ext->interfaces.empty() && ext->directives.empty() && ext->fields.empty()) {
          Unexpected();
        }
        return Finish(ext);
      }
      if (IsWord(w, "union")) {
        Advance();
        Advance();
        auto* ext = NewExtension<UnionTypeDefinition>(Kind::kUnionTypeExtension, start);
        ext->types = ParseUnionMemberTypes();
        if (ext->directives.empty() && ext->types.empty()) Unexpected();
        return Finish(ext);
      }
      if (IsWord(w, "enum")) {
        Advance();
        Advance();
        auto* ext = NewExtension<EnumTypeDefinition>(Kind::kEnumTypeExtension, start);
        ext->values = ParseEnumValuesDefinition();
        if (ext->directives.empty() && ext->values.empty()) Unexpected();
        return Finish(ext);
      }
      if (IsWord(w, "input")) {
        Advance();
        Advance();
        auto* ext = NewExtension<InputObjectTypeDefinition>(Kind::kInputObjectTypeExtension, start);
        ext->fields = ParseInputFieldsDefinition();
        if (ext->directives.empty() && ext->fields.empty()) Unexpected();
        return Finish(ext);
      }
    }
    Unexpected(keyword);
  }

  // An extension's name and directives (after `extend <keyword>`).
  template <typename T>
  T* NewExtension(Kind kind, uint32_t start) {
    auto* ext = arena_.New<T>();
    ext->kind = kind;
    ext->loc.start = start;
    ext->name = ParseName();
    ext->directives = ParseDirectives(true);
    return ext;
  }

  const ParseOptions& options_;
  Document* doc_;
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

  ScratchLease scratch_;
  ChildStack<const Selection*> selections_;
  ChildStack<const Value*> values_;
  ChildStack<Argument> arguments_;
  ChildStack<Directive> directives_;
  ChildStack<ObjectField> object_fields_;
  ChildStack<VariableDefinition> var_defs_;
};

}  // namespace graphql::ast

namespace graphql {

std::expected<ast::DocumentPtr, SyntaxError> Parse(std::string text, std::string source_name,
                                                   const ParseOptions& options) {
  return ast::Parser::ParseText(std::move(text), std::move(source_name), options);
}

}  // namespace graphql
