#include "common/start_up.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "common/redact.h"  // PASSWORD_MASK

extern char** environ;

namespace {

// The mask for a secret of `length` bytes: the area it leaves cannot grow.
std::string mask_of(std::size_t length)
{
    return std::string(PASSWORD_MASK).substr(0, std::min(length, std::strlen(PASSWORD_MASK)));
}

std::string joined(const std::vector<std::string>& words)
{
    std::string line;
    for (std::size_t i = 0; i < words.size(); ++i)
        line += (i ? " " : "") + words[i];
    return line;
}

} // namespace

std::vector<std::string> harden_start_up(int argc, char** argv, const SecretFinder& find)
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0)
            continue;
        // The lowest free number: `fd` itself, since those below are open.
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // The stages too: the join stage's shell and tool hold the password in
    // their arguments, and a stop signal such as SIGQUIT reaches them.
    struct rlimit core;
    if (getrlimit(RLIMIT_CORE, &core) == 0) {
        core.rlim_cur = 0;
        setrlimit(RLIMIT_CORE, &core);
    }
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + std::max(argc, 0));
    std::vector<SecretPlace> secrets = find(words);
    // The finder counts from the first argument; argv from the program.
    std::vector<std::string> passwords, masked(words);
    for (SecretPlace& place : secrets) {
        if (place.word < words.size() && place.offset < words[place.word].size()) {
            passwords.push_back(words[place.word].substr(place.offset));
            masked[place.word].replace(place.offset, std::string::npos,
                                       mask_of(words[place.word].size() - place.offset));
        }
        ++place.word;
    }
    mask_in_place(argc, argv, secrets);
    if (!passwords.empty())
        mask_environment(environ, Redactor(passwords), {{joined(words), joined(masked)}});
    for (std::string& password : passwords)
        std::fill(password.begin(), password.end(), '\0');
    return words;
}

SecretFinder getopt_secrets(const std::string& short_options, const struct option* long_options,
                            const std::vector<int>& secret_values)
{
    return [=](const std::vector<std::string>& words) {
        std::vector<SecretPlace> places;
        std::vector<std::string> copies(words);
        std::vector<char*> argv = {const_cast<char*>("program")};
        for (std::string& word : copies)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        // ":" first (after a leading "+" or "-", which must stay first): no
        // message. GNU getopt starts afresh at optind 0.
        const std::size_t lead = !short_options.empty() && (short_options[0] == '+' || short_options[0] == '-');
        std::string quiet = short_options;
        if (quiet.compare(lead, 1, ":") != 0)
            quiet.insert(lead, ":");
        const int saved_opterr = opterr;
        opterr = 0;
        optind = 0;
        for (int value; (value = getopt_long(static_cast<int>(copies.size() + 1), argv.data(), quiet.c_str(),
                                             long_options, nullptr)) != -1;) {
            if (!optarg ||
                std::find(secret_values.begin(), secret_values.end(), value) == secret_values.end())
                continue;
            // getopt_long moves pointers, never bytes: optarg lies in a copy.
            for (std::size_t i = 0; i < copies.size(); ++i) {
                const char* begin = copies[i].data();
                if (optarg >= begin && optarg <= begin + copies[i].size())
                    places.push_back({i, static_cast<std::size_t>(optarg - begin)});
            }
        }
        opterr = saved_opterr;
        optind = 0;  // the program's own parse starts afresh too
        return places;
    };
}

void mask_in_place(int argc, char** argv, const std::vector<SecretPlace>& secrets)
{
    if (argc <= 0 || secrets.empty())
        return;
    const std::size_t count = static_cast<std::size_t>(argc);
    char* const area = argv[0];
    char* const end = argv[count - 1] + std::strlen(argv[count - 1]) + 1;
    // The new command line, word by word. The area cannot grow, so a secret
    // shorter than the mask gets as many asterisks as it had bytes.
    std::vector<std::string> words(argv, argv + count);
    for (const SecretPlace& place : secrets) {
        if (place.word >= count || place.offset >= words[place.word].size())
            continue;
        std::string& word = words[place.word];
        const std::size_t length = word.size() - place.offset;
        word.replace(place.offset, std::string::npos, mask_of(length));
    }
    // The words after a shortened one move up; the freed end is NULs.
    std::memset(area, 0, static_cast<std::size_t>(end - area));
    char* at = area;
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(at, words[i].c_str(), words[i].size() + 1);
        argv[i] = at;
        at += words[i].size() + 1;
    }
}

void mask_environment(char** env, const Redactor& redactor,
                      const std::vector<std::pair<std::string, std::string>>& replacements)
{
    if (!env)
        return;
    for (char** entry = env; *entry; ++entry) {
        char* const equals = std::strchr(*entry, '=');
        if (!equals)
            continue;
        char* const value = equals + 1;
        const std::size_t length = std::strlen(value);
        std::string masked(value, length);
        for (const auto& [from, to] : replacements) {
            if (from.empty() || to.size() > from.size())
                continue;
            for (std::size_t at = masked.find(from); at != std::string::npos; at = masked.find(from, at + to.size()))
                masked.replace(at, from.size(), to);
        }
        masked = redactor.mask_long_in_place(masked);
        if (redactor.reveals_in_value(masked))
            masked = mask_of(length);
        if (masked.size() == length && std::memcmp(masked.data(), value, length) == 0)
            continue;
        std::memset(value, 0, length);
        std::memcpy(value, masked.data(), masked.size());
    }
}

void wipe(std::string& secret) noexcept
{
    // Within the buffer it has: nothing is allocated, and nothing thrown.
    secret.resize(secret.capacity());
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}
