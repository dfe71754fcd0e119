// The executable schema of the attendance service: the schema loaded from graphqls/ and
// the field tables that bind its root fields to the resolver root and its object types
// to the model records.
#ifndef ATT_GRAPH_GENERATED_EXECUTABLE_SCHEMA_H_
#define ATT_GRAPH_GENERATED_EXECUTABLE_SCHEMA_H_

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "graph/generated/resolvers.h"
#include "lib/graphql/execution/executor.h"
#include "lib/graphql/json/json.h"
#include "lib/graphql/schema/schema.h"
#include "pkg/context/context.h"

namespace att::generated {

// Loads the built-in prelude and the three schema sources in order. The error text names
// the source and line ("../graphqls/staff.graphqls:12: ..."), one line per error.
std::expected<graphql::schema::SchemaPtr, std::string> LoadSchema();

// The process's schema (`parsedSchema`): loads it on first use. When it does not load, the
// error is logged and the process exits with status 1. Call it first thing in main.
graphql::schema::SchemaPtr ParsedSchema();

class ExecutableSchema {
 public:
  struct Config {
    std::shared_ptr<ResolverRoot> resolvers;
    // Null: ParsedSchema().
    graphql::schema::SchemaPtr schema;
    // Where concurrent root fields and list elements run; null: on the calling thread.
    // Must outlive the executable schema.
    graphql::execution::Scheduler* scheduler = nullptr;
  };

  // Fails only when the field tables do not fit the schema (a programming error). Also
  // sends the engine's budget reports (lib/graphql/language/limits.h) to the process log.
  static std::expected<std::unique_ptr<ExecutableSchema>, std::string> New(Config config);

  const graphql::schema::Schema& Schema() const { return executor_->schema(); }
  const graphql::schema::SchemaPtr& SchemaPtr() const { return executor_->schema_ptr(); }

  // A single-use handler for the operation: its first call runs it with `ctx` as the
  // request context of every resolver call and returns "data" and the recorded errors;
  // later calls return nothing. The handler keeps the operation and the context alive.
  graphql::execution::ResponseHandler Exec(
      std::shared_ptr<const graphql::execution::OperationContext> operation, ContextPtr ctx) const;

  // No field has a complexity function: always nullopt ("no complexity function").
  std::optional<int> Complexity(std::string_view type_name, std::string_view field_name,
                                int child_complexity, const graphql::json::Object& args) const;

 private:
  ExecutableSchema() = default;
  std::shared_ptr<ResolverRoot> resolvers_;
  std::shared_ptr<const graphql::execution::Executor> executor_;
  graphql::execution::Scheduler* scheduler_ = nullptr;
};

}  // namespace att::generated

#endif  // ATT_GRAPH_GENERATED_EXECUTABLE_SCHEMA_H_
