// SPDX-License-Identifier: Apache-2.0
#include <unistd.h>

#include <csignal>
#include <utility>

#include "app/handle.hpp"
#include "app/log.hpp"
#include "app/reader.hpp"
#include "app/sandbox.hpp"
#include "app/secret.hpp"

int main() {
  // Two processes, so that a fault in the parser finds one that holds
  // neither the verdict nor the host's streams nor the secret: the reader,
  // started first while this process is small, reads and decodes the input;
  // this one, the judge, digests the secret meanwhile (its text wiped at
  // once), confines itself, and gives the verdict from what the reader left.
  handler::PrepareToConfine();
  // A reader that went away, or a file size limit reached, must show as a
  // failed write, not end the run silently.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
  const auto [reader, not_started] = handler::StartReader();
  if (not_started) handler::Fatal(not_started.message());
  const handler::Secret secret = handler::LoadSecret();
  static_cast<void>(handler::ConfineJudge(reader.pid));

  const auto result = handler::AwaitReader(reader);
  if (!result) handler::Fatal(handler::kReaderFailed);
  // In the order of a single road: the input's failure, then the secret's.
  if (result->error) handler::Fatal(result->error.message());
  handler::handle(result->key, secret);
  // Nothing is buffered and the kernel frees all at once: skip the destructors.
  _exit(0);
}
