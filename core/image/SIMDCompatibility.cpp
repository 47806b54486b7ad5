/*
 * Turns the processor's cpuid values and XCR0 into either a vector level or a yes or no for
 * AVX-512. The two checks without arguments gather the raw values through identify() and pass them
 * to the FromCpuid functions, which depend on nothing but their arguments. A processor feature bit
 * is not enough for AVX or AVX-512: the operating system must also have enabled saving of the
 * wider registers.
 */
#include "core/image/SIMDCompatibility.h"

#include <cpuid.h>

namespace {

constexpr unsigned int Sse3Bit = 1u << 0;
constexpr unsigned int Sse41Bit = 1u << 19;
constexpr unsigned int Sse42Bit = 1u << 20;
constexpr unsigned int OsxsaveBit = 1u << 27;
constexpr unsigned int AvxBit = 1u << 28;
constexpr unsigned int Avx512FoundationBit = 1u << 16; // EBX of leaf 7
constexpr unsigned long long XmmYmmState = 0x6; // XCR0 bits 1 (SSE) and 2 (AVX)
// XCR0 bits 1 and 2, and 5 to 7: the opmask registers and both parts of the ZMM state.
constexpr unsigned long long Avx512State = 0xe6;

// xgetbv takes the register number in ECX, 0 for XCR0, and returns the value split over EDX (high
// half) and EAX (low half).
unsigned long long readXcr0()
{
    unsigned int eax = 0, edx = 0;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<unsigned long long>(edx) << 32) | eax;
}

// The identification values the answers are made from.
struct Identification {
    unsigned int maxLeaf = 0;
    unsigned int leaf1Ecx = 0;
    unsigned int leaf7Ebx = 0;
    unsigned long long xcr0 = 0;
};

Identification identify()
{
    Identification id;
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    id.maxLeaf = eax;
    if (id.maxLeaf == 0)
        return id;
    __cpuid(1, eax, ebx, ecx, edx);
    id.leaf1Ecx = ecx;
    // xgetbv faults unless the OS enabled it, which OSXSAVE reports.
    id.xcr0 = (ecx & OsxsaveBit) ? readXcr0() : 0;
    // Intel processors answer a leaf above their maximum with the data of the highest basic leaf,
    // which would be misread here as feature bits.
    if (id.maxLeaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        id.leaf7Ebx = ebx;
    }
    return id;
}

} // namespace

SIMDCompatibility SIMDCompatibilityFromCpuid(unsigned int maxLeaf, unsigned int leaf1Ecx, unsigned long long xcr0)
{
    if (maxLeaf == 0)
        return SIMDCompatibility::None;
    // Both state bits are required: an XCR0 of 0x7 masks to 0x6 and passes, while 0x3 masks to 0x2
    // and the answer drops to the best SSE level.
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
    const Identification id = identify();
    return SIMDCompatibilityFromCpuid(id.maxLeaf, id.leaf1Ecx, id.xcr0);
}

bool AVX512CompatibilityFromCpuid(unsigned int maxLeaf, unsigned int leaf1Ecx, unsigned int leaf7Ebx,
                                  unsigned long long xcr0)
{
    const bool osSavesAvx512 = (leaf1Ecx & OsxsaveBit) && (xcr0 & Avx512State) == Avx512State;
    return maxLeaf >= 7 && (leaf7Ebx & Avx512FoundationBit) && osSavesAvx512;
}

bool CheckAVX512Compatibility()
{
    const Identification id = identify();
    return AVX512CompatibilityFromCpuid(id.maxLeaf, id.leaf1Ecx, id.leaf7Ebx, id.xcr0);
}
