#include <gtest/gtest.h>

#include "game/combat/CharacterActions.h"
#include "tests/game/combat/actions/ActionsTestSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{

class CharacterActionsTest : public ActionsFixture
{
protected:
    void SetUp() override
    {
        ActionsFixture::SetUp();
        // Every type the tables use holds its main phase for a second.
        for (int32_t type : {0, 2, 3, 4, 6, 7, 9, 11, 14, 17})
            Actions::SetImplementation(1, type, &HoldForASecond);
    }
};

// Every definition couples with the idle and the idle with everything, unless a row says
// otherwise, so that the rows speak about their own types.
ActionDef Idle()
{
    ActionDef idle{0, 0, {}};
    for (int32_t t = 1; t < 52; ++t)
        idle.couples.push_back(t);
    return idle;
}

TEST_F(CharacterActionsTest, MaskAlgebra)
{
    struct Step
    {
        std::vector<int32_t> requests;
        float dt;
        uint64_t running; // without the idle bit, except where the row is about the idle
        uint64_t cooldown;
    };
    struct Row
    {
        const char* name;
        std::vector<ActionDef> defs;
        std::vector<Step> steps;
        bool withIdleBit = false;
    };
    const auto m = [](std::initializer_list<int32_t> types) { return Mask(types); };
    const std::vector<Row> rows = {
        {"nothing requested: the idle alone", {Idle()}, {{{}, 0.1f, m({0}), 0}, {{}, 0.1f, m({0}), 0}}, true},
        {"couples both ways: run together",
         {Idle(), {2, 5, {0, 3}}, {3, 3, {0, 2}}},
         {{{2, 3}, 0.1f, m({2, 3}), 0}}},
        {"the lower one waits unless the higher one couples with it",
         {Idle(), {2, 5, {0}}, {3, 3, {0, 2}}},
         {{{2, 3}, 0.1f, m({2}), 0}}},
        {"the higher priority stops the running lower one",
         {Idle(), {2, 5, {0}}, {3, 3, {0}}},
         {{{3}, 0.1f, m({3}), 0}, {{2}, 0.1f, m({2}), 0}}},
        {"a running current action keeps its place against a lower request",
         {Idle(), {2, 5, {0}}, {3, 3, {0}}},
         {{{2}, 0.1f, m({2}), 0}, {{3}, 0.1f, m({2}), 0}, {{3}, 0.1f, m({2}), 0}}},
        {"a ban keeps a request from starting; the ban alone stops nothing",
         {Idle(), {7, 5, {0, 6}}, {6, 4, {0, 7}}},
         {{{7}, 0.1f, m({7}), 0}, {{6}, 0.1f, m({7}), 0}, {{6, 7}, 0.1f, m({7}), 0}}},
        {"cooldown: not running, not startable, then gone",
         {Idle(), {2, 5, {0}, 0.5f}},
         {{{2}, 0.1f, m({2}), 0},
          {{}, 1.0f, 0, m({2})},
          {{2}, 0.1f, 0, m({2})},
          {{2}, 0.5f, 0, 0},
          {{2}, 0.1f, m({2}), 0}}},
        {"without a request the action still finishes its main phase",
         {Idle(), {2, 5, {0}}},
         {{{2}, 0.1f, m({2}), 0}, {{}, 0.5f, m({2}), 0}, {{}, 0.5f, m({2}), 0}, {{}, 0.1f, 0, 0}}},
        {"continuous: re-admitted while ending, restarts in place",
         {Idle(), {2, 5, {0}, 0.0f, false, true}},
         {{{2}, 0.1f, m({2}), 0}, {{2}, 1.0f, m({2}), 0}, {{2}, 0.1f, m({2}), 0}}},
        {"not continuous: ends, then starts anew",
         {Idle(), {2, 5, {0}}},
         {{{2}, 0.1f, m({2}), 0}, {{2}, 1.0f, m({2}), 0}, {{2}, 0.1f, 0, 0}, {{2}, 0.1f, m({2}), 0}}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        actionsManager->Clear();
        actionsManager->RegisterModel(5);
        for (const ActionDef& def : row.defs)
            Define(5, def);
        actionsManager->SortActions();
        actionsManager->Initialize();
        Character* c = MakeOwner(5, row.name);
        CharacterActions& actions = c->GetActions();
        int stepIndex = 0;
        for (const Step& step : row.steps)
        {
            for (int32_t type : step.requests)
                actions.Run(type);
            actions.Update(step.dt, true);
            const uint64_t ignore = row.withIdleBit ? 0 : 1;
            EXPECT_EQ(actions.GetRunningMask() & ~ignore, step.running) << "step " << stepIndex;
            EXPECT_EQ(actions.GetCooldownMask(), step.cooldown) << "step " << stepIndex;
            ++stepIndex;
        }
    }
}

TEST_F(CharacterActionsTest, QueueableRequestsWaitOthersAreForgotten)
{
    DefineAll(5, {Idle(), {2, 5, {0}}, {3, 3, {0}, 0.0f, false, false, true}, {4, 3, {0}}});
    Character* c = MakeOwner(5);
    CharacterActions& actions = c->GetActions();
    actions.Run(2);
    actions.Update(0.1f, true);
    ActionParam param;
    param.SetInt(0, 77);
    actions.Request(3, &param); // queueable, cannot run beside 2
    actions.Request(4);         // not queueable
    actions.Update(0.1f, true);
    EXPECT_FALSE(actions.IsRunning(3));
    EXPECT_FALSE(actions.IsRunning(4));
    // The queued request stays with its parameter; the running action is requested again.
    EXPECT_TRUE(actions.IsRequested(3));
    EXPECT_FALSE(actions.IsRequested(4));
    EXPECT_EQ(actions.GetRequestMask(), actions.GetRunningMask() ^ Mask({3}));
    ASSERT_NE(actions.FindRequestParam(3), nullptr);
    EXPECT_EQ(actions.FindRequestParam(3)->GetInt(0), 77);
    // 2 is requested again by every selection while 3 waits; once 2 is stopped, 3 starts with
    // the parameter it was queued with.
    for (int i = 0; i < 20; ++i)
        actions.Update(0.1f, true);
    EXPECT_TRUE(actions.IsRunning(2));
    EXPECT_TRUE(actions.IsRequested(3));
    actions.Stop(2);
    actions.Update(0.1f, true);
    ASSERT_TRUE(actions.IsRunning(3));
    ASSERT_NE(actions.FindRunning(3), nullptr);
    EXPECT_EQ(actions.FindRunning(3)->param.GetInt(0), 77);
    // Without queued requests the request mask is empty after a selection.
    actions.Update(0.1f, true);
    EXPECT_EQ(actions.GetRequestMask() & ~actions.GetRunningMask(), 0u);
}

TEST_F(CharacterActionsTest, RefreshableRestartsItsMainPhaseOnlyAfterHalfItsDuration)
{
    static int refreshes;
    refreshes = 0;
    Actions::SetImplementation(1, 2,
                               [](CharacterActions& a, ActionInstance& i)
                               {
                                   if (i.state == ActionInstance::kRefreshed)
                                   {
                                       ++refreshes;
                                       i.elapsed = 0.0f;
                                       i.state = ActionInstance::kRunning;
                                       return true;
                                   }
                                   return HoldForASecond(a, i);
                               });
    DefineAll(5, {Idle(), {2, 5, {0}, 0.0f, true}});
    Character* c = MakeOwner(5);
    CharacterActions& actions = c->GetActions();
    actions.Run(2);
    actions.Update(0.1f, true);
    actions.Run(2);
    actions.Update(0.3f, true); // elapsed 0 at the selection: before half
    actions.Run(2);
    actions.Update(0.3f, true); // elapsed 0.3: still before half
    EXPECT_EQ(refreshes, 0);
    actions.Run(2);
    actions.Update(0.1f, true); // elapsed 0.6: restarts in place
    EXPECT_EQ(refreshes, 1);
    int entries = 0;
    for (CharacterActions::Position p = actions.GetCurrent(); p.slot >= 0; p = actions.GetNext(p))
        entries += actions.GetInstance(p.slot).GetType() == 2 ? 1 : 0;
    EXPECT_EQ(entries, 1);
}

TEST_F(CharacterActionsTest, FullPoolsDropTheSeventh)
{
    ActionDef idle = Idle();
    std::vector<ActionDef> defs = {idle};
    DefineAll(5, {Idle(),
                  {2, 9, {0, 3, 4, 9, 11, 14, 17}},
                  {3, 8, {0, 2, 4, 9, 11, 14, 17}},
                  {4, 7, {0, 2, 3, 9, 11, 14, 17}},
                  {9, 6, {0, 2, 3, 4, 11, 14, 17}},
                  {11, 5, {0, 2, 3, 4, 9, 14, 17}},
                  {14, 4, {0, 2, 3, 4, 9, 11, 17}},
                  {17, 3, {0, 2, 3, 4, 9, 11, 14}}});
    Character* c = MakeOwner(5);
    CharacterActions& actions = c->GetActions();
    ActionParam param;
    for (int32_t t : {2, 3, 4, 9, 11, 14, 17})
        actions.Request(t, &param);
    EXPECT_EQ(actions.GetRequests().count, 6); // the seventh parameter is dropped, its bit stays
    EXPECT_TRUE(actions.IsRequested(17));
    actions.Update(0.1f, true);
    EXPECT_EQ(actions.GetRunningPool().count, 6);
}

TEST_F(CharacterActionsTest, FactorsFoldPauseAndThinkPeriod)
{
    DefineAll(5, {Idle(), {2, 5, {0, 3}}, {3, 4, {0, 2}}});
    Actions::ActionData* two = actionsManager->GetActionAt(5, 2);
    Actions::ActionData* three = actionsManager->GetActionAt(5, 3);
    two->Set("HitFactor", SValue::FromFloat(0.5f));
    two->Set("TranslationFactor", SValue::FromFloat(0.5f));
    three->Set("HitFactor", SValue::FromFloat(0.25f));
    three->Set("TranslationFactor", SValue::FromFloat(0.5f));
    three->Set("RotationFactor", SValue::FromFloat(3.0f));
    three->Set("RepelEnabled", SValue::FromBool(false));
    Character* c = MakeOwner(5);
    CharacterActions& actions = c->GetActions();
    EXPECT_EQ(actions.hitFactor, 0.0f);
    actions.Run(2);
    actions.Run(3);
    actions.Update(0.01f, false);
    EXPECT_EQ(actions.hitFactor, 0.25f); // the smallest
    EXPECT_EQ(actions.translationFactor, 0.25f);
    EXPECT_EQ(actions.rotationFactor, 3.0f);
    EXPECT_FALSE(actions.repelEnabled);
    EXPECT_EQ(actions.GetThinkTimer(), CharacterActions::kThinkPeriod);
    actions.Update(0.1f, false); // within the think period: stepped, not selected
    EXPECT_NEAR(actions.GetThinkTimer(), 0.025f, 1e-6f);
    // Paused: nothing advances, the factors are 0.
    actions.SetPauseTime(0.5f);
    const float elapsed = actions.FindRunning(2)->elapsed;
    actions.Update(0.25f, false);
    actions.Update(0.25f, false);
    EXPECT_EQ(actions.FindRunning(2)->elapsed, elapsed);
    EXPECT_EQ(actions.hitFactor, 0.0f);
    EXPECT_EQ(actions.translationFactor, 0.0f);
    EXPECT_EQ(actions.rotationFactor, 0.0f);
    actions.Update(0.25f, false); // the pause runs out: the selection follows
    EXPECT_EQ(actions.GetPauseTime(), 0.0f);
    EXPECT_EQ(actions.hitFactor, 0.25f);
}

TEST_F(CharacterActionsTest, BeforeInitializeOrWithoutAModelEverythingStops)
{
    actionsManager->RegisterModel(5);
    Define(5, Idle());
    Define(5, {2, 5, {0}});
    actionsManager->SortActions();
    Character* c = MakeOwner(5);
    CharacterActions& actions = c->GetActions();
    actions.Run(2);
    actions.Update(0.1f, true);
    EXPECT_EQ(actions.GetRunningMask(), 0u);
    EXPECT_EQ(actions.GetRequestMask(), 0u);
    actionsManager->Initialize();
    actions.Run(2);
    actions.Update(0.1f, true);
    EXPECT_TRUE(actions.IsRunning(2));
    Character* bare = MakeOwner(5, "Bare", false);
    bare->GetActions().Run(2);
    bare->GetActions().Update(0.1f, true);
    EXPECT_EQ(bare->GetActions().GetRunningMask(), 0u);
}

TEST_F(CharacterActionsTest, TypesOutsideTheTablesAreRefused)
{
    LogCapture log;
    Character* c = MakeOwner(5);
    CharacterActions& actions = c->GetActions();
    CharacterActions bare;
    EXPECT_FALSE(bare.Run(3)); // no owner
    // Taking a model asked for the spawn action already; the refusals add nothing to that.
    const uint64_t before = actions.GetRequestMask();
    for (int32_t type : {52, 63, 64, -1, 1000})
    {
        EXPECT_FALSE(actions.Run(type)) << type;
        actions.Request(type);
    }
    EXPECT_EQ(actions.GetRequestMask(), before);
    EXPECT_EQ(log.Count("is not one of the 52"), 10);
    actions.SetReceivedRequestMask(~uint64_t(0));
    EXPECT_EQ(actions.GetReceivedRequestMask(), Actions::kKnownTypesMask);
    EXPECT_TRUE(log.Contains("names types beyond 51"));
    // Stop of a type that is not running only clears its request bit.
    actions.Request(9);
    actions.Stop(9);
    EXPECT_FALSE(actions.IsRequested(9));
}

TEST_F(CharacterActionsTest, StageRequests)
{
    struct Case
    {
        int32_t creature;
        int32_t stage;
        int32_t extra;
    };
    const Case cases[] = {{28, 2, 33}, {28, 3, 34}, {30, 1, 33}, {35, 3, 35}, {5, 2, -1}, {33, 4, -1}};
    for (const Case& k : cases)
    {
        CharacterActions actions;
        actions.SetRequestFlags(k.creature, k.stage);
        uint64_t expected = Mask({ACTION_MOVE});
        if (k.extra >= 0)
            expected |= uint64_t(1) << k.extra;
        EXPECT_EQ(actions.GetRequestMask(), expected) << k.creature << " " << k.stage;
    }
}

// What an instance owns beyond its words goes with it, however it leaves the pool.
class CountedOwned : public ActionOwned
{
public:
    explicit CountedOwned(int* alive) : m_Alive(alive) { ++*m_Alive; }
    ~CountedOwned() override { --*m_Alive; }

private:
    int* m_Alive;
};

TEST_F(CharacterActionsTest, TheOwningSlotIsFreedWhenTheEntryLeaves)
{
    static int alive;
    alive = 0;
    Actions::SetImplementation(1, 2,
                               [](CharacterActions& a, ActionInstance& i)
                               {
                                   if (i.state == ActionInstance::kStarted)
                                       i.owned = std::make_unique<CountedOwned>(&alive);
                                   return HoldForASecond(a, i);
                               });
    DefineAll(5, {Idle(), {2, 5, {0}}});
    Character* c = MakeOwner(5);
    CharacterActions& actions = c->GetActions();
    actions.Run(2);
    actions.Update(0.1f, true);
    EXPECT_EQ(alive, 1);
    actions.StopAll(); // drops the entry unstepped to the end
    EXPECT_EQ(alive, 0);
    actions.Run(2);
    actions.Update(0.1f, true);
    EXPECT_EQ(alive, 1);
    for (int i = 0; i < 5; ++i)
        actions.Update(0.5f, true); // finished and removed by stepping
    EXPECT_EQ(alive, 0);
}

// The manager may clear or replace its records while characters run them: the running actions
// keep the record they started with until they leave the pool (run under ASan, a freed record
// read here would stop the test).
TEST_F(CharacterActionsTest, ClearingOrReplacingRecordsLeavesRunningActionsSound)
{
    struct Case
    {
        const char* name;
        bool clear; // else the running type is registered again
    };
    for (const Case& k : {Case{"the manager clears its tables", true}, Case{"the record is replaced", false}})
    {
        DefineAll(5, {Idle(), {2, 5, {0}, 0.5f}});
        Character* c = MakeOwner(5, k.name);
        CharacterActions& actions = c->GetActions();
        actions.Run(2);
        actions.Update(0.1f, true);
        ASSERT_TRUE(actions.IsRunning(2)) << k.name;
        const Actions::ActionData* before = actions.FindRunning(2)->data;
        if (k.clear)
        {
            actionsManager->Clear();
            // Not initialised any more: the next step stops everything, reading the old record.
            actions.Update(0.1f, true);
            EXPECT_EQ(actions.GetRunningMask(), 0u) << k.name;
            EXPECT_EQ(actions.GetRunningPool().count, 0) << k.name;
        }
        else
        {
            Define(5, {2, 7, {0}, 0.25f});
            actionsManager->SortActions();
            // The running entry steps on with its own record, into its own cooldown, and leaves.
            EXPECT_EQ(actions.FindRunning(2)->data, before) << k.name;
            for (int i = 0; i < 20; ++i)
                actions.Update(0.1f, true);
            EXPECT_EQ(actions.FindRunning(2), nullptr) << k.name;
            // The new record runs the next request.
            actions.Run(2);
            actions.Update(0.1f, true);
            ASSERT_TRUE(actions.IsRunning(2)) << k.name;
            EXPECT_EQ(actions.FindRunning(2)->data, actionsManager->GetActionAt(5, 2)) << k.name;
            EXPECT_EQ(actions.FindRunning(2)->data->GetPriority(), 7) << k.name;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Network

// A player character as the network sees it.
class TestPlayer : public Character
{
    KS_PLUGIN_CLASS(TestPlayer, "TestPlayer")
    KS_PROTOTYPE(TestPlayer)

public:
    bool IsPlayer() const override { return true; }
};

class CharacterActionsNetworkTest : public CharacterActionsTest
{
protected:
    void CreateMorePlugins() override
    {
        CharacterActionsTest::CreateMorePlugins();
        CreatePlugin<TestPlayer>(root);
    }

    void Session(bool host, int32_t localPlayerID, int32_t slot)
    {
        game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
        game->SetLocalPlayer(localPlayerID, slot);
        recorder->SetSession(host, true);
    }
};

TEST_F(CharacterActionsNetworkTest, TheLocalPlayerSendsItsStateAndStampsItsShots)
{
    Session(false, 40, 2);
    DefineAll(96, {Idle(), {7, 5, {0, 2}}, {2, 4, {0, 7}, 0.0f, true}});
    Character* hero = MakeOwner(96, "Hero");
    hero->Set("NetworkID", SValue::FromInt(40));
    CharacterActions& actions = hero->GetActions();
    FixedClock clock;
    actions.SetClock(clock.Get());
    actions.SetOwner(hero);
    ASSERT_TRUE(actions.IsNetworked());
    ASSERT_TRUE(actions.IsLocalPlayer());
    ASSERT_FALSE(actions.IsRemote());
    hero->SetYaw(30.5f);
    actions.Run(ACTION_SHOOT, 0);
    actions.Update(0.01f, true);
    // Packet 3 with the running set.
    ASSERT_EQ(recorder->Count(3), 1);
    EXPECT_EQ(recorder->sent.back().id, 40);
    EXPECT_EQ(recorder->sent.back().value, actions.GetRunningMask());
    EXPECT_EQ(actions.GetLastSentMask(), actions.GetRunningMask());
    // The shot is stamped: the yaw as an integer, the slot's id counter.
    const ActionInstance* shot = actions.FindRunning(ACTION_SHOOT);
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(shot->param.GetHalf(0), 30);
    EXPECT_EQ(shot->param.words[1], (2u << 27) | 64u);
    // Nothing changed: nothing sent; the character state every 0.1 s of the frame clock.
    recorder->sent.clear();
    clock.now += 50000;
    actions.Update(0.01f, true);
    EXPECT_EQ(recorder->Count(1), 0);
    clock.now += 60000;
    actions.Update(0.01f, true);
    EXPECT_EQ(recorder->Count(1), 1);
    EXPECT_EQ(recorder->Count(3), 0);
    // A refresh is game event 13: the id low, the refreshed types high.
    recorder->sent.clear();
    actions.Run(2);
    actions.Update(0.01f, true);
    for (int i = 0; i < 8; ++i)
        actions.Update(0.1f, true);
    actions.Run(2);
    actions.Update(0.01f, true);
    ASSERT_EQ(recorder->Count(10), 1);
    for (const RecordingNetwork::Sent& s : recorder->sent)
    {
        if (s.packet == 10)
        {
            EXPECT_EQ(s.id, 13);
            EXPECT_EQ(s.value, 40u | (uint64_t(Mask({2})) << 32));
        }
    }
}

TEST_F(CharacterActionsNetworkTest, AClientCopyFollowsWhatItReceives)
{
    Session(false, 40, 0);
    DefineAll(97, {Idle(), {12, 5, {0}}, {1, 3, {0}}});
    Character* other = MakeOwner(97, "Other");
    other->Set("NetworkID", SValue::FromInt(41));
    CharacterActions& actions = other->GetActions();
    actions.SetOwner(other);
    ASSERT_TRUE(actions.IsRemote());
    // On a client every character but the local player is a copy: the received mask drives it.
    actions.SetReceivedRequestMask(Mask({12}));
    actions.Update(0.01f, true);
    EXPECT_TRUE(actions.IsRunning(12));
    EXPECT_EQ(recorder->Count(3), 0); // remote copies send nothing
}

TEST_F(CharacterActionsNetworkTest, ARemotePlayerTakesItsSpawnOnceAndMovesAsReceived)
{
    Session(true, 40, 0);
    DefineAll(97, {Idle(), {12, 5, {0, 1}}, {1, 3, {0, 12}}});
    auto* other = Make<TestPlayer>("TestPlayer", "Other");
    made.push_back(other);
    other->Set("CreatureType", SValue::FromInt(97));
    other->Set("Model", SValue::FromObject(crate));
    other->Set("NetworkID", SValue::FromInt(41));
    CharacterActions& actions = other->GetActions();
    actions.SetOwner(other);
    ASSERT_TRUE(actions.IsRemotePlayer());
    ASSERT_TRUE(actions.IsRemote());
    actions.SetReceivedRequestMask(Mask({12}));
    actions.SetReceivedMotion(Vector2{1.0f, 0.0f}, Vector2{0.0f, 1.0f}, true);
    actions.Update(0.01f, true);
    EXPECT_TRUE(actions.IsRunning(12));
    EXPECT_TRUE(actions.IsRunning(ACTION_MOVE));
    EXPECT_EQ(actions.moveDirection, (Vector2{1.0f, 0.0f}));
    EXPECT_EQ(actions.GetReceivedRequestMask(), 0u); // taken once
    for (int i = 0; i < 30; ++i)
        actions.Update(0.1f, true);
    EXPECT_FALSE(actions.IsRunning(12)); // not replayed
    EXPECT_EQ(recorder->Count(3), 0);    // remote copies send nothing
}

} // namespace Keystone::Test
