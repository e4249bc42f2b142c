// SPDX-License-Identifier: Apache-2.0
// Faults at the process boundary, each with a clear outcome and nothing on
// standard output but a verdict: huge or hostile input, a huge secret, a
// secret that is not a file, small stack, address space and file size
// limits, standard input that is non-blocking or fails part way, outputs
// that are non-blocking and full for a moment.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/process_runner.hpp"
#include "tests/support/program_texts.hpp"

namespace {

using test_support::Limit;
using test_support::LogMessages;
using test_support::RunHandler;
using test_support::RunResult;
using test_support::RunSetup;

constexpr const char* kKey = "fault-test-key-7";

class Faults : public testing::Test {
 protected:
  void SetUp() override {
    if (auto why = test_support::RunsUnavailable(false)) GTEST_SKIP() << *why;
  }
};

TEST_F(Faults, GibibyteEnvelopeThroughAPipe) {
  RunSetup setup;
  setup.secret = std::string(kKey) + "\n";
  setup.input = RunSetup::Input::kPipe;
  setup.feed = [](int fd) {
    const std::string head =
        std::string(R"({"header":{"X-Api-Key":[")") + kKey + R"("]},"body":{"raw":")";
    std::string block;
    for (int i = 0; i < (1 << 18); ++i) block += "QUJD";  // 1 MiB of base64 for "ABC"
    if (!test_support::WriteFully(fd, head)) return;
    for (int i = 0; i < 1024; ++i) {
      if (!test_support::WriteFully(fd, block)) return;
    }
    test_support::WriteFully(fd, "\"}}");
  };
  const RunResult result = RunHandler(setup);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Unlocked the function!\n");
}

TEST_F(Faults, MillionLevelsOfNestingInAnIgnoredMember) {
  RunSetup setup;
  setup.secret = kKey;
  setup.envelope = "{\"x\":" + std::string(1000000, '[') + std::string(1000000, ']') + "}";
  const RunResult result = RunHandler(setup);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("invalid request envelope: too deep at offset 10004\n"),
            std::string::npos)
      << result.err;
}

TEST_F(Faults, HalfAMillionRawMembers) {
  // Each losing "raw" is still checked: finding them must stay one pass.
  RunSetup setup;
  setup.secret = kKey;
  std::string envelope = std::string(R"({"header":{"X-Api-Key":[")") + kKey + R"("]},"body":{)";
  for (int i = 0; i < 500000; ++i) envelope += R"("raw":"QUJD",)";
  envelope += R"("raw":"QQ=="}})";
  setup.envelope = std::move(envelope);
  const RunResult result = RunHandler(setup);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Unlocked the function!\n");
}

TEST_F(Faults, SixtyFourMebibyteSecret) {
  const std::string secret(64 << 20, 'k');
  for (const bool matching : {true, false}) {
    RunSetup setup;
    setup.secret = secret + "\n";
    setup.input = RunSetup::Input::kPipe;
    const std::string key = matching ? secret : secret.substr(1) + "x";
    setup.envelope = R"({"header":{"X-Api-Key":[")" + key + R"("]}})";
    const RunResult result = RunHandler(setup);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, matching ? "Unlocked the function!\n" : "Access denied!\n");
    EXPECT_LT(result.err.size(), 200U) << "the log holds more than one short line";
  }
}

using test_support::kChecking;
using test_support::kUnlocked;
constexpr const char* kTooDeep = "invalid request envelope: too deep at offset 10004";
constexpr const char* kNotRegular = "read /run/secrets/secret_api_key: not a regular file";
constexpr const char* kTooLarge = "write /dev/stdout: file too large";
using test_support::kOutOfMemory;
constexpr const char* kReadOutOfMemory = "read /dev/stdin: cannot allocate memory";

// An envelope holding the key, and `levels` levels of nesting counted from
// the envelope itself: the outer object, then arrays in a member the reader
// ignores.
std::string nestedEnvelope(std::size_t levels) {
  const std::size_t arrays = levels - 1;
  return "{\"x\":" + std::string(arrays, '[') + std::string(arrays, ']') +
         R"(,"header":{"X-Api-Key":[")" + kKey + R"("]}})";
}

