#pragma once

#include "watchdog/types/types.hpp"

namespace handler {

inline constexpr const char* kSecretPath = "/run/secrets/secret_api_key";

// The function: compares the request's "X-Api-Key" header with the secret
// file and writes the verdict line. A failure is a fatal report.
void handle(const watchdog::types::HeaderMap& header, const watchdog::types::Bytes& body);

}  // namespace handler
