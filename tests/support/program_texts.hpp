// SPDX-License-Identifier: Apache-2.0
// What the handler writes, spelt out as a host reads it: the tests that run
// it hold its output to these, apart from the program's own constants.
#pragma once

namespace test_support {

inline constexpr const char* kUnlocked = "Unlocked the function!\n";
inline constexpr const char* kDenied = "Access denied!\n";
inline constexpr const char* kChecking = "checking the \"X-Api-Key\" header";
inline constexpr const char* kOutOfMemory = "decode request envelope: out of memory";

}  // namespace test_support
