// SPDX-License-Identifier: Apache-2.0
// Running the envelope reader on a stack deep enough for its nesting.
#pragma once

#include <string_view>

#include "watchdog/types/types.hpp"

namespace handler {

// The stack the envelope reader is given: its deepest nesting, run under
// AddressSanitizer, fits with room to spare.
inline constexpr unsigned long kDeepStackBytes = 8UL << 20U;

// What a run that overflows its stack all the same reports: the reader's
// recursion is the only deep one, so in the decoding's own words.
inline constexpr std::string_view kStackExhausted = watchdog::types::kDecodeOutOfMemory;

// Calls `body(context)` on a stack of at least kDeepStackBytes. When the
// process's own stack may grow that far (the soft RLIMIT_STACK is at least
// that, or unlimited) that is a plain call; below it, `body` runs on a
// private mapping of that size with a guard page under it, mapped before
// `body` allocates anything, so that `body`'s own memory cannot leave too
// little for it. Should the mapping be refused, `body` runs on the process's
// stack as it is. On every road, a stack that runs out (the guard page, the
// limit, or memory to grow into) ends the run in a fatal report of
// kStackExhausted, never in a signal. Any other SIGSEGV, a fault elsewhere or
// one sent by another process, ends the process as SIGSEGV does by default.
void RunOnDeepStack(void (*body)(void* context), void* context);

// What the next RunOnDeepStack would ask the kernel first, done now: the
// overflow's handler installed on its own stack and SIGSEGV unblocked, and
// the stack limit read. The reader runs it before it is confined, so that
// its filter needs no rule for those calls. The next RunOnDeepStack takes
// what it found, once; without it, RunOnDeepStack asks for itself.
void PrepareDeepStack() noexcept;

// What a stack that runs out does instead of that report, from the fault
// handler: it must not allocate, and must end the process. For a process
// whose standard error is not its own to write to.
using StackExhaustedReport = void (*)() noexcept;
void SetStackExhaustedReport(StackExhaustedReport report) noexcept;

// The same for any callable, which may capture by reference.
template <typename Body>
void RunOnDeepStack(Body& body) {
  RunOnDeepStack([](void* context) { (*static_cast<Body*>(context))(); }, &body);
}

}  // namespace handler
