/*
 * Gathers one operation's errors in a mutex-guarded list, after each has got its path and passed
 * the presenter. Readers take the same lock and receive a copy or a flag, not a reference into the
 * list.
 */
#include "lib/graphql/execution/errors.h"

#include <utility>

namespace graphql::execution {

Error DefaultRecover(const void*, std::exception_ptr) { return Error("internal system error"); }

ResponseContext::ResponseContext(ErrorPresenter presenter, RecoverFunc recover, const void* user)
    : presenter_(std::move(presenter)), recover_(std::move(recover)), user_(user) {}

void ResponseContext::AddError(Error error, const Path& current) {
  // Filled in first so that the presenter sees the path; HasErrorAt later compares whatever path
  // the presenter returned.
  if (error.path.empty()) error.path = current;
  // Called before locking: the mutex is not recursive, so a presenter that reads this context
  // would deadlock under it.
  if (presenter_) error = presenter_(user_, std::move(error));
  std::lock_guard<std::mutex> lock(mu_);
  errors_.push_back(std::move(error));
}

void ResponseContext::AddError(std::string message, const Path& current) {
  AddError(Error(std::move(message)), current);
}

bool ResponseContext::HasErrorAt(const Path& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const Error& e : errors_) {
    if (e.path == path) return true;
  }
  return false;
}

std::vector<Error> ResponseContext::Errors() const {
  std::lock_guard<std::mutex> lock(mu_);
  return errors_;
}

bool ResponseContext::HasErrors() const {
  std::lock_guard<std::mutex> lock(mu_);
  return !errors_.empty();
}

Error ResponseContext::Recover(std::exception_ptr failure) const {
  if (recover_) return recover_(user_, std::move(failure));
  return DefaultRecover(user_, std::move(failure));
}

}  // namespace graphql::execution