std::string keyedEnvelope() { return std::string(R"({"header":{"X-Api-Key":[")") + kKey + "\"]}}"; }

// Cross-built tests run under qemu-user (tests/CMakeLists.txt).
#if defined(HANDLER_UNDER_EMULATOR)
constexpr bool kUnderEmulator = true;
#else
constexpr bool kUnderEmulator = false;
#endif

struct BoundaryCase {
  std::string name;
  RunSetup setup;
  int status;
  std::string out;
  std::vector<std::string> messages;

  friend void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }
};

class Boundaries : public Faults, public testing::WithParamInterface<BoundaryCase> {};

TEST_P(Boundaries, ExactOutcome) {
  const BoundaryCase& c = GetParam();
  for (const Limit& limit : c.setup.limits) {
    if (limit.resource == RLIMIT_AS && test_support::kUnderAddressSanitizer) {
      GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
    }
    if (limit.resource == RLIMIT_AS && kUnderEmulator) {
      GTEST_SKIP() << "under qemu-user the limit bounds the emulator's own mappings too";
    }
  }
  const RunResult result = RunHandler(c.setup);
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(LogMessages(result.err), c.messages);
}

RunSetup keyed(std::string envelope) {
  RunSetup setup;
  setup.secret = std::string(kKey) + "\n";
  setup.envelope = std::move(envelope);
  return setup;
}

BoundaryCase secretOfKind(std::string name, RunSetup::Secret kind) {
  RunSetup setup = keyed(keyedEnvelope());
  setup.secret_kind = kind;
  return {std::move(name), setup, 1, "", {kNotRegular}};
}

std::vector<BoundaryCase> secretCases() {
  RunSetup linked = keyed(keyedEnvelope());
  linked.secret_kind = RunSetup::Secret::kLinkToFile;
  return {secretOfKind("SecretFifoWithNoWriter", RunSetup::Secret::kFifo),
          secretOfKind("SecretLinkToDevZero", RunSetup::Secret::kLinkToZero),
          secretOfKind("SecretUnixSocket", RunSetup::Secret::kSocket),
          {"SecretLinkToRegularFile", linked, 0, kUnlocked, {kChecking}}};
}

std::vector<BoundaryCase> stackCases() {
  std::vector<BoundaryCase> cases;
  for (const rlim_t kib : {64, 128, 256, 512, 1024, 8192}) {
    const std::string limit = "Stack" + std::to_string(kib) + "KiB";
    RunSetup deepest = keyed(nestedEnvelope(10000));
    deepest.limits = {{RLIMIT_STACK, kib << 10U}};
    cases.push_back({limit + "Depth10000", deepest, 0, kUnlocked, {kChecking}});
    RunSetup beyond = keyed(nestedEnvelope(10001));
    beyond.limits = deepest.limits;
    cases.push_back({limit + "Depth10001", beyond, 1, "", {kTooDeep}});
  }
  RunSetup million = keyed("{\"x\":" + std::string(1000000, '[') + std::string(1000000, ']') + "}");
  million.limits = {{RLIMIT_STACK, 64 << 10U}};
  cases.push_back({"Stack64KiBMillionLevels", million, 1, "", {kTooDeep}});
  // No room for a private stack at all: what fits the small one decodes,
  // what does not is a fatal report, never a signal.
  for (const rlim_t kib : {64, 256}) {
    const std::string limit = "Stack" + std::to_string(kib) + "KiBAddressSpace8MiB";
    const std::vector<Limit> limits = {{RLIMIT_STACK, kib << 10U}, {RLIMIT_AS, 8 << 20U}};
    RunSetup deepest = keyed(nestedEnvelope(10000));
    deepest.limits = limits;
    cases.push_back({limit + "Depth10000", deepest, 1, "", {kOutOfMemory}});
    RunSetup shallow = keyed(nestedEnvelope(10));
    shallow.limits = limits;
    cases.push_back({limit + "Depth10", shallow, 0, kUnlocked, {kChecking}});
  }
  return cases;
}

