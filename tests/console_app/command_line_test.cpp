/*
 * Checks the console's command line from the raw words to the data for the join. Most tests are
 * tables: a case gives the words without the program's name, parse_command_line turns them into an
 * outcome with options or an error text, and a loop compares these with what the case expects. The
 * expected options are built from the defaults, and a failing case is named by its words.
 * parse_args ends the process, so its tests run in a death test's child and judge the exit status
 * and standard error.
 */
#include "console_app/command_line.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Words = std::vector<std::string>;

// Starts from default Options and lets `set` change some fields, so a case names only what its
// words should alter. The fields left alone are compared too: a parser that also set `force` for
// "-i" would fail the case.
Options with(std::function<void(Options&)> set)
{
    Options o;
    set(o);
    return o;
}

// Brackets around each word keep empty words and words with spaces apart in a failure message:
// {"-c", ""} gives "[-c] [] ", and {"-p", "-x y"} gives "[-p] [-x y] ".
std::string shown(const Words& words)
{
    std::string text;
    for (const std::string& w : words)
        text += "[" + w + "] ";
    return text;
}

// Every case here must parse to the end without help or error. Several come in pairs that differ
// by little: "-c=corp" drops the "=" because -c stands alone before it, while "-rc=foo" keeps it,
// as the value there is simply the rest of a combined word.
TEST(ParseCommandLine, ReadsEveryFormOfTheOptions)
{
    struct Case {
        Words words;
        Options expected;
    } cases[] = {
        {{}, Options{}},
        {{"-i", "-r", "-f", "-pc", "-R"},
         with([](Options& o) { o.gui = o.reboot = o.force = o.pc = o.remove = true; })},
        {{"--gui", "--reboot", "--force", "--pc", "--remove"},
         with([](Options& o) { o.gui = o.reboot = o.force = o.pc = o.remove = true; })},
        // values as the next word, attached, and behind "="
        {{"-c", "corp", "-u", "admin", "-p", "pw", "-d", "ws01"},
         with([](Options& o) { o.domain = "corp"; o.account = "admin"; o.password = "pw"; o.host = "ws01"; })},
        {{"-ccorp", "-uadmin", "-ppw", "-dws01"},
         with([](Options& o) { o.domain = "corp"; o.account = "admin"; o.password = "pw"; o.host = "ws01"; })},
        {{"-c=corp", "--account=admin", "--password", "pw", "--host=ws01"},
         with([](Options& o) { o.domain = "corp"; o.account = "admin"; o.password = "pw"; o.host = "ws01"; })},
        {{"-c=", "--host="}, with([](Options& o) { o.domain = ""; o.host = ""; })},
        {{"-c", "", "-p", ""}, with([](Options& o) { o.domain = ""; o.password = ""; })},
        {{"-c", "a=b", "-ua=b"}, with([](Options& o) { o.domain = "a=b"; o.account = "a=b"; })},
        // unique prefixes of long options
        {{"--dom", "corp", "--pa=pw", "--g", "--reb", "--rem", "--ho", "ws", "--a", "adm", "--f"},
         with([](Options& o) {
             // The prefixes in this case are long enough to fit one option only: "--reb" and
             // "--rem" part --reboot from --remove, "--pa" parts --password from --pc, and "--ho"
             // parts --host from --help. One letter less in any of these four would be ambiguous.
             o.domain = "corp"; o.password = "pw"; o.gui = o.reboot = o.remove = o.force = true;
             o.host = "ws"; o.account = "adm";
         })},
        // -pc is the flag only as a whole word
        {{"-pc", "-p", "pw"}, with([](Options& o) { o.pc = true; o.password = "pw"; })},
        {{"-pcx"}, with([](Options& o) { o.password = "cx"; })},
        {{"-ipc"}, with([](Options& o) { o.gui = true; o.password = "c"; })},
        // combined one-letter flags; a value option closing them takes the
        // rest of the word as it stands, "=" included, or else the next word
        {{"-ri"}, with([](Options& o) { o.reboot = o.gui = true; })},
        {{"-ifc", "corp"}, with([](Options& o) { o.gui = o.force = true; o.domain = "corp"; })},
        {{"-ifccorp"}, with([](Options& o) { o.gui = o.force = true; o.domain = "corp"; })},
        {{"-rc=foo"}, with([](Options& o) { o.reboot = true; o.domain = "=foo"; })},
        {{"-ip-x"}, with([](Options& o) { o.gui = true; o.password = "-x"; })},
        {{"-pc=c", "corp"}, with([](Options& o) { o.pc = true; o.domain = "corp"; })},
        // dash-led values: attached, shaped like a negative number, or holding a space
        {{"-p-secret", "--domain=-corp", "-d=-ws"},
         with([](Options& o) { o.password = "-secret"; o.domain = "-corp"; o.host = "-ws"; })},
        {{"-p", "-5"}, with([](Options& o) { o.password = "-5"; })},
        {{"-p", "-.5"}, with([](Options& o) { o.password = "-.5"; })},
        {{"--password", "-0.5"}, with([](Options& o) { o.password = "-0.5"; })},
        {{"-p", "-\xd9\xa3"}, with([](Options& o) { o.password = "-\xd9\xa3"; })},  // Arabic-Indic 3
        {{"-p", "-5\n"}, with([](Options& o) { o.password = "-5\n"; })},
        {{"-p", "-x y"}, with([](Options& o) { o.password = "-x y"; })},
        {{"-p", "-"}, with([](Options& o) { o.password = "-"; })},
        // an attached "--" is the value "--"
        {{"--domain=--", "-p--"}, with([](Options& o) { o.domain = "--"; o.password = "--"; })},
        // the later of two values wins; texts are kept byte for byte
        {{"-c", "a", "-c", "b"}, with([](Options& o) { o.domain = "b"; })},
        {{"-p", "\xd0\x9f\xff \\"}, with([](Options& o) { o.password = "\xd0\x9f\xff \\"; })},
    };
    for (const Case& c : cases) {
        ParsedCommandLine parsed = parse_command_line(c.words);
        // ASSERT, not EXPECT: the options are worth comparing only after a successful parse. It
        // leaves the test at the first case that fails, so later cases are not tried; the parser's
        // own error text is added to the message.
        ASSERT_EQ(parsed.outcome, ParsedCommandLine::Run) << shown(c.words) << parsed.error;
        // This relies on operator== looking at every field, which the CompareEveryField test below
        // establishes. A field that the comparison missed would go unnoticed in this whole table.
        EXPECT_TRUE(parsed.options == c.expected) << shown(c.words);
    }
}

