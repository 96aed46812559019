// The command line of korvana-join-check, and the password hidden in argv.
#include "preflight/options.h"

#include <getopt.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Parses `words` (after the program's name) from a writable argv, as the
// kernel gives it, and hands back argv's text afterwards.
struct Parse {
    ParsedCheckOptions parsed;
    std::vector<std::string> argv_after;

    explicit Parse(std::vector<std::string> words)
    {
        words.insert(words.begin(), "korvana-join-check");
        std::vector<std::vector<char>> storage;
        for (const std::string& w : words)
            storage.emplace_back(w.c_str(), w.c_str() + w.size() + 1);
        std::vector<char*> argv;
        for (auto& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        optind = 0;  // a fresh getopt
        parsed = parse_check_options(static_cast<int>(words.size()), argv.data());
        for (auto& s : storage)
            argv_after.emplace_back(s.data());
    }
};

TEST(ParseCheckOptions, TakesShortAndLongFormsInAnyOrder)
{
    Parse p({"--json", "-d", "ws01", "--account=admin", "-pSecret", "--domain", "corp.example.test"});
    ASSERT_EQ(p.parsed.what, ParsedCheckOptions::run) << p.parsed.error;
    const CheckOptions& o = p.parsed.options;
    EXPECT_EQ(o.domain, "corp.example.test");
    EXPECT_EQ(o.host, "ws01");
    EXPECT_EQ(o.account, "admin");
    EXPECT_EQ(o.password, "Secret");
    EXPECT_TRUE(o.json);

    Parse minimal({"-c", "corp.example.test"});
    ASSERT_EQ(minimal.parsed.what, ParsedCheckOptions::run);
    EXPECT_FALSE(minimal.parsed.options.host);
    EXPECT_FALSE(minimal.parsed.options.account);
    EXPECT_FALSE(minimal.parsed.options.json);
    EXPECT_EQ(Parse({"--dom", "d", "--hel"}).parsed.what, ParsedCheckOptions::help);  // prefixes
}

TEST(ParseCheckOptions, RefusesWhatItCannotRun)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-d", "ws01"},                       // no domain
        {"-c", ""},                           // an empty one
        {"-c"},                               // no value
        {"-c", "d", "-u"},
        {"-c", "d", "-x"},
        {"-c", "d", "--gui"},
        {"-c", "d", "extra"},
        {"-c", "d", "-p", "secret"},          // a password without an account
        {"-c", "d", "--jso=1"},
    };
    for (const auto& words : cases) {
        Parse p(words);
        EXPECT_EQ(p.parsed.what, ParsedCheckOptions::usage_error) << testing::PrintToString(words);
        EXPECT_FALSE(p.parsed.error.empty());
    }
}

TEST(ParseCheckOptions, HidesThePasswordInArgvInEachForm)
{
    struct Case {
        std::vector<std::string> words;
        std::string password;
        std::string last_after;  // argv's last word afterwards
    } cases[] = {
        {{"-p", "pa ss"}, "pa ss", "*****"},
        {{"-ppass"}, "pass", "-p****"},
        {{"--password=pass"}, "pass", "--password=****"},
        {{"--pass", "pass"}, "pass", "****"},
        {{"-p", ""}, "", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"-c", "d", "-u", "a"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        Parse p(words);
        ASSERT_EQ(p.parsed.what, ParsedCheckOptions::run) << p.parsed.error;
        EXPECT_EQ(p.parsed.options.password, c.password);
        EXPECT_EQ(p.argv_after.back(), c.last_after);
        EXPECT_EQ(p.argv_after[5], c.words.size() == 2 ? c.words[0] : c.last_after);  // the option stays
    }
}

} // namespace
