// SPDX-License-Identifier: Apache-2.0
#include "app/handle.hpp"

#include <unistd.h>

#include <string>
#include <string_view>

#include "app/io.hpp"
#include "app/log.hpp"

namespace handler {

using watchdog::types::Error;

namespace {

constexpr std::string_view kUnlocked = "Unlocked the function!\n";
constexpr std::string_view kDenied = "Access denied!\n";

}  // namespace

void handle(const Digest& key, const Secret& secret) {
  // Read at the start of the run, reported here: after a decoding failure,
  // before the log line.
  if (secret.error) Fatal(secret.error.message());

  // An empty secret never unlocks: a missing key must not match a blank file.
  Log(secret.empty ? "the secret is empty" : "checking the \"X-Api-Key\" header");
  const bool unlocked = DigestMatches(key, secret);

  if (const Error written = WriteAll(STDOUT_FILENO, unlocked ? kUnlocked : kDenied)) {
    Fatal("write /dev/stdout: " + std::string(written.message()));
  }
}

}  // namespace handler
