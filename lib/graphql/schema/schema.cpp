/*
 * Answers the questions that validation and execution put to a loaded schema: lookups by name,
 * subtype and overlap checks between types, and turning AST types into type references. Named
 * types are compared by address, so both sides of a comparison must come from the same schema.
 * List and non-null wrappers may be separate objects for the same type, so they are compared by
 * walking down to the named type. Schema's methods here are const and leave it unchanged; new
 * wrappers go into a TypeRefPool supplied by the caller.
 */
#include "lib/graphql/schema/schema.h"

#include <fmt/format.h>

#include <algorithm>

namespace graphql::schema {

std::string_view TypeKindName(TypeKind kind) {
  switch (kind) {
    case TypeKind::kScalar:
      return "SCALAR";
    case TypeKind::kObject:
      return "OBJECT";
    case TypeKind::kInterface:
      return "INTERFACE";
    case TypeKind::kUnion:
      return "UNION";
    case TypeKind::kEnum:
      return "ENUM";
    case TypeKind::kInputObject:
      return "INPUT_OBJECT";
    case TypeKind::kList:
      return "LIST";
    case TypeKind::kNonNull:
      return "NON_NULL";
  }
  // Reached only for a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new kind is not handled.
  return "SCALAR";
}

// Recurses from the outermost wrapper inwards: for [String!]! the non-null level first lets the
// list write "[String!]" and then adds the final "!".
void TypeRef::AppendTo(std::string& out) const {
  if (kind == TypeKind::kList) {
    out += '[';
    of_type->AppendTo(out);
    out += ']';
  } else if (kind == TypeKind::kNonNull) {
    of_type->AppendTo(out);
    out += '!';
  } else {
    out += named->name();
  }
}

std::string TypeRef::ToString() const {
  std::string out;
  AppendTo(out);
  return out;
}

// Walks both references down in step. Since `named` holds the innermost type at every level, A and
// B in [A!] and [B!] are told apart at the first step.
bool SameType(const TypeRef& a, const TypeRef& b) {
  const TypeRef* x = &a;
  const TypeRef* y = &b;
  while (true) {
    if (x == y) return true;
    if (x->kind != y->kind || x->named != y->named) return false;
    if (x->IsNamed() || y->IsNamed()) return x->IsNamed() && y->IsNamed();
    x = x->of_type;
    y = y->of_type;
  }
}

const TypeRef* TypeRefPool::Named(const NamedType* type) { return type->ref(); }

// Each TypeRef has its own heap allocation, so returned pointers stay valid when refs_ grows. They
// last as long as the pool, and `of` must live as long as the result is used.
const TypeRef* TypeRefPool::ListOf(const TypeRef* of) {
  auto ref = std::make_unique<TypeRef>();
  ref->kind = TypeKind::kList;
  ref->of_type = of;
  ref->named = of->named;
  refs_.push_back(std::move(ref));
  return refs_.back().get();
}

const TypeRef* TypeRefPool::NonNullOf(const TypeRef* of) {
  auto ref = std::make_unique<TypeRef>();
  ref->kind = TypeKind::kNonNull;
  ref->of_type = of;
  ref->named = of->named;
  refs_.push_back(std::move(ref));
  return refs_.back().get();
}

namespace {
template <typename T>
const T* FindByName(std::span<const T> items, std::string_view name) {
  for (const T& item : items) {
    if (item.name == name) return &item;
  }
  return nullptr;
}
}  // namespace

const InputValue* Field::FindArgument(std::string_view arg) const {
  return FindByName<InputValue>(arguments, arg);
}

const InputValue* DirectiveDefinition::FindArgument(std::string_view arg) const {
  return FindByName<InputValue>(arguments, arg);
}

const Field* NamedType::FindField(std::string_view name) const {
  // The index stores positions in fields_, so the two must be kept in step.
  auto it = field_index_.find(name);
  return it == field_index_.end() ? nullptr : &fields_[it->second];
}

const EnumValue* NamedType::FindEnumValue(std::string_view name) const {
  return FindByName<EnumValue>(enum_values_, name);
}

const InputValue* NamedType::FindInputField(std::string_view name) const {
  return FindByName<InputValue>(input_fields_, name);
}

Schema::Schema() = default;
Schema::~Schema() = default;

const NamedType* Schema::RootType(ast::OperationType operation) const {
  switch (operation) {
    case ast::OperationType::kQuery:
      return query_type_;
    case ast::OperationType::kMutation:
      return mutation_type_;
    case ast::OperationType::kSubscription:
      return subscription_type_;
  }
  return nullptr;
}

const NamedType* Schema::FindType(std::string_view name) const {
  auto it = type_index_.find(name);
  return it == type_index_.end() ? nullptr : it->second;
}

const DirectiveDefinition* Schema::FindDirective(std::string_view name) const {
  auto it = directive_index_.find(name);
  return it == directive_index_.end() ? nullptr : it->second;
}

const Field* Schema::FindFieldOf(const NamedType& type, std::string_view name) const {
  if (!type.IsComposite()) return nullptr;
  // Answered before the type's own fields because no type lists `__typename`; this is also how a
  // union, which has no fields, gets its one field.
  if (name == "__typename") return typename_field_.get();
  return type.FindField(name);
}

bool Schema::IsPossibleType(const NamedType& abstract, const NamedType& object) const {
  if (&abstract == &object) return true;
  if (!abstract.IsAbstract()) return false;
  auto possible = abstract.possible_types();
  return std::find(possible.begin(), possible.end(), &object) != possible.end();
}

bool Schema::IsSubType(const NamedType& super, const NamedType& sub) const {
  if (&super == &sub) return true;
  if (super.kind() == TypeKind::kUnion) return IsPossibleType(super, sub);
  if (super.kind() != TypeKind::kInterface) return false;
  if (sub.kind() == TypeKind::kObject) return IsPossibleType(super, sub);
  if (sub.kind() == TypeKind::kInterface) {
    // possible_types of an interface lists object types only, so interfaces that implement it are
    // looked up in their own list.
    const auto& impls = super.implementing_interfaces_;
    return std::find(impls.begin(), impls.end(), &sub) != impls.end();
  }
  return false;
}

// Peels wrappers in a fixed order. A non-null `super` must be tested first, otherwise stripping
// `sub` would let String! fail against String!. For [Cat!]! against [Animal], the outer non-null
// of `sub` is dropped, the lists are matched, the inner non-null is dropped, and Cat is checked
// against Animal.
bool Schema::IsTypeSubTypeOf(const TypeRef& sub, const TypeRef& super) const {
  if (&sub == &super) return true;
  if (super.IsNonNull()) {
    return sub.IsNonNull() && IsTypeSubTypeOf(*sub.of_type, *super.of_type);
  }
  if (sub.IsNonNull()) return IsTypeSubTypeOf(*sub.of_type, super);
  if (super.IsList()) return sub.IsList() && IsTypeSubTypeOf(*sub.of_type, *super.of_type);
  if (sub.IsList()) return false;
  if (sub.named == super.named) return true;
  return super.named->IsAbstract() &&
         (sub.named->kind() == TypeKind::kInterface || sub.named->kind() == TypeKind::kObject) &&
         IsSubType(*super.named, *sub.named);
}

bool Schema::DoTypesOverlap(const NamedType& a, const NamedType& b) const {
  if (&a == &b) return true;
  if (a.IsAbstract()) {
    if (b.IsAbstract()) {
      // Two different abstract types overlap when some object type belongs to both, so an
      // interface without implementing objects overlaps only itself.
      for (const NamedType* t : a.possible_types()) {
        if (IsPossibleType(b, *t)) return true;
      }
      return false;
    }
    return IsSubType(a, b);
  }
  if (b.IsAbstract()) return IsSubType(b, a);
  return false;
}

// An unknown name at any depth makes the whole result null. For [ID!]! the ID and ID! references
// belong to the schema, and only the list and the outer non-null are made in the pool, which must
// outlive the result.
const TypeRef* Schema::TypeFromAst(const ast::Type& type, TypeRefPool& pool) const {
  switch (type.kind) {
    case ast::Kind::kNamedType: {
      const NamedType* named = FindType(static_cast<const ast::NamedType&>(type).name.value);
      return named == nullptr ? nullptr : named->ref();
    }
    case ast::Kind::kListType: {
      const TypeRef* of = TypeFromAst(*static_cast<const ast::ListType&>(type).type, pool);
      return of == nullptr ? nullptr : pool.ListOf(of);
    }
    case ast::Kind::kNonNullType: {
      const TypeRef* of = TypeFromAst(*static_cast<const ast::NonNullType&>(type).type, pool);
      if (of == nullptr) return nullptr;
      return of->IsNamed() ? of->named->non_null_ref() : pool.NonNullOf(of);
    }
    default:
      return nullptr;
  }
}

std::string LoadErrorText(const Error& error) {
  const uint32_t line = error.locations.empty() ? 0 : error.locations.front().line;
  return fmt::format("{}:{}: {}", error.source_name, line, error.message);
}

}  // namespace graphql::schema
