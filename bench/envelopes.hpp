// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string>

namespace bench {

inline constexpr const char* kSecret = "bench-secret-key";

// An envelope whose body is `body_bytes` of varied bytes in base64. With
// `escapes`, every "/" is written "\/" and a "\r\n" escape follows every 76
// characters, as some hosts write them.
std::string MakeEnvelope(std::size_t body_bytes, bool escapes);

// An envelope of about `envelope_bytes`, nearly all of it the body.
std::string MakeEnvelopeOfSize(std::size_t envelope_bytes, bool escapes);

}  // namespace bench
