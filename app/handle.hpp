// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "app/secret.hpp"

namespace handler {

// The function: compares the digest of the request's "X-Api-Key" value, as
// the reader sent it, with the secret's, loaded at the start of the run, and
// writes the verdict line. A secret that could not be read, or a failed
// write, is a fatal report.
void handle(const Digest& key, const Secret& secret);

}  // namespace handler
