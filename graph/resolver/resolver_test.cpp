#include "graph/resolver/resolver.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/service_fixture.h"
#include "pkg/config/config.h"

namespace att::resolver {
namespace {

const ContextPtr kCtx = Context::Background();

TEST(Resolver, UnimplementedQueriesFailUnexpectedly) {
  Resolver root;
  auto q = root.Query();
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { q->SearchStaffByEmail(kCtx, "a@b"); },
       "not implemented: SearchStaffByEmail - searchStaffByEmail"},
      {[&] { q->StaffGetByStaffID(kCtx, "1"); },
       "not implemented: StaffGetByStaffID - staffGetByStaffId"},
      {[&] { q->StaffListBySearch(kCtx, std::nullopt, 1, 10); },
       "not implemented: StaffListBySearch - staffListBySearch"},
  };
  for (const auto& [call, text] : cases) {
    try {
      call();
      ADD_FAILURE() << "no exception for " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), text.c_str());
    }
  }
}

TEST(Resolver, SubResolversLeadBackToTheRoot) {
  Resolver root;
  auto q = root.Query();
  auto m = root.Mutation();
  ASSERT_NE(q, nullptr);
  ASSERT_NE(m, nullptr);
  auto* qr = dynamic_cast<queryResolver*>(q.get());
  auto* mr = dynamic_cast<mutationResolver*>(m.get());
  ASSERT_NE(qr, nullptr);
  ASSERT_NE(mr, nullptr);
  EXPECT_NE(dynamic_cast<mutationResolver*>(qr->Mutation().get()), nullptr);
  EXPECT_NE(dynamic_cast<queryResolver*>(mr->Query().get()), nullptr);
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
  Resolver root_;
};

TEST_F(ResolverDBTest, StaffArgumentsArePassedInOrder) {
  auto login = root_.Mutation()->LoginAttendance(kCtx, "ani@example.com", "g-1");
  ASSERT_FALSE(login.error) << login.error->message();
  ASSERT_TRUE(login.value);
  EXPECT_EQ(login.value->StaffID, "S1");
  EXPECT_EQ(login.value->Token, "tok-s1");

  // Swapped arguments name nobody; the service's error comes back unchanged.
  auto swapped = root_.Mutation()->LogoutAttendance(kCtx, "g-1", "ani@example.com");
  ASSERT_TRUE(swapped.error);
  EXPECT_EQ(swapped.error->message(), "sql: no rows in result set");

  auto logout = root_.Mutation()->LogoutAttendance(kCtx, "ani@example.com", "g-1");
  ASSERT_TRUE(logout.value);
  EXPECT_EQ(logout.value->Message, "Logout Berhasil");
}

TEST_F(ResolverDBTest, AttendanceFieldsReachTheirServices) {
  auto q = root_.Query();
  auto near = q->QueryCheckDistance(kCtx, "S1", "C1", "-6.2000", "106.8166");
  ASSERT_TRUE(near.value);
  EXPECT_EQ(near.value->Selfie, "FALSE");
  auto inactive = q->QueryCheckDistance(kCtx, "S1", "C2", "-6.2000", "106.8166");
  EXPECT_FALSE(inactive.value);
  ASSERT_TRUE(inactive.error);
  EXPECT_EQ(inactive.error->message(), "sql: no rows in result set");

  auto m = root_.Mutation();
  auto in = m->MutationClockInAttendance(kCtx, "S1", "C1", "1", "2", "3", std::nullopt, "tok-s1",
                                         "FALSE");
  ASSERT_TRUE(in.value);
  EXPECT_EQ(in.value->Message, "Proses Absensi Masuk Berhasil");
  auto out =
      m->MutationClockOutAttendance(kCtx, "S1", "C1", "1", "2", "3", "x,YQ==", "tok-s1", "TRUE");
  ASSERT_TRUE(out.value);
  EXPECT_EQ(out.value->Message, "Proses Absensi Pulang Berhasil");

  auto day = q->QueryCheckTimeAttendance(kCtx, "S1", "C1", "tok-s1");
  ASSERT_TRUE(day.value);
  EXPECT_EQ(day.value->IsAbsenClockIn, "TRUE");
  EXPECT_EQ(day.value->IsAbsenClockOut, "TRUE");
  EXPECT_EQ(*db().QueryValue("SELECT T_TransactionM_StaffID FROM t_transaction LIMIT 1"), "S1");

  // No record and no error pass through as they are.
  auto empty = q->QueryCheckTimeAttendance(kCtx, "S3", "C1", "");
  EXPECT_FALSE(empty.value);
  EXPECT_FALSE(empty.error);
}

TEST_F(ResolverDBTest, AbsentSelfieReachesTheServiceAsEmptyText) {
  // With isSelfie "TRUE" the empty text is rejected: empty status and message, no error.
  auto r = root_.Mutation()->MutationClockInAttendance(kCtx, "S1", "C1", "1", "2", "3",
                                                       std::nullopt, "tok-s1", "TRUE");
  EXPECT_FALSE(r.error);
  ASSERT_TRUE(r.value);
  EXPECT_EQ(r.value->Status, "");
  EXPECT_EQ(r.value->Message, "");
  EXPECT_EQ(*db().QueryValue("SELECT COUNT(*) FROM t_transaction"), "0");
}

TEST_F(ResolverDBTest, ConcurrentCallsShareOneRootSafely) {
  std::vector<std::thread> threads;
  std::atomic<int> right{0};
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      const bool ani = i % 2 == 0;
      auto r = root_.Mutation()->LoginAttendance(kCtx, ani ? "ani@example.com" : "budi@example.com",
                                                 ani ? "g-1" : "g-2");
      if (r.value && r.value->StaffID == (ani ? "S1" : "S2")) ++right;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(right.load(), 16);
}

}  // namespace
}  // namespace att::resolver
