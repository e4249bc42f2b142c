// SPDX-License-Identifier: Apache-2.0
// RunOnDeepStack: the private stack has a guard page below it, and a stack
// that runs out, whichever stack `body` was given, ends the run in a fatal
// report rather than a signal.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

#include "app/deep_stack.hpp"
#include "tests/support/process_runner.hpp"

namespace {

// The soft stack limit set to `bytes` while the object lives.
class SoftStackLimit {
 public:
  explicit SoftStackLimit(rlim_t bytes) {
    getrlimit(RLIMIT_STACK, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_STACK, &lowered);
  }
  SoftStackLimit(const SoftStackLimit&) = delete;
  SoftStackLimit& operator=(const SoftStackLimit&) = delete;
  ~SoftStackLimit() { setrlimit(RLIMIT_STACK, &saved_); }

 private:
  rlimit saved_{};
};

// One line of /proc/self/maps: the range and its permissions ("rw-p").
struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::string permissions;
};

// The mapping that holds `address`, and the one just below it (empty when
// none is).
std::pair<Mapping, Mapping> mappingAndTheOneBelow(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  Mapping below;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    Mapping mapping;
    char dash = 0;
    fields >> std::hex >> mapping.start >> dash >> mapping.end >> mapping.permissions;
    if (at >= mapping.start && at < mapping.end) return {mapping, below};
    below = mapping;
  }
  return {};
}

TEST(DeepStack, PrivateStackHasAnInaccessiblePageBelowIt) {
  const SoftStackLimit small(256 << 10U);
  Mapping stack;
  Mapping below;
  auto body = [&] { std::tie(stack, below) = mappingAndTheOneBelow(__builtin_frame_address(0)); };
  handler::RunOnDeepStack(body);
  ASSERT_NE(stack.end, 0U) << "no mapping holds the stack";
  EXPECT_GE(stack.end - stack.start, handler::kDeepStackBytes);
  EXPECT_EQ(stack.permissions.substr(0, 3), "rw-");
  // Directly below, with no access at all: an overflow faults there instead
  // of writing over whatever lies below.
  EXPECT_EQ(below.end, stack.start);
  EXPECT_EQ(below.permissions.substr(0, 3), "---");
}

// Ends the recursion only where no stack reaches, so the compiler cannot
// call it endless.
volatile std::size_t stop_at = SIZE_MAX;

[[gnu::noinline]] std::size_t recurse(std::size_t depth) {
  volatile char frame[256] = {};
  frame[0] = static_cast<char>(depth);
  if (depth == stop_at) return 0;
  return recurse(depth + 1) + static_cast<std::size_t>(frame[0]);
}

// The address space in use now, from /proc/self/status, in bytes.
rlim_t addressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) << 10U;
  }
  return 0;
}

struct OverflowCase {
  const char* name;
  rlim_t stack;              // the soft stack limit
  bool no_room_for_a_stack;  // an address space limit that refuses the private stack
  friend void PrintTo(const OverflowCase& c, std::ostream* os) { *os << c.name; }
};

class Overflow : public testing::TestWithParam<OverflowCase> {};

// Recurses without end on the stack RunOnDeepStack gives, under the limits
// of `c`.
void overflow(const OverflowCase& c) {
  const SoftStackLimit limit(c.stack);
  if (c.no_room_for_a_stack) {
    const rlim_t room = addressSpaceInUse() + handler::kDeepStackBytes / 2;
    const rlimit tight{room, room};
    setrlimit(RLIMIT_AS, &tight);
  }
  tzset();  // as the program does first, so that the report reads no file
  auto body = [] { static_cast<void>(recurse(0)); };
  handler::RunOnDeepStack(body);
}

TEST_P(Overflow, IsAFatalReportOfOutOfMemory) {
  const OverflowCase& c = GetParam();
  if (c.no_room_for_a_stack && test_support::kUnderAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      overflow(c), testing::ExitedWithCode(1),
      "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} decode request envelope: out of "
      "memory\n$");
}

INSTANTIATE_TEST_SUITE_P(
    Stacks, Overflow,
    testing::Values(OverflowCase{"PrivateStack", 256 << 10U, false},
                    OverflowCase{"OwnStackDeepEnough", handler::kDeepStackBytes, false},
                    // Beyond the deep stack's size the own stack may grow into
                    // its limit and the gap below it: all of it is watched.
                    OverflowCase{"OwnStackHalfAMebibyteDeeper",
                                 handler::kDeepStackBytes + (512 << 10U), false},
                    OverflowCase{"OwnStackWithNoRoomForAPrivateOne", 256 << 10U, true}),
    [](const testing::TestParamInfo<OverflowCase>& info) { return info.param.name; });

// A SIGSEGV that is not the stack running out is not the handler's: it ends
// the process as it would have, whether a fault elsewhere or one that another
// process sent, which no instruction would raise again.
struct ForeignCase {
  const char* name;
  rlim_t stack;  // the soft stack limit: a private stack below kDeepStackBytes
  void (*body)();
  friend void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }
};

volatile int* volatile nowhere = nullptr;

class ForeignSegv : public testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignSegv, EndsTheProcessBySigsegv) {
  const ForeignCase& c = GetParam();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const SoftStackLimit limit(c.stack);
        auto body = [&c] { c.body(); };
        handler::RunOnDeepStack(body);
        _exit(0);
      },
      testing::KilledBySignal(SIGSEGV), "");
}

void nullWrite() { *nowhere = 1; }
void sentByKill() { kill(getpid(), SIGSEGV); }

INSTANTIATE_TEST_SUITE_P(
    Signals, ForeignSegv,
    testing::Values(ForeignCase{"NullWriteOnThePrivateStack", 256 << 10U, nullWrite},
                    ForeignCase{"NullWriteOnTheOwnStack", handler::kDeepStackBytes, nullWrite},
                    ForeignCase{"SentByKillOnThePrivateStack", 256 << 10U, sentByKill},
                    ForeignCase{"SentByKillOnTheOwnStack", handler::kDeepStackBytes, sentByKill}),
    [](const testing::TestParamInfo<ForeignCase>& info) { return info.param.name; });

}  // namespace
