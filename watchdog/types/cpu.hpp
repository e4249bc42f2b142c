#pragma once

#include <cstdint>

#if defined(__x86_64__) && !defined(HANDLER_NO_VECTOR)
#define HANDLER_AVX2 1
#include <sys/platform/x86.h>
#endif

namespace watchdog::types {

// Which implementation of a vector kernel runs. Every kernel has a plain one,
// which any processor runs and which the others must match exactly.
enum class Kernel : std::uint8_t { kPlain, kAvx2 };

// Whether the processor runs AVX2 (and POPCNT, which every AVX2 processor
// has). glibc asked the processor once at start-up; this reads its answer
// instead of asking again, which costs a trap to the hypervisor in a VM; the
// answer is kept, as hot loops ask per call.
inline bool HasAvx2() noexcept {
#if defined(HANDLER_AVX2)
  static const bool kHas = CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(POPCNT);
  return kHas;
#else
  return false;
#endif
}

// The fastest kernel this processor runs.
inline Kernel BestKernel() noexcept { return HasAvx2() ? Kernel::kAvx2 : Kernel::kPlain; }

}  // namespace watchdog::types
