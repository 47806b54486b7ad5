#pragma once
// One test of this program run again in a child process, for a case that
// changes the whole process (a resource limit, a refused thread, the dynamic
// linker's log) or must see it end. The child knows itself by the variables
// added to its environment.
#include <QPair>
#include <QString>
#include <QVector>

#include "tests/support/HangTimeout.h"

namespace VelloraTest {

struct ChildTestRun {
    bool finished = false; // within the time allowed
    bool passed = false;   // ended normally, status 0, its one test passed
    QString output;        // standard output and error together
};

ChildTestRun RunTestInChild(const QString& test, const QVector<QPair<QString, QString>>& variables,
                            int timeoutMs = HangTimeoutMs);

} // namespace VelloraTest
