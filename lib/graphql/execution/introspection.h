// Resolvers of the introspection types, served from the loaded schema (internal).
#ifndef GRAPHQL_EXECUTION_INTROSPECTION_H_
#define GRAPHQL_EXECUTION_INTROSPECTION_H_

#include <span>

#include "lib/graphql/execution/field.h"

namespace graphql::execution {

// Bindings of __Schema, __Type, __Field, __InputValue, __EnumValue and __Directive. The
// sources are the schema's own records: __Type reads a schema::TypeRef, __Field a
// schema::Field, __InputValue a schema::InputValue, __EnumValue a schema::EnumValue,
// __Directive a schema::DirectiveDefinition, __Schema the schema::Schema.
std::span<const ObjectBinding> IntrospectionBindings();

// Query.__schema and Query.__type(name:); both answer "introspection disabled" when the
// operation's introspection switch is off.
void ResolveSchemaField(FieldCall& call);
void ResolveTypeField(FieldCall& call);

}  // namespace graphql::execution

#endif  // GRAPHQL_EXECUTION_INTROSPECTION_H_
