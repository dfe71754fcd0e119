// The server's root-field table: every root field of the schema with the service call
// that serves it and its properties (generated/root_field.h). Adding a root field is its
// declaration in graphqls/, its row here and its service.
//
// The resolvers hold no state and add no logic: each implemented one calls its service
// on a fresh, empty service record and hands back the service's result and error
// unchanged. The three staff directory queries have no service and throw
// std::runtime_error ("not implemented: SearchStaffByEmail - searchStaffByEmail"), which
// the executor turns into "internal system error" for that field.
//
// The table lives here rather than in graph/generated because its rows call the
// services: graph/generated stays free of them, so that tests and tools build an
// executable schema over tables of their own without the database.
#ifndef ATT_GRAPH_RESOLVER_RESOLVER_H_
#define ATT_GRAPH_RESOLVER_RESOLVER_H_

#include <span>

#include "graph/generated/root_field.h"

namespace att::resolver {

// One row per root field, queries first, each in schema order.
std::span<const generated::RootField> RootFields();

}  // namespace att::resolver

#endif  // ATT_GRAPH_RESOLVER_RESOLVER_H_
