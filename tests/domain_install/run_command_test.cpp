#include "domain_install/utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// What a caller with nothing to record does with a stage: runs it and, when
// a stop signal arrived meanwhile, ends the program by it.
CommandResult run_then_end_by_a_stop_signal(const std::string& line)
{
    CommandResult result = run_command(line);
    if (result.stop_signal != 0)
        end_by_stop_signal(result.stop_signal);
    return result;
}

TEST(RunCommand, ReturnsTheStatusAndTheOutputOfTheShell)
{
    struct Case {
        const char* command;
        std::string output;
        int status;
    } cases[] = {
        {"", "", 0},                              // the empty line does nothing
        {"true", "", 0},                          // no output is empty text
        {"printf 'a\\nb'", "a\nb", 0},            // no line end is added or cut
        {"echo out; exit 3", "out\n", 3},
        {"exit 255", "", 255},
        {"no-such-command-korvana", "", 127},     // the shell's own failure
        {"if then", "", 2},                       // a syntax error
        {"printf '\\377\\376\\000x'", std::string("\xff\xfe\0x", 4), 0},  // not UTF-8, with a NUL
        {"kill -TERM $$", "", -SIGTERM},          // the shell itself was killed
        {"kill -KILL $$", "", -SIGKILL},
        {"sh -c 'kill -KILL $$'; exit $?", "", 128 + SIGKILL},  // only the command was killed
    };
    for (const Case& c : cases) {
        CommandResult r = run_command(c.command);
        EXPECT_EQ(r.output, c.output) << c.command;
        EXPECT_EQ(r.status, c.status) << c.command;
    }
}

TEST(RunCommand, GivesTheStageAVariableThatTheProgramDoesNotHave)
{
    setenv("KORVANA_TEST_SHADOWED", "ours", 1);
    const CommandResult set = run_command_in("printf '%s %s' \"$KORVANA_TEST_ONLY\" \"$KORVANA_TEST_SHADOWED\"",
                                             {"KORVANA_TEST_ONLY=stage", "KORVANA_TEST_SHADOWED=theirs"});
    EXPECT_EQ(set.status, 0);
    EXPECT_EQ(set.output, "stage theirs") << "added, and replacing ours, once";
    EXPECT_EQ(run_command("env | grep -c '^KORVANA_TEST_SHADOWED='").output, "1\n");
    EXPECT_EQ(run_command_in("env | grep -c '^KORVANA_TEST_SHADOWED='", {"KORVANA_TEST_SHADOWED=x"}).output, "1\n");
    EXPECT_EQ(getenv("KORVANA_TEST_ONLY"), nullptr);
    EXPECT_STREQ(getenv("KORVANA_TEST_SHADOWED"), "ours");
    unsetenv("KORVANA_TEST_SHADOWED");
}

TEST(RunCommand, LetsStandardErrorPassThroughUncaptured)
{
    testing::internal::CaptureStderr();
    CommandResult r = run_command("echo to-stderr >&2; echo to-stdout");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.output, "to-stdout\n");
    EXPECT_EQ(err, "to-stderr\n");
}

TEST(RunCommand, PassesStandardErrorOnAsItComesAndKeepsItsEndWhenOursIsNotATerminal)
{
    struct Case {
        const char* command;
        std::size_t passed_on, kept;  // bytes
        bool cut;                     // bytes before the kept ones were dropped
        const char* output;
    } cases[] = {
        {"echo why >&2; echo out", 4, 4, false, "out\n"},
        // More than a pipe holds, and more than is kept: read as it comes.
        {"head -c 300000 /dev/zero | tr '\\0' e >&2; echo done", 300000, ERRORS_KEPT, true, "done\n"},
        // Standard output closed first: standard error is still read.
        {"exec >&-; head -c 300000 /dev/zero | tr '\\0' e >&2", 300000, ERRORS_KEPT, true, ""},
        // Exactly as much as is kept loses nothing.
        {"head -c 16384 /dev/zero | tr '\\0' e >&2", ERRORS_KEPT, ERRORS_KEPT, false, ""},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        CommandResult r = run_command(c.command);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.size(), c.passed_on) << c.command;
        EXPECT_EQ(r.errors.size(), c.kept) << c.command;
        EXPECT_EQ(r.errors_cut, c.cut) << c.command;
        EXPECT_EQ(err.substr(err.size() - r.errors.size()), r.errors) << c.command;
        EXPECT_EQ(r.output, c.output) << c.command;
    }
}

