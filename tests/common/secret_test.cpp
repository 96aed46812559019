// A Secret wipes its bytes wherever it stops holding them. A short text
// lives inside the object itself (the string's own buffer), so what a Secret
// leaves behind can be read there, in the bytes of the object.
#include "common/secret.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace {

static_assert(!std::is_copy_constructible_v<Secret> && !std::is_copy_assignable_v<Secret>,
              "a Secret is never copied behind its owner's back");
static_assert(std::is_nothrow_move_constructible_v<Secret> && std::is_nothrow_move_assignable_v<Secret>);
static_assert(!std::is_convertible_v<std::string, Secret>, "a text becomes a Secret only when asked");

// Whether `text` stands anywhere in the bytes of `object`. (A string moved
// from or cleared overwrites its first byte only: look for the rest too.)
template <typename T>
bool holds(const T& object, const char* text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&object);
    const std::size_t size = std::strlen(text);
    for (std::size_t at = 0; at + size <= sizeof object; ++at)
        if (std::memcmp(bytes + at, text, size) == 0)
            return true;
    return false;
}

TEST(Secret, TakesTheBytesOfATextAndWipesTheStringTheyCameIn)
{
    for (const char* text : {"pw12", "a password far too long for the string's own buffer"}) {
        std::string given = text;
        Secret secret(std::move(given));
        EXPECT_EQ(secret.text(), text);
        EXPECT_EQ(secret.size(), std::strlen(text));
        EXPECT_TRUE(given.empty());
        EXPECT_FALSE(holds(given, "w12")) << text;
    }
    const std::string kept = "pw12";
    EXPECT_EQ(Secret(kept).text(), "pw12");
    EXPECT_EQ(kept, "pw12") << "a copy taken leaves its owner's text as it was";
}

TEST(Secret, LeavesNoCopyInTheSecretMovedFromNorInTheOneAssignedOver)
{
    Secret first(std::string("pw12"));
    Secret second(std::move(first));
    EXPECT_EQ(second.text(), "pw12");
    EXPECT_TRUE(first.empty());
    EXPECT_FALSE(holds(first, "w12"));

    Secret third(std::string("old9"));
    third = std::move(second);
    EXPECT_EQ(third.text(), "pw12");
    EXPECT_FALSE(holds(third, "ld9"));
    EXPECT_TRUE(second.empty());
    EXPECT_FALSE(holds(second, "w12"));
}

TEST(Secret, WipesItsBytesWhenClearedAndWhenDestroyed)
{
    Secret cleared(std::string("pw12"));
    cleared.clear();
    EXPECT_TRUE(cleared.empty());
    EXPECT_FALSE(holds(cleared, "w12"));

    alignas(Secret) unsigned char place[sizeof(Secret)];
    auto* secret = new (place) Secret(std::string("pw12"));
    ASSERT_TRUE(holds(place, "w12"));
    secret->~Secret();
    EXPECT_FALSE(holds(place, "w12"));
}

TEST(Secret, GrowsByAppendingAndKeepsEveryByte)
{
    Secret typed;
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        typed.push_back(c);
        expected += c;
    }
    EXPECT_EQ(typed.text(), expected);
}

TEST(TakeSecret, MovesAGivenTextIntoASecretAndLeavesItAbsent)
{
    std::optional<std::string> given = std::string("pw12");
    const std::optional<Secret> taken = take_secret(given);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->text(), "pw12");
    EXPECT_FALSE(given);
    EXPECT_FALSE(holds(given, "w12"));

    std::optional<std::string> none;
    EXPECT_FALSE(take_secret(none));
}

} // namespace
