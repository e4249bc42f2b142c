// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

#if defined(__x86_64__) && !defined(WATCHDOG_TYPES_NO_VECTOR)
#define WATCHDOG_TYPES_AVX2 1
#include "watchdog/types/detail/kernels/cpu_features.h"
#endif

namespace watchdog::types::detail {

// Which implementation of a vector kernel runs. Every kernel has a plain one,
// which any processor runs and which the others must match exactly.
// kAvx512 is kAvx2 with 64-byte AVX-512 loops where a kernel has them.
enum class Kernel : std::uint8_t { kPlain, kAvx2, kAvx512 };

// Whether the processor runs AVX2 (and POPCNT, which every AVX2 processor
// has). glibc asked the processor once at start-up; this reads its answer
// instead of asking again, which costs a trap to the hypervisor in a VM; the
// answer is kept, as hot loops ask per call.
inline bool HasAvx2() noexcept {
#if defined(WATCHDOG_TYPES_AVX2)
  static const bool kHas = WatchdogTypesCpuHasAvx2() != 0;
  return kHas;
#else
  return false;
#endif
}

// Whether the processor also compacts and permutes bytes in 64-byte vectors
// (AVX-512 BW, VBMI and VBMI2, with BMI2).
inline bool HasAvx512Compress() noexcept {
#if defined(WATCHDOG_TYPES_AVX2)
  static const bool kHas = HasAvx2() && WatchdogTypesCpuHasAvx512Compress() != 0;
  return kHas;
#else
  return false;
#endif
}

// The fastest kernel this processor runs.
inline Kernel BestKernel() noexcept {
  if (HasAvx512Compress()) return Kernel::kAvx512;
  return HasAvx2() ? Kernel::kAvx2 : Kernel::kPlain;
}

}  // namespace watchdog::types::detail
