// SPDX-License-Identifier: Apache-2.0
// The real binary on the hosts users run, each played by the process that
// starts it: an old kernel that refuses close_range (a seccomp filter of the
// launcher's own), descriptors left open, no /proc or one that lies, SIGCHLD
// ignored, SIGSEGV blocked, a standard input opened for writing, filters
// refused, an address-space limit, a host that is PID 1 of its namespace.
// Each row says what the host must see: the outcome a well-kept host sees,
// and nothing left open in either process while the input is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/close_range.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/kernel_ids.hpp"
#include "tests/support/old_kernel.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program_texts.hpp"

namespace {

using test_support::LogMessages;
using test_support::RunResult;
using test_support::RunSetup;

constexpr const char* kKey = "host-conditions-key-5d21";
using test_support::kChecking;
using test_support::kDenied;
using test_support::kOutOfMemory;
using test_support::kUnlocked;
constexpr const char* kSecretPath = "/run/secrets/secret_api_key";

#if defined(HANDLER_UNDER_EMULATOR)
constexpr bool kUnderEmulator = true;
#else
constexpr bool kUnderEmulator = false;
#endif

std::string keyed(const std::string& key) { return R"({"header":{"X-Api-Key":[")" + key + "\"]}}"; }

// What the host leaves open above standard error, at numbers clear of the
// launcher's own: the secret read-only and read-write, a regular file
// read-only and read-write.
constexpr int kLeaked[] = {40, 41, 42, 43};

std::string leakDescriptors() {
  const char* file = "/run/host-file";
  if (!test_support::WriteFile(file, "a file of the host's\n")) return "write /run/host-file";
  const std::pair<const char*, int> opened[] = {
      {kSecretPath, O_RDONLY}, {kSecretPath, O_RDWR}, {file, O_RDONLY}, {file, O_RDWR}};
  for (std::size_t i = 0; i < std::size(opened); ++i) {
    const int fd = open(opened[i].first, opened[i].second);
    if (fd < 0 || dup2(fd, kLeaked[i]) < 0) return std::string("leak: ") + std::strerror(errno);
    close(fd);
  }
  return {};
}

// The host of an old kernel (ENOSYS) or an old container profile (EPERM)
// that leaks descriptors.
std::function<std::string()> oldKernelLeaking(int error) {
  return [error] {
    if (std::string why = leakDescriptors(); !why.empty()) return why;
    return test_support::RefuseCloseRange(error) ? std::string()
                                                 : std::string("refuse close_range");
  };
}

// The same with no /proc to list the descriptors by: a container that
// mounts none.
std::function<std::string()> oldKernelLeakingWithoutProc(int error) {
  return [error] {
    if (std::string why = oldKernelLeaking(error)(); !why.empty()) return why;
    return umount2("/proc", MNT_DETACH) == 0
               ? std::string()
               : std::string("unmount /proc: ") + std::strerror(errno);
  };
}

// The same with a /proc that lies: a tmpfs over it whose self/fd lists
// standard input, output and error only, or nothing.
std::function<std::string()> oldKernelLeakingUnderFakeProc(int error, bool lists_streams) {
  return [error, lists_streams] {
    if (std::string why = oldKernelLeaking(error)(); !why.empty()) return why;
    if (mount("tmpfs", "/proc", "tmpfs", 0, "mode=0755") != 0 || mkdir("/proc/self", 0755) != 0 ||
        mkdir("/proc/self/fd", 0755) != 0) {
      return std::string("fake /proc: ") + std::strerror(errno);
    }
    for (const char* name : {"0", "1", "2"}) {
      if (lists_streams &&
          !test_support::WriteFile((std::string("/proc/self/fd/") + name).c_str(), "")) {
        return std::string("fake /proc/self/fd");
      }
    }
    return std::string();
  };
}

