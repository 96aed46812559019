// The start-up hardening, tried in a child process so that the test
// process itself stays as it was.
#include "preflight/hardening.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(HardenProcess, LeavesNoCoreDumpAndNothingToTrace)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        harden_process();
        struct rlimit core;
        bool ok = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 && getrlimit(RLIMIT_CORE, &core) == 0 &&
                  core.rlim_cur == 0 && core.rlim_max == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(HideArgument, OverwritesEachByteInPlace)
{
    char argument[] = "--password=pa\xc3\xa9";
    char* value = argument + 11;
    hide_argument(value);
    EXPECT_STREQ(argument, "--password=****");
    hide_argument(nullptr);  // nothing to do
    char empty[] = "";
    hide_argument(empty);
    EXPECT_STREQ(empty, "");
}

} // namespace
