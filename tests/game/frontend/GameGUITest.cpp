// The game's GUI object: the screens it hangs under its root by game state, the pause with the
// time factor it saves and gives back, notices and their packet, the menu cursor from arrow keys,
// text fitting, the texture table found again by name, and teardown in either order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/render/Light.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/scene/Camera.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/GUIChat.h"
#include "game/frontend/GUIInGame.h"
#include "game/frontend/GUILoading.h"
#include "game/frontend/GUIMinimap.h"
#include "game/frontend/GUIModalPopup.h"
#include "game/frontend/GUINotice.h"
#include "game/frontend/GUIObjectives.h"
#include "game/frontend/GUIPause.h"
#include "game/frontend/GUIPlayer.h"
#include "game/frontend/GUIScreenEdgeIndicators.h"
#include "game/frontend/GameGUI.h"
#include "game/net/BitStream.h"
#include "tests/support/TestStream.h"
#include "game/net/NetworkManager.h"
#include "tests/game/actors/ActorsTestSupport.h"
#include "tests/ui/gui/WidgetTestSupport.h"
#include "ui/fonts/Font.h"
#include "ui/gui/GUI.h"
#include "ui/gui/GUIRect.h"

namespace Keystone::Test
{
namespace
{

class GameGUITest : public ActorsSceneFixture
{
protected:
    GameGUITest() : GameGUITest(ActorsSceneNeeds{.players = true, .input = true}) {}
    explicit GameGUITest(ActorsSceneNeeds needs) : ActorsSceneFixture(needs) {}

    void CreateMorePlugins() override
    {
        ActorsSceneFixture::CreateMorePlugins();
        application = CreatePlugin<Application>(root);
        gui = CreatePlugin<GUI>(root);
        fonts = CreatePlugin<FontManager>(root);
        CreatePlugin<BlockFont>(fonts);
        textures = CreatePlugin<TextureManager>(root);
    }

    void SetUp() override
    {
        ActorsSceneFixture::SetUp();
        Game::SetFixedFrameSeconds(kFrame);
        gameGUI = game->GetGUI();
        ASSERT_NE(gameGUI, nullptr);
    }

    void TearDown() override
    {
        Game::SetFixedFrameSeconds(0.0f);
        ActorsSceneFixture::TearDown();
    }

    // The root's children after the fade rectangle, by name.
    std::vector<std::string> Screens() const
    {
        std::vector<std::string> names;
        const auto& children = gameGUI->GetRoot()->GetChildren();
        for (std::size_t i = 1; i < children.size(); ++i)
            names.push_back(children[i]->GetName());
        return names;
    }

    static std::vector<uint8_t> NoticeBytes(const std::string& text, uint8_t style)
    {
        TestStream stream;
        stream.WriteU8(NetworkManager::PACKET_NOTICE);
        stream.WriteString(text);
        stream.WriteU8(style);
        return stream.GetBytes();
    }