// The error texts are compared whole, so their wording and the order of the listed names are fixed
// here. Near misses of accepted forms mark the borders: "-.5" is taken as a value for -p but "-5."
// and "-1e3" are not, and "-i=1" reports '1' where the combined "-ri=1" reports '=1'.
TEST(ParseCommandLine, RejectsWhatItCannotRead)
{
    struct Case {
        Words words;
        std::string error;
    } cases[] = {
        {{"--p", "x"}, "ambiguous option: --p could match --pc, --password"},
        {{"--re"}, "ambiguous option: --re could match --reboot, --remove"},
        {{"--p=x"}, "ambiguous option: --p=x could match --pc, --password"},
        {{"stray"}, "unrecognized arguments: stray"},
        {{"-c", "a", "b"}, "unrecognized arguments: b"},
        {{"-5"}, "unrecognized arguments: -5"},
        {{"-"}, "unrecognized arguments: -"},
        {{"-x"}, "unrecognized arguments: -x"},
        {{"--bogus"}, "unrecognized arguments: --bogus"},
        {{"-display", ":0"}, "unrecognized arguments: :0"},  // a toolkit option: -d takes "isplay"
        {{"-i", "--"}, "unrecognized arguments: --"},         // "--" ends no options
        {{"-x", "corp", "-i", "--", "-h"}, "unrecognized arguments: -x corp -- -h"},
        {{"-ix"}, "argument -i/--gui: ignored explicit argument 'x'"},
        {{"-i=1"}, "argument -i/--gui: ignored explicit argument '1'"},
        {{"-ri=1"}, "argument -i/--gui: ignored explicit argument '=1'"},
        {{"-pc=1"}, "argument -pc/--pc: ignored explicit argument '1'"},
        {{"--gui=yes"}, "argument -i/--gui: ignored explicit argument 'yes'"},
        {{"--force="}, "argument -f/--force: ignored explicit argument ''"},
        {{"-c"}, "argument -c/--domain: expected one argument"},
        {{"-ic"}, "argument -c/--domain: expected one argument"},
        {{"-c", "-x"}, "argument -c/--domain: expected one argument"},
        {{"-p", "-pc"}, "argument -p/--password: expected one argument"},
        {{"-p", "-1e3"}, "argument -p/--password: expected one argument"},
        {{"-p", "-5."}, "argument -p/--password: expected one argument"},
        {{"--password", "--", "x"}, "argument -p/--password: expected one argument"},
    };
    for (const Case& c : cases) {
        ParsedCommandLine parsed = parse_command_line(c.words);
        // EXPECT suffices here, since the error text can be compared whatever the outcome; one
        // wrong case does not hide the ones after it.
        EXPECT_EQ(parsed.outcome, ParsedCommandLine::UsageError) << shown(c.words);
        EXPECT_EQ(parsed.error, c.error) << shown(c.words);
    }
}

