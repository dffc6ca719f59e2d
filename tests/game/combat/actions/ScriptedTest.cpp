/*
 * Runs scripted and state actions on whole characters, frame by frame through Step, and observes
 * them mostly from the script side. Scripts and replaced functions write to script globals such as
 * calls, phases, hitX and said, which the tests read back with Eval or Called. Those globals
 * outlive a single case, so they are cleared before the action starts. Cases in a loop end with
 * StopAll, so nothing keeps running into the next one.
 */
#include <gtest/gtest.h>

#include "game/combat/actions/StateActions.h"
#include "tests/game/combat/actions/StateActionsTestSupport.h"

namespace Keystone::Test
{

class ScriptedTest : public StateActionsFixture
{
protected:
    Actions::ActionData* DefineOne(int32_t creatureType, int32_t type, int32_t animations)
    {
        actionsManager->RegisterModel(creatureType);
        Actions::ActionData* data = Define(creatureType, {type, 3, {}});
        // Animations are added before sorting and initialising, so the finished definition already
        // has its full list. With 0 the action has none to play, a case several tests rely on.
        for (int32_t i = 0; i < animations; ++i)
            data->AddAnimation(50 + i);
        actionsManager->SortActions();
        actionsManager->Initialize();
        return data;
    }
    // Returns the limit itself if the action never stopped, so a result equal to the limit means
    // still running, not ended on that frame.
    static int FramesRunning(Character* c, int32_t type, int limit)
    {
        int frames = 0;
        while (frames < limit && c->GetActions().IsRunning(type))
        {
            Step(c, 1);
            ++frames;
        }
        return frames;
    }
};

// With p0 at 1 the shield runs about 60 frames. The upper bound of 63 also shows that the 0.5 s
// fade does not prolong the action, which would take it to about 90. With p0 at 0 it has no end of
// its own and uses up the whole limit of 300.
TEST_F(ScriptedTest, AShieldWithoutAnimationsLastsP0AndFadesItsEffectOverP1)
{
    struct Case
    {
        float p0;
        int minFrames;
    };
    for (const Case& k : {Case{1.0f, 58}, Case{0.0f, 300}})
    {
        SCOPED_TRACE(k.p0);
        Actions::ActionData* data = DefineOne(5, ACTION_SHIELD, 0);
        data->SetParam(0, k.p0);
        data->SetParam(1, 0.5f);
        Character* c = MakeOwner(5, "Guard");
        scripts->RunNow("calls = {}", nullptr);
        c->GetActions().Request(ACTION_SHIELD);
        Step(c, 1);
        EXPECT_TRUE(Called("L9:-1"));
        const int frames = FramesRunning(c, ACTION_SHIELD, 300);
        EXPECT_GE(frames, k.minFrames);
        EXPECT_LE(frames, k.p0 > 0.0f ? 63 : 300);
        if (k.p0 == 0.0f)
        {
            EXPECT_FALSE(Called("S9:-1")); // still up
            // Stopping from outside has to end the effect too, so the check after this block holds
            // for both cases.
            c->GetActions().Stop(ACTION_SHIELD);
        }
        EXPECT_TRUE(Called("S9:-1"));
        c->GetActions().StopAll();
    }
}

TEST_F(ScriptedTest, AHitReactionRunsItsScriptOnTheHitSideAndEndsWithoutAnAnimation)
{
    struct Case
    {
        const char* what;
        int32_t animations;
        bool running;
    };
    for (const Case& k : {Case{"no animation", 0, false}, Case{"two animations", 2, true}})
    {
        SCOPED_TRACE(k.what);
        Actions::ActionData* data = DefineOne(5, ACTION_HIT_REACTION, k.animations);
        data->Set("Script", SValue::FromString("hitX = _pos.x hitZ = _pos.z"));
        Character* c = MakeOwner(5, "Hit");
        c->Set("CharSize", SValue::FromVector2(Vector2{2.0f, 1.8f}));
        c->Set("Pos", SValue::FromVector3(Vector3{10.0f, 0.0f, 0.0f}));
        // hitX is cleared so that a 9 left by the first case cannot pass for the result of the
        // second.
        scripts->RunNow("calls = {} hitX = nil", nullptr);
        ActionParam param;
        param.SetFloat(0, 1.0f); // hit from +x
        param.SetFloat(1, 0.0f);
        c->GetActions().Request(ACTION_HIT_REACTION, &param);
        // The character stands at x 10 with a CharSize.x of 2, so the script runs one unit from
        // its centre, at 9 for a param of (1, 0).
        Step(c, 1);
        // The script stands half the character's size towards the side of the hit.
        EXPECT_NEAR(scripts->Eval("hitX", nullptr).ToFloat(), 9.0f, 1e-4f);
        EXPECT_TRUE(Called("L11:-1"));
        // Without an animation to play it is over in the step it started.
        const ActionInstance* reaction = c->GetActions().FindRunning(ACTION_HIT_REACTION);
        // A finished reaction may still be found for a while, so the case without animations
        // accepts either no instance or a state from kFinished upwards.
        if (k.running)
        {
            ASSERT_NE(reaction, nullptr);
            EXPECT_EQ(reaction->state, ActionInstance::kRunning);
            EXPECT_LT(reaction->animation, k.animations);
        }
        else
            EXPECT_TRUE(reaction == nullptr || reaction->state >= ActionInstance::kFinished);
        c->GetActions().StopAll();
    }
}

// The script appends the state it is given, so the table records the order of the runs: 0 at the
// start, then 21, then 22 twice. The length is checked as well because the last two entries are
// equal.
TEST_F(ScriptedTest, ScriptedPhasesRunTheirStateScriptAtEveryChange)
{
    Actions::ActionData* data = DefineOne(5, ACTION_SCRIPTED, 3);
    data->SetParam(0, 2.0f); // the second phase lasts at least 2 s
    data->SetParam(3, 0.5f); // blasts every 0.5 s
    data->SetParam(4, 1.0f); // keeps its own move direction
    data->Set("Script", SValue::FromString("phases[#phases + 1] = state"));
    // The table must exist before the action starts, as the first run of the script already
    // appends to it.
    scripts->RunNow("phases = {}", nullptr);
    Character* c = MakeOwner(5, "Scripted");
    c->SetYaw(45.0f);
    c->GetActions().Run(ACTION_SCRIPTED);
    Step(c, 1);
    c->SetYaw(0.0f); // the phases hold the heading they started with
    Step(c, 60);
    EXPECT_NEAR(c->GetYaw(), 45.0f, 0.01f);
    EXPECT_TRUE(c->GetActions().IsRunning(ACTION_SCRIPTED));
    // This makes 151 frames in all, about 2.5 s. After the first 61 the action was still running,
    // held by the 2 s minimum of its second phase; now it must be over.
    Step(c, 90);
    EXPECT_FALSE(c->GetActions().IsRunning(ACTION_SCRIPTED));
    EXPECT_EQ(scripts->Eval("#phases", nullptr).ToInt(), 4);
    EXPECT_EQ(scripts->Eval("phases[1]", nullptr).ToInt(), 0);
    EXPECT_EQ(scripts->Eval("phases[2]", nullptr).ToInt(), 21);
    EXPECT_EQ(scripts->Eval("phases[3]", nullptr).ToInt(), 22);
    EXPECT_EQ(scripts->Eval("phases[4]", nullptr).ToInt(), 22);
    EXPECT_TRUE(Called("S48:-1"));
}

TEST_F(ScriptedTest, ScriptedWithoutAnimationsGoesStraightToItsEnd)
{
    DefineOne(5, ACTION_SCRIPTED, 0);
    Character* c = MakeOwner(5, "Scripted");
    c->GetActions().Run(ACTION_SCRIPTED);
    // Two separate frames: one to start the action and one to let it end, with no phase in
    // between.
    Step(c, 1);
    Step(c, 1);
    EXPECT_FALSE(c->GetActions().IsRunning(ACTION_SCRIPTED));
}

// The phrase number is masked to its low two bits: 6 is binary 110, which leaves 2 and so says the
// same as phrase 2.
TEST_F(ScriptedTest, AVoiceCommandSaysItsPhraseByItsLowTwoBits)
{
    struct Case
    {
        int32_t phrase;
        const char* said;
    };
    const Case cases[] = {
        {0, "regroup"}, {1, "need_health"}, {2, "need_backup"}, {3, "join"}, {6, "need_backup"}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.phrase);
        DefineOne(96, ACTION_SAY, 0);
        Character* c = MakeOwner(96, "Speaker");
        // Replaces Play3D for this speaker with a function that notes the name it is asked to
        // play, so no sound is needed. Clearing said keeps the previous phrase from passing for
        // this one.
        scripts->RunNow("said = nil this._L = { Play3D = function(name) said = name end }", c);
        c->GetActions().Run(ACTION_SAY, k.phrase);
        Step(c, 1);
        EXPECT_EQ(scripts->Eval("said", nullptr).ToStdString(), k.said);
        c->GetActions().StopAll();
    }
}

// The pick is random, so the test checks its range and not a value; with a single animation that
// range leaves 0 alone.
TEST_F(ScriptedTest, ARandomAnimationPicksOneOfItsList)
{
    for (int32_t count : {1, 3})
    {
        SCOPED_TRACE(count);
        DefineOne(5, ACTION_RANDOM_ANIMATION, count);
        Character* c = MakeOwner(5, "Random");
        c->GetActions().Request(ACTION_RANDOM_ANIMATION);
        Step(c, 1);
        const ActionInstance* random = c->GetActions().FindRunning(ACTION_RANDOM_ANIMATION);
        ASSERT_NE(random, nullptr);
        EXPECT_GE(random->animation, 0);
        EXPECT_LT(random->animation, count);
        c->GetActions().StopAll();
    }
}

} // namespace Keystone::Test
