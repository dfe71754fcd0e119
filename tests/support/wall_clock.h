#pragma once

#include <chrono>
#include <ctime>

namespace testclock {

// The current second of the precise wall clock. `std::time` reads the kernel's coarse clock, which
// can still show the previous second for a few milliseconds after MariaDB's NOW() and the server's
// own clock have moved on, so windows built from it may miss a moment they contain.
inline std::time_t WallSeconds() {
  return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

}  // namespace testclock
