// The rows of the root-field table: one per root field of the schema, naming the field,
// the resolver that serves it and what the layers around the executor need to know about
// it. The server's table is resolver::RootFields() (graph/resolver/resolver.h); tests
// and tools build tables of their own. Everything a root field is, besides its schema
// declaration and its service, is its row:
//
//   {"Mutation", "mutationClockInAttendance",
//    [](FieldCall& c) {
//      Complete(c, transabsensi::TransAbsensiResponse{}.ClockInAbsensi(ClockArgs(c.args())));
//    },
//    Lane::kClock},
//
// - ExecutableSchema binds each row's resolver to its field (and fails for a row that
//   names a field the schema lacks);
// - the server hands mutations that select a Lane::kClock field to the clock pool;
// - the per-field metrics (FieldMetrics) label each field by its row's name.
#ifndef ATT_GRAPH_GENERATED_ROOT_FIELD_H_
#define ATT_GRAPH_GENERATED_ROOT_FIELD_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "graph/model/clock_input.h"
#include "lib/graphql/execution/field.h"
#include "pkg/context/context.h"
#include "pkg/errors/errors.h"

namespace att::generated {

// The work pool a request runs on when its operation selects the field.
enum class Lane : uint8_t {
  kMain,   // the main pool
  kClock,  // the pool of clock-ins and clock-outs (server/main.cpp says why)
};

struct RootField {
  std::string_view type;  // "Query" or "Mutation"
  std::string_view name;  // the field's schema name, also its metrics label
  // Reads the arguments, calls the service and completes or fails the field. An
  // exception it throws is an unexpected failure ("internal system error").
  graphql::execution::ResolveFn resolve = nullptr;
  Lane lane = Lane::kMain;
};

// The request context of the operation (the context of every service call).
inline const ContextPtr& RequestContext(const graphql::execution::FieldCall& c) {
  return *static_cast<const ContextPtr*>(c.user());
}

// Completes a root field with a service's result. The error wins over any record that
// came with it; a missing record is shaped by the field's non-null rule.
template <typename T>
void Complete(graphql::execution::FieldCall& c, const Result<T>& r) {
  using graphql::execution::Resolved;
  if (r.error) return c.Fail(r.error->message());
  c.Complete(r.value ? Resolved::Object(&*r.value) : Resolved::Null());
}

// The same for a list of records, where an absent element stands for a missing record.
template <typename T>
void Complete(graphql::execution::FieldCall& c, const Result<std::vector<std::optional<T>>>& r) {
  using graphql::execution::OptionalObjectElement;
  using graphql::execution::Resolved;
  using graphql::execution::VectorList;
  if (r.error) return c.Fail(r.error->message());
  if (!r.value) return c.Complete(Resolved::Null());
  c.Complete(VectorList<std::optional<T>, &OptionalObjectElement<T>>::Of(*r.value));
}

// The arguments of a clock-in or clock-out field, in their declaration order; an absent
// or null selfie is the empty text.
inline model::ClockInput ClockArgs(const graphql::execution::Arguments& a) {
  const std::optional<std::string>& selfie = a.OptString(5);
  return {a.String(0), a.String(1), a.String(2),
          a.String(3), a.String(4), selfie ? std::string_view(*selfie) : std::string_view(),
          a.String(6), a.String(7)};
}

}  // namespace att::generated

#endif  // ATT_GRAPH_GENERATED_ROOT_FIELD_H_
