#include "graphqls/sources.h"

#include <string>

namespace att::graphqls {

std::vector<graphql::schema::SchemaSource> SchemaSources() {
  std::vector<graphql::schema::SchemaSource> out;
  for (const Source& source : Sources()) {
    out.push_back({std::string(source.name), std::string(source.text)});
  }
  return out;
}

}  // namespace att::graphqls
