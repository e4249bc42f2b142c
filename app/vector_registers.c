// SPDX-License-Identifier: Apache-2.0
// Wiping the vector registers once the secret is digested.
#include "app/vector_registers.h"

/* In C: glibc's header of the processor features it found is C only. */
#if defined(__x86_64__)
#include <sys/platform/x86.h>

/* The registers the compiler knows of without AVX-512. */
#define HANDLER_XMM_CLOBBERS                                                               \
  "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", \
      "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"

/* XCR0's state components: SSE (bit 1), AVX's upper halves (2), and
 * AVX-512's mask registers (5), upper halves of 0-15 (6) and 16-31 (7). */
#define HANDLER_XCR0_AVX 0x06U
#define HANDLER_XCR0_AVX512 0xE6U

/* What the wipe must clear: what the processor has and the kernel saves for
 * this process (XCR0), whatever glibc was told to use at start-up
 * (GLIBC_TUNABLES, from the host's environment): code that chooses for
 * itself still leaves data in registers that glibc is told not to use. What
 * the processor has is CPUID's answer as glibc read it at start-up ("present",
 * which the tunables leave alone, unlike "active"): asking CPUID again traps
 * to the hypervisor in a virtual machine, microseconds a run. */
struct HandlerVectorState {
  int avx;
  int avx512;
  int avx512bw;
};

static struct HandlerVectorState vectorState(void) {
  struct HandlerVectorState state = {0, 0, 0};
  if (!CPU_FEATURE_PRESENT(OSXSAVE)) return state;
  unsigned xcr0 = 0;
  unsigned xcr0_high = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  state.avx = CPU_FEATURE_PRESENT(AVX) && (xcr0 & HANDLER_XCR0_AVX) == HANDLER_XCR0_AVX;
  state.avx512 = state.avx && CPU_FEATURE_PRESENT(AVX512F) &&
                 (xcr0 & HANDLER_XCR0_AVX512) == HANDLER_XCR0_AVX512;
  state.avx512bw = state.avx512 && CPU_FEATURE_PRESENT(AVX512BW);
  return state;
}

void HandlerClearVectorRegisters(void) {
  const struct HandlerVectorState state = vectorState();
  /* glibc's string functions use registers 16 to 31 where AVX-512 is there,
   * which vzeroall leaves; the compiler allots none of them in this build. */
  if (state.avx512) {
    __asm__ volatile(
        "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
        "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
        "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
        "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
        "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
        "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
        "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
        "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31\n\t"
        "kxorw %%k1, %%k1, %%k1\n\tkxorw %%k2, %%k2, %%k2\n\tkxorw %%k3, %%k3, %%k3\n\t"
        "kxorw %%k4, %%k4, %%k4\n\tkxorw %%k5, %%k5, %%k5\n\tkxorw %%k6, %%k6, %%k6\n\t"
        "kxorw %%k7, %%k7, %%k7\n\tkxorw %%k0, %%k0, %%k0" ::
            : "memory");
    if (state.avx512bw) {
      __asm__ volatile(
          "kxorq %%k0, %%k0, %%k0\n\tkxorq %%k1, %%k1, %%k1\n\tkxorq %%k2, %%k2, %%k2\n\t"
          "kxorq %%k3, %%k3, %%k3\n\tkxorq %%k4, %%k4, %%k4\n\tkxorq %%k5, %%k5, %%k5\n\t"
          "kxorq %%k6, %%k6, %%k6\n\tkxorq %%k7, %%k7, %%k7" ::
              : "memory");
    }
  }
  /* With AVX, all of registers 0 to 15, whatever their width; else their
   * 128 bits, all there is. */
  if (state.avx) {
    __asm__ volatile("vzeroall" ::: HANDLER_XMM_CLOBBERS);
  } else {
    __asm__ volatile(
        "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
        "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
        "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
        "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
        "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
        "pxor %%xmm15, %%xmm15" ::
            : HANDLER_XMM_CLOBBERS);
  }
}

#elif defined(__aarch64__)

/* The 32 SIMD registers, all 128 bits (no SVE is used). The low halves of
 * v8 to v15 belong to the caller: named as clobbered, they are saved and put
 * back around this, holding only what the caller kept there. */
void HandlerClearVectorRegisters(void) {
  __asm__ volatile(
      "movi v0.16b, #0\n\tmovi v1.16b, #0\n\tmovi v2.16b, #0\n\tmovi v3.16b, #0\n\t"
      "movi v4.16b, #0\n\tmovi v5.16b, #0\n\tmovi v6.16b, #0\n\tmovi v7.16b, #0\n\t"
      "movi v8.16b, #0\n\tmovi v9.16b, #0\n\tmovi v10.16b, #0\n\tmovi v11.16b, #0\n\t"
      "movi v12.16b, #0\n\tmovi v13.16b, #0\n\tmovi v14.16b, #0\n\tmovi v15.16b, #0\n\t"
      "movi v16.16b, #0\n\tmovi v17.16b, #0\n\tmovi v18.16b, #0\n\tmovi v19.16b, #0\n\t"
      "movi v20.16b, #0\n\tmovi v21.16b, #0\n\tmovi v22.16b, #0\n\tmovi v23.16b, #0\n\t"
      "movi v24.16b, #0\n\tmovi v25.16b, #0\n\tmovi v26.16b, #0\n\tmovi v27.16b, #0\n\t"
      "movi v28.16b, #0\n\tmovi v29.16b, #0\n\tmovi v30.16b, #0\n\tmovi v31.16b, #0" ::
          : "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12", "v13",
            "v14", "v15", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25",
            "v26", "v27", "v28", "v29", "v30", "v31");
}

#else

void HandlerClearVectorRegisters(void) {}

#endif
