// The GraphQL syntax tree (executable documents and the type-system language).
//
// Layout and lifetime:
//   - Nodes are plain structs allocated in the arena of their Document; names and literal
//     texts are string_views into the Document's source text (decoded string values that
//     needed escape processing live in the arena). Nothing in a node owns memory.
//   - A Document is immutable after parsing and shared as std::shared_ptr<const Document>;
//     every pointer/view obtained from it is valid while any owner holds the Document.
//     Reading from several threads at once is safe.
//   - Every node starts with `kind` and `loc` (byte offsets into the source). Use
//     Document::LocationOf(node) for the 1-based line/column the error format needs.
//   - Lists are std::span: of node values where a list holds one kind of node (arguments,
//     directives, variable definitions, object fields, field definitions, ...), of
//     pointers where it is polymorphic (selections, values, definitions).
//   - Optional children are null pointers; an optional name (alias, operation name) is an
//     empty Name (a real name is never empty).
//   - Polymorphic nodes share a base (Value, Type, Selection, Definition) and are told
//     apart by `kind`; As<T>(node) downcasts after checking the kind (null on mismatch).
//   - A type-system extension uses the struct of its definition with the extension kind
//     (an `extend type` is an ObjectTypeDefinition whose kind is kObjectTypeExtension);
//     extensions carry no description.
#ifndef GRAPHQL_LANGUAGE_AST_H_
#define GRAPHQL_LANGUAGE_AST_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/graphql/language/arena.h"
#include "lib/graphql/language/source.h"