// Ambiguous prefixes count first, wherever they stand; then the words act
// from left to right, so whichever of the help and an error comes first
// wins; unknown words count last.
TEST(ParseCommandLine, DecidesBetweenHelpAndErrorInTheStandardOrder)
{
    // Pairs of cases show the order. {"-h", "-c"} is help, because -h acts before -c is found to
    // lack its value, and {"-c", "-h"} is an error. {"-h", "--h"} is an error despite the leading
    // -h, since "--h" fits both --help and --host.
    struct Case {
        Words words;
        ParsedCommandLine::Outcome outcome;
    } cases[] = {
        {{"-h"}, ParsedCommandLine::Help},
        {{"--he"}, ParsedCommandLine::Help},
        {{"-i", "-c", "x", "-h"}, ParsedCommandLine::Help},
        {{"-h", "-c"}, ParsedCommandLine::Help},
        {{"-h", "-i=1"}, ParsedCommandLine::Help},
        {{"-c", "-h"}, ParsedCommandLine::UsageError},
        {{"-i=1", "-h"}, ParsedCommandLine::UsageError},
        {{"-h", "--h"}, ParsedCommandLine::UsageError},
        {{"--re", "-h"}, ParsedCommandLine::UsageError},
        {{"-h", "--", "--h"}, ParsedCommandLine::Help},  // no option after "--", not even an ambiguous one
        {{"-x", "-h"}, ParsedCommandLine::Help},
        {{"-h", "stray"}, ParsedCommandLine::Help},
        {{"stray", "-i"}, ParsedCommandLine::UsageError},
        // within one word, every letter is read before any acts
        {{"-ih"}, ParsedCommandLine::Help},
        {{"-hi"}, ParsedCommandLine::Help},
        {{"-hx"}, ParsedCommandLine::UsageError},
        {{"-hc"}, ParsedCommandLine::UsageError},
        {{"-hc", "x"}, ParsedCommandLine::Help},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_command_line(c.words).outcome, c.outcome) << shown(c.words);
}

