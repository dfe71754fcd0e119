// The server's root-field table run the way the endpoint runs it: operations through the
// executable schema built over resolver::RootFields(), against the services and a real
// database.
#include "graph/resolver/resolver.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "graph/generated/executable_schema.h"
#include "lib/graphql/execution/response.h"
#include "lib/graphql/language/parser.h"
#include "pkg/config/config.h"
#include "tests/support/service_fixture.h"

namespace att::resolver {
namespace {

// Runs operations over the server's table; unexpected failures are kept by their text.
class TableRunner {
 public:
  TableRunner() {
    auto es = generated::ExecutableSchema::New({RootFields()});
    EXPECT_TRUE(es.has_value()) << (es ? "" : es.error());
    if (es) es_ = std::move(*es);
  }

  std::string Run(const std::string& query) {
    auto doc = graphql::Parse(query);
    EXPECT_TRUE(doc.has_value()) << doc.error().message;
    if (!doc || !es_) return "";
    auto op = std::make_shared<graphql::execution::OperationContext>();
    op->document = *doc;
    op->operation = (*doc)->operations()[0];
    op->recover = [this](const void*, std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::runtime_error& ex) {
        std::lock_guard<std::mutex> lock(mu_);
        failures_.push_back(ex.what());
      }
      return graphql::Error("internal system error");
    };
    std::optional<graphql::execution::Response> r = es_->Exec(op, Context::Background())();
    return r ? graphql::execution::ResponseJson(*r) : "";
  }

  std::vector<std::string> Failures() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(failures_, {});
  }

 private:
  std::unique_ptr<generated::ExecutableSchema> es_;
  std::mutex mu_;
  std::vector<std::string> failures_;
};

TEST(Resolver, UnimplementedQueriesFailUnexpectedly) {
  TableRunner runner;
  const std::pair<std::string, std::string> cases[] = {
      {R"({ searchStaffByEmail(email: "a@b") { nip } })",
       "not implemented: SearchStaffByEmail - searchStaffByEmail"},
      {R"({ staffGetByStaffId(staff_id: "1") { nip } })",
       "not implemented: StaffGetByStaffID - staffGetByStaffId"},
      {R"({ staffListBySearch(page: 1, maxPerPage: 10) { nip } })",
       "not implemented: StaffListBySearch - staffListBySearch"},
  };
  for (const auto& [query, text] : cases) {
    EXPECT_THAT(runner.Run(query), ::testing::HasSubstr(R"("message":"internal system error")"))
        << query;
    EXPECT_EQ(runner.Failures(), std::vector<std::string>{text}) << query;
  }
}

class ResolverDBTest : public servicetest::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (IsSkipped()) return;
    const std::string key = doc() + "key.pem";
    std::ofstream(key) << "-----BEGIN RSA PRIVATE KEY-----\naGk=\n-----END RSA PRIVATE KEY-----\n";
    config::SetForTesting(fmt::format(
        "document: \"{}\"\nprivatekey: \"{}\"\nsecretkey: s3cret\ntokenExpiration: 60\n", doc(),
        key));
  }

  static std::string Clock(std::string_view field, std::string_view selfie,
                           std::string_view is_selfie) {
    return fmt::format(
        R"(mutation {{ {}(T_TransactionM_StaffID: "S1", T_TransactionM_CompanyID: "C1", )"
        R"(T_TransactionCurrentLatitude: "1", T_TransactionCurrentLongitude: "2", )"
        R"(T_TransactionCurrentDistance: "3", {}token: "tok-s1", isSelfie: "{}") )"
        R"({{ status message }} }})",
        field, selfie, is_selfie);
  }

  TableRunner runner_;
};

