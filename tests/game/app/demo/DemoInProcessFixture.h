// The shared base of the tests that play the demo inside their own process: a copy of the shipped
// data in a temporary folder (the user folder beside it) and frames run until a test holds.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "game/app/EntryPoint.h"
#include "tests/support/PluginTree.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{

class DemoInProcessFixture : public ::testing::Test
{
protected:
    static constexpr int kDemoFrameLimit = 3000; // every wait ends long before; a stuck one fails here

    void SetUp() override
    {
        ScopedPluginTree::ResetGlobals();
        std::filesystem::copy(KS_GAME_BASE_DIR, folder.Path() / "base", std::filesystem::copy_options::recursive);
    }
    void TearDown() override { ScopedPluginTree::ResetGlobals(); }

    // Runs frames until the test holds or the limit is reached; answers whether it held.
    template <class Test>
    bool RunUntil(EngineState& state, Test test)
    {
        for (int frame = 0; frame < kDemoFrameLimit; ++frame)
        {
            if (test())
                return true;
            state.root->Update();
        }
        return test();
    }

    TempFolder folder;
    ScopedEnv xdg{"XDG_DATA_HOME", (folder.Path() / "xdg").c_str()};
};

} // namespace Keystone::Test
