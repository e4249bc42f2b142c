// SPDX-License-Identifier: Apache-2.0
// A private /run holding the secret, for tests that run the handler.
#pragma once

#include <optional>
#include <string>

namespace test_support {

// What a process sees of /run once it has entered a private mount namespace
// with EnterPrivateRun.
struct PrivateRunOptions {
  // When this user may not make a mount namespace (not root): make one inside
  // a new user namespace in which this user is root. Without it, such a user
  // gets the refusal.
  bool user_namespace_fallback = false;
  // Makes /run/secrets; without it /run stays empty.
  bool secret_folder = true;
  // With `secret_folder`: the content of /run/secrets/secret_api_key, made
  // with `secret_mode`; nullopt: no secret file (the caller may put something
  // else there).
  std::optional<std::string> secret;
  unsigned secret_mode = 0644;
  // A zone file bound over /etc/localtime.
  std::optional<std::string> localtime;
  // The content of /run/outside, a file beside the secret's folder.
  std::optional<std::string> beside_secret_folder;
};

// Moves the calling process into a mount namespace of its own, with / made
// private (so nothing reaches the host), a fresh tmpfs over /run and the
// secret's folder and files as `options` asks. Returns why it failed, or
// nullopt on success; a failure may leave the steps before it done.
std::optional<std::string> EnterPrivateRun(const PrivateRunOptions& options);

}  // namespace test_support
