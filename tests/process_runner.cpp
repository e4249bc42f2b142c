/*
 * Starts the handler in a child process with its own mounts and hands back its exit status and
 * what it wrote. The child builds the sandbox, wires its standard streams and calls execve, while
 * the parent feeds a piped input from a thread, waits, and then collects the results. Setup errors
 * come back over a separate close-on-exec pipe, so they can't be mistaken for the handler's own
 * output. The availability probe is one ordinary run with a small envelope.
 */
#include "process_runner.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

namespace test_support {
namespace {

constexpr uid_t kNobody = 65534;

int memoryFile(const std::string& content) {
  const int fd = memfd_create("handler-test", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t put = write(fd, content.data() + done, content.size() - done);
    if (put <= 0) return -1;
    done += static_cast<std::size_t>(put);
  }
  // The child's duplicate shares this offset, so without the rewind the handler would find end of
  // file at once.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Also used on the report pipe, where the seek fails harmlessly and reading ends once no write end
// is open.
std::string readWhole(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char chunk[65536];
  ssize_t got = 0;
  while ((got = read(fd, chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<std::size_t>(got));
  return text;
}

bool writeFile(const char* path, const std::string& content) {
  std::ofstream file(path, std::ios::binary);
  file << content;
  return static_cast<bool>(file);
}

// In the child: a private view of /run (and /etc/localtime), then the secret.
// Returns an error text, empty on success.
std::string enterSandbox(const RunSetup& setup) {
  // Both ids are read before unshare, since in a new user namespace they show as unmapped until
  // the maps are written.
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWNS) != 0) {
    if (uid == 0) return std::string("unshare: ") + std::strerror(errno);
    // Not root: a user namespace in which this user is root.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return std::string("unshare user namespace: ") + std::strerror(errno);
    }
    // The kernel refuses an ordinary user's gid_map until setgroups is denied. A map of "0 1000 1"
    // makes user 1000 root inside and maps no other id.
    if (!writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return "cannot map the user namespace";
    }
  }
  // With shared propagation the mounts below would also appear in the host's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("make / private: ") + std::strerror(errno);
  }
  if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
    return std::string("mount tmpfs on /run: ") + std::strerror(errno);
  }
  if (setup.localtime &&
      mount(setup.localtime->c_str(), "/etc/localtime", nullptr, MS_BIND, nullptr) != 0) {
    return std::string("bind /etc/localtime: ") + std::strerror(errno);
  }
  if (mkdir("/run/secrets", 0755) != 0) return "mkdir /run/secrets";
  const char* path = "/run/secrets/secret_api_key";
  if (setup.secret_is_directory) {
    if (mkdir(path, 0755) != 0) return "mkdir secret";
  } else if (setup.secret) {
    // The umask shapes the mode of a new file, so chmod sets the exact one.
    if (!writeFile(path, *setup.secret) || chmod(path, setup.secret_mode) != 0) {
      return "write secret";
    }
  }
  // This comes last because the mounts and the secret need root, and the user id goes after the
  // groups because giving it up ends the right to change them. Under the one-id map above this
  // step fails, and the run reports it.
  if (setup.unprivileged) {
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      return std::string("drop to nobody: ") + std::strerror(errno);
    }
  }
  return {};
}

// Uses _exit so that the forked copy runs none of the test program's exit handlers.
[[noreturn]] void childFails(int report, const std::string& why) {
  static_cast<void>(write(report, why.data(), why.size()));
  _exit(127);
}

}  // namespace

bool WriteFully(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = write(fd, data.data(), data.size());
    if (put <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

std::optional<std::string> RunsUnavailable(bool unprivileged) {
  RunSetup probe;
  probe.envelope = "{}";
  probe.secret = "x";
  probe.unprivileged = unprivileged;
  const RunResult result = RunHandler(probe);
  if (result.status == 0) return std::nullopt;
  return "cannot run the handler in a private mount namespace" +
         (unprivileged ? std::string(" as an unprivileged user") : std::string()) + ": " +
         result.err;
}

RunResult RunHandler(const RunSetup& setup) {
  RunResult result;
  // A handler that exits early must not take the feeding test down with it.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  int report[2];
  // A successful exec closes the write end, so an empty report means that the handler really
  // started.
  if (pipe2(report, O_CLOEXEC) != 0) return result;
  const int input_file = setup.input == RunSetup::Input::File ? memoryFile(setup.envelope) : -1;
  int input_pipe[2] = {-1, -1};
  if (setup.input == RunSetup::Input::Pipe && pipe2(input_pipe, O_CLOEXEC) != 0) return result;
  int output_pipe[2] = {-1, -1};
  if (setup.output == RunSetup::Output::ReaderGone && pipe2(output_pipe, O_CLOEXEC) != 0) {
    return result;
  }
  // Output goes to memory files, not pipes, so the handler can't block on a full pipe while the
  // parent waits.
  const int out_file = memoryFile("");
  const int err_file = memoryFile("");

  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    static_cast<void>(std::signal(SIGPIPE, SIG_DFL));  // as a host starts it, not as this test runs
    const std::string why = enterSandbox(setup);
    if (!why.empty()) childFails(report[1], why);
    const int in = setup.input == RunSetup::Input::File ? input_file : input_pipe[0];
    const int out = setup.output == RunSetup::Output::ReaderGone ? output_pipe[1] : out_file;
    if (setup.input == RunSetup::Input::Closed) {
      close(STDIN_FILENO);
    } else {
      dup2(in, STDIN_FILENO);
    }
    if (setup.output == RunSetup::Output::Closed) {
      close(STDOUT_FILENO);
    } else {
      dup2(out, STDOUT_FILENO);
    }
    dup2(err_file, STDERR_FILENO);
    std::vector<char*> env;
    for (const std::string& entry : setup.environment)
      env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(HANDLER_PATH), nullptr};
    execve(HANDLER_PATH, argv, env.data());
    childFails(report[1], std::string("exec: ") + std::strerror(errno));
  }

  close(report[1]);
  if (output_pipe[0] >= 0) close(output_pipe[0]);  // the reader is gone before any write
  if (output_pipe[1] >= 0) close(output_pipe[1]);
  std::thread feeder;
  if (input_pipe[1] >= 0) {
    // Once the handler exits no reader is left, so a blocked feeder gets an error instead of
    // hanging.
    close(input_pipe[0]);
    feeder = std::thread([&] {
      if (setup.while_reading) setup.while_reading(child);
      if (setup.feed) {
        setup.feed(input_pipe[1]);
      } else {
        WriteFully(input_pipe[1], setup.envelope);
      }
      close(input_pipe[1]);
    });
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (feeder.joinable()) feeder.join();
  // A handler killed by SIGKILL, signal 9, gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = readWhole(out_file);
  result.err = readWhole(err_file);
  const std::string why = readWhole(report[0]);
  if (!why.empty()) {
    // Replaces the 127 of a failed child, which a handler could also return.
    result.status = -1;
    result.err = why;
  }
  for (const int fd : {report[0], input_file, out_file, err_file}) {
    if (fd >= 0) close(fd);
  }
  return result;
}

}  // namespace test_support
