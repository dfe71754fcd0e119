// The GraphQL type system (October 2021 specification, sections 3 and 4) as a read-only
// model for validation and execution, and the loader that builds it from SDL sources.
//
// A Schema is built once by LoadSchema and then only read; share it as
// std::shared_ptr<const Schema> across threads. All names, descriptions and AST pointers
// in it point into the parsed sources, which the Schema keeps alive.
//
// What the loader puts in every schema (the built-in prelude, loaded before the caller's
// sources): the scalars Int, Float, String, Boolean, ID; the directives @include, @skip,
// @deprecated(reason: String = "No longer supported"), @specifiedBy(url: String!) and
// @defer(if: Boolean = true, label: String) on FRAGMENT_SPREAD | INLINE_FRAGMENT; the
// introspection types __Schema, __Type, __Field, __InputValue, __EnumValue, __Directive,
// __TypeKind, __DirectiveLocation. The query type additionally gets the meta fields
// `__schema: __Schema!` and `__type(name: String!): __Type` appended after its own fields
// (Field::meta is true; introspection must not list them). `__typename` is not attached to
// any type: it is valid on every object, interface and union; see Schema::typename_field().
//
// Extensions: `extend type X` where no X exists yet creates the object type X and appends
// its fields (so a schema of extensions only can declare its root types); every other
// extension needs its base type, of the same kind.
#ifndef GRAPHQL_SCHEMA_SCHEMA_H_
#define GRAPHQL_SCHEMA_SCHEMA_H_

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/graphql/language/ast.h"
#include "lib/graphql/language/error.h"
#include "lib/graphql/language/source.h"

namespace graphql::schema {

// __TypeKind, in the order introspection declares it.
enum class TypeKind : uint8_t {
  kScalar,
  kObject,
  kInterface,
  kUnion,
  kEnum,
  kInputObject,
  kList,
  kNonNull,
};
// "SCALAR", "OBJECT", ..., "NON_NULL".
std::string_view TypeKindName(TypeKind kind);

class NamedType;

// A type reference: a named type, or a list of / non-null of another reference.
// Schema-owned references live as long as the Schema; a validator may make its own (for
// the variable types of a request) with TypeRefPool.
struct TypeRef {
  TypeKind kind = TypeKind::kScalar;  // kList, kNonNull, or the named type's kind
  const TypeRef* of_type = nullptr;   // set for kList and kNonNull
  const NamedType* named = nullptr;   // the innermost named type, at every level

  bool IsNonNull() const { return kind == TypeKind::kNonNull; }
  bool IsList() const { return kind == TypeKind::kList; }
  bool IsNamed() const { return of_type == nullptr; }
  // Without an outer non-null (String! -> String; others unchanged).
  const TypeRef& Nullable() const { return IsNonNull() ? *of_type : *this; }
  // GraphQL syntax: "[String!]!".
  std::string ToString() const;
  void AppendTo(std::string& out) const;
};

// Structural equality of references ([A!] == [A!]).
bool SameType(const TypeRef& a, const TypeRef& b);

// Owns TypeRefs made outside the loader. Not thread-safe; the Schema itself is not
// changed by it.
class TypeRefPool {
 public:
  const TypeRef* Named(const NamedType* type);
  const TypeRef* ListOf(const TypeRef* of);
  const TypeRef* NonNullOf(const TypeRef* of);

 private:
  std::vector<std::unique_ptr<TypeRef>> refs_;
};

struct Deprecation {
  bool deprecated = false;
  // The reason of @deprecated; "No longer supported" when the directive has none;
  // nullopt when not deprecated or given `reason: null`.
  std::optional<std::string_view> reason;
};

// An argument of a field or directive, or a field of an input object.
struct InputValue {
  std::string_view name;
  std::optional<std::string_view> description;
  const TypeRef* type = nullptr;
  // The default value as written, or null when there is none.
  const ast::Value* default_value = nullptr;
  // The default in GraphQL syntax as introspection reports it (see PrintValueAsLiteral);
  // nullopt when there is none.
  std::optional<std::string> default_value_printed;
  Deprecation deprecation;
  const ast::InputValueDefinition* ast = nullptr;
};

struct Field {
  std::string_view name;
  std::optional<std::string_view> description;
  std::vector<InputValue> arguments;  // declaration order
  const TypeRef* type = nullptr;
  Deprecation deprecation;
  // An introspection entry point (__schema, __type, __typename) rather than a field of
  // the type's own; introspection leaves these out of `fields`.
  bool meta = false;
  const ast::FieldDefinition* ast = nullptr;  // null for __typename

