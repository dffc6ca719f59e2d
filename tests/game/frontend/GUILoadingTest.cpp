// The loading screen's lines: a line ends after each line feed and at the end of the text.
#include <gtest/gtest.h>

#include "game/frontend/GUILoading.h"

namespace Keystone::Test
{

TEST(GUILoadingTest, TheTextBreaksAfterEachLineFeedAndAtItsEnd)
{
    using Lines = std::vector<std::string>;
    EXPECT_EQ(GUILoading::SplitLines(""), Lines{});
    EXPECT_EQ(GUILoading::SplitLines("one"), Lines{"one"});
    EXPECT_EQ(GUILoading::SplitLines("one\ntwo"), (Lines{"one\n", "two"}));
    EXPECT_EQ(GUILoading::SplitLines("one\ntwo\n"), (Lines{"one\n", "two\n"}));
    EXPECT_EQ(GUILoading::SplitLines("\n\n"), (Lines{"\n", "\n"}));
}

} // namespace Keystone::Test
