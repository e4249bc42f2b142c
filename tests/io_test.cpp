// SPDX-License-Identifier: Apache-2.0
// ReadAll and WriteAll: every byte through and in order, at the sizes
// where the input buffer changes how it grows, and through system calls that a
// signal interrupts.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "app/io.hpp"
#include "app/read_into.hpp"
#include "app/secret.hpp"
#include "tests/support/old_kernel.hpp"
#include "tests/support/write_all.hpp"

namespace {

using watchdog::types::Bytes;
using watchdog::types::Error;
using watchdog::types::ErrorKind;
// The tests' own write loop, independent of the code under test.
using test_support::WriteFully;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// Bytes that differ with their position, so that a lost, doubled or shifted
// piece shows.
std::string patterned(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t state = 2463534242U;
  for (char& c : out) {
    state ^= state << 13U;
    state ^= state >> 17U;
    state ^= state << 5U;
    c = static_cast<char>(state);
  }
  return out;
}

// Equality that names the sizes and the first differing offset, not megabytes
// of bytes.
testing::AssertionResult sameBytes(std::string_view got, std::string_view expected) {
  if (got == expected) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  return testing::AssertionFailure() << "got " << got.size() << " bytes, expected "
                                     << expected.size() << "; first difference at " << at;
}

std::string readToEnd(int fd) {
  std::string out;
  char piece[64 * 1024];
  for (;;) {
    const ssize_t got = read(fd, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return out;
    out.append(piece, static_cast<std::size_t>(got));
  }
}

// A file under the test's temporary directory holding `content`; removed with
// the object.
class ScratchFile {
 public:
  explicit ScratchFile(std::string_view content) : path_(testing::TempDir() + "io_test_XXXXXX") {
    const int fd = mkstemp(path_.data());
    if (fd < 0) return;
    WriteFully(fd, content);
    close(fd);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() { unlink(path_.c_str()); }

  [[nodiscard]] const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

struct Pipe {
  int read_end = -1;
  int write_end = -1;

  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (read_end >= 0) close(std::exchange(read_end, -1));
  }
  void closeWrite() {
    if (write_end >= 0) close(std::exchange(write_end, -1));
  }
};

// Sizes on both sides of each step: the first 16 KiB chunk, the first doubling
// (a pipe), the move from the heap onto pages of its own at 1 MiB, and a few
// more doublings.
class AtSize : public testing::TestWithParam<std::size_t> {};

INSTANTIATE_TEST_SUITE_P(GrowthSteps, AtSize,
                         testing::Values(0, 1, 16 * kKiB - 1, 16 * kKiB, 16 * kKiB + 1, 20000,
                                         32 * kKiB - 1, 32 * kKiB, 32 * kKiB + 1, 64 * kKiB + 1,
                                         kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 7),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                           return "Bytes" + std::to_string(info.param);
                         });

// The whole of the regular file at `path`, read from its start as the
// handler reads its inputs.
std::pair<Bytes, Error> readFile(const char* path) {
  Bytes content;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {std::move(content), Error{ErrorKind::kOther, "open"}};
  Error error = handler::ReadAll(fd, content);
  close(fd);
  return {std::move(content), std::move(error)};
}

TEST_P(AtSize, ReadAllTakesAWholeFile) {
  const std::string content = patterned(GetParam());
  const ScratchFile file(content);
  const auto [held, error] = readFile(file.path());
  ASSERT_FALSE(error) << error.message();
  EXPECT_TRUE(sameBytes(held.view(), content));
}

TEST_P(AtSize, ReadAllAppendsTheRestOfAFile) {
  // Content already in the buffer and a file read from partway: what the file
  // still holds comes after what was there.
  const std::string content = patterned(GetParam() + 100);
  const ScratchFile file(content);
  const int fd = open(file.path(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 100, SEEK_SET), 100);
  auto [out, copy_error] = Bytes::Of("earlier!!!");
  ASSERT_FALSE(copy_error) << copy_error.message();
  const Error error = handler::ReadAll(fd, out);
  close(fd);
  ASSERT_FALSE(error) << error.message();
  EXPECT_TRUE(sameBytes(out.view(), "earlier!!!" + content.substr(100)));
}

TEST_P(AtSize, ReadAllTakesAPipeToItsEnd) {
  const std::string content = patterned(GetParam());
  Pipe pipe;
  ASSERT_GE(pipe.read_end, 0);
  std::thread writer([&] {
    WriteFully(pipe.write_end, content);
    pipe.closeWrite();
  });
  Bytes out;
  const Error error = handler::ReadAll(pipe.read_end, out);
  static_cast<void>(readToEnd(pipe.read_end));  // a writer left waiting would never finish
  writer.join();
  ASSERT_FALSE(error) << error.message();
  EXPECT_TRUE(sameBytes(out.view(), content));
}

TEST_P(AtSize, WriteAllPutsEveryByteThroughAPipe) {
  const std::string content = patterned(GetParam());
  Pipe pipe;
  ASSERT_GE(pipe.read_end, 0);
  std::string received;
  std::thread reader([&] { received = readToEnd(pipe.read_end); });
  const Error error = handler::WriteAll(pipe.write_end, content);
  pipe.closeWrite();
  reader.join();
  ASSERT_FALSE(error) << error.message();
  EXPECT_TRUE(sameBytes(received, content));
}

// Where the kernel refuses to make pages present ahead (before 5.14 it does
// not know the advice), a large input still arrives whole: a child that has
// every madvise refused with `refusal` reads a pipe and a file.
class PresentAheadRefused : public testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(Refusals, PresentAheadRefused, testing::Values(EINVAL, EPERM, ENOMEM),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(strerrorname_np(info.param));
                         });

TEST_P(PresentAheadRefused, ReadAllStillTakesEveryByte) {
  const std::string content = patterned(3 * kMiB + 7);
  const ScratchFile file(content);
  Pipe pipe;
  ASSERT_GE(pipe.read_end, 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!test_support::RefuseCall(__NR_madvise, GetParam())) _exit(2);
    pipe.closeWrite();
    Bytes piped;
    const bool pipe_whole = !handler::ReadAll(pipe.read_end, piped) && piped.view() == content;
    const auto [held, error] = readFile(file.path());
    _exit(pipe_whole && !error && held.view() == content ? 0 : 1);
  }
  pipe.closeRead();
  const auto before = std::signal(SIGPIPE, SIG_IGN);  // a child that stopped reading
  WriteFully(pipe.write_end, content);
  static_cast<void>(std::signal(SIGPIPE, before));
  pipe.closeWrite();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) {
    GTEST_SKIP() << "no seccomp filter can be installed here (qemu-user refuses every one)";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bytes lost or an error";
}

