/*
 * Runs three character actions (ultra, play animation and stage change) through the real action
 * manager and checks how long each lasts and what it leaves behind. The tests define the action
 * for a creature type, sort and initialize the manager, make a character and request the action.
 * They then step that character's actions in frames of 1/60 s, the first step turning the request
 * into a running instance. Durations are counted in frames and compared in seconds or frames with
 * a small tolerance. Effects and scripts are seen through counters and call records kept in Lua by
 * the fixture and the tests.
 */
#include <gtest/gtest.h>

#include "game/actors/PlayerController.h"
#include "game/combat/actions/StateActions.h"
#include "tests/game/combat/actions/StateActionsTestSupport.h"

namespace Keystone::Test
{

// Adds a frame counter to the state-action fixture, so a duration is measured by stepping instead
// of being read from the instance.
class UltraTest : public StateActionsFixture
{
protected:
    // Frames until the type stops running (at most the limit).
    static int FramesRunning(Character* c, int32_t type, int limit)
    {
        // The frame in which the type is found stopped is not counted, so a stop on the first step
        // gives 0. An action that outlasts the limit gives the limit itself.
        int frames = 0;
        for (; frames < limit; ++frames)
        {
            Step(c, 1);
            if (!c->GetActions().IsRunning(type))
                break;
        }
        return frames;
    }
};

// A table of durations: a camera path outweighs p0 for the local player, while a remote copy keeps
// to p0 even though a path is registered.
TEST_F(UltraTest, AnUltraLastsItsTimeOrItsCameraPathAndCountsOnlyWhereItIsControlled)
{
    struct Case
    {
        const char* what;
        float p0;
        float path; // seconds of a camera path, 0 for none
        bool local;
        // Expected duration. With p0 = 2 and a 3 s path it is 3 locally and 2 for the remote copy;
        // with neither it is 4.
        float seconds;
        int stat;
    };
    const Case cases[] = {
        {"no time given", 0.0f, 0.0f, true, 4.0f, 1},
        {"two seconds", 2.0f, 0.0f, true, 2.0f, 1},
        {"along a 3 s path", 2.0f, 3.0f, true, 3.0f, 1},
        {"another machine's player", 2.0f, 3.0f, false, 2.0f, 0},
    };
    // Raised before use, so the heroes of the four cases get the ids 61 to 64.
    int32_t id = 60;
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        // The statistic is compared with an absolute count, so launches from earlier cases must
        // not add up.
        AchievementsManager::Get().Reset();
        paths.clear();
        game->AddCharacterCameraPath(2, 96, nullptr);
        UseGameCamera();
        if (k.path > 0.0f)
            AddPath(2, 96, k.path, "ultraEvents = (ultraEvents or 0) + 1");
        game->Set("GameType", SValue::FromInt(k.local ? 0 : 1));
        network->SetSession(true, !k.local);
        actionsManager->RegisterModel(96);
        Define(96, {ACTION_ULTRA, 3, {}})->SetParam(0, k.p0);
        actionsManager->SortActions();
        actionsManager->Initialize();
        ++id;
        // In the remote case the local player gets id 1, which differs from the hero's 64, so the
        // hero counts as another machine's.
        game->SetLocalPlayer(k.local ? id : 1, 0);
        Player* hero = MakePlayer(96, id);
        hero->SetPlayerSlot(&game->GetPlayerSlot(0));
        game->GetPlayerSlot(0).ultraCharge = 100.0f;
        hero->GetActions().Run(ACTION_ULTRA);
        // A remote copy runs what its owner's machine reports.
        if (!k.local)
        {
            // One bit per action type, shifted as 64 bits wide. It is set for the first step only
            // and cleared before the duration is counted.
            hero->GetActions().SetReceivedRequestMask(uint64_t(1) << ACTION_ULTRA);
        }
        Step(hero, 1);
        hero->GetActions().SetReceivedRequestMask(0);
        ActionInstance* ultra = hero->GetActions().FindRunning(ACTION_ULTRA);
        ASSERT_NE(ultra, nullptr);
        // The words hold the facing x 8; a path lives in the hold.
        EXPECT_NEAR(ultra->param.GetFloat(1), hero->GetForward().y * 8.0f, 1e-4f);
        if (k.path > 0.0f)
        {
            ASSERT_NE(Actions::HoldOf(*ultra), nullptr);
            EXPECT_TRUE(Actions::HoldOf(*ultra)->HasCameraPath());
        }
        // The extra 1 is the step already made above: 2 s should come to about 120 frames, give or
        // take 3.
        const int frames = FramesRunning(hero, ACTION_ULTRA, 600) + 1;
        EXPECT_NEAR(frames / 60.0f, k.seconds, 3.0f / 60.0f);
        EXPECT_EQ(AchievementsManager::Get().GetStat("Stat/UltrasLaunched"), k.stat);
        // The charge of 100 is used up in every case, the remote one included, although the launch
        // is not counted there.
        EXPECT_EQ(game->GetPlayerSlot(0).ultraCharge, 0.0f);
        EXPECT_EQ(game->GetCharacterCameraPath(hero), nullptr);
        if (k.path > 0.0f && k.local)
        {
            // The event sits at half the path, 1.5 s of 3 s, and must have fired exactly once. The
            // Lua counter is not reset between cases, which works because one case alone reaches
            // this check.
            EXPECT_EQ(scripts->Eval("ultraEvents", nullptr).ToInt(), 1);
        }
        hero->GetActions().StopAll();
        game->SetGameCamera(nullptr);
    }
    network->SetSession(false, false);
    game->Set("GameType", SValue::FromInt(0));
}

