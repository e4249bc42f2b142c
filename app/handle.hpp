// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "app/secret.hpp"
#include "watchdog/types/types.hpp"

namespace handler {

// The function: compares the request's "X-Api-Key" header with the secret
// loaded at the start of the run and writes the verdict line. A secret that
// could not be read, or a failed write, is a fatal report.
void handle(const watchdog::types::HeaderMap& header, const watchdog::types::Bytes& body,
            const Secret& secret);

}  // namespace handler