TEST(LoadSecret, ErrorsNameTheOperationThePathAndTheReason) {
  const std::string missing = testing::TempDir() + "io_test_no_such_file";
  EXPECT_EQ(handler::LoadSecret(missing.c_str()).second.message(),
            "open " + missing + ": no such file or directory");

  const std::string directory = testing::TempDir();
  EXPECT_EQ(handler::LoadSecret(directory.c_str()).second.message(),
            "read " + directory + ": is a directory");
}

TEST(WriteAll, ReportsAReaderThatWentAway) {
  Pipe pipe;
  ASSERT_GE(pipe.read_end, 0);
  pipe.closeRead();
  const auto before = std::signal(SIGPIPE, SIG_IGN);
  const Error error = handler::WriteAll(pipe.write_end, "verdict\n");
  static_cast<void>(std::signal(SIGPIPE, before));
  EXPECT_EQ(error.message(), "broken pipe");
}

// An alarm every millisecond, installed without SA_RESTART: a read or write
// that is waiting when it rings returns EINTR, or a short count once some
// bytes went through. Helper threads block the alarm, so it always lands on
// the test's own thread, the one in ReadAll or WriteAll.
std::atomic<int> alarms{0};

void countAlarm(int /*signal*/) { alarms.fetch_add(1, std::memory_order_relaxed); }

