/*
 * Checks how ComputeManager files its child platforms by the type number they report, and how it
 * drives their Init and Shutdown. Each test builds its plugins under the fixture's root, then
 * calls Start to run the start-up passes, and ends with root->onUninit(). The captured log shows
 * what the manager said about children it could not file.
 */
#include <gtest/gtest.h>

#include "engine/kernel/ComputeManager.h"
#include "engine/kernel/CreatePlugin.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{

namespace
{

// A platform of a chosen type that counts its calls.
template <int32_t Type>
class CountingPlatform : public ComputePlatform
{
public:
    // Both names are fixed here: a Type other than 2 gets "PlatformMinusOne", so a third type
    // would need a key of its own.
    static constexpr const char* ClassKey = Type == 2 ? "PlatformTwo" : "PlatformMinusOne";
    static inline int32_t ClassIndex = -1;
    int32_t GetPlatformType() const override { return Type; }
    void Init() override { ++inits; }
    void Shutdown() override { ++shutdowns; }
    int inits = 0;
    int shutdowns = 0;
};

class Unrelated : public PluginNode
{
    KS_PLUGIN_CLASS(Unrelated, "Unrelated")
};

class ComputeManagerTest : public PluginTreeFixture
{
protected:
    // Closes registration before the passes run, so plugins are created before this call. The
    // children are judged in the last pass, as the expected log lines name onAllPluginsInit.
    void Start()
    {
        Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
        root->onAllPluginsInit();
    }
    LogCapture log{LogCapture::Levels::AsSet};
};

} // namespace

TEST_F(ComputeManagerTest, FilesPlatformsByTypeAndRunsTheirLifecycle)
{
    auto* manager = CreatePlugin<ComputeManager>(root);
    auto* two = CreatePlugin<CountingPlatform<2>>(manager);
    Start();
    EXPECT_EQ(ComputeManager::GetInstance(), manager);
    EXPECT_STREQ(manager->GetName().c_str(), "ComputeManager");
    EXPECT_STREQ(manager->GetDescription(), "ComputeProgramsManager");
    EXPECT_EQ(manager->GetPlatform(2), two);
    EXPECT_EQ(two->inits, 1);
    // The manager and the platform outlive onUninit, so the counter and the emptied slot can still
    // be read afterwards.
    root->onUninit();
    EXPECT_EQ(two->shutdowns, 1);
    EXPECT_EQ(manager->GetPlatform(2), nullptr);
    EXPECT_FALSE(manager->IsInitialised());
}

TEST_F(ComputeManagerTest, TypesOutsideTheTableAreLoggedAndLeftOut)
{
    auto* manager = CreatePlugin<ComputeManager>(root);
    CreatePlugin<ComputePlatform>(manager); // the base platform reports type 8: passed over silently
    auto* minus = CreatePlugin<CountingPlatform<-1>>(manager);
    // The warning must pass the threshold to be captured; the old level is put back so that it
    // does not carry over into later tests.
    const LogLevel threshold = GetLogThreshold();
    SetLogThreshold(kLogWarning);
    Start();
    SetLogThreshold(threshold);
    // Runs from -1 to kPlatformTypes inclusive, so it also asks for a type on either side of the
    // table, where the answer must be null as well.
    for (int32_t type = -1; type <= ComputeManager::kPlatformTypes; ++type)
        EXPECT_EQ(manager->GetPlatform(type), nullptr) << type;
    EXPECT_EQ(minus->inits, 0);
    // Exactly one line: the warning for type -1. A second one would mean that the base platform
    // was reported too.
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0], "Keystone::ComputeManager::onAllPluginsInit(85)->Warning: ComputePlatform "
                              "'PlatformMinusOne' of type -1 ignored (types are 0 to 7)");
    root->onUninit();
}

TEST_F(ComputeManagerTest, ChildThatIsNoPlatformIsAFatalLine)
{
    auto* manager = CreatePlugin<ComputeManager>(root);
    CreatePlugin<Unrelated>(manager);
    Start();
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0],
              "Keystone::ComputeManager::onAllPluginsInit(79)->FATAL ERROR: Invalid ComputePlatform");
    EXPECT_EQ(log.Colours()[0], kColourError);
    root->onUninit();
}

TEST_F(ComputeManagerTest, BasePlatformDoesNothing)
{
    auto* manager = CreatePlugin<ComputeManager>(root);
    auto* platform = CreatePlugin<ComputePlatform>(manager);
    Start();
    EXPECT_STREQ(platform->GetDescription(), "ComputePlatformBase");
    EXPECT_EQ(platform->GetPlatformType(), 8);
    EXPECT_EQ(platform->PlatformQueryA(1, 2), 0);
    EXPECT_EQ(platform->PlatformQueryB(3, 4), 0);
    PluginNode* made = platform->Create(); // a prototype: a new platform
    EXPECT_NE(made, platform);
    // The copy was made by this test and not by the tree set-up, so it is deleted here, before the
    // tree shuts down.
    made->Delete();
    root->onUninit();
}

} // namespace Keystone::Test
