// The windows' runner: run_command until something replaces it.
#include "gui_app/runner.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(WindowRunner, IsRunCommandUntilReplacedAndAgainOnceAnEmptyRunnerIsPut)
{
    // A harmless line, not a stage: it shows the shell really ran.
    const std::string line = "printf ok; exit 3";
    CommandResult real = window_runner()(line);
    EXPECT_EQ(real.output, "ok");
    EXPECT_EQ(real.status, 3);

    std::vector<std::string> seen;
    Runner previous = set_window_runner([&](const std::string& command) {
        seen.push_back(command);
        return CommandResult{"fake", 0};
    });
    EXPECT_EQ(window_runner()(line).output, "fake");
    EXPECT_EQ(seen, std::vector<std::string>{line});

    Runner fake = set_window_runner(Runner());
    EXPECT_TRUE(fake) << "the replaced runner is handed back";
    EXPECT_EQ(window_runner()(line).output, "ok");
    EXPECT_EQ(previous(line).output, "ok") << "the first runner handed back was run_command";
}

} // namespace
