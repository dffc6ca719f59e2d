// The pause menu and the popups over the demo mission inside the test's process, on a copy of the
// shipped data: a designer's script pauses the mission under a notice, the player's keys move the
// volumes, resume, and leave the mission through the exit question; and the frozen mission
// pictured (saved under the build folder) with the pause page, the exit question and the
// connection popup over it, each beside the same frame without them; and in a network game the
// chat sending a typed line and showing a received one. Kept out of the
// thread-sanitizer run: the GL driver's own threads are not instrumented.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/audio/SoundManager.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/Input.h"
#include "engine/kernel/ScriptValue.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/flow/Game.h"
#include "game/frontend/GUIChat.h"
#include "game/frontend/GUIInGame.h"
#include "game/frontend/GUIModalPopup.h"
#include "game/frontend/GUINotice.h"
#include "game/frontend/GUIPause.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "game/net/BitStream.h"
#include "game/net/NetworkManager.h"
#include "tests/engine/kernel/KernelTestAccess.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/game/app/demo/DemoGameFixture.h"
#include "tests/support/LogCapture.h"
#include "ui/vector/Containers.h"
#include "ui/vector/Controls.h"

namespace Keystone::Test
{
namespace
{

namespace Vec = LatticeFramework;

constexpr int kPauseFrameLimit = 3000; // every wait below ends long before; a stuck one fails here
constexpr int32_t kPauseReturnKey = 0x0D;
constexpr int32_t kPauseEscapeKey = 0x1B;
constexpr int32_t kPauseLeftKey = 0x25;
constexpr int32_t kPauseRightKey = 0x27;
constexpr int32_t kPauseDownKey = 0x28;

// The screen file's colours (gui/flash/mainmenu.json): a button's face, the focused face.
constexpr Rgba kPauseFace{0x34, 0x58, 0x7f, 0xff};
constexpr Rgba kPauseOver{0xe8, 0x9a, 0x28, 0xff};
// The pause page's panel, see-through at this alpha, and the controls page's, opaque.
constexpr Rgba kPanel{0x10, 0x1c, 0x28, 0xd0};
constexpr Rgba kControlsPanel{0x0a, 0x11, 0x18, 0xff};

bool PauseNear(const Rgba& a, const Rgba& b, int tolerance)
{
    return std::abs(int(a.r) - int(b.r)) <= tolerance && std::abs(int(a.g) - int(b.g)) <= tolerance &&
           std::abs(int(a.b) - int(b.b)) <= tolerance;
}

class DemoPauseFixture : public DemoGameFixture
{
protected:
    DemoPauseFixture() : DemoGameFixture(kPauseFrameLimit) {}

    void SetUp() override
    {
        DemoGameFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(StartDemo(state));
        game = Game::Get();
        scripts = ScriptManager::Get();
        sounds = SoundManager::Get();
        ASSERT_NE(game->GetGUI(), nullptr);
        pause = game->GetGUI()->GetPause();
        menu = game->GetGUI()->GetMainMenu();
        ASSERT_NE(pause, nullptr);
        ASSERT_NE(menu, nullptr);
        ASSERT_NE(sounds, nullptr);
        ASSERT_NE(pause->GetPausePage(), nullptr);
        // The pointer out of the way: resting over a button it would take the focus back.
        SendPointer(Platform::WindowEventType::MouseMove, 1, 1);
        ASSERT_TRUE(RunUntil(state, [&] { return !game->IsPaused(); }));
    }

    bool PageOpen() const
    {
        const Vec::FlashContainer* page = pause->GetPausePage();
        return pause->IsOpen() && page->GetState() == GUIPause::kPageOpening &&
               page->m_Player.m_Status == GUIPause::kPlayFinished;
    }
    Vec::DisplayObjectFL2* PauseChild(const char* name) const { return pause->GetPausePage()->FindChild(name); }
    // The two-button popup page stands open (its opening played) or not.
    bool QuestionOpen() const
    {
        const Vec::FlashContainer* page = menu->GetPopupPage(2);
        return menu->GetPopupKind() == 2 && page != nullptr && page->GetState() == GUIMainMenu::PAGE_OPENING &&
               page->m_Player.m_Status == Vec::TimelinePlayer::STATUS_FINISHED;
    }

