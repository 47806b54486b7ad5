#include "core/image/SIMDCompatibility.h"

#include <cpuid.h>

namespace {

constexpr unsigned int Sse3Bit = 1u << 0;
constexpr unsigned int Sse41Bit = 1u << 19;
constexpr unsigned int Sse42Bit = 1u << 20;
constexpr unsigned int OsxsaveBit = 1u << 27;
constexpr unsigned int AvxBit = 1u << 28;
constexpr unsigned long long XmmYmmState = 0x6; // XCR0 bits 1 (SSE) and 2 (AVX)

unsigned long long readXcr0()
{
    unsigned int eax = 0, edx = 0;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<unsigned long long>(edx) << 32) | eax;
}

} // namespace

SIMDCompatibility SIMDCompatibilityFromCpuid(unsigned int maxLeaf, unsigned int leaf1Ecx, unsigned long long xcr0)
{
    if (maxLeaf == 0)
        return SIMDCompatibility::None;
    const bool osSavesAvx = (leaf1Ecx & OsxsaveBit) && (xcr0 & XmmYmmState) == XmmYmmState;
    if ((leaf1Ecx & AvxBit) && osSavesAvx)
        return SIMDCompatibility::AVX;
    if (leaf1Ecx & Sse42Bit)
        return SIMDCompatibility::SSE42;
    if (leaf1Ecx & Sse41Bit)
        return SIMDCompatibility::SSE41;
    if (leaf1Ecx & Sse3Bit)
        return SIMDCompatibility::SSE3;
    return SIMDCompatibility::None;
}

SIMDCompatibility CheckSIMDCompatibility()
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    const unsigned int maxLeaf = eax;
    if (maxLeaf == 0)
        return SIMDCompatibility::None;
    __cpuid(1, eax, ebx, ecx, edx);
    // xgetbv faults unless the OS enabled it, which OSXSAVE reports.
    const unsigned long long xcr0 = (ecx & OsxsaveBit) ? readXcr0() : 0;
    return SIMDCompatibilityFromCpuid(maxLeaf, ecx, xcr0);
}
