// Start-up hardening: the password out of the command line, exactly where
// the console's parser takes it; the standard descriptors; no core dump.
#include "common/start_up.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string_view>
#include <getopt.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console_app/command_line.h"

namespace {

std::vector<SecretPlace> console_passwords(const std::vector<std::string>& words)
{
    std::vector<SecretPlace> secrets;
    for (const ValuePlace& place : password_places(words))
        secrets.push_back({place.word, place.offset});
    return secrets;
}

// The words laid out one after the other, as the kernel lays out argv, and
// what /proc/PID/cmdline would show of them (NULs as spaces, none at the end).
class CommandLine {
public:
    explicit CommandLine(const std::vector<std::string>& words)
    {
        for (const std::string& word : words)
            area_ += word + '\0';
        std::size_t at = 0;
        for (const std::string& word : words) {
            argv_.push_back(area_.data() + at);
            at += word.size() + 1;
        }
        argv_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(argv_.size() - 1); }
    char** argv() { return argv_.data(); }
    std::string shown() const
    {
        std::string text = area_;
        while (!text.empty() && text.back() == '\0')
            text.pop_back();
        for (char& c : text)
            if (c == '\0')
                c = ' ';
        return text;
    }

private:
    std::string area_;
    std::vector<char*> argv_;
};

TEST(HardenStartUp, MasksThePasswordInEveryFormTheParserTakesAndNothingElse)
{
    struct Case {
        std::vector<std::string> words;
        std::string shown;
    } cases[] = {
        {{"-i", "-p", "secret12", "-c", "d"}, "korvana-join -i -p ******** -c d"},
        {{"-i", "-psecret12"}, "korvana-join -i -p********"},
        {{"--password=secret12", "-i"}, "korvana-join --password=******** -i"},
        {{"--password", "secret12"}, "korvana-join --password ********"},
        {{"--passw=secret12"}, "korvana-join --passw=********"},      // a unique abbreviation
        {{"--pas", "secret12"}, "korvana-join --pas ********"},
        {{"-ip", "secret12"}, "korvana-join -ip ********"},          // combined short flags
        {{"-ipsecret12"}, "korvana-join -ip********"},
        {{"-rip=secret12"}, "korvana-join -rip********"},            // "=" is part of the value
        {{"-pcx12345678"}, "korvana-join -p********"},               // -pc only as the whole word
        {{"-pc", "-p", "secret12"}, "korvana-join -pc -p ********"},
        {{"-c", "secret12", "-u", "secret12", "-p", "secret12"},
         "korvana-join -c secret12 -u secret12 -p ********"},        // only the password's value
        {{"-p", "first123", "-p", "second12"}, "korvana-join -p ******** -p ********"},
        {{"-p", "-12345678", "-i"}, "korvana-join -p ******** -i"},  // a negative number is a value
        {{"-p", "a b c d e f", "-i"}, "korvana-join -p ******** -i"},  // a word with spaces too
        {{"-p", "ab", "-i"}, "korvana-join -p ** -i"},               // no room for more than it had
        {{"-p", "", "-i"}, "korvana-join -p  -i"},
        {{"-i", "-p"}, "korvana-join -i -p"},                        // no value: a usage error
        {{"-c", "-p", "x"}, "korvana-join -c -p x"},  // -c lacks its value: an error before -p takes x
        {{"-p", "secret12", "-h"}, "korvana-join -p ******** -h"},   // the help: taken before it
        {{"-p", "secret12", "--bogus"}, "korvana-join -p ******** --bogus"},
        {{"-i", "--", "-p", "secret12"}, "korvana-join -i -- -p secret12"},  // after --: no option
    };
    for (const Case& c : cases) {
        std::vector<std::string> all = {"korvana-join"};
        all.insert(all.end(), c.words.begin(), c.words.end());
        CommandLine line(all);
        std::vector<std::string> words = harden_start_up(line.argc(), line.argv(), console_passwords);
        EXPECT_EQ(words, c.words);  // the parser still reads the words as given
        EXPECT_EQ(line.shown(), c.shown);
        // argv's pointers follow the words that moved.
        std::string joined = line.argv()[0];
        for (int i = 1; i < line.argc(); ++i)
            joined += std::string(" ") + line.argv()[i];
        EXPECT_EQ(joined, c.shown);
    }
}

TEST(GetoptSecrets, FindsTheValuesWhereGetoptLongTakesThem)
{
    // As a program with -c/--domain, -u/--account, -p/--password and --json
    // would parse its options.
    static const struct option LONG_OPTIONS[] = {{"domain", required_argument, nullptr, 'c'},
                                                 {"account", required_argument, nullptr, 'u'},
                                                 {"password", required_argument, nullptr, 'p'},
                                                 {"json", no_argument, nullptr, 'j'},
                                                 {nullptr, 0, nullptr, 0}};
    const SecretFinder find = getopt_secrets("c:u:p:", LONG_OPTIONS, {'p'});
    struct Case {
        std::vector<std::string> words;
        std::string shown;
    } cases[] = {
        {{"-c", "corp", "-p", "secret12"}, "check -c corp -p ********"},
        {{"-psecret12", "--json"}, "check -p******** --json"},
        {{"--password=secret12"}, "check --password=********"},
        {{"--pass", "secret12"}, "check --pass ********"},
        {{"-u", "secret12", "stray", "-p", "secret12"}, "check -u secret12 stray -p ********"},
        {{"--", "-p", "secret12"}, "check -- -p secret12"},
        {{"-x", "-p", "ab"}, "check -x -p **"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> all = {"check"};
        all.insert(all.end(), c.words.begin(), c.words.end());
        CommandLine line(all);
        EXPECT_EQ(harden_start_up(line.argc(), line.argv(), find), c.words);
        EXPECT_EQ(line.shown(), c.shown);
    }
    EXPECT_EQ(optind, 0);
}

// Runs `check` in a child with descriptor `closed` closed; its status.
int in_child(int closed, const std::function<bool()>& check)
{
    pid_t pid = fork();
    if (pid == 0) {
        close(closed);
        CommandLine line({"korvana-join", "-i"});
        harden_start_up(line.argc(), line.argv(), console_passwords);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(HardenStartUp, OpensAClosedStandardDescriptorOnDevNullAndTurnsCoreDumpsOff)
{
    struct stat null_device;
    ASSERT_EQ(stat("/dev/null", &null_device), 0);
    for (int fd : {0, 1, 2}) {
        EXPECT_EQ(in_child(fd, [&] {
                      struct stat st;
                      struct rlimit core;
                      return fstat(fd, &st) == 0 && st.st_rdev == null_device.st_rdev &&
                             prctl(PR_GET_DUMPABLE) == 0 && getrlimit(RLIMIT_CORE, &core) == 0 &&
                             core.rlim_cur == 0;
                  }),
                  0)
            << fd;
    }
}

TEST(MaskEnvironment, MasksEveryValueThatRevealsThePasswordInPlaceAndNothingElse)
{
    struct Case {
        std::string entry, expected;
    } cases[] = {
        {"SUDO_COMMAND=/usr/sbin/korvana-join -i -p Tr0ub4dor&3 -c d", "SUDO_COMMAND=/usr/sbin/korvana-join -i -p ******** -c d"},
        {"SUDO_COMMAND=/usr/sbin/korvana-join -i -pTr0ub4dor&3", "SUDO_COMMAND=/usr/sbin/korvana-join -i -p********"},
        {"SECRET=x Tr0ub4dor&3 y", "SECRET=x ******** y"},         // as given: where it stands
        {"QUOTED=x 'Tr0ub'\\''4dor&3' y", "QUOTED=********"},      // another form: the whole value
        {"JSON={\"p\": \"Tr0ub4dor\\u00263\"}", "JSON=********"},
        {"PATH=/usr/sbin:/usr/bin", "PATH=/usr/sbin:/usr/bin"},
        {"EMPTY=", "EMPTY="},
        {"NOEQUALS", "NOEQUALS"},
    };
    // As the kernel lays the environment out: one string after the other.
    std::vector<std::string> entries;
    for (const Case& c : cases)
        entries.push_back(c.entry);
    CommandLine area(entries);
    mask_environment(area.argv(), Redactor({"Tr0ub4dor&3"}),
                     {{"-i -p Tr0ub4dor&3 -c d", "-i -p ******** -c d"}, {"-i -pTr0ub4dor&3", "-i -p********"}});
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(std::string(area.argv()[i]), cases[i].expected);
    EXPECT_EQ(area.shown().find("Tr0ub"), std::string::npos) << "no byte of the area keeps it";
    // A weak password that is a word of PATH costs that word only.
    CommandLine path({"PATH=/usr/local/bin:/usr/bin:/bin"});
    mask_environment(path.argv(), Redactor({"local"}));
    EXPECT_EQ(path.shown(), "PATH=/usr/*****/bin:/usr/bin:/bin");
    // A short password: only a value that is the password, or names it in
    // the command line, not every value in which its character stands.
    CommandLine short_area({"SUDO_COMMAND=/usr/sbin/korvana-join -p b", "PATH=/usr/bin:/bin", "B=b"});
    mask_environment(short_area.argv(), Redactor({"b"}), {{"-p b", "-p *"}});
    EXPECT_EQ(short_area.shown(), "SUDO_COMMAND=/usr/sbin/korvana-join -p * PATH=/usr/bin:/bin B=*");
}

TEST(HardenStartUp, MasksThePasswordInSudosCommandLineInOurEnvironment)
{
    pid_t pid = fork();
    if (pid == 0) {
        setenv("SUDO_COMMAND", "/usr/sbin/korvana-join -i -p Пароль-2024 -c corp", 1);
        setenv("KEPT", "Пароль", 1);
        CommandLine line({"korvana-join", "-i", "-p", "Пароль-2024", "-c", "corp"});
        harden_start_up(line.argc(), line.argv(), console_passwords);
        const bool masked = std::string(getenv("SUDO_COMMAND")) == "/usr/sbin/korvana-join -i -p ******** -c corp" &&
                            std::string(getenv("KEPT")) == "Пароль";
        _exit(masked ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Wipe, OverwritesEveryByteOfTheBufferAlsoThosePastTheEndOfATextCutShorter)
{
    // Short enough to stand inside the string object, where it can be read.
    std::string secret = "pw-abcdefgh";
    secret.resize(2);
    wipe(secret);
    EXPECT_TRUE(secret.empty());
    const auto* bytes = reinterpret_cast<const unsigned char*>(&secret);
    const std::string_view object(reinterpret_cast<const char*>(bytes), sizeof secret);
    EXPECT_EQ(object.find("abcdefgh"), std::string_view::npos);
}

} // namespace
