// SPDX-License-Identifier: Apache-2.0
// UnmarshalRequest alone: small, 1 MiB and 64 MiB bodies, plain and
// MIME-wrapped with escaped slashes, in bytes of envelope per second; the
// streaming reader given the 64 MiB envelopes 1 MiB at a time, copied into its
// buffer as a read would, and an 8 MiB one a byte at a time; beside them what
// one pass over, or one copy of, the 64 MiB envelope costs on this machine;
// and the one-pass escaped decoder alone, with each of its left-pack tables,
// on that body's text and on text whose every 16 bytes drop another pattern
// (all 65,536 in turn), and the building of its 16-bit table.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "bench/envelopes.hpp"
#include "watchdog/types/detail/kernels/base64_escaped.hpp"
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

void unmarshalEnvelope(benchmark::State& state, const std::string& envelope) {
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

void unmarshal(benchmark::State& state, std::size_t body_bytes, bool escapes) {
  unmarshalEnvelope(state, bench::MakeEnvelope(body_bytes, escapes));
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

namespace base64 = watchdog::types::detail::base64;

// Escaped base64 text of about `size` bytes whose 16-byte pieces drop the
// 65,536 patterns of 16 bits in a scattered order, over and over: a dropped
// byte is a backslash, or the "n" of "\n" right after one; a kept one "/"
// right after a backslash, else a letter.
std::string everyMaskText(std::size_t size) {
  std::string text;
  text.reserve(size + 64);
  bool escape_open = false;
  for (std::size_t piece = 0; text.size() < size; ++piece) {
    const auto mask = static_cast<std::uint32_t>(piece * 40503U) & 0xffffU;  // odd: all of them
    for (unsigned bit = 0; bit < 16; ++bit) {
      const bool dropped = (mask >> bit & 1U) != 0;
      if (escape_open) {
        text += dropped ? 'n' : '/';
        escape_open = false;
      } else if (dropped) {
        text += '\\';
        escape_open = true;
      } else {
        text += static_cast<char>('A' + (piece + bit) % 26);
      }
    }
  }
  if (escape_open) text += '/';
  // Whole groups of kept characters.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      kept += text[++i] == '/' ? 1U : 0U;
    } else {
      ++kept;
    }
  }
  text.append((4 - kept % 4) % 4, 'A');
  return text;
}

// The "raw" text of the escaped envelope of `body_bytes`.
std::string escapedText(std::size_t body_bytes) {
  const std::string envelope = bench::MakeEnvelope(body_bytes, true);
  const std::size_t start = envelope.find(R"("raw":")") + 7;
  return envelope.substr(start, envelope.find('"', start) - start);
}

// DecodeEscaped alone on `text`, into a buffer of its own.
void unescaped(benchmark::State& state, const std::string& text, base64::PackTable table) {
  std::string out(text.size() + 64, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  for (auto _ : state) {
    base64::Sextets group;
    const base64::Unescaped done = base64::DecodeEscaped(
        watchdog::types::detail::BestKernel(), in, text.size(),
        reinterpret_cast<unsigned char*>(out.data()), group, base64::LineEnds::kStop, table);
    if (done.read != text.size()) state.SkipWithError("the text did not decode");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void unescapedBody(benchmark::State& state, std::size_t body_bytes, base64::PackTable table) {
  unescaped(state, escapedText(body_bytes), table);
}

void unescapedEveryMask(benchmark::State& state, std::size_t size, base64::PackTable table) {
  unescaped(state, everyMaskText(size), table);
}

// The whole reader on an envelope whose body is that text (past 32 MiB of
// it the whole table is taken).
void unmarshalEveryMask(benchmark::State& state, std::size_t size) {
  unmarshalEnvelope(state, std::string(R"({"header":{"X-Api-Key":[")") + bench::kSecret +
                               R"("]},"body":{"raw":")" + everyMaskText(size) + "\"}}");
}

// The 16-bit table built into fresh pages, as a run's first long escaped
// string has it built: the page faults are in the time.
// (Or into pages made present beforehand: the building alone.)
void packTableBuild(benchmark::State& state, bool present) {
  constexpr std::size_t kBytes = base64::kPackShuffles * sizeof(base64::PackShuffle);
  for (auto _ : state) {
    state.PauseTiming();
    void* pages = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | (present ? MAP_POPULATE : 0), -1, 0);
    if (pages == MAP_FAILED) {
      state.SkipWithError("mmap");
      break;
    }
    state.ResumeTiming();
    base64::BuildPackShuffles(static_cast<base64::PackShuffle*>(pages));
    benchmark::DoNotOptimize(pages);
    state.PauseTiming();
    munmap(pages, kBytes);
    state.ResumeTiming();
  }
}

constexpr std::size_t kMiB = std::size_t{1} << 20U;
constexpr base64::PackTable kHalves = base64::PackTable::kHalves;
constexpr base64::PackTable kWhole = base64::PackTable::kWhole;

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
BENCHMARK_CAPTURE(unescapedBody, 16KiB_halves, 12 << 10U, kHalves);
BENCHMARK_CAPTURE(unescapedBody, 16KiB_whole, 12 << 10U, kWhole);
BENCHMARK_CAPTURE(unescapedBody, 1MiB_halves, kMiB / 3 * 3, kHalves);
BENCHMARK_CAPTURE(unescapedBody, 1MiB_whole, kMiB / 3 * 3, kWhole);
BENCHMARK_CAPTURE(unescapedBody, 64MiB_halves, 64 * kMiB / 3 * 3, kHalves)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unescapedBody, 64MiB_whole, 64 * kMiB / 3 * 3, kWhole)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unescapedEveryMask, 64MiB_halves, 64 * kMiB, kHalves)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unescapedEveryMask, 64MiB_whole, 64 * kMiB, kWhole)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unmarshalEveryMask, 64MiB, 64 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(packTableBuild, fresh_pages, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(packTableBuild, present_pages, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(memory, read_64MiB_envelope, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(memory, copy_64MiB_envelope, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
