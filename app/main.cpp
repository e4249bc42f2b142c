#include <unistd.h>

#include <csignal>
#include <utility>

#include "app/handle.hpp"
#include "app/io.hpp"
#include "app/log.hpp"
#include "app/sandbox.hpp"
#include "watchdog/types/types.hpp"

int main() {
  // Before anything reads the input: a fault in the parser finds the process confined.
  static_cast<void>(handler::EnterSandbox());
  // A reader that went away must show as a failed write, not end the run silently.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));

  watchdog::types::Bytes input;
  // A failed read is not reported by itself: the cut-off text fails to decode.
  static_cast<void>(handler::ReadAll(STDIN_FILENO, input));

  auto [req, error] = watchdog::types::UnmarshalRequest(std::move(input));
  if (error) handler::Fatal(error.message);
  handler::handle(req.Header, req.Body.Raw);
  // Nothing is buffered and the kernel frees all at once: skip the destructors.
  _exit(0);
}
