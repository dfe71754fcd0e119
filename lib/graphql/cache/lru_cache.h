// A bounded least-recently-used map shared between request threads.
#ifndef LIB_GRAPHQL_CACHE_LRU_CACHE_H_
#define LIB_GRAPHQL_CACHE_LRU_CACHE_H_

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace graphql::cache {

// LruCache keeps at most `capacity` entries; inserting beyond that evicts the
// entry that was used least recently. Both Get and Put count as a use. Every
// operation takes the cache's own lock, so one instance may be shared by any
// number of threads. Values are returned by copy: store a shared_ptr when the
// value is large.
template <typename K, typename V, typename Hash = std::hash<K>,
          typename Eq = std::equal_to<K>>
class LruCache {
 public:
  // A capacity of zero makes a cache that never holds anything.
  explicit LruCache(std::size_t capacity) : capacity_(capacity) {}

  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  // Returns the value stored for `key` and marks it as most recently used.
  std::optional<V> Get(const K& key) {
    std::lock_guard lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->second;
  }

  // Stores `value` for `key` (replacing an existing value) as the most
  // recently used entry, evicting the least recently used one when full.
  void Put(K key, V value) {
    std::lock_guard lock(mu_);
    if (capacity_ == 0) return;
    auto it = index_.find(key);
    if (it != index_.end()) {
      it->second->second = std::move(value);
      entries_.splice(entries_.begin(), entries_, it->second);
      return;
    }
    if (index_.size() >= capacity_) {
      index_.erase(entries_.back().first);
      entries_.pop_back();
    }
    entries_.emplace_front(std::move(key), std::move(value));
    index_.emplace(entries_.front().first, entries_.begin());
  }

  // Removes `key`; returns whether it was present.
  bool Erase(const K& key) {
    std::lock_guard lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    entries_.erase(it->second);
    index_.erase(it);
    return true;
  }

  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return index_.size();
  }

  std::size_t Capacity() const { return capacity_; }

 private:
  using Entry = std::pair<K, V>;
  using EntryList = std::list<Entry>;

  const std::size_t capacity_;
  mutable std::mutex mu_;
  EntryList entries_;  // most recently used first
  // Keys are copied into the index; the list owns the authoritative copy.
  std::unordered_map<K, typename EntryList::iterator, Hash, Eq> index_;
};

}  // namespace graphql::cache

#endif  // LIB_GRAPHQL_CACHE_LRU_CACHE_H_
