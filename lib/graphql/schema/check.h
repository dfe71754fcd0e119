// The schema loader's two halves and what passes between them (internal to the loader:
// included by loader.cpp and check.cpp only). loader.cpp builds a Schema from the parsed
// sources and reports what building meets (duplicates, unknown types, misplaced
// definitions); CheckSchema then checks the rules of the type system that need the whole
// schema: every type has members, implementations match their interfaces, no input object
// contains itself through non-null fields, and every directive written in the SDL is
// known, allowed where it stands, not repeated unless repeatable, and given the arguments
// it takes. The checks only read the schema, through its public interface.
#ifndef GRAPHQL_SCHEMA_CHECK_H_
#define GRAPHQL_SCHEMA_CHECK_H_

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/graphql/language/ast.h"
#include "lib/graphql/schema/schema.h"

namespace graphql::schema::loader_internal {

// Where a node lives, for error positions.
struct Origin {
  const ast::Document* doc = nullptr;
  bool builtin = false;
};

// Directives written on one node of the SDL, where they stand; checked once the schema is
// built.
struct DirectiveUse {
  ast::List<ast::Directive> directives;
  ast::DirectiveLocation location;
  Origin origin;
};

// The errors of one load, reported in source order and by position within a source
// (Sorted), whichever half found them.
class LoadErrors {
 public:
  // `sources`: the loaded documents in load order; it must outlive this object.
  explicit LoadErrors(const std::vector<Origin>& sources) : sources_(sources) {}

  void Add(const Origin& origin, uint32_t offset, std::string message);
  bool empty() const { return errors_.empty(); }
  std::vector<Error> Sorted();

 private:
  const std::vector<Origin>& sources_;
  std::vector<Error> errors_;
  std::vector<std::pair<size_t, uint32_t>> keys_;  // (source index, offset) per error
};

// A name of the caller's SDL must not begin with "__" (reserved by introspection); the
// prelude's may.
void CheckReservedName(const ast::Name& name, const Origin& origin, LoadErrors& errors);

// The checks of the whole built schema (see above). `type_origins` holds every type of
// `schema`; `uses` every directive use the builder collected.
void CheckSchema(const Schema& schema,
                 const std::unordered_map<const NamedType*, Origin>& type_origins,
                 std::span<const DirectiveUse> uses, LoadErrors& errors);

}  // namespace graphql::schema::loader_internal

#endif  // GRAPHQL_SCHEMA_CHECK_H_
