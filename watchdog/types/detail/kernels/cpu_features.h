// SPDX-License-Identifier: Apache-2.0
#ifndef WATCHDOG_TYPES_CPU_FEATURES_H
#define WATCHDOG_TYPES_CPU_FEATURES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Nonzero when AVX2 and POPCNT are usable. */
int WatchdogTypesCpuHasAvx2(void);

/* Nonzero when AVX-512 BW and VBMI2 (byte compaction) and BMI2 are usable. */
int WatchdogTypesCpuHasAvx512Compress(void);

#ifdef __cplusplus
}
#endif

#endif
