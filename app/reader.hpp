// SPDX-License-Identifier: Apache-2.0
// The reader: the process that reads and decodes the request.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

#include "app/result_page.hpp"
#include "watchdog/types/error.hpp"

namespace handler {

// The process that reads and decodes the request, and the page it leaves its
// result in.
struct Reader {
  pid_t pid = -1;
  unsigned char* page = nullptr;
};

// Starts the reader (fork), before the secret is read, so that it never
// holds the secret nor its digest. The reader dies with this process; it
// keeps standard input alone (standard output and error are closed), confines
// itself more narrowly than the judge, reads and decodes the input on the
// deep stack, leaves its one result in the page and ends with status 0.
// Where the fork is refused the error reads "fork the request reader:
// <reason>": there is no road that decodes in this process.
std::pair<Reader, watchdog::types::Error> StartReader();

// Waits for the reader to end and takes its result: the digest of the
// supplied key, or the reader's error. Unless it ended with status 0 and
// left one whole result of a kind it sends, the error is the judge's own,
// kReaderFailed and how the reader ended: "the request reader failed: " and
// ReaderEnding's words, or "exited with status 0 without a valid result",
// or "cannot wait for it: <reason>".
std::pair<Digest, watchdog::types::Error> AwaitReader(const Reader& reader);

// How a process that ended with the wait status `status` ended: "killed by
// SIGKILL" ("killed by signal 40" for one without a name), or "exited with
// status 1".
std::string ReaderEnding(int status);

}  // namespace handler
