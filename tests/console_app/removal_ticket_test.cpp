// The removal's private credentials cache: made private, gone afterwards
// whatever way the program ends, and seen by the stages only.
#include "console_app/removal_ticket.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/stage_signals.h"
#include "preflight/local_checks.h"  // ENROLMENT_FILE

namespace {

// lstat does not follow a symbolic link, so a dangling link left behind still counts as existing.
bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(PrivateCache, IsAFolderOfItsOwnThatGoesWithWhatItHolds)
{
    ScratchFolder scratch("removal-ticket");
    std::string folder;
    {
        // The cache lives only in this block, so its destructor has run by the time the folder is
        // looked for again. The path is kept outside for that check.
        PrivateCache cache(scratch.path());
        ASSERT_TRUE(cache.ok()) << cache.error();
        folder = cache.folder();
        EXPECT_EQ(folder.rfind(scratch.path() + "/korvana-join-ticket.", 0), 0u) << folder;
        EXPECT_EQ(cache.name(), "FILE:" + folder + "/ccache");
        struct stat st;
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        // The mask drops the file type and keeps the permission bits with the set-id and sticky
        // ones, so any extra bit fails the comparison.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, geteuid());
        std::ofstream(folder + "/ccache") << "ticket";
        // A second file beside the ticket shows that the clean-up takes whatever the folder holds,
        // not just ccache.
        std::ofstream(folder + "/other") << "x";
    }
    EXPECT_FALSE(exists(folder));
    // The parent does not exist, so no folder can be made. The constructor does not throw; the
    // failure is read from ok() and error().
    PrivateCache failed(scratch.path() + "/missing/parent");
    EXPECT_FALSE(failed.ok());
    EXPECT_FALSE(failed.error().empty());
}

// In a child with the program's stop-signal set-up: makes a cache under
// `parent` with a ticket file in it, says its folder on `out`, then waits
// for a stop signal, outside a run or within one (`in_run`), and ends by it
// as the program does.
[[noreturn]] void hold_a_cache(const std::string& parent, int out, bool in_run)
{
    forward_stop_signals();
    PrivateCache cache(parent);
    std::ofstream(cache.folder() + "/ccache") << "ticket";
    if (in_run)
        begin_recorded_run();
    // This line also tells the parent that all is ready: the ticket file is there and, with
    // in_run, the run has begun. Sent earlier, the signal could arrive before there was anything
    // to clean up.
    const std::string line = cache.folder() + "\n";
    if (write(out, line.data(), line.size()) < 0)
        _exit(3);
    // Waits about ten seconds at most, 1000 times 10 ms, so that a lost signal cannot leave the
    // child running for good. The exit code 4 then differs from a death by signal.
    for (int i = 0; i < 1000; ++i) {
        if (int sig = stop_signal_seen())
            end_by_stop_signal(sig);  // as run_stages does once it has recorded the stop
        usleep(10 * 1000);
    }
    _exit(4);
}

TEST(PrivateCache, IsGoneWhenTheProgramEndsByAStopSignal)
{
    for (bool in_run : {false, true}) {
        SCOPED_TRACE(in_run ? "within a run" : "outside a run");
        ScratchFolder scratch("removal-ticket");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            hold_a_cache(scratch.path(), fds[1], in_run);
        }
        // With the parent's copy of the write end closed, a child that dies early gives end of
        // file, and the read loop ends instead of blocking.
        close(fds[1]);
        std::string folder;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            folder += c;
        close(fds[0]);
        ASSERT_TRUE(exists(folder + "/ccache")) << folder;
        kill(child, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The child must die by SIGTERM itself; an ordinary exit, such as codes 3 and 4 above,
        // fails here.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        EXPECT_FALSE(exists(folder));
    }
}

TEST(RemovalTicket, GivesThePrivateCacheToTheStagesOnly)
{
    if (access(ENROLMENT_FILE, F_OK) == 0)
        GTEST_SKIP() << "this machine is enrolled: the proof would ask its KDC";
    ScratchFolder scratch("removal-ticket");
    setenv("KRB5CCNAME", "FILE:/tmp/the-callers-own", 1);
    // The dollar sign reaches the stage's own shell unexpanded, so the output is the value in the
    // stage's environment and not in the test's.
    const std::string shown = "printf %s \"$KRB5CCNAME\"";
    {
        RemovalTicket plain(std::nullopt, std::nullopt);
        EXPECT_EQ(plain.runner()(shown).output, "FILE:/tmp/the-callers-own") << "the default cache, as given";
    }
    std::string folder;
    {
        RemovalTicket ticket(std::string("admin"), Secret(std::string("secret")), "", scratch.path());
        // Without the enrolment file the proof is refused, and the refusal names that file. The
        // cache is there all the same and lasts as long as the ticket object.
        const std::optional<std::string> refusal = ticket.prove();
        ASSERT_TRUE(refusal);
        EXPECT_NE(refusal->find(ENROLMENT_FILE), std::string::npos) << *refusal;
        ASSERT_TRUE(ticket.cache());
        folder = ticket.cache()->folder();
        EXPECT_EQ(ticket.runner()(shown).output, ticket.cache()->name());
        EXPECT_STREQ(getenv("KRB5CCNAME"), "FILE:/tmp/the-callers-own") << "ours unchanged";
    }
    EXPECT_FALSE(exists(folder));
    unsetenv("KRB5CCNAME");
}

} // namespace