TEST(RunCommand, DoesNotWaitForAProcessLeftHoldingStandardError)
{
    testing::internal::CaptureStderr();
    auto start = std::chrono::steady_clock::now();
    CommandResult r = run_command("(sleep 3; echo late >&2) >/dev/null & echo now >&2");
    auto took = std::chrono::steady_clock::now() - start;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.errors, "now\n");
    EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(RunCommand, KeepsNoUnfinishedLineOfStandardErrorThatAProcessLeftBehindMayGoOnWith)
{
    const struct {
        const char* command;
        const char* kept;
    } cases[] = {
        // The job may still write the rest of the line (of a password).
        {"(sleep 1) >/dev/null & printf 'whole\\npassword: hun' >&2", "whole\n"},
        {"(sleep 1) >/dev/null & printf 'no line end' >&2", ""},
        // With no one left to write it, the last line stands as it was written.
        {"printf 'whole\\nlast' >&2", "whole\nlast"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        CommandResult r = run_command(c.command);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.errors, c.kept) << c.command;
    }
}

TEST(RunCommand, LeavesStandardErrorToATerminal)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    int saved = dup(2);
    dup2(terminal, 2);
    CommandResult r = run_command("echo seen >&2");
    dup2(saved, 2);
    close(saved);
    close(terminal);
    char shown[64] = {};
    ssize_t n = read(master, shown, sizeof shown - 1);
    close(master);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(std::string(shown, n > 0 ? static_cast<std::size_t>(n) : 0), "seen\r\n");
}

TEST(RunCommand, GivesTheChildOurStandardInput)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "from-stdin\n", 11), 11);
    close(fds[1]);
    int saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    CommandResult r = run_command("read line; echo \"got $line\"");
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(r.output, "got from-stdin\n");
}

TEST(RunCommand, CapturesALargeOutputWhole)
{
    CommandResult r = run_command("head -c 50000000 /dev/zero | tr '\\0' x; printf end");
    ASSERT_EQ(r.status, 0);
    std::string_view output = r.output;
    ASSERT_EQ(output.size(), 50000003u);
    EXPECT_EQ(output.find_first_not_of('x'), 50000000u);
    EXPECT_EQ(output.substr(50000000), "end");
}

TEST(RunCommand, WaitsForABackgroundProcessHoldingTheOutputOpen)
{
    auto start = std::chrono::steady_clock::now();
    CommandResult r = run_command("(sleep 1; echo late) & echo early");
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.output, "early\nlate\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
}

// The descriptors that the shell was given, listed by a child of it so that
// the listing's own descriptor is not among them.
std::string descriptors_seen()
{
    return std::string(std::string_view(run_command("ls /proc/$$/fd").output));
}

TEST(RunCommand, PassesOnlyTheThreeStandardDescriptors)
{
    // Descriptors of our own, with and without close-on-exec, as the toolkit
    // or a library might leave them.
    int plain = open("/dev/null", O_RDONLY);
    int cloexec = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int high = fcntl(plain, F_DUPFD, 100);
    ASSERT_GE(plain, 3);
    ASSERT_GE(high, 100);
    EXPECT_EQ(descriptors_seen(), "0\n1\n2\n");
    close(plain);
    close(cloexec);
    close(high);
}

TEST(RunCommand, WorksWithStandardInputAndOutputClosed)
{
    // The pipe must never land on 0 or 1 itself.
    int saved_in = dup(0), saved_out = dup(1);
    close(0);
    close(1);
    CommandResult r = run_command("echo captured");
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    close(saved_in);
    close(saved_out);
    EXPECT_EQ(r.output, "captured\n");
    EXPECT_EQ(r.status, 0);
}

TEST(RunCommand, RefusesALineWithANulInsteadOfRunningPartOfIt)
{
    CommandResult r = run_command(std::string("echo ran\0; echo rest", 20));
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.status, 127);
}

TEST(RunCommand, RetriesAReadInterruptedByASignal)
{
    struct sigaction action = {}, old = {};
    action.sa_handler = [](int) {};
    sigaction(SIGALRM, &action, &old);  // no SA_RESTART: read and wait see EINTR
    timer_t timer;
    struct sigevent event = {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &event, &timer), 0);
    struct itimerspec every = {{0, 5000000}, {0, 5000000}};
    timer_settime(timer, 0, &every, nullptr);
    CommandResult r = run_command("echo a; sleep 0.3; echo b");
    timer_delete(timer);
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(r.output, "a\nb\n");
    EXPECT_EQ(r.status, 0);
}