// Each test runs on a blocking pipe (the alarm lands in read() or write())
// and on a non-blocking one (it lands in the poll() that waits for data or
// room).
class Interrupted : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    struct sigaction action {};
    action.sa_handler = countAlarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGALRM, &action, &saved_), 0);
    alarms = 0;
    const itimerval every_millisecond{{0, 1000}, {0, 1000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_millisecond, nullptr), 0);
  }

  void TearDown() override {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved_, nullptr);
  }

  // The descriptor `fd`, non-blocking when the test's parameter says so.
  static void setMode(int fd) {
    if (GetParam()) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }

  static std::thread helper(std::function<void()> work) {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &alarm, &before);
    std::thread thread(std::move(work));  // starts with the alarm blocked
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return thread;
  }

 private:
  struct sigaction saved_ {};
};

INSTANTIATE_TEST_SUITE_P(Pipes, Interrupted, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "NonBlocking" : "Blocking";
                         });

TEST_P(Interrupted, ReadAllRetriesInterruptedReads) {
  // Small pieces with pauses between them: the reader waits while the alarm
  // rings.
  const std::string content = patterned(128 * kKiB);
  Pipe pipe;
  ASSERT_GE(pipe.read_end, 0);
  setMode(pipe.read_end);
  std::thread writer = helper([&] {
    for (std::size_t at = 0; at < content.size(); at += 4 * kKiB) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      WriteFully(pipe.write_end, std::string_view(content).substr(at, 4 * kKiB));
    }
    pipe.closeWrite();
  });
  Bytes out;
  const Error error = handler::ReadAll(pipe.read_end, out);
  // Blocking again, so that whatever is left drains and the writer ends.
  fcntl(pipe.read_end, F_SETFL, fcntl(pipe.read_end, F_GETFL) & ~O_NONBLOCK);
  static_cast<void>(readToEnd(pipe.read_end));
  writer.join();
  EXPECT_GT(alarms.load(), 0);
  ASSERT_FALSE(error) << error.message();
  EXPECT_TRUE(sameBytes(out.view(), content));
}

TEST_P(Interrupted, WriteAllContinuesShortWrites) {
  // A one-page pipe drained slowly: each write waits for room, and the
  // alarm cuts the wait short.
  const std::string content = patterned(256 * kKiB);
  Pipe pipe;
  ASSERT_GE(pipe.read_end, 0);
  ASSERT_GE(fcntl(pipe.write_end, F_SETPIPE_SZ, 4096), 0);
  setMode(pipe.write_end);
  std::string received;
  std::thread reader = helper([&] {
    char piece[512];
    for (;;) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      const ssize_t got = read(pipe.read_end, piece, sizeof piece);
      if (got <= 0) return;
      received.append(piece, static_cast<std::size_t>(got));
    }
  });
  const Error error = handler::WriteAll(pipe.write_end, content);
  pipe.closeWrite();
  reader.join();
  EXPECT_GT(alarms.load(), 0);
  ASSERT_FALSE(error) << error.message();
  EXPECT_TRUE(sameBytes(received, content));
}

}  // namespace

