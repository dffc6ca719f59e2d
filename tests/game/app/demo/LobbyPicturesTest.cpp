// The lobby and join pages as the whole game draws them inside the test's process (the game's
// own GUI present, as a player sees them), the network manager online over memory peers and
// lobbies: the join page's rows (full, waiting, selected, hovered).
// Frames read back and saved under the build folder; the checks look for the shipped pictures'
// colours (tools/menuart) inside the controls' rectangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/render/dx9/RendererDX.h"
#include "game/flow/Game.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "game/net/NetworkManager.h"
#include "platform/online/Client.h"
#include "platform/online/OnlineLog.h"
#include "platform/window/WindowEvent.h"
#include "tests/engine/kernel/KernelTestAccess.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/game/app/demo/DemoGameFixture.h"
#include "tests/support/online/MemoryLobbies.h"
#include "tests/support/online/MemoryPeers.h"
#include "tests/support/online/TestClients.h"
#include "ui/vector/Containers.h"
#include "ui/vector/Controls.h"

namespace Keystone::Test
{
namespace
{

constexpr int kPictureFrameLimit = 4000; // every wait below ends long before; a stuck one fails here
constexpr Online::UserId kPictureSelf = 100;

struct Box
{
    int x0, y0, x1, y1;
};

class LobbyPictures : public DemoGameFixture
{
protected:
    // The pages' own 1280 x 720: the controls' rectangles are the back buffer's pixels.
    explicit LobbyPictures(int width = 1280, int height = 720) : DemoGameFixture(kPictureFrameLimit, width, height)
    {
        // The pages only: the level's shaders are never asked for.
        readSharedShaders = false;
    }

    // The game up to its main page, then online over the memory network as this machine.
    void Start(EngineState& state)
    {
        state = StartGame("-nosound");
        ASSERT_NE(state.application, nullptr);
        state.application->SetFrameCapEnabled(false);
        game = Game::Get();
        menu = GUIMainMenu::GetInstance();
        network = NetworkManager::Get();
        renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
        ASSERT_NE(game, nullptr);
        ASSERT_NE(menu, nullptr);
        ASSERT_NE(network, nullptr);
        ASSERT_NE(renderer, nullptr);
        ASSERT_TRUE(RunUntil(state, [&] { return !game->GetMapList().empty(); }));
        ASSERT_TRUE(Reach(state, MMS_MENU, menu->GetTopPanel()));
        network->StopOnline();
        Online::SetLogHandler([](const std::string&) {});
        ASSERT_TRUE(network->StartOnline(MakeTestClientOptions(
            folder.Path() / "memory",
            {.id = kPictureSelf, .name = "Self", .lobbies = directory.MakeBackend(), .transport = peers.MakeFactory()})));
        online = true;
    }
    void Stop(EngineState& state)
    {
        if (online)
            network->StopOnline();
        online = false;
        Quit(state);
        puppets.clear();
        Online::SetLogHandler(nullptr);
    }

    // A frame of the game, then of every puppet.
    void Frame(EngineState& state)
    {
        state.root->Update();
        for (auto& [id, puppet] : puppets)
            puppet->RunCallbacks();
    }
    template <class Test>
    bool NetUntil(EngineState& state, Test test)
    {
        return RunUntil(state,
                        [&]
                        {
                            for (auto& [id, puppet] : puppets)
                                puppet->RunCallbacks();
                            return test();
                        });
    }
    bool Reach(EngineState& state, MainMenuState wanted, GUIMainMenu::Page* page)
    {
        return NetUntil(state,
                        [&]
                        {
                            return menu->GetCurrentState() == wanted && !menu->IsClosing() &&
                                   (page == nullptr || page->GetState() == GUIMainMenu::PAGE_IDLE);
                        });
    }
    void Pointer(Platform::WindowEventType type, int x, int y)
    {
        Input* input = Input::GetInstance();
        ASSERT_NE(input, nullptr);
        Platform::WindowEvent event;
        event.type = type;
        event.x = x;
        event.y = y;
        event.windowWidth = renderer->GetBackBufferWidth();
        event.windowHeight = renderer->GetBackBufferHeight();
        InputTestAccess::WindowHook(*input, event);
    }
    void ClickAt(EngineState& state, int x, int y)
    {
        Pointer(Platform::WindowEventType::MouseMove, x, y);
        Frame(state);
        Pointer(Platform::WindowEventType::MouseDown, x, y);
        Frame(state);
        Pointer(Platform::WindowEventType::MouseUp, x, y);
        Frame(state);
    }

