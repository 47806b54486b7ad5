// The processor check: vector levels and the widest kernels from identification bits.
#include <gtest/gtest.h>

#include "core/image/SIMDCompatibility.h"

// The register values are passed in as plain numbers, so levels above or below this machine's own
// can be checked on it.
TEST(ProcessorCheck, LevelFromIdentificationBits)
{
    // Bit positions in ECX of CPUID leaf 1. OSXSAVE tells that the system has enabled XGETBV,
    // without which XCR0 cannot be read.
    constexpr unsigned SSE3 = 1u << 0, SSE41 = 1u << 19, SSE42 = 1u << 20, OSXSAVE = 1u << 27, AVX = 1u << 28;
    // XCR0 bits 0 to 2 stand for x87, SSE and the upper YMM halves. 0x3 lacks bit 2, so AVX
    // registers would not survive a task switch.
    constexpr unsigned long long YmmEnabled = 0x7, XmmOnly = 0x3;
    struct Case {
        const char* name;
        unsigned maxLeaf, ecx;
        unsigned long long xcr0;
        SIMDCompatibility level;
    };
    const Case cases[] = {
        {"no leaf 1", 0, SSE3 | SSE41 | SSE42 | AVX | OSXSAVE, YmmEnabled, SIMDCompatibility::None},
        {"nothing", 1, 0, 0, SIMDCompatibility::None},
        {"SSE3", 1, SSE3, 0, SIMDCompatibility::SSE3},
        {"SSE4.1 without SSE4.2 and AVX", 1, SSE3 | SSE41, 0, SIMDCompatibility::SSE41},
        {"SSE4.2", 1, SSE3 | SSE41 | SSE42, 0, SIMDCompatibility::SSE42},
        {"AVX enabled by the system", 1, SSE3 | SSE41 | SSE42 | AVX | OSXSAVE, YmmEnabled, SIMDCompatibility::AVX},
        {"AVX alone, whatever the other bits", 13, AVX | OSXSAVE, YmmEnabled, SIMDCompatibility::AVX},
        {"AVX without OSXSAVE", 1, SSE3 | SSE41 | SSE42 | AVX, YmmEnabled, SIMDCompatibility::SSE42},
        {"AVX state not saved by the system", 1, SSE3 | SSE41 | SSE42 | AVX | OSXSAVE, XmmOnly,
         SIMDCompatibility::SSE42},
        {"AVX unusable, only SSE3 left", 1, SSE3 | AVX, YmmEnabled, SIMDCompatibility::SSE3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SIMDCompatibilityFromCpuid(c.maxLeaf, c.ecx, c.xcr0), c.level) << c.name;
}

TEST(ProcessorCheck, ThisMachineHasAtLeastSse3)
{
    // Every x86-64 processor this system supports has SSE3; the check must see it.
    EXPECT_GE(CheckSIMDCompatibility(), SIMDCompatibility::SSE3);
}

TEST(ProcessorCheck, AVX512FromIdentificationBits)
{
    // The two bits come from different places: OSXSAVE from ECX of leaf 1, AVX512F from EBX of
    // leaf 7, which is why the highest leaf must be at least 7.
    constexpr unsigned OSXSAVE = 1u << 27, AVX512F = 1u << 16;
    // AVX-512 needs bits 5 to 7 (opmask, upper ZMM halves, ZMM16 to 31) besides 0 to 2: 0xe0 +
    // 0x07 = 0xe7. NoOpmask is that less bit 5: 0xe7 - 0x20 = 0xc7.
    constexpr unsigned long long ZmmEnabled = 0xe7, YmmOnly = 0x7, NoOpmask = 0xc7;
    struct Case {
        const char* name;
        unsigned maxLeaf, ecx, leaf7Ebx;
        unsigned long long xcr0;
        bool avx512;
    };
    const Case cases[] = {
        {"enabled by the system", 13, OSXSAVE, AVX512F, ZmmEnabled, true},
        {"exactly leaf 7", 7, OSXSAVE, AVX512F, ZmmEnabled, true},
        {"no leaf 7: its bits mean nothing", 6, OSXSAVE, AVX512F, ZmmEnabled, false},
        {"not in the processor", 13, OSXSAVE, ~AVX512F, ZmmEnabled, false},
        {"without OSXSAVE", 13, 0, AVX512F, ZmmEnabled, false},
        {"ZMM state not saved by the system", 13, OSXSAVE, AVX512F, YmmOnly, false},
        {"opmask state not saved", 13, OSXSAVE, AVX512F, NoOpmask, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AVX512CompatibilityFromCpuid(c.maxLeaf, c.ecx, c.leaf7Ebx, c.xcr0), c.avx512) << c.name;
}
