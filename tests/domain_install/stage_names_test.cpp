#include "domain_install/stage_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain_install/scripts.h"

TEST(JoinedServices, AreTheUnitsThatTheLastJoinStageEnables)
{
    const std::string last = get_stages(JoinData{}).back();
    std::vector<std::string> units = joined_services();
    ASSERT_EQ(units.size(), 3u);
    for (const std::string& unit : units)
        EXPECT_NE(last.find(" " + unit), std::string::npos) << unit;
    EXPECT_EQ(last.rfind("systemctl enable ", 0), 0u) << last;
    const std::string first_removal = del_stages("host").front();
    for (const std::string& unit : units)
        EXPECT_NE(first_removal.find(" " + unit), std::string::npos) << unit;
}
