/*
 * Holds metric values and renders them as Prometheus text. A Registry owns families, a family
 * creates one child per combination of label values on first use, and callers update that child
 * directly. A scrape goes the other way: Expose walks the families, each writes its header and
 * then its children through the WriteChild overload for their type. Callback families store
 * nothing and ask a function for their samples at each scrape. Names and bounds are checked at
 * registration, so mistakes surface at start-up as std::invalid_argument.
 */
#include "pkg/metrics/metrics.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

namespace att::metrics {

// ---- Histogram ------------------------------------------------------------------------

Histogram::Histogram(std::vector<double> upper_bounds)
    : bounds_(std::move(upper_bounds)),
      buckets_(std::make_unique<std::atomic<uint64_t>[]>(bounds_.size() + 1)) {
  // The negated comparison rejects equal neighbours as well as falling ones. An empty list passes
  // and leaves only the +Inf bucket, the extra one allocated above.
  for (size_t i = 0; i < bounds_.size(); ++i) {
    if (!std::isfinite(bounds_[i]) || (i > 0 && !(bounds_[i - 1] < bounds_[i]))) {
      throw std::invalid_argument("histogram bounds must be finite and strictly increasing");
    }
  }
}

void Histogram::Observe(double v) {
  // Buckets are few: a linear scan beats a binary search on cache-resident doubles.
  size_t i = 0;
  while (i < bounds_.size() && v > bounds_[i]) ++i;
  // Bounds are inclusive: with bounds 0.1 and 0.5, a value of 0.1 lands in bucket 0, 0.3 in bucket
  // 1 and 0.7 in bucket 2, the +Inf one. Each bucket holds only its own observations; Read does
  // the adding up.
  buckets_[i].fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(v, std::memory_order_relaxed);
  count_.fetch_add(1, std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::Read() const {
  Snapshot s;
  s.cumulative.resize(bounds_.size() + 1);
  uint64_t total = 0;
  // Turns separate counts into running totals: buckets of 2, 0 and 1 become 2, 2 and 3.
  for (size_t i = 0; i <= bounds_.size(); ++i) {
    total += buckets_[i].load(std::memory_order_relaxed);
    s.cumulative[i] = total;
  }
  // The +Inf bucket must equal the count: take the bucket total for both, so a scrape
  // racing an Observe still shows a consistent histogram.
  s.count = total;
  s.sum = sum_.load(std::memory_order_relaxed);
  return s;
}

// Bounds in seconds, from 1 ms to 10 s; anything slower is counted only in the +Inf bucket. Keep
// them strictly increasing, or registering the histogram throws.
std::vector<double> LatencyBuckets() {
  return {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
}

// ---- Text format ----------------------------------------------------------------------

std::string FormatValue(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Whole numbers are printed as integers, so 5.0 gives "5". The limit of 1e15 keeps the cast well
  // inside int64_t, and NaN and the infinities must be dealt with before it because casting them
  // is undefined.
  if (v == std::floor(v) && std::fabs(v) < 1e15) return fmt::format("{}", static_cast<int64_t>(v));
  return fmt::format("{}", v);
}

// Label values stand between double quotes on one line, so a backslash, a quote or a line feed
// would break the format. Each is written as two characters: a"b becomes a\"b.
std::string EscapeLabelValue(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// Help text is not quoted in the format, so double quotes stay as they are here, unlike in label
// values.
std::string EscapeHelp(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Accepts ASCII letters, underscores and, after the first character, digits: "a1" passes and "1a"
// does not. Colons are allowed for metric names but not for labels.
bool ValidName(std::string_view n, bool allow_colon) {
  if (n.empty()) return false;
  for (size_t i = 0; i < n.size(); ++i) {
    char c = n[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
              (allow_colon && c == ':') || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// `{a="x",b="y"}` with an optional extra label last; "" when there are no labels.
std::string LabelText(const std::vector<std::string>& names, const std::vector<std::string>& values,
                      std::string_view extra_name = {}, std::string_view extra_value = {}) {
  // A histogram without labels of its own still needs braces for its bucket label, as in
  // {le="0.1"}, so both must be missing for an empty result.
  if (names.empty() && extra_name.empty()) return "";
  std::string out = "{";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ',';
    out += names[i];
    out += "=\"";
    // Relies on values being at least as long as names. Family::With enforces equal lengths and
    // CallbackFamily resizes its samples to fit.
    out += EscapeLabelValue(values[i]);
    out += '"';
  }
  if (!extra_name.empty()) {
    if (!names.empty()) out += ',';
    out += extra_name;
    out += "=\"";
    // Not escaped, because the only extra value passed is a formatted bound or "+Inf".
    out += extra_value;
    out += '"';
  }
  out += '}';
  return out;
}

std::string_view TypeName(Type t) {
  switch (t) {
    case Type::kCounter:
      return "counter";
    case Type::kGauge:
      return "gauge";
    case Type::kHistogram:
      return "histogram";
  }
  return "untyped";
}

void WriteChild(std::string& out, const std::string& name, const std::vector<std::string>& names,
                const std::vector<std::string>& values, const Counter& c) {
  out += name + LabelText(names, values) + ' ' + std::to_string(c.Value()) + '\n';
}

void WriteChild(std::string& out, const std::string& name, const std::vector<std::string>& names,
                const std::vector<std::string>& values, const Gauge& g) {
  out += name + LabelText(names, values) + ' ' + std::to_string(g.Value()) + '\n';
}

void WriteChild(std::string& out, const std::string& name, const std::vector<std::string>& names,
                const std::vector<std::string>& values, const Histogram& h) {
  // One snapshot serves all the lines, so the +Inf bucket and _count agree. For bounds 0.1 and 0.5
  // with totals 2, 2 and 3 this writes three _bucket lines, then _sum, then _count 3.
  Histogram::Snapshot s = h.Read();
  for (size_t i = 0; i <= h.bounds().size(); ++i) {
    std::string le = i < h.bounds().size() ? FormatValue(h.bounds()[i]) : "+Inf";
    out += name + "_bucket" + LabelText(names, values, "le", le) + ' ' +
           std::to_string(s.cumulative[i]) + '\n';
  }
  out += name + "_sum" + LabelText(names, values) + ' ' + FormatValue(s.sum) + '\n';
  out += name + "_count" + LabelText(names, values) + ' ' + std::to_string(s.count) + '\n';
}

// Takes no lock around the function, so two scrapes at once may call it at the same time and it
// has to cope with that.
class CallbackFamily : public internal::FamilyBase {
 public:
  CallbackFamily(std::string name, std::string help, Type type, std::vector<std::string> labels,
                 std::function<std::vector<Sample>()> read)
      : FamilyBase(std::move(name), std::move(help), type, std::move(labels)),
        read_(std::move(read)) {}

  void Write(std::string& out) const override {
    WriteHeader(out);
    std::vector<Sample> samples = read_();
    // The function may return its samples in any order; sorting by label values keeps the output
    // stable between scrapes.
    std::sort(samples.begin(), samples.end(),
              [](const Sample& a, const Sample& b) { return a.label_values < b.label_values; });
    for (const Sample& s : samples) {
      std::vector<std::string> values = s.label_values;
      // Pads a sample that has too few label values with empty strings and drops surplus ones, so
      // a careless callback cannot make LabelText read past the end.
      values.resize(labels_.size());
      out += name_ + LabelText(labels_, values) + ' ' + FormatValue(s.value) + '\n';
    }
  }

 private:
  std::function<std::vector<Sample>()> read_;
};

}  // namespace

void internal::FamilyBase::WriteHeader(std::string& out) const {
  out += "# HELP " + name_ + ' ' + EscapeHelp(help_) + '\n';
  out += "# TYPE " + name_ + ' ' + std::string(TypeName(type_)) + '\n';
}

// ---- Family ---------------------------------------------------------------------------

template <typename T>
T& Family<T>::With(const std::vector<std::string>& values) {
  if (values.size() != labels_.size()) {
    throw std::invalid_argument(
        fmt::format("{}: {} label values for {} labels", name_, values.size(), labels_.size()));
  }
  // Lookup and creation happen under one lock, so threads racing for the same values get the same
  // child. HttpMetrics keeps the address of the returned object, so a child must stay in place
  // once created.
  std::lock_guard lock(mu_);
  auto it = children_.find(values);
  if (it == children_.end()) it = children_.emplace(values, make_()).first;
  return *it->second;
}

template <typename T>
void Family<T>::Write(std::string& out) const {
  WriteHeader(out);
  // Held while all children are written, so a With on this family waits for the scrape; updating a
  // child already obtained does not need this lock.
  std::lock_guard lock(mu_);
  for (const auto& [values, child] : children_) WriteChild(out, name_, labels_, values, *child);
}

// The template members are defined in this file, so other files can link only against the types
// instantiated here. A new kind of metric needs its own line and a WriteChild overload.
template class Family<Counter>;
template class Family<Gauge>;
template class Family<Histogram>;

// ---- Registry -------------------------------------------------------------------------

Registry::Registry() = default;
Registry::~Registry() = default;

// Call with mu_ held, since it reads families_. It throws before the caller has moved or stored
// anything, so a refused registration leaves the registry as it was.
void Registry::Check(const std::string& name, const std::vector<std::string>& labels, Type type) {
  if (!ValidName(name, true)) throw std::invalid_argument("invalid metric name: " + name);
  std::set<std::string> seen;
  for (const std::string& l : labels) {
    // "le" is refused for histograms because WriteChild adds that label itself, and a failed
    // insert into the set reveals a label given twice.
    if (!ValidName(l, false) || l.starts_with("__") || (type == Type::kHistogram && l == "le") ||
        !seen.insert(l).second) {
      throw std::invalid_argument(name + ": invalid label name: " + l);
    }
  }
  for (const auto& f : families_) {
    if (f->name() == name) throw std::invalid_argument("metric registered twice: " + name);
  }
}

Family<Counter>& Registry::AddCounter(std::string name, std::string help,
                                      std::vector<std::string> labels) {
  std::lock_guard lock(mu_);
  Check(name, labels, Type::kCounter);
  auto f = std::make_unique<Family<Counter>>(std::move(name), std::move(help), Type::kCounter,
                                             std::move(labels),
                                             [] { return std::make_unique<Counter>(); });
  // Taken before the pointer is moved into families_. The family itself stays at its address when
  // the list grows, so callers may keep the reference as long as the registry lives.
  Family<Counter>& ref = *f;
  families_.push_back(std::move(f));
  return ref;
}

Family<Gauge>& Registry::AddGauge(std::string name, std::string help,
                                  std::vector<std::string> labels) {
  std::lock_guard lock(mu_);
  Check(name, labels, Type::kGauge);
  auto f =
      std::make_unique<Family<Gauge>>(std::move(name), std::move(help), Type::kGauge,
                                      std::move(labels), [] { return std::make_unique<Gauge>(); });
  Family<Gauge>& ref = *f;
  families_.push_back(std::move(f));
  return ref;
}

Family<Histogram>& Registry::AddHistogram(std::string name, std::string help,
                                          std::vector<std::string> labels,
                                          std::vector<double> bounds) {
  std::lock_guard lock(mu_);
  Check(name, labels, Type::kHistogram);
  Histogram probe(bounds);  // checks the bounds now rather than at first use
  auto f = std::make_unique<Family<Histogram>>(
      std::move(name), std::move(help), Type::kHistogram, std::move(labels),
      [bounds = std::move(bounds)] { return std::make_unique<Histogram>(bounds); });
  Family<Histogram>& ref = *f;
  families_.push_back(std::move(f));
  return ref;
}

void Registry::AddCallback(std::string name, std::string help, Type type,
                           std::vector<std::string> labels,
                           std::function<std::vector<Sample>()> read) {
  // A sample carries a single value, which cannot express a histogram's buckets, sum and count.
  if (type == Type::kHistogram)
    throw std::invalid_argument("callback histograms are not supported");
  std::lock_guard lock(mu_);
  Check(name, labels, type);
  families_.push_back(std::make_unique<CallbackFamily>(std::move(name), std::move(help), type,
                                                       std::move(labels), std::move(read)));
}

std::string Registry::Expose() const {
  std::vector<const internal::FamilyBase*> families;
  {
    // Only the pointers are collected under the lock; the writing happens after it is released, so
    // a slow callback does not hold up registration. This requires that no family is removed while
    // the registry lives.
    std::lock_guard lock(mu_);
    for (const auto& f : families_) families.push_back(f.get());
  }
  std::string out;
  for (const auto* f : families) f->Write(out);
  return out;
}

}  // namespace att::metrics
