// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "watchdog/types/detail/kernels/kernel.hpp"
#include "watchdog/types/error.hpp"

namespace watchdog::types::detail {

// Decodes the base64 text held by the JSON string whose opening quote is at
// offset `quote` of `buf`, writing the bytes to the front of `buf`: a
// Base64Stream run to the string's end. The string must be known to be
// well-formed JSON; its escapes are decoded here. Standard alphabet, "="
// padding required, CR and LF skipped wherever they stand; the unused low
// bits of the last group are not checked. Returns the decoded length, or an
// error naming the offending offset in `buf`. Every kernel gives the same
// result; tests pick one.
[[nodiscard]] std::pair<std::size_t, Error> DecodeBase64StringInPlace(char* buf, std::size_t size,
                                                                      std::size_t quote,
                                                                      Kernel kernel = BestKernel());

// The same checks without writing anything: for "raw" strings whose bytes are
// not kept but must still be valid. Every kernel gives the same result.
Error CheckBase64String(std::string_view json, std::size_t quote, Kernel kernel = BestKernel());

}  // namespace watchdog::types::detail
