// The operation runner's budgets: kept answers and persisted queries bounded by size, the
// inline answer served to its request, and one stack trace per failure cause and
// operation.
#include "graph/endpoint/operation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "graph/generated/executable_schema.h"
#include "graph/resolver/resolver.h"
#include "lib/graphql/json/json.h"
#include "pkg/log/log.h"
#include "tests/support/codec.h"
#include "tests/support/stderr_log.h"
#include "tests/support/texts.h"

namespace att::endpoint {
namespace {

namespace json = graphql::json;

using e2e::CountOf;
using e2e::Sha256Hex;
using e2e::StderrToFile;

// Runs every task on a thread of its own: the parallel root fields then fail on threads
// other than the one that runs the operation.
class ThreadScheduler : public graphql::execution::Scheduler {
 public:
  ~ThreadScheduler() override {
    for (auto& t : threads_) t.join();
  }
  void Submit(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mu_);
    threads_.emplace_back(std::move(task));
  }

 private:
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

// Each search fails with a long text of its own: distinct causes, each with its trace.
// The other root fields are the server's.
std::vector<generated::RootField> DistinctFailures() {
  std::vector<generated::RootField> fields(resolver::RootFields().begin(),
                                           resolver::RootFields().end());
  for (generated::RootField& f : fields) {
    if (f.name != "searchStaffByEmail") continue;
    f.resolve = [](graphql::execution::FieldCall& c) {
      throw std::runtime_error("lookup failed for " + c.args().String(0) + std::string(2000, '.'));
    };
  }
  return fields;
}

class OperationRunnerTest : public ::testing::Test {
 protected:
  void Use(const std::vector<generated::RootField>& fields,
           graphql::execution::Scheduler* scheduler = nullptr) {
    auto schema = generated::ExecutableSchema::New({fields, generated::ParsedSchema(), scheduler});
    ASSERT_TRUE(schema.has_value()) << schema.error();
    runner_.reset();
    schema_ = std::move(*schema);
    runner_ = std::make_unique<OperationRunner>(schema_.get());
  }
  void SetUp() override { Use({resolver::RootFields().begin(), resolver::RootFields().end()}); }

  BuiltOperation Build(const std::string& query, const std::string& variables_json = "",
                       const std::string& extensions_json = "",
                       const std::string& operation_name = "") {
    OperationRequest op;
    op.query = query;
    op.operation_name = operation_name;
    auto object = [](const std::string& text) {
      return std::move(json::Read(text, json::ReadMode::kStream).value.as_object());
    };
    if (!variables_json.empty()) op.variables = object(variables_json);
    if (!extensions_json.empty()) op.extensions = object(extensions_json);
    return runner_->Build(op);
  }

  // Builds and answers `query`'s operation `operation_name`: the answer key and the body.
  std::pair<std::string, std::string> Answer(const std::string& query,
                                             const std::string& variables_json = "",
                                             const std::string& operation_name = "") {
    BuiltOperation built = Build(query, variables_json, "", operation_name);
    EXPECT_TRUE(built.ok()) << query;
    std::string body;
    if (built.ok()) runner_->Answer(built, nullptr, &body);
    return {built.answer_key, body};
  }

