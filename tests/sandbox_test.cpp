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
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/deep_stack.hpp"
#include "app/io.hpp"
#include "app/sandbox.hpp"
#include "app/syscall_filter.hpp"
#include "tests/support/old_kernel.hpp"
#include "tests/support/private_run.hpp"
#include "tests/support/process_runner.hpp"
#include "watchdog/types/bytes.hpp"

namespace {

constexpr uid_t kNobody = 65534;

// Which of the run's two filters a child installs.
enum class Role : std::uint8_t { kReader, kJudge };

const char* nameOf(Role role) { return role == Role::kReader ? "Reader" : "Judge"; }

// What a child is given: descriptors made once the inherited ones are
// closed and before the filter, since it can open nothing and make no pipe
// afterwards.
struct Prepared {
  int pipe_read = -1;
  int pipe_write = -1;
  int out_file = -1;     // a regular file open for writing, also standard output
  int hold = -1;         // standard input: blocks until the parent closes its end
  pid_t parent = -1;     // asked before the filter, which refuses getppid
  pid_t bystander = -1;  // a child of its own: the reader the judge may reap
};

// A descriptor the child inherits the way a host might leave one open (above
// those the child makes for itself).
constexpr int kInherited = 9;

struct ChildOptions {
  Role role = Role::kReader;
  const char* tz = nullptr;  // TZ for the child; nullptr: unset
  bool as_nobody = false;
  // Run before the filter is installed, e.g. to set a limit the call needs.
  std::function<void()> before_confining;
  // What close_range answers, as an old kernel or a container's profile
  // does; 0: as this kernel answers.
  int close_range_error = 0;
};

// What the child tells the parent through a page they share: neither filter
// lets it write to a descriptor of the test's.
struct Report {
  volatile bool ready = false;  // set once the filter is tried
  volatile bool seccomp = false;
};

struct Child {
  pid_t pid = -1;
  Report* report = nullptr;
  int hold = -1;  // the parent's end of the child's `hold` pipe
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
    if (why) {
      [[maybe_unused]] const ssize_t sent = write(report[1], why->data(), why->size());
    }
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

bool confine(Role role, pid_t reader) {
  return role == Role::kReader ? handler::InstallReaderFilter()
                               : handler::InstallJudgeFilter(reader);
}

// Starts a child that enters the sandbox as the handler's process of
// `options.role` does, reports whether the filter is in place and runs
// `body`, whose result is its exit status. The child's standard input is its
// `hold` pipe and its standard output a regular file: they survive
// PrepareToConfine, as the handler's do; a descriptor at kInherited stands
// for what a host leaves open. Its bystander is, to the judge, its reader.
Child start(const std::function<int(const Prepared&)>& body, const ChildOptions& options = {}) {
  int hold[2];
  void* shared =
      mmap(nullptr, sizeof(Report), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED || pipe2(hold, O_CLOEXEC) != 0) return {};
  auto* report = new (shared) Report;
  const pid_t pid = fork();
  if (pid == 0) {
    close(hold[1]);
    if (privateRun()) _exit(125);
    // Standard output, opened while the child may still create the file.
    const int out = open("/run/out", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(125);
    if (options.tz != nullptr) {
      setenv("TZ", options.tz, 1);
    } else {
      unsetenv("TZ");
    }
    if (options.as_nobody && becomeNobody()) _exit(125);
    if (dup2(hold[0], STDIN_FILENO) < 0 || dup2(hold[0], kInherited) < 0) _exit(125);
    // Waits for the hold pipe to close, as the child does, then ends.
    const pid_t bystander = fork();
    if (bystander == 0) {
      char byte = 0;
      _exit(read(STDIN_FILENO, &byte, 1) < 0 ? 1 : 0);
    }
    if (bystander < 0) _exit(125);
    if (options.close_range_error != 0 &&
        !test_support::RefuseCloseRange(options.close_range_error)) {
      _exit(125);
    }
    handler::PrepareToConfine();
    int data[2];
    if (pipe2(data, O_CLOEXEC) != 0) _exit(125);
    const Prepared prepared{data[0], data[1], STDOUT_FILENO, STDIN_FILENO, getppid(), bystander};
    if (options.before_confining) options.before_confining();
    report->seccomp = confine(options.role, bystander);
    report->ready = true;
    _exit(body(prepared));
  }
  close(hold[0]);
  return {pid, report, hold[1]};
}

// Returns once the child has tried its filter, or has ended without.
void waitUntilConfined(const Child& child) {
  for (int tries = 0; tries < 10000 && !child.report->ready; ++tries) {
    siginfo_t ended{};
    if (waitid(P_PID, static_cast<id_t>(child.pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        ended.si_pid == child.pid) {
      return;
    }
    usleep(500);
  }
}

int finish(Child& child) {
  if (child.hold >= 0) close(child.hold);
  int status = 0;
  waitpid(child.pid, &status, 0);
  return status;
}

// Whether the ended child's filter was in place; nullopt when it could not
// set itself up.
std::optional<bool> filterOf(const Child& child) {
  std::optional<bool> seccomp;
  if (child.report->ready) seccomp = child.report->seccomp;
  munmap(child.report, sizeof(Report));
  return seccomp;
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
    ADD_FAILURE() << "fork, pipe or mmap failed";
    return std::nullopt;
  }
  waitUntilConfined(child);
  const int status = finish(child);
  const std::optional<bool> seccomp = filterOf(child);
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

// Which of the two filters a row is tried under.
enum Roles : std::uint8_t { kReader = 1U, kJudge = 2U, kBoth = 3U };

struct CallCase {
  Roles roles;
  const char* name;
  std::function<int(const Prepared&)> call;
  std::function<void()> before_confining = nullptr;
};

// One row under one filter.
struct RoleCase {
  std::string name;
  Role role;
  CallCase row;

  friend void PrintTo(const RoleCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<RoleCase> underEach(const std::vector<CallCase>& rows) {
  std::vector<RoleCase> cases;
  for (const CallCase& row : rows) {
    for (const Role role : {Role::kReader, Role::kJudge}) {
      if ((row.roles & (role == Role::kReader ? kReader : kJudge)) == 0) continue;
      cases.push_back({std::string(row.name) + "In" + nameOf(role), role, row});
    }
  }
  return cases;
}

std::string caseName(const testing::TestParamInfo<RoleCase>& info) { return info.param.name; }

int openAt(const char* path, int flags) {
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC, 0600));
}

const char* const kSecret = "/run/secrets/secret_api_key";

// A page of its own, for the memory calls.
void* freshPage() {
  return mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

// --- What an exploited parser might try: each kills the process. ---

// The secret, open for reading and writing where a fault might find it had
// PrepareToConfine not closed it: opened after it, before the filter.
constexpr int kLeftOpenSecret = 20;

void leaveTheSecretOpen() {
  const int fd = open(kSecret, O_RDWR | O_CLOEXEC);
  if (fd < 0 || dup2(fd, kLeftOpenSecret) < 0) _exit(125);
}

class Forbidden : public NeedsPrivateRun<testing::TestWithParam<RoleCase>> {};

TEST_P(Forbidden, KillsTheProcess) {
  const RoleCase& c = GetParam();
  const std::optional<int> status =
      runConfined(c.row.call, ChildOptions{c.role, nullptr, false, c.row.before_confining});
  if (!status) return;
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSYS) << describe(*status);
}

std::vector<CallCase> forbiddenCalls() {
  return {
      CallCase{kBoth, "Socket",
               [](const Prepared&) { return socket(AF_INET, SOCK_STREAM, 0) >= 0 ? 0 : 1; }},
      CallCase{kBoth, "Execve",
               [](const Prepared&) {
                 char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
                 execve("/bin/true", argv, environ);
                 return 1;
               }},
      CallCase{kBoth, "Fork",
               [](const Prepared&) {
                 const pid_t pid = fork();
                 if (pid == 0) _exit(0);
                 return pid > 0 ? 0 : 1;
               }},
      CallCase{
          kBoth, "Ptrace",
          [](const Prepared&) { return ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : 1; }},
      // Nothing is opened once confined, in any form.
      CallCase{kBoth, "OpenTheSecret", [](const Prepared&) { return openAt(kSecret, O_RDONLY); }},
      CallCase{kBoth, "OpenTheSecretAsTheHandlerDid",
               [](const Prepared&) { return openAt(kSecret, O_RDONLY | O_NONBLOCK | O_NOCTTY); }},
      CallCase{kBoth, "OpenForWriting", [](const Prepared&) { return openAt(kSecret, O_WRONLY); }},
      CallCase{kBoth, "OpenForAppending",
               [](const Prepared&) { return openAt("/run/out", O_WRONLY | O_APPEND); }},
      CallCase{kBoth, "OpenForCreating",
               [](const Prepared&) { return openAt("/run/secrets/new", O_RDONLY | O_CREAT); }},
      CallCase{kBoth, "OpenAPathOnly",
               [](const Prepared&) { return openAt("/etc/shadow", O_PATH); }},
      CallCase{kBoth, "OpenEtcPasswd",
               [](const Prepared&) { return openAt("/etc/passwd", O_RDONLY); }},
      CallCase{kBoth, "OpenThroughLibc",
               [](const Prepared&) { return open("/etc/passwd", O_RDONLY); }},
      // Nor is any path looked up: not even glibc's fstat, which names "".
      CallCase{kBoth, "StatAPath",
               [](const Prepared&) {
                 struct stat status {};
                 return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, "/etc/ssh", &status, 0));
               }},
      CallCase{kBoth, "StatAnEmptyPath",
               [](const Prepared& p) {
                 struct stat status {};
                 return static_cast<int>(
                     syscall(SYS_newfstatat, p.out_file, "", &status, AT_EMPTY_PATH));
               }},
      CallCase{kBoth, "FstatThroughLibc",
               [](const Prepared& p) {
                 struct stat status {};
                 return fstat(p.out_file, &status);
               }},
      // Executable memory, neither mapped nor made so.
      CallCase{kBoth, "MapWritableAndExecutable",
               [](const Prepared&) {
                 return mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED
                            ? 1
                            : 0;
               }},
      CallCase{kBoth, "MapExecutable",
               [](const Prepared&) {
                 return mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                             0) == MAP_FAILED
                            ? 1
                            : 0;
               }},
      // Anonymous private memory only: no file is mapped, not the secret
      // the host left open, nor standard input, and nothing is shared.
      CallCase{kReader, "MapALeftOpenSecret",
               [](const Prepared&) {
                 return mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, kLeftOpenSecret, 0) ==
                                MAP_FAILED
                            ? 1
                            : 0;
               },
               leaveTheSecretOpen},
      CallCase{kReader, "MapALeftOpenSecretShared",
               [](const Prepared&) {
                 return mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, kLeftOpenSecret,
                             0) == MAP_FAILED
                            ? 1
                            : 0;
               },
               leaveTheSecretOpen},
      CallCase{kReader, "MapStandardInput",
               [](const Prepared&) {
                 return mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, STDIN_FILENO, 0) == MAP_FAILED
                            ? 1
                            : 0;
               }},
      CallCase{kReader, "MapSharedMemory",
               [](const Prepared&) {
                 return mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1,
                             0) == MAP_FAILED
                            ? 1
                            : 0;
               }},
      CallCase{kReader, "MapSharedValidate",
               [](const Prepared&) {
                 return mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                             MAP_SHARED_VALIDATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED
                            ? 1
                            : 0;
               }},
      CallCase{kBoth, "MakeMemoryExecutable",
               [](const Prepared&) {
                 void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                 if (page == MAP_FAILED) return 2;
                 return mprotect(page, 4096, PROT_READ | PROT_WRITE | PROT_EXEC);
               }},
      // Resource limits: only this process's, and only read.
      CallCase{kBoth, "LimitsOfAnotherProcess",
               [](const Prepared& p) {
                 rlimit old{};
                 return prlimit(p.parent, RLIMIT_NOFILE, nullptr, &old);
               }},
      CallCase{kBoth, "LimitsOfInit",
               [](const Prepared&) {
                 rlimit old{};
                 return prlimit(1, RLIMIT_NOFILE, nullptr, &old);
               }},
      CallCase{kBoth, "TakeTheLimitsOfAnotherProcess",
               [](const Prepared& p) {
                 // Let through, it would take the bystander's descriptors.
                 const rlimit none{0, 0};
                 return prlimit(p.bystander, RLIMIT_NOFILE, &none, nullptr);
               }},
      CallCase{kBoth, "SetOwnLimits",
               [](const Prepared&) {
                 const rlimit none{0, 0};
                 return setrlimit(RLIMIT_CORE, &none);
               }},
      CallCase{kBoth, "MakeDumpableAgain",
               [](const Prepared&) { return prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0 ? 0 : 1; }},
      CallCase{kBoth, "SignalAnotherProcess",
               [](const Prepared& p) {
                 return static_cast<int>(syscall(SYS_tgkill, p.parent, p.parent, 0));
               }},
      CallCase{kBoth, "OwnerForSigio",
               [](const Prepared& p) {
                 // Signals the owner when the pipe gets data: another process.
                 return fcntl(p.pipe_read, F_SETOWN, p.parent);
               }},
      CallCase{kBoth, "OtherSignalToItself",
               [](const Prepared&) {
                 // Let through, it would end the process by SIGUSR1 instead.
                 return static_cast<int>(syscall(SYS_tgkill, getpid(),
                                                 static_cast<pid_t>(syscall(SYS_gettid)), SIGUSR1));
               }},
      CallCase{kBoth, "AbortSignalToAnotherProcess",
               [](const Prepared&) {
                 // No such process: were the call let through, it would fail with ESRCH.
                 constexpr pid_t kNoSuchProcess = 0x7ffffff0;
                 return static_cast<int>(
                     syscall(SYS_tgkill, kNoSuchProcess, kNoSuchProcess, SIGABRT));
               }},
      CallCase{kBoth, "Kill", [](const Prepared& p) { return kill(p.parent, 0); }},
      CallCase{kBoth, "Unshare", [](const Prepared&) { return unshare(CLONE_NEWNS); }},
      // The host's streams: the reader writes nowhere at all.
      CallCase{kReader, "WriteTheVerdictToStandardOutput",
               [](const Prepared&) {
                 return static_cast<int>(write(STDOUT_FILENO, "Unlocked the function!\n", 23));
               }},
      CallCase{kReader, "WriteToStandardError",
               [](const Prepared&) { return static_cast<int>(write(STDERR_FILENO, "x", 1)); }},
      // A standard input the host opened for writing (`handler <>file`).
      CallCase{kBoth, "WriteToStandardInput",
               [](const Prepared&) { return static_cast<int>(write(STDIN_FILENO, "x", 1)); }},
      CallCase{kBoth, "WriteToAPipe",
               [](const Prepared& p) { return static_cast<int>(write(p.pipe_write, "x", 1)); }},
      CallCase{kBoth, "Writev",
               [](const Prepared& p) {
                 iovec part{const_cast<char*>("y"), 1};
                 return static_cast<int>(writev(p.out_file, &part, 1));
               }},
      CallCase{kBoth, "ReadAnotherDescriptor",
               [](const Prepared& p) {
                 char byte = 0;
                 return static_cast<int>(read(p.pipe_read, &byte, 1));
               }},
      CallCase{kJudge, "ReadStandardInput",
               [](const Prepared&) {
                 char byte = 0;
                 return static_cast<int>(read(STDIN_FILENO, &byte, 1));
               }},
      // A log file the host shares as standard error: O_APPEND cleared, then
      // a write at its start would overwrite the host's earlier lines.
      CallCase{kBoth, "ClearAppendOnStandardError",
               [](const Prepared&) { return fcntl(STDERR_FILENO, F_SETFL, 0); }},
      CallCase{kBoth, "ClearStatusFlagsOfStandardInput",
               [](const Prepared&) { return fcntl(STDIN_FILENO, F_SETFL, 0); }},
      CallCase{kBoth, "SeekStandardErrorToItsStart",
               [](const Prepared&) { return static_cast<int>(lseek(STDERR_FILENO, 0, SEEK_SET)); }},
      CallCase{kBoth, "SeekStandardInputToItsStart",
               [](const Prepared&) { return static_cast<int>(lseek(STDIN_FILENO, 0, SEEK_SET)); }},
      CallCase{kBoth, "SeekStandardInputByAnOffset",
               [](const Prepared&) { return static_cast<int>(lseek(STDIN_FILENO, 1, SEEK_CUR)); }},
      CallCase{kBoth, "SeekStandardInputByFourGibibytes",
               [](const Prepared&) {
                 return static_cast<int>(lseek(STDIN_FILENO, off_t{1} << 32U, SEEK_CUR));
               }},
      CallCase{kBoth, "PipeSizeOfAnotherDescriptor",
               [](const Prepared& p) { return fcntl(p.pipe_read, F_SETPIPE_SZ, 1 << 20); }},
      CallCase{kBoth, "PipeSizeOfStandardInputShrunk",
               [](const Prepared&) { return fcntl(STDIN_FILENO, F_SETPIPE_SZ, 4096); }},
      CallCase{kBoth, "PipeSizeAskedOf",
               [](const Prepared&) { return fcntl(STDIN_FILENO, F_GETPIPE_SZ); }},
      CallCase{kBoth, "DescriptorFlags", [](const Prepared&) { return fcntl(0, F_GETFD); }},
      CallCase{kJudge, "StatStandardInput",
               [](const Prepared&) {
                 struct stat status {};
                 return static_cast<int>(syscall(SYS_fstat, STDIN_FILENO, &status));
               }},
      CallCase{kReader, "StatAnotherDescriptor",
               [](const Prepared& p) {
                 struct stat status {};
                 return static_cast<int>(syscall(SYS_fstat, p.out_file, &status));
               }},
      // Pages shared with another process that maps the same content.
      CallCase{kBoth, "MergeablePages",
               [](const Prepared&) { return madvise(freshPage(), 4096, MADV_MERGEABLE); }},
      CallCase{kBoth, "PagesDropped",
               [](const Prepared&) { return madvise(freshPage(), 4096, MADV_DONTNEED); }},
      CallCase{kJudge, "PagesPopulated",
               [](const Prepared&) { return madvise(freshPage(), 4096, MADV_POPULATE_WRITE); }},
      CallCase{kJudge, "Remap",
               [](const Prepared&) {
                 return mremap(freshPage(), 4096, 8192, MREMAP_MAYMOVE) == MAP_FAILED ? 1 : 0;
               }},
      CallCase{kJudge, "Mprotect",
               [](const Prepared&) { return mprotect(freshPage(), 4096, PROT_READ); }},
      // A new limit whose pointer is null in its low word alone.
      CallCase{kReader, "NewLimitAtFourGibibytes",
               [](const Prepared&) {
                 rlimit old{};
                 return static_cast<int>(
                     syscall(SYS_prlimit64, 0, RLIMIT_STACK, std::uintptr_t{1} << 32U, &old));
               }},
      CallCase{kReader, "OtherLimitsRead",
               [](const Prepared&) {
                 rlimit files{};
                 return prlimit(0, RLIMIT_NOFILE, nullptr, &files);
               }},
      // The reader reads its stack limit and installs its overflow handler
      // before it is confined (PrepareDeepStack): neither is allowed after.
      CallCase{kBoth, "StackLimitRead",
               [](const Prepared&) {
                 rlimit stack{};
                 return getrlimit(RLIMIT_STACK, &stack);
               }},
      CallCase{kBoth, "StackLimitReadByPrlimit",
               [](const Prepared&) {
                 rlimit stack{};
                 return prlimit(0, RLIMIT_STACK, nullptr, &stack);
               }},
      CallCase{kBoth, "HandlerForAnotherSignal",
               [](const Prepared&) { return std::signal(SIGPIPE, SIG_IGN) == SIG_ERR ? 1 : 0; }},
      CallCase{kBoth, "AnySignalHandler",
               [](const Prepared&) { return std::signal(SIGSEGV, SIG_DFL) == SIG_ERR ? 1 : 0; }},
      CallCase{kJudge, "SignalMask",
               [](const Prepared&) {
                 sigset_t old;
                 return sigprocmask(SIG_BLOCK, nullptr, &old);
               }},
      CallCase{kJudge, "SegvToItself",
               [](const Prepared&) {
                 return static_cast<int>(syscall(SYS_tgkill, getpid(), getpid(), SIGSEGV));
               }},
      CallCase{kReader, "Clock",
               [](const Prepared&) {
                 timespec now{};
                 return static_cast<int>(syscall(SYS_clock_gettime, CLOCK_REALTIME, &now));
               }},
      // The judge reaps its reader and no other process, and waits for it.
      CallCase{kBoth, "ReapAnyChild",
               [](const Prepared&) { return static_cast<int>(wait4(-1, nullptr, 0, nullptr)); }},
      CallCase{
          kBoth, "ReapTheParent",
          [](const Prepared& p) { return static_cast<int>(wait4(p.parent, nullptr, 0, nullptr)); }},
      CallCase{kBoth, "ReapWithoutWaiting",
               [](const Prepared& p) {
                 return static_cast<int>(wait4(p.bystander, nullptr, WNOHANG, nullptr));
               }},
      CallCase{kBoth, "Close", [](const Prepared& p) { return close(p.pipe_read); }},
      CallCase{kBoth, "PollManyDescriptors",
               [](const Prepared& p) {
                 pollfd ready[2] = {{p.pipe_read, POLLIN, 0}, {p.pipe_write, POLLOUT, 0}};
                 return poll(ready, 2, 0);
               }},
  };
}

