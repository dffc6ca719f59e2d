// The front end's menu pictures: the committed files hold exactly the pixels the menu art tool
// makes today, at the sizes the game draws them by, and the spinner's strip is 16 square cells
// that each stay inside their own square with their bright head one dot further round.

#include <gtest/gtest.h>

#include <filesystem>

#include "tools/menuart/MenuArtTool.h"
#include "tools/ttr2/Atlas.h"

namespace Keystone::Test
{
namespace
{

namespace fs = std::filesystem;

const fs::path kMenuArtBase = fs::path(KS_TEST_DATA_DIR) / ".." / ".." / "data" / "base";

TEST(MenuArtTool, TheShippedPicturesAreTheToolsOutput)
{
    struct Case
    {
        const char* file;
        Ttr2::Picture made;
        std::uint32_t width, height;
    };
    for (const Case& c : {Case{MenuArt::kBackgroundFile, MenuArt::MakeBackground(), 512, 288},
                          Case{MenuArt::kSpinnerFile, MenuArt::MakeSpinner(), 16 * 64, 64}})
    {
        SCOPED_TRACE(c.file);
        Ttr2::Picture shipped;
        std::string error;
        ASSERT_TRUE(Ttr2::ReadPng((kMenuArtBase / c.file).string(), shipped, error)) << error;
        EXPECT_EQ(c.made.width, c.width);
        EXPECT_EQ(c.made.height, c.height);
        EXPECT_EQ(shipped.width, c.made.width);
        EXPECT_EQ(shipped.height, c.made.height);
        EXPECT_TRUE(shipped.rgba == c.made.rgba) << "the picture differs; run tools/make-menu-art.sh";
        EXPECT_LT(fs::file_size(kMenuArtBase / c.file), 64u * 1024u);
    }
}

TEST(MenuArtTool, TheBackgroundIsOpaque)
{
    const Ttr2::Picture background = MenuArt::MakeBackground();
    for (std::size_t i = 3; i < background.rgba.size(); i += 4)
        ASSERT_EQ(background.rgba[i], 255) << "pixel " << i / 4;
}

TEST(MenuArtTool, EachSpinnerCellKeepsToItsSquareWithItsHeadOneDotOn)
{
    const Ttr2::Picture spinner = MenuArt::MakeSpinner();
    auto alpha = [&](std::uint32_t x, std::uint32_t y)
    { return spinner.rgba[(std::size_t(y) * spinner.width + x) * 4 + 3]; };
    for (std::uint32_t cell = 0; cell < MenuArt::kSpinnerCells; ++cell)
    {
        SCOPED_TRACE(cell);
        const std::uint32_t left = cell * MenuArt::kSpinnerCell;
        // A clear border: filtering at a cell's edge takes nothing from its neighbour.
        for (std::uint32_t i = 0; i < MenuArt::kSpinnerCell; ++i)
        {
            EXPECT_EQ(alpha(left, i), 0);
            EXPECT_EQ(alpha(left + MenuArt::kSpinnerCell - 1, i), 0);
            EXPECT_EQ(alpha(left + i, 0), 0);
            EXPECT_EQ(alpha(left + i, MenuArt::kSpinnerCell - 1), 0);
        }
        // The head dot is solid; the dot just ahead of it (the tail's end) is the faintest.
        int x = 0, y = 0;
        MenuArt::SpinnerDotCentre(cell, x, y);
        EXPECT_EQ(alpha(left + std::uint32_t(x), std::uint32_t(y)), 255);
        MenuArt::SpinnerDotCentre(cell + 1, x, y);
        EXPECT_EQ(alpha(left + std::uint32_t(x), std::uint32_t(y)), 40);
        // The middle of the ring is empty.
        EXPECT_EQ(alpha(left + 32, 32), 0);
    }
    // Dot 0 stands at the top, dot 4 at the right: the head turns clockwise.
    int x = 0, y = 0;
    MenuArt::SpinnerDotCentre(0, x, y);
    EXPECT_EQ(x, 32);
    EXPECT_EQ(y, 32 - MenuArt::kSpinnerRingRadius);
    MenuArt::SpinnerDotCentre(4, x, y);
    EXPECT_EQ(x, 32 + MenuArt::kSpinnerRingRadius);
    EXPECT_EQ(y, 32);
}

} // namespace
} // namespace Keystone::Test