// The same with an empty directory bound over this process's fd folder in
// /proc, which is still the kernel's everywhere else.
std::function<std::string()> oldKernelLeakingWithFdFolderCovered(int error) {
  return [error] {
    if (std::string why = oldKernelLeaking(error)(); !why.empty()) return why;
    const std::string folder = "/proc/" + std::to_string(getpid()) + "/fd";
    if (mkdir("/run/empty", 0755) != 0 ||
        mount("/run/empty", folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return "bind over " + folder + ": " + std::strerror(errno);
    }
    return std::string();
  };
}

// No /proc either, and the secret also left at the last number the hard
// descriptor limit allows, with the soft limit below it: the last fallback
// must close every number up to the hard limit.
std::function<std::string()> oldKernelLeakingAtTheHardLimitWithoutProc(int error) {
  return [error] {
    constexpr rlim_t kSoft = 16;
    constexpr rlim_t kHard = 64;
    if (std::string why = leakDescriptors(); !why.empty()) return why;
    const int fd = open(kSecretPath, O_RDONLY);
    if (fd < 0 || dup2(fd, static_cast<int>(kHard) - 1) < 0) {
      return std::string("leak at the limit: ") + std::strerror(errno);
    }
    close(fd);
    // Whatever this test was started with above the limit (a descriptor of
    // the tool that runs it) is none of the host's leaks: it would stay
    // open, as any descriptor above a lowered hard limit does.
    if (close_range(kHard, UINT_MAX, CLOSE_RANGE_CLOEXEC) != 0) {
      return std::string("close_range: ") + std::strerror(errno);
    }
    const rlimit files{kSoft, kHard};
    if (setrlimit(RLIMIT_NOFILE, &files) != 0)
      return std::string("setrlimit: ") + std::strerror(errno);
    if (!test_support::RefuseCloseRange(error)) return std::string("refuse close_range");
    return umount2("/proc", MNT_DETACH) == 0
               ? std::string()
               : std::string("unmount /proc: ") + std::strerror(errno);
  };
}

std::string ignoreSigchld() { return std::signal(SIGCHLD, SIG_IGN) == SIG_ERR ? "signal" : ""; }

// exec keeps the ignoring and clears the flag: what reaches the handler is
// an ignored SIGCHLD, however the host asked.
std::string noChildWait() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  action.sa_flags = SA_NOCLDWAIT;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGCHLD, &action, nullptr) == 0 ? "" : "sigaction";
}

std::string blockSigsegv() {
  sigset_t fault;
  sigemptyset(&fault);
  sigaddset(&fault, SIGSEGV);
  return sigprocmask(SIG_BLOCK, &fault, nullptr) == 0 ? "" : "sigprocmask";
}

// Standard input as `handler <>file` hands it over: a regular file open
// for reading and writing.
std::string inputReadWrite() {
  const char* file = "/run/request";
  if (!test_support::WriteFile(file, keyed(kKey))) return "write /run/request";
  const int fd = open(file, O_RDWR);
  if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) return std::string("open: ") + std::strerror(errno);
  close(fd);
  return {};
}

// An envelope `levels` deep, holding the key after the nesting.
std::string nested(std::size_t levels) {
  return "{\"x\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') +
         R"(,"header":{"X-Api-Key":[")" + kKey + "\"]}}";
}

struct HostCase {
  std::string name;
  RunSetup setup;
  int status;
  std::string out;
  std::vector<std::string> messages;
  // The descriptors each process may hold while the reader waits on its
  // input (rows fed through a pipe); empty: not looked at.
  std::vector<std::string> reader_fds;
  std::vector<std::string> judge_fds;
  // The host unmounts /proc, which the sanitizer's runtime reads at start.
  bool without_proc = false;

  friend void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }
};

