// SPDX-License-Identifier: Apache-2.0
// The function itself: the key check and the verdict line.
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
  // An empty secret never unlocks: a missing key must not match a blank file.
  Log(secret.empty ? "the secret is empty" : "checking the \"X-Api-Key\" header");
  const bool unlocked = DigestMatches(key, secret);

  if (const Error written = WriteAll(STDOUT_FILENO, unlocked ? kUnlocked : kDenied)) {
    Fatal("write /dev/stdout: " + std::string(written.message()));
  }
}

}  // namespace handler
