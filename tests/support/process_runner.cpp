// SPDX-License-Identifier: Apache-2.0
#include "tests/support/process_runner.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/support/kernel_ids.hpp"
#include "tests/support/private_run.hpp"

namespace test_support {
namespace {

constexpr uid_t kNobody = 65534;
constexpr int kProgramDescriptor = 100;  // above every descriptor a run sets up
// A run that hangs (a secret read that blocks, a wait that never ends) is
// ended by SIGALRM after this long, so it fails as status 142, not as a
// stuck test.
constexpr unsigned kRunSeconds = 120;

int memoryFile(const std::string& content) {
  const int fd = memfd_create("handler-test", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (!WriteFully(fd, content)) {
    close(fd);
    return -1;
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string readWhole(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char chunk[65536];
  ssize_t got = 0;
  while ((got = read(fd, chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<std::size_t>(got));
  return text;
}

// A unix socket bound at `path`; the socket file stays once it is closed.
bool bindSocket(const char* path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// Puts the secret at `path` as the kind `setup` asks for, where it is not a
// plain file (EnterPrivateRun writes that); an error text, or empty on success.
std::string placeSecret(const RunSetup& setup, const char* path) {
  using Secret = RunSetup::Secret;
  switch (setup.secret_kind) {
    case Secret::kFile:
      return {};
    case Secret::kLinkToFile: {
      if (!setup.secret) return {};
      // As secret mounts often are: a link into a directory beside it.
      const char* file = "/run/secrets/..data";
      if (!WriteFile(file, *setup.secret) || chmod(file, setup.secret_mode) != 0) {
        return "write secret";
      }
      return symlink("..data", path) == 0 ? "" : "link secret";
    }
    case Secret::kDirectory:
      return mkdir(path, 0755) == 0 ? "" : "mkdir secret";
    case Secret::kFifo:
      return mkfifo(path, 0644) == 0 ? "" : "mkfifo secret";
    case Secret::kLinkToZero:
      return symlink("/dev/zero", path) == 0 ? "" : "link secret";
    case Secret::kSocket:
      return bindSocket(path) ? "" : "bind secret";
  }
  return "unknown secret kind";
}

// How long a full pipe stays full: long enough that a handler started at
// once finds it so.
constexpr auto kFullFor = std::chrono::milliseconds(200);

// What `fd` yields until its writers are all gone, read on a thread of its
// own into `text`, from `delay` on.
std::thread capture(int fd, std::string& text, std::chrono::milliseconds delay) {
  return std::thread([fd, &text, delay] {
    std::this_thread::sleep_for(delay);
    char chunk[65536];
    ssize_t got = 0;
    while ((got = read(fd, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
      if (got > 0) text.append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
  });
}

// The descriptor the child gets for one of its outputs, and what the parent
// keeps of it: a file to read back, or the read end of a pipe.
struct OutputEnds {
  int child = -1;
  int file = -1;
  int pipe = -1;
  std::size_t filler = 0;  // bytes the pipe was filled with before the run
};

constexpr char kFiller = '.';

// Fills the non-blocking pipe end `fd` until it takes no more; how much.
std::size_t fill(int fd) {
  const std::string block(4096, kFiller);
  std::size_t filled = 0;
  for (;;) {
    const ssize_t put = write(fd, block.data(), block.size());
    if (put <= 0) return filled;
    filled += static_cast<std::size_t>(put);
  }
}

OutputEnds makeOutput(RunSetup::Output kind) {
  OutputEnds ends;
  switch (kind) {
    case RunSetup::Output::kFile:
      ends.file = ends.child = memoryFile("");
      break;
    case RunSetup::Output::kPipe:
    case RunSetup::Output::kReaderGone:
    case RunSetup::Output::kFullNonBlockingPipe: {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) break;
      ends.child = fds[1];
      if (kind == RunSetup::Output::kReaderGone) {
        close(fds[0]);  // the reader is gone before any write
      } else {
        ends.pipe = fds[0];
      }
      if (kind == RunSetup::Output::kFullNonBlockingPipe) {
        // The flag belongs to the open pipe, which the child shares.
        fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
        ends.filler = fill(fds[1]);
      }
      break;
    }
    case RunSetup::Output::kClosed:
      break;
  }
  return ends;
}

// In the child: a private view of /run (and /etc/localtime), then the secret.
// Returns an error text, empty on success.
std::string enterSandbox(const RunSetup& setup) {
  PrivateRunOptions options;
  options.user_namespace_fallback = true;
  if (setup.secret_kind == RunSetup::Secret::kFile) options.secret = setup.secret;
  options.secret_mode = setup.secret_mode;
  options.localtime = setup.localtime;
  if (std::optional<std::string> why = EnterPrivateRun(options)) return *why;
  if (std::string why = placeSecret(setup, "/run/secrets/secret_api_key"); !why.empty()) {
    return why;
  }
  if (setup.unprivileged) {
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      // A user namespace of this one user has no second user to become.
      return std::string("drop to nobody, a second user (root can, one user alone cannot): ") +
             std::strerror(errno);
    }
    // An LD_PRELOAD fakeroot answers the calls above without the kernel.
    if (KernelUid() != kNobody) return "drop to nobody: the kernel's user id is unchanged";
  }
  return {};
}

// A filter of the test's own that answers every later request for a seccomp
// filter with EINVAL, as a kernel without seccomp does; it stays across exec.
bool refuseFilters() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_seccomp, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_prctl, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_SECCOMP, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The handler's file, on a descriptor closed on exec and numbered above any
// a run asks for; -1 where it cannot be opened, and under an emulator, which
// binfmt_misc hands the program's path, not a descriptor closed on exec: the
// path is run then.
int openProgram() {
#if defined(HANDLER_UNDER_EMULATOR)
  return -1;
#else
  const int fd = open(HANDLER_PATH, O_PATH | O_CLOEXEC);
  if (fd < 0) return -1;
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, kProgramDescriptor);
  close(fd);
  return high;
#endif
}

[[noreturn]] void childFails(int report, const std::string& why) {
  [[maybe_unused]] const ssize_t sent = write(report, why.data(), why.size());
  _exit(127);
}

// Whether this process is in the first user namespace, where root is root
// (not under the user namespace the emulated test runs get).
bool inInitialUserNamespace() {
  std::ifstream map("/proc/self/uid_map");
  std::string inside;
  std::string outside;
  std::string count;
  map >> inside >> outside >> count;
  return inside == "0" && outside == "0" && count == "4294967295";
}

// What the host does to the process it starts once its streams are set: a
// descriptor left open, the filters refused, limits, and its own hook. Empty,
// or why it could not.
std::string actAsHost(const RunSetup& setup) {
  // A file with something in it, so that a read shows whether it is open.
  if (setup.inherited_fd >= 0 &&
      dup2(memoryFile("left open by the host\n"), setup.inherited_fd) < 0) {
    return std::string("inherit a descriptor: ") + std::strerror(errno);
  }
  if (setup.refuse_filters && !refuseFilters()) {
    return std::string("refuse filters: ") + std::strerror(errno);
  }
  for (const Limit& limit : setup.limits) {
    const rlimit value{limit.value, limit.value};
    if (setrlimit(limit.resource, &value) != 0) {
      return std::string("setrlimit: ") + std::strerror(errno);
    }
  }
  if (setup.host) {
    if (const std::string why = setup.host(); !why.empty()) return "host: " + why;
  }
  return {};
}

}  // namespace

std::optional<std::string> RunsUnavailable(bool unprivileged) {
  // As root (as in CI) the setup is always to be had: a run that fails then
  // is the handler's fault, and a failing test.
  if (KernelUid() == 0 && inInitialUserNamespace()) return std::nullopt;
  // Only the test's own setup is tried, never the handler: a handler that
  // misbehaves must fail the tests, not skip them.
  RunSetup probe;
  probe.secret = "x";
  probe.unprivileged = unprivileged;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return "pipe: " + std::string(std::strerror(errno));
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    const std::string why = enterSandbox(probe);
    [[maybe_unused]] const ssize_t sent = write(report[1], why.data(), why.size());
    _exit(why.empty() ? 0 : 1);
  }
  close(report[1]);
  const std::string why = readWhole(report[0]);
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (child > 0 && why.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return std::nullopt;
  }
  return "cannot set up a private mount namespace" +
         (unprivileged ? std::string(" for a run as nobody") : std::string()) + ": " + why;
}

RunResult RunHandler(const RunSetup& setup) {
  RunResult result;
  // A handler that exits early must not take the feeding test down with it.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return result;
  const int input_file = setup.input == RunSetup::Input::kFile ? memoryFile(setup.envelope) : -1;
  int input_pipe[2] = {-1, -1};
  if (setup.input == RunSetup::Input::kPipe && pipe2(input_pipe, O_CLOEXEC) != 0) return result;
  // The flag belongs to the open pipe, which the child shares.
  if (setup.input_nonblocking && input_pipe[0] >= 0) {
    fcntl(input_pipe[0], F_SETFL, fcntl(input_pipe[0], F_GETFL) | O_NONBLOCK);
  }
  OutputEnds out = makeOutput(setup.output);
  OutputEnds err = makeOutput(setup.error_output);

  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    static_cast<void>(std::signal(SIGPIPE, SIG_DFL));  // as a host starts it, not as this test runs
    // The program, opened while this child may still reach it: as nobody it
    // then needs to run the file only, not to enter the directories on its
    // way (a tree under /root, say). Above the descriptors a run sets up.
    const int program = openProgram();
    const std::string why = enterSandbox(setup);
    if (!why.empty()) childFails(report[1], why);
    int in = setup.input == RunSetup::Input::kFile ? input_file : input_pipe[0];
    if (setup.input == RunSetup::Input::kDirectory) {
      in = open("/run", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (in < 0) childFails(report[1], std::string("open /run: ") + std::strerror(errno));
    }
    if (setup.input == RunSetup::Input::kClosed) {
      close(STDIN_FILENO);
    } else {
      dup2(in, STDIN_FILENO);
    }
    for (const auto& [fd, ends] : {std::pair{STDOUT_FILENO, out}, std::pair{STDERR_FILENO, err}}) {
      if (ends.child < 0) {
        close(fd);
      } else {
        dup2(ends.child, fd);
      }
    }
    if (const std::string why = actAsHost(setup); !why.empty()) childFails(report[1], why);
    std::vector<char*> env;
    for (const std::string& entry : setup.environment)
      env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(HANDLER_PATH), nullptr};
    alarm(kRunSeconds);  // kept across execve
    if (program >= 0) fexecve(program, argv, env.data());
    execve(HANDLER_PATH, argv, env.data());
    childFails(report[1], std::string("exec: ") + std::strerror(errno));
  }

  close(report[1]);
  std::thread readers[2];
  std::string* texts[2] = {&result.out, &result.err};
  OutputEnds* ends[2] = {&out, &err};
  for (int i = 0; i < 2; ++i) {
    if (ends[i]->child >= 0 && ends[i]->child != ends[i]->file) close(ends[i]->child);
    if (ends[i]->pipe >= 0) {
      const auto delay = ends[i]->filler > 0 ? kFullFor : std::chrono::milliseconds(0);
      readers[i] = capture(ends[i]->pipe, *texts[i], delay);
    }
  }
  std::thread feeder;
  if (input_pipe[1] >= 0) close(input_pipe[0]);
  const auto feed = [&] {
    if (input_pipe[1] < 0 || feeder.joinable()) return;
    feeder = std::thread([&] {
      if (setup.while_reading) setup.while_reading(child);
      if (setup.feed) {
        setup.feed(input_pipe[1]);
      } else {
        WriteFully(input_pipe[1], setup.envelope);
      }
      close(input_pipe[1]);
    });
  };
  int status = 0;
  if (setup.trace) {
    status = setup.trace(child, feed);
    feed();  // a tracer that never fed must not leave the pipe open
  } else {
    feed();
    waitpid(child, &status, 0);
  }
  if (feeder.joinable()) feeder.join();
  for (std::thread& reader : readers) {
    if (reader.joinable()) reader.join();
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  for (int i = 0; i < 2; ++i) {
    if (ends[i]->file >= 0) *texts[i] = readWhole(ends[i]->file);
    // The filler, whole and first, is the pipe's and not the handler's.
    const std::size_t filler = ends[i]->filler;
    if (filler > 0 && texts[i]->find_first_not_of(kFiller) >= filler) texts[i]->erase(0, filler);
  }
  const std::string why = readWhole(report[0]);
  if (!why.empty()) {
    result.status = -1;
    result.err = why;
  }
  for (const int fd : {report[0], input_file, out.file, err.file}) {
    if (fd >= 0) close(fd);
  }
  return result;
}

bool WaitUntilIn(pid_t pid, long nr, const std::string& first) {
  // Generous: a loaded machine under the sanitizers is slow to get there.
  for (int tries = 0; tries < 40000; ++tries) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    std::string seen;
    std::string arg;
    if (file >> seen >> arg && seen == std::to_string(nr) && (first.empty() || arg == first)) {
      return true;
    }
    usleep(500);
  }
  return false;
}

pid_t ReaderBlockedIn(pid_t judge, long nr, const std::string& first) {
  const std::string children =
      "/proc/" + std::to_string(judge) + "/task/" + std::to_string(judge) + "/children";
  for (int tries = 0; tries < 40000; ++tries) {
    std::ifstream file(children);
    pid_t reader = -1;
    if (file >> reader) return WaitUntilIn(reader, nr, first) ? reader : -1;
    usleep(500);
  }
  return -1;
}

std::vector<std::string> LogMessages(const std::string& err) {
  static const std::regex kLine(R"(^(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}) (.*)$)");
  std::vector<std::string> messages;
  std::size_t start = 0;
  while (start < err.size()) {
    const std::size_t end = err.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "log line without a line feed: " << err.substr(start);
    const std::string line = err.substr(start, end - start);
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, kLine)) << "not a log line: " << line;
    messages.push_back(match.size() == 8 ? match[7].str() : line);
    start = end == std::string::npos ? err.size() : end + 1;
  }
  return messages;
}

}  // namespace test_support
