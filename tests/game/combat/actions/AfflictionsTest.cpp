/*
 * Runs the body heat, bleeding and radiation actions on characters for a counted number of frames
 * of 1/60 s, then reads back heat, health, bans and movement factors. An action's data is defined
 * for the creature type before the action is run or requested, and the initial heat is in place
 * before the current heat is moved away from it. Damage over time is checked as a whole number of
 * ticks within a range, so a tick falling a frame early or late does not fail a test. The burn
 * cases also vary the network session and the local player, and put the session back after each
 * case.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "game/combat/EffectEntity.h"
#include "game/combat/actions/StateActions.h"
#include "tests/game/combat/actions/StateActionsTestSupport.h"

namespace Keystone::Test
{

class AfflictionsTest : public StateActionsFixture
{
protected:
    // A creature at its initial heat of 100, then set to the heat given.
    Character* Heated(int32_t creatureType, float heat, float recovery, int32_t id = 7)
    {
        // The types from 96 up are made as players. The cast gives both branches of the
        // conditional the same pointer type.
        Character* c = creatureType >= 96 ? static_cast<Character*>(MakePlayer(creatureType, id))
                                          : MakeWithID(creatureType, id, "Heated");
        // The order matters: ApplyCreatureValues takes the initial heat from the property, so 100
        // has to be set before it, and SetBodyHeat has to follow it to move the current heat
        // alone.
        c->Set("BodyHeat", SValue::FromFloat(100.0f));
        c->Set("BodyHeatRecovery", SValue::FromFloat(recovery));
        c->Set("DamageTypeFactors", SValue::FromFloat(1.0f), 1);
        c->ApplyCreatureValues();
        c->SetBodyHeat(heat);
        return c;
    }
};

TEST_F(AfflictionsTest, BodyHeatReturnsToItsInitialValueWithoutOvershooting)
{
    struct Case
    {
        float heat;
        float recovery;
        float seconds;
        float expected;
    };
    const Case cases[] = {
        {150.0f, 10.0f, 5.0f, 100.0f}, // hot: back down in 5 s
        {150.0f, 10.0f, 2.5f, 125.0f}, // halfway
        {60.0f, 10.0f, 4.0f, 100.0f},  // cold: back up (the chilled state resets it)
        {250.0f, 10.0f, 0.0f, 200.0f}, // above 2 x initial: clamped on the first step
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.heat);
        DefineAll(5, {{ACTION_BODY_HEAT, 1, {}}});
        // The id is built from the case so that the two cases at 150 differ: 5 s gives 300 + 1505
        // = 1805, and 2.5 s gives 300 + 1502 = 1802 after truncation.
        Character* c = Heated(5, k.heat, k.recovery, 300 + static_cast<int32_t>(k.heat * 10.0f + k.seconds));
        c->GetActions().Run(ACTION_BODY_HEAT, 0.0, 0);
        // One frame more than the time itself, so the case of 0 s still takes the one step that
        // clamps 250 to 200. The case of 2.5 s takes 151 frames and loses about 25 of its 150.
        const int frames = static_cast<int>(std::lround(k.seconds * 60.0f)) + 1;
        float highest = 0.0f;
        float lowest = 1e9f;
        for (int i = 0; i < frames; ++i)
        {
            Step(c, 1);
            highest = std::max(highest, c->GetBodyHeat());
            lowest = std::min(lowest, c->GetBodyHeat());
        }
        // A frame of recovery at 10 per second moves the heat by about 0.17, so the tolerance of
        // 0.2 allows for being one frame off.
        EXPECT_NEAR(c->GetBodyHeat(), k.expected, 0.2f);
        // Checked over the whole run and not just at the end: a hot body may never dip below 100
        // and a cold one may never rise above it, even if it would settle there later.
        if (k.heat > 100.0f)
            EXPECT_GE(lowest, 100.0f);
        else
            EXPECT_LE(highest, 100.0f);
        c->GetActions().StopAll();
    }
}

TEST_F(AfflictionsTest, AFrozenCharacterCanOnlyDieWarpBeIrradiatedOrWarmUp)
{
    DefineAll(5, {{ACTION_BODY_HEAT, 1, {}}});
    Character* c = Heated(5, 0.0f, 0.0f);
    c->GetActions().Run(ACTION_BODY_HEAT, 0.0, 0);
    Step(c, 4); // started, chilled, frozen
    const CharacterActions& a = c->GetActions();
    for (int32_t t = 0; t < Actions::kActionTypeCount; ++t)
    {
        // Body heat itself has to stay allowed, since it is the action that can warm the character
        // up again.
        const bool allowed =
            t == ACTION_DIE || t == ACTION_BODY_HEAT || t == ACTION_RADIATION_AURA || t == ACTION_WARP;
        EXPECT_EQ(a.IsBanned(t), !allowed) << t;
    }
    // Frozen stiff: no walking, no turning, no animation.
    EXPECT_EQ(c->GetActions().translationFactor, 0.0f);
    EXPECT_EQ(c->GetActions().rotationFactor, 0.0f);
    EXPECT_TRUE(Called("L18:1"));
}

TEST_F(AfflictionsTest, ANonPositiveInitialHeatCountsAsNormal)
{
    DefineAll(5, {{ACTION_BODY_HEAT, 1, {}}});
    Character* c = MakeWithID(5, 9, "Cold");
    c->Set("BodyHeat", SValue::FromFloat(0.0f));
    c->ApplyCreatureValues(); // initial heat 0: no ratio to take
    // Dividing -20 by an initial heat of 0 would give an infinity, which would then spread into
    // the movement factors. Both factors are expected to stay at exactly 1.
    c->SetBodyHeat(-20.0f);
    c->GetActions().Run(ACTION_BODY_HEAT, 0.0, 0);
    Step(c, 5);
    EXPECT_TRUE(std::isfinite(c->GetActions().translationFactor));
    EXPECT_EQ(c->GetActions().translationFactor, 1.0f);
    EXPECT_EQ(c->GetActions().rotationFactor, 1.0f);
}

TEST_F(AfflictionsTest, BurnTicksComeEveryQuarterSecondOnTheDecidingMachineOnly)
{
    struct Case
    {
        const char* what;
        int32_t creatureType;
        bool server;
        bool connected;
        bool localPlayer;
        bool ticks;
    };
    const Case cases[] = {
        {"creature offline", 5, false, false, false, true},
        {"creature on the host", 5, true, true, false, true},
        {"creature on a client", 5, false, true, false, false},
        {"player on its own machine", 96, false, true, true, true},
        {"player on another machine", 96, true, true, false, false},
    };
    int32_t id = 400;
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        ++id;
        network->SetSession(k.server, k.connected);
        // The ids start at 401, so 99 names none of the characters and leaves the case's character
        // without a local player behind it.
        game->SetLocalPlayer(k.localPlayer ? id : 99, 0);
        DefineAll(k.creatureType, {{ACTION_BODY_HEAT, 1, {}}});
        // With a recovery of 0 the heat stays at 190, so the burning cannot fade during the
        // measured second.
        Character* c = Heated(k.creatureType, 190.0f, 0.0f, id);
        c->GetActions().SetOwner(c);
        c->GetActions().Run(ACTION_BODY_HEAT, 4.0, 3);
        Step(c, 62); // a second of burning after the start
        const float lost = 100.0f - c->GetHealth();
        if (k.ticks)
        {
            // Each tick takes the 4 passed to Run. Four ticks fit into a second and the last may
            // fall just outside the 62 frames, so 3 to 4 ticks give 12 to 16. The remainder check
            // rules out a partial tick.
            EXPECT_GE(lost, 12.0f);
            EXPECT_LE(lost, 16.0f);
            EXPECT_EQ(std::fmod(lost, 4.0f), 0.0f);
        }
        else
            EXPECT_EQ(lost, 0.0f);
        c->GetActions().StopAll();
        network->SetSession(false, false);
    }
}

TEST_F(AfflictionsTest, BleedingHurtsForItsTimeAndSparesSaveableTurrets)
{
    struct Case
    {
        const char* what;
        int32_t creatureType;
        bool saveable;
        bool bleeds;
    };
    // Immunity needs both the turret type and the saveable flag: the first case is saveable but no
    // turret, the second a turret but not saveable, and both bleed.
    const Case cases[] = {
        {"creature", 5, true, true},
        {"deployed turret", 22, false, true}, // not saveable: bleeds
        {"saveable turret", 22, true, false}, // immune
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        actionsManager->RegisterModel(k.creatureType);
        Actions::ActionData* data = Define(k.creatureType, {ACTION_BLEEDING, 1, {}});
        data->SetParam(0, 1.0f);
        // The counter is a script global that outlives each case. It starts as nil, hence the "or
        // 0".
        data->Set("Script", SValue::FromString("bled = (bled or 0) + 1"));
        actionsManager->SortActions();
        actionsManager->Initialize();
        Character* c = MakeWithID(k.creatureType, 20 + k.creatureType + (k.saveable ? 100 : 0), "Bleeder");
        c->Set("Saveable", SValue::FromBool(k.saveable));
        c->Set("DamageTypeFactors", SValue::FromFloat(1.0f), 5);
        // The request carries raw 32-bit words, so the damage per tick is passed as the bit
        // pattern of the float and not as a converted integer.
        const uint32_t words[2] = {0x40000000u /* 2.0f */, 33u};
        c->GetActions().RequestWords(ACTION_BLEEDING, words);
        // 90 frames are 1.5 s, longer than the 1 s set as parameter 0, so the action has ended by
        // itself before it is checked below.
        Step(c, 90);
        // A second of ticks of 2 every 0.25 s.
        const float lost = 100.0f - c->GetHealth();
        if (k.bleeds)
        {
            EXPECT_GE(lost, 6.0f);
            EXPECT_LE(lost, 8.0f);
            EXPECT_EQ(std::fmod(lost, 2.0f), 0.0f);
        }
        else
            EXPECT_EQ(lost, 0.0f);
        EXPECT_FALSE(c->GetActions().IsRunning(ACTION_BLEEDING));
        c->GetActions().StopAll();
    }
    // The script ran once at the end of each bleeding, not for the immune turret.
    EXPECT_EQ(scripts->Eval("bled", nullptr).ToInt(), 2);
}

