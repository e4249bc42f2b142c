#pragma once

namespace handler {

// The stack the envelope reader is given: its deepest nesting, run under
// AddressSanitizer, fits with room to spare.
inline constexpr unsigned long kDeepStackBytes = 8UL << 20U;

// Calls `body(context)` on a stack of at least kDeepStackBytes. When the
// process's own stack may grow that far (the soft RLIMIT_STACK is at least
// that, or unlimited) that is a plain call; below it, `body` runs on a
// private mapping of that size with a guard page under it. Should the
// mapping be refused, `body` runs on the process's stack as it is.
void RunOnDeepStack(void (*body)(void* context), void* context);

// The same for any callable, which may capture by reference.
template <typename Body>
void RunOnDeepStack(Body& body) {
  RunOnDeepStack([](void* context) { (*static_cast<Body*>(context))(); }, &body);
}

}  // namespace handler
