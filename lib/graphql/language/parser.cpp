#include "lib/graphql/language/parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "lib/graphql/language/lexer.h"

namespace graphql::ast {
namespace {

// Thrown inside the parser once the error is recorded; caught by Parse. Keeps the
// recursive descent free of error plumbing; never escapes this file.
struct Abort {};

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
    List<T> out = arena.CopySpan(std::span<const T>(items_.data() + mark, items_.size() - mark));
    items_.resize(mark);
    return out;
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

  template <typename T>
  static void Reset(std::vector<T>& v) {
    // A huge document's stacks are not kept for the thread's lifetime.
    constexpr size_t kKeepBytes = 64 * 1024;
    if (v.capacity() * sizeof(T) > kKeepBytes) {
      std::vector<T>().swap(v);
    } else {
      v.clear();
    }
  }
  void Reset() {
    Reset(selections);
    Reset(values);
    Reset(arguments);
    Reset(directives);
    Reset(object_fields);
    Reset(var_defs);
    Reset(definitions);
    Reset(operations);
    Reset(fragments);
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
    scratch_->Reset();
    scratch_->in_use = false;
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  Scratch& operator*() const { return *scratch_; }

 private:
  Scratch* scratch_;
  std::unique_ptr<Scratch> own_;
};

// The storage of the last document freed on this thread, kept for the next parse here:
// a document's storage is a few kilobytes, which malloc serves from its slower bins.
class SpareBlock {
 public:
  ~SpareBlock() { ::operator delete(block_); }
  // A block of at least `size` bytes (its real size in *size), or null.
  std::byte* Take(size_t* size) {
    if (block_ == nullptr || size_ < *size || size_ > 2 * *size) return nullptr;
    *size = size_;
    return std::exchange(block_, nullptr);
  }
  // Keeps `block` unless one is kept already; false when the caller must free it.
  bool Keep(std::byte* block, size_t size) {
    if (block_ != nullptr) return false;
    block_ = block;
    size_ = size;
    return true;
  }

