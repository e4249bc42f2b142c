// SPDX-License-Identifier: Apache-2.0
#include <unistd.h>

#include <csignal>
#include <utility>

#include "app/deep_stack.hpp"
#include "app/handle.hpp"
#include "app/io.hpp"
#include "app/log.hpp"
#include "app/sandbox.hpp"
#include "app/secret.hpp"
#include "watchdog/types/types.hpp"

int main() {
  // Before anything reads the input, so that a fault in the parser finds a
  // process that holds no secret but its digest, has no descriptor but the
  // three streams, and can open nothing: first what needs no secret, then
  // the secret (its text wiped at once), then the filter.
  handler::PrepareToConfine();
  const handler::Secret secret = handler::LoadSecret();
  static_cast<void>(handler::Confine());
  // A reader that went away, or a file size limit reached, must show as a
  // failed write, not end the run silently.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));

  // Deep nesting recurses in the reader, which decodes each piece of the
  // input as it arrives: reading and decoding get a stack that holds its
  // deepest, whatever the stack limit the run was started with, and had
  // before the input is read, so that a large input cannot crowd it out.
  auto serve = [&secret] {
    watchdog::types::RequestReader reader;
    // A verdict is given on the whole input or not at all: a read that fails
    // part way fails the run, whatever the part that was read holds.
    if (const watchdog::types::Error read_error =
            handler::ReadAll(STDIN_FILENO, reader.buffer(), [&] { reader.commit(); })) {
      handler::Fatal("read /dev/stdin: " + read_error.message);
    }
    auto [req, error] = std::move(reader).finish();
    if (error) handler::Fatal(error.message);
    handler::handle(req.Header, req.Body.Raw, secret);
  };
  handler::RunOnDeepStack(serve);
  // Nothing is buffered and the kernel frees all at once: skip the destructors.
  _exit(0);
}
