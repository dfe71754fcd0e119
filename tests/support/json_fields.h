// Counting the field values of a GraphQL response, the measure of the executor's budget
// of completed fields: one per member of an object, at any depth. Header only, over the
// engine's JSON values: the including target links graphql_json (the fuzz targets build it
// from source).
#ifndef ATT_TESTS_SUPPORT_JSON_FIELDS_H_
#define ATT_TESTS_SUPPORT_JSON_FIELDS_H_

#include <cstddef>

#include "lib/graphql/json/json.h"

namespace att::e2e {

// Members of every object in `v`, nested ones included; arrays count only what they hold.
inline size_t FieldValues(const graphql::json::Value& v) {
  size_t n = 0;
  if (v.is_object()) {
    for (const auto& m : v.as_object()) n += 1 + FieldValues(m.value);
  } else if (v.is_array()) {
    for (const auto& e : v.as_array()) n += FieldValues(e);
  }
  return n;
}

}  // namespace att::e2e

#endif  // ATT_TESTS_SUPPORT_JSON_FIELDS_H_
