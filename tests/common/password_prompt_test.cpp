/*
 * Drives read_password() through a real pseudo-terminal, because echo, line editing and the signal
 * keys are the kernel's work. A PromptSession forks a child that asks on the terminal side, while
 * the test types and reads on the master side. A test waits for the prompt, types keys or sends a
 * signal, then calls end() for the wait status and the text the child passed back through a pipe.
 * After that it can still check what was shown and whether the settings were restored.
 */
#include "common/password_prompt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// An account given as an empty string is treated like none at all.
TEST(PasswordPrompt, NamesTheAccountOnlyWhenOneWasGiven)
{
    EXPECT_EQ(password_prompt(std::nullopt), "Пароль: ");
    EXPECT_EQ(password_prompt(std::string()), "Пароль: ");
    EXPECT_EQ(password_prompt(std::string("admin")), "Пароль учетной записи admin: ");
    EXPECT_EQ(password_prompt(std::string("Иван Петров")), "Пароль учетной записи Иван Петров: ");
}

TEST(ReadPassword, LeavesAnythingButATerminalAlone)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(write(fds[1], "typed\n", 6), 6);
    // Both ends belong to one pipe, so the 6 bytes read back prove two things: a prompt written
    // there would add to them, and a read would have taken them. O_NONBLOCK turns an emptied pipe
    // into an error instead of a hang.
    EXPECT_EQ(read_password(fds[0], fds[1], "Пароль: ").outcome, TypedPassword::NotAsked);
    char buf[16];
    EXPECT_EQ(read(fds[0], buf, sizeof buf), 6) << "nothing read, nothing written";
    close(fds[0]);
    close(fds[1]);
}