// A terminal that gives EIO (here: read from a background process group that
// ignores SIGTTIN, as a hung-up terminal answers) has ended its input: what
// came before stands, and no error is made of it.
TEST(ReadAll, TerminalEioIsTheEndOfInput) {
  const pid_t leader = fork();
  ASSERT_GE(leader, 0);
  if (leader == 0) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || setsid() < 0) _exit(3);
    const int terminal = open(ptsname(master), O_RDWR);  // the session's controlling terminal
    if (terminal < 0) _exit(3);
    const pid_t background = fork();
    if (background == 0) {
      static_cast<void>(std::signal(SIGTTIN, SIG_IGN));
      if (setpgid(0, 0) != 0) _exit(3);
      Bytes input;
      const Error error = handler::ReadAll(terminal, input);
      _exit(!error && input.size() == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(background, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(leader, &status, 0), leader);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: an error or bytes; 3: no terminal; 4: a signal";
}

#if defined(__x86_64__)
// Every range ReadAll makes present lies inside the buffer it reads into: in
// a child whose madvise(MADV_POPULATE_WRITE) calls are trapped (and answered
// with success, so that the reads fault their pages in), each call's range is
// checked against the buffer after the read it was made for, or at the end.
struct Populated {
  std::uintptr_t start;
  std::size_t length;
};

std::array<Populated, 4096> populated;
std::atomic<std::size_t> populated_count{0};

void onTrappedMadvise(int /*signal*/, siginfo_t* /*info*/, void* context) {
  auto& registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  const std::size_t at = populated_count.load();
  if (at < populated.size()) {
    populated[at] = {static_cast<std::uintptr_t>(registers[REG_RDI]),
                     static_cast<std::size_t>(registers[REG_RSI])};
  }
  populated_count.store(at + 1);
  registers[REG_RAX] = 0;
}

bool trapPopulate() {
  struct sigaction action {};
  action.sa_sigaction = onTrappedMadvise;
  action.sa_flags = SA_SIGINFO;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_madvise, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, MADV_POPULATE_WRITE, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return sigaction(SIGSYS, &action, nullptr) == 0 && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Whether every range trapped since the last look lies inside `out`'s
// buffer; forgets them.
bool insideTheBuffer(const Bytes& out, std::size_t& checked, std::size_t& outside) {
  const auto start = reinterpret_cast<std::uintptr_t>(out.data());
  const std::size_t count = std::min(populated_count.load(), populated.size());
  for (; checked < count; ++checked) {
    const Populated& range = populated[checked];
    if (range.start < start || range.start + range.length > start + out.capacity()) ++outside;
  }
  return outside == 0;
}

// ReadAll's sink for a Bytes, looking after each read at the ranges trapped:
// the buffer may move as it grows, so each is checked against the buffer as
// it was when made present.
class WatchedSink {
 public:
  WatchedSink(Bytes& out, std::size_t& checked, std::size_t& outside)
      : out_(out), bytes_(out), checked_(checked), outside_(outside) {}
  std::span<char> prepare(std::size_t min_room) { return bytes_.prepare(min_room); }
  void commit(std::size_t count) {
    bytes_.commit(count);
    insideTheBuffer(out_, checked_, outside_);
  }

 private:
  Bytes& out_;
  handler::BytesSink bytes_;
  std::size_t& checked_;
  std::size_t& outside_;
};

TEST(ReadAll, MakesPresentOnlyPagesOfItsBuffer) {
  const std::string content = patterned(5 * kMiB + 11);
  const ScratchFile file(content);
  for (const bool piped : {true, false}) {
    Pipe pipe;
    ASSERT_GE(pipe.read_end, 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!trapPopulate()) _exit(2);
      pipe.closeWrite();
      const int fd = piped ? pipe.read_end : open(file.path(), O_RDONLY | O_CLOEXEC);
      Bytes input;
      std::size_t checked = 0;
      std::size_t outside = 0;
      WatchedSink sink(input, checked, outside);
      const Error error = handler::ReadInto(fd, sink);
      insideTheBuffer(input, checked, outside);
      if (error || input.view() != content) _exit(1);
      if (populated_count.load() == 0) _exit(3);
      _exit(outside == 0 ? 0 : 4);
    }
    pipe.closeRead();
    if (piped) {
      const auto before = std::signal(SIGPIPE, SIG_IGN);
      WriteFully(pipe.write_end, content);
      static_cast<void>(std::signal(SIGPIPE, before));
    }
    pipe.closeWrite();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << (piped ? "pipe" : "file")
        << ": 1 bytes lost or an error; 2 no trap; 3 nothing made present; 4 a range outside";
  }
}
#endif