    Application* application = nullptr;
    GUI* gui = nullptr;
    FontManager* fonts = nullptr;
    TextureManager* textures = nullptr;
    GameGUI* gameGUI = nullptr;
};

TEST_F(GameGUITest, TheRootHangsUnderTheGUIsRootWithTheFadeOnTopOfEveryState)
{
    ASSERT_NE(gui->GetRoot(), nullptr);
    EXPECT_EQ(gameGUI->GetRoot()->GetParent(), gui->GetRoot());
    EXPECT_EQ(gameGUI->GetRoot()->GetName(), "Game GUI");
    for (int32_t i = 0; i < GameGUI::kPlayerHudCount; ++i)
        EXPECT_EQ(gameGUI->GetPlayerHud(i)->GetName(), "PlayerHud_" + std::to_string(i));
    EXPECT_EQ(gameGUI->GetChat()->m_Position, (Vector2{24.0f, -200.0f}));
    EXPECT_EQ(gameGUI->GetChat()->m_Alignment, GUIBase::ALIGN_LEFT | GUIBase::ALIGN_BOTTOM);
    EXPECT_EQ(gameGUI->GetConnectionLostPopup()->m_Message, "Connection Lost");
    // The system font is the profiler's, the menu fonts are kept loaded.
    ASSERT_NE(gameGUI->GetSystemFont(), nullptr);
    EXPECT_EQ(gameGUI->GetSystemFont()->GetName(), "gui/sys_font");
    EXPECT_EQ(gameGUI->GetSystemFont()->GetFontSize(), 12);
    for (const char* name : {"gui/menu/28_0", "gui/menu/20_0", "gui/menu/18_0", "gui/menu/14_0"})
    {
        Font* font = fonts->FindFont(name);
        ASSERT_NE(font, nullptr) << name;
        EXPECT_TRUE(font->IsKeptLoaded()) << name;
    }
}

TEST_F(GameGUITest, EachStateHangsItsScreens)
{
    // The minimap draws the screen-edge indicators; they hang on their own no more.
    const std::vector<std::string> play = {"GUINotice",   "Minimap",     "Objectives",  "",
                                           "PlayerHud_0", "PlayerHud_1", "PlayerHud_2", "PlayerHud_3"};
    std::vector<std::string> networkPlay = play;
    networkPlay.push_back("GUIChat");
    struct Case
    {
        const char* name;
        int32_t gameType;
        int32_t state;
        std::vector<std::string> screens;
        int32_t menuState;
    };
    const Case cases[] = {
        {"local game", 0, Game::GS_GAME, play, GameGUI::MMS_MENU},
        {"network game: the chat over the player panels", Game::kGameTypeNetwork, Game::GS_GAME, networkPlay,
         GameGUI::MMS_MENU},
        {"loading", 0, Game::GS_LOADING, {"Loading"}, -1},
        {"waiting", Game::kGameTypeNetwork, Game::GS_WAITING_FOR_GAME, {"Loading"}, -1},
        {"menu", 0, Game::GS_MENU, {"Main menu"}, GameGUI::MMS_INTRO},
        {"none", 0, Game::GS_NONE, {}, -1},
        {"high scores", 0, Game::GS_HIGH_SCORES, {}, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        game->Set("GameType", SValue::FromInt(c.gameType));
        GameGUI::SetMenuState(GameGUI::MMS_NONE);
        gameGUI->OnGameStateChanged(c.state);
        ASSERT_FALSE(gameGUI->GetRoot()->GetChildren().empty());
        EXPECT_EQ(gameGUI->GetRoot()->GetChildren()[0], static_cast<GUIBase*>(gameGUI->GetFadeRect()));
        EXPECT_EQ(Screens(), c.screens);
        EXPECT_EQ(gameGUI->GetGameState(), c.state);
        if (c.menuState >= 0)
            EXPECT_EQ(GameGUI::GetMenuState(), c.menuState);
    }
    game->Set("GameType", SValue::FromInt(0));
}

// The screens a state hangs are placed as they are hung: the first frame of play draws the
// minimap and the panels where they stand, not at the screen's origin.
TEST_F(GameGUITest, TheScreensOfAStateArePlacedBeforeTheirFirstDraw)
{
    gameGUI->GetRoot()->m_Position = Vector2{640.0f, 360.0f};
    gameGUI->GetRoot()->m_Size = Vector2{1280.0f, 720.0f};
    gui->GetRoot()->Update();
    gameGUI->OnGameStateChanged(Game::GS_GAME);
    std::vector<Vector2> hung;
    for (const GUIBase* screen : gameGUI->GetRoot()->GetChildren())
        hung.push_back(screen->m_WorldPos);
    gui->GetRoot()->Update(); // the next frame's layout pass
    const std::vector<GUIBase*>& screens = gameGUI->GetRoot()->GetChildren();
    ASSERT_EQ(screens.size(), hung.size());
    for (std::size_t i = 0; i < screens.size(); ++i)
        EXPECT_EQ(hung[i], screens[i]->m_WorldPos) << screens[i]->GetName();
    // The minimap in the lower right corner.
    EXPECT_GT(gameGUI->GetMinimap()->m_WorldPos.x, 640.0f);
    EXPECT_GT(gameGUI->GetMinimap()->m_WorldPos.y, 360.0f);
}

TEST_F(GameGUITest, TheOverlayAndTheFadeComeToTheFrontAndTheFadeFollowsItsTarget)
{
    gameGUI->OnGameStateChanged(Game::GS_GAME);
    gameGUI->SetFadeTarget(Vector4{0, 0, 0, 1});
    gameGUI->Update();
    const auto& children = gameGUI->GetRoot()->GetChildren();
    ASSERT_GE(children.size(), 2u);
    EXPECT_EQ(children.back(), static_cast<GUIBase*>(gameGUI->GetFadeRect()));
    EXPECT_EQ(children[children.size() - 2], static_cast<GUIBase*>(gameGUI->GetInGame()));
    // 99 % of the gap a frame, whatever the frame time.
    EXPECT_FLOAT_EQ(gameGUI->GetFadeColor().w, 0.99f);
    gameGUI->Update();
    EXPECT_FLOAT_EQ(gameGUI->GetFadeColor().w, 0.9999f);
    EXPECT_FLOAT_EQ(gameGUI->GetFadeRect()->m_Color.w, 0.9999f);
    EXPECT_FALSE(gameGUI->GetFadeRect()->m_Enabled);
}

// The overlay's tints cover the mission and the HUD, not a page over the mission: the pause
// menu (its controls page and questions with it) and the connection popup stay above them, under
// the fade.
TEST_F(GameGUITest, ThePausePageAndTheConnectionPopupStayOverTheOverlaysTints)
{
    gameGUI->OnGameStateChanged(Game::GS_GAME);
    gameGUI->SetPaused(true);
    gameGUI->Update();
    auto rank = [&](const GUIBase* element)
    {
        const auto& children = gameGUI->GetRoot()->GetChildren();
        return std::find(children.begin(), children.end(), element) - children.begin();
    };
    const auto& children = gameGUI->GetRoot()->GetChildren();
    EXPECT_EQ(children.back(), static_cast<GUIBase*>(gameGUI->GetFadeRect()));
    EXPECT_GT(rank(gameGUI->GetPause()), rank(gameGUI->GetInGame())) << "the tints lie over the pause page";
    gameGUI->ShowConnectionLost();
    gameGUI->Update();
    EXPECT_GT(rank(gameGUI->GetConnectionLostPopup()), rank(gameGUI->GetInGame()));
    EXPECT_GT(rank(gameGUI->GetConnectionLostPopup()), rank(gameGUI->GetPause()));
    EXPECT_EQ(children.back(), static_cast<GUIBase*>(gameGUI->GetFadeRect()));
}

int g_PopupCancels = 0;

TEST_F(GameGUITest, ANetworkPopupIsKeptUntilItsButtonAndCancelRunsItsCallbackOnce)
{
    g_PopupCancels = 0;
    GameGUI::ShowPopup("JoiningGame", true, [] { ++g_PopupCancels; });
    EXPECT_EQ(GameGUI::GetPopup(), "JoiningGame");
    EXPECT_TRUE(GameGUI::PopupHasCancel());
    // A new request replaces the old one without running its callback.
    GameGUI::ShowPopup("ConnectionFailed", false);
    EXPECT_EQ(GameGUI::GetPopup(), "ConnectionFailed");
    EXPECT_FALSE(GameGUI::PopupHasCancel());
    GameGUI::PressPopupButton();
    EXPECT_EQ(GameGUI::GetPopup(), "");
    EXPECT_EQ(g_PopupCancels, 0);
    GameGUI::ShowPopup("JoiningGame", true, [] { ++g_PopupCancels; });
    GameGUI::PressPopupButton();
    GameGUI::PressPopupButton(); // closed already: nothing more runs
    EXPECT_EQ(g_PopupCancels, 1);
    EXPECT_EQ(GameGUI::GetPopup(), "");
}

TEST_F(GameGUITest, ConnectionLostShowsItsPopupOnTopUntilOKAndAgainAfresh)
{
    gameGUI->OnGameStateChanged(Game::GS_GAME);
    GUIModalPopup* popup = gameGUI->GetConnectionLostPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->GetParent(), nullptr);
    for (int round = 0; round < 2; ++round)
    {
        gameGUI->ShowConnectionLost();
        EXPECT_EQ(popup->GetParent(), static_cast<GUIBase*>(gameGUI->GetRoot())) << round;
        EXPECT_FALSE(popup->IsAnswered()) << round;
        EXPECT_TRUE(gameGUI->WantsCursor()) << round;
        popup->m_UserValue = GUIModalPopup::kResultOK; // OK pressed
        for (int frame = 0; frame < 200 && popup->GetParent() != nullptr; ++frame)
            popup->Draw();
        EXPECT_EQ(popup->GetParent(), nullptr) << round << ": closed once faded out";
    }
}

TEST_F(GameGUITest, PausingTwiceOpensOnceAndUnpausingGivesBackTheTimeFactor)
{
    gameGUI->OnGameStateChanged(Game::GS_GAME);
    application->SetTimeFactor(0.5f);
    game->SetPausedValue(true);
    game->SetPausedValue(true);
    EXPECT_TRUE(gameGUI->IsPauseOpen());
    EXPECT_TRUE(game->IsPaused());
    EXPECT_TRUE(physics->IsPaused());
    EXPECT_EQ(application->GetTimeFactor(), 0.0f);
    EXPECT_EQ(gameGUI->GetPause()->GetParent(), static_cast<GUIBase*>(gameGUI->GetRoot()));
    EXPECT_TRUE(gameGUI->WantsCursor());
    EXPECT_EQ(gameGUI->GetSavedTimeFactor(), 0.5f); // the second call saved nothing over it
    game->SetPausedValue(false);
    EXPECT_FALSE(gameGUI->IsPauseOpen());
    EXPECT_FALSE(game->IsPaused());
    EXPECT_FALSE(physics->IsPaused());
    EXPECT_EQ(application->GetTimeFactor(), 0.5f);
    EXPECT_EQ(gameGUI->GetPause()->GetParent(), nullptr);
    EXPECT_FALSE(gameGUI->WantsCursor());
    // Closed already: nothing changes.
    application->SetTimeFactor(0.25f);
    gameGUI->SetPaused(false);
    EXPECT_EQ(application->GetTimeFactor(), 0.25f);
}

TEST_F(GameGUITest, ANetworkGamePausesTheMenuButNotTheWorld)
{
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    application->SetTimeFactor(1.0f);
    gameGUI->SetPaused(true);
    EXPECT_TRUE(gameGUI->IsPauseOpen());
    EXPECT_EQ(application->GetTimeFactor(), 1.0f);
    EXPECT_FALSE(physics->IsPaused());
    gameGUI->SetPaused(false);
    game->Set("GameType", SValue::FromInt(0));
}

TEST_F(GameGUITest, NoticeStylesAreClampedAndBroadcastOnlyInANetworkGame)
{
    network->SetSession(true, true);
    network->SetRecording(true);
    gameGUI->ShowNotice("alone", 2.0f, 3, true); // a local game: nothing goes out
    EXPECT_TRUE(network->GetSentPackets().empty());
    EXPECT_EQ(gameGUI->GetNotice()->m_Text, "alone");
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    gameGUI->ShowNotice("loud", 4.0f, 200, true);
    EXPECT_EQ(gameGUI->GetNotice()->m_Style, 16);
    EXPECT_EQ(gameGUI->GetNotice()->m_TimeLeft, 4.0f);
    ASSERT_EQ(network->GetSentPackets().size(), 1u);
    EXPECT_EQ(network->GetSentPackets()[0], NoticeBytes("loud", 16));
    network->SetRecording(false);
    network->SetSession(false, false);
    game->Set("GameType", SValue::FromInt(0));
}

TEST_F(GameGUITest, AnArrowMovesTheMenuCursorOnceAndOppositeArrowsNotAtAll)
{
    constexpr int32_t keyLeft = 37;
    constexpr int32_t keyRight = 39;
    constexpr int32_t keyDown = 40;
    SendKey(keyLeft, true);
    InputFrame();
    gameGUI->Update();
    EXPECT_EQ(gameGUI->GetCursorMoveCount(), 1);
    EXPECT_EQ(gameGUI->GetLastCursorMove(), (Vector2{-1.0f, 0.0f}));
    InputFrame(); // held
    gameGUI->Update();
    EXPECT_EQ(gameGUI->GetCursorMoveCount(), 1);
    SendKey(keyLeft, false);
    InputFrame();
    SendKey(keyLeft, true);
    SendKey(keyRight, true);
    InputFrame();
    gameGUI->Update();
    EXPECT_EQ(gameGUI->GetCursorMoveCount(), 1); // left and right cancel out
    SendKey(keyLeft, false);
    SendKey(keyRight, false);
    InputFrame();
    SendKey(keyRight, true);
    SendKey(keyDown, true);
    InputFrame();
    gameGUI->Update();
    EXPECT_EQ(gameGUI->GetCursorMoveCount(), 2);
    EXPECT_NEAR(gameGUI->GetLastCursorMove().x, 0.70710678f, 1e-6f);
    EXPECT_NEAR(gameGUI->GetLastCursorMove().y, 0.70710678f, 1e-6f);
    SendKey(keyRight, false);
    SendKey(keyDown, false);
    InputFrame();
    // A d-pad press counts once too.
    SetPad(0, PadState{0x0001});
    gameGUI->Update();
    EXPECT_EQ(gameGUI->GetCursorMoveCount(), 3);
    EXPECT_EQ(gameGUI->GetLastCursorMove(), (Vector2{0.0f, -1.0f}));
    SetPad(0, PadState{0x0001});
    gameGUI->Update();
    EXPECT_EQ(gameGUI->GetCursorMoveCount(), 3);
}

TEST_F(GameGUITest, FitTextToWidthCutsAndMarksWhatDoesNotFit)
{
    Font* blocks = MakeBlockFont(*fonts, "blocks", 10);
    ASSERT_NE(blocks, nullptr);
    const std::string text = "abcdefghijk";
    EXPECT_EQ(GameGUI::FitTextToWidth(blocks, text, 55.0f), "abc..");
    EXPECT_EQ(GameGUI::FitTextToWidth(blocks, text, 200.0f), text);
    EXPECT_EQ(GameGUI::FitTextToWidth(blocks, text, 0.0f), "");
    EXPECT_EQ(GameGUI::FitTextToWidth(blocks, text, 15.0f), "a"); // one kept: no room for a dot
    EXPECT_EQ(GameGUI::FitTextToWidth(blocks, text, 25.0f), "a."); // two kept: the last becomes one
    EXPECT_EQ(GameGUI::FitTextToWidth(nullptr, text, 0.0f), text);
    // Longer than any fixed buffer: whole when it fits.
    const std::string longName(2000, 'x');
    EXPECT_EQ(GameGUI::FitTextToWidth(blocks, longName, 1e9f), longName);
}

TEST_F(GameGUITest, TheTextureTableFindsADeletedTextureAgainByName)
{
    // The test's base folder has no such image: the entry stayed empty, until the texture is made.
    EXPECT_EQ(gameGUI->GetTexture(7), nullptr);
    TextureResourceBase* first = GetGUITexture(GameGUI::kTextureFiles[7]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetName(), "_gui/gui/maps/Loading_Icon.png");
    EXPECT_EQ(gameGUI->GetTexture(7), first);
    EXPECT_EQ(gameGUI->GetTexture(-1), nullptr);
    EXPECT_EQ(gameGUI->GetTexture(GameGUI::kTextureCount), nullptr);
    first->SetKeepLoaded(false);
    textures->RemoveResource(first->GetSerial());
    textures->Update();
    ASSERT_TRUE(first->IsDeleteRequested());
    // Gone from the manager: none until it is made again under its name.
    EXPECT_EQ(gameGUI->GetTexture(7), nullptr);
    TextureResourceBase* again = GetGUITexture(GameGUI::kTextureFiles[7]);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(gameGUI->GetTexture(7), again);
}

TEST_F(GameGUITest, ThePreviewShowsTheChosenCharacterOrTheQuestionMark)
{
    gameGUI->RenderCharacterPreview(); // off: nothing
    EXPECT_EQ(gameGUI->GetPreviewModelName(), "");
    const int32_t viewport[4] = {10, 20, 300, 400};
    gameGUI->SetCharacterPreview(viewport, 0.5f);
    EXPECT_TRUE(gameGUI->IsPreviewEnabled());
    EXPECT_EQ(gameGUI->GetPreviewViewport()[2], 300);
    struct Case
    {
        int32_t choice;
        const char* model;
    };
    for (const Case& c : {Case{96, "Comunista"}, Case{104, "Santa"}, Case{105, "QuestionMark"}, Case{50, "QuestionMark"}})
    {
        game->SetLocalCharacterChoice(c.choice);
        gameGUI->RenderCharacterPreview();
        EXPECT_EQ(gameGUI->GetPreviewModelName(), c.model) << c.choice;
        if (std::string(c.model) == "QuestionMark")
            EXPECT_FALSE(gameGUI->IsPreviewArmed()) << c.choice;
    }
    gameGUI->SetCharacterPreview(nullptr, 1.0f);
    EXPECT_FALSE(gameGUI->IsPreviewEnabled());
    EXPECT_EQ(gameGUI->GetPreviewViewport()[2], 0);
    game->SetLocalCharacterChoice(96);
}

// The preview's models made of the skinned test chain: every character a chain of three bones
// whose top one is the right hand's "grip_r", 1 m above the feet; the rifle and the question
// mark the plain two-bone chain, without one.
class GameGUIPreviewTest : public GameGUITest
{
protected:
    GameGUIPreviewTest() : GameGUITest(ActorsSceneNeeds{.skins = true, .players = true, .input = true}) {}

