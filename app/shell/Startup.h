#pragma once
// The program's start-up, from the raw command line to the end of the event
// loop. The entry point only calls it; tests call it with their own processor
// check, so the refusal path runs on any machine.
#include "core/image/SIMDCompatibility.h"

// The maker's web domain: the organisation domain, the documentation pages
// and the page named by the processor refusal live under it.
extern const char* const VelloraWebDomain;

class QApplication;

// The "Fusion" style and the dark palette.
void ApplyVelloraLook(QApplication& application);

using SIMDCheckFunction = SIMDCompatibility (*)();

// Runs the application; the event loop's result, or -1 when the processor
// lacks SSE3 and the check was not skipped. `simdCheck` answers the
// processor's level (normally CheckSIMDCompatibility).
int RunVellora(int argc, char** argv, SIMDCheckFunction simdCheck);
