// The plugins the HUD's popup, notice, pause and chat screens run on, over a recording device: an
// application on a clock the test moves (1/60 s a frame), input fed with window events, the GUI,
// the fonts (the built-in faces replaced by 10-pixel blocks whose draws are recorded), the sound
// manager, the game and the network manager (recording what it sends).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "engine/audio/SoundManager.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Input.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/Resource.h"
#include "engine/resources/XML.h"
#include "game/flow/Game.h"
#include "game/frontend/GameGUI.h"
#include "game/net/NetworkManager.h"
#include "platform/window/WindowEvent.h"
#include "tests/engine/kernel/KernelTestAccess.h"
#include "tests/engine/render/RecordingDevice.h"
#include "tests/engine/render/RendererTree.h"
#include "tests/game/frontend/GameRootSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/gui/WidgetTestSupport.h"
#include "ui/fonts/Font.h"
#include "ui/gui/GUI.h"
#include "ui/gui/GUIRect.h"
#include "ui/vector/RenderContext2D.h"

namespace Keystone::Test
{

class HUDScreenFixture : public ::testing::Test
{
protected:
    static constexpr int64_t kFrameUs = 16667; // 1/60 s
    static inline int64_t s_ClockUs = 0;
    static int64_t ReadHUDClock(void*) { return s_ClockUs; }

    RendererTree tree;
    Application* application = nullptr;
    Input* input = nullptr;
    GUI* gui = nullptr;
    FontManager* fonts = nullptr;
    SoundManager* sounds = nullptr;
    Game* game = nullptr;
    NetworkManager* network = nullptr;
    float screenWidth = 0.0f;
    float screenHeight = 0.0f;

    void SetUp() override
    {
        // The base folder holds the demo's front-end screen file, as the game ships it.
        m_Temp.emplace(std::initializer_list<const char*>{"base", "base/gui/flash"});
        const std::filesystem::path shipped =
            std::filesystem::path(KS_TEST_DATA_DIR) / ".." / ".." / "data" / "base" / "gui" / "flash";
        std::filesystem::copy_file(shipped / "mainmenu.ttr2", m_Temp->Path() / "base" / "gui" / "flash" / "mainmenu.ttr2");
        s_ClockUs = 1000000;
        BlockFont::s_Drawn.clear();
        UseRecordingDevice();
        tree.addPlugins = [this](Plugins* root)
        {
            CreatePlugin<IXML>(root);
            CreatePlugin<FileSystem>(root);
            CreatePlugin<Resource>(root);
            CreatePlugin<ResourceInstance>(root);
            application = CreatePlugin<Application>(root);
            application->SetClock(Timer::Clock{&ReadHUDClock, nullptr, 1000000});
            input = CreatePlugin<Input>(root);
            gui = CreatePlugin<GUI>(root);
            fonts = CreatePlugin<FontManager>(root);
            CreatePlugin<BlockFont>(fonts);
            sounds = CreatePlugin<SoundManager>(root);
            game = CreatePlugin<Game>(root);
            network = CreatePlugin<NetworkManager>(root);
        };
        tree.Start(1280, 720);
        // Every menu size draws in blocks: 10 pixels a character.
        for (const auto& [name, size] :
             {std::pair{"internal/font14", 14}, std::pair{"internal/font10", 10}, std::pair{"internal/font8", 8},
              std::pair{"gui/menu/18_0", 18}, std::pair{"gui/chat/20", 20}, std::pair{"gui/sys_font", 12}})
            ASSERT_NE(MakeBlockFont(*fonts, name, size), nullptr);
        // Menu buttons send their pad clicks to the GUI's root screen, where the tests hang them.
        IGUIFrontEnd::Install(nullptr);
        // The game's start hung its own screens under the GUI's root: each test adds its own, and
        // the game's go back for the shutdown.
        m_GameScreens = Root().GetChildren();
        for (GUIBase* screen : m_GameScreens)
            Root().RemoveChild(screen);
        screenWidth = static_cast<float>(tree.renderer->GetBackBufferWidth());
        screenHeight = static_cast<float>(tree.renderer->GetBackBufferHeight());
        network->SetRecording(true);
        Frame(); // a first step, so that frame times are whole frames from here on
    }

    void TearDown() override
    {
        network->SetRecording(false);
        network->SetSession(false, false);
        for (GUIBase* screen : m_GameScreens)
            Root().AddChild(screen);
        // The vector UI's context holds buffers of this tree's renderer.
        LatticeFramework::RenderContext2D::Destroy();
        tree.Stop();
        DX9::RendererDX::ResetDeviceFactory();
        m_Temp.reset();
    }

    // One frame: 1/60 s (or the given time) passes, the input moves on, the GUI lays out and draws.
    void Frame(int64_t frameUs = kFrameUs)
    {
        s_ClockUs += frameUs;
        application->GetTimer()->Update();
        input->Update();
        gui->Update();
        gui->Render();
    }

    void Key(int key, bool down)
    {
        Platform::WindowEvent e;
        e.type = down ? Platform::WindowEventType::KeyDown : Platform::WindowEventType::KeyUp;
        e.key = key;
        InputTestAccess::WindowHook(*input, e);
    }
    void TapKey(int key)
    {
        Key(key, true);
        Frame();
        Key(key, false);
    }
    void MoveTo(int x, int y) { MovePointer(*input, x, y); }
    void MouseButton(bool down)
    {
        Platform::WindowEvent e;
        e.type = down ? Platform::WindowEventType::MouseDown : Platform::WindowEventType::MouseUp;
        e.button = 0;
        e.x = static_cast<int>(input->GetMouseX());
        e.y = static_cast<int>(input->GetMouseY());
        e.windowWidth = 4096;
        e.windowHeight = 4096;
        InputTestAccess::WindowHook(*input, e);
    }
    GUIScreen& Root() { return *gui->GetRoot(); }
    GUIRect* MakeGameRoot() { return AddGameGUIRoot(Root(), screenWidth, screenHeight); }

private:
    std::optional<TempFolder> m_Temp;
    std::vector<GUIBase*> m_GameScreens;
};

} // namespace Keystone::Test