    EngineState state;
    Game* game = nullptr;
    ScriptManager* scripts = nullptr;
    SoundManager* sounds = nullptr;
    GUIPause* pause = nullptr;
    GUIMainMenu* menu = nullptr;
};

using DemoPauseScenario = DemoPauseFixture;

TEST_F(DemoPauseScenario, AScriptPausesUnderANoticeKeysSetTheVolumeResumeAndLeaveTheMission)
{
    LogCapture log;
    sounds->SetVolumeCB(SValue::FromFloat(0.5f), 0);
    sounds->SetVolumeCB(SValue::FromFloat(0.25f), 1);
    GUINotice* notice = game->GetGUI()->GetNotice();
    ASSERT_NE(notice, nullptr);

    // The designer's notice shows the hero's portrait box. Its time counts from the frame it
    // first draws, whose length is that of the frame before (a slow one under load): long
    // enough that the second below leaves plenty of it.
    scripts->RunNow("gGame.ShowPlayerNotice('Reach the gate', 5)", nullptr);
    state.root->Update();
    EXPECT_EQ(notice->m_Text, "Reach the gate");
    EXPECT_EQ(notice->m_Style, 3); // the hero (96) in the portrait strip
    // A second into it the script pauses: the game clock and the notice's time stand still.
    const uint64_t shown = game->GetGameClock();
    ASSERT_TRUE(RunUntil(state, [&] { return game->GetGameClock() >= shown + 1000000u; }));
    scripts->RunNow("gGame.Paused = true", nullptr);
    state.root->Update();
    ASSERT_TRUE(game->IsPaused());
    ASSERT_TRUE(pause->IsOpen());
    const uint64_t frozen = game->GetGameClock();
    const float left = notice->m_TimeLeft;
    EXPECT_GT(left, 0.5f);
    for (int i = 0; i < 60; ++i)
        state.root->Update();
    EXPECT_EQ(game->GetGameClock(), frozen);
    EXPECT_FLOAT_EQ(notice->m_TimeLeft, left);
    EXPECT_TRUE(notice->IsShown());

    // Down, Down to the sound row; Right held for 30 frames raises the sound volume by 0.3.
    ASSERT_TRUE(RunUntil(state, [&] { return PageOpen(); }));
    TapKey(state, kPauseDownKey);
    TapKey(state, kPauseDownKey);
    ASSERT_EQ(menu->GetFocus(), PauseChild("SFX_SLIDER_BTN"));
    SendKey(kPauseRightKey, true);
    for (int i = 0; i < 30; ++i)
        state.root->Update();
    SendKey(kPauseRightKey, false);
    state.root->Update();
    EXPECT_NEAR(sounds->GetVolume(0), 0.8f, 0.015f);
    EXPECT_FLOAT_EQ(sounds->GetVolume(1), 0.25f);

    // Escape resumes: the clock runs again and the notice's time with it.
    TapKey(state, kPauseEscapeKey);
    EXPECT_FALSE(game->IsPaused());
    ASSERT_TRUE(RunUntil(state, [&] { return game->GetGameClock() > frozen; }));
    ASSERT_TRUE(RunUntil(state, [&] { return pause->GetParent() == nullptr; }));

    // Escape, down to "EXIT", Return: the exit question; Left to "YES", Return: the mission is
    // left at the game's next update, the time running again.
    TapKey(state, kPauseEscapeKey);
    ASSERT_TRUE(game->IsPaused());
    ASSERT_TRUE(RunUntil(state, [&] { return PageOpen(); }));
    for (int i = 0; i < 4; ++i)
        TapKey(state, kPauseDownKey);
    ASSERT_EQ(menu->GetFocus(), PauseChild("EXIT"));
    TapKey(state, kPauseReturnKey);
    ASSERT_EQ(menu->GetPopupKind(), 2);
    ASSERT_TRUE(RunUntil(state, [&] { return QuestionOpen(); }));
    TapKey(state, kPauseLeftKey);
    ASSERT_EQ(menu->GetFocus(), menu->GetPopupPage(2)->FindChild("YES"));
    SendKey(kPauseReturnKey, true);
    state.root->Update();
    SendKey(kPauseReturnKey, false);
    ASSERT_TRUE(RunUntil(state, [&] { return game->GetState() == Game::GS_MENU; }));
    EXPECT_FALSE(game->IsPaused());
    EXPECT_FLOAT_EQ(state.application->GetTimeFactor(), 1.0f);
    // The mission-end page follows: a mission left before its objectives were done is not won,
    // and has no next mission.
    Vec::FlashContainer* end = menu->GetMissionEndPage();
    ASSERT_NE(end, nullptr);
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             return menu->GetCurrentState() == MMS_MISSION_END && !menu->IsClosing() &&
                                    end->GetState() == GUIMainMenu::PAGE_IDLE;
                         }));
    const auto* title = dynamic_cast<const Vec::FlashLabel*>(end->FindChild("MISSION_COMPLETE"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->m_Text, "MissionFailed");
    EXPECT_TRUE(GUIMainMenu::IsButtonDisabled(end->FindChild("RESTART_MISSION")));

    Quit(state);
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("LUA"), std::string::npos) << line;
}

