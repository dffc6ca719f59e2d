/*
 * Tests the helpers other tests lean on: the plugin tree, the log and debugger captures, the
 * script error watch and the temporary folder. Each takes over something global, such as the
 * plugin root, the log sink or the working folder, so most tests use an inner scope and check
 * after it that the former state is back.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "engine/kernel/DebugOutput.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{
namespace
{

// Records which lifecycle calls reached it, so the test can tell that Start and Stop got through
// to a plugin in the tree.
class Node : public PluginNode
{
    KS_PLUGIN_CLASS(Node, "Node")

public:
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    void onAllPluginsInit() override { started = true; }
    void onAllPluginsUninit() override { stopped = true; }
    bool started = false;
    bool stopped = false;
};

TEST(ScopedPluginTree, PublishesItsRootAndLeavesNoneBehind)
{
    {
        ScopedPluginTree tree;
        EXPECT_EQ(Plugins::GetRoot(), tree.Root());
        Node* node = tree.Create<Node>();
        ASSERT_NE(node, nullptr);
        tree.Start();
        EXPECT_TRUE(node->started);
        EXPECT_EQ(tree.Create<Node>(), nullptr) << "registration closes on start";
        tree.Stop();
        EXPECT_TRUE(node->stopped);
    }
    EXPECT_EQ(Plugins::GetRoot(), nullptr);
    // The registry is open again for the next tree.
    ScopedPluginTree next;
    EXPECT_NE(next.Create<Node>(), nullptr);
}

TEST(LogCapture, CollectsEveryLevelAndRestoresTheThreshold)
{
    const LogLevel before = GetLogThreshold();
    {
        LogCapture log;
        Log(kLogDebug, "first detail", 1);
        Log(kLogError, "then an error", 2);
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{"first detail", "then an error"}));
        EXPECT_EQ(log.Colours(), (std::vector<uint32_t>{1, 2}));
        // Count is of lines, not of matches: "then an error" holds two of the letter but adds one.
        EXPECT_EQ(log.Count("e"), 2);
        log.Clear();
        EXPECT_FALSE(log.Contains("first"));
    }
    EXPECT_EQ(GetLogThreshold(), before);
    EXPECT_EQ(GetLogSink(), nullptr);

    // With Levels::AsSet the capture keeps this threshold, so the debug line is dropped before it
    // arrives; the default capture above let debug lines through.
    SetLogThreshold(kLogError);
    {
        LogCapture log(LogCapture::Levels::AsSet);
        Log(kLogDebug, "hidden", 1);
        EXPECT_TRUE(log.Lines().empty());
    }
    // The threshold is global and was set by hand, so it must be put back for later tests.
    SetLogThreshold(before);
}

TEST(ScriptErrorWatch, FailsTheTestForEveryScriptErrorAndPassesLinesOn)
{
    LogCapture outer(LogCapture::Levels::AsSet);
    {
        ScriptErrorWatch watch;
        EXPECT_EQ(GetLogSink(), &watch);
        // Logged at error level but not counted: the watch picks out script errors by their text.
        // Both lines still reach the outer capture, hence 1 error here and 2 lines there.
        Log(kLogError, "ERROR: not a script", kColourError);
        Log(kLogError, "LUA: [string]:1: attempt to call a nil value (global 'Missing')", kColourError);
        EXPECT_EQ(watch.Errors().size(), 1u);
        // The expected failure is caught here and does not fail this test. ExpectNone also clears
        // the errors it reported, so the second call passes.
        EXPECT_NONFATAL_FAILURE(watch.ExpectNone(), "attempt to call a nil value");
        EXPECT_TRUE(watch.Errors().empty());
        watch.ExpectNone(); // nothing left: no failure
    }
    EXPECT_EQ(GetLogSink(), &outer);
    EXPECT_EQ(outer.Lines().size(), 2u) << "every line reached the receiver before the watch";
}

TEST(DebugCapture, CollectsTheDebuggerOutput)
{
    DebugCapture debug;
    DebugOutput("one ");
    DebugOutput("two");
    // The pieces are joined as they came, with no line break or space added.
    EXPECT_EQ(debug.Text(), "one two");
    debug.Clear();
    EXPECT_FALSE(debug.Contains("one"));
}

TEST(TempFolder, IsTheWorkingFolderWhileItLives)
{
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::path made;
    {
        TempFolder folder({"base/scripts"});
        made = folder.Path();
        EXPECT_EQ(std::filesystem::current_path(), made);
        // Relative paths resolve inside the folder because it is the working folder now.
        EXPECT_TRUE(std::filesystem::is_directory("base/scripts"));
        // Only "base/scripts" was made up front, so Write creates "base/a" itself.
        folder.Write("base/a/b.txt", "text");
        EXPECT_EQ(ReadAll("base/a/b.txt"), "text");
    }
    EXPECT_EQ(std::filesystem::current_path(), before);
    EXPECT_FALSE(std::filesystem::exists(made));
}

} // namespace
} // namespace Keystone::Test