TEST_F(AfflictionsTest, RadiationLastsWhileTheAuraRefreshesItAndItsTimeAfter)
{
    // The radioactive creature, and a player 3 units away.
    actionsManager->RegisterModel(5);
    Actions::ActionData* aura = Define(5, {ACTION_RADIATION_AURA, 1, {}});
    aura->SetParam(0, 5.0f); // range
    aura->SetParam(1, 2.0f); // damage per tick
    actionsManager->RegisterModel(96);
    // The last value marks the action as refreshable, so an exposure during a running radiation
    // can renew its time.
    Actions::ActionData* radiation = Define(96, {ACTION_RADIATION, 1, {}, 0.0f, true});
    radiation->SetParam(0, 1.5f); // lasts 1.5 s from the latest exposure
    actionsManager->SortActions();
    actionsManager->Initialize();
    Character* source = MakeWithID(5, 40, "Source");
    Player* hero = MakePlayer(96, 41);
    game->SetLocalPlayer(41, 0);
    game->GetPlayerSlot(0).character = hero;
    hero->Set("Pos", SValue::FromVector3(Vector3{3.0f, 0.0f, 0.0f}));
    source->GetActions().Request(ACTION_RADIATION_AURA);
    bool irradiated = false;
    for (int i = 0; i < 60 * 4; ++i)
    {
        // The source steps first, so an exposure it hands out is there for the player's step in
        // the same frame.
        Step(source, 1);
        Step(hero, 1);
        irradiated = irradiated || hero->GetActions().IsRunning(ACTION_RADIATION);
        // From 1.5 s on there has to be no gap: an exposure comes each second and lasts 1.5 s,
        // which leaves half a second of overlap.
        if (i > 90) // refreshed every second while in range
        {
            EXPECT_TRUE(hero->GetActions().IsRunning(ACTION_RADIATION)) << i;
        }
    }
    EXPECT_TRUE(irradiated);
    EXPECT_LT(hero->GetHealth(), 100.0f);
    // Out of range: it lasts at most its 1.5 s more.
    hero->Set("Pos", SValue::FromVector3(Vector3{30.0f, 0.0f, 0.0f}));
    // 3 s is twice the time one exposure lasts, and at 30 units the player is far beyond the range
    // of 5, so nothing can renew it.
    for (int i = 0; i < 60 * 3; ++i)
    {
        Step(source, 1);
        Step(hero, 1);
    }
    EXPECT_FALSE(hero->GetActions().IsRunning(ACTION_RADIATION));
    // The slot holds a plain pointer, so it is cleared before teardown.
    game->GetPlayerSlot(0).character = nullptr;
}

} // namespace Keystone::Test
