// Microbenchmarks of the base64 decoder in lib/graphql/text: a selfie as the clock-in
// receives it (a 200 KiB photo in the standard alphabet, decoded whole, checked, and
// streamed in pieces as the photo store writes it) and the segments of a bearer token
// (URL alphabet, no padding) that the auth middleware reads on each request.
//
//   text_bench [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

#include "lib/graphql/text/base64.h"

namespace {

namespace text = att::text;

std::string RandomBytes(size_t n) {
  std::mt19937 gen(42);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(byte(gen));
  return out;
}

const std::string& Photo() {
  static const std::string photo = text::Base64Encode(RandomBytes(200 << 10));
  return photo;
}

void DecodeStdPhoto(benchmark::State& state) {
  const std::string& photo = Photo();
  for (auto _ : state) {
    text::Base64Decoded d = text::DecodeStd(photo);
    benchmark::DoNotOptimize(d.bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * photo.size()));
}

void CheckStdPhoto(benchmark::State& state) {
  const std::string& photo = Photo();
  for (auto _ : state) benchmark::DoNotOptimize(text::CheckStd(photo));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * photo.size()));
}

void DecodeStdToPhoto(benchmark::State& state) {
  const std::string& photo = Photo();
  size_t total = 0;
  auto sink = [&](std::string_view piece) {
    total += piece.size();
    return true;
  };
  for (auto _ : state) {
    benchmark::DoNotOptimize(text::DecodeStdTo(photo, 64 << 10, sink));
  }
  benchmark::DoNotOptimize(total);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * photo.size()));
}

// A token's claims segment and its signature, as the middleware decodes them.
void DecodeUrlToken(benchmark::State& state) {
  const std::string claims = text::Base64Encode(
      R"({"staff_id":"S0001","company_id":"C001","exp":1893456000,"iat":1700000000})",
      text::Base64Alphabet::kUrl, /*pad=*/false);
  const std::string signature =
      text::Base64Encode(RandomBytes(32), text::Base64Alphabet::kUrl, /*pad=*/false);
  for (auto _ : state) {
    text::Base64Decoded c = text::DecodeUrl(claims);
    text::Base64Decoded s = text::DecodeUrl(signature);
    benchmark::DoNotOptimize(c.bytes.data());
    benchmark::DoNotOptimize(s.bytes.data());
  }
}

BENCHMARK(DecodeStdPhoto);
BENCHMARK(CheckStdPhoto);
BENCHMARK(DecodeStdToPhoto);
BENCHMARK(DecodeUrlToken);

}  // namespace

BENCHMARK_MAIN();
