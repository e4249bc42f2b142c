// SPDX-License-Identifier: Apache-2.0
// The sandbox as the handler enters it (PrepareToConfine, then Confine), in
// child processes that each get a private /run holding the secret: which
// system calls kill the process (every one that names a path among them),
// which the run and its helpers need still work, with which arguments, and
// what /proc shows of the confined process.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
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

constexpr uid_t kNobody = 65534;

// What a child is given: descriptors made once the inherited ones are
// closed and before the filter, since it can open nothing and make no pipe
// afterwards.
struct Prepared {
  int pipe_read = -1;
  int pipe_write = -1;
  int out_file = -1;     // a regular file open for writing
  int hold = -1;         // blocks until the parent closes its end
  pid_t parent = -1;     // asked before the filter, which refuses getppid
  pid_t bystander = -1;  // a child of its own, there to be harmed instead of the test
};

// A descriptor the child inherits the way a host might leave one open (above
// those the child makes for itself).
constexpr int kInherited = 9;

struct ChildOptions {
  const char* tz = nullptr;  // TZ for the child; nullptr: unset
  bool as_nobody = false;
  // Run before the filter is installed, e.g. to set a limit the call needs.
  std::function<void()> before_confining;
};

struct Child {
  pid_t pid = -1;
  int report = -1;  // whether the filter is in place, then end of file
  int hold = -1;    // the parent's end of the child's `hold` pipe
};

// In the child: a private /run with the secret and a file beside its folder;
// not as root, inside a user namespace in which this user is root.
std::optional<std::string> privateRun() {
  test_support::PrivateRunOptions options;
  options.user_namespace_fallback = true;
  options.secret = "sandbox-secret\n";
  options.beside_secret_folder = "not the secret\n";
  return test_support::EnterPrivateRun(options);
}

// Changing users makes a process non-dumpable: undone, so that only
// PrepareToConfine can make it so.
std::optional<std::string> becomeNobody() {
  if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) {
    return std::string("become nobody, which takes root: ") + std::strerror(errno);
  }
  if (prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) {
    return std::string("make dumpable: ") + std::strerror(errno);
  }
  return std::nullopt;
}

// Whether this process can install a seccomp filter at all: one that allows
// everything, nothing of the handler's.
std::optional<std::string> takesNoFilter() {
  sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  const sock_fprog program{1, &allow};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    return std::string("no seccomp filter can be installed here (qemu-user refuses every one): ") +
           std::strerror(errno);
  }
  return std::nullopt;
}

// Why a child cannot be given what start() gives it (a private /run, and
// with `as_nobody` the user nobody) or install a filter, tried in a child of
// its own with nothing of the sandbox; nullopt when it can. Without root and
// user namespaces, as a user who cannot become nobody, or under an emulator
// that takes no filter, the tests that need it have nothing to test.
std::optional<std::string> setupUnavailable(bool as_nobody) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    std::optional<std::string> why = privateRun();
    if (!why && as_nobody) why = becomeNobody();
    if (!why) why = takesNoFilter();
    if (why) static_cast<void>(write(report[1], why->data(), why->size()));
    _exit(why ? 1 : 0);
  }
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    return std::string("fork: ") + std::strerror(errno);
  }
  std::string why;
  char chunk[256];
  ssize_t got = 0;
  while ((got = read(report[0], chunk, sizeof chunk)) > 0)
    why.append(chunk, static_cast<std::size_t>(got));
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  return "cannot set up a child with a private /run" + std::string(as_nobody ? " as nobody" : "") +
         " (" + (why.empty() ? std::string("it did not report") : why) + ")";
}

// The probe's answer for this process, asked once.
const std::optional<std::string>& privateRunUnavailable(bool as_nobody) {
  if (as_nobody) {
    static const std::optional<std::string> why = setupUnavailable(true);
    return why;
  }
  static const std::optional<std::string> why = setupUnavailable(false);
  return why;
}

// Tests whose children need a private /run: skipped, saying why, where this
// user cannot have one.
template <typename Base>
class NeedsPrivateRun : public Base {
 protected:
  void SetUp() override {
    if (const auto& why = privateRunUnavailable(false)) GTEST_SKIP() << *why;
  }
};

