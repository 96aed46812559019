#include "console_app/password_prompt.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The signals that end the program at the prompt. The terminal keys send
// SIGINT and SIGQUIT; SIGTERM and SIGHUP come from outside.
const int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the handler needs, set before it is installed.
int g_terminal = -1;
int g_out = -1;
struct termios g_saved;

// Only async-signal-safe calls: put the echo back, end the line the prompt
// began, then die of the same signal once this handler returns (the signal
// is blocked while it runs).
extern "C" void restore_and_end(int sig)
{
    tcsetattr(g_terminal, TCSANOW, &g_saved);
    ssize_t ignored = write(g_out, "\n", 1);
    (void)ignored;
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

bool write_all(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            return false;
    }
    return true;
}

} // namespace

std::string password_prompt(const std::optional<std::string>& account)
{
    if (!account || account->empty())
        return "Пароль: ";
    return "Пароль учетной записи " + *account + ": ";
}

std::optional<std::string> read_password(int in, int out, const std::string& prompt)
{
    struct termios saved;
    if (!isatty(in) || tcgetattr(in, &saved) != 0)
        return std::nullopt;
    g_terminal = in;
    g_out = out;
    g_saved = saved;

    struct sigaction handler = {}, previous[sizeof ENDING_SIGNALS / sizeof *ENDING_SIGNALS];
    handler.sa_handler = restore_and_end;
    sigemptyset(&handler.sa_mask);
    for (size_t i = 0; i < sizeof ENDING_SIGNALS / sizeof *ENDING_SIGNALS; ++i) {
        sigaction(ENDING_SIGNALS[i], nullptr, &previous[i]);
        if (previous[i].sa_handler != SIG_IGN)
            sigaction(ENDING_SIGNALS[i], &handler, nullptr);
    }
    auto restore_handlers = [&] {
        for (size_t i = 0; i < sizeof ENDING_SIGNALS / sizeof *ENDING_SIGNALS; ++i)
            sigaction(ENDING_SIGNALS[i], &previous[i], nullptr);
    };

    // The echo goes off before the prompt shows, so nothing typed after the
    // prompt can be shown; what was typed before it is discarded.
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    if (tcsetattr(in, TCSAFLUSH, &quiet) != 0) {
        restore_handlers();
        return std::nullopt;
    }

    write_all(out, prompt);
    std::string line;
    for (;;) {
        char c;
        ssize_t n = read(in, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            break;
        line += c;
    }
    write_all(out, "\n");

    // TCSADRAIN keeps whatever was typed after the line for the stages.
    tcsetattr(in, TCSADRAIN, &saved);
    restore_handlers();
    return line;
}

std::optional<std::string> ask_password(const std::optional<std::string>& account)
{
    if (!isatty(STDIN_FILENO))
        return std::nullopt;
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return read_password(STDIN_FILENO, STDERR_FILENO, password_prompt(account));
    std::optional<std::string> password = read_password(tty, tty, password_prompt(account));
    close(tty);
    return password;
}
