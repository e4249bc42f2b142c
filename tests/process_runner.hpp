#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// How one run of the handler is set up, as a function host would start it.
struct RunSetup {
  std::string envelope;
  // With Input::Pipe: writes the envelope to the pipe instead of `envelope`,
  // for inputs too large to hold twice.
  std::function<void(int fd)> feed;
  // The secret file's content; nullopt: no secret file at all.
  std::optional<std::string> secret;
  bool secret_is_directory = false;
  unsigned secret_mode = 0644;
  bool unprivileged = false;  // run as nobody, not as the owner of the secret
  enum class Input { File, Pipe, Closed } input = Input::File;
  enum class Output { Captured, Closed, ReaderGone } output = Output::Captured;
  std::vector<std::string> environment;
  // A zone file mounted over /etc/localtime for the run.
  std::optional<std::string> localtime;
  // With Input::Pipe: called with the handler's process id before anything is
  // written to its standard input, so while it waits on its input.
  std::function<void(pid_t handler)> while_reading;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Writes all of `data` to `fd`; false when the reader went away.
bool WriteFully(int fd, std::string_view data);

// Why runs cannot be set up here (no mount namespaces), or nullopt when they can.
std::optional<std::string> RunsUnavailable(bool unprivileged);

// Runs the handler binary in a private mount namespace with a tmpfs over /run
// holding the secret file, so the host's /run/secrets is never touched.
RunResult RunHandler(const RunSetup& setup);

}  // namespace test_support
