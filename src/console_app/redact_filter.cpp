/*
 * Holds the whole input in memory, splits the password frame off its front and writes the
 * remainder with the password's forms hidden. Output starts only after everything has been read
 * and redacted.
 */
#include "console_app/redact_filter.h"

#include <cerrno>
#include <string_view>
#include <unistd.h>

#include "console_app/escape.h"
#include "common/frame.h"
#include "common/output.h"  // write_all
#include "common/redact.h"
#include "common/secret.h"
#include "common/start_up.h"  // wipe
#include "domain_install/scripts.h"  // password_forms

namespace {

bool read_all(int fd, std::string& into)
{
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        into.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

int redact_filter(int in, int out)
{
    std::string input;
    std::string_view rest, framed;
    if (read_all(in, input))
        rest = input;
    // After a read error `rest` is still empty, so that case ends here too, with status 2.
    if (!take_frame(rest, framed)) {
        wipe(input);
        return 2;
    }
    // `framed` and `rest` point into `input`, so it can be wiped only after redact has returned.
    const Secret password{std::string(framed)};
    const Secret escaped(escape_text(password.text()));
    std::vector<std::string> secrets = password_forms(password.text(), escaped.text());
    const std::string redacted = Redactor(secrets).redact(rest);
    for (std::string& secret : secrets)
        wipe(secret);
    wipe(input);
    return write_all(out, redacted.data(), redacted.size()) ? 0 : 1;
}