  const InputValue* FindArgument(std::string_view name) const;
};

struct EnumValue {
  std::string_view name;
  std::optional<std::string_view> description;
  Deprecation deprecation;
  const ast::EnumValueDefinition* ast = nullptr;
};

// A named type of any kind. Members that do not apply to a kind stay empty.
class NamedType {
 public:
  TypeKind kind() const { return kind_; }
  std::string_view name() const { return name_; }
  std::optional<std::string_view> description() const { return description_; }
  // @specifiedBy(url:) of a scalar.
  std::optional<std::string_view> specified_by_url() const { return specified_by_url_; }
  // True for the prelude's scalars and introspection types.
  bool builtin() const { return builtin_; }
  // The reference made of this type alone, and the non-null reference to it.
  const TypeRef* ref() const { return &ref_; }
  const TypeRef* non_null_ref() const { return &non_null_ref_; }

  bool IsComposite() const {  // object, interface or union
    return kind_ == TypeKind::kObject || kind_ == TypeKind::kInterface || kind_ == TypeKind::kUnion;
  }
  bool IsAbstract() const { return kind_ == TypeKind::kInterface || kind_ == TypeKind::kUnion; }
  bool IsLeaf() const { return kind_ == TypeKind::kScalar || kind_ == TypeKind::kEnum; }
  bool IsInputType() const {
    return kind_ == TypeKind::kScalar || kind_ == TypeKind::kEnum ||
           kind_ == TypeKind::kInputObject;
  }
  bool IsOutputType() const { return kind_ != TypeKind::kInputObject; }

  // Object and interface: fields in declaration order (extensions append), the query
  // type's meta fields last.
  std::span<const Field> fields() const { return fields_; }
  const Field* FindField(std::string_view name) const;
  // Object and interface: the interfaces it implements, in declaration order.
  std::span<const NamedType* const> interfaces() const { return interfaces_; }
  // Union: its members in declaration order. Interface: the object types implementing
  // it, in type declaration order.
  std::span<const NamedType* const> possible_types() const { return possible_types_; }
  // Enum values in declaration order.
  std::span<const EnumValue> enum_values() const { return enum_values_; }
  const EnumValue* FindEnumValue(std::string_view name) const;
  // Input object fields in declaration order.
  std::span<const InputValue> input_fields() const { return input_fields_; }
  const InputValue* FindInputField(std::string_view name) const;

  // The definition (none for an object type made by extensions alone, see the header
  // comment) followed by the extensions it was built from, in source order.
  std::span<const ast::TypeDefinition* const> ast_nodes() const { return ast_nodes_; }

 private:
  friend class SchemaBuilder;
  friend class Schema;
  NamedType() = default;

  TypeKind kind_ = TypeKind::kScalar;
  std::string_view name_;
  std::optional<std::string_view> description_;
  std::optional<std::string_view> specified_by_url_;
  bool builtin_ = false;
  TypeRef ref_;
  TypeRef non_null_ref_;
  std::vector<Field> fields_;
  std::unordered_map<std::string_view, uint32_t> field_index_;
  std::vector<const NamedType*> interfaces_;
  std::vector<const NamedType*> possible_types_;
  std::vector<EnumValue> enum_values_;
  std::vector<InputValue> input_fields_;
  std::vector<const ast::TypeDefinition*> ast_nodes_;
  std::vector<const NamedType*> implementing_interfaces_;  // interfaces implementing this one
};

struct DirectiveDefinition {
  std::string_view name;  // without '@'
  std::optional<std::string_view> description;
  std::vector<InputValue> arguments;
  std::vector<ast::DirectiveLocation> locations;  // declaration order
  bool repeatable = false;
  bool builtin = false;
  const ast::DirectiveDefinition* ast = nullptr;

  bool HasLocation(ast::DirectiveLocation location) const {
    return (location_mask >> static_cast<int>(location)) & 1u;
  }
  const InputValue* FindArgument(std::string_view name) const;
  uint32_t location_mask = 0;  // bit i set for DirectiveLocation i
};

class Schema {
 public:
  std::optional<std::string_view> description() const { return description_; }
  const NamedType* query_type() const { return query_type_; }
  const NamedType* mutation_type() const { return mutation_type_; }
  const NamedType* subscription_type() const { return subscription_type_; }
  // The root type of an operation type, or null when the schema has none.
  const NamedType* RootType(ast::OperationType operation) const;

  const NamedType* FindType(std::string_view name) const;
  // Every named type in declaration order (prelude first).
  std::span<const NamedType* const> types() const { return types_; }
  // Every named type sorted by name in byte order (introspection's __schema.types order).
  std::span<const NamedType* const> types_by_name() const { return types_by_name_; }

