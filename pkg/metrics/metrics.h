// Counters, gauges and histograms for Prometheus, exposed in its text format (0.0.4).
//
// Recording is lock-free: a metric is a few atomics, and code on a hot path looks its
// labelled child up once (Family::With takes a lock) and keeps the reference, which stays
// valid for the life of the registry. Values owned by other modules (pool sizes, cache
// counters) are read at scrape time through callbacks instead of being copied.
//
//   metrics::Registry reg;
//   auto& requests = reg.AddCounter("att_http_requests_total", "Requests.", {"route", "code"});
//   metrics::Counter& ok = requests.With({"/query", "200"});
//   ok.Inc();
//   std::string text = reg.Expose();
#ifndef ATT_PKG_METRICS_METRICS_H_
#define ATT_PKG_METRICS_METRICS_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace att::metrics {

class Counter {
 public:
  void Inc(uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

class Gauge {
 public:
  void Set(int64_t v) { value_.store(v, std::memory_order_relaxed); }
  void Add(int64_t n) { value_.fetch_add(n, std::memory_order_relaxed); }
  int64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> value_{0};
};

class Histogram {
 public:
  // `upper_bounds` strictly increasing and finite; the +Inf bucket is implied.
  explicit Histogram(std::vector<double> upper_bounds);

  void Observe(double v);

  struct Snapshot {
    std::vector<uint64_t> cumulative;  // one per bound, then +Inf (== count)
    uint64_t count = 0;
    double sum = 0;
  };
  // Not atomic across buckets: a scrape during an Observe may see the bucket before the
  // count; each number on its own is exact.
  Snapshot Read() const;
  const std::vector<double>& bounds() const { return bounds_; }

 private:
  std::vector<double> bounds_;
  std::unique_ptr<std::atomic<uint64_t>[]> buckets_;  // bounds_.size() + 1, not cumulative
  std::atomic<uint64_t> count_{0};
  std::atomic<double> sum_{0};
};

// Bucket bounds in seconds for request latencies: 1 ms to 10 s.
std::vector<double> LatencyBuckets();

enum class Type { kCounter, kGauge, kHistogram };

namespace internal {
class FamilyBase {
 public:
  FamilyBase(std::string name, std::string help, Type type, std::vector<std::string> labels)
      : name_(std::move(name)), help_(std::move(help)), type_(type), labels_(std::move(labels)) {}
  virtual ~FamilyBase() = default;
  virtual void Write(std::string& out) const = 0;

  const std::string& name() const { return name_; }

 protected:
  void WriteHeader(std::string& out) const;

  std::string name_, help_;
  Type type_;
  std::vector<std::string> labels_;
};
}  // namespace internal

// All children of one metric name, one per combination of label values.
template <typename T>
class Family : public internal::FamilyBase {
 public:
  Family(std::string name, std::string help, Type type, std::vector<std::string> labels,
         std::function<std::unique_ptr<T>()> make)
      : FamilyBase(std::move(name), std::move(help), type, std::move(labels)),
        make_(std::move(make)) {}

  // The child for `values` (one per label name, in order), created at zero on first use.
  // Throws std::invalid_argument for the wrong number of values.
  T& With(const std::vector<std::string>& values);

  void Write(std::string& out) const override;

 private:
  std::function<std::unique_ptr<T>()> make_;
  mutable std::mutex mu_;
  std::map<std::vector<std::string>, std::unique_ptr<T>> children_;
};

extern template class Family<Counter>;
extern template class Family<Gauge>;
extern template class Family<Histogram>;

// One value of a metric read at scrape time.
struct Sample {
  std::vector<std::string> label_values;
  double value = 0;
};

class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Names must be valid metric names and unique within the registry (std::invalid_argument
  // otherwise); label names valid and not "le" for histograms. Register everything before
  // exposing; registering is not meant for hot paths.
  Family<Counter>& AddCounter(std::string name, std::string help,
                              std::vector<std::string> labels = {});
  Family<Gauge>& AddGauge(std::string name, std::string help, std::vector<std::string> labels = {});
  Family<Histogram>& AddHistogram(std::string name, std::string help,
                                  std::vector<std::string> labels, std::vector<double> bounds);
  // A counter or gauge whose samples `read` returns at each scrape (called without any
  // registry lock held, from the scraping thread).
  void AddCallback(std::string name, std::string help, Type type, std::vector<std::string> labels,
                   std::function<std::vector<Sample>()> read);

  // The text exposition of every metric, in registration order.
  std::string Expose() const;

 private:
  void Check(const std::string& name, const std::vector<std::string>& labels, Type type);
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<internal::FamilyBase>> families_;
};

// Content type of Registry::Expose's text.
inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

// Text-format pieces, exposed for tests.
std::string FormatValue(double v);
std::string EscapeLabelValue(std::string_view v);

}  // namespace att::metrics

#endif  // ATT_PKG_METRICS_METRICS_H_
