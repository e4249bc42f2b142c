// SPDX-License-Identifier: Apache-2.0
// Does the time of the key check (the key digested, the digests compared)
// tell anything about the secret? Pairs of secret classes that differ only
// in the secret (its length, its content,
// where it differs from the key, whether it matches) are timed in one random
// interleaving, and Welch's t-test compares the two samples, as published
// constant-time testing does: |t| above 4.5 is a leak found, below it none
// found at this sample size. A plain-text comparison that checks the lengths
// first is timed beside them, to show that the test finds such a leak.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/secret.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Returns at once when the lengths differ, as a length-first comparison does.
__attribute__((noinline)) bool lengthFirst(std::string_view supplied,
                                           std::string_view secret) noexcept {
  if (supplied.size() != secret.size()) return false;
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < supplied.size(); ++i) {
    difference = difference | static_cast<unsigned char>(supplied[i] ^ secret[i]);
  }
  return difference == 0;
}

struct Sample {
  double n = 0;
  double mean = 0;
  double m2 = 0;  // sum of squared deviations (Welford)

  void add(double x) {
    n += 1;
    const double delta = x - mean;
    mean += delta / n;
    m2 += delta * (x - mean);
  }
  [[nodiscard]] double variance() const { return n > 1 ? m2 / (n - 1) : 0; }
};

double welchT(const Sample& a, const Sample& b) {
  const double se = std::sqrt(a.variance() / a.n + b.variance() / b.n);
  return se > 0 ? (a.mean - b.mean) / se : 0;
}

struct Result {
  Sample all[2];
  Sample cropped[2];
};

std::uint64_t next(std::uint64_t& state) {
  state ^= state << 13U;
  state ^= state >> 7U;
  state ^= state << 17U;
  return state;
}

// A secret as a change to the key: its length, and the bytes
// [flip_from, flip_to) with their low bit flipped.
struct SecretClass {
  std::size_t length;
  std::size_t flip_from;
  std::size_t flip_to;
};

std::string secretText(std::string_view key, const SecretClass& c) {
  std::string text(key.substr(0, c.length));
  for (std::size_t i = c.flip_from; i < c.flip_to && i < text.size(); ++i) text[i] ^= 1;
  return text;
}

// `runs` timings of `compare(0)` and `compare(1)`, interleaved at random so
// that drift and interrupts fall on both alike; the cropped samples leave out
// the slowest tenth of all timings, where the noise of the machine lives.
template <typename Compare>
Result measure(const Compare& compare, std::size_t runs) {
  std::vector<std::uint8_t> order;
  std::vector<double> times;
  order.reserve(2 * runs);
  times.reserve(2 * runs);
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  std::size_t count[2] = {0, 0};
  volatile bool sink = false;
  for (std::size_t warm = 0; warm < 10000; ++warm) sink = compare(warm & 1U);
  while (count[0] < runs || count[1] < runs) {
    std::size_t which = next(state) & 1U;
    if (count[which] == runs) which ^= 1U;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const Clock::time_point start = Clock::now();
    sink = compare(which);
    const Clock::time_point end = Clock::now();
    order.push_back(static_cast<std::uint8_t>(which));
    times.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    ++count[which];
  }
  static_cast<void>(sink);
  std::vector<double> sorted = times;
  const auto cut = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() * 9 / 10);
  std::nth_element(sorted.begin(), cut, sorted.end());
  const double limit = *cut;
  Result result;
  for (std::size_t i = 0; i < times.size(); ++i) {
    result.all[order[i]].add(times[i]);
    if (times[i] < limit) result.cropped[order[i]].add(times[i]);
  }
  return result;
}

struct Row {
  const char* name;
  std::size_t key_length;
  SecretClass classes[2];
  bool length_first = false;  // the plain-text contrast instead of the key check
};

void printRow(const Row& row, const Result& r) {
  std::printf("| %s | %zu | %.1f ns | %.1f ns | %.2f | %.2f |\n", row.name, row.key_length,
              r.all[0].mean, r.all[1].mean, welchT(r.all[0], r.all[1]),
              welchT(r.cropped[0], r.cropped[1]));
  static_cast<void>(std::fflush(stdout));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t runs = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  constexpr std::size_t kLong = 1024;
  constexpr std::size_t kShort = 16;
  std::string key(kLong, '\0');
  std::uint64_t state = 42;
  for (char& ch : key) ch = static_cast<char>('!' + next(state) % 94);

  const Row rows[] = {
      {"equal vs one byte shorter", kLong, {{kLong, 0, 0}, {kLong - 1, 0, 0}}},
      {"first vs last byte differing", kLong, {{kLong, 0, 1}, {kLong, kLong - 1, kLong}}},
      {"equal vs different in every byte", kLong, {{kLong, 0, 0}, {kLong, 0, kLong}}},
      {"1024-byte vs 16-byte secret", kLong, {{kLong, 0, 0}, {kShort, 0, 0}}},
      {"16-byte key: equal vs 1024-byte secret", kShort, {{kShort, 0, 0}, {kLong, 0, 0}}},
      {"16-byte key: 1-byte vs 200-byte secret", kShort, {{1, 0, 1}, {200, 0, 200}}},
      {"equal vs one byte shorter, length-first comparison (contrast)",
       kLong,
       {{kLong, 0, 0}, {kLong - 1, 0, 0}},
       true},
  };
  std::printf(
      "| secret classes (%zu timings per class) | key bytes | mean A | mean B | t | t, fastest "
      "90 %% |\n|---|---|---|---|---|---|\n",
      runs);
  for (const Row& row : rows) {
    const std::string_view supplied(key.data(), row.key_length);
    const std::string texts[2] = {secretText(key, row.classes[0]), secretText(key, row.classes[1])};
    if (row.length_first) {
      printRow(row, measure([&](std::size_t which) { return lengthFirst(supplied, texts[which]); },
                            runs));
      continue;
    }
    const handler::Secret secrets[2] = {handler::SecretOf(texts[0]), handler::SecretOf(texts[1])};
    printRow(row, measure(
                      [&](std::size_t which) {
                        return handler::DigestMatches(handler::DigestOf(supplied), secrets[which]);
                      },
                      runs));
  }
  std::printf("\n|t| above 4.5: the timing tells the classes apart.\n");
  return 0;
}
