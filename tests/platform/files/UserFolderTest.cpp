/*
 * Checks where the user data folder is placed for different environments, and that an atomic file
 * write either replaces the whole file or leaves the old one alone. Each test works in its own
 * temporary folder and counts directory entries where a leftover temporary file would show.
 */
#include "platform/files/UserFolder.h"

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace Keystone::Test
{
namespace
{

TEST(UserFolder, XdgDataHomeAndHomeFallbacks)
{
    TempFolder temp;
    const std::string xdg = (temp.Path() / "xdg").string();
    const std::string home = (temp.Path() / "home").string();
    struct Case
    {
        // A null pointer stands for an unset variable. The pointers borrow from the strings above,
        // which must outlive the table.
        const char* xdg;
        const char* home;
        std::string expected; // empty: no folder
    };
    // Empty or relative values count as unset: "relative/dir" falls back to HOME, and with HOME
    // relative too there is no folder. Three rows share one result, so finding the folder already
    // made must also succeed.
    const Case cases[] = {
        {xdg.c_str(), home.c_str(), xdg + "/Ytx"},
        {nullptr, home.c_str(), home + "/.local/share/Ytx"},
        {"", home.c_str(), home + "/.local/share/Ytx"},
        {"relative/dir", home.c_str(), home + "/.local/share/Ytx"},
        {nullptr, nullptr, ""},
        {"relative", "also-relative", ""},
    };
    for (const Case& c : cases)
    {
        ScopedEnv e1("XDG_DATA_HOME", c.xdg);
        ScopedEnv e2("HOME", c.home);
        std::string error;
        const std::filesystem::path folder = Platform::UserDataFolder(&error);
        EXPECT_EQ(folder.string(), c.expected) << (c.xdg ? c.xdg : "(unset)");
        if (c.expected.empty())
            EXPECT_FALSE(error.empty());
        else
            EXPECT_TRUE(std::filesystem::is_directory(folder));
    }
    // The working folder never moves while the folder is made.
    EXPECT_EQ(std::filesystem::current_path(), temp.Path());
}

TEST(UserFolder, AtomicWriteReplacesWholeAndLeavesNoTemporary)
{
    TempFolder temp;
    const std::filesystem::path file = temp.Path() / "config.xml";
    // The first text is the longer one, so an overwrite that failed to truncate would leave its
    // tail behind "second".
    ASSERT_TRUE(Platform::WriteFileAtomic(file, "first version, longer than the second"));
    ASSERT_TRUE(Platform::WriteFileAtomic(file, "second"));
    EXPECT_EQ(ReadAll(file), "second");
    ASSERT_TRUE(Platform::WriteFileAtomic(file, ""));
    EXPECT_EQ(ReadAll(file), "");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(temp.Path()))
        ++entries;
    // Only config.xml may remain; a leftover temporary would make it 2.
    EXPECT_EQ(entries, 1);
}

TEST(UserFolder, AtomicWriteFailureKeepsTheOldFile)
{
    TempFolder temp;
    std::string error;
    // A folder that does not exist.
    EXPECT_FALSE(Platform::WriteFileAtomic(temp.Path() / "missing" / "a.txt", "x", &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
    // A target that is a folder: the rename fails and nothing is left behind.
    std::filesystem::create_directory(temp.Path() / "dir");
    // Without this the message from the first failure would satisfy the check below.
    error.clear();
    EXPECT_FALSE(Platform::WriteFileAtomic(temp.Path() / "dir", "x", &error));
    EXPECT_FALSE(error.empty());
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(temp.Path()))
        ++entries;
    // The one entry is "dir" itself, so the failed write into "missing" did not create that folder
    // either.
    EXPECT_EQ(entries, 1);
    // A read-only folder (root ignores permissions, so only checked as another user).
    if (::geteuid() != 0)
    {
        const std::filesystem::path ro = temp.Path() / "ro";
        std::filesystem::create_directory(ro);
        // Written while the folder still allows it. Mode 0555 then blocks new entries but leaves
        // the file itself writable, so writing in place would succeed and fail this test.
        ASSERT_TRUE(Platform::WriteFileAtomic(ro / "keep.txt", "old"));
        ::chmod(ro.c_str(), 0555);
        EXPECT_FALSE(Platform::WriteFileAtomic(ro / "keep.txt", "new"));
        ::chmod(ro.c_str(), 0755);
        EXPECT_EQ(ReadAll(ro / "keep.txt"), "old");
    }
}

} // namespace
} // namespace Keystone::Test