// The descriptors /proc lists for `pid`, by number.
std::vector<std::string> descriptorsOf(pid_t pid) {
  std::vector<std::string> fds;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    fds.push_back(entry.path().filename().string());
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

class HostConditions : public testing::TestWithParam<HostCase> {};

TEST_P(HostConditions, HostSees) {
  const HostCase& c = GetParam();
  if (auto why = test_support::RunsUnavailable(false)) GTEST_SKIP() << *why;
  for (const test_support::Limit& limit : c.setup.limits) {
    if (limit.resource == RLIMIT_AS && (test_support::kUnderAddressSanitizer || kUnderEmulator)) {
      GTEST_SKIP() << "the address-space limit bounds the sanitizer's or emulator's own mappings";
    }
  }
  if (c.without_proc && test_support::kUnderAddressSanitizer) {
    GTEST_SKIP() << "the sanitizer's runtime needs /proc, which this host takes away";
  }
  const bool looks = !c.reader_fds.empty();
  // The descriptors of a process that is not dumpable are root's to list.
  if (looks && test_support::KernelUid() != 0)
    GTEST_SKIP() << "listing the handler's descriptors needs root";
  RunSetup setup = c.setup;
  std::vector<std::string> reader_fds;
  std::vector<std::string> judge_fds;
  if (looks) {
    setup.while_reading = [&](pid_t judge) {
      const pid_t reader = test_support::ReaderBlockedIn(judge, SYS_read, "0x0");
      if (reader > 0) reader_fds = descriptorsOf(reader);
      if (test_support::WaitUntilIn(judge, SYS_wait4)) judge_fds = descriptorsOf(judge);
    };
  }
  const RunResult result = test_support::RunHandler(setup);
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(LogMessages(result.err), c.messages);
  if (looks) {
    EXPECT_EQ(reader_fds, c.reader_fds) << "the reader's descriptors while it reads";
    EXPECT_EQ(judge_fds, c.judge_fds) << "the judge's descriptors while it waits";
  }
}

RunSetup hostOf(std::string envelope, std::function<std::string()> host) {
  RunSetup setup;
  setup.secret = std::string(kKey) + "\n";
  setup.envelope = std::move(envelope);
  setup.host = std::move(host);
  return setup;
}

std::vector<HostCase> hostCases() {
  std::vector<HostCase> cases;
  RunSetup kept = hostOf(keyed(kKey), nullptr);
  kept.input = RunSetup::Input::kPipe;
  cases.push_back({"WellKeptHost", kept, 0, kUnlocked, {kChecking}, {"0"}, {"0", "1", "2"}});
  for (const auto& [name, error] : {std::pair{"CloseRangeEnosysLeakingDescriptors", ENOSYS},
                                    std::pair{"CloseRangeEpermLeakingDescriptors", EPERM}}) {
    for (const bool right : {true, false}) {
      RunSetup setup = hostOf(keyed(right ? kKey : "wrong"), oldKernelLeaking(error));
      setup.input = RunSetup::Input::kPipe;
      cases.push_back({std::string(name) + (right ? "" : "WrongKey"),
                       setup,
                       0,
                       right ? kUnlocked : kDenied,
                       {kChecking},
                       {"0"},
                       {"0", "1", "2"}});
    }
  }
  {
    RunSetup setup = hostOf(keyed(kKey), oldKernelLeakingWithoutProc(ENOSYS));
    setup.input = RunSetup::Input::kPipe;
    cases.push_back({"CloseRangeEnosysNoProcLeakingDescriptors",
                     setup,
                     0,
                     kUnlocked,
                     {kChecking},
                     {"0"},
                     {"0", "1", "2"},
                     true});
  }
  // A /proc that is not the kernel's is no /proc: what it lists is not what
  // is open. The sanitizer's runtime reads /proc/self/maps, which only the
  // covered fd folder leaves.
  struct Lying {
    const char* name;
    std::function<std::string()> host;
    bool without_proc;
  };
  for (const Lying& lying : {Lying{"CloseRangeEnosysFakeProcListingStreams",
                                   oldKernelLeakingUnderFakeProc(ENOSYS, true), true},
                             Lying{"CloseRangeEnosysFakeProcListingNothing",
                                   oldKernelLeakingUnderFakeProc(ENOSYS, false), true},
                             Lying{"CloseRangeEnosysFdFolderCovered",
                                   oldKernelLeakingWithFdFolderCovered(ENOSYS), false},
                             Lying{"CloseRangeEnosysNoProcLeakAtTheHardLimit",
                                   oldKernelLeakingAtTheHardLimitWithoutProc(ENOSYS), true}}) {
    RunSetup setup = hostOf(keyed(kKey), lying.host);
    setup.input = RunSetup::Input::kPipe;
    cases.push_back(
        {lying.name, setup, 0, kUnlocked, {kChecking}, {"0"}, {"0", "1", "2"}, lying.without_proc});
  }
  using Host = std::string (*)();
  for (const auto& [name, host] :
       {std::pair<const char*, Host>{"SigchldIgnored", ignoreSigchld},
        std::pair<const char*, Host>{"SigchldNoChildWait", noChildWait}}) {
    cases.push_back({name, hostOf(keyed(kKey), host), 0, kUnlocked, {kChecking}, {}, {}});
    cases.push_back({std::string(name) + "WrongKey",
                     hostOf(keyed("wrong"), host),
                     0,
                     kDenied,
                     {kChecking},
                     {},
                     {}});
  }
  // No room for the private stack: the overflow must still be reported.
  RunSetup blocked = hostOf(nested(10000), blockSigsegv);
  blocked.limits = {{RLIMIT_STACK, 64 << 10U}, {RLIMIT_AS, 8 << 20U}};
  cases.push_back({"SigsegvBlockedStackOverflow", blocked, 1, "", {kOutOfMemory}, {}, {}});
  RunSetup read_write = hostOf("", inputReadWrite);
  cases.push_back({"StandardInputReadWrite", read_write, 0, kUnlocked, {kChecking}, {}, {}});
  RunSetup refused = hostOf(keyed(kKey), nullptr);
  refused.refuse_filters = true;
  cases.push_back({"FiltersRefused", refused, 0, kUnlocked, {kChecking}, {}, {}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostConditions, testing::ValuesIn(hostCases()),
                         [](const testing::TestParamInfo<HostCase>& info) {
                           return info.param.name;
                         });

// The set of signals /proc/PID/status shows `pid` ignoring, as a mask.
unsigned long long ignoredSignals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("SigIgn:")) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

constexpr unsigned long long bitOf(int signal) { return 1ULL << static_cast<unsigned>(signal - 1); }

// The dispositions a run relies on are in place before its first call of
// its own (making itself non-dumpable): a SIGPIPE or SIGXFSZ sent at any
// time after cannot end the judge silently, and a SIGCHLD the host ignored
// is the default again before the reader is started.
TEST(HostConditions, SignalsSetBeforeTheRunsFirstCall) {
  if (kUnderEmulator) GTEST_SKIP() << "qemu-user traces no system calls";
  if (auto why = test_support::RunsUnavailable(false)) GTEST_SKIP() << *why;
  RunSetup setup = hostOf(keyed(kKey), [] {
    if (std::signal(SIGCHLD, SIG_IGN) == SIG_ERR) return std::string("signal");
    return ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? std::string() : "traceme";
  });
  setup.input = RunSetup::Input::kPipe;
  std::optional<unsigned long long> ignored;
  setup.trace = [&](pid_t handler, const std::function<void()>& feed) {
    int status = 0;
    // Stopped at its exec; then from one system call's entry or exit to the next.
    bool stopped =
        waitpid(handler, &status, 0) == handler && WIFSTOPPED(status) &&
        ptrace(PTRACE_SETOPTIONS, handler, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) == 0;
    while (stopped && !ignored) {
      stopped = ptrace(PTRACE_SYSCALL, handler, nullptr, nullptr) == 0 &&
                waitpid(handler, &status, 0) == handler && WIFSTOPPED(status);
      __ptrace_syscall_info info{};
      if (stopped && WSTOPSIG(status) == (SIGTRAP | 0x80) &&
          ptrace(PTRACE_GET_SYSCALL_INFO, handler, sizeof info, &info) > 0 &&
          info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_prctl &&
          info.entry.args[0] == PR_SET_DUMPABLE) {
        ignored = ignoredSignals(handler);
      }
    }
    if (stopped) ptrace(PTRACE_DETACH, handler, nullptr, nullptr);
    feed();
    if (!WIFEXITED(status) && !WIFSIGNALED(status)) waitpid(handler, &status, 0);
    return status;
  };
  const RunResult result = test_support::RunHandler(setup);
  ASSERT_TRUE(ignored) << "the run made no prctl(PR_SET_DUMPABLE) that could be seen";
  EXPECT_EQ(*ignored & (bitOf(SIGPIPE) | bitOf(SIGXFSZ) | bitOf(SIGCHLD)),
            bitOf(SIGPIPE) | bitOf(SIGXFSZ))
      << std::hex << "SigIgn " << *ignored;
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kUnlocked);
}

// A standard input that fails part way with EIO, though it is no terminal:
// /proc/self/mem of this test, read from a page that holds the start of an
// envelope up to where nothing is mapped. The failure is reported; it is not
// the end of the input.
TEST(HostConditions, InputFailingPartWayWithEioIsAFailedRead) {
  if (auto why = test_support::RunsUnavailable(false)) GTEST_SKIP() << *why;
  const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // A page with nothing mapped after it: the middle one of three unmapped,
  // a hole no mapping of this test's fits in while the run lasts (its
  // threads' stacks and heaps are far larger).
  void* mapped =
      mmap(nullptr, 3 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* page = static_cast<char*>(mapped);
  ASSERT_EQ(munmap(page + size, size), 0);
  const std::string start = R"({"header":{"X-Api-Key":[")";
  char* const end = page + size;
  std::copy(start.begin(), start.end(), end - start.size());
  const auto from = reinterpret_cast<std::uintptr_t>(end - start.size());
  // Opened here, by the process whose memory it is: the host's child, in the
  // user namespace a non-root run gets, may not open another process's.
  const int memory = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(memory, 0) << "open /proc/self/mem: " << std::strerror(errno);
  ASSERT_EQ(lseek(memory, static_cast<off_t>(from), SEEK_SET), static_cast<off_t>(from));
  RunSetup setup = hostOf("", [memory] {
    return dup2(memory, STDIN_FILENO) < 0 ? std::string("dup2: ") + std::strerror(errno)
                                          : std::string();
  });
  const RunResult result = test_support::RunHandler(setup);
  close(memory);
  munmap(page, size);
  munmap(page + 2 * size, size);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(LogMessages(result.err),
            std::vector<std::string>{"read /dev/stdin: input/output error"});
}

// A regular file on standard input is read into room for its whole rest and
// one byte more, where its end shows: under an address-space limit that
// leaves no room for the buffer to double, an envelope of 32 MiB decodes.
TEST(HostConditions, RegularFileReadWithinAnAddressSpaceLimit) {
  if (test_support::kUnderAddressSanitizer || kUnderEmulator) {
    GTEST_SKIP() << "the address-space limit bounds the sanitizer's or emulator's own mappings";
  }
  if (auto why = test_support::RunsUnavailable(false)) GTEST_SKIP() << *why;
  constexpr std::size_t kEnvelope = std::size_t{32} << 20U;
  std::string envelope = keyed(kKey);
  envelope.pop_back();  // the closing brace, after the body
  envelope += R"(,"body":{"raw":")";
  const std::string end = "\"}}";
  envelope.append((kEnvelope - envelope.size() - end.size()) / 4 * 4, 'A');
  envelope += end;
  envelope.resize(kEnvelope, ' ');
  RunSetup setup = hostOf(std::move(envelope), nullptr);
  setup.limits = {{RLIMIT_AS, rlim_t{64} << 20U}};
  const RunResult result = test_support::RunHandler(setup);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kUnlocked);
  EXPECT_EQ(LogMessages(result.err), std::vector<std::string>{kChecking});
}