std::vector<BoundaryCase> outputCases() {
  RunSetup none = keyed(keyedEnvelope());
  none.limits = {{RLIMIT_FSIZE, 0}};
  RunSetup cut = none;
  cut.limits = {{RLIMIT_FSIZE, 10}};
  // The log is a regular file past the limit, the verdict goes to a pipe.
  RunSetup log_past = none;
  log_past.output = RunSetup::Output::kPipe;
  log_past.error_output = RunSetup::Output::kFile;
  RunSetup log_gone = keyed(keyedEnvelope());
  log_gone.error_output = RunSetup::Output::kReaderGone;
  RunSetup fatal_log_gone = keyed("[]");
  fatal_log_gone.error_output = RunSetup::Output::kReaderGone;
  // Full for a moment: each line waits until it fits.
  RunSetup verdict_full = keyed(keyedEnvelope());
  verdict_full.output = RunSetup::Output::kFullNonBlockingPipe;
  RunSetup log_full = keyed(keyedEnvelope());
  log_full.error_output = RunSetup::Output::kFullNonBlockingPipe;
  RunSetup fatal_log_full = keyed("[]");
  fatal_log_full.error_output = RunSetup::Output::kFullNonBlockingPipe;
  return {{"VerdictToAFullNonBlockingPipe", verdict_full, 0, kUnlocked, {kChecking}},
          {"LogToAFullNonBlockingPipe", log_full, 0, kUnlocked, {kChecking}},
          {"FatalLogToAFullNonBlockingPipe",
           fatal_log_full,
           1,
           "",
           {"invalid request envelope: the envelope is an array, not an object at offset 0"}},
          {"VerdictPastFileSizeLimit", none, 1, "", {kChecking, kTooLarge}},
          {"VerdictCutByFileSizeLimit", cut, 1, "Unlocked t", {kChecking, kTooLarge}},
          {"LogPastFileSizeLimitIsDropped", log_past, 0, kUnlocked, {}},
          {"LogReaderGoneIsDropped", log_gone, 0, kUnlocked, {}},
          {"FatalLogReaderGoneStillFails", fatal_log_gone, 1, "", {}}};
}

