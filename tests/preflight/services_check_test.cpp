// The services check: what systemctl's answers mean, and the questions it
// is asked (a stub systemctl on PATH records them).
#include "preflight/services_check.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(JudgeServices, FailsOnAServiceNotEnabledAndWarnsOnOneNotActive)
{
    const std::vector<std::string> units = {"a.service", "b.service"};
    struct Case {
        std::optional<std::string> enabled, active;
        CheckVerdict verdict;
        const char* named;
    } cases[] = {
        {"enabled\nenabled\n", "active\nactive\n", CheckVerdict::ok, "a.service"},
        {"enabled\ndisabled\n", "active\ninactive\n", CheckVerdict::failed, "b.service (disabled)"},
        {"enabled\nmasked\n", "active\nactive\n", CheckVerdict::failed, "b.service (masked)"},
        {"enabled\n", "active\n", CheckVerdict::failed, "b.service (нет ответа)"},  // a short answer
        {"enabled\nenabled\n", "active\nfailed\n", CheckVerdict::warning, "b.service (failed)"},
        {std::nullopt, std::nullopt, CheckVerdict::warning, "systemctl не ответил"},
    };
    for (const Case& c : cases) {
        CheckResult result = judge_services(units, c.enabled, c.active, "systemctl не ответил за 3 с");
        EXPECT_EQ(result.verdict, c.verdict) << c.named;
        EXPECT_NE(result.detail.find(c.named), std::string::npos) << result.detail;
    }
}

// A folder that is all of PATH while a test runs, for a stub systemctl.
class CheckServices : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder_.empty());
        const char* path = std::getenv("PATH");
        saved_ = path ? path : "";
        setenv("PATH", folder_.c_str(), 1);
    }
    void TearDown() override
    {
        setenv("PATH", saved_.c_str(), 1);
    }

    // A systemctl that records its arguments, a line a call, and prints
    // `enabled` for is-enabled and `active` for is-active; it fails, as
    // systemctl does when a unit is not as asked.
    void systemctl(const std::string& enabled, const std::string& active) const
    {
        const std::string program = folder_ + "/systemctl";
        std::ofstream(program) << "#!/bin/sh\necho \"$*\" >> " << folder_ << "/calls\n"
                               << "case \"$1\" in is-enabled) printf '" << enabled << "' ;; is-active) printf '"
                               << active << "' ;; esac\nexit 3\n";
        chmod(program.c_str(), 0755);
    }

    std::string calls() const
    {
        std::ifstream in(folder_ + "/calls");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    ScratchFolder scratch_{"services"};
    const std::string folder_ = scratch_.path();
    std::string saved_;
};

TEST_F(CheckServices, AsksWhetherTheUnitsAreEnabledThenWhetherTheyRunWhateverSystemctlsStatus)
{
    systemctl("enabled\\nenabled\\n", "active\\nfailed\\n");
    const CheckResult result = check_services({"a.service", "b.service"}, Deadline());
    EXPECT_EQ(result.verdict, CheckVerdict::warning) << result.detail;
    EXPECT_EQ(result.detail, "включены, но не работают: b.service (failed)");
    EXPECT_EQ(calls(), "is-enabled a.service b.service\nis-active a.service b.service\n");
}

TEST_F(CheckServices, WarnsWhenSystemctlCannotBeRun)
{
    const CheckResult result = check_services({"a.service"}, Deadline());
    EXPECT_EQ(result.verdict, CheckVerdict::warning);
    EXPECT_EQ(result.detail, "состояние служб не узнать: не удалось запустить systemctl");
    EXPECT_EQ(calls(), "");
}

} // namespace
