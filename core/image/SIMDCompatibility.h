#pragma once
// The processor check: the vector level, and whether the widest kernels run.
// The application refuses to start below SSE3; every kernel chosen at run time
// (display packing, blur) is chosen from these answers.
#include "core/VelloraExport.h"

enum class SIMDCompatibility : int { None = 0, SSE3 = 1, SSE41 = 2, SSE42 = 3, AVX = 4 };

// The level of this processor (and operating system, for AVX).
VELLORA_EXPORT SIMDCompatibility CheckSIMDCompatibility();

// The level from raw identification values: the highest cpuid leaf, ECX of
// leaf 1, and XCR0 as read by xgetbv (ignored unless ECX reports OSXSAVE).
// AVX counts only when the operating system saves the SSE and AVX register state.
VELLORA_EXPORT SIMDCompatibility SIMDCompatibilityFromCpuid(unsigned int maxLeaf, unsigned int leaf1Ecx,
                                                            unsigned long long xcr0);

// Whether AVX-512 Foundation code runs on this processor and operating system.
// No level of its own: only the widest kernels ask, before the level.
VELLORA_EXPORT bool CheckAVX512Compatibility();

// The same from raw identification values: the highest cpuid leaf, ECX of leaf
// 1, EBX of leaf 7 and XCR0 (ignored unless ECX reports OSXSAVE). Counts only
// when the operating system saves the SSE, AVX and AVX-512 register state.
VELLORA_EXPORT bool AVX512CompatibilityFromCpuid(unsigned int maxLeaf, unsigned int leaf1Ecx, unsigned int leaf7Ebx,
                                                 unsigned long long xcr0);
