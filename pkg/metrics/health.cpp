#include "pkg/metrics/health.h"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace att::metrics {
namespace {

using Clock = std::chrono::steady_clock;

// "1 s" for whole seconds, else milliseconds.
std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

// The driver's message on one line and within kMaxMessageBytes: the reason is a single
// line of a text/plain body and of probe logs.
std::string OneLine(std::string_view message) {
  std::string out;
  for (char c : message.substr(0, Readiness::kMaxMessageBytes)) {
    out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

struct Readiness::State {
  Ping ping;
  Options options;
  std::mutex mu;
  std::condition_variable wake_worker;
  std::condition_variable ping_done;
  bool draining = false;
  bool stop = false;
  bool in_flight = false;  // a ping was asked for and has not finished
  bool busy = false;       // the worker is inside `ping`
  uint64_t started = 0;    // pings asked for so far
  uint64_t finished = 0;   // pings finished so far
  Clock::time_point started_at;
  Clock::time_point finished_at;
  att::Err last_error;

  void Work() {
    std::unique_lock lock(mu);
    for (;;) {
      wake_worker.wait(lock, [this] { return stop || finished < started; });
      if (stop) return;
      busy = true;
      lock.unlock();
      att::Err err;
      try {
        err = ping();
      } catch (const std::exception& e) {
        err = att::Error(e.what());
      } catch (...) {
        err = att::Error("unknown failure");
      }
      lock.lock();
      busy = false;
      last_error = std::move(err);
      finished_at = Clock::now();
      finished = started;
      in_flight = false;
      ping_done.notify_all();
    }
  }

  Verdict FromLast() const {
    if (!last_error) return {true, ""};
    std::string message = OneLine(last_error->message());
    if (message.empty()) message = "no message";
    return {false, "not ready: database ping failed: " + message};
  }
};

Readiness::Readiness(Ping ping) : Readiness(std::move(ping), Options{}) {}

Readiness::Readiness(Ping ping, Options options) : state_(std::make_shared<State>()) {
  state_->ping = std::move(ping);
  state_->options = options;
  // The thread keeps the state alive: a ping that hangs past the destructor ends on
  // its own time and finds everything it uses still there.
  worker_ = std::thread([state = state_] { state->Work(); });
}

Readiness::~Readiness() {
  bool busy;
  {
    std::lock_guard lock(state_->mu);
    state_->stop = true;
    busy = state_->busy;
    state_->wake_worker.notify_all();
  }
  // An idle worker ends at once; one inside a hung ping is left to finish on its own
  // rather than holding up the process's exit.
  if (busy) {
    worker_.detach();
  } else {
    worker_.join();
  }
}

void Readiness::SetDraining() {
  std::lock_guard lock(state_->mu);
  state_->draining = true;
  state_->ping_done.notify_all();
}

Readiness::Verdict Readiness::Check() {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  if (s.draining) return {false, "not ready: draining"};
  Clock::time_point now = Clock::now();
  if (s.finished > 0 && !s.in_flight && now - s.finished_at < s.options.reuse) {
    return s.FromLast();
  }
  if (!s.in_flight) {
    s.in_flight = true;
    s.started_at = now;
    ++s.started;
    s.wake_worker.notify_one();
  }
  const uint64_t wanted = s.started;
  s.ping_done.wait_until(lock, s.started_at + s.options.timeout,
                         [&] { return s.finished >= wanted || s.draining; });
  if (s.draining) return {false, "not ready: draining"};
  if (s.finished >= wanted) return s.FromLast();
  return {false, "not ready: database ping timed out after " + DurationText(s.options.timeout)};
}

}  // namespace att::metrics
