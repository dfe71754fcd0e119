// Parse: the document (its definitions in order, of either kind) on top of the shared
// core (parser_core.h), the executable grammar (executable_parser.h) and the type-system
// grammar (type_system_parser.h); and the storage a parse lives in: the document's single
// allocation and the per-thread scratch of the child stacks.
#include "lib/graphql/language/parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "lib/graphql/language/executable_parser.h"
#include "lib/graphql/language/lexer_scan.h"
#include "lib/graphql/language/parser_core.h"
#include "lib/graphql/language/type_system_parser.h"

namespace graphql::ast {
namespace {

using parser_internal::Abort;
using parser_internal::ChildStack;
using parser_internal::Keyword;
using parser_internal::Scratch;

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

// The document: its definitions, told apart by their first keyword. The friend of
// Document that fills in its lists.
class Parser : public parser_internal::ExecutableParser {
 public:
  static std::expected<DocumentPtr, Error> ParseText(std::string&& text, std::string&& source_name,
                                                     const ParseOptions& options) {
    if (text.size() >= UINT32_MAX) {
      Error error("Syntax Error: Document is too large. Parsing aborted.");
      error.locations.push_back({1, 1});
      error.source_name = std::move(source_name);
      return std::unexpected(std::move(error));
    }
    const size_t block_size = FirstArenaBlock(text.size());
    std::byte* block = nullptr;
    std::shared_ptr<Document> doc = std::allocate_shared<Document>(
        DocumentAllocator<Document>(block_size, &block), Document::ParserKey(), std::move(text),
        std::move(source_name), &block, block_size);
    ScratchLease scratch;
    Parser parser(options, doc.get(), *scratch);
    auto ok = parser.Run();
    scratch.Finished(parser.TokensRead(), ok.has_value());
    if (!ok) return std::unexpected(std::move(ok.error()));
    return doc;
  }

 private:
  Parser(const ParseOptions& options, Document* doc, Scratch& scratch)
      : ExecutableParser(options, doc->source_, doc->arena_, scratch), doc_(doc) {}

  std::expected<void, Error> Run() {
    try {
      Advance();  // from <SOF> to the first token
      ParseDocument();
    } catch (Abort& abort) {
      return std::unexpected(std::move(abort.error));
    }
    return {};
  }

  void ParseDocument() {
    Scratch& scratch = scratch_;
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
      switch (const Keyword word = DefinitionKeyword(ValueOf(keyword))) {
        case Keyword::kQuery:
        case Keyword::kMutation:
        case Keyword::kSubscription:
          if (!has_description) return ParseOperationDefinition();
          break;
        case Keyword::kFragment:
          if (!has_description) return ParseFragmentDefinition();
          break;
        case Keyword::kExtend:
          if (!has_description) return ParseTypeSystemExtension(*this);
          break;
        case Keyword::kNone:
          break;
        default:
          return ParseTypeSystemDefinition(*this, word);
      }
    }
    if (has_description) {
      FailAt(tok_.start,
             "Unexpected description, descriptions are supported only on type definitions.");
    }
    Unexpected(keyword);
  }
  Document* const doc_;
};

}  // namespace graphql::ast

namespace graphql {

std::expected<ast::DocumentPtr, Error> Parse(std::string text, std::string source_name,
                                             const ParseOptions& options) {
  return ast::Parser::ParseText(std::move(text), std::move(source_name), options);
}

}  // namespace graphql
