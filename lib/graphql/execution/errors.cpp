#include "lib/graphql/execution/errors.h"

#include <utility>

namespace graphql::execution {

GraphQLError& GraphQLError::WithCode(std::string_view code) {
  for (json::Member& m : extensions) {
    if (m.name == "code") {
      m.value = json::Value(code);
      return *this;
    }
  }
  extensions.push_back(json::Member{"code", json::Value(code)});
  return *this;
}

std::string_view GraphQLError::code() const {
  const json::Value* v = json::Find(extensions, "code");
  return v != nullptr && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
}

GraphQLError DefaultRecover(const void*, std::exception_ptr) {
  return GraphQLError("internal system error");
}

ResponseContext::ResponseContext(ErrorPresenter presenter, RecoverFunc recover, const void* user)
    : presenter_(std::move(presenter)), recover_(std::move(recover)), user_(user) {}

void ResponseContext::AddError(GraphQLError error, const Path& current) {
  if (error.path.empty()) error.path = current;
  if (presenter_) error = presenter_(user_, std::move(error));
  std::lock_guard<std::mutex> lock(mu_);
  errors_.push_back(std::move(error));
}

void ResponseContext::AddError(std::string message, const Path& current) {
  AddError(GraphQLError(std::move(message)), current);
}

bool ResponseContext::HasErrorAt(const Path& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const GraphQLError& e : errors_) {
    if (e.path == path) return true;
  }
  return false;
}

std::vector<GraphQLError> ResponseContext::Errors() const {
  std::lock_guard<std::mutex> lock(mu_);
  return errors_;
}

bool ResponseContext::HasErrors() const {
  std::lock_guard<std::mutex> lock(mu_);
  return !errors_.empty();
}

GraphQLError ResponseContext::Recover(std::exception_ptr failure) const {
  if (recover_) return recover_(user_, std::move(failure));
  return DefaultRecover(user_, std::move(failure));
}

}  // namespace graphql::execution
