// Who asked for a run.
#include "common/admin.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(AdminName, PrefersSudoThenPkexecThenTheLoginThenTheRealUser)
{
    struct Case {
        const char* sudo_user;
        const char* pkexec_uid;
        std::optional<uid_t> login_uid;
        uid_t real_uid;
        std::string expected;
    } cases[] = {
        {"alice", "0", 0, 0, "alice"},
        {"", "0", 1, 1, "root"},             // an empty SUDO_USER is not set
        {nullptr, "0", 1, 1, "root"},
        {nullptr, "4000000", 0, 0, "4000000"},  // a uid without a name: its number
        {nullptr, "x1", 0, 0, "x1"},         // not a uid: as it stands
        {nullptr, nullptr, 0, 1, "root"},
        {nullptr, "", 0, 1, "root"},
        {nullptr, nullptr, 4000001, 0, "4000001"},
        {nullptr, nullptr, std::nullopt, 0, "root"},
        {nullptr, nullptr, std::nullopt, 4000002, "4000002"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(admin_name(c.sudo_user, c.pkexec_uid, c.login_uid, c.real_uid), c.expected)
            << (c.sudo_user ? c.sudo_user : "-") << " " << (c.pkexec_uid ? c.pkexec_uid : "-");
    }
}

} // namespace
