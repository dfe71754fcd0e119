/*
 * Holds the name tables and lookups behind the syntax tree. Enum values index the name tables
 * directly, so enum order and table order must change together. The Document functions search
 * lists and an index that are already filled, and manage one lazily installed annex, the only
 * state changed here after parsing, through an atomic pointer.
 */
#include "lib/graphql/language/ast.h"

#include <array>

namespace graphql::ast {

std::string_view KindName(Kind kind) {
  static constexpr std::array<std::string_view, 42> kNames = {
      "Document",
      "OperationDefinition",
      "VariableDefinition",
      "SelectionSet",
      "Field",
      "FragmentSpread",
      "InlineFragment",
      "FragmentDefinition",
      "Argument",
      "Directive",
      "Variable",
      "IntValue",
      "FloatValue",
      "StringValue",
      "BooleanValue",
      "NullValue",
      "EnumValue",
      "ListValue",
      "ObjectValue",
      "ObjectField",
      "NamedType",
      "ListType",
      "NonNullType",
      "SchemaDefinition",
      "OperationTypeDefinition",
      "ScalarTypeDefinition",
      "ObjectTypeDefinition",
      "FieldDefinition",
      "InputValueDefinition",
      "InterfaceTypeDefinition",
      "UnionTypeDefinition",
      "EnumTypeDefinition",
      "EnumValueDefinition",
      "InputObjectTypeDefinition",
      "DirectiveDefinition",
      "SchemaExtension",
      "ScalarTypeExtension",
      "ObjectTypeExtension",
      "InterfaceTypeExtension",
      "UnionTypeExtension",
      "EnumTypeExtension",
      "InputObjectTypeExtension",
  };
  // Ties the table size to the last enumerator, but not the order or the spelling: two swapped
  // names, or a missing one that leaves an empty string at the end, would still compile.
  static_assert(static_cast<size_t>(Kind::kInputObjectTypeExtension) + 1 == kNames.size());
  return kNames[static_cast<size_t>(kind)];
}

std::string_view OperationTypeName(OperationType op) {
  switch (op) {
    case OperationType::kQuery:
      return "query";
    case OperationType::kMutation:
      return "mutation";
    case OperationType::kSubscription:
      return "subscription";
  }
  // Reached only when op holds a value outside the enumerators.
  return "query";
}

namespace {
constexpr std::array<std::string_view, kDirectiveLocationCount> kLocationNames = {
    "QUERY",
    "MUTATION",
    "SUBSCRIPTION",
    "FIELD",
    "FRAGMENT_DEFINITION",
    "FRAGMENT_SPREAD",
    "INLINE_FRAGMENT",
    "VARIABLE_DEFINITION",
    "SCHEMA",
    "SCALAR",
    "OBJECT",
    "FIELD_DEFINITION",
    "ARGUMENT_DEFINITION",
    "INTERFACE",
    "UNION",
    "ENUM",
    "ENUM_VALUE",
    "INPUT_OBJECT",
    "INPUT_FIELD_DEFINITION",
};
static_assert(static_cast<int>(DirectiveLocation::kInputFieldDefinition) + 1 ==
              kDirectiveLocationCount);
}  // namespace

std::string_view DirectiveLocationName(DirectiveLocation location) {
  return kLocationNames[static_cast<size_t>(location)];
}

// Matches exactly, including case, and turns the index into the enum: "OBJECT" is entry 10, hence
// kObject. On failure *out is left untouched.
bool ParseDirectiveLocation(std::string_view name, DirectiveLocation* out) {
  for (size_t i = 0; i < kLocationNames.size(); ++i) {
    if (kLocationNames[i] == name) {
      *out = static_cast<DirectiveLocation>(i);
      return true;
    }
  }
  return false;
}

const NamedType& InnermostType(const Type& type) {
  const Type* t = &type;
  // [Foo!]! takes three steps: non-null, list, non-null, then Foo. Whatever is neither named nor
  // list is cast to NonNullType, so only type references may come in, with no null inner type.
  while (t->kind != Kind::kNamedType) {
    t = t->kind == Kind::kListType ? static_cast<const ListType*>(t)->type
                                   : static_cast<const NonNullType*>(t)->type;
  }
  return *static_cast<const NamedType*>(t);
}

// The annex goes before the members do, so its destructor can still use the source and arena.
// Deleting null is harmless.
Document::~Document() { delete annex_.load(std::memory_order_acquire); }

const Document::Annex* Document::InstallAnnex(std::unique_ptr<Annex> annex) const {
  Annex* expected = nullptr;
  // Passes get(), so the unique_ptr still owns the annex if another thread wins; the loser is then
  // freed on return and expected holds the winner. Release order publishes the annex contents to
  // threads that load the pointer.
  if (annex_.compare_exchange_strong(expected, annex.get(), std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
    return annex.release();
  }
  return expected;
}

const FragmentDefinition* Document::FindFragment(std::string_view name) const {
  // A non-empty index is taken as complete: a miss returns null without scanning the list.
  if (!fragment_index_.empty()) {
    auto it = fragment_index_.find(name);
    return it == fragment_index_.end() ? nullptr : it->second;
  }
  for (const FragmentDefinition* f : fragments_) {
    if (f->name.value == name) return f;
  }
  return nullptr;
}

const OperationDefinition* Document::FindOperation(std::string_view name) const {
  for (const OperationDefinition* op : operations_) {
    // Anonymous operations have an empty name, so an empty argument finds the first of them.
    if (op->name.value == name) return op;
  }
  return nullptr;
}

}  // namespace graphql::ast
