// game-peer: one player of an online co-op game in a process of its own, for the tests of playing
// together. It runs the whole game as the program does (StartEngine, frames, RunMainLoop,
// ShutdownEngine) with the tests' input driver and demo bot inside: every menu step is a pad press
// or a key through the system's queue, the bot plays on the pad's sticks and trigger.
//
//   game-peer --role host --lobby ADDR
//       "PLAY_ONLINE", "COOP", "CREATE", "NEXT_BTN": hosts; waits on the lobby page until a second
//       player is in and ready, then Start.
//   game-peer --role client --lobby ADDR --join OWNER   [--picture PATH] [--step-with FILE] on either
//       "PLAY_ONLINE", "COOP", "JOIN": the lobby of user OWNER chosen on the list by the d-pad, A;
//       A on the lobby page marks it ready.
// With --step-with, the host and the client name one file through which their games keep step in
// play: each takes a frame's step of play once the other's game clock is within a step of its own
// (a peer not playing, or gone quiet for a second, holds nobody), as two machines keeping real
// time would. Each game's clock moves a frame's step per frame, whatever the time the frame took;
// without it, the one slowed more by its load falls behind the other and its world stands still
// meanwhile.
// Both play the mission until it ends, then read the mission-end page, go "MAIN_MENU" (the host
// once its client has left), "EXIT", "YES" and end with status 0; any step that does not hold
// within its frames ends the program with status 1 after a clean shutdown.
//
// Report lines on the standard output (the game's log goes to the standard error):
//   PEER menu                     the main page is up and the online layer signed in
//   PEER hosted lobby=<id>        (host) its lobby is listed
//   PEER joined lobby=<id>        (client) on the host's lobby page, connected
//   PEER ready                    (client) its READY went through
//   PEER table count=<n> ready=<n>  (host) the table it starts with
//   PEER heard line=<the chat line>  a line the other player typed on its lobby page shows here
//   PEER playing slot=<local slot> players=<occupied slots>
//   PEER progress frames=<play frames> kills=... objective=...   every ten seconds of play
//   PEER creatures at=<moment> clock=<game clock, us> list=<id>:<x>:<z>:<speed>,...
//                                 the living creatures where they stand and their speed, taken
//                                 on the first play frame of each whole two seconds of the game
//                                 clock; <moment> is the machine's monotonic clock (us), which
//                                 both peers share: the test compares the two machines' lists of
//                                 one moment
//   PEER ended state=<game state> frames=<play frames> kills=<local slot's> score=<local slot's>
//   PEER missionend title=<MISSION_COMPLETE's key> kills=<P#_KILLS> score=<P#_SCORE> row=<#>
//   PEER picture lit=<% not black> colours=<n> width=<w> height=<h>   (with --picture PATH) the
//                                 mission-end page saved as a PNG at PATH
//   PEER walked <state> ...       the menu's states ("menu:<n>") and the game's ("game:<n>")
//   PEER failed <step> menu=<state> game=<state>
//   PEER stopped                  asked to stop (SIGTERM, SIGINT) before the walk ended
//   PEER exit status=<0|1>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Timer.h"
#include "engine/render/Renderer.h"
#include "engine/render/dx9/RendererDX.h"
#include "game/actors/Inventory.h"
#include "game/actors/Player.h"
#include "game/app/EntryPoint.h"
#include "game/flow/Game.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "game/net/NetworkManager.h"
#include "platform/gfx/Device.h"
#include "tests/game/app/demo/DemoBot.h"
#include "tests/game/app/demo/MenuHands.h"
#include "tests/support/DrawingPace.h"
#include "tests/support/GameInput.h"
#include "tests/support/PngWriter.h"