// Stops the ultra after 30 frames, 0.5 s into a 5 s path, so the clean-up has to come from the
// stop and not from the path running out.
TEST_F(UltraTest, AnUltraStoppedMidwayEndsItsPathAndResetsTheCharge)
{
    UseGameCamera();
    AddPath(2, 96, 5.0f);
    DefineAll(96, {{ACTION_ULTRA, 3, {}}});
    game->SetLocalPlayer(70, 0);
    Player* hero = MakePlayer(96, 70);
    hero->SetPlayerSlot(&game->GetPlayerSlot(0));
    game->GetPlayerSlot(0).ultraCharge = 80.0f;
    hero->GetActions().Run(ACTION_ULTRA);
    Step(hero, 30);
    // Shows that the path was really in use, without which the null check after the stop would
    // prove nothing.
    ASSERT_NE(game->GetCharacterCameraPath(hero), nullptr);
    hero->GetActions().StopAll();
    EXPECT_EQ(game->GetCharacterCameraPath(hero), nullptr);
    EXPECT_EQ(game->GetPlayerSlot(0).ultraCharge, 0.0f);
}

TEST_F(UltraTest, PlayAnimationTakesItsPackedTimeAndPlaysNothingForANegativeIndex)
{
    struct Case
    {
        const char* what;
        int32_t index;
        double seconds;
        int32_t animations;
        float p0;
        // Expected duration: the packed seconds when an animation or a time is given, p0 when the
        // list is empty.
        float expected;
        // Animation expected on channel 0, where -1 means none. The list holds 20 and 21, so index
        // 1 gives 21.
        int32_t channelAnimation;
    };
    const Case cases[] = {
        {"packed 2.5 s", 1, 2.5, 2, 0.0f, 2.5f, 21},
        {"negative index", -1, 1.0, 2, 0.0f, 1.0f, -1},
        {"negative index, no time", -1, 0.0, 2, 0.0f, 0.0f, -1},
        {"no animations: p0", 0, 0.0, 0, 1.5f, 1.5f, -1},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        actionsManager->RegisterModel(5);
        Actions::ActionData* data = Define(5, {ACTION_PLAY_ANIMATION, 3, {}});
        for (int32_t i = 0; i < k.animations; ++i)
            data->AddAnimation(20 + i);
        data->SetParam(0, k.p0);
        actionsManager->SortActions();
        actionsManager->Initialize();
        Character* c = MakeOwner(5, "Actor");
        c->GetActions().Run(ACTION_PLAY_ANIMATION, k.index, 0, k.seconds);
        Step(c, 1);
        ActionInstance* play = c->GetActions().FindRunning(ACTION_PLAY_ANIMATION);
        ASSERT_NE(play, nullptr);
        EXPECT_NEAR(play->duration, k.expected, 1e-5f);
        EXPECT_EQ(c->GetChannelAnimation(0), k.channelAnimation);
        // The leading 1 is the step made before the instance was looked up. With an expected time
        // of 0 the action still lives through that step, which the tolerance of 3 frames allows.
        const int frames = 1 + FramesRunning(c, ACTION_PLAY_ANIMATION, 600);
        EXPECT_NEAR(frames / 60.0f, k.expected, 3.0f / 60.0f);
    }
}