    Online::Client& Puppet(Online::UserId id)
    {
        auto& puppet = puppets[id];
        if (!puppet)
        {
            puppet = StartTestClient(folder.Path() / "memory",
                                     {.id = id,
                                      .name = "P" + std::to_string(id),
                                      .lobbies = directory.MakeBackend(),
                                      .transport = peers.MakeFactory()});
            puppet->GetNetworking()->AcceptP2PSessionWithUser(kPictureSelf);
        }
        return *puppet;
    }
    Online::LobbyId PuppetLobby(EngineState& state, Online::UserId id, const std::map<std::string, std::string>& data)
    {
        Online::Client& puppet = Puppet(id);
        Online::LobbyId lobby = 0;
        const auto callback = puppet.OnLobbyEnter([&](const Online::LobbyEnter& e) { lobby = e.lobby; });
        puppet.GetMatchmaking()->CreateLobby(Online::LobbyType::Public, 5);
        EXPECT_TRUE(NetUntil(state, [&] { return lobby != 0; }));
        puppet.Unregister(callback);
        for (const auto& [key, value] : data)
            puppet.GetMatchmaking()->SetLobbyData(lobby, key, value);
        return lobby;
    }
    void EnterLobby(EngineState& state, Online::UserId id, Online::LobbyId lobby)
    {
        Online::Client& puppet = Puppet(id);
        bool entered = false;
        const auto callback = puppet.OnLobbyEnter(
            [&](const Online::LobbyEnter& e) { entered = e.response == Online::LobbyEnterResponse::Success; });
        puppet.GetMatchmaking()->JoinLobby(lobby);
        EXPECT_TRUE(NetUntil(state, [&] { return entered; }));
        puppet.Unregister(callback);
    }

    // The menu's shader variants are built in the background while it comes up, and nothing is
    // drawn before they are: frames until none is pending, then a few more.
    void Settle(EngineState& state)
    {
        ASSERT_TRUE(NetUntil(state, [] { return PendingShaderJobs().load() == 0; }));
        for (int i = 0; i < 10; ++i)
            Frame(state);
    }

    // A control's rectangle in the back buffer's pixels.
    static Box BoxOf(const GUIMainMenu::Control* control)
    {
        const auto* item = dynamic_cast<const LatticeFramework::FlashItem*>(control);
        EXPECT_NE(item, nullptr);
        if (item == nullptr)
            return {0, 0, 0, 0};
        return {int(item->m_WorldRect.x), int(item->m_WorldRect.y), int(item->m_WorldRect.x + item->m_WorldRect.width) - 1,
                int(item->m_WorldRect.y + item->m_WorldRect.height) - 1};
    }
    void Read(const std::string& name)
    {
        pixels = ReadBackBuffer(renderer, name);
        desc = renderer->GetBackBufferSurface()->GetDesc();
    }
    Rgba At(int x, int y) const
    {
        x = std::clamp(x, 0, int(desc.width) - 1);
        y = std::clamp(y, 0, int(desc.height) - 1);
        return pixels[size_t(y) * desc.width + size_t(x)];
    }
    template <typename Test>
    int Count(const Box& box, Test test) const
    {
        int count = 0;
        for (int y = box.y0; y <= box.y1; ++y)
            for (int x = box.x0; x <= box.x1; ++x)
                count += test(At(x, y)) ? 1 : 0;
        return count;
    }
    static auto Near(int r, int g, int b, int tolerance = 24)
    {
        return [=](const Rgba& p)
        { return std::abs(int(p.r) - r) <= tolerance && std::abs(int(p.g) - g) <= tolerance && std::abs(int(p.b) - b) <= tolerance; };
    }

