// The process-wide budget of bytes that large inputs (request bodies, WebSocket messages)
// may hold in memory while they are read and handled. A single input is bounded by its own
// limit (64 MiB); this bounds their sum, so that many slow or stalled senders cannot add
// up to more memory than the machine has. Inputs of at most kSmallInputBytes are not
// counted: every connection may hold one of those, and the connection limit bounds them.
//
//   InputReservation r =
//       InputReservation::Try(LargeInputBudget(), declared_length, kHeldPerBodyByte);
//   if (!r) { /* answer 503 and close */ }
//   ... read and handle the body; r releases its bytes when destroyed ...
#ifndef ATT_PKG_HTTP_BUDGET_H_
#define ATT_PKG_HTTP_BUDGET_H_

#include <atomic>
#include <cstdint>
#include <utility>

namespace att::http {

// A request body holds twice its length: the body itself and the decoded copy that its
// handler builds from it (the JSON variables holding a selfie), which live together until
// the body is released.
inline constexpr uint64_t kHeldPerBodyByte = 2;
// Inputs up to this many bytes do not count against the budget.
inline constexpr uint64_t kSmallInputBytes = uint64_t{1} << 20;
// Large inputs in memory at once, across the process.
inline constexpr uint64_t kLargeInputBudgetBytes = uint64_t{256} << 20;

class ByteBudget {
 public:
  explicit ByteBudget(uint64_t limit) : limit_(limit) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Reserves `n` bytes; false, with nothing reserved, when that would pass the limit.
  bool TryReserve(uint64_t n) {
    uint64_t used = used_.load(std::memory_order_relaxed);
    do {
      if (n > limit_ || used > limit_ - n) return false;
    } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
    return true;
  }
  void Release(uint64_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }

  uint64_t used() const { return used_.load(std::memory_order_relaxed); }
  uint64_t limit() const { return limit_; }

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> used_{0};
};

// The budget every large body and WebSocket message of the process draws from.
inline ByteBudget& LargeInputBudget() {
  static ByteBudget budget(kLargeInputBudgetBytes);
  return budget;
}

// Bytes held from a budget until destroyed (or released); movable, empty when the
// reservation failed.
class InputReservation {
 public:
  InputReservation() = default;
  // Holds `per_byte` bytes for each of an input's `n` bytes (see kHeldPerBodyByte). Small
  // inputs always succeed without touching the budget.
  static InputReservation Try(ByteBudget& budget, uint64_t n, uint64_t per_byte = 1) {
    if (n <= kSmallInputBytes) return InputReservation(nullptr, 0, true);
    const uint64_t hold = n > UINT64_MAX / per_byte ? UINT64_MAX : n * per_byte;
    if (!budget.TryReserve(hold)) return InputReservation();
    return InputReservation(&budget, hold, true);
  }
  // Grows the reservation to what an input of `n` bytes holds in all (a chunked body or
  // fragmented message whose size is learnt as it arrives); false, keeping what was held,
  // when the budget is spent.
  bool GrowTo(ByteBudget& budget, uint64_t n, uint64_t per_byte = 1) {
    if (n <= kSmallInputBytes) return true;
    const uint64_t hold = n > UINT64_MAX / per_byte ? UINT64_MAX : n * per_byte;
    if (hold <= held_) return true;
    if (budget_ != nullptr && budget_ != &budget) return false;
    if (!budget.TryReserve(hold - held_)) return false;
    budget_ = &budget;
    held_ = hold;
    return true;
  }
  ~InputReservation() { Reset(); }
  InputReservation(InputReservation&& o) noexcept
      : budget_(std::exchange(o.budget_, nullptr)),
        held_(std::exchange(o.held_, 0)),
        ok_(std::exchange(o.ok_, false)) {}
  InputReservation& operator=(InputReservation&& o) noexcept {
    if (this != &o) {
      Reset();
      budget_ = std::exchange(o.budget_, nullptr);
      held_ = std::exchange(o.held_, 0);
      ok_ = std::exchange(o.ok_, false);
    }
    return *this;
  }
  explicit operator bool() const { return ok_; }
  uint64_t held() const { return held_; }
  void Reset() {
    if (budget_ != nullptr && held_ > 0) budget_->Release(held_);
    budget_ = nullptr;
    held_ = 0;
  }

 private:
  InputReservation(ByteBudget* budget, uint64_t n, bool ok) : budget_(budget), held_(n), ok_(ok) {}
  ByteBudget* budget_ = nullptr;
  uint64_t held_ = 0;
  bool ok_ = false;
};

}  // namespace att::http

#endif  // ATT_PKG_HTTP_BUDGET_H_
