// SPDX-License-Identifier: Apache-2.0
// Wiping the vector registers once the secret is digested.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Zeroes every vector register this processor has and its kernel saves (by
// CPUID and XCR0, not by what the C library was told to use; and, with
// AVX-512, the mask registers): what copying, trimming and hashing a text
// left there would otherwise stay for the rest of the run, as nothing else
// the process does overwrites them all.
void HandlerClearVectorRegisters(void);

#ifdef __cplusplus
}
#endif
