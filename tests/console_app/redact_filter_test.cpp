/*
 * Runs redact_filter on real file descriptors and checks both its status and what it wrote. The
 * input opens with the password's length, a colon, the password and a line end; the rest is the
 * text to redact. The helper carries each input through a pair of temporary files, and the tests
 * compare the pair of status and output.
 */
#include "console_app/redact_filter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/redact.h"

namespace {

// The filter's status and output for `input`.
std::pair<int, std::string> filtered(const std::string& input)
{
    char in_name[] = "/tmp/redact-in-XXXXXX", out_name[] = "/tmp/redact-out-XXXXXX";
    const int in = mkstemp(in_name), out = mkstemp(out_name);
    // Unlinked at once, the files live on through their descriptors and vanish on close.
    unlink(in_name);
    unlink(out_name);
    EXPECT_EQ(write(in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    lseek(in, 0, SEEK_SET);
    const int status = redact_filter(in, out);
    std::string output(static_cast<std::size_t>(lseek(out, 0, SEEK_END)), '\0');
    EXPECT_EQ(pread(out, output.data(), output.size(), 0), static_cast<ssize_t>(output.size()));
    close(in);
    close(out);
    return {status, output};
}

} // namespace

TEST(RedactFilter, WritesTheTextAfterThePasswordLineRedacted)
{
    const std::string password = "Пар";  // short, but its escaped form is long
    // The length counts bytes, not letters: these three Cyrillic letters take six in UTF-8.
    const std::string input = std::to_string(password.size()) + ":" + password + "\n" +
                              "tool: bad password Пар\nargs: ['-p', '\\\\u041f\\\\u0430\\\\u0440']\nend\n";
    EXPECT_EQ(filtered(input), std::make_pair(0, "tool: bad password ********\n" + std::string(REDACTED_LINE) +
                                                     "\nend\n"));
    // A password with a line end travels whole in its length.
    EXPECT_EQ(filtered("9:two\nlines\nx two\nlines y\nkept"),
              std::make_pair(0, std::string(REDACTED_LINE) + "\n" + REDACTED_LINE + "\nkept"));
    EXPECT_EQ(filtered("0:\nno password"), std::make_pair(0, std::string("no password")));
}

TEST(RedactFilter, RefusesAMalformedPasswordLineAndWritesNothing)
{
    // "5:abc\n" has fewer bytes than it declares, and "3:abcd\n" has no line end after its third
    // byte.
    for (const char* input : {"", "secret\ntext", "5:abc\n", "x:abc\n", "3:abcd\n", "1234567890:a\n"})
        EXPECT_EQ(filtered(input), std::make_pair(2, std::string())) << input;
}
