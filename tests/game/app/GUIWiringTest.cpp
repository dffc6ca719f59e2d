#include <gtest/gtest.h>

#include <filesystem>

#include "engine/kernel/Application.h"
#include "engine/kernel/Input.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Profiler.h"
#include "game/app/EntryPoint.h"
#include "tests/engine/kernel/KernelTestAccess.h"
#include "tests/support/PluginTree.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "ui/fonts/Font.h"
#include "ui/gui/FrontEnd.h"
#include "ui/gui/GUI.h"
#include "ui/gui/GUILineGraph.h"
#include "ui/gui/GUIProfiler.h"

namespace Keystone::Test
{

// The started game has the engine GUI's front-end services and the profiler's display: Ctrl+F11
// puts the view under the GUI's root, labelled with the game's font, and takes it away again.
TEST(GUIWiringTest, TheGameInstallsItsFrontEndAndControlF11ShowsTheProfilerView)
{
    ScopedPluginTree::ResetGlobals();
    TempFolder start;
    ScopedEnv xdg("XDG_DATA_HOME", (start.Path() / "xdg").c_str());
    std::filesystem::create_directories(start.Path() / "base");
    {
        EngineState state = StartEngine("-nosound");
        state.application->SetFrameCapEnabled(false);
        IGUIFrontEnd* frontEnd = IGUIFrontEnd::Get();
        ASSERT_NE(frontEnd, nullptr);
        // The menu fonts are the game's own, made once by face and size and kept loaded.
        Font* menu = frontEnd->GetMenuFont(32, 0);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu, FontManager::Get()->FindFont("gui/menu/32_0"));
        EXPECT_EQ(menu->GetFileName(), ""); // the base folder has no font files: the built-in face
        EXPECT_EQ(menu->GetFontSize(), 32);
        Profiler* profiler = Profiler::GetInstance();
        ASSERT_NE(profiler, nullptr);
        ASSERT_NE(profiler->GetView(), nullptr);
        EXPECT_EQ(profiler->GetWatchedNode(), FontManager::Get()->FindFont("gui/sys_font"));

        Input* input = Input::GetInstance();
        auto key = [&](int code, bool down)
        {
            Platform::WindowEvent e;
            e.type = down ? Platform::WindowEventType::KeyDown : Platform::WindowEventType::KeyUp;
            e.key = code;
            InputTestAccess::WindowHook(*input, e);
        };
        key(17, true);
        key(120, true);
        key(122, true);
        state.root->Update();
        key(120, false);
        key(122, false);
        key(17, false);
        state.root->Update();
        auto* view = dynamic_cast<GUIProfiler*>(GUI::Get()->GetRoot()->FindChild("Profiler", false));
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(profiler->IsDisplayShown());
        EXPECT_GE(view->GetGraph()->m_WriteIndex, 1u);
        EXPECT_NE(view->GetGraph()->GetFont(), nullptr);

        state.application->RequestQuit();
        RunMainLoop(state.root, state.application);
        ShutdownEngine(state.root, false);
    }
    EXPECT_EQ(IGUIFrontEnd::Get(), nullptr);
    ScopedPluginTree::ResetGlobals();
}

} // namespace Keystone::Test
