#include "pkg/workpool/gradient_limit.h"

#include <algorithm>
#include <cmath>

namespace att {
namespace {

// How far the baseline moves towards a window's latency when it learns from it.
constexpr double kBaselineWeight = 0.2;
// The gradient's lower bound: one window at most halves the target.
constexpr double kMinGradient = 0.5;

GradientLimit::Options Clamped(GradientLimit::Options o) {
  o.floor = std::max<size_t>(1, o.floor);
  o.ceiling = std::max(o.floor, o.ceiling);
  o.initial = std::clamp(o.initial, o.floor, o.ceiling);
  o.tolerance = std::max(1.0, o.tolerance);
  if (!(o.smoothing > 0 && o.smoothing <= 1)) o.smoothing = 0.2;
  o.min_window = std::max<size_t>(1, o.min_window);
  return o;
}

}  // namespace

GradientLimit::GradientLimit(Options options)
    : options_(Clamped(options)),
      limit_(static_cast<double>(options_.initial)),
      published_(options_.initial) {}

size_t GradientLimit::OnSample(std::chrono::nanoseconds run_time, size_t in_flight) {
  sum_ns_ += static_cast<double>(std::max<int64_t>(0, run_time.count()));
  max_in_flight_ = std::max(max_in_flight_, in_flight);
  if (++samples_ >= std::max(options_.min_window, published_.load(std::memory_order_relaxed))) {
    EndWindow();
  }
  return published_.load(std::memory_order_relaxed);
}

void GradientLimit::EndWindow() {
  const double short_ns = std::max(1.0, sum_ns_ / static_cast<double>(samples_));
  const size_t current = published_.load(std::memory_order_relaxed);
  const bool light = 2 * max_in_flight_ < current;
  samples_ = 0;
  sum_ns_ = 0;
  max_in_flight_ = 0;

  if (baseline_ns_ == 0 || current <= options_.floor) {
    // At the floor nothing can be learnt about contention: whatever the run time is, it
    // is the baseline (a lasting slowdown is learnt here, after the limit shrank to it).
    baseline_ns_ = short_ns;
  } else if (short_ns < baseline_ns_ || light) {
    baseline_ns_ += kBaselineWeight * (short_ns - baseline_ns_);
  }

  const double gradient =
      std::clamp(options_.tolerance * baseline_ns_ / short_ns, kMinGradient, 1.0);
  double target = limit_ * gradient + std::sqrt(limit_);
  if (light) target = std::min(target, limit_);
  limit_ += options_.smoothing * (target - limit_);
  limit_ = std::clamp(limit_, static_cast<double>(options_.floor),
                      static_cast<double>(options_.ceiling));
  published_.store(static_cast<size_t>(limit_), std::memory_order_relaxed);
}

}  // namespace att
