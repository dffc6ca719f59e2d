/*
 * Checks how a screen name becomes an image name and a file path. SplitScreenName cuts the name at
 * its first "@", then ScreenFilePath looks for the file part below the base folder and hands back
 * a full path, or logs and answers false when the name leads out of that folder.
 */
#include "ui/screenfile/ScreenName.h"

#include "engine/resources/FileSystem.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace Keystone::Test
{
namespace
{

using namespace LatticeFramework;

TEST(ScreenName, TheFilePartIsLoweredAndFoundBelowTheBaseFolder)
{
    TempFolder folder({"base"});
    folder.Write("base/gui/flash/mainmenu.ttr2", "0\n");
    folder.Write("base/A/b.ttr2", "0\n"); // authored with a capital: found all the same
    FileSystem files;
    const std::string base = files.GetBasePath();
    struct Case
    {
        const char* name;
        const char* path; // below the base folder
        const char* image;
    };
    // Without an "@" the whole name is the image, capitals kept. The second row takes the folder's
    // case from disk, and the third shows that a file that isn't there still gets its lowered
    // path.
    const Case cases[] = {
        {"gui/Flash/MainMenu", "gui/flash/mainmenu.ttr2", "gui/Flash/MainMenu"},
        {"a/B@img", "A/b.ttr2", "img"},
        {"Missing/Page@At@Two", "missing/page.ttr2", "At@Two"},
    };
    for (const Case& c : cases)
    {
        ScreenName name = SplitScreenName(c.name);
        EXPECT_EQ(name.image, c.image) << c.name;
        std::string path;
        ASSERT_TRUE(ScreenFilePath(files, name.file, path)) << c.name;
        EXPECT_EQ(path, base + c.path) << c.name;
    }
}

// "gui/../../x" starts inside the folder and ends one level above it, so a look at the first part
// alone would let it through.
TEST(ScreenName, NamesOutsideTheBaseFolderAreRefused)
{
    TempFolder folder({"base"});
    FileSystem files;
    for (const char* name : {"../x", "gui/../../x", "/etc/passwd"})
    {
        // Made anew for each name, so that one name's log line can't pass for another's.
        LogCapture log;
        std::string path;
        EXPECT_FALSE(ScreenFilePath(files, SplitScreenName(name).file, path)) << name;
        EXPECT_FALSE(log.Lines().empty()) << name;
    }
}

} // namespace
} // namespace Keystone::Test
