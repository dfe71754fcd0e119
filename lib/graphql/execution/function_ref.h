// A non-owning reference to a callable, for callbacks that run before the call that takes
// them returns. Unlike std::function it never allocates.
#ifndef GRAPHQL_EXECUTION_FUNCTION_REF_H_
#define GRAPHQL_EXECUTION_FUNCTION_REF_H_

#include <memory>
#include <type_traits>
#include <utility>

namespace graphql::execution {

template <typename Sig>
class FunctionRef;

template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
 public:
  FunctionRef() = default;

  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef> &&
                                                    std::is_invocable_r_v<R, F&, Args...>>>
  FunctionRef(F&& f)  // NOLINT: implicit by design, like std::function
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* obj, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(obj))(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(obj_, std::forward<Args>(args)...); }
  explicit operator bool() const { return call_ != nullptr; }

 private:
  void* obj_ = nullptr;
  R (*call_)(void*, Args...) = nullptr;
};

}  // namespace graphql::execution

#endif  // GRAPHQL_EXECUTION_FUNCTION_REF_H_