  std::unique_ptr<generated::ExecutableSchema> schema_;
  std::unique_ptr<OperationRunner> runner_;
};

// The kept answers are bounded (count, answer and key size); only a kept answer is served
// from memory, and the one the inline check found is still served after the cache dropped
// it, without running the operation.
TEST_F(OperationRunnerTest, KeptAnswersAreBoundedAndTheInlineOneIsPinned) {
  const std::string kFirst = "{ first: __typename }";
  Build(kFirst);
  EXPECT_FALSE(runner_->KeptAnswer(kFirst, "")) << "cached, but not answered yet";
  EXPECT_NE(Answer(kFirst, R"({"unused": 1})").first, "")
      << "variables sent to an operation that declares none cannot change its answer";
  EXPECT_TRUE(runner_->KeptAnswer(kFirst, ""));
  for (size_t i = 0; i < OperationRunner::kKeptAnswers; ++i) {
    Answer("{ a" + std::to_string(i) + ": __typename }");
  }
  EXPECT_EQ(runner_->kept_answers(), OperationRunner::kKeptAnswers);
  EXPECT_FALSE(runner_->KeptAnswer(kFirst, "")) << "pushed out by 32 others";

  const std::string kPinned = "{ pinned: __typename }";
  Answer(kPinned);
  std::shared_ptr<const std::string> pinned = runner_->KeptAnswer(kPinned, "");
  ASSERT_TRUE(pinned);
  EXPECT_EQ(*pinned, R"({"data":{"pinned":"Query"}})");
  for (size_t i = 0; i < OperationRunner::kKeptAnswers; ++i) {
    Answer("{ b" + std::to_string(i) + ": __typename }");
  }
  const uint64_t hits = runner_->parsed_cache().hits();
  std::string body;
  runner_->AnswerKept(*pinned, &body);
  EXPECT_EQ(body, R"({"data":{"pinned":"Query"}})");
  EXPECT_EQ(runner_->parsed_cache().hits(), hits + 1) << "counted as Build would";
  EXPECT_FALSE(runner_->KeptAnswer(kPinned, ""))
      << "served from the pin: running it would have kept it again";

  // Only an operation whose answer cannot vary is looked up: not one that declares
  // variables, even when its answer was computed, and for a GET only a query.
  const std::string kVarying = "query($s: Boolean = true) { __typename @include(if: $s) }";
  BuiltOperation varying = Build(kVarying, R"({"s": false})");
  ASSERT_TRUE(varying.ok());
  EXPECT_EQ(varying.answer_key, "");
  std::string varying_body;
  runner_->Answer(varying, nullptr, &varying_body);
  EXPECT_EQ(varying_body, R"({"data":{}})");
  EXPECT_FALSE(runner_->KeptAnswer(kVarying, ""));
  const std::string kMutation = "query Q { __typename } mutation M { __typename }";
  EXPECT_EQ(Answer(kMutation, "", "M").second, R"({"data":{"__typename":"Mutation"}})");
  EXPECT_TRUE(runner_->KeptAnswer(kMutation, "M"));
  EXPECT_FALSE(runner_->KeptAnswer(kMutation, "M", /*queries_only=*/true));
  EXPECT_EQ(Answer(kMutation, "", "Q").second, R"({"data":{"__typename":"Query"}})");
  EXPECT_TRUE(runner_->KeptAnswer(kMutation, "Q", /*queries_only=*/true));

  // Keys (query and operation name) above 64 KiB are not kept, and never answered inline.
  std::string padded = "{ __typename }" + std::string(OperationRunner::kMaxKeptAnswerKey, ' ');
  log::Capture logs;
  EXPECT_EQ(Answer(padded).first, "");
  EXPECT_FALSE(runner_->KeptAnswer(padded, ""));
  EXPECT_EQ(logs.Lines(), std::vector<std::string>{fmt::format(
                              "graphql: answer of a meta-only query of {} bytes not kept "
                              "(limit 65536 bytes)",
                              padded.size())});
  EXPECT_GT(runner_->kept_answer_bytes(), 0u);
  EXPECT_LE(runner_->kept_answer_bytes(),
            OperationRunner::kKeptAnswers *
                (OperationRunner::kMaxKeptAnswer + OperationRunner::kMaxKeptAnswerKey));
}

// Persisted query texts of more than 1 MiB are answered but not kept (a hash-only request
// then gets PersistedQueryNotFound); the kept ones are bounded by their bytes in all.
TEST_F(OperationRunnerTest, PersistedQueryTextsAreBoundedBySize) {
  auto apq = [](const std::string& hash) {
    return R"({"persistedQuery":{"version":1,"sha256Hash":")" + hash + R"("}})";
  };
  std::string large = "{ __typename }" + std::string(kMaxPersistedQueryBytes, ' ');
  {
    log::Capture logs;
    ASSERT_TRUE(Build(large, "", apq(Sha256Hex(large))).ok());
    std::vector<std::string> lines = logs.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         fmt::format("graphql: persisted query of {} bytes not kept (limit "
                                     "1048576 bytes)",
                                     large.size())),
              1);
  }

  BuiltOperation again = Build("", "", apq(Sha256Hex(large)));
  ASSERT_EQ(again.errors.size(), 1u);
  EXPECT_EQ(again.errors[0].message, "PersistedQueryNotFound");
  EXPECT_EQ(again.errors[0].code(), kPersistedQueryNotFound);

  std::vector<std::string> hashes;
  for (int i = 0; i < 40; ++i) {
    std::string text = "{ q" + std::to_string(i) + ": __typename }";
    text.resize(kMaxPersistedQueryBytes, ' ');
    hashes.push_back(Sha256Hex(text));
    ASSERT_TRUE(Build(text, "", apq(hashes.back())).ok()) << i;
    EXPECT_LE(runner_->persisted_cache_bytes(), kPersistedQueryCacheBytes);
  }
  EXPECT_GE(runner_->persisted_cache_size(), 15u);
  EXPECT_LE(runner_->persisted_cache_size(), 16u);
  EXPECT_TRUE(Build("", "", apq(hashes.back())).ok()) << "the most recent text is kept";
  EXPECT_EQ(Build("", "", apq(hashes.front())).errors.at(0).message, "PersistedQueryNotFound");
}

