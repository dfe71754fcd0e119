/*
 * Tests the JSON form of responses, the error collection of ResponseContext, and the fork-join
 * behaviour of TaskGroup. The group tests use two schedulers: one that only stores its tasks, to
 * show that the waiter does the work itself, and a small real thread pool for failures and
 * nesting.
 */
#include "lib/graphql/execution/response.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "lib/graphql/execution/task_group.h"
#include "lib/graphql/execution/test_pool.h"

namespace graphql::execution {
namespace {

TEST(Response, MemberOrderAndOmissions) {
  Response empty;
  EXPECT_EQ(ResponseJson(empty), R"({"data":null})");

  Error full("bad \"x\"", Path{std::string("a"), int64_t{2}, std::string("b")});
  // The three locations cover a full position, a missing column and a position with neither part,
  // which still leaves an empty {} in the list.
  full.locations = {{3, 4}, {5, 0}, {0, 0}};
  full.WithCode("GRAPHQL_PARSE_FAILED");
  // The expected text below has no trace of the rule: it is carried by the Error but not written.
  full.rule = "NotWritten";
  Response r;
  r.errors = {full, Error("plain")};
  r.data = R"({"k":1})";
  r.extensions.push_back({"trace", json::Value(true)});
  EXPECT_EQ(ResponseJson(r),
            R"({"errors":[{"message":"bad \"x\"","path":["a",2,"b"],)"
            R"("locations":[{"line":3,"column":4},{"line":5},{}],)"
            R"("extensions":{"code":"GRAPHQL_PARSE_FAILED"}},{"message":"plain"}],)"
            R"("data":{"k":1},"extensions":{"trace":true}})");
  EXPECT_EQ(full.code(), "GRAPHQL_PARSE_FAILED");
}

TEST(ResponseContext, PathRulePresenterAndRecover) {
  std::vector<std::string> presented;
  int user_value = 7;
  // The presenter notes each message and checks that it receives the same user pointer that was
  // passed as the last argument.
  ResponseContext rc(
      [&](const void* user, Error e) {
        EXPECT_EQ(user, &user_value);
        presented.push_back(e.message);
        return e;
      },
      [](const void*, std::exception_ptr) { return Error("recovered"); }, &user_value);
  Path here{std::string("out")};
  // Three ways to place an error: a bare message takes the path passed with it, an error with a
  // path of its own keeps that one, and an error added without any path stays without.
  rc.AddError("UPDATE_TOKEN_FAILED", here);
  rc.AddError(Error("own", Path{std::string("x"), int64_t{0}}), here);
  rc.AddError(Error("outside"));
  EXPECT_TRUE(rc.HasErrorAt(here));
  EXPECT_TRUE(rc.HasErrorAt(Path{std::string("x"), int64_t{0}}));
  // Only an exact path matches; neither a prefix of a recorded path nor a sibling index does.
  EXPECT_FALSE(rc.HasErrorAt(Path{std::string("x")}));
  EXPECT_FALSE(rc.HasErrorAt(Path{std::string("x"), int64_t{1}}));
  std::vector<Error> errors = rc.Errors();
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].path, here);
  EXPECT_EQ(errors[1].path, (Path{std::string("x"), int64_t{0}}));
  EXPECT_TRUE(errors[2].path.empty());
  EXPECT_EQ(presented, (std::vector<std::string>{"UPDATE_TOKEN_FAILED", "own", "outside"}));
  EXPECT_EQ(rc.Recover(nullptr).message, "recovered");
  // With neither a presenter nor a recover function given, Recover falls back to the default
  // message.
  ResponseContext plain(nullptr, nullptr);
  EXPECT_EQ(plain.Recover(nullptr).message, "internal system error");
}

// Takes tasks and never runs them, as a pool that is shutting down may do.
class BlackHole : public Scheduler {
 public:
  void Submit(std::function<void()> task) override { kept_.push_back(std::move(task)); }
  void RunAllLate() {
    for (auto& t : kept_) t();
  }

 private:
  std::vector<std::function<void()>> kept_;
};

TEST(TaskGroup, WaiterRunsChildrenNobodyStarted) {
  BlackHole hole;
  std::vector<int> ran;
  {
    TaskGroup g(&hole);
    // The callables are named locals, as Spawn takes a FunctionRef and they must stay valid until
    // Wait has returned.
    auto a = [&] { ran.push_back(1); };
    auto b = [&] { ran.push_back(2); };
    g.Spawn(a);
    g.Spawn(b);
    g.Wait();
  }
  // Wait goes through the children in the order they were spawned, so the sequence is fixed here.
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  // The group and both lambdas are gone by now. The kept tasks share ownership of their child
  // records, see them claimed and return before touching the callables.
  hole.RunAllLate();  // late workers find their children taken and do nothing
  EXPECT_EQ(ran.size(), 2u);
}

TEST(TaskGroup, RethrowsTheFirstFailureAfterAllAreDone) {
  TestPool pool(3);
  std::atomic<int> finished{0};
  TaskGroup g(&pool);
  auto ok = [&] { finished.fetch_add(1); };
  auto bad = [&] {
    finished.fetch_add(1);
    throw std::runtime_error("child failed");
  };
  g.Spawn(ok);
  g.Spawn(bad);
  g.Spawn(ok);
  EXPECT_THROW(g.Wait(), std::runtime_error);
  // All three ran, so a failing child does not cancel its siblings and Wait does not throw before
  // they are done.
  EXPECT_EQ(finished.load(), 3);
}

// Every worker blocks in a group of its own whose children are queued behind it: only a
// waiter that runs its own pending children gets out.
TEST(TaskGroup, NestedGroupsOnASaturatedPoolComplete) {
  TestPool pool(2);
  std::atomic<int> leaves{0};
  std::function<void(int)> fan = [&](int depth) {
    if (depth == 0) {
      leaves.fetch_add(1);
      return;
    }
    TaskGroup g(&pool);
    auto child = [&, depth] { fan(depth - 1); };
    // One callable serves all four children; it holds its own copy of depth and lives until Wait
    // below returns.
    for (int i = 0; i < 4; ++i) g.Spawn(child);
    g.Wait();
  };
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) callers.emplace_back([&] { fan(4); });
  for (auto& t : callers) t.join();
  // Each of the 3 callers fans out by 4 on 4 levels: 3 * 256 = 768 leaves.
  EXPECT_EQ(leaves.load(), 3 * 4 * 4 * 4 * 4);
}

}  // namespace
}  // namespace graphql::execution