    void CreateMorePlugins() override
    {
        GameGUITest::CreateMorePlugins();
        CreatePlugin<Camera>(root); // the preview's camera is one of this class
        lights = CreatePlugin<LightManager>(root);
        moreManagers.push_back(lights);
    }

    void WriteData() override
    {
        GameGUITest::WriteData();
        SkinTest::WriteChain(BasePath() / "hero", SkinTest::ChainShape{.bones = 3, .lastName = "grip_r"});
        WriteFile("hero/hero.txt", SkinTest::ChainDescription());
        std::string models = ObjectElement("SkinModel", "Chain", "SkinModel", Att("File", "chain/chain.txt"));
        for (const char* name : GameGUI::kPreviewModels)
            models += ObjectElement("SkinModel", name, "SkinModel", Att("File", "hero/hero.txt"));
        for (const char* name : {GameGUI::kQuestionMarkModel, GameGUI::kPreviewWeaponModel})
            models += ObjectElement("SkinModel", name, "SkinModel", Att("File", "chain/chain.txt"));
        WriteFile("resources/SkinModel.xml", models);
        WriteFile("resources/Light.xml", ObjectElement("Light", "light", "Light", Att("Type", "0")));
    }

    // Frames with the preview drawn in each, until the test holds (the models load on this
    // thread between frames).
    template <class Test>
    bool PreviewUntil(Test test)
    {
        for (int frame = 0; frame < 20; ++frame)
        {
            gameGUI->RenderCharacterPreview();
            if (test())
                return true;
            Frame();
        }
        return false;
    }

