// The sandbox as the handler enters it (EnterSandbox), in child processes
// that each get a private /run holding the secret: which system calls kill
// the process, which the run and its helpers need still work, which files
// can still be opened, and what /proc shows of the confined process.
#include <fcntl.h>
#include <linux/landlock.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/sandbox.hpp"
#include "tests/support/private_run.hpp"

namespace {

using handler::SandboxLayers;

constexpr uid_t kNobody = 65534;

// What a child is given: descriptors made before the sandbox, since it can
// open nothing for writing and make no pipe afterwards.
struct Prepared {
  int pipe_read = -1;
  int pipe_write = -1;
  int out_file = -1;  // a regular file open for writing
  int hold = -1;      // blocks until the parent closes its end
};

struct ChildOptions {
  const char* tz = nullptr;  // TZ for the child; nullptr: unset
  bool as_nobody = false;
  bool secret_folder = true;
};

struct Child {
  pid_t pid = -1;
  int report = -1;  // the layers, then end of file
  int hold = -1;    // the parent's end of the child's `hold` pipe
};

// In the child: a private /run with the secret and a file beside its folder
// or, without `secret_folder`, with neither.
bool privateRun(bool secret_folder) {
  test_support::PrivateRunOptions options;
  options.secret_folder = secret_folder;
  if (secret_folder) {
    options.secret = "sandbox-secret\n";
    options.beside_secret_folder = "not the secret\n";
  }
  return !test_support::EnterPrivateRun(options);
}

// Starts a child that enters the sandbox, reports the layers it got and
// runs `body`, whose result is its exit status.
Child start(const std::function<int(const Prepared&)>& body, ChildOptions options = {}) {
  int report[2];
  int data[2];
  int hold[2];
  if (pipe2(report, O_CLOEXEC) != 0 || pipe2(data, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) {
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    close(hold[1]);
    if (!privateRun(options.secret_folder)) _exit(125);
    Prepared prepared{data[0], data[1], open("/run/out", O_WRONLY | O_CREAT | O_CLOEXEC, 0644),
                      hold[0]};
    if (options.tz != nullptr) {
      setenv("TZ", options.tz, 1);
    } else {
      unsetenv("TZ");
    }
    // Changing users makes a process non-dumpable: undone, so that only
    // EnterSandbox can make it so.
    if (options.as_nobody &&
        (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0 ||
         prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0)) {
      _exit(125);
    }
    const SandboxLayers layers = handler::EnterSandbox();
    if (write(report[1], &layers, sizeof layers) != sizeof layers) _exit(125);
    close(report[1]);
    _exit(body(prepared));
  }
  close(report[1]);
  close(hold[0]);
  for (const int fd : {data[0], data[1]}) close(fd);
  return {pid, report[0], hold[1]};
}

// The layers the child reported; nullopt when it could not set itself up.
std::optional<SandboxLayers> layersOf(const Child& child) {
  SandboxLayers layers;
  const bool got = read(child.report, &layers, sizeof layers) == sizeof layers;
  close(child.report);
  if (!got) return std::nullopt;
  return layers;
}

int finish(Child& child) {
  if (child.hold >= 0) close(child.hold);
  int status = 0;
  waitpid(child.pid, &status, 0);
  return status;
}

std::string describe(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Runs `body` in the sandbox; skips the test when the layer it needs is off.
std::optional<int> runConfined(const std::function<int(const Prepared&)>& body, bool need_landlock,
                               ChildOptions options = {}) {
  Child child = start(body, options);
  if (child.pid < 0) {
    ADD_FAILURE() << "fork or pipe failed";
    return std::nullopt;
  }
  const std::optional<SandboxLayers> layers = layersOf(child);
  const int status = finish(child);
  if (!layers) {
    ADD_FAILURE() << "the child could not make a private /run (" << describe(status)
                  << "); these tests run as root, as in CI";
    return std::nullopt;
  }
  if (!layers->seccomp) {
    ADD_FAILURE() << "the seccomp filter was not installed";
    return std::nullopt;
  }
  if (need_landlock && !layers->landlock) return std::nullopt;
  return status;
}

// Why Landlock cannot be had here, or nullopt when it can.
std::optional<std::string> landlockUnavailable() {
  const long abi =
      syscall(__NR_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi >= 1) return std::nullopt;
  return std::string("Landlock is not available on this kernel: ") + std::strerror(errno);
}

struct CallCase {
  const char* name;
  std::function<int(const Prepared&)> call;

  friend void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }
};

std::string nameOf(const testing::TestParamInfo<CallCase>& info) { return info.param.name; }

// --- What an exploited parser might try: each kills the process. ---

class Forbidden : public testing::TestWithParam<CallCase> {};

TEST_P(Forbidden, KillsTheProcess) {
  const std::optional<int> status = runConfined(GetParam().call, false);
  if (!status) return;
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSYS) << describe(*status);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Forbidden,
    testing::Values(
        CallCase{"Socket",
                 [](const Prepared&) { return socket(AF_INET, SOCK_STREAM, 0) >= 0 ? 0 : 1; }},
        CallCase{"Execve",
                 [](const Prepared&) {
                   char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
                   execve("/bin/true", argv, environ);
                   return 1;
                 }},
        CallCase{"Fork",
                 [](const Prepared&) {
                   const pid_t pid = fork();
                   if (pid == 0) _exit(0);
                   return pid > 0 ? 0 : 1;
                 }},
        CallCase{"Ptrace",
                 [](const Prepared&) {
                   return ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : 1;
                 }},
        CallCase{"OpenForWriting",
                 [](const Prepared&) {
                   return open("/run/secrets/secret_api_key", O_WRONLY) >= 0 ? 0 : 1;
                 }},
        CallCase{"OpenForCreating",
                 [](const Prepared&) {
                   return open("/run/secrets/new", O_RDONLY | O_CREAT, 0600) >= 0 ? 0 : 1;
                 }},
        CallCase{"MakeDumpableAgain",
                 [](const Prepared&) { return prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0 ? 0 : 1; }},
        CallCase{"SignalAnotherProcess",
                 [](const Prepared&) {
                   return static_cast<int>(syscall(SYS_tgkill, getppid(), getppid(), 0) == 0 ? 0
                                                                                             : 1);
                 }},
        CallCase{"AbortSignalToAnotherProcess",
                 [](const Prepared&) {
                   // No such process: were the call let through, it would fail with ESRCH.
                   constexpr pid_t kNoSuchProcess = 0x7ffffff0;
                   return static_cast<int>(
                       syscall(SYS_tgkill, kNoSuchProcess, kNoSuchProcess, SIGABRT));
                 }},
        CallCase{"Kill", [](const Prepared&) { return kill(getppid(), 0); }},
        CallCase{"Unshare", [](const Prepared&) { return unshare(CLONE_NEWNS); }}),
    nameOf);

// --- What the run and its helpers need: allowed, and doing their work. ---

class Allowed : public testing::TestWithParam<CallCase> {};

TEST_P(Allowed, WorkAsBefore) {
  const std::optional<int> status = runConfined(GetParam().call, false);
  if (!status) return;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe(*status);
}

int check(bool ok) { return ok ? 0 : 2; }

INSTANTIATE_TEST_SUITE_P(
    Calls, Allowed,
    testing::Values(CallCase{"PipeReadWriteWritev",
                             [](const Prepared& p) {
                               char byte = 0;
                               iovec part{const_cast<char*>("y"), 1};
                               return check(write(p.pipe_write, "x", 1) == 1 &&
                                            read(p.pipe_read, &byte, 1) == 1 && byte == 'x' &&
                                            writev(p.pipe_write, &part, 1) == 1);
                             }},
                    CallCase{"LargeBuffersMapRemapUnmap",
                             [](const Prepared&) {
                               const std::size_t mib = std::size_t{1} << 20U;
                               void* a = mmap(nullptr, mib, PROT_READ | PROT_WRITE,
                                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                               if (a == MAP_FAILED) return 2;
                               void* b = mremap(a, mib, 4 * mib, MREMAP_MAYMOVE);
                               return check(b != MAP_FAILED && munmap(b, 4 * mib) == 0);
                             }},
                    CallCase{"GuardPageOfAPrivateStack",
                             [](const Prepared&) {
                               const std::size_t size = std::size_t{1} << 20U;
                               void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
                               return check(stack != MAP_FAILED &&
                                            mprotect(stack, 4096, PROT_NONE) == 0 &&
                                            munmap(stack, size) == 0);
                             }},
                    CallCase{"HeapGrowsAndShrinks",
                             [](const Prepared&) {
                               void* top = sbrk(0);
                               const void* grown = sbrk(1 << 20);
                               return check(grown == top && brk(top) == 0);
                             }},
                    CallCase{"SecretMemoryKeptOutOfDumpsAndSwap",
                             [](const Prepared&) {
                               void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                                                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                               if (page == MAP_FAILED || madvise(page, 4096, MADV_DONTDUMP) != 0)
                                 return 2;
                               // mlock may be refused (RLIMIT_MEMLOCK): only the call must be let
                               // through.
                               mlock(page, 4096);
                               handler::KeepOutOfDumpsAndSwap(static_cast<char*>(page) + 10, 100);
                               return 0;
                             }},
                    CallCase{"ResourceLimits",
                             [](const Prepared&) {
                               rlimit stack{};
                               rlimit memlock{};
                               return check(getrlimit(RLIMIT_STACK, &stack) == 0 &&
                                            prlimit(0, RLIMIT_MEMLOCK, nullptr, &memlock) == 0);
                             }},
                    CallCase{"SignalsIgnoredAndMasked",
                             [](const Prepared&) {
                               sigset_t all;
                               sigset_t old;
                               sigfillset(&all);
                               return check(std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR &&
                                            std::signal(SIGPIPE, SIG_IGN) != SIG_ERR &&
                                            sigprocmask(SIG_BLOCK, &all, &old) == 0 &&
                                            sigprocmask(SIG_SETMASK, &old, nullptr) == 0);
                             }},
                    CallCase{"PollAndPipeSize",
                             [](const Prepared& p) {
                               pollfd ready{p.pipe_read, POLLIN, 0};
                               const timespec none{};
                               const int size = fcntl(p.pipe_read, F_GETPIPE_SZ);
                               return check(poll(&ready, 1, 0) == 0 &&
                                            ppoll(&ready, 1, &none, nullptr) == 0 && size > 0 &&
                                            fcntl(p.pipe_read, F_SETPIPE_SZ, size * 2) >= size &&
                                            fcntl(p.pipe_read, F_SETFL, O_NONBLOCK) == 0);
                             }},
                    CallCase{"NonBlockingOpenStatAndSeek",
                             [](const Prepared&) {
                               const int fd = open("/run/secrets/secret_api_key",
                                                   O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
                               struct stat status {};
                               return check(fd >= 0 && fstat(fd, &status) == 0 &&
                                            status.st_size == 15 && lseek(fd, 0, SEEK_CUR) == 0 &&
                                            close(fd) == 0);
                             }},
                    CallCase{"ClockWithoutTheVdso",
                             [](const Prepared&) {
                               timespec now{};
                               timeval tv{};
                               return check(syscall(SYS_clock_gettime, CLOCK_REALTIME, &now) == 0 &&
                                            syscall(SYS_gettimeofday, &tv, nullptr) == 0 &&
                                            syscall(SYS_time, nullptr) > 0);
                             }},
                    CallCase{"FileTooLargeIsAnError",
                             [](const Prepared& p) {
                               const rlimit none{0, 0};
                               if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) return 2;
                               return check(setrlimit(RLIMIT_FSIZE, &none) == 0 &&
                                            write(p.out_file, "x", 1) < 0 && errno == EFBIG);
                             }},
                    CallCase{"ClosedStandardOutput",
                             [](const Prepared&) {
                               close(STDOUT_FILENO);
                               return check(write(STDOUT_FILENO, "x", 1) < 0 && errno == EBADF);
                             }}),
    nameOf);

TEST(Sandbox, AbortStillEndsInSigabrt) {
  const std::optional<int> status = runConfined(
      [](const Prepared&) -> int {
        static_cast<void>(std::signal(SIGABRT, SIG_DFL));
        std::abort();
      },
      false);
  if (!status) return;
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) << describe(*status);
}

// --- The file system once Landlock is on. ---

struct OpenCase {
  const char* name;
  const char* tz;  // nullptr: TZ unset
  const char* path;
  int flags;
  int error;  // errno expected from open, 0 when it opens

