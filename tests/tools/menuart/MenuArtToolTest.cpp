// The front end's menu pictures: the committed files hold exactly the pixels the menu art tool
// makes today, at the sizes the game draws them by, and the spinner's strip is 16 square cells
// that each stay inside their own square with their bright head one dot further round.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/menuart/LobbyArt.h"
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

// The set-up pages' pictures: PNG pictures read back, TGA ones compared byte for byte.
TEST(MenuArtTool, TheShippedSetUpPagePicturesAreTheToolsOutput)
{
    for (const MenuArt::ArtFile& art : MenuArt::MakeLobbyArt())
    {
        SCOPED_TRACE(art.file);
        const fs::path path = kMenuArtBase / art.file;
        ASSERT_TRUE(fs::exists(path));
        EXPECT_LT(fs::file_size(path), 64u * 1024u + 18u);
        const std::string name = art.file;
        if (name.ends_with(".tga"))
        {
            std::ifstream in(path, std::ios::binary);
            const std::vector<std::uint8_t> shipped{std::istreambuf_iterator<char>(in), {}};
            EXPECT_TRUE(shipped == MenuArt::EncodeTga(art.picture)) << "the picture differs; run tools/make-menu-art.sh";
            continue;
        }
        Ttr2::Picture shipped;
        std::string error;
        ASSERT_TRUE(Ttr2::ReadPng(path.string(), shipped, error)) << error;
        EXPECT_EQ(shipped.width, art.picture.width);
        EXPECT_EQ(shipped.height, art.picture.height);
        EXPECT_TRUE(shipped.rgba == art.picture.rgba) << "the picture differs; run tools/make-menu-art.sh";
    }
}

// The icon sheets hold a drawn cell exactly where the lobby looks a character up (cell v for
// character v + 94, cell 1 for random) and nothing elsewhere; the busy sheet is grey.
TEST(MenuArtTool, TheIconSheetsHoldTheCharactersCellsAndTheBusyOneIsGrey)
{
    const std::vector<MenuArt::ArtFile> art = MenuArt::MakeLobbyArt();
    const auto sheet = std::find_if(art.begin(), art.end(), [](const MenuArt::ArtFile& a)
                                    { return std::string(a.file) == "gui/flash/Lobby_Characters.png"; });
    const auto busy = std::find_if(art.begin(), art.end(), [](const MenuArt::ArtFile& a)
                                   { return std::string(a.file) == "gui/flash/Lobby_Characters_busy.png"; });
    ASSERT_NE(sheet, art.end());
    ASSERT_NE(busy, art.end());
    ASSERT_EQ(sheet->picture.width, 512u);
    ASSERT_EQ(sheet->picture.height, 128u);
    auto at = [](const Ttr2::Picture& p, std::uint32_t x, std::uint32_t y)
    { return p.rgba.data() + (std::size_t(y) * p.width + x) * 4; };
    for (std::uint32_t v = 0; v < 16; ++v)
    {
        SCOPED_TRACE(v);
        const std::uint32_t x = (v % 8) * 64 + 32, y = (v / 8) * 64 + 23; // the head's middle
        const bool drawn = v >= 1 && v <= 10;
        EXPECT_EQ(at(sheet->picture, x, y)[3], drawn ? 255 : 0);
        const std::uint8_t* grey = at(busy->picture, x, y);
        EXPECT_TRUE(grey[0] == grey[1] && grey[1] == grey[2]);
    }
    // Each character its own colour.
    const std::uint8_t* first = at(sheet->picture, 2 * 64 + 32, 23);
    const std::uint8_t* second = at(sheet->picture, 3 * 64 + 32, 23);
    EXPECT_FALSE(first[0] == second[0] && first[1] == second[1] && first[2] == second[2]);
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
