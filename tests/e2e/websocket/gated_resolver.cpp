#include "tests/e2e/websocket/gated_resolver.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace att::e2e {

using namespace std::chrono_literals;

int Gate::Entered() {
  std::lock_guard<std::mutex> lock(mu);
  return entered;
}

bool Gate::WaitEntered(int n) {
  std::unique_lock<std::mutex> lock(mu);
  return cv.wait_for(lock, 5s, [&] { return entered >= n; });
}

bool Gate::WaitLeft(int n) {
  std::unique_lock<std::mutex> lock(mu);
  return cv.wait_for(lock, 5s, [&] { return left >= n; });
}

void Gate::Open() {
  std::lock_guard<std::mutex> lock(mu);
  open = true;
  cv.notify_all();
}

namespace {

class GatedQuery : public generated::QueryResolver {
 public:
  explicit GatedQuery(Gate* gate) : gate_(gate) {}
  Result<model::Staff> SearchStaffByEmail(const ContextPtr& ctx,
                                          const std::string& email) override {
    std::unique_lock<std::mutex> lock(gate_->mu);
    ++gate_->entered;
    gate_->cv.notify_all();
    while (!gate_->open && !ctx->Done()) gate_->cv.wait_for(lock, 5ms);
    bool cancelled = ctx->Done();
    if (cancelled) ++gate_->cancelled;
    ++gate_->left;
    gate_->cv.notify_all();
    if (cancelled) return {std::nullopt, Error("cancelled")};
    model::Staff s;
    s.Email = email;
    return {std::move(s), std::nullopt};
  }
  Result<model::Staff> StaffGetByStaffID(const ContextPtr&, const std::string&) override {
    throw std::runtime_error("not here");
  }
  Result<std::vector<std::optional<model::Staff>>> StaffListBySearch(
      const ContextPtr&, const std::optional<std::string>&, std::optional<int64_t>,
      std::optional<int64_t>) override {
    throw std::runtime_error("not here");
  }
  Result<model::TransAbsensiCheckDistanceResponse> QueryCheckDistance(const ContextPtr&,
                                                                      const std::string&,
                                                                      const std::string&,
                                                                      const std::string&,
                                                                      const std::string&) override {
    throw std::runtime_error("not here");
  }
  Result<model::TransAbsensiCheckTimeAttendanceResponse> QueryCheckTimeAttendance(
      const ContextPtr&, const std::string&, const std::string&, const std::string&) override {
    throw std::runtime_error("not here");
  }

 private:
  Gate* gate_;
};

}  // namespace

std::unique_ptr<generated::QueryResolver> GatedRoot::Query() {
  return std::make_unique<GatedQuery>(gate_);
}

}  // namespace att::e2e
