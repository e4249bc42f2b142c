// SPDX-License-Identifier: Apache-2.0
// The fuzz target's check of every vector kernel against its plain twin.
#pragma once

#include <string>
#include <string_view>

namespace fuzz {

// Runs every vector kernel this processor has beside its plain twin on
// `bytes` as they are: the base64 block decoder, the escape stripper and the
// one-pass escaped decoder (line ends skipped and stopped at, in place and
// not) and the string scan. The
// first difference, or nothing.
std::string KernelDifference(std::string_view bytes);

}  // namespace fuzz
