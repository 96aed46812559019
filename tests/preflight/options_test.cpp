// The command line of korvana-join-check, and where its password stands.
#include "preflight/options.h"

#include <getopt.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Parses `words` (after the program's name).
struct Parse {
    ParsedCheckOptions parsed;
    // The words go to the parser without the program's name, so index 0 is the first argument, and
    // the places checked below count in the same way. Many parses run in one process, so a result
    // must not depend on the parse before it.
    explicit Parse(const std::vector<std::string>& words) : parsed(parse_check_options(words)) {}
};

TEST(ParseCheckOptions, TakesShortAndLongFormsInAnyOrder)
{
    // The letters are easily confused: -d gives the host, as --host does, while the domain is -c
    // or --domain.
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
    // A few rules cover the refusals. The join's check needs a domain that is not empty; --remove
    // takes neither domain nor host; --state takes no account; a password needs an account or -pc;
    // and -pc goes with neither a named account nor the other two modes. Long names may be
    // shortened, but --p fits both --password and --pc, and --jso=1 gives a value to a flag.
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
        {"--remove", "-c", "d"},              // the removal takes them from the enrolment
        {"--remove", "-d", "ws01"},
        {"--remove", "--state"},
        {"--remove", "-p", "secret"},         // a password without an account
        {"--state", "-u", "admin"},           // the machine proves its own keys
        {"--state", "-c", "d", "-p", "secret"},
        {"--state", "-d", "ws01"},            // a name, but no domain to say it in
        {"--state", "-c", ""},
        {"-c", "d", "-pc", "-u", "admin"},    // -pc proves no account
        {"-c", "d", "--p", "x"},              // --password or --pc
        {"--state", "-pc"},
        {"--remove", "-pc"},
    };
    for (const auto& words : cases) {
        Parse p(words);
        EXPECT_EQ(p.parsed.what, ParsedCheckOptions::usage_error) << testing::PrintToString(words);
        EXPECT_FALSE(p.parsed.error.empty());
    }
}

TEST(ParseCheckOptions, TakesTheStateWithOrWithoutTheJoinToAskAbout)
{
    Parse plain({"--state", "--json"});
    ASSERT_EQ(plain.parsed.what, ParsedCheckOptions::run) << plain.parsed.error;
    EXPECT_TRUE(plain.parsed.options.state);
    // With --state a missing domain is no error and shows as an empty string, while a missing host
    // or account leaves its option unset.
    EXPECT_EQ(plain.parsed.options.domain, "");
    Parse asked({"--state", "--domain=corp.test", "--host=ws01", "--json"});
    ASSERT_EQ(asked.parsed.what, ParsedCheckOptions::run) << asked.parsed.error;
    EXPECT_EQ(asked.parsed.options.domain, "corp.test");
    EXPECT_EQ(asked.parsed.options.host, "ws01");
    Parse domain_only({"--state", "-c", "corp.test"});
    ASSERT_EQ(domain_only.parsed.what, ParsedCheckOptions::run) << domain_only.parsed.error;
    EXPECT_FALSE(domain_only.parsed.options.host) << "the machine's own name, as for the pre-flight";
}

TEST(ParseCheckOptions, TakesTheRemovalsCheckWithOrWithoutAnAccount)
{
    Parse plain({"--remove", "--json"});
    ASSERT_EQ(plain.parsed.what, ParsedCheckOptions::run) << plain.parsed.error;
    EXPECT_TRUE(plain.parsed.options.remove);
    EXPECT_TRUE(plain.parsed.options.json);
    EXPECT_FALSE(plain.parsed.options.account);
    Parse account({"--rem", "-u", "admin", "-pSecret"});
    ASSERT_EQ(account.parsed.what, ParsedCheckOptions::run) << account.parsed.error;
    EXPECT_EQ(account.parsed.options.account, "admin");
    EXPECT_EQ(account.parsed.options.password, "Secret");
    // The finder counts words from 0: -pSecret is word 3, and the password starts after the two
    // characters of -p, so at offset 2.
    const std::vector<SecretPlace> places = check_password_finder()({"--remove", "-u", "admin", "-pSecret"});
    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(std::make_pair(places[0].word, places[0].offset), std::make_pair(std::size_t{3}, std::size_t{2}));
}

