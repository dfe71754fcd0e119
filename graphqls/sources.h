// The service's GraphQL schema, built into the binary: the three SDL files of this
// folder with the names under which schema errors report them, in load order.
#ifndef ATT_GRAPHQLS_SOURCES_H_
#define ATT_GRAPHQLS_SOURCES_H_

#include <span>
#include <string_view>
#include <vector>

#include "lib/graphql/schema/schema.h"

namespace att::graphqls {

struct Source {
  std::string_view name;  // e.g. "../graphqls/staff.graphqls"
  std::string_view text;  // the file's bytes
};

// schema.graphqls, staff.graphqls, transabsensi.graphqls, in that order.
std::span<const Source> Sources();

// The same, ready for graphql::schema::LoadSchema.
std::vector<graphql::schema::SchemaSource> SchemaSources();

}  // namespace att::graphqls

#endif  // ATT_GRAPHQLS_SOURCES_H_