// Each entry changes one field of the defaults and must make the result unequal. A new field in
// Options needs an entry here. The empty domain and password count as changes: a value given as ""
// is not the same as one not given.
TEST(Options, CompareEveryField)
{
    Options base;
    for (const Options& changed :
         {with([](Options& o) { o.gui = true; }), with([](Options& o) { o.reboot = true; }),
          with([](Options& o) { o.force = true; }), with([](Options& o) { o.domain = ""; }),
          with([](Options& o) { o.account = "a"; }), with([](Options& o) { o.pc = true; }),
          with([](Options& o) { o.password = ""; }), with([](Options& o) { o.host = "h"; }),
          with([](Options& o) { o.remove = true; })})
        EXPECT_FALSE(changed == base);
    // The loop alone would also pass with a comparison that is false for everything; two equal
    // objects built separately rule that out.
    EXPECT_TRUE(with([](Options& o) { o.host = "h"; }) == with([](Options& o) { o.host = "h"; }));
}

// The text is compared byte for byte, so a new or renamed option, or a change of order or spacing,
// has to be made here as well. The name passed in appears only in the usage line.
TEST(HelpText, ListsTheOptionsInOrderUnderTheUsageLine)
{
    EXPECT_EQ(help_text("korvana-join"),
              "usage: korvana-join [-h] [-i] [-r] [-f] [-c DOMAIN] [-u ACCOUNT] [-pc] [-p PASSWORD] [-d HOST] [-R]\n"
              "\n"
              "Example of a single flag acting as a boolean and an option.\n"
              "\n"
              "options:\n"
              "  -h, --help            show this help message and exit\n"
              "  -i, --gui\n"
              "  -r, --reboot\n"
              "  -f, --force\n"
              "  -c DOMAIN, --domain DOMAIN\n"
              "  -u ACCOUNT, --account ACCOUNT\n"
              "  -pc, --pc\n"
              "  -p PASSWORD, --password PASSWORD\n"
              "  -d HOST, --host HOST\n"
              "  -R, --remove\n");
}

// What follows the last slash is kept, and a name without a slash comes back whole.
TEST(ProgramName, IsTheLastPartOfTheInvokedPath)
{
    EXPECT_EQ(program_name("/usr/local/bin/kj"), "kj");
    EXPECT_EQ(program_name("./korvana-join"), "korvana-join");
    EXPECT_EQ(program_name("korvana-join"), "korvana-join");
}

TEST(ParseArgs, PrintsTheHelpAndEndsWithStatusZero)
{
    // The pattern is matched against standard error only, so "^$" demands that nothing is written
    // there; the help's own text is not checked by this test.
    EXPECT_EXIT(parse_args(program_name("/opt/bin/kj"), {"-i", "-h"}), testing::ExitedWithCode(0), "^$");
}

TEST(ParseArgs, ReportsAUsageErrorOnStandardErrorWithStatusTwo)
{
    // The name cut from the path must stand both in the usage line and before the error. The
    // doubled backslashes make the brackets literal in the pattern, and ".*" passes over the
    // options between the first two and the last.
    EXPECT_EXIT(parse_args(program_name("/opt/bin/kj"), {"-i", "stray"}), testing::ExitedWithCode(2),
                "^usage: kj \\[-h\\] \\[-i\\].*\\[-R\\]\nkj: error: unrecognized arguments: stray\n$");
}

TEST(MakeJoinData, EscapesNonEmptyTextsAndLeavesAbsentOnesEmpty)
{
    Options o;
    o.domain = "corp\\test";
    o.account = "";
    o.password = "Пароль";
    o.pc = true;
    JoinData data = make_join_data(o);
    EXPECT_EQ(data.domain_name, "corp\\\\test");
    EXPECT_EQ(data.login, "");
    EXPECT_EQ(data.host, "");
    EXPECT_EQ(data.password.text(), "\\u041f\\u0430\\u0440\\u043e\\u043b\\u044c");
    EXPECT_TRUE(data.pc);
    EXPECT_FALSE(data.force);
}

} // namespace
