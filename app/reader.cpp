// SPDX-License-Identifier: Apache-2.0
// The reader: started, confined, its reading road, and its result awaited.
#include "app/reader.hpp"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/deep_stack.hpp"
#include "app/digest.hpp"
#include "app/errno_text.hpp"
#include "app/io.hpp"
#include "app/syscall_filter.hpp"
#include "watchdog/types/types.hpp"

namespace handler {

using watchdog::types::Error;
using watchdog::types::ErrorKind;

namespace {

constexpr std::string_view kKeyHeader = "X-Api-Key";

unsigned char* result_page = nullptr;

[[noreturn]] void leaveExhausted() noexcept {
  // The judge words it: kStackExhausted.
  PutFailure(result_page, ResultKind::kOutOfMemory, {});
  _exit(0);
}

// The reader's whole life, in the child. It ends in _exit as soon as its
// result is in the page: nothing is buffered, and the kernel frees the
// input's buffer at once.
[[noreturn]] void readRequest(pid_t judge, unsigned char* page) {
  // A reader left behind by a judge that died is killed; one that died
  // before this took hold has already left its reader to another parent.
  static_cast<void>(prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0));
  if (getppid() != judge) _exit(1);
  // The host's streams are the judge's alone.
  close(STDOUT_FILENO);
  close(STDERR_FILENO);
  result_page = page;
  SetStackExhaustedReport(leaveExhausted);
  // The overflow's handler and the stack limit, before the filter, which
  // then needs no rule for them.
  PrepareDeepStack();
  static_cast<void>(InstallReaderFilter());
  // Deep nesting recurses in the envelope reader, which decodes each piece
  // of the input as it arrives: reading and decoding get a stack that holds
  // its deepest, whatever the stack limit the run was started with, and had
  // before the input is read, so that a large input cannot crowd it out.
  auto serve = [page] {
    watchdog::types::RequestReader reader;
    // A verdict is given on the whole input or not at all: a read that fails
    // part way fails the run, whatever the part that was read holds.
    if (const Error read_error = ReadAll(STDIN_FILENO, reader)) {
      PutFailure(page, ResultKind::kReadFailed, read_error.message());
      _exit(0);
    }
    auto [req, error] = std::move(reader).finish();
    if (error) {
      PutDecodeFailure(page, error);
    } else {
      PutKey(page, DigestOf(watchdog::types::FirstValue(req.Header, kKeyHeader)));
    }
    _exit(0);
  };
  RunOnDeepStack(serve);
  _exit(1);
}

// What the judge says, in its own words, of a reader that did not end as it
// should have or left no result it could have sent: `how` it ended.
std::pair<Digest, Error> readerFailed(std::string_view how) {
  return {Digest{}, Error{ErrorKind::kOther, std::string(kReaderFailed) + ": " + std::string(how)}};
}

}  // namespace

std::pair<Reader, Error> StartReader() {
  Reader reader;
  void* page =
      // Present from the start: the judge reads it without a fault.
      mmap(nullptr, kResultPage, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_POPULATE,
           -1, 0);
  if (page == MAP_FAILED) {
    return {reader,
            Error{ErrorKind::kOther, "map the request reader's result: " + ErrnoText(errno)}};
  }
  reader.page = static_cast<unsigned char*>(page);
  const pid_t judge = getpid();
  reader.pid = fork();
  if (reader.pid < 0)
    return {reader, Error{ErrorKind::kOther, "fork the request reader: " + ErrnoText(errno)}};
  if (reader.pid == 0) readRequest(judge, reader.page);
  return {reader, {}};
}

std::string ReaderEnding(int status) {
  if (WIFSIGNALED(status)) {
    const char* name = sigabbrev_np(WTERMSIG(status));
    return name != nullptr ? "killed by SIG" + std::string(name)
                           : "killed by signal " + std::to_string(WTERMSIG(status));
  }
  return "exited with status " + std::to_string(WEXITSTATUS(status));
}

std::pair<Digest, Error> AwaitReader(const Reader& reader) {
  int status = 0;
  while (wait4(reader.pid, &status, 0, nullptr) < 0) {
    if (errno != EINTR) return readerFailed("cannot wait for it: " + ErrnoText(errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return readerFailed(ReaderEnding(status));
  // Judged where it lies: the reader is reaped and could start no process,
  // so nothing maps the page but the judge, and nothing can change it.
  std::optional<ReaderResult> result =
      TakeResult(std::span<const unsigned char, kResultPage>(reader.page, kResultPage));
  if (!result) return readerFailed("exited with status 0 without a valid result");
  return {result->key, std::move(result->error)};
}

}  // namespace handler