// Pictures of the frozen mission; each check compares with the same frame without what it shows.
class DemoPausePicture : public DemoPauseFixture
{
protected:
    void SetUp() override
    {
        DemoPauseFixture::SetUp();
        if (HasFatalFailure())
            return;
        renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
        ASSERT_NE(renderer, nullptr);
        // Once the level's shaders are built the lit terrain fills the picture. The build takes
        // as long as the machine makes it, the world running meanwhile: the hero takes no harm,
        // so that the walkers reaching him cannot end the mission before the first picture.
        Character* hero = game->GetPlayerSlot(0).character;
        ASSERT_NE(hero, nullptr);
        hero->Set("Invulnerable", SValue::FromBool(true));
        ASSERT_TRUE(hero->IsInvulnerable());
        ASSERT_TRUE(RunUntil(state,
                             [&]
                             {
                                 if (++frame % 20 != 0)
                                     return false;
                                 Read("demo/pause-warm");
                                 int lit = 0;
                                 for (const Rgba& p : pixels)
                                     lit += int(p.r) + int(p.g) + int(p.b) > 60 ? 1 : 0;
                                 return lit > int(pixels.size()) * 3 / 4;
                             }))
            << "the terrain stays dark or missing";
        ASSERT_EQ(game->GetState(), Game::GS_GAME) << "the mission ended during the warm-up";
    }