// Calls the C library of this build never makes, where the architecture has
// them: each rule costs the filter's install time, so none is kept for them.
std::vector<CallCase> callsNeverMade() {
  std::vector<CallCase> rows;
  rows.push_back({kBoth, "Gettimeofday", [](const Prepared&) {
                    timeval now{};
                    return static_cast<int>(syscall(SYS_gettimeofday, &now, nullptr));
                  }});
#if defined(SYS_time)
  // glibc's time() asks time(2), not clock_gettime, where there is one.
  rows.push_back({kJudge, "ClockWhereTimeIs", [](const Prepared&) {
                    timespec now{};
                    return static_cast<int>(syscall(SYS_clock_gettime, CLOCK_REALTIME, &now));
                  }});
#endif
#if defined(SYS_poll)
  // glibc's poll() is poll(2) where there is one.
  rows.push_back({kBoth, "PpollWherePollIs", [](const Prepared&) {
                    pollfd ready{STDIN_FILENO, POLLIN, 0};
                    const timespec none{};
                    return ppoll(&ready, 1, &none, nullptr);
                  }});
#endif
#if defined(SYS_getrlimit)
  // glibc's getrlimit() is prlimit64, which the reader asks before its filter.
  rows.push_back({kBoth, "GetrlimitByNumber", [](const Prepared&) {
                    rlimit stack{};
                    return static_cast<int>(syscall(SYS_getrlimit, RLIMIT_STACK, &stack));
                  }});
#endif
  return rows;
}