namespace
{

using namespace Keystone;
using namespace Keystone::Test;

// Every wait ends long before: ten minutes of frames at the frame cap's pace.
constexpr int kPeerFrameLimit = 36000;
// The mission plays at twice the clock's pace (a frame of 1/60 s stands for 1/30 s of play).
constexpr float kPeerPlayTimeFactor = 2.0f;
// Frames of play drawn: one in four, the others run as in a minimised window (nothing is read
// from them; the mission-end page, whose picture is saved, is drawn every frame).
constexpr int kPeerPlayDrawnOneIn = 4;
// The shooting action's type.
constexpr int32_t kShootAction = 7;
// A progress line every ten seconds of play.
constexpr int kPeerProgressFrames = 300;
// The creatures' places go out at every whole period of this many microseconds of the game clock.
constexpr int64_t kPeerCreaturesPeriodUs = 2000000;
// Keeping step: a peer plays on while the other's game clock is at most this far behind its own
// (a frame's step of play is 1/30 s), and holds nobody once its word is this old.
constexpr int64_t kPeerStepAheadUs = 40000;
constexpr int64_t kPeerStepQuietUs = 1000000;
// The lobby pages' chat: the client's line, then the host's answer.
constexpr const char* kClientLine = "hello from the client";
constexpr const char* kHostLine = "hello from the host";

// The frame clock: one display period a frame whatever the machine's speed, so that play takes
// the same steps on a loaded machine; the frame cap's wait still keeps a fast frame to the real
// display period (the waits at the menus, while the other player's game catches up, are time).
struct PacedClock
{
    static int64_t& SteppedUs()
    {
        static int64_t microseconds = 0;
        return microseconds;
    }
    static std::chrono::steady_clock::time_point& Start()
    {
        static std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        return start;
    }
    static int64_t Read(void*) { return SteppedUs(); }
    static void Wait(int64_t microseconds)
    {
        SteppedUs() += microseconds;
        const auto due = Start() + std::chrono::microseconds(SteppedUs());
        if (due > std::chrono::steady_clock::now())
            std::this_thread::sleep_until(due);
        else
            Start() = std::chrono::steady_clock::now() - std::chrono::microseconds(SteppedUs());
    }
    static void Use(Application& application)
    {
        SteppedUs() = 0;
        Start() = std::chrono::steady_clock::now();
        application.SetClock(Timer::Clock{&Read, nullptr, 1000000});
        application.SetFrameWaitFunction(&Wait);
        application.SetFrameCapEnabled(true);
    }
};

int64_t PeerMonotonicUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The file two peers keep step through: each one's game clock and the moment it last said so
// (0: not playing), in a page both map.
class PeerStep
{
public:
    PeerStep() = default;
    PeerStep(const PeerStep&) = delete;
    PeerStep& operator=(const PeerStep&) = delete;
    ~PeerStep()
    {
        if (m_Shared != nullptr)
        {
            Mine().said.store(0);
            munmap(m_Shared, sizeof(Shared));
        }
    }

    // Maps `path` (made if missing) as peer `slot` (0 or 1 of the file's two).
    bool Open(const std::string& path, int slot)
    {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        void* mapped = MAP_FAILED;
        if (ftruncate(fd, sizeof(Shared)) == 0)
            mapped = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (mapped == MAP_FAILED)
            return false;
        m_Shared = static_cast<Shared*>(mapped);
        m_Slot = slot;
        return true;
    }

