#include "common/redact_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every (end, length) that run() reports for `text`, read in pieces of
// `piece` bytes, the state carried from one to the next.
std::vector<std::pair<std::size_t, std::size_t>> found(const MultiSearch& search, const std::string& text,
                                                       std::size_t piece)
{
    std::vector<std::pair<std::size_t, std::size_t>> all;
    uint32_t state = 0;
    for (std::size_t at = 0; at < text.size(); at += piece)
        state = search.run(state, std::string_view(text).substr(at, piece),
                           [&](std::size_t end, std::size_t length) { all.emplace_back(at + end, length); });
    return all;
}

} // namespace

TEST(MultiSearch, FindsEveryPatternWhereverItEndsAndTheLongestThatEndsThere)
{
    const MultiSearch search({"he", "she", "his", "hers", ""});
    EXPECT_EQ(search.longest(), 4u);
    using Found = std::vector<std::pair<std::size_t, std::size_t>>;
    // "ushers": "she" and "he" end at 4 (the longer reported), "hers" at 6.
    for (std::size_t piece : {1, 2, 6})
        EXPECT_EQ(found(search, "ushers", piece), (Found{{4, 3}, {6, 4}})) << piece;
    EXPECT_TRUE(search.found_in("this"));
    EXPECT_FALSE(search.found_in("hi s"));
    EXPECT_FALSE(MultiSearch().found_in("anything"));
    EXPECT_TRUE(MultiSearch().empty());
}

TEST(MultiSearch, ReadsAnyBytesWithOrWithoutATableOfTransitions)
{
    // NUL, line ends and bytes past 127; then so many patterns that the
    // table would be too large and the edges are searched instead.
    const std::string binary("a\0b\n\xff", 5);
    std::vector<std::string> many = {binary};
    for (int i = 0; i < 3000; ++i)
        many.push_back(std::string(1, static_cast<char>(i % 256)) + std::to_string(i) + "-pattern-" +
                       std::to_string(i * 7919));
    for (const MultiSearch& search : {MultiSearch({binary}), MultiSearch(many)}) {
        EXPECT_TRUE(search.found_in("x" + binary + "y"));
        EXPECT_FALSE(search.found_in(std::string("a\0b\n\xfe", 5)));
        EXPECT_FALSE(search.found_in(std::string("a\0b\n", 4)));
    }
    EXPECT_TRUE(MultiSearch(many).found_in("..." + many[2999] + "..."));
}
