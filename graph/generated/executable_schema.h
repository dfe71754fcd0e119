// The executable schema of the attendance service: the schema loaded from graphqls/, the
// root-field table (root_field.h) bound to its root fields and the field tables that bind
// its object types to the model records.
#ifndef ATT_GRAPH_GENERATED_EXECUTABLE_SCHEMA_H_
#define ATT_GRAPH_GENERATED_EXECUTABLE_SCHEMA_H_

#include <expected>
#include <memory>
#include <span>
#include <string>

#include "graph/generated/root_field.h"
#include "graph/model/models_gen.h"
#include "lib/graphql/execution/executor.h"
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
    // The root fields and their resolvers (resolver::RootFields() in the server), read
    // by New only. A root field without a row is an internal fault when an operation
    // selects it.
    std::span<const RootField> fields = {};
    // Null: ParsedSchema().
    graphql::schema::SchemaPtr schema = nullptr;
    // Where concurrent root fields and list elements run; null: on the calling thread.
    // Must outlive the executable schema.
    graphql::execution::Scheduler* scheduler = nullptr;
    // The source of the root fields (FieldCall::source()): the services need none; a
    // test's resolvers find their state there. Must outlive the executable schema.
    const void* root = nullptr;
    // Told how each root field ended (null: nobody). Must outlive the executable schema.
    graphql::execution::RootFieldObserver* observer = nullptr;
  };

  // Fails only when the tables do not fit the schema (a programming error), naming the
  // type or field. Also sends the engine's budget reports (lib/graphql/language/limits.h)
  // to the process log.
  static std::expected<std::unique_ptr<ExecutableSchema>, std::string> New(Config config);

  const graphql::schema::Schema& Schema() const { return executor_->schema(); }
  const graphql::schema::SchemaPtr& SchemaPtr() const { return executor_->schema_ptr(); }

  // A single-use handler for the operation: its first call runs it with `ctx` as the
  // request context of every resolver call and returns "data" and the recorded errors;
  // later calls return nothing. The handler keeps the operation and the context alive.
  graphql::execution::ResponseHandler Exec(
      std::shared_ptr<const graphql::execution::OperationContext> operation, ContextPtr ctx) const;

 private:
  ExecutableSchema() = default;
  std::shared_ptr<const graphql::execution::Executor> executor_;
  const void* root_ = nullptr;
  graphql::execution::Scheduler* scheduler_ = nullptr;
};

}  // namespace att::generated

#endif  // ATT_GRAPH_GENERATED_EXECUTABLE_SCHEMA_H_