    // Says this peer's game clock (playing) or that it is not playing; while playing, returns
    // once the other's game clock is within a step of it, or the other is not playing or quiet.
    void KeepStep(bool playing, int64_t clock)
    {
        if (m_Shared == nullptr)
            return;
        Mine().clock.store(clock);
        Mine().said.store(playing ? PeerMonotonicUs() : 0);
        if (!playing)
            return;
        for (;;)
        {
            const int64_t said = Other().said.load();
            if (said == 0 || PeerMonotonicUs() - said > kPeerStepQuietUs || Other().clock.load() >= clock - kPeerStepAheadUs)
                return;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

private:
    struct Word
    {
        std::atomic<int64_t> clock;
        std::atomic<int64_t> said;
    };
    struct Shared
    {
        Word peers[2];
    };
    static_assert(std::atomic<int64_t>::is_always_lock_free, "the words are shared between processes");

    Word& Mine() { return m_Shared->peers[m_Slot]; }
    Word& Other() { return m_Shared->peers[1 - m_Slot]; }

    Shared* m_Shared = nullptr;
    int m_Slot = 0;
};

void Say(const std::string& line)
{
    std::fprintf(stdout, "PEER %s\n", line.c_str());
    std::fflush(stdout);
}

struct Options
{
    std::string role;
    std::string lobby;
    uint64_t join = 0;
    std::string picture; // where the mission-end page's picture goes; empty: none
    std::string stepWith; // the file the two peers keep step through; empty: none
};

bool ReadOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--role")
            options.role = value;
        else if (name == "--lobby")
            options.lobby = value;
        else if (name == "--picture")
            options.picture = value;
        else if (name == "--step-with")
            options.stepWith = value;
        else if (name == "--join")
            options.join = std::strtoull(value.c_str(), nullptr, 10);
        else
            return false;
    }
    return (options.role == "host" || (options.role == "client" && options.join != 0)) && !options.lobby.empty();
}

// The frame last drawn, as the renderer's back buffer holds it, saved as a PNG at `path`; answers
// the share of its pixels that are not near black and how many colours it holds ("lit=<percent>
// colours=<n> width=<w> height=<h>"), or "none" without a frame to read.
std::string SavePicture(const std::string& path)
{
    auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
    Gfx::Surface* back = renderer != nullptr ? renderer->GetBackBufferSurface() : nullptr;
    if (back == nullptr)
        return "none";
    const Gfx::SurfaceDesc desc = back->GetDesc();
    std::unique_ptr<Gfx::Surface> plain;
    Gfx::LockedRect locked;
    if (renderer->GetDevice()->CreateOffscreenPlainSurface(desc.width, desc.height, Gfx::Format::A8R8G8B8, plain) !=
            Gfx::Result::Ok ||
        renderer->GetDevice()->GetRenderTargetData(back, plain.get()) != Gfx::Result::Ok ||
        plain->LockRect(locked, nullptr, Gfx::LockReadOnly) != Gfx::Result::Ok)
        return "none";
    std::vector<uint8_t> rgba(std::size_t(desc.width) * desc.height * 4);
    std::set<uint32_t> colours;
    std::size_t lit = 0;
    for (uint32_t y = 0; y < desc.height; ++y)
        for (uint32_t x = 0; x < desc.width; ++x)
        {
            const uint8_t* p = static_cast<const uint8_t*>(locked.bits) + std::size_t(y) * locked.pitch + x * 4;
            uint8_t* out = &rgba[(std::size_t(y) * desc.width + x) * 4];
            out[0] = p[2];
            out[1] = p[1];
            out[2] = p[0];
            out[3] = 255;
            lit += int(p[0]) + int(p[1]) + int(p[2]) > 48 ? 1 : 0;
            colours.insert(uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
        }
    plain->UnlockRect();
    if (!WritePng(path, desc.width, desc.height, rgba))
        return "none";
    return "lit=" + std::to_string(lit * 100 / std::max<std::size_t>(1, std::size_t(desc.width) * desc.height)) +
           " colours=" + std::to_string(colours.size()) + " width=" + std::to_string(desc.width) +
           " height=" + std::to_string(desc.height);
}

class Peer
{
public:
    explicit Peer(const Options& options) : m_Options(options) {}

    int Run()
    {
        // As the program runs: warnings and errors on the standard error, the online client
        // started with the game.
        SetLogThreshold(kLogWarning);
        NetworkManager::SetOnlineAtStart(true);
        m_State = StartEngine("-nosound -lobby " + m_Options.lobby);
        if (m_State.application == nullptr)
            return 1;
        PacedClock::Use(*m_State.application);
        if (!m_Options.stepWith.empty() && !m_Step.Open(m_Options.stepWith, m_Options.role == "host" ? 0 : 1))
        {
            std::fprintf(stderr, "game-peer: %s cannot be shared\n", m_Options.stepWith.c_str());
            m_State.application->RequestQuit();
            RunMainLoop(m_State.root, m_State.application);
            ShutdownEngine(m_State.root, true);
            return 1;
        }
        m_Pace.SetOneIn(kPeerPlayDrawnOneIn);
        m_Input = std::make_unique<GameInput>(*m_State.application, [this] { Frame(); }, kPeerFrameLimit);
        m_Bot = std::make_unique<DemoBot>(*m_Input, true, DemoBot::Seat::LocalSlot);
        m_Game = Game::Get();
        m_Menu = GUIMainMenu::GetInstance();
        m_Network = NetworkManager::Get();
        bool walked = false;
        try
        {
            walked = m_Game != nullptr && m_Menu != nullptr && m_Network != nullptr && Walk();
        }
        catch (const Stopped&)
        {
            Say("stopped");
        }
        m_Bot.reset();
        m_Input.reset();
        if (!walked)
            m_State.application->RequestQuit();
        RunMainLoop(m_State.root, m_State.application);
        ShutdownEngine(m_State.root, true);
        std::string states;
        for (const std::string& s : m_Trace)
            states += " " + s;
        Say("walked" + states);
        Say(std::string("exit status=") + (walked ? "0" : "1"));
        return walked ? 0 : 1;
    }

private:
    // Thrown out of any wait by a frame once the program was asked to stop (a signal, the window
    // closed) before the walk's own "EXIT": the shutdown follows at once.
    struct Stopped
    {
    };

    void Frame()
    {
        if (!m_Leaving && m_State.application->IsQuitRequested())
            throw Stopped{};
        if (m_Bot != nullptr)
            m_Bot->Step();
        if (Character* hero = m_Game->GetPlayerSlot(m_Game->GetLocalPlayerSlot()).character;
            hero != nullptr && m_Game->GetState() == Game::GS_GAME && hero->GetActions().IsRunning(kShootAction))
            ++m_FiringFrames;
        const int32_t gameState = int32_t(m_Game->GetState());
        const std::string now = MenuHands::TraceStep(gameState, int32_t(m_Menu->GetCurrentState()));
        if (now != MenuHands::MenuStep(MMS_NONE) && (m_Trace.empty() || m_Trace.back() != now))
            m_Trace.push_back(now);
        if (gameState == Game::GS_GAME && ++m_PlayFrames % kPeerProgressFrames == 0)
            Progress();
        if (gameState == Game::GS_GAME)
            Creatures();
        m_State.application->SetTimeFactor(gameState == Game::GS_GAME ? kPeerPlayTimeFactor : 1.0f);
        m_Step.KeepStep(gameState == Game::GS_GAME, int64_t(m_Game->GetGameClock()));
        m_Pace.BeforeFrame(gameState == Game::GS_GAME);
        m_State.root->Update();
    }

    // Where the play stands, now and then: a run that never ends tells how far it came (the
    // objective, the creatures left and their health, the hero's clip and the frames it fired).
    void Progress()
    {
        const PlayerSlot& slot = m_Game->GetPlayerSlot(m_Game->GetLocalPlayerSlot());
        const Objective* objective = DemoBot::CurrentObjective();
        Character* hero = slot.character;
        int foes = 0;
        float foeHealth = 0.0f;
        {
            ScopedLock guard(m_Game->GetActiveCharactersLock());
            for (const Character* c : m_Game->GetActiveCharactersLocked())
            {
                if (!DemoBot::IsFoe(*c) || c->IsDead() || c->IsDeleted())
                    continue;
                ++foes;
                foeHealth += c->Get("Health").ToFloat();
            }
        }
        int clip = -1;
        if (auto* player = dynamic_cast<Player*>(hero); player != nullptr && player->GetInventory() != nullptr)
        {
            Resource* held = hero->GetWeapon() != nullptr ? hero->GetWeapon()->GetMaster() : nullptr;
            if (const AmmoSlot* ammo =
                    held != nullptr ? player->GetInventory()->GetAmmo(held->Get("NetworkID").ToInt()) : nullptr)
                clip = ammo->clip;
        }
        Say("progress frames=" + std::to_string(m_PlayFrames) + " kills=" + std::to_string(slot.kills) +
            " lives=" + std::to_string(slot.lives) +
            " health=" + (hero != nullptr ? std::to_string(int(hero->Get("Health").ToFloat())) : std::string("none")) +
            " objective=" + (objective != nullptr ? std::string(objective->GetName().c_str()) : std::string("none")) +
            " foes=" + std::to_string(foes) + " foeHealth=" + std::to_string(int(foeHealth)) +
            " clip=" + std::to_string(clip) + " firing=" + std::to_string(m_FiringFrames));
    }

    // The living creatures' places, once in each period of the game clock: with the two games in
    // step, the two machines' lists of one period were taken within a frame of each other.
    void Creatures()
    {
        const int64_t now = PeerMonotonicUs();
        const int64_t period = int64_t(m_Game->GetGameClock()) / kPeerCreaturesPeriodUs;
        if (period == m_CreaturesPeriod)
            return;
        const bool first = m_CreaturesPeriod < 0;
        m_CreaturesPeriod = period;
        if (first)
            return; // the play began inside this period: not at its start
        std::string list;
        {
            ScopedLock guard(m_Game->GetActiveCharactersLock());
            for (const Character* c : m_Game->GetActiveCharactersLocked())
            {
                if (!DemoBot::IsFoe(*c) || c->IsDead() || c->IsDeleted())
                    continue;
                char entry[64];
                std::snprintf(entry, sizeof entry, "%s%d:%.2f:%.2f:%.2f", list.empty() ? "" : ",", c->GetNetworkID(),
                              double(c->GetPos().x), double(c->GetPos().z), double(c->GetSpeed()));
                list += entry;
            }
        }
        Say("creatures at=" + std::to_string(now) + " clock=" + std::to_string(m_Game->GetGameClock()) +
            " list=" + list);
    }

    bool Fail(const char* step)
    {
        Say(std::string("failed ") + step + " menu=" + std::to_string(int32_t(m_Menu->GetCurrentState())) +
            " game=" + std::to_string(int32_t(m_Game->GetState())) +
            " popup=" + std::to_string(m_Menu->GetPopupKind()));
        return false;
    }

    bool Walk()
    {
        MenuHands hands(*m_Input, *m_Menu);
        if (!m_Input->PlugPad())
            return Fail("pad");
        if (!m_Input->WaitFor([&] { return m_Menu->GetCurrentState() >= MMS_INTRO; }))
            return Fail("intro");
        if (m_Menu->GetCurrentState() == MMS_INTRO && !m_Input->TapPadButton(MenuHands::kPadA))
            return Fail("intro");
        if (!hands.Reach(MMS_MENU, m_Menu->GetTopPanel()) ||
            !m_Input->WaitFor([&] { return !m_Game->GetMapList().empty() && m_Network->IsSteamReady(); }))
            return Fail("menu");
        Say("menu");

        // "PLAY_ONLINE", "COOP": the online panel opens with "CREATE" focused.
        if (!hands.FocusByPad(GUIMainMenu::FindControl(m_Menu->GetTopPanel(), "PLAY_ONLINE"), MenuHands::kPadUp) ||
            !m_Input->TapPadButton(MenuHands::kPadA))
            return Fail("PLAY_ONLINE");
        const GUIMainMenu::Control* coop = GUIMainMenu::FindControl(m_Menu->GetModePanel(), "COOP");
        if (!m_Input->WaitFor([&] { return m_Menu->GetFocus() == coop; }) || !m_Input->TapPadButton(MenuHands::kPadA))
            return Fail("COOP");
        const GUIMainMenu::Control* create = GUIMainMenu::FindControl(m_Menu->GetOnlinePanel(), "CREATE");
        if (!m_Input->WaitFor([&] { return m_Menu->GetMainPageLevel() == 2 && m_Menu->GetFocus() == create; }))
            return Fail("online panel");
        if (m_Game->GetGameMode() != Game::GM_COOPERATIVE || !m_Game->IsNetworkGame())
            return Fail("co-op network game");

        if (!(m_Options.role == "host" ? Host(hands) : Join(hands)))
            return false;

        // The mission, played by the bot to its end.
        if (!m_Input->WaitFor([&] { return m_Game->GetState() == Game::GS_GAME; }))
            return Fail("play");
        {
            std::string players;
            for (int32_t slot = 0; slot < 4; ++slot)
                if (m_Game->GetPlayerSlot(slot).IsOccupied())
                    players += (players.empty() ? "" : ",") + std::to_string(slot);
            Say("playing slot=" + std::to_string(m_Game->GetLocalPlayerSlot()) + " players=" + players);
        }
        if (!m_Input->WaitFor([&] { return m_Game->GetState() != Game::GS_GAME; }))
            return Fail("mission end");
        const PlayerSlot& slot = m_Game->GetPlayerSlot(m_Game->GetLocalPlayerSlot());
        Say("ended state=" + std::to_string(int32_t(m_Game->GetState())) + " frames=" + std::to_string(m_PlayFrames) +
            " kills=" + std::to_string(slot.kills) + " score=" + std::to_string(slot.score));

        // The mission-end page: its title, and this player's row.
        GUIMainMenu::Page* end = m_Menu->GetMissionEndPage();
        if (!hands.Reach(MMS_MISSION_END, end))
            return Fail("mission-end page");
        int row = 0;
        const auto& board = m_Network->GetTableBoard();
        for (std::size_t k = 0; k < board.size() && k < 4; ++k)
            if (board[k].steamID == m_Network->GetLocalUserID())
                row = int(k) + 1;
        const std::string r = std::to_string(row);
        Say("missionend title=" + MenuHands::Text(end, "MISSION_COMPLETE") +
            " kills=" + MenuHands::Text(end, ("P" + r + "_KILLS").c_str()) +
            " score=" + MenuHands::Text(end, ("P" + r + "_SCORE").c_str()) + " row=" + r);
        // The page as the player sees it, once its opening has played and a frame drew it still.
        if (!m_Options.picture.empty())
        {
            m_Input->Frames(2);
            Say("picture " + SavePicture(m_Options.picture));
        }

        // The client leaves first; the host once it is alone, so that neither is told of a
        // lost partner on its way out.
        if (m_Options.role == "host" && !m_Input->WaitFor([&] { return m_Network->GetTableBoard().size() <= 1; }))
            return Fail("client leaving");
        if (!hands.FocusByPad(GUIMainMenu::FindControl(end, "MAIN_MENU"), MenuHands::kPadDown) ||
            !m_Input->TapPadButton(MenuHands::kPadA))
            return Fail("MAIN_MENU");
        if (!hands.Reach(MMS_MENU, m_Menu->GetTopPanel()))
            return Fail("back at the menu");
        for (int back = 0; back < 3 && m_Menu->GetMainPageLevel() != 0; ++back)
        {
            if (!m_Input->TapPadButton(MenuHands::kPadB) || !hands.Reach(MMS_MENU, m_Menu->GetTopPanel()))
                return Fail("back to the top panel");
        }
        if (m_Menu->GetMainPageLevel() != 0)
            return Fail("top panel");
        if (!hands.FocusByPad(GUIMainMenu::FindControl(m_Menu->GetTopPanel(), "EXIT"), MenuHands::kPadDown) ||
            !m_Input->TapPadButton(MenuHands::kPadA))
            return Fail("EXIT");
        if (!m_Input->WaitFor([&] { return m_Menu->GetPopupKind() == 2; }))
            return Fail("exit question");
        const GUIMainMenu::Page* question = m_Menu->GetPopupPage(2);
        if (question == nullptr ||
            !m_Input->WaitFor([&]
                              { return question->m_Player.m_Status == LatticeFramework::TimelinePlayer::STATUS_FINISHED; }))
            return Fail("exit question");
        const GUIMainMenu::Control* yes = question->FindChild("YES");
        if (!(hands.FocusByPad(yes, MenuHands::kPadUp) || hands.FocusByPad(yes, MenuHands::kPadDown)))
            return Fail("YES");
        m_Leaving = true;
        if (!m_Input->TapPadButton(MenuHands::kPadA))
            return Fail("YES");
        if (!m_Input->WaitFor([&] { return m_State.application->IsQuitRequested(); }))
            return Fail("quit");
        return true;
    }

    bool Host(MenuHands& hands)
    {
        // "CREATE", "NEXT_BTN": the lobby page as the host of a listed lobby.
        if (!m_Input->TapPadButton(MenuHands::kPadA) || !hands.Reach(MMS_CREATE_GAME, m_Menu->GetCreatePage()))
            return Fail("CREATE");
        if (!hands.FocusByPad(GUIMainMenu::FindControl(m_Menu->GetCreatePage(), "NEXT_BTN"), MenuHands::kPadDown) ||
            !m_Input->TapPadButton(MenuHands::kPadA) || !hands.Reach(MMS_LOBBY, m_Menu->GetLobbyPage()))
            return Fail("NEXT_BTN");
        if (!m_Input->WaitFor([&] { return m_Network->IsServer() && m_Network->GetLobbyID() != 0; }))
            return Fail("hosting");
        Say("hosted lobby=" + std::to_string(m_Network->GetLobbyID()));

        // A second player in and everyone ready (the host's own entry is); then Start.
        const auto& board = m_Network->GetTableBoard();
        const auto readyCount = [&]
        {
            int ready = 0;
            for (const auto& entry : board)
                ready += entry.state == 2 ? 1 : 0;
            return ready;
        };
        // The client speaks first on its lobby page; the host answers.
        if (!m_Input->WaitFor([&] { return board.size() == 2; }) || !Hear(kClientLine) ||
            !m_Input->TypeLine(kHostLine))
            return Fail("lobby chat");
        if (!m_Input->WaitFor([&] { return board.size() == 2 && readyCount() == 2; }))
            return Fail("client ready");
        Say("table count=" + std::to_string(board.size()) + " ready=" + std::to_string(readyCount()));
        if (!m_Input->TapPadButton(MenuHands::kPadStart))
            return Fail("Start");
        return true;
    }

    // Waits until the lobby page's chat log holds a line with `text` from the other player.
    bool Hear(const char* text)
    {
        std::string heard;
        if (!m_Input->WaitFor(
                [&]
                {
                    const std::string& log = m_Menu->GetChatLog();
                    const std::size_t at = log.find(text);
                    if (at == std::string::npos)
                        return false;
                    const std::size_t start = log.rfind('\n', at);
                    const std::size_t end = log.find('\n', at);
                    heard = log.substr(start == std::string::npos ? 0 : start + 1,
                                       end == std::string::npos ? std::string::npos : end - (start + 1));
                    return true;
                }))
            return false;
        Say("heard line=" + heard);
        return true;
    }

    bool Join(MenuHands& hands)
    {
        // "JOIN": the list; the host's lobby chosen by the d-pad in the list's order, A.
        if (!hands.FocusByPad(GUIMainMenu::FindControl(m_Menu->GetOnlinePanel(), "JOIN"), MenuHands::kPadDown) ||
            !m_Input->TapPadButton(MenuHands::kPadA) || !hands.Reach(MMS_JOIN_GAME, m_Menu->GetJoinPage()))
            return Fail("JOIN");
        const auto& list = m_Network->GetLobbyList();
        const auto position = [&](uint64_t lobby)
        {
            for (std::size_t i = 0; i < list.size(); ++i)
                if (list[i].lobbyID == lobby)
                    return int(i);
            return -1;
        };
        uint64_t lobby = 0;
        if (!m_Input->WaitFor(
                [&]
                {
                    for (const auto& record : list)
                        if (record.owner == m_Options.join)
                            lobby = record.lobbyID;
                    return lobby != 0 && m_Menu->GetSelectedLobby() != 0;
                }))
            return Fail("the host's lobby listed");
        for (int step = 0; step < 30 && m_Menu->GetSelectedLobby() != lobby; ++step)
        {
            const int at = position(m_Menu->GetSelectedLobby());
            const int wanted = position(lobby);
            if (at < 0 || wanted < 0 || !m_Input->TapPadButton(wanted > at ? MenuHands::kPadDown : MenuHands::kPadUp))
                return Fail("choosing the host's lobby");
        }
        if (m_Menu->GetSelectedLobby() != lobby || !m_Input->TapPadButton(MenuHands::kPadA))
            return Fail("joining");
        if (!hands.Reach(MMS_LOBBY, m_Menu->GetLobbyPage()) ||
            !m_Input->WaitFor([&] { return m_Network->IsClientConnected() && m_Network->GetLocalPlayer() != nullptr; }))
            return Fail("the host's lobby page");
        Say("joined lobby=" + std::to_string(m_Network->GetLobbyID()));

        // A line to the host, whose answer comes back, on the lobby pages.
        if (!m_Input->TypeLine(kClientLine) || !Hear(kHostLine))
            return Fail("lobby chat");

        // A on the lobby page: ready.
        if (!m_Input->TapPadButton(MenuHands::kPadA) ||
            !m_Input->WaitFor(
                [&]
                {
                    const NetworkManager::TableBoardEntry* mine = m_Network->GetLocalPlayer();
                    return mine != nullptr && mine->state == 2;
                }))
            return Fail("ready");
        Say("ready");
        return true;
    }

    Options m_Options;
    EngineState m_State;
    std::unique_ptr<GameInput> m_Input;
    std::unique_ptr<DemoBot> m_Bot;
    Game* m_Game = nullptr;
    GUIMainMenu* m_Menu = nullptr;
    NetworkManager* m_Network = nullptr;
    std::vector<std::string> m_Trace;
    bool m_Leaving = false; // "YES" to the exit question pressed: the quit is the walk's own
    int m_PlayFrames = 0;
    DrawingPace m_Pace;
    int m_FiringFrames = 0; // frames the local hero was seen running its shot
    int64_t m_CreaturesPeriod = -1; // the game clock's period of the last creatures line
    PeerStep m_Step;
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ReadOptions(argc, argv, options))
    {
        std::fprintf(stderr, "usage: game-peer --role host|client --lobby ADDR [--join OWNER] [--picture PATH] [--step-with FILE]\n");
        return 2;
    }
    // Ends through exit, as the game does, so that the static objects go after the sweep.
    std::exit(Peer(options).Run());
}
