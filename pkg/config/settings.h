// The immutable value set behind ConfigReader, and the conversions that fill it. Not part
// of the module's interface; exposed for the module's tests and the YAML fuzz target,
// which clang 14 builds.
#ifndef ATT_PKG_CONFIG_SETTINGS_H_
#define ATT_PKG_CONFIG_SETTINGS_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace att::config::internal {

// One key's value with both conversions done once, at parse time, so lookups only copy.
struct Value {
  std::string text;    // what Get returns
  int64_t number = 0;  // what GetInt returns
};

class Settings;

struct ParsedSettings {
  std::shared_ptr<const Settings> settings;  // null on failure
  std::string error;                         // says what is wrong and where
};

class Settings {
 public:
  // Parses a YAML document whose top level is a mapping (or empty). Keys are lower-cased;
  // of two keys that differ only in case the later one wins.
  static ParsedSettings Parse(std::string_view yaml);

  // `lower_key` must already be lower case.
  const Value* Find(std::string_view lower_key) const;
  size_t size() const { return entries_.size(); }

  // The keys as the document spells them, in document order, every occurrence (two
  // spellings of one key are both listed). For the start-up checks, which name a
  // misspelled key the way its author wrote it.
  const std::vector<std::string>& spellings() const { return spellings_; }

  // True when the document holds nothing: no bytes, only white space and comments, or a
  // lone null. An empty mapping ("{}") is not blank.
  bool blank() const { return blank_; }

 private:
  std::vector<std::pair<std::string, Value>> entries_;  // sorted by key
  std::vector<std::string> spellings_;
  bool blank_ = false;
};

// The current value set, replaced whole. Readers always see one complete set.
//
// Lookups run on every request, so the common case takes no lock and touches no shared
// reference count: each thread keeps its own reference to the set it saw last and only
// takes the lock when the generation has moved on.
class Source {
 public:
  Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // The current set. The reference stays valid until the calling thread's next call of
  // Current (on any Source).
  const Settings& Current() const;
  void Replace(std::shared_ptr<const Settings> settings);
  // Moves on with every Replace.
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  const uint64_t id_;  // tells the per-thread copies of different sources apart
  mutable std::mutex mu_;
  std::shared_ptr<const Settings> current_;  // guarded by mu_
  std::atomic<uint64_t> generation_{0};      // changed only with mu_ held
};

// GetInt's reading of text (see config.h).
int64_t IntFromText(std::string_view text);

// Get's writing of a float: shortest round-trip decimal, no exponent.
std::string FloatText(double value);

}  // namespace att::config::internal

#endif  // ATT_PKG_CONFIG_SETTINGS_H_
