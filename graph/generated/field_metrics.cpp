#include "graph/generated/field_metrics.h"

#include <string>

namespace att::generated {

FieldMetrics::FieldMetrics(metrics::Registry& registry, const graphql::schema::Schema& schema,
                           std::span<const RootField> fields) {
  auto& total = registry.AddCounter(
      "att_graphql_operations_total",
      "GraphQL root fields executed, by root field and outcome (ok, error: the field "
      "returned an error, failure: an unexpected failure).",
      {"root_field", "outcome"});
  auto& duration = registry.AddHistogram("att_graphql_operation_duration_seconds",
                                         "Time spent in a root field's resolver, by root field.",
                                         {"root_field"}, metrics::LatencyBuckets());
  query_.type = schema.query_type();
  mutation_.type = schema.mutation_type();
  for (RootSeries* root : {&query_, &mutation_}) {
    if (root->type != nullptr) root->by_field.resize(root->type->fields().size());
  }
  for (const RootField& f : fields) {
    std::string name(f.name);
    Series series{&total.With({name, "ok"}), &total.With({name, "error"}),
                  &total.With({name, "failure"}), &duration.With({name})};
    for (RootSeries* root : {&query_, &mutation_}) {
      if (root->type == nullptr || root->type->name() != f.type) continue;
      if (const graphql::schema::Field* field = root->type->FindField(f.name)) {
        root->by_field[static_cast<size_t>(field - root->type->fields().data())] = series;
      }
    }
  }
}

void FieldMetrics::RootFieldDone(const graphql::schema::NamedType& root, size_t field_index,
                                 graphql::execution::FieldOutcome outcome,
                                 std::chrono::steady_clock::duration elapsed) {
  const RootSeries& own = &root == query_.type ? query_ : mutation_;
  if (&root != own.type || field_index >= own.by_field.size()) return;
  const Series& s = own.by_field[field_index];
  if (s.ok == nullptr) return;
  s.duration->Observe(std::chrono::duration<double>(elapsed).count());
  switch (outcome) {
    case graphql::execution::FieldOutcome::kOk:
      s.ok->Inc();
      break;
    case graphql::execution::FieldOutcome::kError:
      s.error->Inc();
      break;
    case graphql::execution::FieldOutcome::kFailure:
      s.failure->Inc();
      break;
  }
}

}  // namespace att::generated
