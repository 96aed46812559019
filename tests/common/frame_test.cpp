#include "common/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Frame, CarriesAnyBytesWholeAndOneFrameAfterAnother)
{
    const std::vector<std::string> texts = {
        "", "secret", "a:b", "two\nlines\n", "12:not a length\n", std::string("nul\0inside", 10), "Пароль",
        std::string(100000, 'x'),
    };
    std::string framed;
    for (const std::string& text : texts)
        put_frame(framed, text);
    std::string_view in = framed;
    for (const std::string& text : texts) {
        std::string_view taken;
        ASSERT_TRUE(take_frame(in, taken)) << text.substr(0, 20);
        EXPECT_EQ(taken, text);
    }
    EXPECT_TRUE(in.empty());
}

TEST(Frame, IsTheLengthInDecimalAColonTheBytesAndALineEnd)
{
    std::string out = "kept:";
    put_frame(out, "Пар");
    EXPECT_EQ(out, "kept:6:Пар\n");
    // What follows a frame is left for the caller, whatever it is.
    std::string_view in = "3:abc\nrest, no frame", text;
    ASSERT_TRUE(take_frame(in, text));
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(in, "rest, no frame");
    in = "000000003:abc\n";  // FRAME_DIGITS digits, leading zeros and all
    EXPECT_TRUE(take_frame(in, text));
    EXPECT_EQ(text, "abc");
}

TEST(Frame, RefusesWhatIsNotOneWholeFrameAndTakesNothing)
{
    const char* cases[] = {
        "",                 // nothing
        "abc\n",            // no length
        ":abc\n",           // an empty length
        "x:abc\n",          // not a number
        "-3:abc\n",
        " 3:abc\n",
        "3 :abc\n",
        "0000000003:abc\n", // more than FRAME_DIGITS digits
        "9999999999:a\n",
        "5:abc\n",          // shorter than its length
        "3:abc",            // no line end
        "3:abcd\n",         // longer than its length
        "2:abc\n",
    };
    for (const char* c : cases) {
        std::string_view in = c, text = "untouched";
        EXPECT_FALSE(take_frame(in, text)) << c;
        EXPECT_EQ(in, c) << "nothing taken";
        EXPECT_EQ(text, "untouched") << c;
    }
}

} // namespace