namespace graphql::ast {

enum class Kind : uint8_t {
  // Executable definitions and their parts.
  kDocument,
  kOperationDefinition,
  kVariableDefinition,
  kSelectionSet,
  kField,
  kFragmentSpread,
  kInlineFragment,
  kFragmentDefinition,
  kArgument,
  kDirective,
  // Values.
  kVariable,
  kIntValue,
  kFloatValue,
  kStringValue,
  kBooleanValue,
  kNullValue,
  kEnumValue,
  kListValue,
  kObjectValue,
  kObjectField,
  // Type references.
  kNamedType,
  kListType,
  kNonNullType,
  // Type-system definitions.
  kSchemaDefinition,
  kOperationTypeDefinition,
  kScalarTypeDefinition,
  kObjectTypeDefinition,
  kFieldDefinition,
  kInputValueDefinition,
  kInterfaceTypeDefinition,
  kUnionTypeDefinition,
  kEnumTypeDefinition,
  kEnumValueDefinition,
  kInputObjectTypeDefinition,
  kDirectiveDefinition,
  // Type-system extensions.
  kSchemaExtension,
  kScalarTypeExtension,
  kObjectTypeExtension,
  kInterfaceTypeExtension,
  kUnionTypeExtension,
  kEnumTypeExtension,
  kInputObjectTypeExtension,
};

// The reference implementation's name of a kind ("Field", "ObjectTypeExtension", ...).
std::string_view KindName(Kind kind);

// Byte range [start, end) of a node in its source.
struct Loc {
  uint32_t start = 0;
  uint32_t end = 0;
};

struct Node {
  Kind kind{};
  Loc loc;
};

// A name with its position. Empty value = absent (optional names only).
struct Name {
  std::string_view value;
  uint32_t start = 0;  // byte offset of the name's first character
  bool empty() const { return value.empty(); }
  bool operator==(std::string_view other) const { return value == other; }
};

template <typename T>
using List = std::span<const T>;

// Downcast helper: the node as T if its kind is one T stands for, else null.
template <typename T, typename B>
const T* As(const B* node) {
  return node != nullptr && T::Is(node->kind) ? static_cast<const T*>(node) : nullptr;
}

// ---- Values -------------------------------------------------------------------------

struct Value : Node {};

struct Variable : Value {
  static bool Is(Kind k) { return k == Kind::kVariable; }
  Name name;  // without the '$'
};

struct IntValue : Value {
  static bool Is(Kind k) { return k == Kind::kIntValue; }
  std::string_view text;  // as written, e.g. "-12"
};

struct FloatValue : Value {
  static bool Is(Kind k) { return k == Kind::kFloatValue; }
  std::string_view text;  // as written, e.g. "1.5e3"
};

struct StringValue : Value {
  static bool Is(Kind k) { return k == Kind::kStringValue; }
  std::string_view value;  // decoded: escapes processed; block strings dedented
  bool block = false;      // written as """..."""
};

struct BooleanValue : Value {
  static bool Is(Kind k) { return k == Kind::kBooleanValue; }
  bool value = false;
};

struct NullValue : Value {
  static bool Is(Kind k) { return k == Kind::kNullValue; }
};

struct EnumValue : Value {
  static bool Is(Kind k) { return k == Kind::kEnumValue; }
  std::string_view value;
};

struct ListValue : Value {
  static bool Is(Kind k) { return k == Kind::kListValue; }
  List<const Value*> values;
};

struct ObjectField : Node {
  static bool Is(Kind k) { return k == Kind::kObjectField; }
  Name name;
  const Value* value = nullptr;
};

struct ObjectValue : Value {
  static bool Is(Kind k) { return k == Kind::kObjectValue; }
  List<ObjectField> fields;
};

// ---- Type references ----------------------------------------------------------------

struct Type : Node {};

struct NamedType : Type {
  static bool Is(Kind k) { return k == Kind::kNamedType; }
  Name name;
};

struct ListType : Type {
  static bool Is(Kind k) { return k == Kind::kListType; }
  const Type* type = nullptr;
};

struct NonNullType : Type {
  static bool Is(Kind k) { return k == Kind::kNonNullType; }
  const Type* type = nullptr;  // a NamedType or ListType, never a NonNullType
};

// The NamedType at the core of a type reference ([Foo!]! -> Foo).
const NamedType& InnermostType(const Type& type);

// ---- Executable definitions ---------------------------------------------------------

struct Argument : Node {
  static bool Is(Kind k) { return k == Kind::kArgument; }
  Name name;
  const Value* value = nullptr;
};

struct Directive : Node {
  static bool Is(Kind k) { return k == Kind::kDirective; }
  Name name;  // without the '@'
  List<Argument> arguments;
};

struct SelectionSet;

struct Selection : Node {};

struct Field : Selection {
  static bool Is(Kind k) { return k == Kind::kField; }
  Name alias;  // empty when there is none
  Name name;
  List<Argument> arguments;
  List<Directive> directives;
  const SelectionSet* selection_set = nullptr;  // null for a leaf field
  // The key of the field in the response: the alias if given, else the name.
  std::string_view ResponseKey() const { return alias.empty() ? name.value : alias.value; }
};

struct FragmentSpread : Selection {
  static bool Is(Kind k) { return k == Kind::kFragmentSpread; }
  Name name;
  List<Directive> directives;
};

struct InlineFragment : Selection {
  static bool Is(Kind k) { return k == Kind::kInlineFragment; }
  const NamedType* type_condition = nullptr;  // null when there is no `on Type`
  List<Directive> directives;
  const SelectionSet* selection_set = nullptr;  // never null
};

struct SelectionSet : Node {
  static bool Is(Kind k) { return k == Kind::kSelectionSet; }
  List<const Selection*> selections;  // never empty
};

enum class OperationType : uint8_t { kQuery, kMutation, kSubscription };

// "query", "mutation" or "subscription".
std::string_view OperationTypeName(OperationType op);

struct VariableDefinition : Node {
  static bool Is(Kind k) { return k == Kind::kVariableDefinition; }
  const Variable* variable = nullptr;
  const Type* type = nullptr;
  const Value* default_value = nullptr;  // null when there is none
  List<Directive> directives;
};

struct Definition : Node {};

struct OperationDefinition : Definition {
  static bool Is(Kind k) { return k == Kind::kOperationDefinition; }
  OperationType operation = OperationType::kQuery;
  bool shorthand = false;  // written as a bare selection set `{ ... }`
  Name name;               // empty for an anonymous operation
  List<VariableDefinition> variable_definitions;
  List<Directive> directives;
  const SelectionSet* selection_set = nullptr;  // never null
};

struct FragmentDefinition : Definition {
  static bool Is(Kind k) { return k == Kind::kFragmentDefinition; }
  Name name;
  const NamedType* type_condition = nullptr;  // never null
  List<Directive> directives;
  const SelectionSet* selection_set = nullptr;  // never null
};

// ---- Type-system definitions and extensions -----------------------------------------

enum class DirectiveLocation : uint8_t {
  // Executable locations.
  kQuery,
  kMutation,
  kSubscription,
  kField,
  kFragmentDefinition,
  kFragmentSpread,
  kInlineFragment,
  kVariableDefinition,
  // Type-system locations.
  kSchema,
  kScalar,
  kObject,
  kFieldDefinition,
  kArgumentDefinition,
  kInterface,
  kUnion,
  kEnum,
  kEnumValue,
  kInputObject,
  kInputFieldDefinition,
};
inline constexpr int kDirectiveLocationCount = 19;

// "QUERY", "FIELD_DEFINITION", ...
std::string_view DirectiveLocationName(DirectiveLocation location);
// The location of a name, or false for a name that is not one.
bool ParseDirectiveLocation(std::string_view name, DirectiveLocation* out);

struct OperationTypeDefinition : Node {
  static bool Is(Kind k) { return k == Kind::kOperationTypeDefinition; }
  OperationType operation = OperationType::kQuery;
  const NamedType* type = nullptr;
};

struct SchemaDefinition : Definition {
  static bool Is(Kind k) { return k == Kind::kSchemaDefinition || k == Kind::kSchemaExtension; }
  bool extension() const { return kind == Kind::kSchemaExtension; }
  const StringValue* description = nullptr;
  List<Directive> directives;
  List<OperationTypeDefinition> operation_types;
};

struct InputValueDefinition : Node {
  static bool Is(Kind k) { return k == Kind::kInputValueDefinition; }
  const StringValue* description = nullptr;
  Name name;
  const Type* type = nullptr;
  const Value* default_value = nullptr;  // null when there is none
  List<Directive> directives;
};

struct FieldDefinition : Node {
  static bool Is(Kind k) { return k == Kind::kFieldDefinition; }
  const StringValue* description = nullptr;
  Name name;
  List<InputValueDefinition> arguments;
  const Type* type = nullptr;
  List<Directive> directives;
};

struct EnumValueDefinition : Node {
  static bool Is(Kind k) { return k == Kind::kEnumValueDefinition; }
  const StringValue* description = nullptr;
  Name name;
  List<Directive> directives;
};

// Base of the six type definitions and their extensions.
struct TypeDefinition : Definition {
  static bool Is(Kind k) {
    return (k >= Kind::kScalarTypeDefinition && k <= Kind::kInputObjectTypeDefinition &&
            k != Kind::kFieldDefinition && k != Kind::kInputValueDefinition &&
            k != Kind::kEnumValueDefinition) ||
           (k >= Kind::kScalarTypeExtension && k <= Kind::kInputObjectTypeExtension);
  }
  bool extension() const { return kind >= Kind::kScalarTypeExtension; }
  const StringValue* description = nullptr;  // always null for an extension
  Name name;
  List<Directive> directives;
};

struct ScalarTypeDefinition : TypeDefinition {
  static bool Is(Kind k) {
    return k == Kind::kScalarTypeDefinition || k == Kind::kScalarTypeExtension;
  }
};

struct ObjectTypeDefinition : TypeDefinition {
  static bool Is(Kind k) {
    return k == Kind::kObjectTypeDefinition || k == Kind::kObjectTypeExtension;
  }
  List<NamedType> interfaces;
  List<FieldDefinition> fields;
};

struct InterfaceTypeDefinition : TypeDefinition {
  static bool Is(Kind k) {
    return k == Kind::kInterfaceTypeDefinition || k == Kind::kInterfaceTypeExtension;
  }
  List<NamedType> interfaces;
  List<FieldDefinition> fields;
};

struct UnionTypeDefinition : TypeDefinition {
  static bool Is(Kind k) {
    return k == Kind::kUnionTypeDefinition || k == Kind::kUnionTypeExtension;
  }
  List<NamedType> types;
};

struct EnumTypeDefinition : TypeDefinition {
  static bool Is(Kind k) { return k == Kind::kEnumTypeDefinition || k == Kind::kEnumTypeExtension; }
  List<EnumValueDefinition> values;
};

struct InputObjectTypeDefinition : TypeDefinition {
  static bool Is(Kind k) {
    return k == Kind::kInputObjectTypeDefinition || k == Kind::kInputObjectTypeExtension;
  }
  List<InputValueDefinition> fields;
};

struct DirectiveLocationNode {
  Name name;
  DirectiveLocation location = DirectiveLocation::kQuery;
};

struct DirectiveDefinition : Definition {
  static bool Is(Kind k) { return k == Kind::kDirectiveDefinition; }
  const StringValue* description = nullptr;
  Name name;  // without the '@'
  List<InputValueDefinition> arguments;
  bool repeatable = false;
  List<DirectiveLocationNode> locations;
};

// True for the executable kinds (operations and fragments).
inline bool IsExecutableDefinition(Kind k) {
  return k == Kind::kOperationDefinition || k == Kind::kFragmentDefinition;
}

// ---- Document -----------------------------------------------------------------------

class Document;
using DocumentPtr = std::shared_ptr<const Document>;

// A parsed document: owns its source text and the arena holding its nodes.
// Built only by the parser (see parser.h).
class Document {
  struct ParserKey {
    explicit ParserKey() = default;
  };

