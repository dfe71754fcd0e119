// A request context in the manner of Go's: an immutable chain of values plus a
// cancellation signal shared by all descendants. Handlers and resolvers receive it by
// shared pointer; children are cheap to make and never change their parents.
#ifndef ATT_PKG_CONTEXT_CONTEXT_H_
#define ATT_PKG_CONTEXT_CONTEXT_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace att {

class Context;
using ContextPtr = std::shared_ptr<const Context>;

// A key is compared by identity (its address), never by its name, so two keys with the
// same name never collide.
struct ContextKey {
  std::string name;
};

class Context {
 public:
  // The root context: no values, never cancelled.
  static ContextPtr Background();

  // A child that carries `value` under `key`; everything else is inherited.
  static ContextPtr WithValue(const ContextPtr& parent, const ContextKey* key,
                              std::shared_ptr<const void> value);

  // A child that is cancelled when `cancel` is called or when the parent is cancelled.
  // The cancel function may be called any number of times, from any thread.
  static ContextPtr WithCancel(const ContextPtr& parent, std::function<void()>* cancel);

  // The value stored under `key` by this context or the nearest ancestor that has it.
  const void* Value(const ContextKey* key) const;
  template <typename T>
  const T* ValueAs(const ContextKey* key) const {
    return static_cast<const T*>(Value(key));
  }

  bool Done() const;
  // Runs `fn` once when the context is cancelled (at once, if it already is). Returns an id
  // for RemoveDoneCallback; callbacks must not block.
  uint64_t OnDone(std::function<void()> fn) const;
  void RemoveDoneCallback(uint64_t id) const;

 private:
  struct CancelState;
  struct Node;  // a Context that std::make_shared can build (one allocation per child)
  Context() = default;

  ContextPtr parent_;
  const ContextKey* key_ = nullptr;
  std::shared_ptr<const void> value_;
  std::shared_ptr<CancelState> cancel_;  // nearest cancellable ancestor (or self); may be null
};

}  // namespace att

#endif  // ATT_PKG_CONTEXT_CONTEXT_H_