// --- A host that is the first process of its PID namespace. ---

// What the host leaves the handler's SIGTERM as: the reader must die with
// its judge whatever it is.
enum class Sigterm : std::uint8_t { kDefault, kIgnored, kBlocked };

// A host that is PID 1 of a namespace of its own, as a container whose entry
// point is the function host: in the runner's child, a new PID namespace
// whose init starts the handler as its child and waits for it; an init that
// `reaps` also waits for every process it inherits. Once the handler has
// ended, the init keeps the namespace until a byte comes on `hold`, so that
// what is left can be seen; the runner's child ends with the handler's
// status.
std::function<std::string()> initOfItsOwn(bool reaps, Sigterm sigterm, int hold, int held) {
  return [=] {
    close(held);
    if (sigterm == Sigterm::kIgnored && std::signal(SIGTERM, SIG_IGN) == SIG_ERR) {
      return std::string("signal");
    }
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    if (sigterm == Sigterm::kBlocked && sigprocmask(SIG_BLOCK, &term, nullptr) != 0) {
      return std::string("sigprocmask");
    }
    if (unshare(CLONE_NEWPID) != 0) return std::string("unshare: ") + std::strerror(errno);
    const auto statusOf = [](int status) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
    const pid_t init = fork();
    if (init < 0) return std::string("fork the init: ") + std::strerror(errno);
    int status = 0;
    // Neither process execs: the runner's descriptors are closed here, so
    // that the handler's input ends when the runner closes its end.
    if (init > 0) {
      close_range(STDERR_FILENO + 1, UINT_MAX, 0);
      _exit(waitpid(init, &status, 0) == init ? statusOf(status) : 127);
    }
    const pid_t handler = fork();
    if (handler == 0) return std::string();  // on to start the handler
    if (handler < 0) _exit(127);
    close_range(STDERR_FILENO + 1, static_cast<unsigned>(hold) - 1, 0);
    close_range(static_cast<unsigned>(hold) + 1, UINT_MAX, 0);
    alarm(60);  // a test that never lets go does not leave it waiting
    for (;;) {
      int ended_with = 0;
      const pid_t ended = waitpid(reaps ? -1 : handler, &ended_with, 0);
      if (ended == handler) status = ended_with;
      if ((ended == handler && !reaps) || (ended < 0 && errno != EINTR)) break;
    }
    char go = 0;
    while (read(hold, &go, 1) < 0 && errno == EINTR) {
    }
    _exit(statusOf(status));
  };
}