// Starts a child that enters the sandbox as the handler does, reports
// whether the filter is in place and runs `body`, whose result is its exit
// status. The child's standard input is its `hold` pipe and its standard
// output the report: they survive PrepareToConfine, as the handler's do; a
// pipe end at kInherited stands for what a host leaves open.
Child start(const std::function<int(const Prepared&)>& body, const ChildOptions& options = {}) {
  int report[2];
  int hold[2];
  if (pipe2(report, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    close(hold[1]);
    if (privateRun()) _exit(125);
    if (options.tz != nullptr) {
      setenv("TZ", options.tz, 1);
    } else {
      unsetenv("TZ");
    }
    if (options.as_nobody && becomeNobody()) _exit(125);
    if (dup2(hold[0], STDIN_FILENO) < 0 || dup2(report[1], STDOUT_FILENO) < 0 ||
        dup2(report[1], kInherited) < 0) {
      _exit(125);
    }
    // Waits for the hold pipe to close, as the child does, then ends.
    const pid_t bystander = fork();
    if (bystander == 0) {
      char byte = 0;
      _exit(read(STDIN_FILENO, &byte, 1) < 0 ? 1 : 0);
    }
    if (bystander < 0) _exit(125);
    handler::PrepareToConfine();
    int data[2];
    if (pipe2(data, O_CLOEXEC) != 0) _exit(125);
    const Prepared prepared{
        data[0],      data[1],   open("/run/out", O_WRONLY | O_CREAT | O_CLOEXEC, 0644),
        STDIN_FILENO, getppid(), bystander};
    if (options.before_confining) options.before_confining();
    const bool seccomp = handler::Confine();
    if (write(STDOUT_FILENO, &seccomp, sizeof seccomp) != sizeof seccomp) _exit(125);
    _exit(body(prepared));
  }
  close(report[1]);
  close(hold[0]);
  return {pid, report[0], hold[1]};
}

// Whether the child's filter is in place; nullopt when it could not set
// itself up.
std::optional<bool> filterOf(const Child& child) {
  bool seccomp = false;
  const bool got = read(child.report, &seccomp, sizeof seccomp) == sizeof seccomp;
  close(child.report);
  if (!got) return std::nullopt;
  return seccomp;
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

// Runs `body` in the sandbox; nullopt (a failure recorded) when the child
// could not be set up or the filter is missing.
std::optional<int> runConfined(const std::function<int(const Prepared&)>& body,
                               const ChildOptions& options = {}) {
  Child child = start(body, options);
  if (child.pid < 0) {
    ADD_FAILURE() << "fork or pipe failed";
    return std::nullopt;
  }
  const std::optional<bool> seccomp = filterOf(child);
  const int status = finish(child);
  if (!seccomp) {
    ADD_FAILURE() << "the child could not make a private /run (" << describe(status)
                  << "), although a probe could";
    return std::nullopt;
  }
  if (!*seccomp) {
    ADD_FAILURE() << "the seccomp filter was not installed";
    return std::nullopt;
  }
  return status;
}

struct CallCase {
  const char* name;
  std::function<int(const Prepared&)> call;
  std::function<void()> before_confining = nullptr;

  friend void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }
};

std::string nameOf(const testing::TestParamInfo<CallCase>& info) { return info.param.name; }

int openAt(const char* path, int flags) {
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC, 0600));
}

const char* const kSecret = "/run/secrets/secret_api_key";

// --- What an exploited parser might try: each kills the process. ---

class Forbidden : public NeedsPrivateRun<testing::TestWithParam<CallCase>> {};

