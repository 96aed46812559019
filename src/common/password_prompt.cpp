#include "common/password_prompt.h"

#include "common/output.h"
#include "common/sigchain.h"
#include "common/stop_signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <utility>
#include <unistd.h>

namespace {

// The signals of job control, which stop the program at the prompt.
const int JOB_CONTROL_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// What the handlers need, set before they are installed.
int g_terminal = -1;
int g_out = -1;
struct termios g_saved;    // the terminal as we found it
struct termios g_quiet;    // the same without the echo
const char* g_prompt = "";
size_t g_prompt_size = 0;
// Whether the echo is off now (g_quiet in force), and how often the prompt
// was shown again after a stop.
volatile sig_atomic_t g_echo_off = 0;
volatile sig_atomic_t g_shown_again = 0;

// Puts the echo back, if it is off, and ends the line that the prompt began.
// Async-signal-safe.
void restore_terminal()
{
    if (!g_echo_off)
        return;
    tcsetattr(g_terminal, TCSANOW, &g_saved);
    g_echo_off = 0;
    write_all(g_out, "\n", 1);
}

// Only async-signal-safe calls: restore the terminal, then die of the same
// signal once this handler returns (the signal is blocked while it runs).
extern "C" void restore_and_end(int sig)
{
    restore_terminal();
    raise_default(sig);
}

// Job control waits while a handler runs: its tcsetattr from the background
// must neither stop us nor be stopped halfway.
sigset_t job_control_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : JOB_CONTROL_SIGNALS)
        sigaddset(&set, sig);
    return set;
}

// Stops as the signal would have, with the terminal as we found it; once
// continued in the foreground, takes the echo away again and shows the
// prompt again (in the background, the next read stops us once more).
// Async-signal-safe.
extern "C" void stop_and_ask_again(int sig)
{
    int saved_errno = errno;
    restore_terminal();
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    raise_default(sig);  // pending while blocked here; the unblock stops us
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    sigprocmask(SIG_BLOCK, &only, nullptr);
    const sigset_t blocked = job_control_set();
    sigchain_set(sig, stop_and_ask_again, &blocked);
    if (tcgetpgrp(g_terminal) == getpgrp() && tcsetattr(g_terminal, TCSAFLUSH, &g_quiet) == 0) {
        g_echo_off = 1;
        write_all(g_out, g_prompt, g_prompt_size);
        g_shown_again = g_shown_again + 1;
    }
    errno = saved_errno;
}

// The handlers of the prompt: every signal that would leave the echo off.
// The stop signals end the program, those of job control stop it; a signal
// ignored by whoever started us stays ignored.
void push_handlers()
{
    const sigset_t blocked = job_control_set();
    sigchain_push(STOP_SIGNALS, restore_and_end, IgnoredSignals::stay_ignored, &blocked);
    sigchain_push(JOB_CONTROL_SIGNALS, stop_and_ask_again, IgnoredSignals::stay_ignored, &blocked);
}

void pop_handlers()
{
    sigchain_pop(JOB_CONTROL_SIGNALS);
    sigchain_pop(STOP_SIGNALS);
}

// Takes the echo away from the terminal `in` and shows the prompt on `out`,
// the handlers in place. False when the echo could not be turned off;
// nothing was shown then.
bool go_quiet(int in, int out, const std::string& prompt)
{
    g_terminal = in;
    g_out = out;
    g_quiet = g_saved;
    g_quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    g_prompt = prompt.data();
    g_prompt_size = prompt.size();
    g_echo_off = 0;
    g_shown_again = 0;

    // In the background, stop first (SIGTTOU to our group, as the kernel
    // would send it for the change below), so that the handler asks once we
    // are continued in the foreground: a change of ours that the stop
    // interrupted would be redone after the prompt showed, and its flush
    // would drop what the user began to type.
    struct sigaction ttou = {};
    sigaction(SIGTTOU, nullptr, &ttou);
    if (ttou.sa_handler == stop_and_ask_again && tcgetpgrp(in) != getpgrp())
        kill(0, SIGTTOU);
    // The echo goes off before the prompt shows, so nothing typed after the
    // prompt can be shown; what was typed before it is discarded.
    if (g_shown_again == 0) {
        if (tcsetattr(in, TCSAFLUSH, &g_quiet) != 0)
            return false;
        g_echo_off = 1;
        write_all(out, prompt.data(), prompt.size());
    }
    return true;
}

// Reads one line from `in` into `line`, without its line end: Typed, or
// Cancelled when the input ended before any character. A prompt shown
// again after a stop starts the line anew.
TypedPassword::Outcome read_line(int in, Secret& line)
{
    sig_atomic_t shown = g_shown_again;
    for (;;) {
        char c;
        ssize_t n = read(in, &c, 1);
        if (g_shown_again != shown) {  // stopped and asked again: a new line
            shown = g_shown_again;
            line.clear();
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            return n <= 0 && line.empty() ? TypedPassword::Cancelled : TypedPassword::Typed;
        line.push_back(c);
    }
}

// Ends the line that the terminal did not show and gives the terminal back
// as it was.
void end_quiet(int in, int out)
{
    if (g_echo_off)
        write_all(out, "\n", 1);
    // TCSADRAIN keeps whatever was typed after the line for the stages.
    tcsetattr(in, TCSADRAIN, &g_saved);
    g_echo_off = 0;
}

} // namespace

std::string password_prompt(const std::optional<std::string>& account)
{
    if (!account || account->empty())
        return "Пароль: ";
    return "Пароль учетной записи " + *account + ": ";
}

TypedPassword read_password(int in, int out, const std::string& prompt)
{
    TypedPassword typed;
    if (!isatty(in) || tcgetattr(in, &g_saved) != 0)
        return typed;
    push_handlers();
    if (!go_quiet(in, out, prompt)) {
        pop_handlers();
        return typed;
    }
    typed.outcome = read_line(in, typed.text);
    end_quiet(in, out);
    pop_handlers();
    return typed;
}

TypedPassword ask_password(const std::optional<std::string>& account)
{
    if (!isatty(STDIN_FILENO))
        return {};
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return read_password(STDIN_FILENO, STDERR_FILENO, password_prompt(account));
    TypedPassword typed = read_password(tty, tty, password_prompt(account));
    close(tty);
    return typed;
}