// How a child process ended, and what it reported before that.
struct ChildEnd {
    int wait_status = 0;
    std::string report;
};

// Runs `body` in a child process, so that signal dispositions, the session
// and the terminal of this test program stay as they are. `body` writes its
// findings to the descriptor it is given; the child then exits with 0.
ChildEnd in_child(const std::function<void(int report)>& body)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        body(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    ChildEnd end;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        end.report.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, &end.wait_status, 0);
    return end;
}

void report_result(int fd, const CommandResult& r)
{
    dprintf(fd, "%d:%s|", r.status, r.output.data());
}

bool killed_by(const ChildEnd& end, int sig)
{
    return WIFSIGNALED(end.wait_status) && WTERMSIG(end.wait_status) == sig;
}

// The shell's view of itself: "PID PGRP TPGID BLOCKED IGNORED", the last two
// as hexadecimal signal masks.
const char SELF_VIEW[] =
    "set -- $(cut -d' ' -f5,8 /proc/$$/stat);"
    "printf '%s %s %s %s %s' $$ $1 $2 $(sed -n 's/^Sig\\(Ign\\|Blk\\):\t//p' /proc/$$/status)";

struct SelfView {
    long pid = 0, group = 0, terminal_group = 0;
    unsigned long long ignored = 0, blocked = 0;
};

SelfView self_view(std::string_view text)
{
    SelfView v;
    std::istringstream in{std::string(text)};
    in >> v.pid >> v.group >> v.terminal_group >> std::hex >> v.blocked >> v.ignored;
    return v;
}

bool in_mask(unsigned long long mask, int sig)
{
    return (mask >> (sig - 1)) & 1;
}

TEST(RunCommand, StartsTheStageAsTheLeaderOfItsOwnGroupWithDefaultSigpipeAndOurMask)
{
    ChildEnd end = in_child([](int report) {
        signal(SIGPIPE, SIG_IGN);
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        sigprocmask(SIG_BLOCK, &usr1, nullptr);
        SelfView v = self_view(run_command(SELF_VIEW).output);
        dprintf(report, "leader %d, ours %d, SIGPIPE ignored %d, SIGUSR1 blocked %d",
                v.group == v.pid, v.group == getpgrp(), in_mask(v.ignored, SIGPIPE),
                in_mask(v.blocked, SIGUSR1));
    });
    EXPECT_EQ(end.report, "leader 1, ours 0, SIGPIPE ignored 0, SIGUSR1 blocked 1");
}

TEST(RunCommand, PassesAStopSignalOnToTheWholeStageAndWaitsForItsEnd)
{
    for (int sig : STOP_SIGNALS) {
        // Only the shell's child, sleep, holds the output open for 10 s: if
        // the signal reached the shell alone, the runner would wait for it.
        // The signal comes from a helper once sleep runs: a shell that catches
        // SIGINT (dash does, for -c) acts on it only after its child ends.
        auto started = std::chrono::steady_clock::now();
        ChildEnd end = in_child([sig](int report) {
            forward_stop_signals();
            std::string line = "(sleep 0.5; kill -" + std::to_string(sig) + " $PPID) & sleep 10; echo late";
            CommandResult result = run_command(line);
            report_result(report, result);
            dprintf(report, "pending %d|", result.stop_signal);
            report_result(report, run_then_end_by_a_stop_signal(line));
            dprintf(report, "returned");
        });
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << sig;
        // run_command returns and tells; the caller then ends the program by the signal.
        EXPECT_EQ(end.report, std::to_string(-sig) + ":|pending " + std::to_string(sig) + "|") << sig;
        EXPECT_TRUE(killed_by(end, sig)) << sig << " " << end.wait_status;
    }
}

TEST(RunCommand, StopsWaitingForADaemonOfTheStageOnceAStopSignalHasEndedTheStage)
{
    // The daemon (setsid) holds the output for 5 s and gets no signal.
    auto started = std::chrono::steady_clock::now();
    ChildEnd end = in_child([](int report) {
        forward_stop_signals();
        // What it wrote ends in a part of a line, whose rest is not read:
        // the result says so, for the record to leave that part out.
        CommandResult result =
            run_command("printf 'kept\\npart of a'; setsid sleep 5 & (sleep 0.3; kill -TERM $PPID) & sleep 10");
        report_result(report, result);
        dprintf(report, "pending %d unfinished %d", result.stop_signal, result.output_unfinished ? 1 : 0);
    });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(end.report,
              std::to_string(-SIGTERM) + ":kept\npart of a|pending " + std::to_string(SIGTERM) + " unfinished 1");
}

