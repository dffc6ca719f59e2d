/*
 * Checks how file names become paths, mostly through tables of names and expected results.
 * MakeDataName rewrites a data name into a slash name relative to the base, or refuses it when it
 * would lead outside. MakeEnginePath joins names without that limit, and ResolveLoose then matches
 * a relative name against the folders on disk, whatever their letter case.
 */
#include "engine/resources/FilePath.h"

#include "ZipWriter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace Keystone::Test
{

TEST(FilePath, DataNamesBecomeLowerCaseSlashNamesBelowTheBase)
{
    struct Case
    {
        const char* name;
        const char* relative;
    };
    // Each ".." removes the segment before it: in "a/b/c/../../d" the two drop c and then b,
    // leaving "a/d". Dots inside a longer segment, as in "a...b", are plain characters, and a line
    // break ends the name.
    const Case cases[] = {
        {"Textures\\Wall.DDS", "textures/wall.dds"},
        {"Scenes\\Level1//a.xml", "scenes/level1/a.xml"},
        {"./a/./b", "a/b"},
        {"x/ab/../c", "x/c"},
        {"a/../c", "c"},
        {"a/b/c/../../d", "a/d"},
        {"a...b", "a...b"},
        {"a/b\r\nc", "a/b"},
        {"scripts/", "scripts"},
        {"", ""},
        {"a/..", ""},
    };
    for (const Case& c : cases)
    {
        std::string relative;
        EXPECT_TRUE(FilePath::MakeDataName(c.name, relative)) << c.name;
        EXPECT_EQ(relative, c.relative) << c.name;
    }
}

// A name already in its relative form is taken as it is; one byte or segment out of that form
// sends it through the full rewriting.
TEST(FilePath, NamesAlreadyInTheirRelativeFormComeBackAsTheyAre)
{
    struct Case
    {
        const char* name;
        bool keepCase;
        const char* relative;
    };
    const Case cases[] = {
        {"models/item.bin", false, "models/item.bin"},
        {".hidden/..x/a..", false, ".hidden/..x/a.."},
        {"a/.", false, "a"},
        {"./a", false, "a"},
        {"a//b", false, "a/b"},
        {"a/b/", false, "a/b"},
        {"A/b", false, "a/b"},
        {"a\\b", false, "a/b"},
        {"a/b\n", false, "a/b"},
        {"a:b", false, "a:b"}, // a colon leaves the base only before a slash
        {"Maps/Farm.HMAP", true, "Maps/Farm.HMAP"},
        {"Maps/../Farm", true, "Farm"},
        {"a/..", true, ""},
    };
    for (const Case& c : cases)
    {
        // Filled beforehand so that an output left untouched is noticed, above all for "a/..",
        // whose right result is the empty string.
        std::string relative = "unchanged";
        EXPECT_TRUE(FilePath::MakeDataName(c.name, relative, c.keepCase)) << c.name;
        EXPECT_EQ(relative, c.relative) << c.name;
    }
    std::string relative;
    EXPECT_FALSE(FilePath::MakeDataName("/a", relative)) << "a leading slash";
}

TEST(FilePath, DataNamesThatLeaveTheBaseAreRefused)
{
    // In "a/../../x" the first ".." uses up a and the second would climb above the base.
    // Backslashes and drive letters are held to the same rule.
    for (const char* name : {"../config.xml", "..\\..\\x", "a/../../x", "/etc/passwd", "\\windows\\x",
                             "c:\\x.txt", "C:/x.txt", "scenes/../../x"})
    {
        // A refusal also has to clear the output, so a caller that ignores the return value does
        // not go on with an old name.
        std::string relative = "unchanged";
        EXPECT_FALSE(FilePath::MakeDataName(name, relative)) << name;
        EXPECT_TRUE(relative.empty()) << name;
    }
    std::string relative;
    EXPECT_FALSE(FilePath::MakeDataName(nullptr, relative));
}

TEST(FilePath, EngineAndWrittenNamesKeepTheirCase)
{
    std::string relative;
    ASSERT_TRUE(FilePath::MakeDataName("Maps\\Farm.HMAP", relative, true));
    EXPECT_EQ(relative, "Maps/Farm.HMAP");
    // Engine names keep their ".." and are only joined to the base; an absolute one comes back
    // unchanged.
    EXPECT_EQ(FilePath::MakeEnginePath("../Config.xml", "/game/base/"), "/game/base/../Config.xml");
    EXPECT_EQ(FilePath::MakeEnginePath("/home/u/.local/share/Ytx/config.xml", "/game/base/"),
              "/home/u/.local/share/Ytx/config.xml");
}

TEST(FilePath, LooseLookupFallsBackToAnyLetterCaseWithinEachFolder)
{
    TempFolder folder;
    const std::string base = folder.Str() + "/";
    WriteAll(folder.Path() / "Textures" / "Wall.DDS", "mixed");
    // These two names differ only in case, so the test needs a file system that tells them apart.
    WriteAll(folder.Path() / "scenes" / "farm.xml", "lower");
    WriteAll(folder.Path() / "scenes" / "Farm.xml", "upper");

    EXPECT_EQ(FilePath::ResolveLoose(base, "textures/wall.dds"), base + "Textures/Wall.DDS");
    // The exact name wins over a case-insensitive match.
    EXPECT_EQ(FilePath::ResolveLoose(base, "scenes/farm.xml"), base + "scenes/farm.xml");
    // Nothing matches: the plain joined path comes back (and fails to open).
    EXPECT_EQ(FilePath::ResolveLoose(base, "textures/none.dds"), base + "textures/none.dds");
    EXPECT_TRUE(FilePath::IsReadableFile(FilePath::ResolveLoose(base, "TEXTURES/WALL.dds")));
    // A folder exists under this path but does not count as a readable file.
    EXPECT_FALSE(FilePath::IsReadableFile(base + "Textures"));
}

} // namespace Keystone::Test