// The same words go to the parser and to the finder, and the two have to agree; otherwise the
// finder would point at other characters than those the parser took as the password.
TEST(ParseCheckOptions, FindsThePasswordWhereTheParserTakesItInEachForm)
{
    struct Case {
        std::vector<std::string> words;
        std::string password;
        std::vector<SecretPlace> places;  // what the finder gives harden_start_up
    } cases[] = {
        {{"-p", "pa ss"}, "pa ss", {{5, 0}}},
        {{"-ppass"}, "pass", {{4, 2}}},
        {{"--password=pass"}, "pass", {{4, 11}}},
        {{"--pass", "pass"}, "pass", {{5, 0}}},
        {{"-u", "b", "-pcx"}, "cx", {{6, 2}}},  // not the flag -pc
        {{"-p", "-pc"}, "-pc", {{5, 0}}},        // the value of -p, not the flag
    };
    for (const Case& c : cases) {
        // These four words stand before each case, so its own words start at index 4. For "-p" and
        // "pa ss" the password is word 5, offset 0; for "--password=pass" it is word 4, offset 11,
        // the length of "--password=".
        std::vector<std::string> words = {"-c", "d", "-u", "a"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        Parse p(words);
        ASSERT_EQ(p.parsed.what, ParsedCheckOptions::run) << p.parsed.error;
        EXPECT_EQ(p.parsed.options.password, c.password);
        const std::vector<SecretPlace> places = check_password_finder()(words);
        // A fatal check, since the loop below indexes both lists up to the length of places.
        ASSERT_EQ(places.size(), c.places.size()) << testing::PrintToString(words);
        for (std::size_t i = 0; i < places.size(); ++i)
            EXPECT_EQ(std::make_pair(places[i].word, places[i].offset),
                      std::make_pair(c.places[i].word, c.places[i].offset))
                << testing::PrintToString(words);
    }
}

// The flag is -pc as a whole word, while -pcx in the test above is -p with the value cx. With the
// flag set a password needs no account, and an account given as an empty string passes as none,
// whereas a named one is refused.
TEST(ParseCheckOptions, TakesTheWholeWordPcForTheHostEntrysOneTimePassword)
{
    struct Case {
        std::vector<std::string> words;
        // Unset in the first case, where -pc comes without -p: the flag alone is enough to run,
        // and the finder then has no place to report.
        std::optional<std::string> password;
        std::vector<SecretPlace> places;
    } cases[] = {
        {{"-c", "d", "-pc"}, {}, {}},
        {{"-c", "d", "-pc", "-p", "x y", "-u", ""}, "x y", {{4, 0}}},  // as the join is given it
        {{"-c", "d", "-u", "", "-pc", "-pSecret"}, "Secret", {{5, 2}}},
        {{"--pc", "-c", "d", "--password=x"}, "x", {{3, 11}}},
    };
    for (const Case& c : cases) {
        Parse p(c.words);
        ASSERT_EQ(p.parsed.what, ParsedCheckOptions::run) << p.parsed.error << testing::PrintToString(c.words);
        EXPECT_TRUE(p.parsed.options.pc);
        EXPECT_EQ(p.parsed.options.password, c.password);
        EXPECT_FALSE(p.parsed.options.account);  // an empty one is none
        const std::vector<SecretPlace> places = check_password_finder()(c.words);
        ASSERT_EQ(places.size(), c.places.size()) << testing::PrintToString(c.words);
        for (std::size_t i = 0; i < places.size(); ++i)
            EXPECT_EQ(std::make_pair(places[i].word, places[i].offset),
                      std::make_pair(c.places[i].word, c.places[i].offset));
    }
    // An ordinary -p with an account must leave the flag off.
    EXPECT_FALSE(Parse({"-c", "d", "-u", "a", "-p", "x"}).parsed.options.pc);
}

} // namespace
