/*
 * Quotes values and has a real shell read them back, so both the exact spelling and its meaning
 * are checked.
 */
#include "common/shell_quote.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// What /bin/sh makes of `word` as the one argument of printf %s.
std::string as_the_shell_reads(const std::string& word)
{
    const std::string command = "printf %s " + word;
    FILE* shell = popen(command.c_str(), "r");
    if (!shell)
        return "<no shell>";
    std::string out;
    char buffer[256];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, shell)) > 0;)
        out.append(buffer, n);
    pclose(shell);
    return out;
}

TEST(ShellQuote, MakesOneWordThatTheShellTurnsBackIntoTheValue)
{
    // Single quotes cannot hold a single quote, so it is written by closing, escaping and
    // reopening: it's becomes 'it', \' and 's', which the shell joins into one word.
    struct Case {
        std::string value, quoted;
    } cases[] = {
        {"abc", "'abc'"},
        {"", "''"},
        {"it's", "'it'\\''s'"},
        {"a b;$x`y\\", "'a b;$x`y\\'"},
        {"''", "''\\'''\\'''"},
        {"$(reboot)\n*", "'$(reboot)\n*'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell_quote(c.value), c.quoted) << c.value;
        EXPECT_EQ(as_the_shell_reads(shell_quote(c.value)), c.value) << c.value;
    }
}

} // namespace
