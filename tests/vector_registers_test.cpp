// SPDX-License-Identifier: Apache-2.0
// The register wipe clears every vector register the processor has, whatever
// the C library was told to use: ctest also runs these with GLIBC_TUNABLES
// taking AVX-512, and AVX2 and AVX, away from its view.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "app/vector_registers.h"

namespace {

#if defined(__x86_64__)

bool supports(bool avx512) {
  __builtin_cpu_init();
  return avx512 ? __builtin_cpu_supports("avx512f") != 0 : __builtin_cpu_supports("avx") != 0;
}

bool allZero(const unsigned char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// All ones in the whole of ymm15, the upper half that SSE code leaves alone
// included; after the wipe, none. Nothing but the call runs between the
// statements: they touch no register the compiler allots around a call.
TEST(VectorRegisters, WipeClearsTheUpperHalvesWithAvx) {
  if (!supports(false)) GTEST_SKIP() << "this processor (or its kernel) has no AVX registers";
  alignas(32) unsigned char after[32];
  __asm__ volatile("vcmpps $15, %%ymm15, %%ymm15, %%ymm15" ::: "xmm15");  // true: all ones
  HandlerClearVectorRegisters();
  __asm__ volatile("vmovdqu %%ymm15, %0" : "=m"(after));
  EXPECT_TRUE(allZero(after, sizeof after));
}

// The same for zmm16 and zmm31, which vzeroall leaves, and for a mask.
TEST(VectorRegisters, WipeClearsRegisters16To31AndTheMasksWithAvx512) {
  if (!supports(true)) GTEST_SKIP() << "this processor (or its kernel) has no AVX-512 registers";
  alignas(64) unsigned char zmm16[64];
  alignas(64) unsigned char zmm31[64];
  std::uint16_t k3 = 0;
  __asm__ volatile(
      "vpternlogd $0xFF, %%zmm16, %%zmm16, %%zmm16\n\t"
      "vpternlogd $0xFF, %%zmm31, %%zmm31, %%zmm31\n\t"
      "kxnorw %%k3, %%k3, %%k3" ::
          : "memory");
  HandlerClearVectorRegisters();
  __asm__ volatile("vmovdqu64 %%zmm16, %0\n\tvmovdqu64 %%zmm31, %1\n\tkmovw %%k3, %k2"
                   : "=m"(zmm16), "=m"(zmm31), "=r"(k3));
  EXPECT_TRUE(allZero(zmm16, sizeof zmm16));
  EXPECT_TRUE(allZero(zmm31, sizeof zmm31));
  EXPECT_EQ(k3, 0U);
}

#endif

}  // namespace
