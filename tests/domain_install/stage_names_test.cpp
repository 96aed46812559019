/*
 * Compares the unit names from joined_services, in their order, with the systemctl stages of both
 * the join and the removal lists, so that the three cannot drift apart.
 */
#include "domain_install/stage_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain_install/scripts.h"

// The stage of `stages` that begins with `start`, or "".
static std::string stage_of(const std::vector<std::string>& stages, const std::string& start)
{
    for (const std::string& stage : stages)
        if (stage.rfind(start, 0) == 0)
            return stage;
    // Matches neither expected command, so a missing stage fails the comparison.
    return "";
}

TEST(JoinedServices, AreTheUnitsThatTheJoinEnablesAndTheRemovalDisables)
{
    std::string units;
    for (const std::string& unit : joined_services())
        units += unit + " ";
    ASSERT_FALSE(units.empty());
    EXPECT_EQ(stage_of(get_stages(JoinData{}), "systemctl enable "), "systemctl enable " + units + "--now");
    EXPECT_EQ(stage_of(del_stages("host"), "systemctl disable "), "systemctl disable " + units + "--now");
}