// A pseudo-terminal whose user side is played by the test, and a child that
// asks for the password on the other side, which is its controlling
// terminal. The child writes the password it got to a pipe.
class PromptSession {
public:
    // The function runs in the child just before the prompt, so a test can set up signal handling
    // there without touching its own process.
    explicit PromptSession(void (*before)() = [] {})
    {
        EXPECT_EQ(openpty(&master_, &terminal_, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(tcgetattr(terminal_, &before_), 0);
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(master_);
            close(fds[0]);
            // Only a session leader without a controlling terminal can take one with TIOCSCTTY.
            // That makes the child's group the foreground one, so Ctrl-C and the like typed on the
            // master side reach it as signals.
            setsid();
            ioctl(terminal_, TIOCSCTTY, 0);
            before();
            TypedPassword typed = read_password(terminal_, terminal_, "Пароль: ");
            std::string out = typed.outcome == TypedPassword::Typed       ? "got:" + typed.text.text()
                              : typed.outcome == TypedPassword::Cancelled ? "cancelled"
                                                                          : "none";
            // _exit() keeps the child from running on into the test program's own cleanup and
            // remaining tests.
            _exit(write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 3);
        }
        close(fds[1]);
        result_ = fds[0];
    }
    ~PromptSession()
    {
        // A test that stops early leaves the child waiting at its prompt. After end() the child
        // has been reaped, and its pid could belong to another process.
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
        close(terminal_);
        close(result_);
    }

    // What the terminal has shown so far, waiting up to 10 s for `text`.
    const std::string& shown_until(const std::string& text)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The text gathers over all calls, so a caller compares everything shown since the start,
        // not just the latest part. Polling in steps of 100 ms lets the deadline be checked even
        // if nothing is shown.
        while (shown_.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buf[256];
                ssize_t n = read(master_, buf, sizeof buf);
                if (n <= 0)
                    break;
                shown_.append(buf, static_cast<size_t>(n));
            }
        }
        return shown_;
    }
    void type(const std::string& keys)
    {
        EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    bool echo_on()
    {
        termios now;
        EXPECT_EQ(tcgetattr(terminal_, &now), 0);
        return (now.c_lflag & ECHO) != 0;
    }
    bool settings_as_before()
    {
        // The test's own terminal_ stays open, so the settings can be read after the child has
        // ended. The local, input and output flags are compared.
        termios now;
        EXPECT_EQ(tcgetattr(terminal_, &now), 0);
        return now.c_lflag == before_.c_lflag && now.c_iflag == before_.c_iflag &&
               now.c_oflag == before_.c_oflag;
    }
    // The child's wait status and what it got.
    std::pair<int, std::string> end()
    {
        // This waits without a time limit, so the keys or the signal that end the prompt must be
        // sent first. The result is short enough to wait in the pipe until the child is gone; a
        // child killed at the prompt leaves it empty.
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        std::string out;
        char buf[256];
        for (ssize_t n; (n = read(result_, buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<size_t>(n));
        return {status, out};
    }
    pid_t pid() const { return pid_; }

private:
    int master_ = -1, terminal_ = -1, result_ = -1;
    pid_t pid_ = -1;
    bool waited_ = false;
    termios before_;
    std::string shown_;
};

TEST(ReadPassword, ReadsTheLineWithTheEchoOffAndRestoresTheTerminal)
{
    PromptSession session;
    ASSERT_EQ(session.shown_until("Пароль: "), "Пароль: ");
    // Seeing the prompt is the cue to check, so the echo has to be off before the prompt is
    // written.
    EXPECT_FALSE(session.echo_on()) << "the echo is off while the prompt waits";
    session.type("s3cret Д\\'$x\n");
    auto [status, got] = session.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(got, "got:s3cret Д\\'$x") << "the line as typed, without its line end";
    EXPECT_EQ(session.shown_until("\n"), "Пароль: \r\n") << "only the prompt and a line end show";
    EXPECT_TRUE(session.settings_as_before());
}

TEST(ReadPassword, TakesAnEmptyLineAndTheTextBeforeTheEndOfInputButCancelsAtAnEndBeforeAnyCharacter)
{
    // In the second case the first Ctrl-D hands over "part" without a line end, and the second,
    // with nothing pending, makes read() return 0. In the third that 0 comes before any character,
    // which means cancelled and not an empty password.
    struct Case {
        const char* keys;
        const char* got;
    } cases[] = {
        {"\n", "got:"},              // Enter alone: an empty password
        {"part\x04\x04", "got:part"},  // Ctrl-D after some characters ends the line
        {"\x04", "cancelled"},        // Ctrl-D first: no password at all
    };
    for (const Case& c : cases) {
        PromptSession session;
        session.shown_until("Пароль: ");
        session.type(c.keys);
        auto [status, got] = session.end();
        EXPECT_EQ(got, c.got);
        EXPECT_EQ(session.shown_until("\n"), "Пароль: \r\n") << "the line end is written either way";
        EXPECT_TRUE(session.settings_as_before());
    }
}

TEST(ReadPassword, AfterCtrlZTurnsTheEchoOffAgainAndAsksAgainForAWholeLine)
{
    // The prompt leads a session of its own, an orphaned group, which the
    // kernel does not stop: the handler goes straight on to asking again.
    PromptSession session;
    session.shown_until("Пароль: ");
    session.type("half");
    session.type("\x1a");
    // Waiting for the second prompt keeps "whole" from being typed while the first one is still
    // being dropped.
    EXPECT_EQ(session.shown_until("Пароль: \r\nПароль: "), "Пароль: \r\nПароль: ");
    EXPECT_FALSE(session.echo_on()) << "the echo is off again";
    session.type("whole\n");
    auto [status, got] = session.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(got, "got:whole") << "what was typed before Ctrl-Z is dropped";
    EXPECT_TRUE(session.settings_as_before());
}

TEST(ReadPassword, EndsTheProgramAsKilledByASignalAtThePromptWithTheEchoRestored)
{
    struct Case {
        const char* how;
        int signal;
    } cases[] = {{"Ctrl-C", SIGINT}, {"Ctrl-\\", SIGQUIT}, {"kill", SIGTERM}, {"kill", SIGHUP}};
    for (const Case& c : cases) {
        PromptSession session;
        session.shown_until("Пароль: ");
        if (std::string(c.how) == "Ctrl-C")
            session.type("\x03");
        else if (std::string(c.how) == "Ctrl-\\")
            session.type("\x1c");
        else
            kill(session.pid(), c.signal);
        auto [status, got] = session.end();
        // The child must really die of the signal: an ordinary exit with a code such as 130 would
        // not satisfy WIFSIGNALED.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.how << " " << status;
        EXPECT_EQ(got, "") << c.how;
        EXPECT_TRUE(session.settings_as_before()) << c.how;
    }
}

TEST(ReadPassword, LeavesAnIgnoredSignalIgnored)
{
    // As under nohup: the hang-up the caller ignores does not end the prompt.
    PromptSession session([] { signal(SIGHUP, SIG_IGN); });
    session.shown_until("Пароль: ");
    // The signal is sent before the line is typed, so it is pending or ignored by the time the
    // password can be complete.
    kill(session.pid(), SIGHUP);
    session.type("pw\n");
    auto [status, got] = session.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(got, "got:pw");
}

} // namespace