TEST_F(ResolverDBTest, StaffArgumentsArePassedInOrder) {
  EXPECT_EQ(runner_.Run(R"(mutation { loginAttendance(email: "ani@example.com",
                                  id_google_sign_in: "g-1") { staff_id token } })"),
            R"({"data":{"loginAttendance":{"staff_id":"S1","token":"tok-s1"}}})");

  // Swapped arguments name nobody; the service's error comes back unchanged.
  EXPECT_EQ(runner_.Run(R"(mutation { logoutAttendance(email: "g-1",
                                  id_google_sign_in: "ani@example.com") { message } })"),
            R"({"errors":[{"message":"sql: no rows in result set","path":["logoutAttendance"]}],)"
            R"("data":null})");

  EXPECT_EQ(runner_.Run(R"(mutation { logoutAttendance(email: "ani@example.com",
                                  id_google_sign_in: "g-1") { message } })"),
            R"({"data":{"logoutAttendance":{"message":"Logout Berhasil"}}})");
}

TEST_F(ResolverDBTest, AttendanceFieldsReachTheirServices) {
  EXPECT_EQ(runner_.Run(R"({ queryCheckDistance(M_StaffID: "S1", M_CompanyID: "C1",
                CurrentLatitude: "-6.2000", CurrentLongitude: "106.8166") { selfie } })"),
            R"({"data":{"queryCheckDistance":{"selfie":"FALSE"}}})");
  EXPECT_EQ(runner_.Run(R"({ queryCheckDistance(M_StaffID: "S1", M_CompanyID: "C2",
                CurrentLatitude: "-6.2000", CurrentLongitude: "106.8166") { selfie } })"),
            R"({"errors":[{"message":"sql: no rows in result set",)"
            R"("path":["queryCheckDistance"]}],"data":null})");

  EXPECT_EQ(runner_.Run(Clock("mutationClockInAttendance", "", "FALSE")),
            R"({"data":{"mutationClockInAttendance":{"status":"OK",)"
            R"("message":"Proses Absensi Masuk Berhasil"}}})");
  EXPECT_EQ(runner_.Run(Clock("mutationClockOutAttendance",
                              R"(T_TransactionSelfiePhoto: "x,YQ==", )", "TRUE")),
            R"({"data":{"mutationClockOutAttendance":{"status":"OK",)"
            R"("message":"Proses Absensi Pulang Berhasil"}}})");

  EXPECT_EQ(runner_.Run(R"({ queryCheckTimeAttendance(M_StaffID: "S1", M_CompanyID: "C1",
                token: "tok-s1") { is_absen_clock_in is_absen_clock_out } })"),
            R"({"data":{"queryCheckTimeAttendance":{"is_absen_clock_in":"TRUE",)"
            R"("is_absen_clock_out":"TRUE"}}})");
  EXPECT_EQ(*db().QueryValue("SELECT T_TransactionM_StaffID FROM t_transaction LIMIT 1"), "S1");

  // No record and no error pass through as they are: only the field's non-null rule
  // speaks, no service error does.
  EXPECT_EQ(runner_.Run(R"({ queryCheckTimeAttendance(M_StaffID: "S3", M_CompanyID: "C1",
                token: "") { status } })"),
            R"({"errors":[{"message":"the requested element is null which the schema does not )"
            R"(allow","path":["queryCheckTimeAttendance"]}],"data":null})");
}

TEST_F(ResolverDBTest, AbsentSelfieReachesTheServiceAsEmptyText) {
  // With isSelfie "TRUE" the empty text is rejected: empty status and message, no error.
  EXPECT_EQ(runner_.Run(Clock("mutationClockInAttendance", "", "TRUE")),
            R"({"data":{"mutationClockInAttendance":{"status":"","message":""}}})");
  EXPECT_EQ(*db().QueryValue("SELECT COUNT(*) FROM t_transaction"), "0");
}

TEST_F(ResolverDBTest, ConcurrentCallsShareOneTableSafely) {
  std::vector<std::thread> threads;
  std::atomic<int> right{0};
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      const bool ani = i % 2 == 0;
      const std::string r = runner_.Run(fmt::format(
          R"(mutation {{ loginAttendance(email: "{}", id_google_sign_in: "{}") {{ staff_id }} }})",
          ani ? "ani@example.com" : "budi@example.com", ani ? "g-1" : "g-2"));
      if (r == fmt::format(R"({{"data":{{"loginAttendance":{{"staff_id":"{}"}}}}}})",
                           ani ? "S1" : "S2")) {
        ++right;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(right.load(), 16);
}

}  // namespace
}  // namespace att::resolver
