// The per-root-field metrics as the server wires them: an executable schema whose
// executor reports each root field to FieldMetrics, read back from the registry's text.
#include "graph/generated/field_metrics.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "graph/generated/executable_schema.h"
#include "lib/graphql/language/parser.h"
#include "pkg/metrics/metrics.h"

namespace att::generated {
namespace {

using graphql::execution::FieldCall;

model::Staff Someone() {
  model::Staff s;
  s.StaffID = "S1";
  return s;
}

// Login succeeds, logout returns an error, the distance check throws, the search gives
// no record for its non-null type (an "ok" outcome: the resolver returned no error).
const RootField kFields[] = {
    {"Query", "searchStaffByEmail", [](FieldCall& c) { Complete(c, Result<model::Staff>{}); }},
    {"Query", "queryCheckDistance", [](FieldCall&) { throw std::runtime_error("distance broke"); }},
    {"Mutation", "loginAttendance",
     [](FieldCall& c) {
       Complete(c, Result<model::Staff>{Someone(), std::nullopt});
     }},
    {"Mutation", "logoutAttendance",
     [](FieldCall& c) {
       Complete(c, Result<model::LogoutResponse>{{}, Error("no such staff")});
     }},
    // In the table, but not declared by the schema used below.
    {"Mutation", "retiredField", [](FieldCall&) {}},
};

class FieldMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    schema_ = ParsedSchema();
    std::vector<RootField> declared(std::begin(kFields), std::end(kFields) - 1);
    metrics_.emplace(registry_, *schema_, kFields);
    auto es = ExecutableSchema::New({declared, schema_, nullptr, nullptr, &*metrics_});
    ASSERT_TRUE(es.has_value()) << es.error();
    es_ = std::move(*es);
  }

  void Run(const std::string& query) {
    auto doc = graphql::Parse(query);
    ASSERT_TRUE(doc.has_value()) << doc.error().message;
    auto op = std::make_shared<graphql::execution::OperationContext>();
    op->document = *doc;
    op->operation = (*doc)->operations()[0];
    ASSERT_TRUE(es_->Exec(op, Context::Background())().has_value());
  }

  // The value of one series in the exposition text, or "missing".
  std::string Value(const std::string& series) {
    const std::string text = registry_.Expose();
    const size_t at = text.find("\n" + series + " ");
    if (at == std::string::npos) return "missing";
    const size_t start = at + series.size() + 2;
    return text.substr(start, text.find('\n', start) - start);
  }
  std::string Op(const std::string& field, const std::string& outcome) {
    return Value("att_graphql_operations_total{root_field=\"" + field + "\",outcome=\"" + outcome +
                 "\"}");
  }

  metrics::Registry registry_;
  graphql::schema::SchemaPtr schema_;
  std::optional<FieldMetrics> metrics_;
  std::unique_ptr<ExecutableSchema> es_;
};

TEST_F(FieldMetricsTest, EveryRowHasItsSeriesAtZeroFromTheStart) {
  for (const RootField& f : kFields) {
    for (const char* outcome : {"ok", "error", "failure"}) {
      EXPECT_EQ(Op(std::string(f.name), outcome), "0") << f.name << " " << outcome;
    }
    EXPECT_EQ(Value("att_graphql_operation_duration_seconds_count{root_field=\"" +
                    std::string(f.name) + "\"}"),
              "0")
        << f.name;
  }
}

TEST_F(FieldMetricsTest, OutcomesAndDurationsByRootField) {
  Run("mutation { loginAttendance(email: \"a\", id_google_sign_in: \"g\") { staff_id } "
      "logoutAttendance(email: \"a\", id_google_sign_in: \"g\") { status } "
      "again: loginAttendance(email: \"b\", id_google_sign_in: \"g\") { staff_id } }");
  Run("{ searchStaffByEmail(email: \"a\") { nip } __typename }");
  Run("{ queryCheckDistance(M_StaffID: \"1\", M_CompanyID: \"2\", CurrentLatitude: \"3\", "
      "CurrentLongitude: \"4\") { status } }");
  const struct {
    const char* field;
    const char* ok;
    const char* error;
    const char* failure;
  } cases[] = {
      {"loginAttendance", "2", "0", "0"},    {"logoutAttendance", "0", "1", "0"},
      {"searchStaffByEmail", "1", "0", "0"}, {"queryCheckDistance", "0", "0", "1"},
      {"retiredField", "0", "0", "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Op(c.field, "ok"), c.ok) << c.field;
    EXPECT_EQ(Op(c.field, "error"), c.error) << c.field;
    EXPECT_EQ(Op(c.field, "failure"), c.failure) << c.field;
    const int runs = std::stoi(c.ok) + std::stoi(c.error) + std::stoi(c.failure);
    EXPECT_EQ(Value("att_graphql_operation_duration_seconds_count{root_field=\"" +
                    std::string(c.field) + "\"}"),
              std::to_string(runs))
        << c.field;
  }
}

}  // namespace
}  // namespace att::generated
