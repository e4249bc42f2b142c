// SPDX-License-Identifier: Apache-2.0
/* glibc's answer to which processor features are usable, read from what its
 * start-up already asked the processor. The header is C only (clang's C++
 * rejects its _Bool), so the questions are asked here. */
#include <sys/platform/x86.h>

#include "watchdog/types/detail/kernels/cpu_features.h"

int WatchdogTypesCpuHasAvx2(void) { return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(POPCNT); }

int WatchdogTypesCpuHasAvx512Compress(void) {
  return CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512_VBMI) &&
         CPU_FEATURE_ACTIVE(AVX512_VBMI2) && CPU_FEATURE_ACTIVE(BMI2);
}
