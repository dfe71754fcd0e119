// Writes a loaded schema back as SDL, the way the reference implementation's
// printSchema does, so that the text describes exactly what introspection reports:
//
//   std::string sdl = graphql::schema::PrintSchema(*schema);
//
// - The schema definition (`schema { query: ... }`) only when the schema has a
//   description or a root type that does not have its conventional name (Query,
//   Mutation, Subscription), or a type of a conventional name that is not that root.
// - Then the directives the sources declared, then their named types, each in
//   declaration order; the prelude's scalars, directives and introspection types are left
//   out (loading the text puts them back). Definitions are separated by one blank line;
//   the text ends in a line feed.
// - Descriptions as block strings above what they describe; arguments on one line
//   unless one of them has a description, then one per line. Defaults as introspection's
//   defaultValue gives them; `@deprecated` (with its reason unless it is the default
//   "No longer supported") on fields, arguments, input fields and enum values;
//   `@specifiedBy(url:)` on scalars. Other directives applied in the sources are not
//   part of what is served and are not written.
// - Object types and interfaces list their own fields only (not __schema and __type),
//   extensions merged into the type they extend.
//
// Loading the result with LoadSchema gives a schema whose introspection equals the
// original's.
#ifndef GRAPHQL_SCHEMA_PRINT_SCHEMA_H_
#define GRAPHQL_SCHEMA_PRINT_SCHEMA_H_

#include <string>

#include "lib/graphql/schema/schema.h"

namespace graphql::schema {

std::string PrintSchema(const Schema& schema);

}  // namespace graphql::schema

#endif  // GRAPHQL_SCHEMA_PRINT_SCHEMA_H_
