#include "console_app/password_prompt.h"

#include "domain_install/utils.h"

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

void write_all(int fd, const char* text, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, text + done, size - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            return;
    }
}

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
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

extern "C" void stop_and_ask_again(int sig);

struct sigaction handler_of(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    // Job control waits while a handler runs: its tcsetattr from the
    // background must neither stop us nor be stopped halfway.
    sigemptyset(&action.sa_mask);
    for (int sig : JOB_CONTROL_SIGNALS)
        sigaddset(&action.sa_mask, sig);
    action.sa_flags = SA_RESTART;
    return action;
}

// Stops as the signal would have, with the terminal as we found it; once
// continued in the foreground, takes the echo away again and shows the
// prompt again (in the background, the next read stops us once more).
// Async-signal-safe.
extern "C" void stop_and_ask_again(int sig)
{
    int saved_errno = errno;
    restore_terminal();
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    raise(sig);  // pending while blocked here; the unblock stops us
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    sigprocmask(SIG_BLOCK, &only, nullptr);
    struct sigaction again = handler_of(stop_and_ask_again);
    sigaction(sig, &again, nullptr);
    if (tcgetpgrp(g_terminal) == getpgrp() && tcsetattr(g_terminal, TCSAFLUSH, &g_quiet) == 0) {
        g_echo_off = 1;
        write_all(g_out, g_prompt, g_prompt_size);
        g_shown_again = g_shown_again + 1;
    }
    errno = saved_errno;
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
    struct termios saved;
    if (!isatty(in) || tcgetattr(in, &saved) != 0)
        return typed;
    g_terminal = in;
    g_out = out;
    g_saved = saved;
    g_quiet = saved;
    g_quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    g_prompt = prompt.data();
    g_prompt_size = prompt.size();
    g_echo_off = 0;
    g_shown_again = 0;

    // Every signal that would leave the echo off: the stop signals end the
    // program, those of job control stop it.
    constexpr size_t stops = sizeof STOP_SIGNALS / sizeof *STOP_SIGNALS;
    constexpr size_t jobs = sizeof JOB_CONTROL_SIGNALS / sizeof *JOB_CONTROL_SIGNALS;
    int handled[stops + jobs];
    struct sigaction previous[stops + jobs];
    for (size_t i = 0; i < stops + jobs; ++i) {
        const bool stop = i < stops;
        handled[i] = stop ? STOP_SIGNALS[i] : JOB_CONTROL_SIGNALS[i - stops];
        sigaction(handled[i], nullptr, &previous[i]);
        if (previous[i].sa_handler == SIG_IGN)
            continue;  // ignored by whoever started us: stays so
        struct sigaction action = handler_of(stop ? restore_and_end : stop_and_ask_again);
        sigaction(handled[i], &action, nullptr);
    }
    auto restore_handlers = [&] {
        for (size_t i = 0; i < stops + jobs; ++i)
            sigaction(handled[i], &previous[i], nullptr);
    };

    // In the background, stop first (SIGTTOU to our group, as the kernel
    // would send it for the change below), so that the handler asks once we
    // are continued in the foreground: a change of ours that the stop
    // interrupted would be redone after the prompt showed, and its flush
    // would drop what the user began to type.
    bool ttou_handled = false;
    for (size_t i = 0; i < stops + jobs; ++i)
        ttou_handled |= handled[i] == SIGTTOU && previous[i].sa_handler != SIG_IGN;
    if (ttou_handled && tcgetpgrp(in) != getpgrp())
        kill(0, SIGTTOU);
    // The echo goes off before the prompt shows, so nothing typed after the
    // prompt can be shown; what was typed before it is discarded.
    if (g_shown_again == 0) {
        if (tcsetattr(in, TCSAFLUSH, &g_quiet) != 0) {
            restore_handlers();
            return typed;
        }
        g_echo_off = 1;
        write_all(out, prompt.data(), prompt.size());
    }

    std::string line;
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
        if (n <= 0 || c == '\n') {
            typed.outcome = n <= 0 && line.empty() ? TypedPassword::Cancelled : TypedPassword::Typed;
            break;
        }
        line += c;
    }
    if (g_echo_off)
        write_all(out, "\n", 1);

    // TCSADRAIN keeps whatever was typed after the line for the stages.
    tcsetattr(in, TCSADRAIN, &g_saved);
    g_echo_off = 0;
    restore_handlers();
    if (typed.outcome == TypedPassword::Typed)
        typed.text = std::move(line);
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
