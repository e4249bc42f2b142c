#include "app/handle.hpp"

#include <unistd.h>

#include <string>
#include <string_view>

#include "app/constant_time.hpp"
#include "app/io.hpp"
#include "app/log.hpp"
#include "app/sandbox.hpp"
#include "app/trim.hpp"

namespace handler {

using watchdog::types::Bytes;
using watchdog::types::Error;

namespace {

constexpr std::string_view kKeyHeader = "X-Api-Key";
constexpr std::string_view kUnlocked = "Unlocked the function!\n";
constexpr std::string_view kDenied = "Access denied!\n";

}  // namespace

void handle(const watchdog::types::HeaderMap& header,
            [[maybe_unused]] const watchdog::types::Bytes& body) {
  const std::string_view supplied = watchdog::types::FirstValue(header, kKeyHeader);

  auto [file, error] = ReadFile(kSecretPath);
  if (error) Fatal(error.message);
  KeepOutOfDumpsAndSwap(file.data(), file.size());
  const std::string_view secret = TrimSpace(file.view());

  // An empty secret never unlocks: a missing key must not match a blank file.
  Log(secret.empty() ? "the secret is empty" : "checking the \"X-Api-Key\" header");
  const bool unlocked = !secret.empty() && ConstantTimeEqual(supplied, secret);
  file.wipe();

  if (const Error written = WriteAll(STDOUT_FILENO, unlocked ? kUnlocked : kDenied)) {
    Fatal("write /dev/stdout: " + written.message);
  }
}

}  // namespace handler