std::vector<CallCase> forbiddenOrNeverMade() {
  std::vector<CallCase> rows = forbiddenCalls();
  // The reader's signal stack is set before its filter. The sanitizers'
  // runtime asks for one at exit, and both filters let it through there.
  if (!test_support::kUnderAddressSanitizer) {
    rows.push_back({kBoth, "SignalStack", [](const Prepared&) {
                      static char room[64 << 10];
                      stack_t alternate{};
                      alternate.ss_sp = room;
                      alternate.ss_size = sizeof room;
                      return sigaltstack(&alternate, nullptr);
                    }});
  }
  for (CallCase& row : callsNeverMade()) rows.push_back(std::move(row));
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Calls, Forbidden, testing::ValuesIn(underEach(forbiddenOrNeverMade())),
                         caseName);

// --- What the run and its helpers need: allowed, and doing their work. ---

class Allowed : public NeedsPrivateRun<testing::TestWithParam<RoleCase>> {};

TEST_P(Allowed, WorkAsBefore) {
  const RoleCase& c = GetParam();
  const std::optional<int> status =
      runConfined(c.row.call, ChildOptions{c.role, nullptr, false, c.row.before_confining});
  if (!status) return;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe(*status);
}

int check(bool ok) { return ok ? 0 : 2; }

