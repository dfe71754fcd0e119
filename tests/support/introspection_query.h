// The introspection query a GraphQL IDE sends when it opens (the schema, every type with
// its fields, arguments and input fields, and type references eight levels deep), as one
// line: it can stand inside a JSON string as it is. Header only.
#ifndef ATT_TESTS_SUPPORT_INTROSPECTION_QUERY_H_
#define ATT_TESTS_SUPPORT_INTROSPECTION_QUERY_H_

#include <string_view>

namespace att::e2e {

inline constexpr std::string_view kIdeIntrospectionQuery =
    "query IntrospectionQuery { __schema { queryType { name } mutationType { name } "
    "subscriptionType { name } types { ...FullType } directives { name description "
    "locations args { ...InputValue } } } } fragment FullType on __Type { kind name "
    "description fields(includeDeprecated: true) { name description args { ...InputValue "
    "} type { ...TypeRef } isDeprecated deprecationReason } inputFields { ...InputValue } "
    "interfaces { ...TypeRef } enumValues(includeDeprecated: true) { name description "
    "isDeprecated deprecationReason } possibleTypes { ...TypeRef } } fragment InputValue "
    "on __InputValue { name description type { ...TypeRef } defaultValue } fragment "
    "TypeRef on __Type { kind name ofType { kind name ofType { kind name ofType { kind "
    "name ofType { kind name ofType { kind name ofType { kind name ofType { kind name } "
    "} } } } } } }";

}  // namespace att::e2e

#endif  // ATT_TESTS_SUPPORT_INTROSPECTION_QUERY_H_