  const DirectiveDefinition* FindDirective(std::string_view name) const;
  // Every directive in declaration order (prelude first).
  std::span<const DirectiveDefinition* const> directives() const { return directives_; }
  // Sorted by name in byte order.
  std::span<const DirectiveDefinition* const> directives_by_name() const {
    return directives_by_name_;
  }

  // `__typename: String!`, valid on every composite type.
  const Field& typename_field() const { return *typename_field_; }
  // `__schema: __Schema!` and `__type(name: String!): __Type`, also reachable through
  // query_type()->FindField.
  const Field& schema_field() const { return *schema_field_; }
  const Field& type_field() const { return *type_field_; }

  // The field `name` of a composite type as a validator sees it: the type's own fields
  // plus __typename on every composite type (and __schema/__type on the query type).
  // Null when there is none (a union has only __typename).
  const Field* FindFieldOf(const NamedType& type, std::string_view name) const;

  // Whether `object` is a possible type of `abstract` (a union member, or an object or
  // interface implementing the interface). For an object `abstract`, whether they are
  // the same type.
  bool IsPossibleType(const NamedType& abstract, const NamedType& object) const;
  // Whether `sub` may stand where `super` is expected: equal, a possible type, or an
  // interface implementing it.
  bool IsSubType(const NamedType& super, const NamedType& sub) const;
  // Whether values of `sub` fit a position of type `super` (covariant output types:
  // non-null fits nullable, lists element-wise, named types by IsSubType).
  bool IsTypeSubTypeOf(const TypeRef& sub, const TypeRef& super) const;
  // Whether two composite types can share an object (used by fragment spread checks).
  bool DoTypesOverlap(const NamedType& a, const NamedType& b) const;

  // The schema reference of an AST type, if every named type in it exists. Refs are made
  // in `pool` (the Schema is never written to).
  const TypeRef* TypeFromAst(const ast::Type& type, TypeRefPool& pool) const;

  // The parsed sources (prelude first), kept alive by the schema.
  std::span<const ast::DocumentPtr> documents() const { return documents_; }

  ~Schema();
  Schema(const Schema&) = delete;
  Schema& operator=(const Schema&) = delete;

 private:
  friend class SchemaBuilder;
  Schema();

  std::optional<std::string_view> description_;
  const NamedType* query_type_ = nullptr;
  const NamedType* mutation_type_ = nullptr;
  const NamedType* subscription_type_ = nullptr;
  std::vector<std::unique_ptr<NamedType>> owned_types_;
  std::vector<const NamedType*> types_;
  std::vector<const NamedType*> types_by_name_;
  std::unordered_map<std::string_view, const NamedType*> type_index_;
  std::vector<std::unique_ptr<DirectiveDefinition>> owned_directives_;
  std::vector<const DirectiveDefinition*> directives_;
  std::vector<const DirectiveDefinition*> directives_by_name_;
  std::unordered_map<std::string_view, const DirectiveDefinition*> directive_index_;
  std::vector<std::unique_ptr<TypeRef>> owned_refs_;
  std::unique_ptr<Field> typename_field_;
  const Field* schema_field_ = nullptr;
  const Field* type_field_ = nullptr;
  std::unique_ptr<Field> schema_field_owned_;  // used when there is no query type
  std::unique_ptr<Field> type_field_owned_;
  std::vector<ast::DocumentPtr> documents_;
};

using SchemaPtr = std::shared_ptr<const Schema>;

// One SDL source: the name errors are reported under, and the text.
struct SchemaSource {
  std::string name;
  std::string text;
};

// Loads the prelude, then `sources` in order, and validates the result as a schema
// (section 3). Returns the schema, or every error found, in source order and by position
// within a source (a syntax error stops at its source: then that is the parser's error,
// the only one). Each error (error.h) has the message ("There can be only one type named
// \"Staff\"."), one 1-based location, its byte offset and the name of its source.
std::expected<SchemaPtr, std::vector<Error>> LoadSchema(std::span<const SchemaSource> sources);

// A load error as "name:line: message", e.g.
// "../graphqls/staff.graphqls:12: Unknown type \"Foo\".".
std::string LoadErrorText(const Error& error);

// The prelude's SDL text, as loaded under the name "prelude.graphql".
std::string_view PreludeSource();
inline constexpr std::string_view kPreludeName = "prelude.graphql";

}  // namespace graphql::schema

#endif  // GRAPHQL_SCHEMA_SCHEMA_H_
