/*
 * Tests the layer that maps an action type to its name, its packed run parameter and the function
 * that steps it, along with the script calls for action effects. Each creature type selects one of
 * two implementation tables, and StepSlot runs the selected function and the default state changes
 * on a single instance. Some tests build such an instance by hand to examine one step alone, while
 * others queue requests and let Update start and step them. The effect tests define script
 * functions that record their arguments, then read the record back.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "game/combat/actions/ActionEffects.h"
#include "game/combat/actions/ActionTables.h"
#include "game/combat/actions/Implementations.h"
#include "tests/game/combat/actions/ActionsTestSupport.h"

namespace Keystone::Test
{

class ActionTablesTest : public ActionsFixture
{
};

// Type numbers run from 0 to 51, and the first number past the end gives null instead of a
// placeholder text.
TEST_F(ActionTablesTest, EveryTypeHasItsName)
{
    EXPECT_STREQ(Actions::GetActionTypeName(0), "ACTION_IDLE");
    EXPECT_STREQ(Actions::GetActionTypeName(31), "ACTION_TURN");
    EXPECT_STREQ(Actions::GetActionTypeName(44), "ACTION_SHOOT_11");
    EXPECT_STREQ(Actions::GetActionTypeName(51), "ACTION_SAY");
    EXPECT_EQ(Actions::GetActionTypeName(52), nullptr);
}

TEST_F(ActionTablesTest, PackingsOfRunArguments)
{
    Character* c = MakeOwner(5);
    c->SetYaw(90.5f);
    // The expected words come from the yaw and forward vector read back from the character, so
    // they match whatever the setter stored, bit for bit.
    const float yaw = c->GetYaw();
    const Vector2 forward = c->GetForward();
    // Copies the bits of a float into a word. Parameters are compared as raw words, so there is no
    // rounding tolerance.
    const auto f = [](float v)
    {
        uint32_t w;
        std::memcpy(&w, &v, sizeof(w));
        return w;
    };
    // Goes through SetHalf so that the expected value doesn't depend on how the halves lie inside
    // the words.
    const auto halves = [](int16_t a, int16_t b, int16_t c2, int16_t d)
    {
        ActionParam p;
        p.SetHalf(0, a);
        p.SetHalf(1, b);
        p.SetHalf(2, c2);
        p.SetHalf(3, d);
        return p;
    };
    struct Case
    {
        int32_t type;
        ActionArgs args;
        ActionParam expected;
    };
    // Adds the arguments one by one, since a list may mix integers and reals, as a script call
    // can.
    const auto args = [](std::initializer_list<ActionArg> list)
    {
        ActionArgs a;
        for (const ActionArg& v : list)
            a.Add(v);
        return a;
    };
    // Most types store their arguments directly, but some put the owner's yaw in front or use its
    // forward vector. For the animation type a yaw of 90.5 gives 90.5 * 0.35277778 = 31.93, cut to
    // 31, and the real 2.55 becomes 25, which is tenths with the rest cut off. The type also
    // decides the format: 7 is stored as the bits of 7.0 for radiation, but 1 stays an integer for
    // the weapon change.
    const Case cases[] = {
        {ACTION_IDLE, args({}), ActionParam{{f(yaw), 0}}},
        {ACTION_SHOOT, args({3}), ActionParam{{f(yaw), 3}}},
        {ACTION_SHOOT_11, args({-2}), ActionParam{{f(yaw), uint32_t(-2)}}},
        {ACTION_PLAY_ANIMATION, args({1, 1, 0.0}),
         halves(static_cast<int16_t>(static_cast<int32_t>(yaw * 0.35277778f)), 1, 1, 0)},
        {ACTION_PLAY_ANIMATION, args({2, 0, 2.55}),
         halves(static_cast<int16_t>(static_cast<int32_t>(yaw * 0.35277778f)), 2, 0, 25)},
        {ACTION_ROLL, args({2.5}), ActionParam{{f(2.5f), 0}}},
        {ACTION_RADIATION, args({7}), ActionParam{{f(7.0f), 0}}},
        {ACTION_CHANGE_WEAPON, args({1}), ActionParam{{1, 0}}},
        {ACTION_CARRIED, args({2.9}), ActionParam{{2, 0}}}, // a real read as an integer: truncated
        {ACTION_BODY_HEAT, args({3.5, 7}), ActionParam{{f(3.5f), 7}}},
        {ACTION_CARRY, args({4, 5}), ActionParam{{4, 5}}},
        {ACTION_STAGE_CHANGE, args({2, 3}), ActionParam{{2, 3}}},
        {ACTION_WARP, args({1.5, -2.5}), ActionParam{{f(1.5f), f(-2.5f)}}},
        {ACTION_ULTRA, args({}), ActionParam{{f(forward.x * 8.0f), f(forward.y * 8.0f)}}},
        {ACTION_SAY, args({3}), ActionParam{{3, 0}}},
        {ACTION_CHANGE_WEAPON, args({}), ActionParam{{0, 0}}}, // missing arguments read 0
    };
    for (const Case& k : cases)
    {
        // The packing takes the character's actions as well as the arguments because it may need
        // the owner's yaw or direction.
        const ActionParam packed = Actions::PackParam(c->GetActions(), k.type, k.args);
        EXPECT_EQ(packed.words[0], k.expected.words[0]) << Actions::GetActionTypeName(k.type);
        EXPECT_EQ(packed.words[1], k.expected.words[1]) << Actions::GetActionTypeName(k.type);
    }
    // Run packs the same way and queues the parameter with the request.
    EXPECT_TRUE(c->GetActions().Run(ACTION_PLAY_ANIMATION, 1, 1, 0.0));
    // No update has run yet, so the request is still waiting with its parameter. The assertion
    // protects the dereferences below.
    ASSERT_NE(c->GetActions().FindRequestParam(ACTION_PLAY_ANIMATION), nullptr);
    EXPECT_EQ(c->GetActions().FindRequestParam(ACTION_PLAY_ANIMATION)->GetHalf(0),
              static_cast<int16_t>(static_cast<int32_t>(yaw * 0.35277778f)));
    EXPECT_EQ(c->GetActions().FindRequestParam(ACTION_PLAY_ANIMATION)->GetHalf(1), 1);
}

TEST_F(ActionTablesTest, BossesUseTheSecondTable)
{
    struct Case
    {
        int32_t type;
        bool differs;
    };
    // A false flag is a check too: both tables must then hold the very same function, not just
    // similar ones.
    const Case cases[] = {{ACTION_IDLE, true},    {ACTION_MELEE, true},   {ACTION_MELEE_3, true},
                          {ACTION_SHOOT, true},   {ACTION_SHOOT_6, true}, {ACTION_MOVE, false},
                          {ACTION_MOVE_3, false}, {ACTION_TURN, false}};
    for (const Case& k : cases)
    {
        EXPECT_NE(Actions::GetImplementation(1, k.type), nullptr) << k.type;
        EXPECT_EQ(Actions::GetImplementation(1, k.type) != Actions::GetImplementation(2, k.type), k.differs)
            << k.type;
    }
    // Shared entries: one walk for the four walking sets, one shooting per table for 7 and 35-44.
    EXPECT_EQ(Actions::GetImplementation(1, ACTION_MOVE), Actions::GetImplementation(1, ACTION_MOVE_4));
    EXPECT_EQ(Actions::GetImplementation(2, ACTION_SHOOT), Actions::GetImplementation(2, ACTION_SHOOT_2));
    // A boss handed a voice command takes the default step; the players' table says it.
    EXPECT_NE(Actions::GetImplementation(1, ACTION_SAY), nullptr);
    EXPECT_NE(Actions::GetImplementation(2, ACTION_SAY), nullptr);
    EXPECT_NE(Actions::GetImplementation(1, ACTION_SAY), Actions::GetImplementation(2, ACTION_SAY));
    // Type 29 lies between 28 and 30 but uses the first table, so the second one is chosen by
    // single types and not by a range.
    for (int32_t creature : {28, 30, 33, 34, 35})
        EXPECT_EQ(Actions::TableOf(creature), 2) << creature;
    for (int32_t creature : {5, 29, 96})
        EXPECT_EQ(Actions::TableOf(creature), 1) << creature;
}

TEST_F(ActionTablesTest, ASayingBossOnlyTakesTheDefaultStep)
{
    // Type 51 is ACTION_SAY, listed with the idle type 0 as its partner.
    DefineAll(28, {{0, 0, {51}}, {51, 5, {0}}});
    Character* boss = MakeOwner(28, "Boss");
    boss->GetActions().Run(ACTION_SAY, 2);
    // The first update starts the queued request. With nothing but default transitions the action
    // has to end by itself within the two updates that follow.
    boss->GetActions().Update(0.1f, true);
    EXPECT_TRUE(boss->GetActions().IsRunning(ACTION_SAY));
    boss->GetActions().Update(0.1f, true);
    boss->GetActions().Update(0.1f, true);
    EXPECT_FALSE(boss->GetActions().IsRunning(ACTION_SAY));
}

// A mask bit stands for the type of the same number. Shooting is 7 and melee is 6, so 0x60 sets
// bits 5 and 6, and 0xa0 sets bits 5 and 7. Shooting, charging and melee each ban the other two,
// never themselves. In states 40 and 50 the ban is lifted, and ACTION_SHOOT_2 bans nothing even in
// state 20.
TEST_F(ActionTablesTest, WeaponActionsBanEachOtherInTheirMainPhaseOnly)
{
    DefineAll(5, {{ACTION_SHOOT, 5, {}, 1.0f},
                  {ACTION_CHARGE, 4, {}, 1.0f},
                  {ACTION_MELEE, 3, {}, 1.0f},
                  {ACTION_SHOOT_2, 2, {}, 1.0f}});
    Character* c = MakeOwner(5);
    CharacterActions& actions = c->GetActions();
    struct Case
    {
        int32_t type;
        int32_t state;
        uint64_t banned;
    };
    const Case cases[] = {{ACTION_SHOOT, 20, 0x60},  {ACTION_SHOOT, 21, 0x60}, {ACTION_SHOOT, 50, 0},
                          {ACTION_CHARGE, 20, 0xc0}, {ACTION_MELEE, 0, 0xa0},  {ACTION_MELEE, 40, 0},
                          {ACTION_SHOOT_2, 20, 0}};
    // Steps that do nothing replace the real ones, so the mask depends only on the type and state
    // handed to StepSlot.
    for (int32_t type : {ACTION_SHOOT, ACTION_CHARGE, ACTION_MELEE, ACTION_SHOOT_2})
        Actions::SetImplementation(1, type, [](CharacterActions&, ActionInstance&) { return true; });
    // All cases share one character, so the mask has to be rebuilt before each one; otherwise bits
    // from the previous case could remain.
    for (const Case& k : cases)
    {
        actions.StepRunning(0.0f, 0); // rebuilds the banned mask (nothing runs)
        // This instance is in none of the character's running slots. It needs its data and state
        // filled in before it can be stepped.
        ActionInstance instance;
        instance.data = actionsManager->GetActionAt(5, k.type);
        instance.state = k.state;
        Actions::StepSlot(actions, instance, 0.1f);
        EXPECT_EQ(actions.GetBannedMask(), k.banned) << k.type << " in " << k.state;
    }
}

// Which table stepped type 3, counted by the two stand-ins below.
int g_OwnTableSteps = 0;
int g_BossTableSteps = 0;

// The table must be looked up again for each entry. If it were picked once per pass, type 3 would
// still be stepped by the first table and the counters would read 1 and 0.
TEST_F(ActionTablesTest, AStepThatMakesTheOwnerABossHandsTheNextEntryToTheBossTable)
{
    // Each type lists the other as a partner, so both can run in the same pass.
    DefineAll(5, {{2, 5, {3}}, {3, 4, {2}}});
    // The counters are globals because lambdas without captures can't reach locals. They outlive a
    // test, so a repeated run has to start from zero.
    g_OwnTableSteps = 0;
    g_BossTableSteps = 0;
    // Type 2, started first, turns its owner into a boss in its step; type 3 comes after it in
    // the same pass.
    Actions::SetImplementation(1, 2, [](CharacterActions& actions, ActionInstance&) {
        actions.GetOwner()->SetCreatureType(28);
        return true;
    });
    // The increment sits inside the comparison, so the step counts itself and still returns true.
    Actions::SetImplementation(1, 3, [](CharacterActions&, ActionInstance&) { return ++g_OwnTableSteps > 0; });
    Actions::SetImplementation(2, 3, [](CharacterActions&, ActionInstance&) { return ++g_BossTableSteps > 0; });
    Character* c = MakeOwner(5);
    CharacterActions& actions = c->GetActions();
    actions.Request(2);
    actions.Request(3);
    // One update both starts the two requests and steps them, which is why a single count is
    // expected afterwards.
    actions.Update(0.1f, true);
    ASSERT_TRUE(actions.IsRunning(2));
    ASSERT_TRUE(actions.IsRunning(3));
    EXPECT_EQ(g_OwnTableSteps, 0);
    EXPECT_EQ(g_BossTableSteps, 1);
}

// Without a cooldown the states go 0, 20, 40, 60. With one, 20 leads to 50, which holds until the
// cooldown has passed and then goes to 60. State 40 ends the action either way, and a state the
// default doesn't know, such as 25, is left alone.
TEST_F(ActionTablesTest, DefaultTransitions)
{
    DefineAll(5, {{2, 5, {}, 0.0f}, {3, 5, {}, 0.5f}});
    // Both types leave every step to the default.
    Actions::SetImplementation(1, 2, &Actions::NoAction);
    Actions::SetImplementation(1, 3, &Actions::NoAction);
    Character* c = MakeOwner(5);
    struct Case
    {
        int32_t type;
        int32_t state;
        float elapsed;
        int32_t next;
    };
    // Type 3 has a cooldown of 0.5 s. An elapsed time of 0.3 s stays below it even with the 0.1 s
    // step added, so state 50 holds, while 0.5 s is enough to leave it.
    const Case cases[] = {
        {2, 0, 0.3f, 20},  {2, 10, 0.0f, 20}, {2, 70, 0.0f, 20}, {2, 20, 0.0f, 40}, // no cooldown: ending
        {3, 20, 0.0f, 50}, {2, 40, 0.0f, 60}, {3, 40, 0.0f, 60}, {3, 50, 0.3f, 50}, // cooldown still ahead
        {3, 50, 0.5f, 60}, {2, 25, 0.0f, 25},
    };
    for (const Case& k : cases)
    {
        ActionInstance instance;
        instance.data = actionsManager->GetActionAt(5, k.type);
        instance.state = k.state;
        instance.elapsed = k.elapsed;
        Actions::StepSlot(c->GetActions(), instance, 0.1f);
        EXPECT_EQ(instance.state, k.next) << k.type << " from " << k.state;
    }
}

// ---------------------------------------------------------------------------------------
// Action effects

TEST_F(ActionTablesTest, EffectTextsAsTheScriptsReceiveThem)
{
    EXPECT_EQ(Actions::LaunchActionFXText(9, "Bip01 Spine1", -1, 10.0f),
              "LaunchActionFX(9, 'Bip01 Spine1', -1, 10.000000)");
    // A null bone must become a bare nil; in quotes the script would receive a string.
    EXPECT_EQ(Actions::LaunchActionFXText(6, nullptr, 2, 0.5f), "LaunchActionFX(6, nil, 2, 0.500000)");
    // The last number has two decimals here, but six in the launch call.
    EXPECT_EQ(Actions::StopActionFXText(17, -1, 0.5f), "StopActionFX(17, -1, 0.50)");
    // The query takes only the type and fills in the bone, the -1 and the 10 itself.
    EXPECT_EQ(Actions::HasActionFXText(25), "HasActionFX(25, 'Bip01 Spine1', -1, 10.000000)");
}

TEST_F(ActionTablesTest, EffectCallsRunInTheCharactersContext)
{
    // The script functions write their arguments into one string, and this.Name shows which object
    // the call ran on.
    scripts->RunNow("calls = ''\n"
                    "function LaunchActionFX(t, b, k, d) calls = calls .. 'L' .. t .. b .. k .. d .. "
                    "this.Name .. ';' end\n"
                    "function StopActionFX(t, k, f) calls = calls .. 'S' .. t .. k .. f .. ';' end\n"
                    "function HasActionFX(t, b, k, d) return t == 25 end\n",
                    nullptr);
    DefineAll(5, {{ACTION_SHIELD, 0, {}}, {ACTION_BLEEDING, 0, {}}, {ACTION_RADIATION, 0, {}}});
    Character* c = MakeOwner(5, "Shielded");
    ActionInstance shield;
    shield.data = actionsManager->GetActionAt(5, ACTION_SHIELD);
    ActionInstance bleeding;
    bleeding.data = actionsManager->GetActionAt(5, ACTION_BLEEDING);
    ActionInstance radiation;
    radiation.data = actionsManager->GetActionAt(5, ACTION_RADIATION);
    Actions::LaunchActionFX(shield, Actions::kActionFXBone, -1, 10.0f, *c);
    Actions::StopActionFX(-1, 0.5f, bleeding, *c);
    // The fields are joined without separators: -110 is -1 followed by 10, and -10.5 is -1
    // followed by 0.5. The numbers 9 and 17 are the types of the shield and bleeding actions.
    EXPECT_EQ(scripts->Eval("calls", nullptr).ToStdString(), "L9Bip01 Spine1-110Shielded;S17-10.5;");
    // The script function answers true for type 25 alone, so this shows that the type and the
    // result both get through.
    EXPECT_TRUE(Actions::HasActionFX(radiation, *c));
    EXPECT_FALSE(Actions::HasActionFX(shield, *c));
    // The script text of an action runs once whole, however long the designer made it.
    std::string script = "long = 0\n";
    // The text grows to about 6400 characters. If it were cut short, fewer additions would run and
    // the count would fall below 400.
    for (int i = 0; i < 400; ++i)
        script += "long = long + 1\n";
    shield.data->Set("Script", SValue::FromString(script.c_str()));
    Actions::RunActionScript(shield, *c);
    EXPECT_EQ(scripts->Eval("long", nullptr).ToInt(), 400);
}

TEST_F(ActionTablesTest, CameraEventsRunOnTheCharacter)
{
    Character* c = MakeOwner(5, "Filmed");
    // Other owners may hold references too, so the test compares against this count and not a
    // fixed number.
    const int32_t before = c->GetRefCount();
    int32_t during = 0;
    {
        // The listener holds one reference to the character for as long as it lives.
        Actions::CameraEventListener listener(c);
        EXPECT_EQ(c->GetRefCount(), before + 1);
        // Calling through the base type checks that the override is the one reached.
        CameraPathEventListener& base = listener;
        EXPECT_EQ(base.OnEvent("seen = this.Name"), 0);
        EXPECT_EQ(scripts->Eval("seen", nullptr).ToStdString(), "Filmed");
        during = c->GetRefCount(); // the script's own handle on the character may stay a while
    }
    // Leaving the block destroys the listener, which must give back exactly its own reference.
    // Comparing with the count before the block would fail if the script still holds the
    // character.
    EXPECT_EQ(c->GetRefCount(), during - 1);
}

} // namespace Keystone::Test
