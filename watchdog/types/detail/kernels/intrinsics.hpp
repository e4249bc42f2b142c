// SPDX-License-Identifier: Apache-2.0
#pragma once

// The x86 vector intrinsics. GCC 12 warns about its own AVX-512 headers,
// where some results start from an undefined vector; the warnings point into
// the header, so they are silenced for the header alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
