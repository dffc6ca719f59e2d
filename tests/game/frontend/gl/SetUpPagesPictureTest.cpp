// The create-game and join pages as a player meets them, drawn by the game's own main menu from the
// shipped screen file, pictures and texts on a headless GL device (llvmpipe through EGL) at
// 1280 x 720, pictured (saved under the build folder):
// - a campaign without missions shows no map's picture where the last campaign's map was;
// - with no lobby directory answering, the join page's list says so in place of an empty list,
//   and the words go once the directory answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/audio/SoundManager.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManager.h"
#include "engine/script/ScriptManagerLUA.h"
#include "game/flow/Game.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "game/net/NetworkManager.h"
#include "platform/online/Client.h"
#include "platform/online/OnlineLog.h"
#include "platform/window/WindowEvent.h"
#include "tests/engine/kernel/KernelTestAccess.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/engine/render/ShaderTree.h"
#include "tests/game/frontend/gl/FrontEndPicturePlugins.h"
#include "tests/support/TempFolder.h"
#include "tests/support/online/MemoryLobbies.h"
#include "tests/support/online/MemoryPeers.h"
#include "tests/support/online/TestClients.h"
#include "ui/vector/Controls.h"
#include "ui/vector/RenderContext2D.h"

namespace Keystone::Test
{
namespace
{

constexpr uint16_t kPagesWidth = 1280;
constexpr uint16_t kPagesHeight = 720;
constexpr int kSetUpKeyRight = 39;
constexpr int kSetUpKeyLeft = 37;

struct PageBox
{
    int x0, y0, x1, y1;
};

class SetUpPagesPictureTest : public ::testing::Test
{
protected:
    ShaderTree tree;
    GUI* gui = nullptr;
    ResourceLoader* loader = nullptr;
    Game* game = nullptr;
    NetworkManager* network = nullptr;
    GUIMainMenu* menu = nullptr;
    Input* input = nullptr;

    void SetUp() override
    {
        tree.Start("set-up-pages-picture", true, false,
                   [this](Plugins* root)
                   {
                       AddFrontEndPicturePlugins(root, loader, gui);
                       // The kernel's functions too: the map list is made by a script.
                       CreatePlugin<ScriptKernel>(root);
                       CreatePlugin<ScriptManagerLUA>(root);
                       CreatePlugin<SoundManager>(root);
                       game = CreatePlugin<Game>(root);
                       network = CreatePlugin<NetworkManager>(root);
                   });
        tree.renderer->SetAppliedWindowState(kPagesWidth, kPagesHeight, 0, false);
        ResourceLoader::SetNumThreads(0, loader);
        loader->SetLoadDelay(0);
        CopyShippedFiles(tree.folder,
                         {"gui/flash/mainmenu.ttr2", "gui/flash/mainmenu.png",
                          "gui/menu/Main_menu_background.png", "gui/maps/demo_lobby.png",
                          "gui/maps/mission_complete.tga", "loc/menu_en.script", "loc/map_list_en.script"},
                         true);
        tree.InitAll();
        ASSERT_TRUE(tree.renderer->IsDeviceReady());
        ASSERT_NE(game->GetGUI(), nullptr);
        menu = game->GetGUI()->GetMainMenu();
        ASSERT_NE(menu, nullptr);
        input = Input::GetInstance();
        ASSERT_NE(input, nullptr);
        // The demo's one co-operative mission on the farm, in the game's English texts.
        ScriptManager* scripts = ScriptManager::Get();
        ASSERT_NE(scripts, nullptr);
        scripts->RunNow("dofile('loc/menu_en.script') dofile('loc/map_list_en.script') "
                        "gGame.SetMapList(StructFromTable({ 'demo', 'C' }))",
                        nullptr);
        ASSERT_EQ(game->GetMapList().size(), 1u);
        game->SetUserName("Player");
        game->SetState(Game::GS_MENU);
        Game::SetFixedFrameSeconds(0.05f);
    }

    void TearDown() override
    {
        if (network != nullptr)
            network->StopOnline();
        Online::SetLogHandler(nullptr);
        Game::SetFixedFrameSeconds(0.0f);
        LatticeFramework::RenderContext2D::Destroy();
        tree.Stop();
    }

