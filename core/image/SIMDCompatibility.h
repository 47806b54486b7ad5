#pragma once
// The processor's vector level. The application refuses to start below SSE3;
// the display conversion picks its fastest kernel from it.

enum class SIMDCompatibility : int { None = 0, SSE3 = 1, SSE41 = 2, SSE42 = 3, AVX = 4 };

// The level of this processor (and operating system, for AVX).
SIMDCompatibility CheckSIMDCompatibility();

// The level from raw identification values: the highest cpuid leaf, ECX of
// leaf 1, and XCR0 as read by xgetbv (ignored unless ECX reports OSXSAVE).
// AVX counts only when the operating system saves the SSE and AVX register state.
SIMDCompatibility SIMDCompatibilityFromCpuid(unsigned int maxLeaf, unsigned int leaf1Ecx,
                                             unsigned long long xcr0);
