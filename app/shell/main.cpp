/*
 * Hands the command line and CheckSIMDCompatibility to RunVellora and returns its result as exit
 * code.
 */
#include "app/shell/Startup.h"

#if defined(__SANITIZE_ADDRESS__)
#include "app/shell/LeakSuppressions.h"

extern "C" const char* __lsan_default_suppressions() { return VelloraLeakSuppressions(); }
#endif

int main(int argc, char** argv)
{
    return RunVellora(argc, argv, &CheckSIMDCompatibility);
}
