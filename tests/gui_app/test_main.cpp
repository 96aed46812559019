// The main of both window test programs. They run on the offscreen platform
// unless told otherwise, so they need no display. Started as the stage child
// of a test's launcher (test_machine.h), the program does the child's part
// instead. The in-process window tests share one application; the tests of
// the wizard's start (KORVANA_TESTS_MAKE_APPLICATION off) make their own.
#include <csignal>

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "test_machine.h"

int main(int argc, char** argv)
{
    // As the program does: a window gone must not kill its stage child.
    std::signal(SIGPIPE, SIG_IGN);
    if (std::optional<int> status = test_stage_child())
        return *status;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt warns at every start without a runtime folder (under ctest, and
    // when the build lists the tests): a private one for this run.
    QTemporaryDir runtime;
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR") && runtime.isValid())
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    testing::InitGoogleTest(&argc, argv);
#if KORVANA_TESTS_MAKE_APPLICATION
    QApplication app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