// The log's clock as glibc's time() asks the kernel where the vDSO does not
// answer: time(2) where the architecture has it, else clock_gettime.
bool clockByNumber() {
#if defined(SYS_time)
  return syscall(SYS_time, nullptr) > 0;
#else
  timespec now{};
  return syscall(SYS_clock_gettime, CLOCK_REALTIME_COARSE, &now) == 0;
#endif
}

volatile std::size_t stop_at = SIZE_MAX;

[[gnu::noinline]] std::size_t recurse(std::size_t depth) {
  volatile char frame[256] = {};
  frame[0] = static_cast<char>(depth);
  if (depth == stop_at) return 0;
  return recurse(depth + 1) + static_cast<std::size_t>(frame[0]);
}

// A small stack, and the deep stack prepared for it as the reader does
// before its filter.
void smallStackPrepared() {
  const rlimit small{256 << 10U, 256 << 10U};
  setrlimit(RLIMIT_STACK, &small);
  handler::PrepareDeepStack();
}

std::vector<CallCase> allowedCalls() {
  return {
      CallCase{kReader, "ReadStandardInputToItsEnd",
               [](const Prepared&) {
                 watchdog::types::Bytes input;
                 return check(!handler::ReadAll(STDIN_FILENO, input) && input.size() == 0);
               }},
      CallCase{kReader, "LargeBuffersMapRemapUnmap",
               [](const Prepared&) {
                 const std::size_t mib = std::size_t{1} << 20U;
                 void* a =
                     mmap(nullptr, mib, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                 if (a == MAP_FAILED) return 2;
                 void* b = mremap(a, mib, 4 * mib, MREMAP_MAYMOVE);
                 return check(b != MAP_FAILED && mprotect(b, mib, PROT_READ) == 0 &&
                              madvise(b, mib, MADV_POPULATE_WRITE) != 0 &&
                              madvise(static_cast<char*>(b) + mib, mib, MADV_POPULATE_WRITE) == 0 &&
                              munmap(b, 4 * mib) == 0);
               }},
      CallCase{kReader, "GuardPageOfAPrivateStack",
               [](const Prepared&) {
                 const std::size_t size = std::size_t{1} << 20U;
                 void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
                 return check(stack != MAP_FAILED && mprotect(stack, 4096, PROT_NONE) == 0 &&
                              munmap(stack, size) == 0);
               }},
      CallCase{kBoth, "HeapGrowsAndShrinks",
               [](const Prepared&) {
                 void* top = sbrk(0);
                 const void* grown = sbrk(1 << 20);
                 return check(grown == top && brk(top) == 0);
               }},
      CallCase{kBoth, "PagesMappedAndUnmapped",
               [](const Prepared&) {
                 void* page = freshPage();
                 return check(page != MAP_FAILED && munmap(page, 4096) == 0);
               }},
      // getcontext and setcontext, and raise(), save and restore the mask.
      CallCase{kReader, "SignalMaskSavedAndRestored",
               [](const Prepared&) {
                 sigset_t all;
                 sigset_t old;
                 sigfillset(&all);
                 return check(sigprocmask(SIG_BLOCK, &all, &old) == 0 &&
                              sigprocmask(SIG_SETMASK, &old, nullptr) == 0);
               }},
      // The whole road of an overflow: the private stack mapped, switched to,
      // its guard page hit, and the report made from the handler.
      CallCase{kReader, "OverflowOnThePrivateStackReported",
               [](const Prepared&) {
                 // AddressSanitizer's own fault handler reads /proc first.
                 if (test_support::kUnderAddressSanitizer) return 0;
                 handler::SetStackExhaustedReport([]() noexcept { _exit(0); });
                 auto body = [] { static_cast<void>(recurse(0)); };
                 handler::RunOnDeepStack(body);
                 return 3;
               },
               smallStackPrepared},
      CallCase{kReader, "DeepStackSwitchedToAndBack",
               [](const Prepared&) {
                 int ran = 0;
                 auto body = [&ran] { ran = 1; };
                 handler::RunOnDeepStack(body);
                 return check(ran == 1);
               },
               smallStackPrepared},
      // The test closes the hold pipe as soon as the filter is in: the polls
      // may see its end (POLLHUP) or not yet. Either way they are let through.
      CallCase{kReader, "PollAndPipeSizeOfStandardInput",
               [](const Prepared&) {
                 pollfd ready{STDIN_FILENO, POLLIN, 0};
                 return check(poll(&ready, 1, 0) >= 0 &&
                              fcntl(STDIN_FILENO, F_SETPIPE_SZ, handler::kLargePipe) >=
                                  handler::kLargePipe);
               }},
      CallCase{kReader, "StatAndSeekStandardInput",
               [](const Prepared&) {
                 struct stat status {};
                 return check(syscall(SYS_fstat, STDIN_FILENO, &status) == 0 &&
                              S_ISFIFO(status.st_mode) && lseek(STDIN_FILENO, 0, SEEK_CUR) < 0 &&
                              errno == ESPIPE);
               }},
      CallCase{kJudge, "VerdictAndLogLine",
               [](const Prepared&) {
                 pollfd room{STDOUT_FILENO, POLLOUT, 0};
                 return check(write(STDOUT_FILENO, "x", 1) == 1 &&
                              write(STDERR_FILENO, "", 0) == 0 && poll(&room, 1, 0) == 1);
               }},
      CallCase{kJudge, "ReaderReaped",
               [](const Prepared& p) {
                 int status = -1;
                 return check(wait4(p.bystander, &status, 0, nullptr) == p.bystander &&
                              WIFEXITED(status));
               }},
      CallCase{kJudge, "ClockWithoutTheVdso",
               [](const Prepared&) { return check(clockByNumber()); }},
      CallCase{
          kJudge, "FileTooLargeIsAnError",
          [](const Prepared&) { return check(write(STDOUT_FILENO, "x", 1) < 0 && errno == EFBIG); },
          // As a host sets it: before the handler starts; the signal is
          // ignored before the filter, as main does.
          [] {
            static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
            const rlimit none{0, 0};
            setrlimit(RLIMIT_FSIZE, &none);
          }},
      CallCase{
          kJudge, "ClosedStandardOutput",
          [](const Prepared&) { return check(write(STDOUT_FILENO, "x", 1) < 0 && errno == EBADF); },
          [] { close(STDOUT_FILENO); }},
  };
}

INSTANTIATE_TEST_SUITE_P(Calls, Allowed, testing::ValuesIn(underEach(allowedCalls())), caseName);

class Sandbox : public NeedsPrivateRun<testing::Test> {};

TEST_F(Sandbox, AbortStillEndsInSigabrt) {
  const std::optional<int> status =
      runConfined([](const Prepared&) -> int { std::abort(); },
                  ChildOptions{Role::kReader, nullptr, false,
                               [] { static_cast<void>(std::signal(SIGABRT, SIG_DFL)); }});
  if (!status) return;
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) << describe(*status);
}

