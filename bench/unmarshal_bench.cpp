// SPDX-License-Identifier: Apache-2.0
// UnmarshalRequest alone: small, 1 MiB and 64 MiB bodies, plain and
// MIME-wrapped with escaped slashes, in bytes of envelope per second; the
// streaming reader given the 64 MiB envelopes 1 MiB at a time, copied into its
// buffer as a read would, and an 8 MiB one a byte at a time; beside them what
// one pass over, or one copy of, the 64 MiB envelope costs on this machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "bench/envelopes.hpp"
#include "watchdog/types/types.hpp"

namespace {

// Ends one round: a failure stops the benchmark; the record is freed outside
// the time, as unmapping is not the reader's cost.
void settle(benchmark::State& state,
            std::pair<watchdog::types::MarshalReq, watchdog::types::Error> result) {
  if (result.second) state.SkipWithError(std::string(result.second.message()).c_str());
  benchmark::DoNotOptimize(result.first.Body.Raw.data());
  state.PauseTiming();
  { auto done = std::move(result); }
  state.ResumeTiming();
}

void unmarshal(benchmark::State& state, std::size_t body_bytes, bool escapes) {
  const std::string envelope = bench::MakeEnvelope(body_bytes, escapes);
  for (auto _ : state) {
    // The reader decodes in place, so every round needs its own copy.
    state.PauseTiming();
    auto [input, error] = watchdog::types::Bytes::Of(envelope);
    if (error) {
      state.SkipWithError(std::string(error.message()).c_str());
      break;
    }
    state.ResumeTiming();

    settle(state, watchdog::types::UnmarshalRequest(std::move(input)));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(envelope.size()));
}

// The envelope copied into the reader's buffer 1 MiB at a time, each piece
// consumed right after it lands, as the handler reads standard input: the
// copy (the read's own cost) is in the time.
void streamed(benchmark::State& state, std::size_t body_bytes, bool escapes) {
  const std::string envelope = bench::MakeEnvelope(body_bytes, escapes);
  constexpr std::size_t kRead = std::size_t{1} << 20U;
  for (auto _ : state) {
    // Pages made present beforehand, as the handler's reads find them.
    state.PauseTiming();
    watchdog::types::RequestReader reader;
    const std::span<char> whole = reader.prepare(envelope.size());
    if (whole.empty()) {
      state.SkipWithError("out of memory");
      break;
    }
    std::memset(whole.data(), 0, envelope.size());
    state.ResumeTiming();
    for (std::size_t at = 0; at < envelope.size(); at += kRead) {
      const std::size_t length = std::min(kRead, envelope.size() - at);
      std::memcpy(reader.prepare(length).data(), envelope.data() + at, length);  // room made
      reader.commit(length);
    }
    settle(state, std::move(reader).finish());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(envelope.size()));
}

// The envelope handed over one byte at a time, copied by write() or written
// into the room prepare() makes for it, as a reader making exact room for
// each read does: both must grow the buffer geometrically, staying linear.
void bytewise(benchmark::State& state, bool through_buffer) {
  const std::string envelope = bench::MakeEnvelope(std::size_t{8} << 20U, false);
  for (auto _ : state) {
    watchdog::types::RequestReader reader;
    for (const char byte : envelope) {
      if (!through_buffer) {
        reader.write(std::string_view(&byte, 1));
        continue;
      }
      const std::span<char> room = reader.prepare(1);
      if (room.empty()) break;
      room[0] = byte;
      reader.commit(1);
    }
    settle(state, std::move(reader).finish());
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
BENCHMARK_CAPTURE(streamed, 64MiB, 64 * kMiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(streamed, 64MiB_escaped, 64 * kMiB, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bytewise, 8MiB_written, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bytewise, 8MiB_through_buffer, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(memory, read_64MiB_envelope, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(memory, copy_64MiB_envelope, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