    // The lights that would reach a level's objects now.
    std::size_t LightsInUse()
    {
        lights->SelectLights(nullptr);
        return lights->GetSelectedCount();
    }

    LightManager* lights = nullptr;
};

// The preview's box must lie inside the back buffer: a box reaching past it (a page's box caught
// while the page slides away) switches the preview off rather than asking the device for a
// viewport it refuses.
TEST_F(GameGUIPreviewTest, ABoxReachingPastTheBackBufferSwitchesThePreviewOff)
{
    Renderer* renderer = Renderer::Get();
    ASSERT_NE(renderer, nullptr);
    renderer->SetAppliedWindowState(1024, 768, 0, false);
    struct Box
    {
        int32_t x, y, w, h;
        bool shown;
    };
    for (const Box& b : {Box{828, 106, 369, 277, false}, Box{-1, 100, 300, 200, false}, Box{100, 600, 300, 200, false},
                         Box{0, 0, 0, 100, false}, Box{0, 0, 1024, 768, true}, Box{655, 106, 369, 277, true}})
    {
        const int32_t viewport[4] = {b.x, b.y, b.w, b.h};
        gameGUI->SetCharacterPreview(viewport, 1.0f);
        EXPECT_EQ(gameGUI->IsPreviewEnabled(), b.shown) << b.x << "," << b.y << " " << b.w << "x" << b.h;
        if (!b.shown)
            EXPECT_EQ(gameGUI->GetPreviewViewport()[2], 0);
        gameGUI->RenderCharacterPreview();
    }
    gameGUI->SetCharacterPreview(nullptr, 1.0f);
}

TEST_F(GameGUIPreviewTest, EveryCharacterHoldsTheRifleAtItsGripBoneAndTheQuestionMarkNone)
{
    const int32_t viewport[4] = {0, 0, 320, 180};
    gameGUI->SetCharacterPreview(viewport, 1.0f);
    auto* weapon = dynamic_cast<Actor*>(gameGUI->GetPreviewWeaponActor());
    ASSERT_NE(weapon, nullptr);
    for (int32_t id = 96; id <= 104; ++id)
    {
        SCOPED_TRACE(id);
        game->SetLocalCharacterChoice(id);
        ASSERT_TRUE(PreviewUntil([&] { return gameGUI->IsPreviewArmed(); }));
        EXPECT_EQ(gameGUI->GetPreviewModelName(), GameGUI::kPreviewModels[id - 96]);
        auto* rifle = dynamic_cast<SkinModelInstance*>(weapon->GetResource(0));
        ASSERT_NE(rifle, nullptr);
        EXPECT_EQ(rifle->GetMaster(), skins->FindResource(GameGUI::kPreviewWeaponModel));
        // The grip at the top of the chain, the model standing at the origin (turned about the
        // vertical, which leaves the grip where it is).
        const Vector3 at = weapon->Get("Pos").ToVector3();
        EXPECT_NEAR(at.x, 0.0f, 1e-3f);
        EXPECT_NEAR(at.y, 1.0f, 1e-3f);
        EXPECT_NEAR(at.z, 0.0f, 1e-3f);
        // The preview's own light is on only while it draws: after it, and in the frames
        // between, it lights nothing of a level.
        EXPECT_EQ(lights->GetLightCount(), 1u);
        EXPECT_EQ(LightsInUse(), 0u);
        Frame();
        EXPECT_EQ(LightsInUse(), 0u);
    }
    // Random, and an id that is no character: the question mark, never armed.
    for (int32_t id : {105, 50})
    {
        SCOPED_TRACE(id);
        game->SetLocalCharacterChoice(id);
        ASSERT_TRUE(PreviewUntil([&] { return gameGUI->GetPreviewModelName() == GameGUI::kQuestionMarkModel; }));
        for (int frame = 0; frame < 3; ++frame)
        {
            Frame();
            gameGUI->RenderCharacterPreview();
        }
        EXPECT_FALSE(gameGUI->IsPreviewArmed());
        EXPECT_EQ(weapon->GetResource(0), nullptr);
        auto* model = dynamic_cast<Actor*>(gameGUI->GetPreviewModelActor());
        ASSERT_NE(model, nullptr);
        auto* shown = dynamic_cast<SkinModelInstance*>(model->GetResource(0));
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->GetMaster(), skins->FindResource(GameGUI::kQuestionMarkModel));
    }
    gameGUI->SetCharacterPreview(nullptr, 1.0f);
    game->SetLocalCharacterChoice(96);
}

TEST_F(GameGUITest, EveryScreenIsFreedOnceWhicheverRootGoesFirst)
{
    for (bool guiRootFirst : {false, true})
    {
        SCOPED_TRACE(guiRootFirst ? "the GUI's root first" : "the game GUI alone");
        const std::size_t before = GUIBase::GetLiveCount();
        auto* extra = new GameGUI();
        extra->CreateScreens();
        extra->OnGameStateChanged(Game::GS_LOADING);
        // The pause hangs too; the notice and the popup hang nowhere.
        extra->GetRoot()->AddChild(extra->GetPause());
        EXPECT_GT(GUIBase::GetLiveCount(), before);
        if (guiRootFirst)
            delete extra->GetRoot(); // as the GUI's root does with its children
        delete extra;
        EXPECT_EQ(GUIBase::GetLiveCount(), before);
    }
}

} // namespace
} // namespace Keystone::Test