  friend void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }
};

class Opens : public testing::TestWithParam<OpenCase> {};

TEST_P(Opens, OnlyBeneathTheSecretFolder) {
  const OpenCase& c = GetParam();
  if (auto why = landlockUnavailable()) GTEST_SKIP() << *why;
  if (!std::string_view(c.path).starts_with("/run/") && access(c.path, R_OK) != 0) {
    GTEST_SKIP() << c.path << " is not here";
  }
  const std::optional<int> status = runConfined(
      [&c](const Prepared&) {
        const int fd = open(c.path, c.flags | O_CLOEXEC);
        return fd >= 0 ? 0 : errno;
      },
      true, ChildOptions{c.tz, false});
  if (!status) {
    if (!HasFailure()) ADD_FAILURE() << "Landlock is available but the layer was not put in place";
    return;
  }
  ASSERT_TRUE(WIFEXITED(*status)) << describe(*status);
  EXPECT_EQ(WEXITSTATUS(*status), c.error)
      << "open " << c.path << ": " << std::strerror(WEXITSTATUS(*status));
}

INSTANTIATE_TEST_SUITE_P(
    Files, Opens,
    testing::Values(OpenCase{"Secret", nullptr, "/run/secrets/secret_api_key", O_RDONLY, 0},
                    OpenCase{"SecretFolder", nullptr, "/run/secrets", O_RDONLY | O_DIRECTORY, 0},
                    OpenCase{"MissingSecretIsStillMissing", nullptr, "/run/secrets/other", O_RDONLY,
                             ENOENT},
                    OpenCase{"EtcLocaltime", nullptr, "/etc/localtime", O_RDONLY, EACCES},
                    OpenCase{"BesideTheSecretFolder", nullptr, "/run/outside", O_RDONLY, EACCES},
                    OpenCase{"Run", nullptr, "/run", O_RDONLY | O_DIRECTORY, EACCES},
                    OpenCase{"EtcPasswd", nullptr, "/etc/passwd", O_RDONLY, EACCES},
                    OpenCase{"ProcSelfStatus", nullptr, "/proc/self/status", O_RDONLY, EACCES},
                    OpenCase{"ProcSelfMem", nullptr, "/proc/self/mem", O_RDONLY, EACCES},
                    OpenCase{"TheBinaryItself", nullptr, "/proc/self/exe", O_RDONLY, EACCES},
                    OpenCase{"ZoneDatabaseWithoutTz", nullptr, "/usr/share/zoneinfo/Asia/Kolkata",
                             O_RDONLY, EACCES},
                    OpenCase{"ZoneFileNamedByTz", "Asia/Kolkata",
                             "/usr/share/zoneinfo/Asia/Kolkata", O_RDONLY, EACCES},
                    OpenCase{"DefaultRulesWithTz", "XST-9XDT", "/usr/share/zoneinfo/posixrules",
                             O_RDONLY, EACCES},
                    OpenCase{"ZonePathInTz", ":/usr/share/zoneinfo/Asia/Tokyo",
                             "/usr/share/zoneinfo/Asia/Tokyo", O_RDONLY, EACCES},
                    OpenCase{"EtcPasswdWithTz", "Asia/Kolkata", "/etc/passwd", O_RDONLY, EACCES}),
    [](const testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

// The zone is read before the process is confined, so local time is right
// although no zone file can be opened any more.
struct ZoneCase {
  const char* name;
  const char* tz;
  long offset;  // seconds east of UTC on 1 January 2026

  friend void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.name; }
};

class ZoneRead : public testing::TestWithParam<ZoneCase> {};

TEST_P(ZoneRead, BeforeConfinement) {
  const ZoneCase& c = GetParam();
  if (auto why = landlockUnavailable()) GTEST_SKIP() << *why;
  if (access("/usr/share/zoneinfo/Asia/Kolkata", R_OK) != 0) GTEST_SKIP() << "no zone database";
  const std::optional<int> status = runConfined(
      [&c](const Prepared&) {
        const std::time_t day = 1767225600;  // 2026-01-01 00:00:00 UTC
        std::tm local{};
        localtime_r(&day, &local);
        return local.tm_gmtoff == c.offset ? 0 : 1;
      },
      true, ChildOptions{c.tz, false});
  if (!status) return;
  ASSERT_TRUE(WIFEXITED(*status)) << describe(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 0) << "wrong offset for TZ=" << c.tz;
}

INSTANTIATE_TEST_SUITE_P(
    Zones, ZoneRead,
    testing::Values(ZoneCase{"ZoneName", "Asia/Kolkata", 19800},
                    ZoneCase{"ZonePath", ":/usr/share/zoneinfo/Asia/Tokyo", 32400},
                    ZoneCase{"RuleString", "XST-9XDT", 32400}, ZoneCase{"Utc", "UTC0", 0}),
    [](const testing::TestParamInfo<ZoneCase>& info) { return info.param.name; });

// Without the secret's folder Landlock cannot allow reading it: the layer is
// left out, so that the secret still reads as missing rather than forbidden.
TEST(Sandbox, NoSecretFolderMeansNoLandlockLayer) {
  Child child = start(
      [](const Prepared&) {
        const int fd = open("/run/secrets/secret_api_key", O_RDONLY | O_CLOEXEC);
        return fd >= 0 ? 0 : errno;
      },
      ChildOptions{nullptr, false, false});
  ASSERT_GT(child.pid, 0);
  const std::optional<SandboxLayers> layers = layersOf(child);
  const int status = finish(child);
  ASSERT_TRUE(layers) << "the child could not make a private /run (" << describe(status) << ")";
  EXPECT_FALSE(layers->landlock);
  EXPECT_TRUE(layers->seccomp);
  ASSERT_TRUE(WIFEXITED(status)) << describe(status);
  EXPECT_EQ(WEXITSTATUS(status), ENOENT) << std::strerror(WEXITSTATUS(status));
}

// --- What /proc shows while the confined process waits on its input. ---

std::string statusField(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(name + ":")) {
      const std::size_t value = line.find_first_not_of(" \t", name.size() + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
  }
  return "";
}

TEST(Sandbox, ProcShowsNoNewPrivsSeccompAndRootOwnership) {
  // As nobody, the files in /proc/PID belong to root only when the process is
  // not dumpable.
  Child child = start(
      [](const Prepared& p) {
        char byte = 0;
        return static_cast<int>(read(p.hold, &byte, 1));  // 0 at end of file
      },
      ChildOptions{nullptr, true});
  ASSERT_GT(child.pid, 0);
  const std::optional<SandboxLayers> layers = layersOf(child);
  if (!layers) {
    finish(child);
    FAIL() << "the child could not make a private /run or become nobody";
  }
  EXPECT_EQ(statusField(child.pid, "NoNewPrivs"), "1");
  EXPECT_EQ(statusField(child.pid, "Seccomp"), layers->seccomp ? "2" : "0");
  struct stat proc {};
  ASSERT_EQ(stat(("/proc/" + std::to_string(child.pid) + "/status").c_str(), &proc), 0);
  EXPECT_EQ(proc.st_uid, 0U) << "the /proc files of a dumpable process of nobody are nobody's";
  const int status = finish(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
}

}  // namespace