// A valid document too large for the parsed-query cache is run, not kept, and logged.
TEST_F(OperationRunnerTest, DocumentsTooLargeToCacheAreRunAndLogged) {
  std::string query = "{ __typename }\n";
  while (query.size() < (size_t{9} << 19)) query += "# a comment line\n";  // 4.5 MiB
  log::Capture logs;
  for (int i = 0; i < 2; ++i) {
    BuiltOperation built = Build(query);
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(runner_->Run(built.operation, nullptr).data, R"({"__typename":"Query"})");
  }
  EXPECT_EQ(runner_->parsed_cache().size(), 0u);
  const std::string line =
      fmt::format("graphql: query of {} bytes not cached: its parsed document passes 8388608 bytes",
                  query.size());
  std::vector<std::string> lines = logs.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 2) << lines.size();
}

// Thirty aliases of a field whose resolver fails write one stack trace and one line
// counting the others; every alias still gets "internal system error" at its path. The
// next operation writes its own trace, and a second cause in one operation its own.
TEST_F(OperationRunnerTest, OneStackTracePerCauseAndOperation) {
  std::string query = "{";
  for (int i = 0; i < 30; ++i) {
    query += fmt::format(" a{}: searchStaffByEmail(email: \"x\") {{ staff_id }}", i);
  }
  query += " }";
  constexpr std::string_view kCause = "not implemented: SearchStaffByEmail - searchStaffByEmail";
  StderrToFile err;
  BuiltOperation built = Build(query);
  ASSERT_TRUE(built.ok());
  gx::Response response = runner_->Run(built.operation, Context::Background());
  ASSERT_EQ(response.errors.size(), 30u);
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(response.errors[i].message, "internal system error");
    ASSERT_EQ(response.errors[i].path.size(), 1u);
  }
  std::string text = err.Text();
  EXPECT_EQ(CountOf(text, std::string(kCause) + "\n\n"), 1u) << text;
  EXPECT_EQ(CountOf(text, fmt::format("29 more failures like \"{}\" in this operation\n", kCause)),
            1u)
      << text;

  BuiltOperation mixed = Build(
      "{ a: searchStaffByEmail(email: \"x\") { staff_id } b: staffGetByStaffId(staff_id: \"1\") "
      "{ staff_id } c: searchStaffByEmail(email: \"y\") { staff_id } }");
  ASSERT_TRUE(mixed.ok());
  EXPECT_EQ(runner_->Run(mixed.operation, nullptr).errors.size(), 3u);
  text = err.Text();
  EXPECT_EQ(CountOf(text, std::string(kCause) + "\n\n"), 2u) << "one trace per operation";
  EXPECT_EQ(CountOf(text, "not implemented: StaffGetByStaffID - staffGetByStaffId\n\n"), 1u);
  EXPECT_EQ(CountOf(text, fmt::format("1 more failures like \"{}\" in this operation\n", kCause)),
            1u)
      << text;
  EXPECT_EQ(CountOf(text, "more failures like \"not implemented: StaffGetByStaffID"), 0u);
}

// Distinct causes each write a trace, but the traces of one request, also those written on
// the threads of its parallel fields, stay within the request's log budget.
TEST_F(OperationRunnerTest, TracesOfParallelFieldsCountAgainstTheRequestsLogBudget) {
  ThreadScheduler scheduler;
  Use(DistinctFailures(), &scheduler);
  std::string query = "{";
  for (int i = 0; i < 30; ++i) {
    query += fmt::format(" a{0}: searchStaffByEmail(email: \"user{0}\") {{ staff_id }}", i);
  }
  query += " }";
  StderrToFile err;
  {
    log::Batch request;
    BuiltOperation built = Build(query);
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(runner_->Run(built.operation, Context::Background()).errors.size(), 30u);
  }
  std::string text = err.Text();
  EXPECT_GE(CountOf(text, "lookup failed for user"), 10u);
  EXPECT_LT(CountOf(text, "lookup failed for user"), 30u);
  EXPECT_LE(text.size(), log::kRequestLogBytes + 200);
  EXPECT_EQ(CountOf(text, "bytes of log entries of this request (limit 65536 bytes)\n"), 1u);
}

}  // namespace
}  // namespace att::endpoint
