// The console join and removal, with a runner that records the command
// lines and answers from a script instead of running anything.
#include "console_app/install.h"
#include "console_app/remove.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "domain_install/scripts.h"

namespace {

struct FakeRunner {
    std::map<size_t, CommandResult> answers;  // by call number, from 0; others pass
    std::vector<std::string> calls;

    Runner runner()
    {
        return [this](const std::string& command) {
            size_t n = calls.size();
            calls.push_back(command);
            auto it = answers.find(n);
            return it == answers.end() ? CommandResult{"", 0} : it->second;
        };
    }
};

// Holds what the drivers write to standard output while it lives.
struct EchoCapture {
    std::ostringstream text;
    std::streambuf* saved = std::cout.rdbuf(text.rdbuf());
    ~EchoCapture() { std::cout.rdbuf(saved); }
};

const JoinData DATA{"corp.test", "admin", "ws01", "s3cret", false, false};

// The join stages as the echo and the error message show them.
std::vector<std::string> shown_stages(const JoinData& data)
{
    JoinData masked = data;
    masked.password = PASSWORD_MASK;
    return get_stages(masked);
}

std::vector<std::string> with_reboot(std::vector<std::string> stages)
{
    stages.push_back(REBOOT_SCRIPT);
    return stages;
}

TEST(AddToDomain, RunsTheNineStagesInOrderAndTheRebootOnlyWhenAsked)
{
    for (bool reboot : {false, true}) {
        FakeRunner fake;
        EchoCapture capture;
        add_to_domain(DATA, reboot, fake.runner());
        std::string echo = capture.text.str();
        std::vector<std::string> stages = get_stages(DATA);
        EXPECT_EQ(fake.calls, reboot ? with_reboot(stages) : stages);
        EXPECT_EQ(echo.find(REBOOT_SCRIPT), std::string::npos) << "the reboot is not echoed";
    }
}

TEST(AddToDomain, EchoesEachStageBeforeItRunsWithThePasswordMasked)
{
    EchoCapture echo;
    std::vector<std::string> shown = shown_stages(DATA);
    size_t n = 0;
    add_to_domain(DATA, false, [&](const std::string&) {
        EXPECT_EQ(echo.text.str().size() - echo.text.str().rfind(shown[n]), shown[n].size() + 1)
            << "stage " << n << " is echoed, with a line end, before it runs";
        ++n;
        return CommandResult{"", 0};
    });
    std::string expected;
    for (const std::string& stage : shown)
        expected += stage + "\n";
    EXPECT_EQ(echo.text.str(), expected);
    EXPECT_EQ(expected.find("s3cret"), std::string::npos);
}

TEST(AddToDomain, NeverShowsThePasswordWhateverItIs)
{
    // Empty, equal to another value, or a piece of the command line: the mask
    // stands in the password's own word and nowhere else.
    for (std::string password : {"", "admin", "corp.test", "-y", "systemctl", "'", "*"}) {
        JoinData data = DATA;
        data.password = password;
        FakeRunner fake;
        fake.answers[1] = {"", 1};
        EchoCapture capture;
        std::string message;
        try {
            add_to_domain(data, false, fake.runner());
        } catch (const BashException& e) {
            message = e.what();
        }
        std::string echo = capture.text.str();
        std::string shown = shown_stages(data)[1];
        EXPECT_EQ(message, "Команда " + shown + " завершилась с ошибкой.") << password;
        EXPECT_NE(echo.find(shown + "\n"), std::string::npos) << password;
        EXPECT_EQ(fake.calls[1], get_stages(data)[1]) << "the real command runs";
        if (!password.empty() && password != "*") {
            EXPECT_EQ(echo.find("-p " + shell_quote(password)), std::string::npos) << password;
        }
    }
}

TEST(AddToDomain, ToleratesOnlyTheJoinToolReportingAServer)
{
    struct Case {
        size_t failing;
        CommandResult answer;
        bool tolerated;
    } cases[] = {
        {1, {"ipa: server = ipa.corp.test\n", 1}, true},
        {1, {"xserver = y", 2}, true},
        {1, {"", 1}, false},
        {1, {"server=ipa", 1}, false},
        {1, {"SERVER = ipa", 1}, false},
        {0, {"server = ipa", 1}, false},   // only the join tool's stage
        {3, {"server = ipa", 1}, false},
        {8, {"server = ipa", 5}, false},
    };
    for (const Case& c : cases) {
        FakeRunner fake;
        fake.answers[c.failing] = c.answer;
        EchoCapture capture;
        bool thrown = false;
        try {
            add_to_domain(DATA, true, fake.runner());
        } catch (const BashException& e) {
            thrown = true;
            EXPECT_EQ(std::string(e.what()),
                      "Команда " + shown_stages(DATA)[c.failing] + " завершилась с ошибкой.");
        }
        EXPECT_EQ(thrown, !c.tolerated) << c.failing << " " << c.answer.output;
        // A failure stops everything after it, the reboot included.
        EXPECT_EQ(fake.calls.size(), c.tolerated ? 10u : c.failing + 1) << c.failing;
    }
}

TEST(AddToDomain, CountsAKilledStageAsAFailure)
{
    FakeRunner fake;
    fake.answers[4] = {"", -9};
    EchoCapture capture;
    EXPECT_THROW(add_to_domain(DATA, true, fake.runner()), BashException);
    EXPECT_EQ(fake.calls.size(), 5u);
}

TEST(RemoveFromDomain, RunsTheTenStagesAndTheRebootOnlyWhenAsked)
{
    for (bool reboot : {false, true}) {
        FakeRunner fake;
        EchoCapture capture;
        remove_from_domain(DATA, reboot, fake.runner());
        std::string echo = capture.text.str();
        std::vector<std::string> stages = del_stages();
        EXPECT_EQ(fake.calls, reboot ? with_reboot(stages) : stages);
        std::string expected;
        for (const std::string& stage : stages)
            expected += stage + "\n";
        EXPECT_EQ(echo, expected);
    }
}

TEST(RemoveFromDomain, StopsAtAnyFailureEvenAJoinToolReportingAServer)
{
    for (size_t failing : {0u, 2u, 9u}) {
        FakeRunner fake;
        fake.answers[failing] = {"server = ipa", 1};
        EchoCapture capture;
        std::string message;
        try {
            remove_from_domain(JoinData{}, true, fake.runner());
        } catch (const BashException& e) {
            message = e.what();
        }
        EXPECT_EQ(message, "Команда " + del_stages()[failing] + " завершилась с ошибкой.");
        EXPECT_EQ(fake.calls.size(), failing + 1);
    }
}

TEST(RemoveFromDomain, IgnoresTheJoinValues)
{
    FakeRunner a, b;
    EchoCapture capture;
    remove_from_domain(DATA, false, a.runner());
    remove_from_domain(JoinData{"x", "y", "z", "w", true, true}, false, b.runner());
    EXPECT_EQ(a.calls, b.calls);
}

} // namespace