    void Read(const std::string& name)
    {
        pixels = ReadBackBuffer(renderer, name);
        desc = renderer->GetBackBufferSurface()->GetDesc();
    }
    // A few frames, then the first frame read back whole (a frame read while the next is being
    // drawn may hold nothing yet).
    std::vector<Rgba> Picture(const std::string& name, int frames = 4)
    {
        for (int i = 0; i < frames; ++i)
            state.root->Update();
        // A page drawn for the first time may need a shader variant the workers are still
        // building (its draws are left out until then): they finish, then a frame is drawn.
        EXPECT_TRUE(RunUntil(state, [] { return PendingShaderJobs().load() == 0; }));
        for (int i = 0; i < 2; ++i)
            state.root->Update();
        EXPECT_TRUE(RunUntil(state,
                             [&]
                             {
                                 Read(name);
                                 return std::any_of(pixels.begin(), pixels.end(),
                                                    [](const Rgba& p) { return p.a != 0; });
                             }));
        return pixels;
    }
    Rgba At(const std::vector<Rgba>& picture, float x, float y) const
    {
        const int px = std::clamp(int(x), 0, int(desc.width) - 1);
        const int py = std::clamp(int(y), 0, int(desc.height) - 1);
        return picture[size_t(py) * desc.width + size_t(px)];
    }
    static Vec::RectFL2 Rect(const Vec::DisplayObjectFL2* control)
    {
        const auto* item = dynamic_cast<const Vec::FlashItem*>(control);
        EXPECT_NE(item, nullptr);
        if (item == nullptr)
            return {};
        Vec::RectFL2 r = item->m_WorldRect;
        if (r.width < 0.0f)
        {
            r.x += r.width;
            r.width = -r.width;
        }
        if (r.height < 0.0f)
        {
            r.y += r.height;
            r.height = -r.height;
        }
        return r;
    }
    // A button's face at its left or right end, where its label leaves it bare.
    Rgba Face(const std::vector<Rgba>& picture, const Vec::DisplayObjectFL2* control, bool right = false) const
    {
        const Vec::RectFL2 r = Rect(control);
        const float x = right ? r.x + r.width * 0.95f - 1.0f : r.x + r.width * 0.05f + 1.0f;
        return At(picture, x, r.y + r.height * 0.5f);
    }
    // Where the knob stands along a slider, 0 to 1: the middle of the near-white pixels in the
    // slider's top rows, above its track, which only the knob reaches; -1 without any.
    float KnobAt(const std::vector<Rgba>& picture, const Vec::DisplayObjectFL2* slider) const
    {
        const Vec::RectFL2 r = Rect(slider);
        float sum = 0.0f;
        int count = 0;
        for (float y = r.y + 1.0f; y < r.y + r.height * 0.3f; y += 1.0f)
            for (float x = r.x - r.width * 0.1f; x < r.x + r.width * 1.1f; x += 1.0f)
            {
                const Rgba p = At(picture, x, y);
                if (p.r > 220 && p.g > 220 && p.b > 220)
                {
                    sum += x;
                    ++count;
                }
            }
        return count == 0 || r.width <= 0.0f ? -1.0f : (sum / float(count) - r.x) / r.width;
    }

    DX9::RendererDX* renderer = nullptr;
    std::vector<Rgba> pixels;
    Gfx::SurfaceDesc desc{};
    int frame = 0;
};

