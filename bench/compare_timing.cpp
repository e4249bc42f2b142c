// Does the time of ConstantTimeEqual tell anything about the secret? Pairs
// of secret classes that differ only in the secret (its length, where it
// differs from the key, whether it matches) are timed in one random
// interleaving, and Welch's t-test compares the two samples, as published
// constant-time testing does: |t| above 4.5 is a leak found, below it none
// found at this sample size. A comparison that checks the lengths first is
// timed beside them, to show that the test finds such a leak.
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

#include "app/constant_time.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Compare = bool (*)(std::string_view, std::string_view) noexcept;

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

// A secret as a change to the key, made in place in one buffer, so that
// both classes of a pair are read from the same memory and nothing but their
// bytes and length differ: its length, and the bytes [flip_from, flip_to)
// with their low bit flipped.
struct SecretClass {
  std::size_t length;
  std::size_t flip_from;
  std::size_t flip_to;
};

// Every byte is written, flipped or not, so that all classes leave the
// buffer's cache lines in the same state.
void flip(std::string& text, const SecretClass& c) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] =
        static_cast<char>(text[i] ^ static_cast<char>(i - c.flip_from < c.flip_to - c.flip_from));
  }
}

// `runs` timings of each class, interleaved at random so that drift and
// interrupts fall on both alike; the cropped samples leave out the slowest
// tenth of all timings, where the noise of the machine lives.
Result measure(Compare compare, std::string_view key, const SecretClass (&classes)[2],
               std::size_t runs) {
  std::vector<std::uint8_t> order;
  std::vector<double> times;
  order.reserve(2 * runs);
  times.reserve(2 * runs);
  std::string secret(key);
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  std::size_t count[2] = {0, 0};
  volatile bool sink = false;
  for (std::size_t warm = 0; warm < 10000; ++warm) sink = compare(key, secret);
  while (count[0] < runs || count[1] < runs) {
    std::size_t which = next(state) & 1U;
    if (count[which] == runs) which ^= 1U;
    const SecretClass& c = classes[which];
    flip(secret, c);
    // The flips reach the cache before the clock starts.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const Clock::time_point start = Clock::now();
    sink = compare(key, std::string_view(secret.data(), c.length));
    const Clock::time_point end = Clock::now();
    flip(secret, c);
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

}  // namespace

int main(int argc, char** argv) {
  const std::size_t runs = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  constexpr std::size_t kLength = 1024;
  std::string key(kLength, '\0');
  std::uint64_t state = 42;
  for (char& ch : key) ch = static_cast<char>('!' + next(state) % 94);
  constexpr SecretClass kEqual{kLength, 0, 0};
  constexpr SecretClass kShorter{kLength - 1, 0, 0};
  constexpr SecretClass kFirst{kLength, 0, 1};
  constexpr SecretClass kLast{kLength, kLength - 1, kLength};
  constexpr SecretClass kDifferent{kLength, 0, kLength};

  struct Row {
    const char* name;
    Compare compare;
    SecretClass classes[2];
  };
  const Row rows[] = {
      {"equal vs one byte shorter", handler::ConstantTimeEqual, {kEqual, kShorter}},
      {"first vs last byte differing", handler::ConstantTimeEqual, {kFirst, kLast}},
      {"equal vs different in every byte", handler::ConstantTimeEqual, {kEqual, kDifferent}},
      {"equal vs one byte shorter, length-first comparison (contrast)",
       lengthFirst,
       {kEqual, kShorter}},
  };
  std::printf(
      "| secret classes (%zu-byte key, %zu timings per class) | mean A | mean B | t | t, fastest "
      "90 %% |\n|---|---|---|---|---|\n",
      kLength, runs);
  for (const Row& row : rows) {
    const Result r = measure(row.compare, key, row.classes, runs);
    std::printf("| %s | %.1f ns | %.1f ns | %.2f | %.2f |\n", row.name, r.all[0].mean,
                r.all[1].mean, welchT(r.all[0], r.all[1]), welchT(r.cropped[0], r.cropped[1]));
    static_cast<void>(std::fflush(stdout));
  }
  std::printf("\n|t| above 4.5: the timing tells the classes apart.\n");
  return 0;
}
