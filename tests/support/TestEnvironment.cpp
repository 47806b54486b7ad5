/*
 * Keeps one root path for the process, empty until setTemporaryRoot() stores one.
 */
#include "tests/support/TestEnvironment.h"

namespace VelloraTest {

namespace {
QString& rootStorage()
{
    static QString root;
    return root;
}
} // namespace

QString temporaryRoot() { return rootStorage(); }
void setTemporaryRoot(const QString& root) { rootStorage() = root; }

} // namespace VelloraTest