 public:
  const Source& source() const { return source_; }
  // Every definition in source order.
  List<const Definition*> definitions() const { return definitions_; }
  // The operation definitions in source order.
  List<const OperationDefinition*> operations() const { return operations_; }
  // The fragment definitions in source order.
  List<const FragmentDefinition*> fragments() const { return fragments_; }
  // The first fragment definition of that name, or null.
  const FragmentDefinition* FindFragment(std::string_view name) const;
  // The first operation whose name equals `name` (empty: the first anonymous one), or null.
  const OperationDefinition* FindOperation(std::string_view name) const;

  // Number of lexical tokens parsed (excluding <EOF> and comments).
  uint32_t token_count() const { return token_count_; }

  // The bytes the document holds: the object itself, its text and name, and its arena's
  // blocks (for caches that bound the memory they keep).
  size_t MemoryBytes() const {
    return sizeof(Document) + source_.text().size() + source_.name().size() +
           arena_.BytesReserved();
  }

  SourceLocation LocationOf(uint32_t offset) const { return source_.LocationOf(offset); }
  SourceLocation LocationOf(const Node& node) const { return LocationOf(node.loc.start); }
  SourceLocation LocationOf(const Name& name) const { return LocationOf(name.start); }
  // The source text a node spans.
  std::string_view TextOf(const Node& node) const {
    return source_.text().substr(node.loc.start, node.loc.end - node.loc.start);
  }

