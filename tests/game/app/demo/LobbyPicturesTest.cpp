// The lobby and join pages as the whole game draws them inside the test's process (the game's
// own GUI present, as a player sees them), the network manager online over memory peers and
// lobbies: a hosted lobby of four (character icons, ready and busy marks, a speaker, the character
// arrows' marks) and the join page's rows (full, waiting, selected, hovered).
// Frames read back and saved under the build folder; the checks look for the shipped pictures'
// colours (tools/menuart) inside the controls' rectangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/resources/ResourceLoader.h"
#include "game/flow/Game.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "game/net/NetworkManager.h"
#include "game/net/VoiceChat.h"
#include "platform/online/Client.h"
#include "platform/online/OnlineLog.h"
#include "platform/online/VoiceCodec.h"
#include "platform/window/WindowEvent.h"
#include "tests/engine/kernel/KernelTestAccess.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/game/app/demo/DemoGameFixture.h"
#include "tests/support/online/MemoryLobbies.h"
#include "tests/support/online/MemoryPeers.h"
#include "tests/support/online/TestClients.h"
#include "tools/menuart/LobbyArt.h"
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
        // The pages only, their variants compiled as they are drawn: on the shared cache the join
        // rows' texts were at times not drawn yet when the picture was taken on a loaded machine.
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
        // Every shader built and every resource a page asked for (the rows' faces among them) in.
        ASSERT_TRUE(NetUntil(state,
                             []
                             {
                                 ResourceLoader* loader = ResourceLoader::Get();
                                 return PendingShaderJobs().load() == 0 &&
                                        (loader == nullptr || loader->IsLoadingFinished());
                             }));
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
    // Where a mark's ink (the arrows' white labels) lies in the box: its rows, and in each row its
    // leftmost and rightmost pixel; empty rows have none.
    struct Ink
    {
        int top = -1, bottom = -1;
        std::map<int, std::pair<int, int>> rows; // y -> (left, right)
    };
    Ink InkOf(const Box& box) const
    {
        Ink ink;
        for (int y = box.y0; y <= box.y1; ++y)
            for (int x = box.x0; x <= box.x1; ++x)
            {
                const Rgba p = At(x, y);
                if (p.r < 200 || p.g < 200 || p.b < 200)
                    continue;
                if (ink.top < 0)
                    ink.top = y;
                ink.bottom = y;
                const auto row = ink.rows.try_emplace(y, x, x).first;
                row->second.second = x;
            }
        return ink;
    }
    // Each row's arrows carry a white mark pointing its way ("<": its middle row reaches furthest
    // left; ">": furthest right), read from the last frame read.
    void ExpectArrowMarks(GUIMainMenu::Page* page, std::initializer_list<const char*> rows)
    {
        for (const char* row : rows)
            for (const auto& [suffix, left] : {std::pair{"_L", true}, std::pair{"_R", false}})
            {
                const std::string name = std::string(row) + suffix;
                SCOPED_TRACE(name);
                // A sixth in from each side: the caption above a row reaches down to its arrows.
                const Box face = BoxOf(page->FindChild(name.c_str()));
                const int dx = (face.x1 - face.x0) / 6, dy = (face.y1 - face.y0) / 6;
                const Ink ink = InkOf({face.x0 + dx, face.y0 + dy, face.x1 - dx, face.y1 - dy});
                ASSERT_GE(ink.bottom - ink.top, 6) << "no mark on the arrow";
                const auto top = ink.rows.at(ink.top);
                const auto bottom = ink.rows.at(ink.bottom);
                const auto middle = ink.rows.lower_bound((ink.top + ink.bottom) / 2)->second;
                if (left)
                    EXPECT_LT(middle.first + 3, std::min(top.first, bottom.first));
                else
                    EXPECT_GT(middle.second, std::max(top.second, bottom.second) + 3);
            }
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

// A hosted lobby of four as its host sees it: every player's character icon (a player in the
// mission from the busy sheet), the ready and busy marks, the speaker of the one talking, and the
// character arrows showing which way they step (and before it, the create page's arrows).
TEST_F(LobbyPictures, ALobbyOfFourShowsIconsMarksTheSpeakerAndArrowsThatPoint)
{
    EngineState state;
    ASSERT_NO_FATAL_FAILURE(Start(state));
    game->SetGameMode(Game::GM_COOPERATIVE);
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    game->SetFirstMap();
    menu->SetState(MMS_CREATE_GAME);
    ASSERT_TRUE(Reach(state, MMS_CREATE_GAME, menu->GetCreatePage()));
    // The create page's arrows point as well.
    Pointer(Platform::WindowEventType::MouseMove, 1, 1);
    Settle(state);
    Read("menu/create-arrows");
    ExpectArrowMarks(menu->GetCreatePage(), {"CAMP", "EP", "DIFF", "PER"});
    const Box next = BoxOf(menu->GetCreatePage()->FindChild("NEXT_BTN"));
    ClickAt(state, (next.x0 + next.x1) / 2, (next.y0 + next.y1) / 2);
    ASSERT_TRUE(Reach(state, MMS_LOBBY, menu->GetLobbyPage()));
    ASSERT_TRUE(network->IsServer());

    // Three more: one ready, one joined, one still in the mission; the ready one talking (its
    // voice held on by a clock that stands still). Each is a machine of the memory network that
    // takes the host's packets; the host's clock stands still as well, so that the pings they
    // leave unanswered never time them out of its table, however slowly the frames go.
    network->SetClock({[](void*) -> int64_t { return 0; }, nullptr, 1000000});
    struct Member
    {
        uint64_t id;
        int8_t character;
        int32_t state;
        bool inMission;
    };
    const Member members[] = {{200, 97, 2, false}, {300, 99, 1, false}, {400, 101, 1, true}};
    for (const Member& m : members)
    {
        Puppet(m.id);
        NetworkManager::TableBoardEntry entry;
        entry.name = "P" + std::to_string(m.id);
        entry.steamID = m.id;
        entry.character = m.character;
        entry.state = m.state;
        entry.inMission = m.inMission;
        ASSERT_TRUE(network->AddPlayer(entry));
    }
    Frame(state); // the voice follows the table
    VoiceChat& voice = network->GetVoiceChat();
    voice.SetClock([] { return uint64_t{1000000}; });
    std::vector<uint8_t> chunk(VoiceChat::kHeaderBytes + Online::kVoiceBlockBytes, 0);
    const uint32_t header[4] = {VoiceChat::kTag, uint32_t(Online::kVoiceBlockBytes), 200, 0};
    for (int word = 0; word < 4; ++word)
        for (int b = 0; b < 4; ++b)
            chunk[size_t(word * 4 + b)] = uint8_t(header[word] >> (8 * b));
    voice.ReceivePacket(200, chunk.data(), chunk.size(), nullptr);
    ASSERT_TRUE(voice.IsSpeaking(200));
    // The pointer away from the arrows: the faces and their marks as they stand.
    Pointer(Platform::WindowEventType::MouseMove, 1, 1);
    Settle(state);
    Read("menu/lobby-four");

    const auto& board = network->GetTableBoard();
    ASSERT_EQ(board.size(), 4u);
    const auto slotOf = [&](uint64_t id)
    {
        for (std::size_t k = 0; k < board.size(); ++k)
            if (board[k].steamID == id)
                return std::to_string(k + 1);
        return std::string("?");
    };
    const auto lobbyBox = [&](const std::string& name) { return BoxOf(menu->GetLobbyPage()->FindChild(name.c_str())); };
    // The icon and mark slots are drawn on, never pressed: the lobby's update puts them back to
    // their first state every frame, their rectangles with them. They are placed from their row's
    // name, as the screen file lays a row out in the page's pixels (the name's box starts at its
    // text's top): the 64-pixel icon 105 left of the name and 32 above it, the 28-pixel mark 35
    // left and 14 above.
    const auto slotBox = [&](const std::string& n, bool icon)
    {
        const Box name = lobbyBox("PLAYER" + n + "_NAME_TXT");
        return icon ? Box{name.x0 - 105, name.y0 - 32, name.x0 - 105 + 63, name.y0 - 32 + 63}
                    : Box{name.x0 - 35, name.y0 - 14, name.x0 - 35 + 27, name.y0 - 14 + 27};
    };
    // The icons: each character's colour (tools/menuart), the busy one greyed.
    const auto colourOf = [](int8_t character)
    {
        const auto& c = MenuArt::kCharacterColours[character - 96];
        return Near(c[0], c[1], c[2], 16);
    };
    const Box own = slotBox(slotOf(kPictureSelf), true);
    EXPECT_GT(Count(own, colourOf(int8_t(game->GetLocalCharacterChoice()))), 40) << "the host's own icon";
    for (const Member& m : members)
    {
        SCOPED_TRACE(m.id);
        const std::string n = slotOf(m.id);
        const Box icon = slotBox(n, true);
        if (m.inMission)
            EXPECT_EQ(Count(icon, colourOf(m.character)), 0) << "a player in the mission shows greyed";
        else
            EXPECT_GT(Count(icon, colourOf(m.character)), 40);
        const Box check = slotBox(n, false);
        EXPECT_EQ(Count(check, Near(60, 170, 70, 16)) > 20, m.state == 2 && !m.inMission) << "ready mark";
        EXPECT_EQ(Count(check, Near(200, 130, 40, 16)) > 20, m.inMission) << "busy mark";
        // The speaker in the icon's bottom-left fifth.
        const Box corner{icon.x0, icon.y1 - (icon.y1 - icon.y0) / 5, icon.x0 + (icon.x1 - icon.x0) / 5, icon.y1};
        EXPECT_EQ(Count(corner, Near(80, 220, 90, 16)) > 3, m.id == 200) << "speaker";
    }

    ExpectArrowMarks(menu->GetLobbyPage(), {"CHAR"});
    Stop(state);
}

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
