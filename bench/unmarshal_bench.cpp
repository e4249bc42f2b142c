// UnmarshalRequest alone: small, 1 MiB and 64 MiB bodies, plain and
// MIME-wrapped with escaped slashes, in bytes of envelope per second; beside
// them what one pass over the 64 MiB envelope costs on this machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "bench/envelopes.hpp"
#include "watchdog/types/types.hpp"

namespace {

void unmarshal(benchmark::State& state, std::size_t body_bytes, bool escapes) {
  const std::string envelope = bench::MakeEnvelope(body_bytes, escapes);
  for (auto _ : state) {
    // The reader decodes in place, so every round needs its own copy.
    state.PauseTiming();
    watchdog::types::Bytes input;
    if (!input.reserve(envelope.size())) {
      state.SkipWithError("out of memory");
      break;
    }
    std::memcpy(input.data(), envelope.data(), envelope.size());
    input.resize(envelope.size());
    state.ResumeTiming();

    auto [req, error] = watchdog::types::UnmarshalRequest(std::move(input));
    if (error) state.SkipWithError(error.message.c_str());
    benchmark::DoNotOptimize(req.Body.Raw.data());
    state.PauseTiming();
    {
      auto done = std::move(req);  // unmapping is not the reader's cost
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(envelope.size()));
}

// One reading pass over the envelope (a search for a byte it lacks), or one
// copy of it: the memory traffic a reader at least pays.
void memory(benchmark::State& state, bool copy) {
  const std::string envelope = bench::MakeEnvelope(std::size_t{64} << 20U, false);
  std::string target(envelope.size(), '\0');
  for (auto _ : state) {
    if (copy) {
      std::copy(envelope.begin(), envelope.end(), target.begin());
      benchmark::DoNotOptimize(target.data());
    } else {
      benchmark::DoNotOptimize(std::string_view(envelope).find('\x01'));
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(envelope.size()));
}

constexpr std::size_t kMiB = std::size_t{1} << 20U;

BENCHMARK_CAPTURE(unmarshal, small, 100, false);
BENCHMARK_CAPTURE(unmarshal, small_escaped, 100, true);
BENCHMARK_CAPTURE(unmarshal, 1MiB, kMiB, false);
BENCHMARK_CAPTURE(unmarshal, 1MiB_escaped, kMiB, true);
BENCHMARK_CAPTURE(unmarshal, 64MiB, 64 * kMiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unmarshal, 64MiB_escaped, 64 * kMiB, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(memory, read_64MiB_envelope, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(memory, copy_64MiB_envelope, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
