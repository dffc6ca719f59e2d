/*
 * Drives a Game through its states, level loads, map lists, registries and player slots, and
 * checks what scripts, the GUI, physics and the achievements see of it. GameTest works on the
 * plain game scene, SlowFrameTest replaces the application's clock with a counter, and
 * GameSlotsTest adds player prototypes and input. SetState puts the game straight into a state as
 * a starting point, while ChangeState is used where the work of leaving or entering a state is
 * under test. The fixed frame length and the achievements outlive a single game object, so tests
 * that change them set them back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/kernel/Application.h"
#include "game/combat/BloodParticle.h"
#include "game/flow/AchievementsManager.h"
#include "engine/render/texture/TextureResources.h"
#include "game/frontend/GUILoading.h"
#include "game/frontend/GUIPause.h"
#include "game/frontend/GameGUI.h"
#include "tests/game/GameTestSupport.h"
#include "tests/game/actors/ActorsTestSupport.h"
#include "tests/game/flow/LevelTestSupport.h"

namespace Keystone::Test
{

class GameTest : public GameSceneFixture
{
protected:
    // Reads through the generic attribute getter, so a test sees the value under the name that
    // scripts use, and the caller picks the conversion.
    SValue Attr(const char* name) { return Scriptable::GetAttribute(game, name, 0); }
};

TEST_F(GameTest, AttributesHoldTheirDefaultsAndStateRefusesUnknownValues)
{
    EXPECT_EQ(Attr("Scene").ToStdString(), "<none>");
    EXPECT_EQ(Attr("GameDifficulty").ToInt(), 1);
    EXPECT_FLOAT_EQ(Attr("MapActorProtectFriendlyFire").ToFloat(), 0.01f);
    EXPECT_FLOAT_EQ(Attr("JoystickAssistAngle").ToFloat(), 0.0f);
    EXPECT_FLOAT_EQ(Attr("MouseWheelDeadZone").ToFloat(), 1.0f);
    EXPECT_EQ(Attr("State").ToInt(), Game::GS_MENU); // the start asked for the menu
    game->ChangeState(Game::GS_MENU);
    // GS_HIGH_SCORES is 6, so 7 is the first number above it and -1 lies below the range. A
    // refused value leaves the menu state as it was.
    for (int32_t state : {7, -1})
    {
        game->Set("State", SValue::FromInt(state));
        EXPECT_EQ(game->GetState(), Game::GS_MENU) << state;
    }
}

TEST_F(GameTest, ALongFrameAdvancesTheClockWholeOnlyInPlay)
{
    // Half a second is far above Game::kMaxFrameSeconds, yet the clock must gain all 500000
    // microseconds, because the limit belongs to the character step and not to the game clock.
    Game::SetFixedFrameSeconds(0.5f);
    game->SetState(Game::GS_GAME);
    game->Update();
    EXPECT_EQ(game->GetGameClock(), 500000u);
    game->SetState(Game::GS_MENU);
    game->Update();
    EXPECT_EQ(game->GetGameClock(), 500000u); // only play advances it
    // The frame length is static and would carry over into other tests. The checks above are
    // EXPECTs, so this line is reached even when one fails.
    Game::SetFixedFrameSeconds(0.0f);
}

TEST_F(GameTest, AFreshGameHasEveryPlayerSlotEmpty)
{
    // The game has started (the menu state) and nobody has joined yet.
    for (int32_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ(game->GetPlayerSlot(i).characterType, PlayerSlot::kEmpty) << i;
        EXPECT_EQ(game->GetPlayerSlot(i).character, nullptr) << i;
    }
    // The script call and the C++ getter must agree on the count.
    EXPECT_EQ(scripts->Eval("gGame.GetPlayersCount()", nullptr).ToInt(), 0);
    EXPECT_EQ(game->GetPlayerCount(), 0);
}

TEST_F(GameTest, ChangingToTheSameStateDoesNothing)
{
    game->ChangeState(Game::GS_MENU);
    // The cleared pause serves as a marker: a real change of state, such as the one to the high
    // scores below, sets it again, so it stays clear if the repeated call does no work.
    game->SetPaused(false);
    game->ChangeState(Game::GS_MENU);
    EXPECT_FALSE(game->IsPaused());
    game->ChangeState(Game::GS_HIGH_SCORES);
    EXPECT_TRUE(game->IsPaused());
    ASSERT_NE(game->GetGUI(), nullptr);
    EXPECT_EQ(game->GetGUI()->GetGameState(), Game::GS_HIGH_SCORES);
}

TEST_F(GameTest, SetStateTakesOnlyKnownStates)
{
    struct Case
    {
        const char* call;
        // What the script call returns. It tells whether a state was given, not whether it was
        // taken: SetState(9) answers 1 although the state stays GS_GAME.
        int32_t answer;
        Game::GameState state;
    };
    // The rows run in order on one game, so an expected state can come from an earlier row: the
    // second and third expect the GS_GAME that the first one set.
    const Case cases[] = {
        {"gGame.SetState(5, 2.0)", 1, Game::GS_GAME},
        {"gGame.SetState()", 0, Game::GS_GAME},
        {"gGame.SetState(9)", 1, Game::GS_GAME}, // refused, logged
        {"gGame.SetState(6)", 1, Game::GS_HIGH_SCORES},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(scripts->Eval(c.call, nullptr).ToInt(), c.answer) << c.call;
        EXPECT_EQ(game->GetState(), c.state) << c.call;
    }
}

TEST_F(GameTest, LoadingEndsAFrameAfterPhysicsComesOn)
{
    WriteFile("scenes/level.scene", "<GameActor><Att Name=\"Name\" Val=\"A\"/><Att Name=\"NetworkID\" Val=\"3\"/></GameActor>");
    game->SetSceneName("level");
    game->ChangeState(Game::GS_LOADING);
    // Entering the loading state switches physics off and pauses it, so nothing is simulated in a
    // half-loaded level.
    EXPECT_FALSE(physics->IsEnabled());
    EXPECT_TRUE(physics->IsPaused());
    ResourceLoader::SetNumThreads(0, loader); // loads on the test thread
    // The loading state starts the loader's threads before the test moves the loads onto its own
    // thread: one of them may have taken the level or a file of it, and play waits for that too.
    // Only the loads run meanwhile, so that the game's next frame is the first to find them done.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Both conditions are needed, since the scene may be done while a loader thread still holds a
    // file. The deadline keeps a stuck load from hanging the run; the two ASSERTs after the loop
    // then report it.
    while ((scene->IsLoading() || !loader->IsLoadingFinished()) && std::chrono::steady_clock::now() < deadline)
    {
        Frame();
        std::this_thread::yield();
    }
    ASSERT_FALSE(scene->IsLoading());
    ASSERT_TRUE(loader->IsLoadingFinished());
    game->Update(); // idle: physics on, still loading
    EXPECT_TRUE(physics->IsEnabled());
    EXPECT_EQ(game->GetState(), Game::GS_LOADING);
    // Play starts one update after physics came on, and this step also lifts the pause from the
    // game and from physics.
    game->Update(); // play
    EXPECT_EQ(game->GetState(), Game::GS_GAME);
    EXPECT_FALSE(game->IsPaused());
    EXPECT_FALSE(physics->IsPaused());
    EXPECT_EQ(game->GetGameSessionID(), 1);
}

TEST_F(GameTest, AMissionAskedForWhileAnotherSceneLoadsLoadsAfterIt)
{
    // A script's load while the menu's backdrop is still loading: the scene takes one load at a
    // time, so the mission's follows the backdrop's instead of being refused.
    LogCapture log;
    WriteFile("scenes/backdrop.scene", "<GameActor><Att Name=\"Name\" Val=\"B\"/></GameActor>");
    WriteFile("scenes/level.scene", "<GameActor><Att Name=\"Name\" Val=\"A\"/><Att Name=\"NetworkID\" Val=\"3\"/></GameActor>");
    // The scene takes the file name with its extension, while the game's scene name goes without
    // it.
    scene->Load("backdrop.scene", false);
    // Without a load still under way the mission would start at once and the waiting would not be
    // tested.
    ASSERT_TRUE(scene->IsLoading());
    game->SetSceneName("level");
    game->ChangeState(Game::GS_LOADING);
    EXPECT_FALSE(log.Contains("Already loading a scene"));
    ResourceLoader::SetNumThreads(0, loader); // loads on the test thread
    // The game and the scene take turns until play begins. The limit of 300 rounds ends the loop
    // if the mission never loads, and the state check below then fails.
    for (int i = 0; i < 300 && game->GetState() != Game::GS_GAME; ++i)
    {
        game->Update();
        Frame();
    }
    EXPECT_EQ(game->GetState(), Game::GS_GAME);
    EXPECT_EQ(scene->GetSceneName(), "level");
    // Checked a second time because the postponed load could also be refused later, when it is
    // finally passed to the scene.
    EXPECT_FALSE(log.Contains("Already loading a scene"));
}

TEST_F(GameTest, AnEmptyMapListLoadsWithTheScenesPictureAndNoTexts)
{
    game->SetSceneName("");
    game->ChangeState(Game::GS_LOADING);
    // The name is compared only if a picture exists, as the pointer may be null here.
    if (GUILoading::s_LoadingPicture != nullptr)
        EXPECT_STREQ(GUILoading::s_LoadingPicture->GetName().c_str(), "_gui/gui/maps/_loading.png");
    EXPECT_EQ(GUILoading::s_LoadingTitle, "");
    EXPECT_EQ(GUILoading::s_LoadingText, "");
}

TEST_F(GameTest, RegistriesRefuseTwiceAndAbsentAndRemoveBySwap)
{
    LogCapture log;
    Character* a = Make<Character>("Character", "a");
    Character* b = Make<Character>("Character", "b");
    Character* c = Make<Character>("Character", "c");
    for (Character* x : {a, b, c})
        EXPECT_TRUE(game->RegisterActiveCharacter(x));
    EXPECT_FALSE(game->RegisterActiveCharacter(a));
    EXPECT_EQ(log.Count("Instance already registered from active enemies set. Skipping."), 1);
    EXPECT_TRUE(game->UnregisterActiveCharacter(a));
    // Removal moves the last entry into the gap: a, b, c without a becomes c, b. Code that walks
    // the list must not count on the order of registration.
    EXPECT_EQ(game->CopyActiveCharacters(), (std::vector<Character*>{c, b}));
    EXPECT_FALSE(game->UnregisterActiveCharacter(a));
    EXPECT_TRUE(log.Contains("Unregistered instance in active enemies set. Skipping removal."));
    // The list of places shrinks together with the list of characters, so two entries remain in
    // both.
    EXPECT_EQ(game->GetActivePlacesLocked().size(), 2u);
    // Active enemies are a set of their own: b is already an active character and is still
    // accepted here once.
    EXPECT_TRUE(game->RegisterActiveEnemy(b));
    EXPECT_FALSE(game->RegisterActiveEnemy(b));
    EXPECT_TRUE(game->UnregisterActiveEnemy(b));
    EXPECT_FALSE(game->UnregisterActiveEnemy(b));

    game->RegisterItem(a);
    game->RegisterItem(b);
    game->RegisterItem(a);
    EXPECT_TRUE(log.Contains("Item already registered a"));
    game->UnRegisterItem(c);
    EXPECT_TRUE(log.Contains("Item not registered c"));
    game->RegisterItem(c);
    game->UnRegisterItem(a);
    // Items keep their order on removal, unlike the characters above: a, b, c without a stays b,
    // c.
    EXPECT_EQ(game->GetItems(), (std::vector<PluginNode*>{b, c}));
    // The registries hold plain pointers, so what is still registered is taken out before the
    // characters are deleted.
    game->UnRegisterItem(b);
    game->UnRegisterItem(c);
    game->UnregisterActiveCharacter(b);
    game->UnregisterActiveCharacter(c);
    for (Character* x : {a, b, c})
        x->Delete();
}

TEST_F(GameTest, CharactersRunScriptSurvivesScriptsThatChangeTheList)
{
    Character* a = Make<Character>("Character", "a");
    Character* b = Make<Character>("Character", "b");
    Character* c = Make<Character>("Character", "c");
    for (Character* x : {a, b, c})
        game->RegisterActiveCharacter(x);
    // Each run kills the character it runs on.
    scripts->RunNow("ran = 0", nullptr);
    // The second script adds one to ran for each character reached. A total of 3 shows that
    // killing a character in the middle of the walk makes it skip nobody and visit nobody twice.
    EXPECT_EQ(scripts->Eval("gGame.CharactersRunScript('this.Kill()', 'ran = ran + 1 ')", nullptr).ToInt(), 0);
    EXPECT_EQ(scripts->Eval("ran", nullptr).ToInt(), 3);
    for (Character* x : {a, b, c})
        EXPECT_TRUE(x->IsDead());
    game->PauseCreatures(2.5f);
    EXPECT_FLOAT_EQ(b->GetPauseTime(), 2.5f);
    // Without an argument the pause is 1 second. It replaces the 2.5 seconds still set, so a
    // shorter pause overrides a longer one.
    EXPECT_EQ(scripts->Eval("gGame.PauseCreatures()", nullptr).ToInt(), 0);
    EXPECT_FLOAT_EQ(b->GetPauseTime(), 1.0f);
    for (Character* x : {a, b, c})
    {
        game->UnregisterActiveCharacter(x);
        x->Delete();
    }
}

TEST_F(GameTest, MapListKindsNumbersAndTheFirstMapOfAMode)
{
    // The list alternates map names and mode letters, and the last name may go without letters: 11
    // strings make six maps, with f in no mode.
    scripts->RunNow("gGame.SetMapList(StructFromTable({'a','C','b','C','c','C','d','C','e','CS','f'}))", nullptr);
    const auto& list = game->GetMapList();
    ASSERT_EQ(list.size(), 6u);
    // Maps a, b and c are numbers 0 to 2 of kind 0, and d starts kind 1 at number 0. Map e, which
    // also has the letter S, is of kind 3 and has its own numbering.
    const int32_t kinds[] = {0, 0, 0, 1, 3, 0};
    const int32_t numbers[] = {0, 1, 2, 0, 0, 0};
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        EXPECT_EQ(list[i].kind, kinds[i]) << i;
        EXPECT_EQ(list[i].number, numbers[i]) << i;
    }
    // One bit for each letter of 'CS'; f has no letters and so no bits.
    EXPECT_EQ(list[4].modeMask, 0x11u);
    EXPECT_EQ(list[5].modeMask, 0u);
    EXPECT_EQ(game->GetGUI()->GetLobbyMapCount(), 6u);
    // Past the end the index is not taken modulo the size: 6, just past the last of six maps,
    // becomes 0, while 9 becomes the last index 5 and not 3.
    game->SetCurrentMapIndex(6);
    EXPECT_EQ(game->GetCurrentMapIndex(), 0u);
    game->SetCurrentMapIndex(9);
    EXPECT_EQ(game->GetCurrentMapIndex(), 5u);
    game->SetGameMode(Game::GM_SURVIVAL);
    // Picks the first map whose modes include the current one. For survival that is e at index 4,
    // the one entry with an S.
    game->SetFirstMap();
    EXPECT_EQ(game->GetCurrentMapIndex(), 4u);
    LogCapture log;
    game->SetGameMode(Game::GM_CTF);
    // No map has this mode, so the index falls back from 4 to 0 and the log says so.
    game->SetFirstMap();
    EXPECT_EQ(game->GetCurrentMapIndex(), 0u);
    EXPECT_TRUE(log.Contains("Can't find any maps for this game mode"));
    game->SetGameMode(Game::GM_COOPERATIVE);
}

TEST_F(GameTest, TheEndingNeedsEveryCampaignMission)
{
    // Nine campaign maps, so the full progress is nine bits, 0x1FF.
    scripts->RunNow("gGame.SetMapList(StructFromTable({'a','C','b','C','c','C','d','C','e','C','f','C','g','C','h','C','i','C'}))",
                    nullptr);
    AchievementsManager::Get().Reset();
    game->ChangeState(Game::GS_MENU);
    game->EndMission(true); // in the menu: nothing
    EXPECT_EQ(AchievementsManager::Get().GetStat("Stat/CampaignMissions"), 0);
    // Winning the eighth and ninth missions sets their bits; the first seven come from before.
    for (int32_t bits : {0x7E, 0x7F})
    {
        AchievementsManager::Get().SetStat("Stat/Progress/Campaign", bits);
        game->SetCurrentMapIndex(7);
        // EndMission counts only in play and leaves for the menu, so play must be set again before
        // each win.
        game->SetState(Game::GS_GAME);
        game->EndMission(true);
        EXPECT_EQ(game->GetState(), Game::GS_MENU);
        game->SetCurrentMapIndex(8);
        game->SetState(Game::GS_GAME);
        game->EndMission(true);
        EXPECT_EQ(GameGUI::GetMenuState(), bits == 0x7F ? GameGUI::MMS_ENDING : GameGUI::MMS_MISSION_END)
            << bits;
    }
    // With the earlier progress wiped, a single win gives the ordinary mission end again.
    AchievementsManager::Get().SetStat("Stat/Progress/Campaign", 0);
    game->SetState(Game::GS_GAME);
    game->EndMission(true);
    EXPECT_EQ(GameGUI::GetMenuState(), GameGUI::MMS_MISSION_END);
    // The manager is shared by the whole process, so its progress must not reach other tests.
    AchievementsManager::Get().Reset();
}

// A level on the application's own frame clock at 10 frames a second (no fixed step), with blood
// particles: what keeps real time and what the character step limits.
class SlowFrameTest : public LevelFixture
{
protected:
    // A tenth of a second in microseconds, well above the character step's limit, so limited and
    // unlimited time can be told apart.
    static constexpr int64_t kSlowFrameUs = 100000;

    struct Counter
    {
        int64_t ticks = 0;
        // The clock takes a plain function and a context pointer, so this is static and gets the
        // counter back from self, which must point to a Counter.
        static int64_t Read(void* self) { return static_cast<Counter*>(self)->ticks; }
    };

    void CreateMorePlugins() override
    {
        LevelFixture::CreateMorePlugins();
        CreatePlugin<BloodParticle>(root);
        application = CreatePlugin<Application>(root);
        // At 1000000 ticks a second one tick is a microsecond. The application keeps the address
        // of counter, so the fixture must outlive its use of the clock.
        application->SetClock({&Counter::Read, &counter, 1000000});
    }

    void SetUp() override
    {
        LevelFixture::SetUp();
        // Must follow the base set-up, which works with a fixed 1/60 s frame; zero hands the frame
        // length back to the application's timer.
        Game::SetFixedFrameSeconds(0.0f);
    }

    void SlowFrames(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            // The counter moves first, then the timer measures the step, and only then does the
            // frame run with it.
            counter.ticks += kSlowFrameUs;
            application->GetTimer()->Update();
            Frame();
        }
    }

    Counter counter;
    Application* application = nullptr;
};

TEST_F(SlowFrameTest, TheWorldKeepsRealTimeAndOnlyTheCharacterStepIsLimited)
{
    SlowFrames(1);
    // An ASSERT, because every figure below is worked out from frames of 0.1 s.
    ASSERT_FLOAT_EQ(Game::GetFrameSeconds(), 0.1f);
    EXPECT_FLOAT_EQ(Game::GetCharacterStepSeconds(), Game::kMaxFrameSeconds);

    auto* particle = Make<BloodParticle>("BloodParticle", "Blood");
    particle->SetVolatile(true);
    particle->Set("Speed", SValue::FromVector3({2, 0, 0}));
    particle->Set("Time", SValue::FromFloat(10.0f));
    // This reference keeps the particle readable to the end of the test, whatever the scene does
    // with its own; it is released on the last line.
    particle->AddRef();
    scene->AddVolatileObject(particle);
    auto* trigger = Place<ConditionTrigger>("ConditionTrigger", "When", Vector3{});
    trigger->Set("Condition", SValue::FromString("true"));
    trigger->Set("Script", SValue::FromString("fired = (fired or 0) + 1"));
    // Five frames make 0.5 s of real time, just past 0.45 s. Counted in limited steps they would
    // make only 0.165 s and the trigger would not fire.
    trigger->Set("Frequency", SValue::FromFloat(0.45f));
    trigger->Set("Enabled", SValue::FromBool(true));
    Character* creature = JoinCreature("Character", "Zombie", 5, 40);
    scripts->RunNow("gGame.PauseCreatures(0.5)", nullptr);
    // Read after the set-up, because Place runs a frame of its own while the particle is already
    // in the scene.
    const float startX = particle->GetPos().x;

    SlowFrames(5); // half a second of real time
    // Speed 2 for 0.5 s gives 1.0; with the limited step it would be about 0.33.
    EXPECT_NEAR(particle->GetPos().x - startX, 1.0f, 1e-4f) << "drifts by real time";
    EXPECT_EQ(Global("fired or 0"), 1.0) << "the trigger's frequency counts real time";
    // The pause counts down with the character's limited step: 5 x 0.033 s of its 0.5 s.
    EXPECT_NEAR(creature->GetPauseTime(), 0.5f - 5 * Game::kMaxFrameSeconds, 1e-4f);
    particle->Release();
}

// With the player prototypes, so that slots spawn their characters.
class GameSlotsTest : public ActorsSceneFixture
{
protected:
    GameSlotsTest() : ActorsSceneFixture(ActorsSceneNeeds{.players = true, .input = true}) {}
};

TEST_F(GameSlotsTest, SetupPlayerSlotStoresAPlayableTypeAndSpawns)
{
    // Type 12 is passed in and the slot holds 97 instead. The answer is the network id of the
    // spawned character, and the last argument, 77, becomes the slot's owner.
    const int32_t id = game->SetupPlayerSlot(3, 4, 12, 5, 2, Vector3{1, 0, 2}, 3, 0, 77);
    EXPECT_NE(id, 0);
    const PlayerSlot& slot = game->GetPlayerSlot(3);
    EXPECT_EQ(slot.characterType, 97);
    EXPECT_EQ(slot.team, 1); // cooperative
    EXPECT_EQ(slot.ownerId, 77u);
    ASSERT_NE(slot.character, nullptr);
    EXPECT_EQ(slot.character->GetNetworkID(), id);
    EXPECT_EQ(game->GetPlayerCount(), 1);
    Frame();
}

TEST_F(GameSlotsTest, GetPlayersAnswersVoidForAnEmptyFirstSlot)
{
    game->SetupPlayerSlot(1, 4, 96, 1, 0, Vector3{}, 3, 0, 0);
    game->GetPlayerSlot(0).characterType = 98; // counted, no character
    Frame();
    // One value per counted player, in slot order (an array counted from 0).
    scripts->RunNow("players = gGame.GetPlayers()", nullptr);
    // The slot with a type but no character keeps its place as nil, so the index into the array
    // still matches the slot.
    EXPECT_TRUE(scripts->Eval("players[0] == nil", nullptr).ToBool());
    EXPECT_EQ(scripts->Eval("players[1]", nullptr).AsObject(), game->GetPlayerSlot(1).character);
    EXPECT_EQ(scripts->Eval("gGame.GetPlayersCount()", nullptr).ToInt(), 2);
}

TEST_F(GameSlotsTest, WithTwoPlayersARespawnWaitsForItsTime)
{
    game->GetPlayerSlot(0).characterType = 96;
    game->GetPlayerSlot(1).characterType = 97;
    // The types above were written straight into the slots, so the players have to be counted
    // again by hand.
    game->CountPlayers();
    PlayerSlot& slot = game->GetPlayerSlot(1);
    slot.lives = 2;
    // A point on the game clock, not a duration: at 1 s there are 4 s left, and at exactly 5 s the
    // respawn is allowed.
    slot.respawnTimeUs = 5000000;
    game->SetGameClock(1000000);
    EXPECT_FALSE(slot.CanRespawn());
    EXPECT_EQ(Game::GetRespawnTimeLeft(game->GetGameClock(), slot), 4000000u);
    game->SetGameClock(5000000);
    EXPECT_TRUE(slot.CanRespawn());
    game->SetGameClock(0);
}

TEST_F(GameSlotsTest, LeavingPlayKillsThePlayersUnlessTheGameShutsDown)
{
    for (Game::GameState next : {Game::GS_NONE, Game::GS_MENU})
    {
        game->SetupPlayerSlot(0, 4, 96, 1, 0, Vector3{}, 3, 0, 0);
        Frame();
        Character* hero = game->GetPlayerSlot(0).character;
        ASSERT_NE(hero, nullptr);
        game->SetState(Game::GS_GAME);
        // Any value but zero will do, so that the reset to 0 on leaving play can be seen.
        game->SetGameClock(123);
        game->ChangeState(next);
        // GS_NONE stands for the shutdown, where the hero is left alive; going to the menu kills
        // it.
        EXPECT_EQ(hero->IsDead(), next != Game::GS_NONE) << next;
        EXPECT_EQ(game->GetGameClock(), 0u);
        game->SetState(Game::GS_NONE);
        Frame();
    }
}

TEST_F(GameSlotsTest, EscapeOpensThePauseOnlyInPlayAndNotAgain)
{
    game->ChangeState(Game::GS_HIGH_SCORES);
    // Entering the high scores pauses the game, so the pause is cleared first; otherwise the key
    // would have nothing to change.
    game->SetPaused(false);
    SendKey(0x1B, true);
    InputFrame();
    game->Update();
    EXPECT_TRUE(game->IsPaused());
    EXPECT_TRUE(game->GetGUI()->IsPauseOpen());
    // The release has to pass through an input frame, or the next key down would not be a new
    // press.
    SendKey(0x1B, false);
    InputFrame();
    SendKey(0x1B, true);
    InputFrame();
    game->Update(); // already paused: stays so
    EXPECT_TRUE(game->IsPaused());
    SendKey(0x1B, false);
    InputFrame();
    game->ChangeState(Game::GS_MENU);
    // Cleared again so that a pause seen after the key press could only come from the key, which
    // in the menu opens nothing.
    game->SetPaused(false);
    SendKey(0x1B, true);
    InputFrame();
    game->Update();
    EXPECT_FALSE(game->IsPaused());
}

} // namespace Keystone::Test
