// Test main shared by every test executable. Each test case runs in its own
// process (ctest + gtest_discover_tests), so everything set up here is private
// to one case: a fresh temporary directory serves as HOME, XDG config/data/
// cache/runtime directories and working directory, and is removed afterwards.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>


#if defined(__SANITIZE_ADDRESS__)
#include "app/shell/LeakSuppressions.h"

extern "C" const char* __lsan_default_suppressions() { return VelloraLeakSuppressions(); }
#endif

#if defined(__SANITIZE_THREAD__)
#include <tbb/global_control.h>

// Libraries not built with ThreadSanitizer whose own bookkeeping looks racy:
// oneTBB's scheduler (the memory functions it calls, and its task objects,
// recycled between threads by its own allocator: only races whose innermost
// frame is TBB's), Qt's thread pool taking its threads down (their last
// wake-up goes through Qt's own futex mutex, which the sanitizer does not
// see), and, for the same reason, the memory functions Qt and GLib call on
// their own data and the shared state of a QtConcurrent task: its queueing,
// its result and its release on whichever thread drops it last. The work
// queue makes its own hand-overs known (BackgroundWorkQueue.cpp), so a job's
// accesses and ours stay checked.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libtbb.so.12\n"
           "race_top:tbb::detail::\n"
           "race:QThreadPoolPrivate::reset\n"
           "race:QWaitCondition::~QWaitCondition\n"
           "called_from_lib:libQt5Core.so.5\n"
           "called_from_lib:libQt5Gui.so.5\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "race_top:QtConcurrent::RunFunctionTask\n"
           "race:QFutureInterface\n"
           "race:ResultStoreBase\n"
           "race:ResultIteratorBase\n"
           "race:QCoreApplicationPrivate::sendPostedEvents\n"
           "race:QCoreApplication::removePostedEvents\n";
}
#endif

namespace {

std::string makeDirectory(const std::string& path)
{
    ::mkdir(path.c_str(), 0700);
    return path;
}

} // namespace

int main(int argc, char** argv)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vellora-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string root = pattern;
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", makeDirectory(root + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", makeDirectory(root + "/.local-share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", makeDirectory(root + "/.cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", makeDirectory(root + "/.runtime").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (::chdir(root.c_str()) != 0) {
        std::perror("chdir");
        return 2;
    }

    ::testing::InitGoogleTest(&argc, argv);

#if defined(__SANITIZE_THREAD__)
    // Nor is its task hand-over seen: under ThreadSanitizer every parallel
    // loop runs on its calling thread, so only our own threads meet.
    tbb::global_control serialLoops(tbb::global_control::max_allowed_parallelism, 1);
#endif

    int result = 0;
    {
#ifdef VELLORA_TEST_NO_APPLICATION
        result = RUN_ALL_TESTS();
#else
        QApplication application(argc, argv);
        QCoreApplication::setOrganizationName("Tessmark");
        QCoreApplication::setApplicationName("Vellora");
        QSettings::setDefaultFormat(QSettings::IniFormat);
        result = RUN_ALL_TESTS();
#endif
    }

    if (!std::getenv("VELLORA_KEEP_TEST_DIR"))
        QDir(QString::fromStdString(root)).removeRecursively();
    return result;
}
