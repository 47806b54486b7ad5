#pragma once
// The OpenCL program texts compiled into the library (core/ops/kernels/*.cl),
// zlib-compressed at build time, in the order in which the program is created.
namespace Vellora {

struct EmbeddedKernelSource {
    const char* name;
    const unsigned char* compressed;
    unsigned long compressedSize;
    unsigned long size; // of the inflated text
};

extern const EmbeddedKernelSource EmbeddedKernelSources[];
extern const unsigned int EmbeddedKernelSourceCount;

} // namespace Vellora
