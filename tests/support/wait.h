// Waiting for an event in a test instead of sleeping for a guessed time: WaitUntil polls a
// predicate until it holds or a deadline passes. Header only, so unit tests beside the code
// may use it without linking anything.
//
//   ASSERT_TRUE(testwait::WaitUntil([&] { return data.Generation() > before; },
//                                   std::chrono::seconds(10)));
//
// The deadline is a generous bound for a slow or loaded machine (scale it with
// kSanitizerTimeFactor where the waited-for work runs in the server), never the expected
// time: a passing test returns as soon as its event has happened.
#ifndef ATT_TESTS_SUPPORT_WAIT_H_
#define ATT_TESTS_SUPPORT_WAIT_H_

#include <chrono>
#include <thread>

namespace att::testwait {

// Calls `done` until it returns true (then returns true) or `timeout` has passed (then
// returns false, after one last call made at or after the deadline, so an event that
// happened just in time still counts). Between calls it sleeps `poll`.
template <class Predicate>
bool WaitUntil(Predicate&& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds poll = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const bool late = std::chrono::steady_clock::now() >= deadline;
    if (done()) return true;
    if (late) return false;
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace att::testwait

#endif  // ATT_TESTS_SUPPORT_WAIT_H_
