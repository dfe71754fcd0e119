// A bounded least-recently-used map shared between request threads.
#ifndef LIB_GRAPHQL_CACHE_LRU_CACHE_H_
#define LIB_GRAPHQL_CACHE_LRU_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace graphql::cache {

// LruCache keeps at most `capacity` entries whose byte counts add up to at most
// `max_bytes`; inserting beyond either bound evicts the entries that were used least
// recently until both hold again. Both Get and Put count as a use. Every operation takes
// the cache's own lock, so one instance may be shared by any number of threads. Values are
// returned by copy: store a shared_ptr when the value is large. Each key is held once.
template <typename K, typename V, typename Hash = std::hash<K>, typename Eq = std::equal_to<K>>
class LruCache {
 public:
  static constexpr std::size_t kUnlimited = SIZE_MAX;

  // A capacity of zero makes a cache that never holds anything.
  explicit LruCache(std::size_t capacity, std::size_t max_bytes = kUnlimited)
      : capacity_(capacity), max_bytes_(max_bytes) {}

  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  // Returns the value stored for `key` and marks it as most recently used.
  std::optional<V> Get(const K& key) {
    std::lock_guard lock(mu_);
    auto it = index_.find(&key);
    if (it == index_.end()) return std::nullopt;
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->value;
  }

  // Whether `key` is stored; counts as no use.
  bool Contains(const K& key) const {
    std::lock_guard lock(mu_);
    return index_.contains(&key);
  }

  // Stores `value` for `key` (replacing an existing value) as the most recently used
  // entry, and evicts least recently used entries until both bounds hold. `bytes` is what
  // the entry holds as the caller counts it (key and value). An entry that could never fit
  // (more than max_bytes) is not stored, and the one it would replace is removed: false.
  bool Put(K key, V value, std::size_t bytes = 0) {
    std::lock_guard lock(mu_);
    auto it = index_.find(&key);
    if (capacity_ == 0 || bytes > max_bytes_) {
      if (it != index_.end()) Remove(it);
      return false;
    }
    if (it != index_.end()) {
      bytes_ = bytes_ - it->second->bytes + bytes;
      it->second->value = std::move(value);
      it->second->bytes = bytes;
      entries_.splice(entries_.begin(), entries_, it->second);
    } else {
      entries_.push_front(Entry{std::move(key), std::move(value), bytes});
      index_.emplace(&entries_.front().key, entries_.begin());
      bytes_ += bytes;
    }
    while (index_.size() > capacity_ || bytes_ > max_bytes_) {
      Remove(index_.find(&entries_.back().key));
    }
    return true;
  }

  // Removes `key`; returns whether it was present.
  bool Erase(const K& key) {
    std::lock_guard lock(mu_);
    auto it = index_.find(&key);
    if (it == index_.end()) return false;
    Remove(it);
    return true;
  }

  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return index_.size();
  }
  // The sum of the stored entries' byte counts.
  std::size_t Bytes() const {
    std::lock_guard lock(mu_);
    return bytes_;
  }

  std::size_t Capacity() const { return capacity_; }
  std::size_t MaxBytes() const { return max_bytes_; }

 private:
  struct Entry {
    K key;
    V value;
    std::size_t bytes;
  };
  using EntryList = std::list<Entry>;
  // The index points at the keys inside the list's entries, which never move.
  struct KeyHash {
    std::size_t operator()(const K* k) const { return Hash()(*k); }
  };
  struct KeyEq {
    bool operator()(const K* a, const K* b) const { return Eq()(*a, *b); }
  };
  using Index = std::unordered_map<const K*, typename EntryList::iterator, KeyHash, KeyEq>;

  void Remove(typename Index::iterator it) {
    auto entry = it->second;
    bytes_ -= entry->bytes;
    index_.erase(it);
    entries_.erase(entry);
  }

  const std::size_t capacity_;
  const std::size_t max_bytes_;
  mutable std::mutex mu_;
  EntryList entries_;  // most recently used first
  Index index_;
  std::size_t bytes_ = 0;
};

}  // namespace graphql::cache

#endif  // LIB_GRAPHQL_CACHE_LRU_CACHE_H_