 private:
  std::byte* block_ = nullptr;
  size_t size_ = 0;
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
  static std::expected<DocumentPtr, SyntaxError> ParseText(std::string text,
                                                           std::string source_name,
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
        lexer_(doc->source_.text(), &arena_),
        selections_((*scratch_).selections),
        values_((*scratch_).values),
        arguments_((*scratch_).arguments),
        directives_((*scratch_).directives),
        object_fields_((*scratch_).object_fields),
        var_defs_((*scratch_).var_defs) {}

  std::expected<void, SyntaxError> Run() {
    try {
      Advance();  // from <SOF> to the first token
      ParseDocument();
    } catch (const Abort&) {
      return std::unexpected(error_);
    }
    return {};
  }

 private:
  // ---- tokens ----

  [[noreturn]] void FailAt(uint32_t offset, std::string_view message) {
    error_.message = fmt::format("Syntax Error: {}", message);
    error_.offset = offset;
    error_.location = doc_->source_.LocationOf(offset);
    error_.source_name = doc_->source_.name();
    throw Abort{};
  }

  void Lex(Token* token) {
    if (!lexer_.Next(token)) [[unlikely]] LexFailed();
  }
  [[noreturn, gnu::noinline]] void LexFailed() {
    FailAt(lexer_.error_offset(), lexer_.error_message());
  }

  void Advance() {
    prev_end_ = tok_.end;
    Lex(&tok_);
    // <EOF> takes from the budget too (once: nothing advances past it), so that the hot
    // path needs a single test; TokenBudgetSpent tells it apart.
    if (--tokens_left_ < 0) [[unlikely]] TokenBudgetSpent();
  }

  [[gnu::noinline]] void TokenBudgetSpent() {
    if (tok_.kind == TokenKind::kEof) return;
    FailAt(tok_.start, fmt::format("Document contains more than {} tokens. Parsing aborted.",
                                   options_.max_tokens));
  }

  uint32_t TokensSeen() const {
    // <EOF> has been read (and counted) whenever the document parsed.
    return static_cast<uint32_t>(static_cast<int64_t>(options_.max_tokens) - tokens_left_ - 1);
  }

  // The token after the current one. Rare (descriptions, `extend`): it is lexed and the
  // lexer put back, so that Advance needs no test for a buffered token.
  Token Lookahead() {
    if (tok_.kind == TokenKind::kEof) return tok_;
    const uint32_t pos = lexer_.position();
    Token ahead;
    Lex(&ahead);
    lexer_.Reposition(pos);
    return ahead;
  }

  static std::string Describe(const Token& t) {
    std::string_view kind = TokenKindName(t.kind);
    bool punct = t.kind != TokenKind::kEof && t.kind < TokenKind::kName;
    std::string out = punct ? fmt::format("\"{}\"", kind) : std::string(kind);
    if (t.kind >= TokenKind::kName) fmt::format_to(std::back_inserter(out), " \"{}\"", t.value);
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
    return tok_.kind == TokenKind::kName && IsWord(tok_.value, word);
  }

  [[gnu::always_inline]] void Expect(TokenKind kind) {
    if (tok_.kind != kind) [[unlikely]] ExpectFailed(kind);
    Advance();
  }
  [[noreturn, gnu::noinline]] void ExpectFailed(TokenKind kind) {
    FailAt(tok_.start, fmt::format("Expected {}, found {}.", DescribeKind(kind), Describe(tok_)));
  }
  bool Optional(TokenKind kind) {
    if (tok_.kind != kind) return false;
    Advance();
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
    std::vector<const Definition*>& defs = scratch.definitions;
    std::vector<const OperationDefinition*>& ops = scratch.operations;
    std::vector<const FragmentDefinition*>& frags = scratch.fragments;
    if (!(options_.allow_empty_document && Peek(TokenKind::kEof))) {
      do {
        const Definition* def = ParseDefinition();
        defs.push_back(def);
        if (auto* op = As<OperationDefinition>(def)) ops.push_back(op);
        if (auto* frag = As<FragmentDefinition>(def)) frags.push_back(frag);
      } while (!Peek(TokenKind::kEof));
    }
    doc_->definitions_ = arena_.CopySpan(defs);
    doc_->operations_ = arena_.CopySpan(ops);
    doc_->fragments_ = arena_.CopySpan(frags);
    if (frags.size() > 8) {
      for (const FragmentDefinition* f : frags) doc_->fragment_index_.emplace(f->name.value, f);
    }
    doc_->token_count_ = TokensSeen();
  }

  const Definition* ParseDefinition() {
    if (Peek(TokenKind::kBraceL)) return ParseOperationDefinition();
    bool has_description = Peek(TokenKind::kString) || Peek(TokenKind::kBlockString);
    const Token keyword = has_description ? Lookahead() : tok_;
    if (keyword.kind == TokenKind::kName) {
      std::string_view w = keyword.value;
      if (IsWord(w, "schema")) return ParseSchemaDefinition();
      if (IsWord(w, "scalar")) return ParseScalarTypeDefinition();
      if (IsWord(w, "type")) return ParseObjectTypeDefinition(false);
      if (IsWord(w, "interface")) return ParseObjectTypeDefinition(true);
      if (IsWord(w, "union")) return ParseUnionTypeDefinition();
      if (IsWord(w, "enum")) return ParseEnumTypeDefinition();
      if (IsWord(w, "input")) return ParseInputObjectTypeDefinition();
      if (IsWord(w, "directive")) return ParseDirectiveDefinition();
      if (has_description) {
        FailAt(tok_.start,
               "Unexpected description, descriptions are supported only on type definitions.");
      }
      if (IsWord(w, "query") || IsWord(w, "mutation") || IsWord(w, "subscription")) {
        return ParseOperationDefinition();
      }
      if (IsWord(w, "fragment")) return ParseFragmentDefinition();
      if (IsWord(w, "extend")) return ParseTypeSystemExtension();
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
    if (Peek(TokenKind::kName)) op->name = ParseName();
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
      if (IsWord(tok_.value, "query")) {
        op = OperationType::kQuery;
      } else if (IsWord(tok_.value, "mutation")) {
        op = OperationType::kMutation;
      } else if (IsWord(tok_.value, "subscription")) {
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
      VariableDefinition& def = var_defs_.Emplace();
      def.kind = Kind::kVariableDefinition;
      def.loc.start = tok_.start;
      def.variable = ParseVariable();
      Expect(TokenKind::kColon);
      def.type = ParseTypeReference();
      if (Optional(TokenKind::kEquals)) def.default_value = ParseValue(true);
      def.directives = ParseDirectives(true);
      def.loc.end = prev_end_;
    } while (!Optional(TokenKind::kParenR));
    return var_defs_.Finish(mark, arena_);
  }

  const Variable* ParseVariable() {
    auto* var = Start<Variable>(Kind::kVariable);
    Expect(TokenKind::kDollar);
    var->name = ParseName();
    return Finish(var);
  }

  const SelectionSet* ParseSelectionSet() {
    EnterNesting();
    auto* set = Start<SelectionSet>(Kind::kSelectionSet);
    Expect(TokenKind::kBraceL);
    size_t mark = selections_.Mark();
    do {
      selections_.Push(Peek(TokenKind::kSpread) ? ParseFragment() : ParseField());
    } while (!Optional(TokenKind::kBraceR));
    set->selections = selections_.Finish(mark, arena_);
    LeaveNesting();
    return Finish(set);
  }

  const Selection* ParseField() {
    auto* field = Start<Field>(Kind::kField);
    Name name_or_alias = ParseName();
    if (Optional(TokenKind::kColon)) {
      field->alias = name_or_alias;
      field->name = ParseName();
    } else {
      field->name = name_or_alias;
    }
    field->arguments = ParseArguments(false);
    field->directives = ParseDirectives(false);
    if (Peek(TokenKind::kBraceL)) field->selection_set = ParseSelectionSet();
    return Finish(field);
  }

  // Most fields have no arguments: that test stays inline in every caller.
  [[gnu::always_inline]] List<Argument> ParseArguments(bool is_const) {
    if (!Peek(TokenKind::kParenL)) return {};
    return ParseArgumentList(is_const);
  }

  [[gnu::noinline]] List<Argument> ParseArgumentList(bool is_const) {
    Advance();
    size_t mark = arguments_.Mark();
    do {
      Argument& arg = arguments_.Emplace();
      arg.kind = Kind::kArgument;
      arg.loc.start = tok_.start;
      arg.name = ParseName();
      Expect(TokenKind::kColon);
      arg.value = ParseValue(is_const);
      arg.loc.end = prev_end_;
    } while (!Optional(TokenKind::kParenR));
    return arguments_.Finish(mark, arena_);
  }

  const Selection* ParseFragment() {
    uint32_t start = tok_.start;
    Expect(TokenKind::kSpread);
    bool has_type_condition = OptionalKeyword("on");
    if (!has_type_condition && Peek(TokenKind::kName)) {
      auto* spread = arena_.New<FragmentSpread>();
      spread->kind = Kind::kFragmentSpread;
      spread->loc.start = start;
      spread->name = ParseFragmentName();
      spread->directives = ParseDirectives(false);
      return Finish(spread);
    }
    auto* inline_fragment = arena_.New<InlineFragment>();
    inline_fragment->kind = Kind::kInlineFragment;
    inline_fragment->loc.start = start;
    if (has_type_condition) inline_fragment->type_condition = ParseNamedType();
    inline_fragment->directives = ParseDirectives(false);
    inline_fragment->selection_set = ParseSelectionSet();
    return Finish(inline_fragment);
  }

  const FragmentDefinition* ParseFragmentDefinition() {
    auto* frag = Start<FragmentDefinition>(Kind::kFragmentDefinition);
    ExpectKeyword("fragment");
    frag->name = ParseFragmentName();
    ExpectKeyword("on");
    frag->type_condition = ParseNamedType();
    frag->directives = ParseDirectives(false);
    frag->selection_set = ParseSelectionSet();
    return Finish(frag);
  }

  Name ParseFragmentName() {
    if (PeekKeyword("on")) Unexpected();
    return ParseName();
  }

  [[gnu::always_inline]] Name ParseName() {
    if (tok_.kind != TokenKind::kName) [[unlikely]] ExpectFailed(TokenKind::kName);
    Name name{tok_.value, tok_.start};
    Advance();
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
        v->text = tok_.value;
        Advance();
        return Finish(v);
      }
      case TokenKind::kFloat: {
        auto* v = Start<FloatValue>(Kind::kFloatValue);
        v->text = tok_.value;
        Advance();
        return Finish(v);
      }
      case TokenKind::kString:
      case TokenKind::kBlockString:
        return ParseStringLiteral();
      case TokenKind::kName: {
        if (IsWord(tok_.value, "true") || IsWord(tok_.value, "false")) {
          auto* v = Start<BooleanValue>(Kind::kBooleanValue);
          v->value = IsWord(tok_.value, "true");
          Advance();
          return Finish(v);
        }
        if (IsWord(tok_.value, "null")) {
          auto* v = Start<NullValue>(Kind::kNullValue);
          Advance();
          return Finish(v);
        }
        auto* v = Start<EnumValue>(Kind::kEnumValue);
        v->value = tok_.value;
        Advance();
        return Finish(v);
      }
      case TokenKind::kDollar:
        if (is_const) {
          const Token dollar = tok_;
          Advance();
          if (tok_.kind == TokenKind::kName) {
            FailAt(dollar.start,
                   fmt::format("Unexpected variable \"${}\" in constant value.", tok_.value));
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

  const Type* ParseTypeReference() {
    uint32_t start = tok_.start;
    const Type* type;
    if (Peek(TokenKind::kBracketL)) {
      EnterNesting();
      Advance();
      auto* list = arena_.New<ListType>();
      list->kind = Kind::kListType;
      list->loc.start = start;
      list->type = ParseTypeReference();
      Expect(TokenKind::kBracketR);
      LeaveNesting();
      type = Finish(list);
    } else {
      type = ParseNamedType();
    }
    if (Optional(TokenKind::kBang)) {
      auto* non_null = arena_.New<NonNullType>();
      non_null->kind = Kind::kNonNullType;
      non_null->loc.start = start;
      non_null->type = type;
      return Finish(non_null);
    }
    return type;
  }

  const NamedType* ParseNamedType() {
    auto* named = Start<NamedType>(Kind::kNamedType);
    named->name = ParseName();
    return Finish(named);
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
      std::string_view w = keyword.value;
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
  Lexer lexer_;
  Token tok_;
  uint32_t prev_end_ = 0;
  int64_t tokens_left_ = options_.max_tokens;
  uint32_t depth_ = 0;
  SyntaxError error_;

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