TEST_P(Forbidden, KillsTheProcess) {
  const CallCase& c = GetParam();
  const std::optional<int> status =
      runConfined(c.call, ChildOptions{nullptr, false, c.before_confining});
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
        // Nothing is opened once confined, in any form.
        CallCase{"OpenTheSecret", [](const Prepared&) { return openAt(kSecret, O_RDONLY); }},
        CallCase{"OpenTheSecretAsTheHandlerDid",
                 [](const Prepared&) { return openAt(kSecret, O_RDONLY | O_NONBLOCK | O_NOCTTY); }},
        CallCase{"OpenForWriting", [](const Prepared&) { return openAt(kSecret, O_WRONLY); }},
        CallCase{"OpenForAppending",
                 [](const Prepared&) { return openAt("/run/out", O_WRONLY | O_APPEND); }},
        CallCase{"OpenForCreating",
                 [](const Prepared&) { return openAt("/run/secrets/new", O_RDONLY | O_CREAT); }},
        CallCase{"OpenAPathOnly", [](const Prepared&) { return openAt("/etc/shadow", O_PATH); }},
        CallCase{"OpenEtcPasswd", [](const Prepared&) { return openAt("/etc/passwd", O_RDONLY); }},
        CallCase{"OpenThroughLibc", [](const Prepared&) { return open("/etc/passwd", O_RDONLY); }},
        // Nor is any path looked up: not even glibc's fstat, which names "".
        CallCase{"StatAPath",
                 [](const Prepared&) {
                   struct stat status {};
                   return static_cast<int>(
                       syscall(SYS_newfstatat, AT_FDCWD, "/etc/ssh", &status, 0));
                 }},
        CallCase{"StatAnEmptyPath",
                 [](const Prepared& p) {
                   struct stat status {};
                   return static_cast<int>(
                       syscall(SYS_newfstatat, p.out_file, "", &status, AT_EMPTY_PATH));
                 }},
        CallCase{"FstatThroughLibc",
                 [](const Prepared& p) {
                   struct stat status {};
                   return fstat(p.out_file, &status);
                 }},
        // Executable memory, neither mapped nor made so.
        CallCase{"MapWritableAndExecutable",
                 [](const Prepared&) {
                   return mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED
                              ? 1
                              : 0;
                 }},
        CallCase{"MapExecutable",
                 [](const Prepared&) {
                   return mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS,
                               -1, 0) == MAP_FAILED
                              ? 1
                              : 0;
                 }},
        CallCase{"MakeMemoryExecutable",
                 [](const Prepared&) {
                   void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                   if (page == MAP_FAILED) return 2;
                   return mprotect(page, 4096, PROT_READ | PROT_WRITE | PROT_EXEC);
                 }},
        // Resource limits: only this process's, and only read.
        CallCase{"LimitsOfAnotherProcess",
                 [](const Prepared& p) {
                   rlimit old{};
                   return prlimit(p.parent, RLIMIT_NOFILE, nullptr, &old);
                 }},
        CallCase{"LimitsOfInit",
                 [](const Prepared&) {
                   rlimit old{};
                   return prlimit(1, RLIMIT_NOFILE, nullptr, &old);
                 }},
        CallCase{"TakeTheLimitsOfAnotherProcess",
                 [](const Prepared& p) {
                   // Let through, it would take the bystander's descriptors.
                   const rlimit none{0, 0};
                   return prlimit(p.bystander, RLIMIT_NOFILE, &none, nullptr);
                 }},
        CallCase{"SetOwnLimits",
                 [](const Prepared&) {
                   const rlimit none{0, 0};
                   return setrlimit(RLIMIT_CORE, &none);
                 }},
        CallCase{"MakeDumpableAgain",
                 [](const Prepared&) { return prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0 ? 0 : 1; }},
        CallCase{"SignalAnotherProcess",
                 [](const Prepared& p) {
                   return static_cast<int>(syscall(SYS_tgkill, p.parent, p.parent, 0));
                 }},
        CallCase{"OwnerForSigio",
                 [](const Prepared& p) {
                   // Signals the owner when the pipe gets data: another process.
                   return fcntl(p.pipe_read, F_SETOWN, p.parent);
                 }},
        CallCase{"OtherSignalToItself",
                 [](const Prepared&) {
                   // Let through, it would end the process by SIGUSR1 instead.
                   return static_cast<int>(syscall(
                       SYS_tgkill, getpid(), static_cast<pid_t>(syscall(SYS_gettid)), SIGUSR1));
                 }},
        CallCase{"AbortSignalToAnotherProcess",
                 [](const Prepared&) {
                   // No such process: were the call let through, it would fail with ESRCH.
                   constexpr pid_t kNoSuchProcess = 0x7ffffff0;
                   return static_cast<int>(
                       syscall(SYS_tgkill, kNoSuchProcess, kNoSuchProcess, SIGABRT));
                 }},
        CallCase{"Kill", [](const Prepared& p) { return kill(p.parent, 0); }},
        CallCase{"Unshare", [](const Prepared&) { return unshare(CLONE_NEWNS); }}),
    nameOf);