// A valid request of about 1 MiB, written in small pieces with pauses, so
// that a non-blocking reader finds the pipe empty again and again.
void feedSlowly(int fd) {
  const std::string envelope = std::string(R"({"header":{"X-Api-Key":[")") + kKey +
                               R"("]},"body":{"raw":")" + std::string(1 << 20, 'A') + "\"}}";
  constexpr std::size_t kPiece = 16 << 10;
  for (std::size_t at = 0; at < envelope.size(); at += kPiece) {
    if (!test_support::WriteFully(fd, std::string_view(envelope).substr(at, kPiece))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// A valid envelope with the key, then blanks until the handler stops reading:
// what it holds when its memory runs out is a valid envelope too.
void feedValidThenBlanks(int fd) {
  if (!test_support::WriteFully(fd, keyedEnvelope())) return;
  const std::string blanks(1 << 20, ' ');
  for (int i = 0; i < 1024; ++i) {
    if (!test_support::WriteFully(fd, blanks)) return;
  }
}

// An unending body: the reader's buffer must outgrow any address space limit.
void feedWithoutEnd(int fd) {
  if (!test_support::WriteFully(fd, R"({"body":{"raw":")")) return;
  const std::string block(1 << 20, 'A');
  for (int i = 0; i < 1024; ++i) {
    if (!test_support::WriteFully(fd, block)) return;
  }
}

std::vector<BoundaryCase> inputCases() {
  RunSetup slow = keyed("");
  slow.input = RunSetup::Input::kPipe;
  slow.input_nonblocking = true;
  slow.feed = feedSlowly;
  RunSetup directory = keyed("");
  directory.input = RunSetup::Input::kDirectory;
  RunSetup out_of_memory = keyed("");
  out_of_memory.input = RunSetup::Input::kPipe;
  out_of_memory.feed = feedWithoutEnd;
  out_of_memory.limits = {{RLIMIT_AS, 64 << 20U}};
  RunSetup valid_prefix = out_of_memory;
  valid_prefix.feed = feedValidThenBlanks;
  return {{"ReadFailsAfterAValidPrefix", valid_prefix, 1, "", {kReadOutOfMemory}},
          {"SlowNonBlockingPipe", slow, 0, kUnlocked, {kChecking}},
          {"StandardInputIsADirectory", directory, 1, "", {"read /dev/stdin: is a directory"}},
          {"OutOfMemoryReadingAPipe", out_of_memory, 1, "", {kReadOutOfMemory}}};
}

// A body close to the address space limit leaves the reader's recursion
// little room to grow its stack into, the client choosing how little: each
// run ends in the verdict or in one fatal report, never in a signal.
TEST_F(Faults, NoSignalDeathNearTheAddressSpaceLimit) {
  if (test_support::kUnderAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
  }
  constexpr rlim_t kAddressSpace = 64 << 20U;
  const std::string nesting = std::string(9998, '[') + std::string(9998, ']');
  for (std::size_t mib = 54; mib <= 63; ++mib) {
    std::string envelope = R"({"body":{"raw":")";
    envelope.append((mib << 20U) / 4 * 4, 'A');
    envelope += R"("},"x":)" + nesting + R"(,"header":{"X-Api-Key":[")" + kKey + "\"]}}";
    for (const rlim_t stack : {rlim_t{8} << 20U, rlim_t{256} << 10U}) {
      RunSetup setup = keyed(envelope);
      setup.limits = {{RLIMIT_STACK, stack}, {RLIMIT_AS, kAddressSpace}};
      const RunResult result = RunHandler(setup);
      const std::vector<std::string> messages = LogMessages(result.err);
      const std::string where = std::to_string(mib) + " MiB, stack " + std::to_string(stack);
      if (result.status == 0) {
        EXPECT_EQ(result.out, kUnlocked) << where;
        EXPECT_EQ(messages, std::vector<std::string>{kChecking}) << where;
      } else {
        EXPECT_EQ(result.status, 1) << where;
        EXPECT_EQ(result.out, "") << where;
        EXPECT_EQ(messages.size(), 1U) << where << ": " << result.err;
        EXPECT_TRUE(messages == std::vector<std::string>{kReadOutOfMemory} ||
                    messages == std::vector<std::string>{kOutOfMemory})
            << where << ": " << result.err;
      }
    }
  }
}

// A host's process limit reached: the reader cannot be started, and the run
// ends in a fatal report naming the reason, never in a verdict from a parse
// in the judge. Root is not held to the limit: the run is nobody's.
TEST_F(Faults, ForkRefusedIsAFatalReport) {
  if (auto why = test_support::RunsUnavailable(true)) GTEST_SKIP() << *why;
  for (const rlim_t processes : {rlim_t{0}, rlim_t{1}}) {
    RunSetup setup = keyed(keyedEnvelope());
    setup.unprivileged = true;
    setup.limits = {{RLIMIT_NPROC, processes}};
    const RunResult result = RunHandler(setup);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(
        LogMessages(result.err),
        std::vector<std::string>{"fork the request reader: resource temporarily unavailable"});
  }
}

// poll(), as the C library makes it: arm64 has only ppoll.
#if defined(SYS_poll)
constexpr long kPollCall = SYS_poll;
#else
constexpr long kPollCall = SYS_ppoll;
#endif

// Both processes stopped and continued while the reader waits on an empty
// non-blocking input: the reader's poll() resumes through restart_syscall,
// the judge's wait4 restarts, and the run ends as it would have.
TEST_F(Faults, StoppedAndContinuedWhileWaitingOnInput) {
  if (kUnderEmulator) GTEST_SKIP() << "under qemu-user /proc shows the emulator's system calls";
  RunSetup setup = keyed(keyedEnvelope());
  setup.input = RunSetup::Input::kPipe;
  setup.input_nonblocking = true;
  std::string trouble;
  setup.while_reading = [&](pid_t judge) {
    const pid_t reader = test_support::ReaderBlockedIn(judge, kPollCall);
    if (reader < 0) {
      trouble = "the reader was never seen in poll()";
      return;
    }
    for (const pid_t pid : {reader, judge}) {
      kill(pid, SIGSTOP);
      // Stopped for good before it is continued.
      for (int tries = 0; tries < 2000; ++tries) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t state = line.rfind(") ");
        if (state != std::string::npos && line.compare(state + 2, 1, "T") == 0) break;
        usleep(500);
      }
      kill(pid, SIGCONT);
    }
  };
  const RunResult result = RunHandler(setup);
  EXPECT_EQ(trouble, "");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kUnlocked);
  EXPECT_EQ(LogMessages(result.err), std::vector<std::string>{kChecking});
}

// A judge that dies takes its reader with it: nothing is left reading a
// host's input on its own.
TEST_F(Faults, ReaderDiesWithTheJudge) {
  if (kUnderEmulator) GTEST_SKIP() << "under qemu-user /proc shows the emulator's system calls";
  RunSetup setup = keyed(keyedEnvelope());
  setup.input = RunSetup::Input::kPipe;
  pid_t reader = -1;
  bool reader_gone = false;
  setup.while_reading = [&](pid_t judge) {
    reader = test_support::ReaderBlockedIn(judge, SYS_read, "0x0");
    if (reader < 0) return;
    kill(judge, SIGKILL);
    for (int tries = 0; tries < 20000 && !reader_gone; ++tries) {
      std::ifstream stat("/proc/" + std::to_string(reader) + "/stat");
      std::string line;
      std::getline(stat, line);
      const std::size_t state = line.rfind(") ");
      reader_gone = !stat || (state != std::string::npos && line.compare(state + 2, 1, "Z") == 0);
      if (!reader_gone) usleep(1000);
    }
  };
  const RunResult result = RunHandler(setup);
  ASSERT_GT(reader, 0) << "the reader was never seen at its read";
  EXPECT_TRUE(reader_gone) << "the reader outlived its judge";
  EXPECT_EQ(result.status, 128 + SIGKILL);
  EXPECT_EQ(result.out, "");
}

// A reader killed while it reads, as a memory cgroup's limit kills it, is
// named in the judge's report with the signal that ended it; so is one that
// another signal ended.
TEST_F(Faults, ReaderKilledWhileReadingIsNamed) {
  if (kUnderEmulator) GTEST_SKIP() << "under qemu-user /proc shows the emulator's system calls";
  for (const auto& [signal, report] :
       {std::pair{SIGKILL, "the request reader failed: killed by SIGKILL"},
        std::pair{SIGTERM, "the request reader failed: killed by SIGTERM"}}) {
    RunSetup setup = keyed(keyedEnvelope());
    setup.input = RunSetup::Input::kPipe;
    pid_t reader = -1;
    setup.while_reading = [&, signal = signal](pid_t judge) {
      reader = test_support::ReaderBlockedIn(judge, SYS_read, "0x0");
      if (reader > 0) kill(reader, signal);
    };
    const RunResult result = RunHandler(setup);
    ASSERT_GT(reader, 0) << "the reader was never seen at its read";
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(LogMessages(result.err), std::vector<std::string>{report});
  }
}

std::vector<BoundaryCase> allCases() {
  std::vector<BoundaryCase> cases;
  for (auto group : {secretCases(), stackCases(), outputCases(), inputCases()}) {
    for (BoundaryCase& c : group) cases.push_back(std::move(c));
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Process, Boundaries, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<BoundaryCase>& info) {
                           return info.param.name;
                         });

}  // namespace
