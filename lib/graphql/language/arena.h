// A bump allocator for trivially destructible objects (AST nodes, their arrays, decoded
// strings). Everything is freed at once when the arena goes; nothing is freed before.
// Not thread-safe: one arena is filled by one parser, then only read.
#ifndef GRAPHQL_LANGUAGE_ARENA_H_
#define GRAPHQL_LANGUAGE_ARENA_H_

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace graphql {

class Arena {
 public:
  Arena() = default;
  // Starts on `block` (`size` bytes, 16-aligned), which the arena does not own and which
  // must outlive it.
  Arena(std::byte* block, size_t size) : current_(block), capacity_(size), reserved_(size) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  Arena(Arena&&) = default;
  Arena& operator=(Arena&&) = default;

  [[gnu::always_inline]] void* Allocate(size_t size, size_t align) {
    size_t pos = (used_ + align - 1) & ~(align - 1);
    if (pos + size > capacity_) {
      Grow(size + align);
      pos = (used_ + align - 1) & ~(align - 1);
    }
    used_ = pos + size;
    return current_ + pos;
  }

  // A default-initialised T in the arena: T's members must all have initialisers (the
  // AST's do). Not value-initialised: g++ clears such an object with `rep stos`, whose
  // start-up cost is most of the cost of a small node.
  template <typename T>
  T* New() {
    static_assert(std::is_trivially_destructible_v<T>, "arena objects are never destroyed");
    return new (Allocate(sizeof(T), alignof(T))) T;
  }

  // A copy of `value` in the arena: for a node whose parts are all known, which this
  // writes once (New writes the defaults first).
  template <typename T>
  T* Make(const T& value) {
    static_assert(std::is_trivially_destructible_v<T>, "arena objects are never destroyed");
    return new (Allocate(sizeof(T), alignof(T))) T(value);
  }

  // Copies `items` into the arena and returns a view of the copy.
  template <typename T>
  std::span<const T> CopySpan(std::span<const T> items) {
    static_assert(std::is_trivially_destructible_v<T>, "arena objects are never destroyed");
    static_assert(std::is_trivially_copyable_v<T>);
    if (items.empty()) return {};
    T* out = static_cast<T*>(Allocate(sizeof(T) * items.size(), alignof(T)));
    std::memcpy(static_cast<void*>(out), items.data(), sizeof(T) * items.size());
    return {out, items.size()};
  }
  template <typename T>
  std::span<const T> CopySpan(const std::vector<T>& items) {
    return CopySpan(std::span<const T>(items));
  }

  std::string_view CopyString(std::string_view text) {
    if (text.empty()) return {};
    char* out = static_cast<char*>(Allocate(text.size(), 1));
    std::memcpy(out, text.data(), text.size());
    return {out, text.size()};
  }

  // Bytes handed out so far, plus slack at the end of blocks.
  size_t BytesReserved() const { return reserved_; }

 private:
  [[gnu::noinline]] void Grow(size_t at_least) {
    size_t size = capacity_ == 0 ? kFirstBlock : capacity_ * 2;
    if (size > kMaxBlock) size = kMaxBlock;
    if (size < at_least) size = at_least;
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
    current_ = blocks_.back().get();
    capacity_ = size;
    used_ = 0;
    reserved_ += size;
  }

  static constexpr size_t kFirstBlock = 2048;
  static constexpr size_t kMaxBlock = 1 << 20;

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* current_ = nullptr;
  size_t capacity_ = 0;
  size_t used_ = 0;
  size_t reserved_ = 0;
};

}  // namespace graphql

#endif  // GRAPHQL_LANGUAGE_ARENA_H_