    void Frame()
    {
        input->Update();
        gui->Update();
        tree.renderer->SetClearColor(0xFF000000u);
        tree.renderer->Update();
        SettleFrontEndLoads(loader, tree.renderer);
        if (network != nullptr)
            network->Update();
    }
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
            Frame();
    }
    void Enter(MainMenuState state)
    {
        menu->SetState(state);
        for (int i = 0; i < 200 && (menu->GetCurrentState() != state || menu->IsClosing()); ++i)
            Frame();
        ASSERT_EQ(menu->GetCurrentState(), state);
        Frames(40);
    }
    void Press(int key)
    {
        for (const auto type : {Platform::WindowEventType::KeyDown, Platform::WindowEventType::KeyUp})
        {
            Platform::WindowEvent e;
            e.type = type;
            e.key = key;
            e.windowWidth = kPagesWidth;
            e.windowHeight = kPagesHeight;
            InputTestAccess::WindowHook(*input, e);
            Frame();
        }
    }
    std::vector<Rgba> Picture(const std::string& name)
    {
        Frames(6);
        return ReadBackBuffer(tree.renderer, "game-frontend-set-up-pages/" + name);
    }
    static PageBox BoxOf(const GUIMainMenu::Control* control)
    {
        const auto* item = dynamic_cast<const LatticeFramework::FlashItem*>(control);
        EXPECT_NE(item, nullptr);
        if (item == nullptr)
            return {0, 0, 0, 0};
        const LatticeFramework::RectFL2& r = item->m_WorldRect;
        return {std::max(0, int(r.x)), std::max(0, int(r.y)), std::min(int(kPagesWidth), int(r.x + r.width)),
                std::min(int(kPagesHeight), int(r.y + r.height))};
    }
    // The pixels of the box that differ between two pictures.
    static int Differing(const std::vector<Rgba>& a, const std::vector<Rgba>& b, const PageBox& box)
    {
        int count = 0;
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x)
            {
                const Rgba& p = a[std::size_t(y) * kPagesWidth + std::size_t(x)];
                const Rgba& q = b[std::size_t(y) * kPagesWidth + std::size_t(x)];
                if (std::abs(int(p.r) - int(q.r)) + std::abs(int(p.g) - int(q.g)) + std::abs(int(p.b) - int(q.b)) > 24)
                    ++count;
            }
        return count;
    }
};

// The demo's farm shows its valley in the mission details; "The cemetery" has no mission and
// shows the page's bare picture area, as the farm would without a picture of its map.
TEST_F(SetUpPagesPictureTest, ACampaignWithoutMissionsShowsNoOtherMapsPicture)
{
    game->SetGameMode(Game::GM_COOPERATIVE);
    game->Set("GameType", SValue::FromInt(0));
    game->SetFirstMap();
    ASSERT_NO_FATAL_FAILURE(Enter(MMS_CREATE_GAME));
    const PageBox area = BoxOf(menu->GetCreatePage()->FindChild("CAMPAIGN_IMG"));
    ASSERT_GT(area.x1 - area.x0, 50);
    ASSERT_GT(area.y1 - area.y0, 50);
    const std::vector<Rgba> farm = Picture("farm");
    Press(kSetUpKeyRight);
    ASSERT_EQ(menu->GetCampaignIndex(), 1u);
    const std::vector<Rgba> cemetery = Picture("cemetery-no-missions");
    // The bare area: the farm again, its map without a picture.
    Press(kSetUpKeyLeft);
    ASSERT_EQ(menu->GetCampaignIndex(), 0u);
    game->GetGUI()->SetLobbyMaps({});
    const std::vector<Rgba> bare = Picture("farm-without-its-picture");
    const int areaPixels = (area.x1 - area.x0) * (area.y1 - area.y0);
    EXPECT_GT(Differing(farm, bare, area), areaPixels / 4) << "the farm's valley is not pictured";
    EXPECT_EQ(Differing(cemetery, bare, area), 0) << "the cemetery shows a map's picture";
}

// Online with no directory answering: the list area holds the notice (ink where an empty list
// leaves the panel bare); once the directory answers, the list area is bare again.
TEST_F(SetUpPagesPictureTest, WithoutADirectoryTheJoinListSaysSoUntilOneAnswers)
{
    TempFolder folder;
    MemoryLobbyDirectory directory;
    MemoryPeerNetwork peers;
    Online::SetLogHandler([](const std::string&) {});
    ASSERT_TRUE(network->StartOnline(
        MakeTestClientOptions(folder.Path(), {.id = 100,
                                              .name = "Self",
                                              .lobbies = directory.MakeBackend(),
                                              .transport = peers.MakeFactory()}),
        "127.0.0.1:27901"));
    game->SetGameMode(Game::GM_COOPERATIVE);
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    network->StartClient(0);
    ASSERT_NO_FATAL_FAILURE(Enter(MMS_JOIN_GAME));
    auto* server = menu->GetJoinPage()->FindChild("SERVER_COL_TXT");
    auto* mapColumn = menu->GetJoinPage()->FindChild("MAP_COL_TXT");
    const PageBox first = BoxOf(server);
    const PageBox last = BoxOf(mapColumn);
    // The list: the server column's left to the map column's right, some sixteen rows down.
    const PageBox list{first.x0, first.y0, last.x1,
                       std::min(int(kPagesHeight), first.y0 + 8 * (first.y1 - first.y0) * 2)};
    const std::vector<Rgba> empty = Picture("join-empty-list");
    EXPECT_EQ(menu->GetJoinNotice(), "");

    directory.SetDown(true);
    network->RequestLobbyList();
    const std::vector<Rgba> down = Picture("join-no-directory");
    EXPECT_NE(menu->GetJoinNotice().find("127.0.0.1:27901"), std::string::npos) << menu->GetJoinNotice();
    EXPECT_GT(Differing(empty, down, list), 200) << "the list area says nothing";

    directory.SetDown(false);
    network->RequestLobbyList();
    const std::vector<Rgba> back = Picture("join-directory-back");
    EXPECT_EQ(menu->GetJoinNotice(), "");
    EXPECT_EQ(Differing(empty, back, list), 0) << "the notice stays after the directory answered";
    // Offline before the directory and the peers go.
    network->StopOnline();
}

} // namespace
} // namespace Keystone::Test
