#pragma once

namespace watchdog::types {

// Whether the processor runs AVX2, asked once per process.
inline bool HasAvx2() noexcept {
#if defined(__x86_64__)
  static const bool kHas = __builtin_cpu_supports("avx2") != 0;
  return kHas;
#else
  return false;
#endif
}

}  // namespace watchdog::types