// Also where close_range is refused: by a kernel before 5.9 (ENOSYS) or a
// container profile older than the call (EPERM).
TEST_F(Sandbox, InheritedDescriptorsAreClosed) {
  for (const int close_range_error : {0, ENOSYS, EPERM}) {
    for (const Role role : {Role::kReader, Role::kJudge}) {
      // poll, which both filters allow on one descriptor, marks one not open.
      const std::optional<int> status = runConfined(
          [](const Prepared&) {
            pollfd inherited{kInherited, POLLIN, 0};
            return check(poll(&inherited, 1, 0) == 1 && (inherited.revents & POLLNVAL) != 0);
          },
          ChildOptions{role, nullptr, false, nullptr, close_range_error});
      if (!status) return;
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
          << nameOf(role) << ", close_range answering " << close_range_error << ": "
          << describe(*status);
    }
  }
}

#if defined(__x86_64__)
// chdir(NULL) by the i386 numbering, through int $0x80: -EFAULT. 12 is brk
// in the x86-64 numbering, a call both filters let through whatever its
// arguments.
long i386ChdirNull() {
  long result = 12;
  __asm__ volatile("int $0x80" : "+a"(result) : "b"(0L) : "memory");
  return result;
}

// A call of another architecture is judged by that architecture, so never
// by the x86-64 allow-list, whatever its number.
TEST_F(Sandbox, I386CallWithAnAllowedNumberKills) {
  const pid_t probe = fork();
  if (probe == 0) _exit(i386ChdirNull() == -EFAULT ? 0 : 1);
  int probed = 0;
  waitpid(probe, &probed, 0);
  if (!WIFEXITED(probed) || WEXITSTATUS(probed) != 0) {
    GTEST_SKIP() << "this kernel runs no i386 calls (" << describe(probed) << ")";
  }
  for (const Role role : {Role::kReader, Role::kJudge}) {
    const std::optional<int> status = runConfined(
        [](const Prepared&) { return static_cast<int>(i386ChdirNull() == -EFAULT ? 0 : 1); },
        ChildOptions{role, nullptr, false, nullptr});
    if (!status) return;
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSYS)
        << nameOf(role) << ": " << describe(*status);
  }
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
      ChildOptions{Role::kReader, c.tz, false, nullptr});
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
      ChildOptions{Role::kReader, nullptr, true, nullptr});
  ASSERT_GT(child.pid, 0);
  // Once confined, the child blocks on its hold pipe.
  waitUntilConfined(child);
  if (!child.report->ready) {
    finish(child);
    filterOf(child);
    FAIL() << "the child could not make a private /run or become nobody";
  }
  const bool seccomp = child.report->seccomp;
  EXPECT_EQ(statusField(child.pid, "NoNewPrivs"), "1");
  EXPECT_EQ(statusField(child.pid, "Seccomp"), seccomp ? "2" : "0");
  struct stat proc {};
  ASSERT_EQ(stat(("/proc/" + std::to_string(child.pid) + "/status").c_str(), &proc), 0);
  EXPECT_EQ(proc.st_uid, 0U) << "the /proc files of a dumpable process of nobody are nobody's";
  const int status = finish(child);
  filterOf(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
}

}  // namespace
