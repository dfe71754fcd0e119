// An adaptive limit on how many tasks of one kind run at once, learnt from how long they
// take: it grows while their run time stays near its uncontended level and shrinks when
// the run time rises, in the style of TCP Vegas and gradient concurrency limiters.
//
// The limiter keeps two latencies: a short-term one, the mean run time over a window of
// samples (at least `min_window` samples and at least the current limit: about one round
// of every running task), and a long-term baseline, the run time the tasks take when
// they do not slow each other down. At the end of each window:
//
//   gradient = clamp(tolerance * baseline / short, 0.5, 1)
//   target   = limit * gradient + sqrt(limit)       (the headroom lets it probe upwards)
//   limit    = limit + smoothing * (target - limit), clamped to [floor, ceiling]
//
// so the limit settles where the run time is about `tolerance` times the baseline: on a
// database whose commits are grouped, more concurrent inserts cost little extra time each
// and the limit climbs; on one where they contend for CPU, the run time rises past a few
// and the limit stays there.
//
// The baseline falls to a lower short-term latency (smoothed) and rises only from windows
// that say nothing about contention: those whose tasks never filled half the limit (light
// load, smoothed) and those at the floor (taken whole). A baseline that followed every
// window would drift up with the contention it is meant to detect. A lasting slowdown of
// every task by more than the tolerance shrinks the limit to the floor; there the
// baseline learns the new run time and the limit grows again. A smaller lasting slowdown
// leaves the limit lower until a light-load window relearns the baseline. The first
// window sets the baseline, so the limit should start at a level that does not contend
// (`initial`, a few). While the load stays below half the limit, the limit does not grow
// (it has nothing to learn from), but it still shrinks.
//
// Not thread-safe: OnSample is called under the lock of the pool that runs the tasks;
// limit() may be read from any thread.
#ifndef ATT_PKG_WORKPOOL_GRADIENT_LIMIT_H_
#define ATT_PKG_WORKPOOL_GRADIENT_LIMIT_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace att {

class GradientLimit {
 public:
  struct Options {
    size_t floor = 4;        // never fewer tasks at once (at least 1)
    size_t ceiling = 64;     // never more (at least floor)
    size_t initial = 4;      // the limit before any sample, clamped to [floor, ceiling]
    double tolerance = 1.5;  // run time accepted, as a multiple of the baseline (>= 1)
    double smoothing = 0.2;  // share of each window's target taken, in (0, 1]
    size_t min_window = 16;  // samples per window at least
  };

  explicit GradientLimit(Options options);

  // The current limit, in [floor, ceiling].
  size_t limit() const { return published_.load(std::memory_order_relaxed); }

  // One task finished after running `run_time`; `in_flight` tasks (itself included) were
  // running when it finished. Returns the limit from now on.
  size_t OnSample(std::chrono::nanoseconds run_time, size_t in_flight);

  const Options& options() const { return options_; }

 private:
  void EndWindow();

  Options options_;
  double limit_;
  double baseline_ns_ = 0;  // 0 until the first window
  // The current window.
  uint64_t samples_ = 0;
  double sum_ns_ = 0;
  size_t max_in_flight_ = 0;
  std::atomic<size_t> published_;
};

}  // namespace att

#endif  // ATT_PKG_WORKPOOL_GRADIENT_LIMIT_H_