TEST(RunCommand, KillsAStageThatHoldsOutAgainstTheFirstStopSignalAtTheSecond)
{
    // The whole stage ignores SIGTERM; the first one only asks, the second
    // one kills its group. Without it the runner would wait the full 10 s.
    auto started = std::chrono::steady_clock::now();
    ChildEnd end = in_child([](int report) {
        forward_stop_signals();
        CommandResult result = run_command(
            "trap '' TERM; (sleep 0.3; kill -TERM $PPID; sleep 0.7; kill -TERM $PPID) & sleep 10; echo late");
        report_result(report, result);
        dprintf(report, "pending %d", result.stop_signal);
    });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_EQ(end.report, std::to_string(-SIGKILL) + ":|pending " + std::to_string(SIGTERM));
}

TEST(RunCommand, KeepsOnlyTheEndOfWhatAStageWritesOnAfterAStopSignal)
{
    // The stage holds out against the signal and writes 256 MiB more: its
    // output no longer grows in memory, and its end is kept.
    ChildEnd end = in_child([](int report) {
        forward_stop_signals();
        CommandResult result = run_command("trap '' TERM; head -c 1000000 /dev/zero; kill -TERM $PPID; "
                                           "head -c 268435456 /dev/zero; printf end");
        std::string_view output = result.output;
        dprintf(report, "status %d stop %d kept %d ends %s", result.status, result.stop_signal,
                output.size() >= STOPPED_OUTPUT_KEPT && output.size() <= 4 * STOPPED_OUTPUT_KEPT,
                output.substr(output.size() - 3).data());
    });
    EXPECT_EQ(end.report, "status 0 stop 15 kept 1 ends end");
}

TEST(RunCommand, ReportsTheStatusWhenTheProgramStartedWithSigchldIgnored)
{
    ChildEnd end = in_child([](int report) {
        signal(SIGCHLD, SIG_IGN);  // as some service managers start a program
        forward_stop_signals();
        report_result(report, run_command("echo ran; exit 3"));
    });
    EXPECT_EQ(end.report, "3:ran\n|");
}

TEST(ForwardStopSignals, EndsTheProgramAtOnceWhenNoStageRuns)
{
    for (int sig : STOP_SIGNALS) {
        ChildEnd end = in_child([sig](int report) {
            forward_stop_signals();
            report_result(report, run_then_end_by_a_stop_signal("true"));
            raise(sig);
            dprintf(report, "survived");
        });
        EXPECT_EQ(end.report, "0:|") << sig;
        EXPECT_TRUE(killed_by(end, sig)) << sig << " " << end.wait_status;
    }
}

