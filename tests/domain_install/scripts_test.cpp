/*
 * Checks the shell command lists that get_stages and del_stages build, and the list of forms that
 * password_forms gives. Most join tests run the join stage through the shell with a recording
 * function in the tool's place, then compare the words it received with expected_arguments, so
 * quoting is judged by its effect. The removal tests compare the stage's text itself, found by its
 * prefix through ipa_index.
 */
#include "domain_install/scripts.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "domain_install/utils.h"
#include "join_record.h"

namespace {

// The arguments that the join tool receives from the join stage, found by
// running the stage through the real shell with the tool replaced by a
// function that prints each argument followed by a NUL.
std::vector<std::string> join_tool_arguments(const std::string& join_stage)
{
    const std::string tool = JOIN_TOOL;
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function returning a
    // vector does not allow.
    EXPECT_EQ(join_stage.compare(0, tool.size(), tool), 0) << join_stage;
    // Only the tool's name is replaced; the rest of the stage reaches the shell with its quoting
    // untouched. An argument cannot contain NUL, so ending each with one keeps newlines and empty
    // words distinct.
    std::string line = "record() { for a; do printf '%s\\0' \"$a\"; done; }; record" +
                       join_stage.substr(tool.size());
    CommandResult result = run_command(line);
    EXPECT_EQ(result.status, 0) << line;
    std::string_view output = result.output;
    std::vector<std::string> args;
    size_t start = 0;
    // An empty argument shows as two NULs in a row: "-d", NUL, NUL gives "-d" and then "", since
    // the second search starts on the NUL it finds.
    for (size_t nul; (nul = output.find('\0', start)) != std::string_view::npos; start = nul + 1)
        args.emplace_back(output.substr(start, nul - start));
    // The loop leaves `start` just past the last NUL, so any text printed after it makes the two
    // differ.
    EXPECT_EQ(start, output.size()) << "output after the last argument: " << line;
    return args;
}

// What the join tool must receive: the one statement of its arguments in the
// tests. The others take them from the code's own join stage
// (tests/stage_table.py, join_tool_arguments), so that this test alone holds
// the stage to them.
std::vector<std::string> expected_arguments(const std::string& domain, const std::string& login,
                                            bool pc, const std::string& password,
                                            const std::string& host, bool force)
{
    std::vector<std::string> args = {"-d", domain, "-u", login};
    if (pc)
        args.push_back("-pc");
    // c_str() ends at the first NUL, so the password must hold none.
    for (const char* a : {"-p", password.c_str(), "-y", "--par"})
        args.push_back(a);
    // Host name and force flag form a single argument. For ws01 in corp.test it is
    // "--hostname=ws01.corp.test " without force, trailing space included, and
    // "--hostname=ws01.corp.test  --force-join" with it.
    args.push_back("--hostname=" + host + "." + domain + " " + (force ? " --force-join" : ""));
    return args;
}

// Where the removal's `ipa host_del` stands in `stages`.
std::size_t ipa_index(const std::vector<std::string>& stages)
{
    for (std::size_t i = 0; i < stages.size(); ++i)
        if (stages[i].rfind("ipa host_del ", 0) == 0)
            return i;
    // The failure is recorded without ending the test, and 0 lets the caller go on indexing, which
    // needs a list that is not empty.
    ADD_FAILURE() << "no ipa host_del stage";
    return 0;
}

// The lists themselves, and so their lengths, are the manual page's, which
// the data tests check against the code; here, what the page cannot show.
TEST(JoinStages, HaveTheJoinCommandAtTheJoinStagesPlace)
{
    std::vector<std::string> stages = get_stages(join_record("corp.test", "admin", "ws01", "secret", false, false));
    ASSERT_GT(stages.size(), JOIN_STAGE_INDEX);
    EXPECT_EQ(stages[JOIN_STAGE_INDEX], "/usr/bin/velto-freeipa-client -d 'corp.test' -u 'admin' -p 'secret' -y "
                                        "--par '--hostname=ws01.corp.test '");
}

TEST(JoinStages, PassTheFlagsAndEmptyValuesAsTheToolExpects)
{
    struct Case {
        std::string domain, login;
        bool pc;
        std::string password, host;
        bool force;
    } cases[] = {
        {"corp.test", "admin", false, "secret", "ws01", false},
        {"corp.test", "admin", true, "secret", "ws01", false},   // -pc between account and -p
        {"corp.test", "admin", false, "secret", "ws01", true},   // two spaces, then --force-join
        {"corp.test", "admin", true, "secret", "ws01", true},
        {"", "", false, "", "ws01", false},                      // empty words stay words
        {"", "", false, "", "", false},
    };
    for (const Case& c : cases) {
        // join_record takes the host before the password and the flags last, unlike
        // expected_arguments. Swapped strings would still compile.
        std::vector<std::string> stages = get_stages(join_record(c.domain, c.login, c.host, c.password, c.pc, c.force));
        EXPECT_EQ(join_tool_arguments(stages[JOIN_STAGE_INDEX]),
                  expected_arguments(c.domain, c.login, c.pc, c.password, c.host, c.force))
            << stages[JOIN_STAGE_INDEX];
    }
}

TEST(JoinStages, PassHostileValuesAsOneArgumentEachAndRunNothingElse)
{
    const ScratchFolder canary("canary");
    ASSERT_FALSE(canary.path().empty());
    // The file "ran" appears if the shell executes a value, even when that command prints nothing.
    std::string touch = "touch " + canary.path() + "/ran";
    const std::vector<std::string> hostile = {
        "a b", "it's", "'", "''", "\"", "$HOME", "${HOME}", "`" + touch + "`", "$(" + touch + ")",
        "; " + touch, "' ; " + touch + " ; '", "'\\''", "\\", "a\\", "\n" + touch, "| " + touch,
        "&& " + touch, "* ?", "~", "-pc", "--force-join", "\t\r", "Д\xff\xfe",
    };
    for (const std::string& v : hostile) {
        // One field at a time carries the value while the others stay plain, so each field's
        // quoting is tested alone.
        for (int slot = 0; slot < 4; ++slot) {
            std::string d = slot == 0 ? v : "corp", l = slot == 1 ? v : "adm",
                        p = slot == 2 ? v : "pw", h = slot == 3 ? v : "ws";
            EXPECT_EQ(join_tool_arguments(get_stages(join_record(d, l, h, p, false, true))[JOIN_STAGE_INDEX]),
                      expected_arguments(d, l, false, p, h, true))
                << "value: " << v;
        }
    }
    EXPECT_NE(access((canary.path() + "/ran").c_str(), F_OK), 0) << "a value ran a command";
}

TEST(JoinStages, PassRandomByteStringsUnchanged)
{
    std::mt19937 rng(20261215);
    // Bytes start at 1 because NUL separates the recorded arguments; length 0 brings in empty
    // values.
    std::uniform_int_distribution<int> byte(1, 255), length(0, 24);
    auto random_text = [&] {
        std::string s(static_cast<size_t>(length(rng)), ' ');
        for (char& c : s)
            c = static_cast<char>(byte(rng));
        return s;
    };
    for (int i = 0; i < 150; ++i) {
        std::string d = random_text(), l = random_text(), p = random_text(), h = random_text();
        // The two remainders cover all four flag combinations within the first four samples: both,
        // neither, pc alone, force alone.
        ASSERT_EQ(join_tool_arguments(get_stages(join_record(d, l, h, p, i % 2 == 0, i % 3 == 0))[JOIN_STAGE_INDEX]),
                  expected_arguments(d, l, i % 2 == 0, p, h, i % 3 == 0))
            << "sample " << i;
    }
}

TEST(RemovalStages, DeleteThisMachinesHostWithIpa)
{
    // Zero filling, with one byte held back from gethostname, keeps the name terminated even if it
    // is cut.
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    std::vector<std::string> stages = del_stages(read_host_name());
    EXPECT_EQ(stages[ipa_index(stages)], std::string("ipa host_del ") + name + " --updatedns --continue");
}

TEST(RemovalStages, PassTheHostNameAsItIsAndQuoteOnlyAHostileOne)
{
    // Quotes appear only where the shell needs them. In a'b $(id) the inner quote closes the
    // quoted text, is written as \' and opens it again.
    struct Case {
        std::string hostname, stage;
    } cases[] = {
        {"ws01.corp.example.test", "ipa host_del ws01.corp.example.test --updatedns --continue"},
        {"ws01", "ipa host_del ws01 --updatedns --continue"},
        {std::string(64, 'a'), "ipa host_del " + std::string(64, 'a') + " --updatedns --continue"},
        {"x;reboot", "ipa host_del 'x;reboot' --updatedns --continue"},
        {"a'b $(id)", "ipa host_del 'a'\\''b $(id)' --updatedns --continue"},
        {"-", "ipa host_del - --updatedns --continue"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> stages = del_stages(c.hostname);
        const std::size_t ipa = ipa_index(stages);
        EXPECT_EQ(stages[ipa], c.stage);
        // With this stage set to the reference host's text, the whole lists must match, so a host
        // name used in any other stage would show.
        stages[ipa] = "ipa host_del ws01.corp.example.test --updatedns --continue";
        EXPECT_EQ(stages, del_stages("ws01.corp.example.test")) << "only the host name differs";
    }
}

TEST(RemovalStages, RefuseAnEmptyHostName)
{
    try {
        del_stages("");
        // Reached only when nothing was thrown; an exception of another type passes the handler
        // and fails the test as well.
        FAIL() << "an empty host name gave a removal list";
    } catch (const HostNameError& e) {
        EXPECT_STREQ(e.what(), "Не удалось узнать имя компьютера для вывода из домена: "
                               "система сообщает пустое имя.");
    }
}

TEST(PasswordForms, AreThePasswordAsGivenAndAsPassedOnWhenThatDiffers)
{
    // The second form is the same password in JSON escapes, the backslashes doubled only for C++.
    EXPECT_EQ(password_forms("Пар", "\\u041f\\u0430\\u0440"),
              (std::vector<std::string>{"Пар", "\\u041f\\u0430\\u0440"}));
    EXPECT_EQ(password_forms("plain", "plain"), (std::vector<std::string>{"plain"}));
    EXPECT_EQ(password_forms("Пар"), (std::vector<std::string>{"Пар"})) << "the wizard passes it on as given";
    // An empty password gives no form, as an empty string would be found in every text searched
    // for it.
    EXPECT_TRUE(password_forms("", "").empty());
    EXPECT_TRUE(password_forms("").empty());
}

} // namespace
