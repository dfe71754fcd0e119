// The executor: runs one validated query or mutation over a loaded schema and a set of
// field resolvers, and writes "data" as compact JSON text.
//
// - Query root fields that call resolvers run concurrently (the first on the calling
//   thread, each further one as a task); __typename and the introspection fields run
//   first, on the calling thread. A null of __schema or __type never nulls the root:
//   neither with introspection off ("introspection disabled") nor when a field error
//   inside __schema propagates up to it. Mutation root fields
//   run one after another, all of them, also after one has yielded null.
// - Fields are collected as CollectFields (GraphQL specification 6.3.2) says: @skip is
//   looked at before @include, a fragment spread already entered is passed over before
//   its directives are read, and a fragment applies when its type condition is absent,
//   names the object type or an abstract type it belongs to. Arguments of fields and the
//   `if` of @skip/@include are coerced alike (CoerceArgumentValues, 6.4.1; see input.h):
//   a non-null one that is null at run time (an explicit null overrides a variable's
//   default) is a field error located at the value, e.g. `Argument "if" of non-null type
//   "Boolean!" must not be null.`. A field's fails at the field's path, the field is null;
//   a directive's fails the selection it is in: at the root "data" is null and the error
//   has no path; below, the object whose selection it is (a list's element; for a list of
//   non-null objects, its first element and then the list) is null, with the error at
//   its path.
// - List elements are shaped concurrently when there are two or more; one object's fields
//   run one after another.
// - Errors are recorded in the ResponseContext with their paths; nulls propagate as the
//   GraphQL specification (6.4.4) says. An exception escaping a resolver goes through the
//   recover function and is recorded at the field's (or list element's) path.
// - Introspection (__schema, __type, __typename) is served from the schema itself.
// - Budgets (lib/graphql/language/limits.h): an operation completes at most kMaxCompletedFields
//   field values and writes at most kMaxDataBytes of "data". Past either it stops as soon
//   as it can (fields not yet started are not run, list elements not yet started are
//   left out), "data" is null and one error without path is recorded, e.g. "the response
//   exceeds the limit of 100000 fields"; a log line reports it. Each thread that works on
//   the operation counts on its own and adds up with the others now and then, so the
//   check costs a few additions per field and concurrent parts overrun a limit by little.
// - Recursion follows the nesting of fields (a few frames per level), which validation
//   bounds to kMaxSelectionDepth; a field deeper than that in a document that was not
//   validated is not run and records "query is nested deeper than 256 levels after
//   fragments are expanded" at its path.
// - An executor made with a RootFieldObserver tells it how each root field's resolver
//   ended and how long it took (see there); without one, a root field costs nothing more.
#ifndef GRAPHQL_EXECUTION_EXECUTOR_H_
#define GRAPHQL_EXECUTION_EXECUTOR_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "lib/graphql/execution/errors.h"
#include "lib/graphql/execution/field.h"
#include "lib/graphql/execution/operation.h"
#include "lib/graphql/execution/response.h"
#include "lib/graphql/execution/task_group.h"
#include "lib/graphql/schema/schema.h"

namespace graphql::execution {

struct ExecutionInput {
  const OperationContext* operation = nullptr;
  ResponseContext* response = nullptr;
  const void* user = nullptr;        // reaches resolvers as FieldCall::user()
  const void* root_value = nullptr;  // the source of the root fields
  Scheduler* scheduler = nullptr;    // null: everything runs on the calling thread
};

// How a root field's resolver ended.
enum class FieldOutcome : uint8_t {
  kOk,       // it completed the field (with any value, null included) or gave no value
  kError,    // it failed the field (FieldCall::Fail)
  kFailure,  // it threw: an unexpected failure, recorded through the recover function
};

// Told about every root field of an operation's root type (not __typename, __schema or
// __type) whose resolver ran, once per run, on the thread that ran it, right after the
// resolver returned or threw. `field_index` is the field's index in root.fields();
// `elapsed` covers the resolver and the writing of its value. Fields whose arguments do
// not coerce and fields not started past a budget run no resolver and are not reported.
// Concurrent root fields report at the same time: implementations must be thread-safe,
// and should be quick, since they run inside the operation.
class RootFieldObserver {
 public:
  virtual void RootFieldDone(const schema::NamedType& root, size_t field_index,
                             FieldOutcome outcome, std::chrono::steady_clock::duration elapsed) = 0;

 protected:
  ~RootFieldObserver() = default;
};

// Called until it returns nothing; the first call runs the operation.
using ResponseHandler = std::function<std::optional<Response>()>;

class Executor {
 public:
  // Binds resolvers to the schema's object types. Fails with a text when a binding names
  // a type that is not an object type of the schema or a field the type does not have.
  // `observer` (null: none) must outlive the executor.
  static std::expected<std::shared_ptr<const Executor>, std::string> Create(
      schema::SchemaPtr schema, std::span<const ObjectBinding> bindings,
      RootFieldObserver* observer = nullptr);

  const schema::Schema& schema() const { return *schema_; }
  const schema::SchemaPtr& schema_ptr() const { return schema_; }

  // Runs the operation and returns the JSON text of "data" ("null" when it is null).
  // A query or mutation runs; any other operation records "unsupported GraphQL operation"
  // and yields "null". An InternalFault (a field no resolver serves) leaves this call.
  std::string Execute(const ExecutionInput& input) const;

  // A single-use handler over Execute: its first call runs the operation with a response
  // context of its own (the operation's presenter and recover function) and returns data
  // and the recorded errors; every later call returns nothing. `user` and `root_value`
  // must outlive the handler.
  ResponseHandler Exec(std::shared_ptr<const OperationContext> operation, const void* user,
                       const void* root_value, Scheduler* scheduler) const;

  struct Impl;
  ~Executor();

 private:
  Executor();
  schema::SchemaPtr schema_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace graphql::execution

#endif  // GRAPHQL_EXECUTION_EXECUTOR_H_
