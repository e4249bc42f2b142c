// SPDX-License-Identifier: Apache-2.0
// One run, start to end: the judge starts the reader, then gives the verdict.
#include <unistd.h>

#include <csignal>
#include <utility>

#include "app/handle.hpp"
#include "app/log.hpp"
#include "app/reader.hpp"
#include "app/sandbox.hpp"
#include "app/secret.hpp"
#include "app/syscall_filter.hpp"

int main() {
  // Before anything else: a reader that went away, or a file size limit
  // reached, must show as a failed write, not end the run silently, even
  // for a signal sent in the first microseconds.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
  // The reader must stay to be reaped: a host's ignored SIGCHLD survives
  // exec, and would have the kernel reap it unseen.
  static_cast<void>(std::signal(SIGCHLD, SIG_DFL));
  // Two processes, so that a fault in the parser finds one that holds
  // neither the verdict nor the host's streams nor the secret: the reader,
  // started first while this process is small, reads and decodes the input;
  // this one, the judge, digests the secret meanwhile (its text wiped at
  // once), confines itself, and gives the verdict from what the reader left.
  handler::PrepareToConfine();
  const auto [reader, not_started] = handler::StartReader();
  if (not_started) handler::Fatal(not_started.message());
  const auto [secret, unreadable] = handler::LoadSecret();
  static_cast<void>(handler::InstallJudgeFilter(reader.pid));

  const auto [key, failed] = handler::AwaitReader(reader);
  // In the order of a single road: the input's failure, then the secret's.
  if (failed) handler::Fatal(failed.message());
  if (unreadable) handler::Fatal(unreadable.message());
  handler::handle(key, secret);
  // Nothing is buffered and the kernel frees all at once: skip the destructors.
  _exit(0);
}
