#pragma once
// For AddressSanitizer builds: the libraries that keep allocations until the
// process exits (Qt's platform and font plug-ins, D-Bus, the OpenCL runtime
// with its LLVM). They are not leaks of ours; the program and the test
// programs hand this list to LeakSanitizer.
inline const char* VelloraLeakSuppressions()
{
    return "leak:libqoffscreen\nleak:libfontconfig\nleak:libdbus\nleak:libpocl\nleak:libLLVM\n";
}