TEST(ForwardStopSignals, EndsTheProgramSoonAfterASecondStopSignalWhateverHoldsIt)
{
    // A run is open, so the first signal is only noted; the program is held
    // in a read that nothing will end. The second one still ends it, by the
    // first signal.
    auto started = std::chrono::steady_clock::now();
    ChildEnd end = in_child([](int report) {
        forward_stop_signals();
        begin_recorded_run();
        int fds[2];
        if (pipe(fds) != 0)
            return;
        std::thread signaller([] {
            kill(getpid(), SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            kill(getpid(), SIGINT);
        });
        signaller.detach();
        char byte;
        ssize_t n = read(fds[0], &byte, 1);  // held here for ever
        dprintf(report, "read returned %zd", n);
    });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(end.report, "");
    EXPECT_TRUE(killed_by(end, SIGTERM)) << end.wait_status;
}

TEST(ForwardStopSignals, LeavesASignalIgnoredAtTheStartIgnoredForTheStagesToo)
{
    ChildEnd end = in_child([](int report) {
        signal(SIGHUP, SIG_IGN);  // as nohup starts us
        forward_stop_signals();
        report_result(report, run_then_end_by_a_stop_signal("kill -HUP $$ $PPID; echo survived"));
    });
    EXPECT_EQ(end.report, "0:survived\n|");
    EXPECT_TRUE(WIFEXITED(end.wait_status) && WEXITSTATUS(end.wait_status) == 0);
}

// Makes a new pseudo-terminal the controlling terminal and standard input of
// the calling process, which becomes the leader of a new session, and so the
// terminal's foreground. Returns the master side, or -1.
int take_a_pseudo_terminal()
{
    if (setsid() < 0)
        return -1;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return -1;
    int terminal = open(ptsname(master), O_RDWR);  // becomes the controlling terminal
    if (terminal < 0 || dup2(terminal, 0) < 0)
        return -1;
    close(terminal);
    return master;
}

TEST(RunCommand, HandsTheTerminalToTheStageWhileItRunsAndTakesItBack)
{
    ChildEnd end = in_child([](int report) {
        int master = take_a_pseudo_terminal();
        if (master < 0 || tcgetpgrp(0) != getpgrp()) {
            dprintf(report, "no pseudo-terminal");
            return;
        }
        SelfView v = self_view(run_command(SELF_VIEW).output);
        dprintf(report, "foreground %d, Ctrl-Z ignored %d, back %d|", v.terminal_group == v.group,
                in_mask(v.ignored, SIGTSTP), tcgetpgrp(0) == getpgrp());
        // A stage reads the terminal without being stopped by SIGTTIN.
        (void)!write(master, "typed\n", 6);
        report_result(report, run_command("read line; echo \"$line\""));
        // Ctrl-C reaches the stage's group, not the program; the program
        // then ends by it too.
        report_result(report, run_then_end_by_a_stop_signal("(sleep 0.3; kill -INT 0) & sleep 10"));
        dprintf(report, "returned");
    });
    EXPECT_EQ(end.report, "foreground 1, Ctrl-Z ignored 1, back 1|0:typed\n|");
    EXPECT_TRUE(killed_by(end, SIGINT)) << end.wait_status;
}

TEST(EndByStopSignal, SendsATerminalKeysSignalToTheProgramsWholeGroup)
{
    // A key's signal that only the stage saw ends the program's whole group,
    // as the terminal would have: here a process standing for the script
    // that started the program. A signal sent to the program alone ends it
    // alone.
    for (bool through_terminal : {true, false}) {
        ChildEnd end = in_child([through_terminal](int report) {
            int master = take_a_pseudo_terminal();
            if (master < 0) {
                dprintf(report, "no pseudo-terminal");
                return;
            }
            forward_stop_signals();
            if (fork() == 0) {  // the script, in the program's group
                signal(SIGINT, SIG_DFL);
                // The program leads the session here: the terminal hangs up
                // on its group when the program ends.
                signal(SIGHUP, SIG_IGN);
                sleep(3);
                dprintf(report, "script went on|");
                _exit(0);
            }
            const char* line = through_terminal ? "(sleep 0.3; kill -INT 0) & sleep 10"
                                                 : "(sleep 0.3; kill -INT $PPID) & sleep 10";
            CommandResult result = run_command(line);
            report_result(report, result);
            dprintf(report, "pending %d|", result.stop_signal);
            end_by_stop_signal(result.stop_signal);
        });
        const std::string pending = "pending " + std::to_string(SIGINT) + "|";
        EXPECT_EQ(end.report, std::to_string(-SIGINT) + ":|" + pending + (through_terminal ? "" : "script went on|"))
            << through_terminal;
        EXPECT_TRUE(killed_by(end, SIGINT)) << end.wait_status;
    }
}

TEST(RunCommand, TreatsSigintAsAFailedStageOnlyWhenTheStageDoesNotHoldTheTerminal)
{
    ChildEnd end = in_child([](int report) {
        setsid();  // no controlling terminal at all
        forward_stop_signals();
        report_result(report, run_then_end_by_a_stop_signal("(sleep 0.3; kill -INT 0) & sleep 10"));
    });
    EXPECT_EQ(end.report, std::to_string(-SIGINT) + ":|");
    EXPECT_TRUE(WIFEXITED(end.wait_status)) << end.wait_status;
}

// Reads `fd` until `count` bytes `c` have come (counted in `seen`), or
// nothing has come for 10 s.
void read_until(int fd, char c, long count, long& seen)
{
    char buffer[65536];
    while (seen < count) {
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, 10000) <= 0)
            return;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        seen += std::count(buffer, buffer + n, c);
    }
}

