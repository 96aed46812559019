// The buffer that holds a stage's captured output.
#include "domain_install/command_output.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

#include "domain_install/run_command.h"

namespace {

TEST(CommandOutput, HoldsItsOwnBytesAndComparesAsText)
{
    CommandOutput from_literal = "server = ipa";
    CommandOutput from_string = std::string("a\0b", 3);
    CommandResult fake{"text", 1};
    EXPECT_EQ(fake.output, "text");
    EXPECT_EQ(from_string.size(), 3u);
    EXPECT_EQ(from_string, std::string("a\0b", 3));   // a NUL is a byte like any other
    EXPECT_EQ(from_string.data()[3], '\0');           // and one more ends the bytes
    EXPECT_NE(std::string_view(from_literal).find("server = "), std::string_view::npos);
    EXPECT_TRUE(CommandOutput().empty());
    EXPECT_STREQ(CommandOutput().data(), "");

    CommandOutput copy = from_literal;
    CommandOutput moved = std::move(from_literal);
    EXPECT_EQ(copy, moved);
    EXPECT_NE(copy.data(), moved.data());
    EXPECT_TRUE(from_literal.empty());  // NOLINT: a moved-from output is empty
    copy = from_string;
    EXPECT_EQ(copy, from_string);
    std::ostringstream printed;
    printed << from_string;
    EXPECT_EQ(printed.str(), std::string("a\0b", 3));
}

} // namespace
