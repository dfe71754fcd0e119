// A root-field table for the in-process WebSocket tests: searchStaffByEmail waits at a
// gate until the test opens it or the operation's context ends, so that operations can be
// held in flight. Every other query throws; mutations have no rows.
#ifndef ATT_TESTS_E2E_WEBSOCKET_GATED_RESOLVER_H_
#define ATT_TESTS_E2E_WEBSOCKET_GATED_RESOLVER_H_

#include <condition_variable>
#include <mutex>
#include <span>

#include "graph/generated/executable_schema.h"

namespace att::e2e {

struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int entered = 0;
  int cancelled = 0;  // left because the operation's context ended
  int left = 0;

  int Entered();
  bool WaitEntered(int n);  // up to 5 s
  bool WaitLeft(int n);     // up to 5 s
  void Open();
};

// The staff search returns a record with the e-mail it was given once the gate is open,
// or the error "cancelled" when its context ended first. The executable schema's root
// value must be the Gate (ExecutableSchema::Config::root).
std::span<const generated::RootField> GatedFields();

}  // namespace att::e2e

#endif  // ATT_TESTS_E2E_WEBSOCKET_GATED_RESOLVER_H_
