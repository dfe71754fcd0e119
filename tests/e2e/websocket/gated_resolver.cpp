/*
 * Holds resolver calls at a gate so that a test can keep operations in flight and count them. One
 * mutex guards the shared counters. A call leaves once the gate opens or its context ends, and
 * then completes its field.
 */
#include "tests/e2e/websocket/gated_resolver.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace att::e2e {

using namespace std::chrono_literals;

int Gate::Entered() {
  std::lock_guard<std::mutex> lock(mu);
  return entered;
}

bool Gate::WaitEntered(int n) {
  std::unique_lock<std::mutex> lock(mu);
  return cv.wait_for(lock, 5s, [&] { return entered >= n; });
}

bool Gate::WaitLeft(int n) {
  std::unique_lock<std::mutex> lock(mu);
  return cv.wait_for(lock, 5s, [&] { return left >= n; });
}

void Gate::Open() {
  std::lock_guard<std::mutex> lock(mu);
  open = true;
  cv.notify_all();
}

namespace {

using graphql::execution::FieldCall;

void GatedSearch(FieldCall& c) {
  Gate* gate = const_cast<Gate*>(&c.Source<Gate>());
  const ContextPtr& ctx = generated::RequestContext(c);
  Result<model::Staff> r;
  {
    // The 5 ms waits let the loop notice an ended context without a notification.
    std::unique_lock<std::mutex> lock(gate->mu);
    ++gate->entered;
    gate->cv.notify_all();
    while (!gate->open && !ctx->Done()) gate->cv.wait_for(lock, 5ms);
    // Read once under the lock, so the count and the error agree; an ended context wins over an
    // open gate.
    bool cancelled = ctx->Done();
    if (cancelled) ++gate->cancelled;
    ++gate->left;
    gate->cv.notify_all();
    if (cancelled) {
      r.error = Error("cancelled");
    } else {
      r.value.emplace();
      r.value->Email = c.args().String(0);
    }
  }
  // Runs after the lock is released, so WaitLeft can return before completion.
  generated::Complete(c, r);
}

[[noreturn]] void NotHere(FieldCall&) { throw std::runtime_error("not here"); }

constexpr generated::RootField kGatedFields[] = {
    {"Query", "searchStaffByEmail", &GatedSearch},   {"Query", "staffGetByStaffId", &NotHere},
    {"Query", "staffListBySearch", &NotHere},        {"Query", "queryCheckDistance", &NotHere},
    {"Query", "queryCheckTimeAttendance", &NotHere},
};

}  // namespace

std::span<const generated::RootField> GatedFields() { return kGatedFields; }

}  // namespace att::e2e
