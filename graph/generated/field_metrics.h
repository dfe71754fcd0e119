// Per-root-field metrics, fed by the executor's root-field hook: how often each root field
// of the table ran, how it ended and how long it took:
//   att_graphql_operations_total{root_field, outcome}   outcome: ok | error | failure
//   att_graphql_operation_duration_seconds{root_field}
// "error" is a field that returned an error (the client sees it in "errors"); "failure"
// an unexpected failure (an exception, reported as "internal system error"). Every row's
// series exist from the start, at zero, in the table's order. Recording takes no lock and
// allocates nothing.
//
//   generated::FieldMetrics field_metrics(registry, *schema, resolver::RootFields());
//   ExecutableSchema::New({.fields = ..., .observer = &field_metrics});
#ifndef ATT_GRAPH_GENERATED_FIELD_METRICS_H_
#define ATT_GRAPH_GENERATED_FIELD_METRICS_H_

#include <chrono>
#include <cstddef>
#include <span>
#include <vector>

#include "graph/generated/root_field.h"
#include "lib/graphql/execution/executor.h"
#include "lib/graphql/schema/schema.h"
#include "pkg/metrics/metrics.h"

namespace att::generated {

class FieldMetrics final : public graphql::execution::RootFieldObserver {
 public:
  // Registers the two metrics in `registry`; `registry` and `schema` must outlive this.
  // Rows that name no field of the schema get their series and are never reported.
  FieldMetrics(metrics::Registry& registry, const graphql::schema::Schema& schema,
               std::span<const RootField> fields);

  void RootFieldDone(const graphql::schema::NamedType& root, size_t field_index,
                     graphql::execution::FieldOutcome outcome,
                     std::chrono::steady_clock::duration elapsed) override;

 private:
  struct Series {
    metrics::Counter* ok = nullptr;
    metrics::Counter* error = nullptr;
    metrics::Counter* failure = nullptr;
    metrics::Histogram* duration = nullptr;
  };
  // The series of a root type's fields, by the field's index in the type.
  struct RootSeries {
    const graphql::schema::NamedType* type = nullptr;
    std::vector<Series> by_field;
  };
  RootSeries query_, mutation_;
};

}  // namespace att::generated

#endif  // ATT_GRAPH_GENERATED_FIELD_METRICS_H_
