/*
 * Answers introspection queries by exposing the schema's own records as GraphQL objects.
 * ResolveSchemaField and ResolveTypeField are the entry points: they check that the operation
 * allows introspection and complete with a pointer to the schema or to a type. The resolvers bound
 * in IntrospectionBindings carry on from there, each casting its untyped source back to the record
 * its parent handed over. That pairing is a contract the compiler cannot check: a __Type is a
 * TypeRef and not a NamedType, a __Field is a schema::Field, and so on. Records are lent out by
 * pointer and not copied.
 */
#include "lib/graphql/execution/introspection.h"

#include <vector>

#include "lib/graphql/execution/operation.h"

namespace graphql::execution {

namespace {

using schema::TypeKind;
using schema::TypeRef;

// Lists over spans of schema records.
template <typename T, Resolved (*Element)(const T&)>
struct SpanList {
  // `l` is the address of the span object, not of its first item. Size, At and Complete must agree
  // on this, as the void pointer hides the type.
  static size_t Size(const void* l) { return static_cast<const std::span<const T>*>(l)->size(); }
  static Resolved At(const void* l, size_t i) {
    return Element((*static_cast<const std::span<const T>*>(l))[i]);
  }
  static constexpr ListAccess kAccess{&Size, &At};
  // `items` is a parameter of this call and its address goes into the Resolved. That works because
  // FieldCall::Complete walks the list before it returns; the Resolved must not be kept.
  static void Complete(FieldCall& call, std::span<const T> items) {
    call.Complete(Resolved::List(&items, &kAccess));
  }
};

// Goes through ref() because resolvers of __Type read their source as a TypeRef. Passing the
// NamedType itself would compile and then be read as the wrong type.
Resolved TypeOfNamed(const schema::NamedType* const& t) { return Resolved::Object(t->ref()); }
// For spans of pointers: the object is the record pointed to, not the slot in the span, so the
// slots may sit in a temporary vector.
template <typename T>
Resolved PointerElement(const T* const& p) {
  return Resolved::Object(p);
}
// For spans of records: the object is the item in place, so the storage behind the span must
// outlive its use.
template <typename T>
Resolved RecordElement(const T& r) {
  return Resolved::Object(&r);
}
// Locations are plain enum values with no record to point to, so each is written by its name.
Resolved LocationElement(const ast::DirectiveLocation& l) {
  return Resolved::Enum(ast::DirectiveLocationName(l));
}

using NamedTypeList = SpanList<const schema::NamedType*, &TypeOfNamed>;

// Valid only in resolvers bound to __Type, whose source is a TypeRef.
const TypeRef& Ref(FieldCall& c) { return c.Source<TypeRef>(); }
// The named type behind a __Type, or null for a list or non-null wrapper.
const schema::NamedType* Named(FieldCall& c) {
  const TypeRef& r = Ref(c);
  // A wrapper holds its inner type in of_type, so `named` is used only after IsNamed.
  return r.IsNamed() ? r.named : nullptr;
}

// The flag decides, not the text: a record that is not deprecated gives null whatever its reason
// holds.
Resolved Reason(const schema::Deprecation& d) {
  return d.deprecated ? Resolved::String(d.reason) : Resolved::Null();
}

// ---- __Schema ----

void SchemaDescription(FieldCall& c) {
  c.Complete(Resolved::String(c.Source<schema::Schema>().description()));
}
void SchemaTypes(FieldCall& c) {
  NamedTypeList::Complete(c, c.Source<schema::Schema>().types_by_name());
}
// A schema need not have each root type; a missing one, such as the subscription type, is written
// as null.
Resolved OptionalType(const schema::NamedType* t) {
  return t != nullptr ? Resolved::Object(t->ref()) : Resolved::Null();
}
void SchemaQueryType(FieldCall& c) {
  c.Complete(OptionalType(c.Source<schema::Schema>().query_type()));
}
void SchemaMutationType(FieldCall& c) {
  c.Complete(OptionalType(c.Source<schema::Schema>().mutation_type()));
}
void SchemaSubscriptionType(FieldCall& c) {
  c.Complete(OptionalType(c.Source<schema::Schema>().subscription_type()));
}
void SchemaDirectives(FieldCall& c) {
  SpanList<const schema::DirectiveDefinition*,
           &PointerElement<schema::DirectiveDefinition>>::Complete(c, c.Source<schema::Schema>()
                                                                          .directives_by_name());
}

// ---- __Type ----

void TypeKindField(FieldCall& c) { c.Complete(Resolved::Enum(schema::TypeKindName(Ref(c).kind))); }
// Null for wrappers: for [User!] a client gets no name here and has to follow ofType down to User.
void TypeName(FieldCall& c) {
  const schema::NamedType* t = Named(c);
  c.Complete(t ? Resolved::String(t->name()) : Resolved::Null());
}
void TypeDescription(FieldCall& c) {
  const schema::NamedType* t = Named(c);
  c.Complete(t ? Resolved::String(t->description()) : Resolved::Null());
}
void TypeFields(FieldCall& c) {
  const schema::NamedType* t = Named(c);
  // Types that cannot have fields answer null, which differs from the empty list of an object
  // whose fields were all filtered out.
  if (t == nullptr || (t->kind() != TypeKind::kObject && t->kind() != TypeKind::kInterface)) {
    return c.Complete(Resolved::Null());
  }
  // Arguments are read by position, so includeDeprecated has to be the first one declared in the
  // schema. Omitted or null counts as false.
  bool include_deprecated = c.args().Bool(0, false);
  std::vector<const schema::Field*> fields;
  fields.reserve(t->fields().size());
  for (const schema::Field& f : t->fields()) {
    // Hides the introspection fields themselves, whether marked as meta or named with the reserved
    // prefix.
    if (f.meta || f.name.starts_with("__")) continue;
    if (f.deprecation.deprecated && !include_deprecated) continue;
    fields.push_back(&f);
  }
  // The vector is local, but it holds pointers to the schema's fields and the list is written
  // before this function returns.
  SpanList<const schema::Field*, &PointerElement<schema::Field>>::Complete(c, fields);
}
// Applies to the same two kinds as TypeFields, since interfaces can implement interfaces too.
void TypeInterfaces(FieldCall& c) {
  const schema::NamedType* t = Named(c);
  if (t == nullptr || (t->kind() != TypeKind::kObject && t->kind() != TypeKind::kInterface)) {
    return c.Complete(Resolved::Null());
  }
  NamedTypeList::Complete(c, t->interfaces());
}
void TypePossibleTypes(FieldCall& c) {
  const schema::NamedType* t = Named(c);
  // Only abstract types have possible types; a concrete object answers null and does not list
  // itself.
  if (t == nullptr || !t->IsAbstract()) return c.Complete(Resolved::Null());
  NamedTypeList::Complete(c, t->possible_types());
}
void TypeEnumValues(FieldCall& c) {
  const schema::NamedType* t = Named(c);
  // Follows the pattern of TypeFields: null for another kind, then a filter on deprecation
  // controlled by argument 0.
  if (t == nullptr || t->kind() != TypeKind::kEnum) return c.Complete(Resolved::Null());
  bool include_deprecated = c.args().Bool(0, false);
  std::vector<const schema::EnumValue*> values;
  for (const schema::EnumValue& v : t->enum_values()) {
    if (v.deprecation.deprecated && !include_deprecated) continue;
    values.push_back(&v);
  }
  SpanList<const schema::EnumValue*, &PointerElement<schema::EnumValue>>::Complete(c, values);
}
void TypeInputFields(FieldCall& c) {
  const schema::NamedType* t = Named(c);
  if (t == nullptr || t->kind() != TypeKind::kInputObject) return c.Complete(Resolved::Null());
  // The input fields are lent straight from the schema without a filter, so deprecated ones are
  // listed and can be told by isDeprecated.
  SpanList<schema::InputValue, &RecordElement<schema::InputValue>>::Complete(c, t->input_fields());
}
// Peels off one wrapper per step. For [Int!]! a client meets non-null, list, non-null and then
// Int, where of_type is null and the chain ends.
void TypeOfType(FieldCall& c) {
  const TypeRef* of = Ref(c).of_type;
  c.Complete(of ? Resolved::Object(of) : Resolved::Null());
}
void TypeSpecifiedByURL(FieldCall& c) {
  const schema::NamedType* t = Named(c);
  // Anything but a scalar, wrappers included, answers null.
  if (t == nullptr || t->kind() != TypeKind::kScalar) return c.Complete(Resolved::Null());
  c.Complete(Resolved::String(t->specified_by_url()));
}

// ---- __Field ----

const schema::Field& F(FieldCall& c) { return c.Source<schema::Field>(); }
void FieldName(FieldCall& c) { c.Complete(Resolved::String(F(c).name)); }
void FieldDescription(FieldCall& c) { c.Complete(Resolved::String(F(c).description)); }
void FieldArgs(FieldCall& c) {
  // The span views the definition's own argument records, which is why RecordElement may take
  // their addresses.
  SpanList<schema::InputValue, &RecordElement<schema::InputValue>>::Complete(
      c, std::span<const schema::InputValue>(F(c).arguments));
}
// Hands over the whole TypeRef with its wrappers, so a String! field shows as non-null first and
// String is reached through ofType.
void FieldType(FieldCall& c) { c.Complete(Resolved::Object(F(c).type)); }
void FieldIsDeprecated(FieldCall& c) { c.Complete(Resolved::Bool(F(c).deprecation.deprecated)); }
void FieldDeprecationReason(FieldCall& c) { c.Complete(Reason(F(c).deprecation)); }

// ---- __InputValue ----

const schema::InputValue& IV(FieldCall& c) { return c.Source<schema::InputValue>(); }
// The resolvers of this group serve field arguments, directive arguments and input fields alike,
// as all three are schema::InputValue records.
void InputName(FieldCall& c) { c.Complete(Resolved::String(IV(c).name)); }
void InputDescription(FieldCall& c) { c.Complete(Resolved::String(IV(c).description)); }
void InputType(FieldCall& c) { c.Complete(Resolved::Object(IV(c).type)); }
// Gives the stored printed text of the default, not the literal in default_value that argument
// coercion applies.
void InputDefaultValue(FieldCall& c) { c.Complete(Resolved::String(IV(c).default_value_printed)); }
void InputIsDeprecated(FieldCall& c) { c.Complete(Resolved::Bool(IV(c).deprecation.deprecated)); }
void InputDeprecationReason(FieldCall& c) { c.Complete(Reason(IV(c).deprecation)); }

// ---- __EnumValue ----

const schema::EnumValue& EV(FieldCall& c) { return c.Source<schema::EnumValue>(); }
void EnumName(FieldCall& c) { c.Complete(Resolved::String(EV(c).name)); }
void EnumDescription(FieldCall& c) { c.Complete(Resolved::String(EV(c).description)); }
void EnumIsDeprecated(FieldCall& c) { c.Complete(Resolved::Bool(EV(c).deprecation.deprecated)); }
void EnumDeprecationReason(FieldCall& c) { c.Complete(Reason(EV(c).deprecation)); }

// ---- __Directive ----

const schema::DirectiveDefinition& D(FieldCall& c) {
  // The source was set by PointerElement in SchemaDirectives, so it is the definition itself and
  // not a pointer to a pointer.
  return c.Source<schema::DirectiveDefinition>();
}
void DirectiveName(FieldCall& c) { c.Complete(Resolved::String(D(c).name)); }
void DirectiveDescription(FieldCall& c) { c.Complete(Resolved::String(D(c).description)); }
void DirectiveLocations(FieldCall& c) {
  // The item type is the enum itself, so LocationElement is used in place of the record helpers.
  SpanList<ast::DirectiveLocation, &LocationElement>::Complete(
      c, std::span<const ast::DirectiveLocation>(D(c).locations));
}
void DirectiveArgs(FieldCall& c) {
  SpanList<schema::InputValue, &RecordElement<schema::InputValue>>::Complete(
      c, std::span<const schema::InputValue>(D(c).arguments));
}
void DirectiveIsRepeatable(FieldCall& c) { c.Complete(Resolved::Bool(D(c).repeatable)); }

}  // namespace

std::span<const ObjectBinding> IntrospectionBindings() {
  // Built on the first call and kept for the life of the program, so the returned span stays
  // valid. The names must match the introspection types in the schema: a declared field that is
  // missing here becomes an internal fault once an operation selects it.
  static const std::vector<ObjectBinding> kBindings = {
      {"__Schema",
       {{"description", &SchemaDescription},
        {"types", &SchemaTypes},
        {"queryType", &SchemaQueryType},
        {"mutationType", &SchemaMutationType},
        {"subscriptionType", &SchemaSubscriptionType},
        {"directives", &SchemaDirectives}}},
      {"__Type",
       {{"kind", &TypeKindField},
        {"name", &TypeName},
        {"description", &TypeDescription},
        {"fields", &TypeFields},
        {"interfaces", &TypeInterfaces},
        {"possibleTypes", &TypePossibleTypes},
        {"enumValues", &TypeEnumValues},
        {"inputFields", &TypeInputFields},
        {"ofType", &TypeOfType},
        {"specifiedByURL", &TypeSpecifiedByURL}}},
      {"__Field",
       {{"name", &FieldName},
        {"description", &FieldDescription},
        {"args", &FieldArgs},
        {"type", &FieldType},
        {"isDeprecated", &FieldIsDeprecated},
        {"deprecationReason", &FieldDeprecationReason}}},
      {"__InputValue",
       {{"name", &InputName},
        {"description", &InputDescription},
        {"type", &InputType},
        {"defaultValue", &InputDefaultValue},
        {"isDeprecated", &InputIsDeprecated},
        {"deprecationReason", &InputDeprecationReason}}},
      {"__EnumValue",
       {{"name", &EnumName},
        {"description", &EnumDescription},
        {"isDeprecated", &EnumIsDeprecated},
        {"deprecationReason", &EnumDeprecationReason}}},
      {"__Directive",
       {{"name", &DirectiveName},
        {"description", &DirectiveDescription},
        {"locations", &DirectiveLocations},
        {"args", &DirectiveArgs},
        {"isRepeatable", &DirectiveIsRepeatable}}},
  };
  return kBindings;
}

void ResolveSchemaField(FieldCall& call) {
  // Fail records the error and the field yields null. The check stands at both entry points
  // because either field can be selected without the other; the resolvers below them do not repeat
  // it.
  if (!call.operation().introspection) return call.Fail("introspection disabled");
  call.Complete(Resolved::Object(&call.schema()));
}

void ResolveTypeField(FieldCall& call) {
  if (!call.operation().introspection) return call.Fail("introspection disabled");
  // Argument 0 is the type's name. A name the schema does not know gives null without an error, so
  // clients can probe for a type.
  const schema::NamedType* t = call.schema().FindType(call.args().String(0));
  call.Complete(t != nullptr ? Resolved::Object(t->ref()) : Resolved::Null());
}

}  // namespace graphql::execution
