#pragma once
// What the shared test main prepared for the running test case.
#include <QString>

namespace VelloraTest {

// The private temporary directory of this test process: HOME and working directory.
QString temporaryRoot();
void setTemporaryRoot(const QString& root);

// The source tree, for fixtures kept in the repository.
inline QString sourceDirectory() { return QStringLiteral(VELLORA_SOURCE_DIR); }

} // namespace VelloraTest
