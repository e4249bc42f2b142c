// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/write_all.hpp"  // IWYU pragma: export

namespace test_support {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

// A resource limit the handler is started with (soft and hard alike).
struct Limit {
  int resource = 0;  // RLIMIT_*
  rlim_t value = 0;
};

// How one run of the handler is set up, as a function host would start it.
struct RunSetup {
  std::string envelope;
  // With Input::kPipe: writes the envelope to the pipe instead of `envelope`,
  // for inputs too large to hold twice or fed slowly.
  std::function<void(int fd)> feed;
  // The secret file's content; nullopt: no secret file at all. Kinds other
  // than kFile and kLinkToFile ignore it.
  std::optional<std::string> secret;
  enum class Secret {
    kFile,
    kLinkToFile,  // a symbolic link to a regular file holding `secret`
    kDirectory,
    kFifo,        // with no writer
    kLinkToZero,  // a symbolic link to the device /dev/zero
    kSocket,      // a bound unix socket
  } secret_kind = Secret::kFile;
  unsigned secret_mode = 0644;
  bool unprivileged = false;  // run as nobody, not as the owner of the secret
  enum class Input {
    kFile,
    kPipe,
    kClosed,
    kDirectory,  // a directory open for reading, so that every read fails
  } input = Input::kFile;
  bool input_nonblocking = false;  // the handler's end of the pipe is O_NONBLOCK
  enum class Output {
    kFile,  // a regular file, captured
    kPipe,  // captured through a pipe
    kClosed,
    kReaderGone,  // a pipe whose reader went away before any write
    // A non-blocking pipe, full when the handler starts and drained 0.2 s
    // later; what it was filled with is not part of the captured text.
    kFullNonBlockingPipe,
  };
  Output output = Output::kFile;
  Output error_output = Output::kPipe;
  std::vector<Limit> limits;  // set in the child just before the handler starts
  std::vector<std::string> environment;
  // A zone file mounted over /etc/localtime for the run.
  std::optional<std::string> localtime;
  // With Input::kPipe: called with the handler's process id before anything is
  // written to its standard input, so while it waits on its input.
  std::function<void(pid_t handler)> while_reading;
  // With Input::kPipe: called in place of waiting for the handler, on the
  // thread that started it, so that it may trace it. Nothing is written to
  // the handler's input until it calls `feed`; it returns the handler's wait
  // status once the handler has ended.
  std::function<int(pid_t handler, const std::function<void()>& feed)> trace;
  // The handler started where every seccomp filter it asks for is refused.
  bool refuse_filters = false;
  // A descriptor left open for the handler at this number, as a careless host
  // might leave one; -1: none.
  int inherited_fd = -1;
  // Called in the child last, just before the handler starts (the secret in
  // place, the limits set): what else the host leaves the process with, such
  // as signal dispositions or a mask, descriptors, a filter of its own. An
  // error text, or empty.
  std::function<std::string()> host;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Why runs cannot be set up here (no mount namespaces, or no way to become
// nobody), or nullopt when they can; never a reason as root. Only the test's
// own setup is tried, never the handler.
std::optional<std::string> RunsUnavailable(bool unprivileged);

// Runs the handler binary in a private mount namespace with a tmpfs over /run
// holding the secret file, so the host's /run/secrets is never touched.
RunResult RunHandler(const RunSetup& setup);

// Waits (20 s at most) until `pid` is blocked in the system call
// `nr`, with `first` as its first argument unless that is empty, as /proc
// shows it.
bool WaitUntilIn(pid_t pid, long nr, const std::string& first = "");

// The handler's reader, the child of the handler's process `judge`, once it
// is blocked in the system call `nr` (with `first` as its first argument,
// unless empty); -1 when none shows.
pid_t ReaderBlockedIn(pid_t judge, long nr, const std::string& first = "");

// The filter settings a run is tried under: as the kernel gives them, and
// refused. Under qemu-user, which takes no filter (and whose builds have
// none), only the first.
#if defined(HANDLER_UNDER_EMULATOR)
inline constexpr bool kFilterSettings[] = {false};
#else
inline constexpr bool kFilterSettings[] = {false, true};
#endif

// The messages of the log lines in `err`, each line checked (as a test
// expectation) against the format "YYYY/MM/DD HH:MM:SS message".
std::vector<std::string> LogMessages(const std::string& err);

}  // namespace test_support