TEST_F(UltraTest, PlayAnimationIndexOneIsTheSecondOfTheList)
{
    DefineAll(5, {{ACTION_PLAY_ANIMATION, 3, {}}});
    Actions::ActionData* data = actionsManager->GetActionAt(5, ACTION_PLAY_ANIMATION);
    data->AddAnimation(20);
    data->AddAnimation(21);
    Character* c = MakeOwner(5, "Actor");
    c->GetActions().Run(ACTION_PLAY_ANIMATION, 1, 0, 0.5);
    Step(c, 1);
    EXPECT_EQ(c->GetChannelAnimation(0), 21);
}

// The stage number changes in the first step, while the script waits for the delay in the
// parameter after the stage's own number: stage 1 reads p2.
TEST_F(UltraTest, StageChangeSetsTheStageAtOnceAndFiresItsScriptAfterItsDelay)
{
    struct Case
    {
        const char* what;
        int32_t stage;
        float delay; // p(stage + 1)
        // Counted from the first step on: 0.5 s is 30 frames, plus that first one, makes 31.
        int framesBeforeEffect;
    };
    const Case cases[] = {
        {"stage 1 after 0.5 s", 1, 0.5f, 31},
        {"stage 0 at once", 0, 0.0f, 1},
        {"stage -2: no delay to read", -2, 0.0f, 1},
        {"stage 7: beyond the parameters", 7, 0.0f, 1},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        actionsManager->RegisterModel(28);
        Actions::ActionData* data = Define(28, {ACTION_STAGE_CHANGE, 3, {}});
        data->AddAnimation(20);
        data->AddAnimation(21);
        for (int32_t i = 0; i < 8; ++i)
            data->SetParam(i, 9.0f); // any stray read would wait 9 s
        // Stages -2 and 7 would need parameters -1 and 8, outside the eight that exist, so no
        // delay is written for them.
        if (k.stage + 1 >= 0 && k.stage + 1 < 8)
            data->SetParam(k.stage + 1, k.delay);
        data->SetParam(0, k.stage == 1 ? k.delay : 0.0f);
        data->Set("Script", SValue::FromString("stageScripts = (stageScripts or 0) + 1"));
        actionsManager->SortActions();
        actionsManager->Initialize();
        // Both records start afresh, so the script count and the effect call belong to this case
        // alone.
        scripts->RunNow("stageScripts = 0 calls = {}", nullptr);
        Character* c = MakeOwner(28, "Boss");
        c->GetActions().Run(ACTION_STAGE_CHANGE, 0, k.stage);
        Step(c, 1);
        EXPECT_EQ(c->GetStage(), k.stage);
        int frames = 1;
        // Gives up after 120 frames, 2 s, so a wrongly read delay of 9 s fails the frame check
        // below.
        while (frames < 120 && scripts->Eval("stageScripts", nullptr).ToInt() == 0)
        {
            Step(c, 1);
            ++frames;
        }
        EXPECT_NEAR(frames, k.framesBeforeEffect, 1);
        // Effect type 49 must have been launched with the stage as its key, for instance "L49:-2".
        EXPECT_TRUE(Called("L49:" + std::to_string(k.stage)));
        // Two more seconds of steps show that the script does not fire a second time.
        Step(c, 120);
        EXPECT_EQ(scripts->Eval("stageScripts", nullptr).ToInt(), 1);
    }
}

} // namespace Keystone::Test