    Game* game = nullptr;
    GUIMainMenu* menu = nullptr;
    NetworkManager* network = nullptr;
    DX9::RendererDX* renderer = nullptr;
    MemoryLobbyDirectory directory;
    MemoryPeerNetwork peers;
    std::map<Online::UserId, std::unique_ptr<Online::Client>> puppets;
    bool online = false;
    std::vector<Rgba> pixels;
    Gfx::SurfaceDesc desc{};
};

// The join page's texts are small: a frame large enough for their letters to keep their colours.
class JoinRowPictures : public LobbyPictures
{
protected:
    JoinRowPictures() : LobbyPictures(1280, 720) {}
};

TEST_F(JoinRowPictures, JoinRowsAreGreyWhenFullYellowWhenWaitingWhiteWhenSelectedAndPaleUnderThePointer)
{
    EngineState state;
    ASSERT_NO_FATAL_FAILURE(Start(state));
    game->SetGameMode(Game::GM_COOPERATIVE);
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    // The first row stands under the column's heading: the rows checked come after it.
    const std::vector<std::map<std::string, std::string>> lobbies = {
        {{"davail", "PlayNow"}, {"name", "FIRST"}},
        {{"davail", "PlayNow"}, {"name", "FULL"}},
        {{"davail", "Wait"}, {"ingame", "true"}, {"name", "WAITING"}},
        {{"davail", "PlayNow"}, {"name", "CHOSEN"}},
        {{"davail", "PlayNow"}, {"name", "POINTED"}},
        {{"davail", "PlayNow"}, {"name", "PLAIN"}}};
    std::vector<Online::LobbyId> ids;
    Online::UserId id = 300;
    for (const auto& data : lobbies)
        ids.push_back(PuppetLobby(state, id++, data));
    for (Online::UserId member : {401u, 402u, 403u})
        EnterLobby(state, member, ids[1]);
    network->StartClient(0);
    menu->SetState(MMS_JOIN_GAME);
    ASSERT_TRUE(Reach(state, MMS_JOIN_GAME, menu->GetJoinPage()));
    ASSERT_TRUE(NetUntil(state,
                         [&]
                         {
                             const auto& rows = menu->GetJoinRows();
                             return rows.size() == lobbies.size() &&
                                    std::any_of(rows.begin(), rows.end(), [&](const GUIMainMenu::JoinRow& row)
                                                { return row.lobby == ids[1] && row.players == "4/4"; });
                         }));
    // The rows in the order drawn (waiting ones last).
    const auto rowOf = [&](Online::LobbyId lobby)
    {
        const auto& rows = menu->GetJoinRows();
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (rows[r].lobby == lobby)
                return int(r);
        return -1;
    };
    const auto* column =
        dynamic_cast<const LatticeFramework::FlashItem*>(menu->GetJoinPage()->FindChild("SERVER_COL_TXT"));
    ASSERT_NE(column, nullptr);
    const float scale = column->m_WorldTransform.scaleY;
    const auto rowBox = [&](int r)
    {
        const int top = int(column->m_WorldRect.y + GUIMainMenu::kJoinRowHeight * float(r) * scale);
        // The lobbies' names and counts, left of the map's picture.
        return Box{int(column->m_WorldRect.x), top, int(column->m_WorldRect.x) + int(desc.width) * 3 / 10,
                   top + int(GUIMainMenu::kJoinRowHeight * scale) - 1};
    };
    const auto rowPoint = [&](int r)
    {
        return std::pair{int(column->m_WorldRect.x + 20.0f),
                         int(column->m_WorldRect.y + (GUIMainMenu::kJoinRowHeight * float(r) + 8.0f) * scale)};
    };
    // A click selects one; the pointer then rests over another.
    const auto [cx, cy] = rowPoint(rowOf(ids[3]));
    ClickAt(state, cx, cy);
    ASSERT_EQ(menu->GetSelectedLobby(), ids[3]);
    const auto [px, py] = rowPoint(rowOf(ids[4]));
    Pointer(Platform::WindowEventType::MouseMove, px, py);
    Settle(state);
    Read("menu/join-rows");

    // The texts' colours: normal green, full grey, waiting yellow, selected white, hovered pale.
    const auto green = [](const Rgba& p) { return p.g > 120 && p.r < 80 && p.b < 80; };
    const auto grey = [](const Rgba& p)
    { return p.r > 110 && p.r < 190 && std::abs(int(p.r) - int(p.g)) < 12 && std::abs(int(p.g) - int(p.b)) < 12; };
    const auto yellow = [](const Rgba& p) { return p.r > 130 && p.g > 130 && p.b < 70; };
    const auto white = [](const Rgba& p) { return p.r > 220 && p.g > 220 && p.b > 220; };
    const auto pale = [](const Rgba& p) { return p.r > 160 && p.g > 160 && p.b > 90 && p.b < 180 && p.r - p.b > 40; };
    const struct
    {
        Online::LobbyId lobby;
        const char* what;
        std::function<bool(const Rgba&)> colour;
    } expected[] = {{ids[1], "full", grey},   {ids[2], "waiting", yellow}, {ids[3], "selected", white},
                    {ids[4], "hovered", pale}, {ids[5], "plain", green}};
    for (const auto& row : expected)
    {
        const Box box = rowBox(rowOf(row.lobby));
        EXPECT_GT(Count(box, row.colour), 4) << row.what;
        // Its own colour outnumbers every other row's (the edges of small letters blend: white
        // letters' edges are grey, so the selected row is not weighed against the full one's).
        for (const auto& otherRow : expected)
            if (otherRow.lobby != row.lobby && !(row.lobby == ids[3] && otherRow.lobby == ids[1]))
                EXPECT_GT(Count(box, row.colour), Count(box, otherRow.colour)) << row.what << " shows " << otherRow.what;
    }
    // Nothing drawn under the last row.
    EXPECT_EQ(Count(rowBox(int(lobbies.size()) + 1), green), 0);
    Stop(state);
}

} // namespace
} // namespace Keystone::Test