// Our standard error as a pipe that the test reads (or does not), in a
// child of its own; `body` gets the report descriptor and the pipe's read end.
ChildEnd with_piped_stderr(bool filled, const std::function<void(int report, int reader)>& body)
{
    return in_child([&](int report) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            dprintf(report, "no pipe");
            return;
        }
        if (filled) {
            fcntl(fds[1], F_SETFL, O_NONBLOCK);
            std::string block(4096, 'f');
            while (write(fds[1], block.data(), block.size()) > 0) {
            }
            while (write(fds[1], "f", 1) > 0) {
            }
            fcntl(fds[1], F_SETFL, 0);
        }
        dup2(fds[1], 2);
        close(fds[1]);
        body(report, fds[0]);
    });
}

TEST(RunCommand, RelaysStandardErrorToAReaderThatTakesItsTimeLosingNothing)
{
    // Our reader reads nothing for a while, with its pipe full: the stage
    // waits in its writes, as with an inherited standard error.
    ChildEnd end = with_piped_stderr(true, [](int report, int reader) {
        long relayed = 0;
        std::thread slow([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            read_until(reader, 'e', 300000, relayed);
        });
        CommandResult r = run_command("head -c 300000 /dev/zero | tr '\\0' e >&2; echo done");
        slow.join();
        dprintf(report, "%d %s relayed %ld kept %zu", r.status, r.output.data(), relayed, r.errors.size());
    });
    EXPECT_EQ(end.report, "0 done\n relayed 300000 kept " + std::to_string(ERRORS_KEPT));
}

TEST(RunCommand, AReaderThatStopsReadingHoldsNoStopSignal)
{
    // Our standard error is full and never read. The first stop signal
    // abandons the relay's waiting write; a stage that ignores it ends at the
    // second, and the runner returns at once.
    const struct {
        const char* line;
        int status;
    } cases[] = {
        {"echo waits >&2; (sleep 0.3; kill -TERM $PPID) & sleep 10", -SIGTERM},
        {"trap '' TERM; echo waits >&2; (sleep 0.3; kill -TERM $PPID; sleep 0.5; kill -TERM $PPID) & sleep 10",
         -SIGKILL},
    };
    for (const auto& c : cases) {
        auto started = std::chrono::steady_clock::now();
        ChildEnd end = with_piped_stderr(true, [&](int report, int) {
            forward_stop_signals();
            CommandResult r = run_command(c.line);
            dprintf(report, "%d pending %d kept %s", r.status, r.stop_signal, r.errors.c_str());
        });
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.line;
        EXPECT_EQ(end.report, std::to_string(c.status) + " pending " + std::to_string(SIGTERM) + " kept waits\n")
            << c.line;
    }
}

TEST(RunCommand, RunsTheStageOnWhenOurStandardErrorHasGone)
{
    ChildEnd end = with_piped_stderr(false, [](int report, int reader) {
        signal(SIGPIPE, SIG_IGN);  // as the program does
        close(reader);
        CommandResult r = run_command("echo lost >&2; echo still >&2; echo ran");
        dprintf(report, "%d %s kept %s", r.status, r.output.data(), r.errors.c_str());
    });
    EXPECT_EQ(end.report, "0 ran\n kept lost\nstill\n");
}

TEST(RunCommand, KeepsALeftBehindWritersStandardErrorOpenAndReadUntilTheProgramEnds)
{
    // The job writes more than a pipe holds after its stage has ended, while
    // the next stage runs: it finishes, neither blocked nor killed by SIGPIPE.
    char done[] = "/tmp/korvana-late-XXXXXX";
    int fd = mkstemp(done);
    ASSERT_GE(fd, 0);
    close(fd);
    ChildEnd end = with_piped_stderr(false, [&](int report, int reader) {
        long relayed = 0;
        std::thread drain([&] { read_until(reader, 'j', 2000000, relayed); });
        const std::string job = "(sleep 0.3; head -c 2000000 /dev/zero | tr '\\0' j >&2; echo finished >" +
                                std::string(done) + ") >/dev/null &";
        CommandResult first = run_command(job + " echo first >&2");
        CommandResult second = run_command("sleep 1.5");
        drain.join();
        dprintf(report, "kept [%s] [%s] relayed %ld", first.errors.c_str(), second.errors.c_str(), relayed);
    });
    std::string finished;
    if (FILE* f = std::fopen(done, "r")) {
        char line[64] = {};
        if (std::fgets(line, sizeof line, f))
            finished = line;
        std::fclose(f);
    }
    std::remove(done);
    EXPECT_EQ(end.report, "kept [first\n] [] relayed 2000000");
    EXPECT_EQ(finished, "finished\n");
}

} // namespace