TEST_F(DemoPausePicture, ThePausePageTheExitQuestionAndTheConnectionPopupOverTheFrozenMission)
{
    sounds->SetVolumeCB(SValue::FromFloat(0.2f), 0);
    sounds->SetVolumeCB(SValue::FromFloat(0.8f), 1);
    // The HUD's full-screen tints pulse on the application's own clock, which a paused game does
    // not stop: they go for the pictures.
    ASSERT_NE(game->GetGUI()->GetInGame(), nullptr);
    game->GetGUI()->GetInGame()->m_Visible = false;
    scripts->RunNow("gGame.Paused = true", nullptr);
    ASSERT_TRUE(RunUntil(state, [&] { return PageOpen(); }));
    // Idle: the page over the frozen mission, the focus on "CONTINUE", the knobs at the volumes.
    const std::vector<Rgba> paused = Picture("demo/pause-page", 30);
    pause->m_Visible = false;
    const std::vector<Rgba> frozen = Picture("demo/pause-page-hidden");
    pause->m_Visible = true;
    EXPECT_TRUE(PauseNear(Face(paused, PauseChild("CONTINUE")), kPauseOver, 12)) << Face(paused, PauseChild("CONTINUE"));
    EXPECT_TRUE(PauseNear(Face(paused, PauseChild("EXIT")), kPauseFace, 12)) << Face(paused, PauseChild("EXIT"));
    EXPECT_FALSE(PauseNear(Face(frozen, PauseChild("EXIT")), kPauseFace, 12)) << "the scene alone shows a button's face";
    EXPECT_NEAR(KnobAt(paused, PauseChild("SFX_VOLUME_SLIDER")), 0.2f, 0.08f);
    EXPECT_NEAR(KnobAt(paused, PauseChild("MUSIC_VOLUME_SLIDER")), 0.8f, 0.08f);
    EXPECT_EQ(KnobAt(frozen, PauseChild("SFX_VOLUME_SLIDER")), -1.0f);
    // The page's panel darkens the mission beside the buttons by its own alpha.
    const Vec::RectFL2 continueRect = Rect(PauseChild("CONTINUE"));
    const float besideX = continueRect.x - continueRect.width * 0.1f;
    const float besideY = continueRect.y + continueRect.height * 0.5f;
    const Rgba scene = At(frozen, besideX, besideY);
    const Rgba panelled = At(paused, besideX, besideY);
    const float alpha = float(kPanel.a) / 255.0f;
    EXPECT_NEAR(panelled.r, scene.r * (1.0f - alpha) + kPanel.r * alpha, 8.0f) << scene << " " << panelled;
    EXPECT_NEAR(panelled.g, scene.g * (1.0f - alpha) + kPanel.g * alpha, 8.0f) << scene << " " << panelled;
    EXPECT_NEAR(panelled.b, scene.b * (1.0f - alpha) + kPanel.b * alpha, 8.0f) << scene << " " << panelled;

    // The connection popup over it all darkens the frame to a fifth at its corners.
    game->GetGUI()->ShowConnectionLost();
    GUIModalPopup* popup = game->GetGUI()->GetConnectionLostPopup();
    ASSERT_NE(popup, nullptr);
    const std::vector<Rgba> lost = Picture("demo/pause-connection-lost", 90);
    const float w = float(desc.width);
    const float h = float(desc.height);
    int corners = 0;
    for (const auto& [x, y] : {std::pair{3.0f, h * 0.5f}, std::pair{w - 4.0f, h * 0.5f}, std::pair{w * 0.5f, 3.0f},
                               std::pair{w * 0.5f, h - 4.0f}, std::pair{w * 0.1f, h * 0.3f}})
    {
        const Rgba before = At(frozen, x, y);
        const Rgba after = At(lost, x, y);
        EXPECT_NEAR(after.r, before.r * 0.2f, 6.0f) << x << ", " << y << ": " << before << " " << after;
        EXPECT_NEAR(after.g, before.g * 0.2f, 6.0f) << x << ", " << y << ": " << before << " " << after;
        EXPECT_NEAR(after.b, before.b * 0.2f, 6.0f) << x << ", " << y << ": " << before << " " << after;
        corners += int(before.r) + int(before.g) + int(before.b) > 90 ? 1 : 0;
    }
    EXPECT_GT(corners, 2) << "the frame is too dark to tell a darkening";
    popup->m_UserValue = GUIModalPopup::kResultOK;
    ASSERT_TRUE(RunUntil(state, [&] { return popup->GetParent() == nullptr; }));

    // "CONTROLS" shows its page over the pause page, which stays drawn beneath: the page's own
    // panel hides the buttons and the knobs under it.
    TapKey(state, kPauseDownKey);
    ASSERT_EQ(menu->GetFocus(), PauseChild("CONTROLS"));
    TapKey(state, kPauseReturnKey);
    Vec::FlashContainer* controlsPage = pause->GetControlsPage();
    ASSERT_NE(controlsPage, nullptr);
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             return pause->IsControlsShown() &&
                                    controlsPage->GetState() == GUIPause::kPageOpening &&
                                    controlsPage->m_Player.m_Status == GUIPause::kPlayFinished;
                         }));
    const std::vector<Rgba> controls = Picture("demo/pause-controls", 10);
    const Rgba hiddenContinue = Face(controls, PauseChild("CONTINUE"));
    const Rgba hiddenControls = Face(controls, PauseChild("CONTROLS"));
    EXPECT_FALSE(PauseNear(hiddenContinue, kPauseFace, 12)) << hiddenContinue;
    EXPECT_FALSE(PauseNear(hiddenControls, kPauseOver, 12)) << hiddenControls;
    const Vec::RectFL2 musicRect = Rect(PauseChild("MUSIC_VOLUME_SLIDER"));
    const float knobX = musicRect.x + musicRect.width * 0.8f;
    const float knobY = musicRect.y + musicRect.height * 0.15f;
    const Rgba knob = At(paused, knobX, knobY);
    EXPECT_TRUE(knob.r > 220 && knob.g > 220 && knob.b > 220) << "no knob at " << knobX << ", " << knobY;
    const Rgba coveredKnob = At(controls, knobX, knobY);
    EXPECT_TRUE(PauseNear(coveredKnob, kControlsPanel, 10)) << coveredKnob;
    // Escape closes the controls page alone; the game stays paused.
    TapKey(state, kPauseEscapeKey);
    ASSERT_TRUE(RunUntil(state, [&] { return !pause->IsControlsShown(); }));
    EXPECT_TRUE(game->IsPaused());
    EXPECT_TRUE(pause->IsOpen());

    // The exit question: its page over the pause page, "YES" and "NO" lit, the focus on one.
    for (int i = 0; i < 5 && menu->GetFocus() != PauseChild("EXIT"); ++i)
        TapKey(state, kPauseDownKey);
    ASSERT_EQ(menu->GetFocus(), PauseChild("EXIT"));
    TapKey(state, kPauseReturnKey);
    ASSERT_TRUE(RunUntil(state, [&] { return QuestionOpen(); }));
    const std::vector<Rgba> asked = Picture("demo/pause-exit-question", 10);
    Vec::FlashContainer* question = menu->GetPopupPage(2);
    const Rgba yes = Face(asked, question->FindChild("YES"));
    const Rgba no = Face(asked, question->FindChild("NO"), true);
    EXPECT_TRUE(PauseNear(yes, kPauseFace, 12) || PauseNear(yes, kPauseOver, 12)) << yes;
    EXPECT_TRUE(PauseNear(no, kPauseFace, 12) || PauseNear(no, kPauseOver, 12)) << no;
    EXPECT_TRUE(PauseNear(yes, kPauseOver, 12) != PauseNear(no, kPauseOver, 12)) << "one of the two has the focus";
    EXPECT_FALSE(PauseNear(Face(paused, question->FindChild("YES")), kPauseFace, 12)) << "a face there without the question";
    EXPECT_FALSE(PauseNear(Face(paused, question->FindChild("NO"), true), kPauseFace, 12)) << "a face there without the question";
    // "NO" resumes the mission.
    TapKey(state, kPauseEscapeKey);
    ASSERT_TRUE(RunUntil(state, [&] { return !game->IsPaused(); }));
    ResumeAndQuit(state);
}