// --- What the run and its helpers need: allowed, and doing their work. ---

class Allowed : public NeedsPrivateRun<testing::TestWithParam<CallCase>> {};

TEST_P(Allowed, WorkAsBefore) {
  const CallCase& c = GetParam();
  const std::optional<int> status =
      runConfined(c.call, ChildOptions{nullptr, false, c.before_confining});
  if (!status) return;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe(*status);
}

int check(bool ok) { return ok ? 0 : 2; }

// time(2) by its number, where the architecture has one (arm64 has none).
bool timeByNumber() {
#if defined(SYS_time)
  return syscall(SYS_time, nullptr) > 0;
#else
  return true;
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Allowed,
    testing::Values(
        CallCase{"PipeReadWriteWritev",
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
                   void* a = mmap(nullptr, mib, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                                  -1, 0);
                   if (a == MAP_FAILED) return 2;
                   void* b = mremap(a, mib, 4 * mib, MREMAP_MAYMOVE);
                   return check(b != MAP_FAILED && mprotect(b, mib, PROT_READ) == 0 &&
                                munmap(b, 4 * mib) == 0);
                 }},
        CallCase{"GuardPageOfAPrivateStack",
                 [](const Prepared&) {
                   const std::size_t size = std::size_t{1} << 20U;
                   void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
                   return check(stack != MAP_FAILED && mprotect(stack, 4096, PROT_NONE) == 0 &&
                                munmap(stack, size) == 0);
                 }},
        CallCase{"HeapGrowsAndShrinks",
                 [](const Prepared&) {
                   void* top = sbrk(0);
                   const void* grown = sbrk(1 << 20);
                   return check(grown == top && brk(top) == 0);
                 }},
        CallCase{"MemoryGivenBack",
                 [](const Prepared&) {
                   void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                   return check(page != MAP_FAILED && madvise(page, 4096, MADV_DONTNEED) == 0);
                 }},
        CallCase{"ResourceLimits",
                 [](const Prepared&) {
                   rlimit stack{};
                   rlimit files{};
                   return check(getrlimit(RLIMIT_STACK, &stack) == 0 &&
                                prlimit(0, RLIMIT_NOFILE, nullptr, &files) == 0);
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
                   return check(fcntl(p.pipe_read, F_GETFD) == FD_CLOEXEC &&
                                fcntl(p.pipe_read, F_GETFL) == O_RDONLY &&
                                poll(&ready, 1, 0) == 0 && ppoll(&ready, 1, &none, nullptr) == 0 &&
                                size > 0 && fcntl(p.pipe_read, F_SETPIPE_SZ, size * 2) >= size &&
                                fcntl(p.pipe_read, F_SETFL, O_NONBLOCK) == 0);
                 }},
        CallCase{"StatAndSeekByDescriptor",
                 [](const Prepared& p) {
                   struct stat status {};
                   return check(write(p.out_file, "xyz", 3) == 3 &&
                                syscall(SYS_fstat, p.out_file, &status) == 0 &&
                                status.st_size == 3 && lseek(p.out_file, 0, SEEK_CUR) == 3);
                 }},
        CallCase{"ClockWithoutTheVdso",
                 [](const Prepared&) {
                   timespec now{};
                   timeval tv{};
                   return check(syscall(SYS_clock_gettime, CLOCK_REALTIME, &now) == 0 &&
                                syscall(SYS_gettimeofday, &tv, nullptr) == 0 && timeByNumber());
                 }},
        CallCase{"FileTooLargeIsAnError",
                 [](const Prepared& p) {
                   if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) return 2;
                   return check(write(p.out_file, "x", 1) < 0 && errno == EFBIG);
                 },
                 // As a host sets it: before the handler starts.
                 [] {
                   const rlimit none{0, 0};
                   setrlimit(RLIMIT_FSIZE, &none);
                 }},
        CallCase{"ClosedStandardOutput",
                 [](const Prepared&) {
                   close(STDOUT_FILENO);
                   return check(write(STDOUT_FILENO, "x", 1) < 0 && errno == EBADF);
                 }}),
    nameOf);