// How `pid` is, as its stat line in /proc says: its state and its parent;
// empty once it is gone.
std::pair<char, pid_t> stateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return {};
  std::istringstream fields(line.substr(line.rfind(')') + 1));
  char state = 0;
  pid_t parent = 0;
  fields >> state >> parent;
  return {state, parent};
}

// What is left of the reader `pid` once its judge is killed: "gone",
// "zombie of its init" (a child of `init` that has ended and is not
// reaped), or how it still is after 10 s, as its state and parent.
std::string leftOf(pid_t pid, pid_t init, bool until_gone) {
  std::pair<char, pid_t> state;
  for (int tries = 0; tries < 20000; ++tries) {
    state = stateOf(pid);
    if (state.first == 0) return "gone";
    if (!until_gone && state.first == 'Z' && state.second == init) return "zombie of its init";
    usleep(500);
  }
  return std::string("state ") + state.first + ", parent " + std::to_string(state.second);
}

struct PidOneCase {
  std::string name;
  bool reaps;
  Sigterm sigterm;

  friend void PrintTo(const PidOneCase& c, std::ostream* os) { *os << c.name; }
};

class PidOneHost : public testing::TestWithParam<PidOneCase> {};

// The judge killed while the reader reads, as a host kills a run at its
// deadline: the reader dies at once, whatever the host did with SIGTERM,
// and is left to the namespace's init, as a zombie until that init reaps
// it. An init that reaps leaves nothing.
TEST_P(PidOneHost, JudgeKilledMidRead) {
  const PidOneCase& c = GetParam();
  if (kUnderEmulator) GTEST_SKIP() << "qemu-user's processes show its own system calls";
  if (auto why = test_support::RunsUnavailable(false)) GTEST_SKIP() << *why;
  // The system call a process that is not dumpable is in is root's to see.
  if (getuid() != 0) GTEST_SKIP() << "seeing the handler blocked in its read needs root";
  int hold[2];
  ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
  RunSetup setup = hostOf(keyed(kKey), initOfItsOwn(c.reaps, c.sigterm, hold[0], hold[1]));
  setup.input = RunSetup::Input::kPipe;
  std::string left = "no reader seen reading";
  setup.while_reading = [&](pid_t host) {
    const pid_t init = test_support::ReaderBlockedIn(host, SYS_wait4);
    const pid_t judge = init > 0 ? test_support::ReaderBlockedIn(init, SYS_wait4) : -1;
    const pid_t reader = judge > 0 ? test_support::ReaderBlockedIn(judge, SYS_read, "0x0") : -1;
    if (reader > 0 && kill(judge, SIGKILL) == 0) left = leftOf(reader, init, c.reaps);
    static_cast<void>(write(hold[1], "", 1));
  };
  const RunResult result = test_support::RunHandler(setup);
  close(hold[0]);
  close(hold[1]);
  EXPECT_EQ(left, c.reaps ? "gone" : "zombie of its init");
  EXPECT_EQ(result.status, 128 + SIGKILL) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(LogMessages(result.err), std::vector<std::string>{});
}

std::vector<PidOneCase> pidOneCases() {
  std::vector<PidOneCase> cases;
  for (const bool reaps : {false, true}) {
    for (const auto& [name, sigterm] :
         {std::pair{"", Sigterm::kDefault}, std::pair{"SigtermIgnored", Sigterm::kIgnored},
          std::pair{"SigtermBlocked", Sigterm::kBlocked}}) {
      cases.push_back(
          {std::string(reaps ? "InitReaps" : "InitDoesNotReap") + name, reaps, sigterm});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Hosts, PidOneHost, testing::ValuesIn(pidOneCases()),
                         [](const testing::TestParamInfo<PidOneCase>& info) {
                           return info.param.name;
                         });

}  // namespace
