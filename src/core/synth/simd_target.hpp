#pragma once

// Compiler switches for the synthesiser's AVX2 kernel, kept in this one header.
// The release build targets plain x86-64; the AVX2 functions are compiled for
// that instruction set individually and only called after a run-time check.

#if defined(__x86_64__) || defined(_M_X64)
#define ZARN_HAS_AVX2_KERNEL 1
#include <immintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif
#else
#define ZARN_HAS_AVX2_KERNEL 0
#endif

#if defined(_MSC_VER) && !defined(__clang__)
// MSVC compiles AVX2 intrinsics in any function and has no flatten: force the
// kernel's small helpers inline instead.
#define ZARN_TARGET_AVX2
#define ZARN_FLATTEN
#define ZARN_KERNEL_INLINE __forceinline
#else
// GCC and Clang: the entry point is compiled for AVX2 and everything it calls
// is inlined into it, so the helpers shared with the portable kernel are
// compiled once per instruction set.
#define ZARN_TARGET_AVX2 __attribute__((target("avx2")))
#define ZARN_FLATTEN __attribute__((flatten))
#define ZARN_KERNEL_INLINE inline
#endif

namespace zarn {

#if ZARN_HAS_AVX2_KERNEL
// Whether the processor has AVX2 and the system saves its registers.
inline bool cpu_supports_avx2() {
#if defined(_MSC_VER) && !defined(__clang__)
  int info[4];
  __cpuid(info, 1);
  const bool os_saves_ymm = (info[2] & (1 << 27)) != 0 && (_xgetbv(0) & 0x6) == 0x6;  // OSXSAVE; XMM and YMM state
  if (!os_saves_ymm) return false;
  __cpuidex(info, 7, 0);
  return (info[1] & (1 << 5)) != 0;  // leaf 7, EBX bit 5: AVX2
#else
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#endif
}
#endif

}  // namespace zarn