class Sandbox : public NeedsPrivateRun<testing::Test> {};

TEST_F(Sandbox, AbortStillEndsInSigabrt) {
  const std::optional<int> status = runConfined([](const Prepared&) -> int {
    static_cast<void>(std::signal(SIGABRT, SIG_DFL));
    std::abort();
  });
  if (!status) return;
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) << describe(*status);
}

TEST_F(Sandbox, InheritedDescriptorsAreClosed) {
  const std::optional<int> status = runConfined(
      [](const Prepared&) { return check(fcntl(kInherited, F_GETFD) < 0 && errno == EBADF); });
  if (!status) return;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe(*status);
}

#if defined(__x86_64__)
// getpid by the i386 numbering, through int $0x80; 20 is writev in the
// x86-64 numbering, a call the filter lets through.
long i386Getpid() {
  long result = 20;
  __asm__ volatile("int $0x80" : "+a"(result) : : "memory");
  return result;
}

// A call of another architecture is judged by that architecture, so never
// by the x86-64 allow-list, whatever its number.
TEST_F(Sandbox, I386CallWithAnAllowedNumberKills) {
  const pid_t probe = fork();
  if (probe == 0) _exit(i386Getpid() == getpid() ? 0 : 1);
  int probed = 0;
  waitpid(probe, &probed, 0);
  if (!WIFEXITED(probed) || WEXITSTATUS(probed) != 0) {
    GTEST_SKIP() << "this kernel runs no i386 calls (" << describe(probed) << ")";
  }
  const std::optional<int> status =
      runConfined([](const Prepared&) { return static_cast<int>(i386Getpid() > 0 ? 0 : 1); });
  if (!status) return;
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSYS) << describe(*status);
}
#endif

// The zone is read before the process is confined, so local time is right
// although no file can be opened any more.
struct ZoneCase {
  const char* name;
  const char* tz;
  long offset;  // seconds east of UTC on 1 January 2026

  friend void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.name; }
};

class ZoneRead : public NeedsPrivateRun<testing::TestWithParam<ZoneCase>> {};

TEST_P(ZoneRead, BeforeConfinement) {
  const ZoneCase& c = GetParam();
  if (access("/usr/share/zoneinfo/Asia/Kolkata", R_OK) != 0) GTEST_SKIP() << "no zone database";
  const std::optional<int> status = runConfined(
      [&c](const Prepared&) {
        const std::time_t day = 1767225600;  // 2026-01-01 00:00:00 UTC
        std::tm local{};
        localtime_r(&day, &local);
        return local.tm_gmtoff == c.offset ? 0 : 1;
      },
      ChildOptions{c.tz, false, nullptr});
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

TEST_F(Sandbox, ProcShowsNoNewPrivsSeccompAndRootOwnership) {
  if (const auto& why = privateRunUnavailable(true)) GTEST_SKIP() << *why;
  // As nobody, the files in /proc/PID belong to root only when the process is
  // not dumpable.
  Child child = start(
      [](const Prepared& p) {
        char byte = 0;
        return static_cast<int>(read(p.hold, &byte, 1));  // 0 at end of file
      },
      ChildOptions{nullptr, true, nullptr});
  ASSERT_GT(child.pid, 0);
  const std::optional<bool> seccomp = filterOf(child);
  if (!seccomp) {
    finish(child);
    FAIL() << "the child could not make a private /run or become nobody";
  }
  EXPECT_EQ(statusField(child.pid, "NoNewPrivs"), "1");
  EXPECT_EQ(statusField(child.pid, "Seccomp"), *seccomp ? "2" : "0");
  struct stat proc {};
  ASSERT_EQ(stat(("/proc/" + std::to_string(child.pid) + "/status").c_str(), &proc), 0);
  EXPECT_EQ(proc.st_uid, 0U) << "the /proc files of a dumpable process of nobody are nobody's";
  const int status = finish(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
}

}  // namespace
