// SPDX-License-Identifier: Apache-2.0
// The function itself: the key check and the verdict line.
#pragma once

#include "app/secret.hpp"

namespace handler {

// The function: compares the digest of the request's "X-Api-Key" value, as
// the reader sent it, with the secret's, loaded at the start of the run, and
// writes the verdict line. A failed write is a fatal report; a secret that
// could not be read is reported before, by main.
void handle(const Digest& key, const Secret& secret);

}  // namespace handler
