#include "pkg/context/context.h"

#include <map>

namespace att {

struct Context::CancelState {
  std::mutex mu;
  std::atomic<bool> done{false};
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  std::shared_ptr<CancelState> parent;
  uint64_t parent_callback = 0;

  void Cancel() {
    std::map<uint64_t, std::function<void()>> run;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (done.exchange(true)) return;
      run.swap(callbacks);
    }
    if (parent && parent_callback != 0) Remove(*parent, parent_callback);
    for (auto& [id, fn] : run) fn();
  }

  static uint64_t Add(CancelState& s, std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> lock(s.mu);
      if (!s.done.load()) {
        uint64_t id = s.next_id++;
        s.callbacks.emplace(id, std::move(fn));
        return id;
      }
    }
    fn();
    return 0;
  }

  static void Remove(CancelState& s, uint64_t id) {
    std::lock_guard<std::mutex> lock(s.mu);
    s.callbacks.erase(id);
  }
};

struct Context::Node : Context {};

ContextPtr Context::Background() {
  static const ContextPtr background(new Context());
  return background;
}

ContextPtr Context::WithValue(const ContextPtr& parent, const ContextKey* key,
                              std::shared_ptr<const void> value) {
  std::shared_ptr<Context> c = std::make_shared<Node>();
  c->parent_ = parent;
  c->key_ = key;
  c->value_ = std::move(value);
  c->cancel_ = parent->cancel_;
  return c;
}

ContextPtr Context::WithCancel(const ContextPtr& parent, std::function<void()>* cancel) {
  std::shared_ptr<Context> c = std::make_shared<Node>();
  c->parent_ = parent;
  auto state = std::make_shared<CancelState>();
  state->parent = parent->cancel_;
  if (state->parent) {
    std::weak_ptr<CancelState> weak = state;
    state->parent_callback = CancelState::Add(*state->parent, [weak] {
      if (auto s = weak.lock()) s->Cancel();
    });
  }
  c->cancel_ = state;
  if (cancel != nullptr) {
    std::weak_ptr<CancelState> weak = state;
    *cancel = [weak] {
      if (auto s = weak.lock()) s->Cancel();
    };
  }
  return c;
}

const void* Context::Value(const ContextKey* key) const {
  for (const Context* c = this; c != nullptr; c = c->parent_.get()) {
    if (c->key_ == key) return c->value_.get();
  }
  return nullptr;
}

bool Context::Done() const { return cancel_ != nullptr && cancel_->done.load(); }

uint64_t Context::OnDone(std::function<void()> fn) const {
  if (cancel_ == nullptr) return 0;  // never cancelled
  return CancelState::Add(*cancel_, std::move(fn));
}

void Context::RemoveDoneCallback(uint64_t id) const {
  if (cancel_ != nullptr && id != 0) CancelState::Remove(*cancel_, id);
}

}  // namespace att