  // Data that a later stage derives from the document alone and keeps with it, so that
  // every use of a cached document shares it (the executor keeps its collected fields
  // here). It must be safe to use from several threads at once; the document owns it.
  class Annex {
   public:
    virtual ~Annex() = default;
  };
  // The installed annex, or null.
  const Annex* annex() const { return annex_.load(std::memory_order_acquire); }
  // Installs `annex` unless one is already installed (then `annex` is dropped); returns
  // the one installed. Safe to race.
  const Annex* InstallAnnex(std::unique_ptr<Annex> annex) const;

  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  // For the parser only (ParserKey is private). *arena_block is the arena's first block
  // of `arena_block_size` bytes, allocated together with the document (and so known
  // only once the document's storage is).
  Document(ParserKey, std::string&& text, std::string&& source_name, std::byte* const* arena_block,
           size_t arena_block_size)
      : source_(Source::Adopt{}, std::move(text), std::move(source_name)),
        arena_(*arena_block, arena_block_size) {}

 private:
  friend class Parser;

  Source source_;
  Arena arena_;
  List<const Definition*> definitions_;
  List<const OperationDefinition*> operations_;
  List<const FragmentDefinition*> fragments_;
  std::unordered_map<std::string_view, const FragmentDefinition*> fragment_index_;
  uint32_t token_count_ = 0;
  mutable std::atomic<Annex*> annex_{nullptr};
};

}  // namespace graphql::ast

#endif  // GRAPHQL_LANGUAGE_AST_H_
