#include "pkg/http/access.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <random>

#include "lib/graphql/text/escape.h"
#include "pkg/config/config.h"
#include "pkg/log/log.h"

namespace att::http {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool IdChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == ':' || c == '-';
}

// The process's own start for generated ids, so that two processes (or two runs) do not
// hand out the same sequence.
uint64_t Seed() {
  uint64_t seed = 0;
  try {
    std::random_device device;
    seed = (uint64_t{device()} << 32) ^ device();
  } catch (...) {
  }
  seed ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  seed ^= static_cast<uint64_t>(::getpid()) << 40;
  return seed;
}

// SplitMix64's finaliser: a bijection on 64 bits, so distinct counter values give distinct
// ids, which still look unrelated to each other.
uint64_t Mix(uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// `"path"`, or `"first bytes"...` when longer than kAccessPathBytes.
void AppendPath(std::string& out, std::string_view path) {
  out.push_back('"');
  text::AppendLogEscaped(out, path.substr(0, kAccessPathBytes), /*ascii_only=*/true);
  out.push_back('"');
  if (path.size() > kAccessPathBytes) out += "...";
}

void AppendMillis(std::string& out, std::chrono::steady_clock::duration elapsed) {
  int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  if (us < 0) us = 0;
  fmt::format_to(std::back_inserter(out), "{}.{:03} ms", us / 1000, us % 1000);
}

}  // namespace

bool AccessLogEnabled() {
  // A lookup scans the environment and searches the keys, which costs as much as a few
  // percent of a small request's whole handling: each thread keeps the flag and reads
  // the key again only once the settings have been replaced.
  thread_local uint64_t seen_generation = 0;  // the generation read plus one; 0: never
  thread_local bool enabled = false;
  const uint64_t generation = config::Data.Generation() + 1;
  if (generation != seen_generation) {
    const std::string value = config::Data.Get("accessLog");
    enabled = value == "1" || EqualsIgnoreCase(value, "true");
    seen_generation = generation;
  }
  return enabled;
}

std::string_view SaneRequestId(std::string_view value) {
  if (value.empty() || value.size() > kMaxRequestIdBytes) return {};
  for (unsigned char c : value) {
    if (!IdChar(c)) return {};
  }
  return value;
}

std::string NewRequestId() {
  // Each thread takes counter values in blocks, so that threads answering requests at
  // the same time do not all write one shared counter.
  constexpr uint64_t kBlock = 1024;
  static const uint64_t seed = Seed();
  static std::atomic<uint64_t> counter{0};
  thread_local uint64_t next = 0, end = 0;
  if (next == end) {
    next = counter.fetch_add(kBlock, std::memory_order_relaxed);
    end = next + kBlock;
  }
  uint64_t id = Mix(seed + next++);
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, id >>= 4) out[static_cast<size_t>(i)] = kHex[id & 15];
  return out;
}

std::string RequestIdFor(const Headers& headers) {
  std::string_view sane = SaneRequestId(headers.Get("X-Request-Id"));
  return sane.empty() ? NewRequestId() : std::string(sane);
}

std::string_view TargetPath(std::string_view target) { return target.substr(0, target.find('?')); }

std::string FormatAccess(const AccessEntry& e) {
  std::string out;
  out.reserve(96 + e.path.size());
  out += "access ";
  text::AppendLogEscaped(out, e.method.substr(0, kAccessMethodBytes), /*ascii_only=*/true);
  if (e.method.size() > kAccessMethodBytes) out += "...";
  out.push_back(' ');
  AppendPath(out, e.path);
  fmt::format_to(std::back_inserter(out), " {} {} B ", e.status, e.body_bytes);
  AppendMillis(out, e.elapsed);
  out.push_back(' ');
  out += e.peer;
  out += " id=";
  out += e.id;
  return out;
}

std::string FormatWebSocketAccess(const WebSocketAccessEntry& e) {
  using ClosedBy = WebSocketAccessEntry::ClosedBy;
  std::string out;
  out.reserve(112 + e.path.size());
  out += "access-ws ";
  AppendPath(out, e.path);
  fmt::format_to(std::back_inserter(out), " {} ops ", e.operations);
  AppendMillis(out, e.elapsed);
  out.push_back(' ');
  out += e.peer;
  out += " id=";
  out += e.id;
  switch (e.closed_by) {
    case ClosedBy::kNone:
      out += " close=none";
      break;
    case ClosedBy::kServer:
      fmt::format_to(std::back_inserter(out), " close=server:{}", e.close_code);
      break;
    case ClosedBy::kClient:
      // A close frame without a status code reads as 1005, "no status received".
      fmt::format_to(std::back_inserter(out), " close=client:{}",
                     e.close_code == 0 ? 1005 : e.close_code);
      break;
  }
  return out;
}

}  // namespace att::http
