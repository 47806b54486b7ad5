#pragma once
// What the shared test main prepared for the running test case.
#include <QString>
#include <QtGlobal>

namespace VelloraTest {

// The private temporary directory of this test process: the test main made it
// HOME and the working directory.
inline QString temporaryRoot() { return qEnvironmentVariable("HOME"); }

} // namespace VelloraTest
