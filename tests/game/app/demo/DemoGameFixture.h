// The whole game inside the test's process on a copy of the shipped data, with its own user
// folder: the base folder copied, the plugin globals reset around the test, and frames run until
// a test holds.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/kernel/Plugins.h"
#include "game/app/EntryPoint.h"
#include "tests/support/PluginTree.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{

class DemoGameFixture : public ::testing::Test
{
protected:
    // frameLimit: every wait of the test ends long before; a stuck one fails there.
    explicit DemoGameFixture(int frameLimit) : m_FrameLimit(frameLimit) {}

    void SetUp() override
    {
        ScopedPluginTree::ResetGlobals();
        std::filesystem::copy(KS_GAME_BASE_DIR, folder.Path() / "base",
                              std::filesystem::copy_options::recursive);
    }
    void TearDown() override { ScopedPluginTree::ResetGlobals(); }

    // Runs frames until the test holds or the limit is reached; answers whether it held.
    template <class Test>
    bool RunUntil(EngineState& state, Test test)
    {
        for (int frame = 0; frame < m_FrameLimit; ++frame)
        {
            if (test())
                return true;
            state.root->Update();
        }
        return test();
    }

    TempFolder folder;
    ScopedEnv xdg{"XDG_DATA_HOME", (folder.Path() / "xdg").c_str()};

private:
    int m_FrameLimit;
};

} // namespace Keystone::Test
