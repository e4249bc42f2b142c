#include <unistd.h>

#include <csignal>

#include "app/deep_stack.hpp"
#include "app/handle.hpp"
#include "app/io.hpp"
#include "app/log.hpp"
#include "app/sandbox.hpp"
#include "watchdog/types/types.hpp"

int main() {
  // Before anything reads the input: a fault in the parser finds the process confined.
  static_cast<void>(handler::EnterSandbox());
  // A reader that went away, or a file size limit reached, must show as a
  // failed write, not end the run silently.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));

  // Deep nesting recurses in the reader, which decodes each piece of the
  // input as it arrives: reading and decoding get a stack that holds its
  // deepest, whatever the stack limit the run was started with.
  auto serve = [] {
    watchdog::types::RequestReader reader;
    // A failed read ends the reading; it is reported only if the cut-off text
    // then fails to decode, as the cause an operator can act on.
    const watchdog::types::Error read_error =
        handler::ReadAll(STDIN_FILENO, reader.buffer(), [&] { reader.consume(); });
    auto [req, error] = reader.finish();
    if (error) {
      handler::Fatal(read_error ? "read /dev/stdin: " + read_error.message : error.message);
    }
    handler::handle(req.Header, req.Body.Raw);
  };
  handler::RunOnDeepStack(serve);
  // Nothing is buffered and the kernel frees all at once: skip the destructors.
  _exit(0);
}