// A network game of the demo mission on a client, the network recording what it sends: the chat
// hangs under the game's GUI, a line typed with Return, text and Return goes out as "name: text",
// and a line the host sends is shown as received.
class DemoChatScenario : public DemoGameFixture
{
protected:
    DemoChatScenario() : DemoGameFixture(kChatFrameLimit) {}
    static constexpr int kChatFrameLimit = 1200; // the load takes a few hundred frames

    void SendChar(EngineState& state, uint32_t character) const
    {
        Platform::WindowEvent event;
        event.type = Platform::WindowEventType::Char;
        event.character = character;
        Input* input = Input::GetInstance();
        ASSERT_NE(input, nullptr);
        InputTestAccess::WindowHook(*input, event);
        state.root->Update();
    }
    static std::vector<uint8_t> ChatBytes(const std::string& text)
    {
        BitStream stream = BitStream::BeginPacket(NetworkManager::kPacketChat);
        stream.WriteString(text);
        stream.Finish();
        return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetLength());
    }
};

TEST_F(DemoChatScenario, ATypedLineGoesOutAsNameAndTextAndAReceivedOneShows)
{
    EngineState state = StartGame();
    ASSERT_NE(state.application, nullptr);
    state.application->SetFrameCapEnabled(false);
    Game* game = Game::Get();
    ScriptManager* scripts = ScriptManager::Get();
    NetworkManager* network = NetworkManager::Get();
    ASSERT_NE(game, nullptr);
    ASSERT_NE(scripts, nullptr);
    ASSERT_NE(network, nullptr);
    ASSERT_TRUE(RunUntil(state, [&] { return !game->GetMapList().empty(); }));
    // A client of a network game: the host's INIT_GAME names the demo mission, which loads; the
    // host's start event begins play.
    constexpr uint64_t kHost = 0x1100001000000A0ull;
    network->SetSession(false, true);
    network->SetHostSteamID(kHost);
    network->SetRecording(true);
    game->SetUserName("Ada");
    const std::vector<MapListEntry>& maps = game->GetMapList();
    const auto demo = std::find_if(maps.begin(), maps.end(), [](const MapListEntry& m) { return m.name == "demo"; });
    ASSERT_NE(demo, maps.end());
    BitStream init = BitStream::BeginPacket(NetworkManager::PACKET_INIT_GAME);
    init.WriteU32(0);
    init.WriteU32(static_cast<uint32_t>(demo - maps.begin()));
    init.WriteString(std::string("demo"));
    init.Finish();
    ASSERT_TRUE(network->DispatchPacket(kHost, init.GetData(), init.GetLength()));
    ASSERT_TRUE(game->IsNetworkGame());
    ASSERT_TRUE(RunUntil(state, [&] { return game->GetState() == Game::GS_WAITING_FOR_GAME; }))
        << "state " << int(game->GetState());
    BitStream start = BitStream::BeginPacket(NetworkManager::PACKET_GAME_EVENT);
    start.WriteU8(static_cast<uint8_t>(NetworkManager::GAME_EVENT_START));
    start.WriteU64(0);
    start.Finish();
    ASSERT_TRUE(network->DispatchPacket(kHost, start.GetData(), start.GetLength()));
    ASSERT_TRUE(RunUntil(state, [&] { return game->GetState() == Game::GS_GAME; }));
    GUIChat* chat = game->GetGUI()->GetChat();
    ASSERT_NE(chat, nullptr);
    ASSERT_NE(chat->GetParent(), nullptr) << "the chat hangs under the GUI in a network game";

    // Return opens the line, the text is typed, Return sends it.
    SendChar(state, 13);
    ASSERT_TRUE(chat->m_Typing);
    for (const char c : std::string("follow me"))
        SendChar(state, static_cast<unsigned char>(c));
    SendChar(state, 13);
    EXPECT_FALSE(chat->m_Typing);
    const std::vector<uint8_t> sent = ChatBytes("Ada: follow me");
    const auto& packets = network->GetSentPackets();
    EXPECT_NE(std::find(packets.begin(), packets.end(), sent), packets.end());
    ASSERT_FALSE(chat->m_Lines.empty());
    EXPECT_EQ(chat->m_Lines.back(), "Ada: follow me");

    // The host's line arrives and is shown as it came, never a command.
    const std::vector<uint8_t> received = ChatBytes("Bea: -netstat over here");
    network->DispatchPacket(kHost, received.data(), received.size());
    ASSERT_TRUE(RunUntil(state, [&] { return !chat->m_Lines.empty() && chat->m_Lines.back() == "Bea: -netstat over here"; }));
    EXPECT_FALSE(chat->m_ShowNetStats);
    Quit(state);
}

} // namespace
} // namespace Keystone::Test
