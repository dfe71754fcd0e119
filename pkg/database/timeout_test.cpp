// WithTimeouts: a pool whose connections give up on a server that never answers, where
// the ordinary pool would wait as long as the server does.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "pkg/database/database.h"
#include "tests/support/ports.h"

namespace att::database {
namespace {

// A loopback port that accepts connections into its backlog and never sends a byte, as a
// stopped (SIGSTOP'ed) database server does.
using e2e::SilentListener;

TEST(WithTimeoutsTest, PingOfASilentServerFailsInsteadOfHanging) {
  SilentListener silent;
  ASSERT_GT(silent.port(), 0);
  auto pool = DB::Open("u:p@tcp(127.0.0.1:" + std::to_string(silent.port()) + ")/x");
  ASSERT_FALSE(pool.error);
  std::unique_ptr<DB> bounded = (*pool.value)->WithTimeouts(1);
  auto start = std::chrono::steady_clock::now();
  auto ping = std::async(std::launch::async, [&] { return bounded->Ping(); });
  ASSERT_EQ(ping.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the ping waited on a silent server";
  att::Err err = ping.get();
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(err);
  EXPECT_FALSE(err->message().empty());
  EXPECT_GE(took, 0.9) << err->message();  // it did wait for its time-out, not fail early
  EXPECT_EQ(bounded->GetStats().open, 0);  // the failed connection is not kept
}

}  // namespace
}  // namespace att::database
