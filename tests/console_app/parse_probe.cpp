// Reads command lines on standard input and writes, for each, one JSON line
// with what parse_command_line makes of it. The differential test of the
// parser (command_line_diff_test.py) drives it.
//
// Input, repeated: the number of words and a line end, then each word
// followed by a NUL byte.
// Output: {"outcome": "help"}, {"outcome": "error", "error": "..."} or
// {"outcome": "run", "gui": false, ..., "domain": "..." or null, ...}.
// Each byte of a text outside printable ASCII is written as \u00XX, so the
// reader gets the bytes back by encoding the string as Latin-1.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "console_app/command_line.h"

namespace {

std::string json(const std::string& bytes)
{
    std::string out = "\"";
    for (unsigned char b : bytes) {
        if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
        } else if (b < 0x20 || b >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", b);
            out += buf;
        } else {
            out += static_cast<char>(b);
        }
    }
    return out + "\"";
}

std::string json(const std::optional<std::string>& text)
{
    return text ? json(*text) : "null";
}

std::string json(bool flag)
{
    return flag ? "true" : "false";
}

} // namespace

int main()
{
    size_t count;
    while (std::cin >> count) {
        std::cin.ignore(1);  // the line end
        std::vector<std::string> words(count);
        for (std::string& word : words)
            std::getline(std::cin, word, '\0');
        if (!std::cin) {
            std::cerr << "parse_probe: the input ends inside a command line\n";
            return 1;
        }
        ParsedCommandLine parsed = parse_command_line(words);
        switch (parsed.outcome) {
        case ParsedCommandLine::Help:
            std::cout << "{\"outcome\": \"help\"}\n";
            break;
        case ParsedCommandLine::UsageError:
            std::cout << "{\"outcome\": \"error\", \"error\": " << json(parsed.error) << "}\n";
            break;
        case ParsedCommandLine::Run: {
            const Options& o = parsed.options;
            std::cout << "{\"outcome\": \"run\", \"gui\": " << json(o.gui)
                      << ", \"reboot\": " << json(o.reboot) << ", \"force\": " << json(o.force)
                      << ", \"domain\": " << json(o.domain) << ", \"account\": " << json(o.account)
                      << ", \"pc\": " << json(o.pc) << ", \"password\": " << json(o.password)
                      << ", \"host\": " << json(o.host) << ", \"remove\": " << json(o.remove) << "}\n";
            break;
        }
        }
    }
    return 0;
}
