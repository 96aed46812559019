#include "domain_install/run_child.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(JoinRequest, CarriesEveryTextExactlyAndBothFlags)
{
    const JoinData cases[] = {
        {"corp.example.test", "admin", "ws01", "secret", false, false},
        {"", "", "", "", true, true},
        // Whatever a user may type: line ends, colons, quotes, Cyrillic, NUL.
        {"a:b\n", "Иван Петров", "3:x\n", std::string("p'a\"ss\n\\ $x\0y", 14), true, false},
    };
    for (const JoinData& data : cases) {
        std::optional<JoinData> back = decode_join_request(encode_join_request(data));
        ASSERT_TRUE(back) << encode_join_request(data);
        EXPECT_EQ(back->domain_name, data.domain_name);
        EXPECT_EQ(back->login, data.login);
        EXPECT_EQ(back->host, data.host);
        EXPECT_EQ(back->password, data.password);
        EXPECT_EQ(back->pc, data.pc);
        EXPECT_EQ(back->force, data.force);
    }
}

TEST(JoinRequest, RefusesAnythingButOneWholeRequest)
{
    const std::string whole = encode_join_request({"d", "l", "h", "p", true, false});
    ASSERT_TRUE(decode_join_request(whole));
    for (const std::string& bad : {std::string(), whole.substr(0, whole.size() - 1), whole + "0\n",
                                  std::string("2:d\n1:l\n1:h\n1:p\n1\n0\n"), std::string("x:d\n1:l\n1:h\n1:p\n1\n0\n"),
                                  std::string(":d\n1:l\n1:h\n1:p\n1\n0\n"), std::string("1:d\n1:l\n1:h\n1:p\n2\n0\n"),
                                  std::string("99999999999999999999:d\n")})
        EXPECT_FALSE(decode_join_request(bad)) << bad;
}

TEST(StageChildMain, DoesNothingInAnyOtherProcessAndRunsNothingWithoutItsChannel)
{
    unsetenv(STAGE_CHILD_VARIABLE);
    EXPECT_FALSE(stage_child_main());
    setenv(STAGE_CHILD_VARIABLE, "7", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(stage_child_main(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("korvana-join: ", 0), 0u);
    EXPECT_EQ(getenv(STAGE_CHILD_VARIABLE), nullptr) << "no stage may see it";
}

} // namespace
