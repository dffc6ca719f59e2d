/*
 * Drives one AIController at a time on characters spawned into a small scene and checks what its
 * steps leave behind. The first tests push, pop and replace behaviours, directly or by script, and
 * read the outcome from the stack size, the AI clock, the target and the ordered event log that
 * the probe behaviours share. The chase tests go round the stack: they set up a path record or a
 * target, call ChaseTarget or MoveTowards, and look at the requested move and at the record's
 * failed flag. A probe has to be installed before the behaviour it replaces is pushed.
 */
#include <gtest/gtest.h>

#include "game/ai/AIController.h"
#include "game/ai/AIManager.h"
#include "tests/game/ai/AITestSupport.h"

namespace Keystone::Test
{

using Events = std::vector<std::string>;

class AIControllerTest : public AIFixture
{
};

TEST_F(AIControllerTest, AnEmptyStackNeitherThinksNorAdvancesItsClock)
{
    Character* zombie = Spawn("Zombie", 0, 0);
    AIController* c = AI(zombie);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetStackSize(), 0u); // AI type 0: no behaviour
    Tick(c, 60);
    EXPECT_EQ(c->GetAIClock(), 0u);
    EXPECT_EQ(c->GetLastThink(), 0u);
}

TEST_F(AIControllerTest, AFirstThinkComesOnceTheClockPassesHalfASecondAndAtOnceAfterARestart)
{
    Character* zombie = Spawn("Zombie", 0, 0);
    Character* hero = Spawn("Hero", 3, 0, 1);
    game->GetPlayerSlot(0).character = hero;
    AIController* c = AI(zombie);
    // No actor is chosen yet, just the kind, so a later GetTargetActor of hero can come from
    // nothing but a think.
    c->GetTarget().SetActor(nullptr, AITarget::KIND_NEAREST_PLAYER);
    ASSERT_TRUE(c->PushBehavior("Idle"));

    c->Tick(0.5f); // exactly 0.5 s: not past it
    EXPECT_EQ(c->GetLastThink(), 0u);
    EXPECT_EQ(c->GetTargetActor(), nullptr);
    c->Tick(0.001f);
    EXPECT_EQ(c->GetLastThink(), 501000u);
    EXPECT_EQ(c->GetTargetActor(), hero);

    // Emptied, its clock restarts from 0 and, below the last think, thinks in its first step.
    c->PopBehavior();
    c->Tick(kDt);
    EXPECT_EQ(c->GetAIClock(), 0u);
    c->GetTarget().SetActor(nullptr, AITarget::KIND_NEAREST_PLAYER);
    ASSERT_TRUE(c->PushBehavior("Idle"));
    c->Tick(kDt);
    EXPECT_EQ(c->GetLastThink(), c->GetAIClock());
    EXPECT_EQ(c->GetTargetActor(), hero);
}

TEST_F(AIControllerTest, NeitherAManagerSwitchedOffNorADisabledControllerSteps)
{
    AIController* c = AI(Spawn("Zombie", 0, 0));
    // A behaviour is needed first: on an empty stack the clock stays at 0 anyway, and both
    // switches would seem to work without doing anything.
    ASSERT_TRUE(c->PushBehavior("Idle"));
    ai->SetEnabled(false);
    Tick(c, 10);
    EXPECT_EQ(c->GetAIClock(), 0u);
    ai->SetEnabled(true);
    c->Set("Enabled", SValue::FromBool(false));
    Tick(c, 10);
    EXPECT_EQ(c->GetAIClock(), 0u);
    c->Set("Enabled", SValue::FromBool(true));
    Tick(c, 10);
    EXPECT_GT(c->GetAIClock(), 0u);
}

TEST_F(AIControllerTest, AClientOfANetworkGameNeverThinks)
{
    Character* zombie = Spawn("Zombie", 0, 0);
    Character* hero = Spawn("Hero", 3, 0, 1);
    game->GetPlayerSlot(0).character = hero;
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    ASSERT_EQ(game->GetGameType(), Game::kGameTypeNetwork);
    // The first flag tells host from client and the second says that a session runs: false, true
    // is a client; true, true further down is the host; false, false ends the session.
    network->SetSession(false, true);
    AIController* c = AI(zombie);
    c->GetTarget().SetActor(nullptr, AITarget::KIND_NEAREST_PLAYER);
    ASSERT_TRUE(c->PushBehavior("Idle"));
    Tick(c, 120);
    EXPECT_EQ(c->GetLastThink(), 0u);
    EXPECT_EQ(c->GetTargetActor(), nullptr);
    // The host thinks.
    network->SetSession(true, true);
    Tick(c, 31);
    EXPECT_EQ(c->GetTargetActor(), hero);
    network->SetSession(false, false);
    game->Set("GameType", SValue::FromInt(0));
}

TEST_F(AIControllerTest, PushCoversAndPopResumesInOrder)
{
    // While this probe is in place, pushing Goto builds a ProbeBehavior, which is why the casts of
    // the top succeed. Probes are tagged p1, p2 and so on in the order they are made.
    ScopedProbe probe("Goto");
    AIController* c = AI(Spawn("Zombie", 0, 0));
    const std::string text = "1,2";
    ASSERT_TRUE(c->PushBehavior("Goto", &text));
    auto* first = dynamic_cast<ProbeBehavior*>(c->GetTopBehavior());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->params, "1,2");
    EXPECT_EQ(first->id, 2);
    EXPECT_EQ(c->GetPreviousTop(), nullptr);
    ASSERT_TRUE(c->PushBehavior("Goto"));
    EXPECT_EQ(c->GetPreviousTop(), first);
    c->PopBehavior();
    EXPECT_EQ(c->GetPreviousTop(), nullptr);
    // A push starts the new behaviour first and tells the old one afterwards. A pop ends the top,
    // resumes the one below and destroys the popped one last, so p1 is handed a p2 that still
    // exists.
    EXPECT_EQ(ProbeBehavior::Events(), (Events{"p1.start null", "p2.start p1", "p1.covered p2", "p2.end",
                                               "p1.resume p2", "p2.destroyed"}));
}

TEST_F(AIControllerTest, PoppingTheLastBehaviourEndsItAndGivesThePlayerItsInputBack)
{
    ScopedProbe probe("Goto");
    auto* hero = Spawn<InputCharacter>("Hero", 0, 0, 1, "InputCharacter");
    AIController* c = AI(hero);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(hero->input.IsInputEnabled());
    ASSERT_TRUE(c->PushBehavior("Goto"));
    EXPECT_FALSE(hero->input.IsInputEnabled());
    c->PopBehavior();
    EXPECT_TRUE(hero->input.IsInputEnabled());
    EXPECT_EQ(c->GetStackSize(), 0u);
    EXPECT_EQ(ProbeBehavior::Events(), (Events{"p1.start null", "p1.end", "p1.destroyed"}));
    c->PopBehavior(); // nothing left: nothing happens
    EXPECT_EQ(ProbeBehavior::Events().size(), 3u);
}

TEST_F(AIControllerTest, UnknownAndUnavailableNamesChangeNothingAndSetBehaviorLeavesTheStackEmpty)
{
    auto* hero = Spawn<InputCharacter>("Hero", 0, 0, 1, "InputCharacter");
    AIController* c = AI(hero);
    ScopedFactory unavailable("Wandering", nullptr);
    ASSERT_TRUE(c->PushBehavior("Idle"));
    EXPECT_FALSE(c->PushBehavior("idle")); // names are case-sensitive
    EXPECT_FALSE(c->PushBehavior("Teleport"));
    EXPECT_FALSE(c->PushBehavior("Wandering")); // registered, its factory taken away
    EXPECT_EQ(c->GetStackSize(), 1u);
    const std::string unknown = "NoSuchBehaviour";
    // Unlike a refused push, which leaves Idle in place, setting an unknown name still empties the
    // stack: the size goes from 1 to 0 and the player gets its input back.
    EXPECT_FALSE(c->SetBehaviorByName(&unknown));
    EXPECT_EQ(c->GetStackSize(), 0u);
    EXPECT_TRUE(hero->input.IsInputEnabled());
    const std::string idle = "Idle";
    EXPECT_TRUE(c->SetBehaviorByName(&idle));
    EXPECT_FALSE(hero->input.IsInputEnabled());
}

TEST_F(AIControllerTest, AFinishedTopIsPoppedInItsStepAndACoveredOneAfterItsNextStep)
{
    ScopedProbe probe("Goto");
    AIController* c = AI(Spawn("Zombie", 0, 0));
    ASSERT_TRUE(c->PushBehavior("Goto"));
    // p1 finishes while pushing p2 over itself.
    ProbeBehavior::OnUpdate() = [c](ProbeBehavior& self)
    {
        // The count has already gone up when the hook runs, so 1 means the first step. The limit
        // matters in the third step, where p1 updates again with a count of 2 and must not push
        // another behaviour.
        if (self.tag == "p1" && self.updates == 1)
        {
            self.done = -1;
            c->PushBehavior("Goto");
        }
    };
    c->Tick(kDt);
    EXPECT_EQ(c->GetStackSize(), 2u);
    auto* p2 = dynamic_cast<ProbeBehavior*>(c->GetTopBehavior());
    p2->done = -1; // set from outside: popped after its next step
    c->Tick(kDt);
    EXPECT_EQ(c->GetStackSize(), 1u);
    c->Tick(kDt); // p1 on top again: one more step, then popped
    EXPECT_EQ(c->GetStackSize(), 0u);
    EXPECT_EQ(ProbeBehavior::Events(),
              (Events{"p1.start null", "p2.start p1", "p1.covered p2", "p1.update", "p2.update", "p2.end",
                      "p1.resume p2", "p2.destroyed", "p1.update", "p1.end", "p1.destroyed"}));
}

// A behaviour whose own step pops or replaces it (a script call inside the step) lives until
// the step is over; the probe writes to itself after its hook ran.
TEST_F(AIControllerTest, ABehaviourPoppedFromInsideItsStepIsDestroyedAfterTheStep)
{
    ScopedProbe probe("Goto");
    AIController* c = AI(Spawn("Zombie", 0, 0));
    ASSERT_TRUE(c->PushBehavior("Goto"));
    // The hook pops the probe while its own update is still running. The end comes at once, but
    // destruction waits: p1.update is logged after p1.end, when the probe must still exist.
    ProbeBehavior::OnUpdate() = [c](ProbeBehavior&) { c->PopBehavior(); };
    c->Tick(kDt);
    EXPECT_EQ(c->GetStackSize(), 0u);
    EXPECT_EQ(ProbeBehavior::Events(), (Events{"p1.start null", "p1.end", "p1.update", "p1.destroyed"}));

    // Just the log is emptied. The tags go on counting, so the next probe is p2 and its
    // replacement p3.
    ProbeBehavior::Events().clear();
    ASSERT_TRUE(c->PushBehavior("Goto"));
    ProbeBehavior::OnUpdate() = [this](ProbeBehavior& self)
    {
        if (self.tag == "p2")
            scripts->RunNow("zombie.SetBehavior('Goto', 'x')", nullptr);
    };
    // The script name zombie stands for the controller, not the character, because the controller
    // is passed as this; SetBehavior is therefore the controller's method. The name must exist
    // before the step whose hook uses it.
    scripts->RunNow("zombie = this", c);
    c->Tick(kDt);
    ASSERT_EQ(c->GetStackSize(), 1u);
    EXPECT_EQ(dynamic_cast<ProbeBehavior*>(c->GetTopBehavior())->params, "x");
    // p3 starts with null because the stack was emptied before the push. It gets no update in this
    // step.
    EXPECT_EQ(ProbeBehavior::Events(),
              (Events{"p2.start null", "p2.end", "p3.start null", "p2.update", "p2.destroyed"}));
}

TEST_F(AIControllerTest, AITypesSetTheirTargetKindAndDefaultBehaviour)
{
    ScopedProbe probe("Wandering");
    auto* hero = Spawn<InputCharacter>("Hero", 0, 0, 1, "InputCharacter");
    AIController* c = AI(hero);
    struct Case
    {
        int32_t aiType;
        int32_t creatureType;
        int32_t kind;
        const char* top; // null: empty stack
    };
    // Probe is the name a ProbeBehavior reports, so those rows mean that Wandering was pushed. The
    // creature type matters for AI type 16: with 5 the target kind is KIND_HOSTILE_AHEAD, with 26
    // it is KIND_NEAREST_HOSTILE_PLAYER.
    const Case cases[] = {
        {0, 5, AITarget::KIND_NEAREST_PLAYER_UNCHOSEN, nullptr},
        {1, 5, AITarget::KIND_NEAREST_HOSTILE_PLAYER, "Idle"},
        {2, 5, AITarget::KIND_NEAREST_HOSTILE_PLAYER, "Probe"},
        {16, 5, AITarget::KIND_HOSTILE_AHEAD, "Probe"},
        {16, 26, AITarget::KIND_NEAREST_HOSTILE_PLAYER, "Probe"},
        {17, 5, AITarget::KIND_NEAREST_HOSTILE_PLAYER, "Probe"},
        {40, 5, AITarget::KIND_NEAREST_HOSTILE_PLAYER, "Probe"},
    };
    for (const Case& k : cases)
    {
        // The same controller goes through all rows, so a stack size and target count of 1 also
        // show that a new type replaces what the previous one set instead of adding to it.
        c->SetAIType(k.aiType, k.creatureType);
        EXPECT_EQ(c->GetAIType(), k.aiType);
        EXPECT_EQ(c->GetTarget().GetKind(), k.kind) << k.aiType;
        EXPECT_EQ(c->GetTarget().GetCount(), 1u) << k.aiType;
        const IBehavior* top = c->GetTopBehavior();
        EXPECT_EQ(top != nullptr ? std::string(top->name) : std::string("-"), k.top ? k.top : "-")
            << k.aiType;
        EXPECT_EQ(c->GetStackSize(), k.top ? 1u : 0u) << k.aiType;
        EXPECT_EQ(hero->input.IsInputEnabled(), k.top == nullptr) << k.aiType;
    }
}

// "Scripted" hands the creature type's AI script to the controller's RunScript through the
// game scripts' Do; applied twice in a row it runs once.
TEST_F(AIControllerTest, ScriptedRunsItsScriptTextOnceAndLeavesTheStack)
{
    ScopedProbe probe("FollowScript");
    scripts->RunNow("AI = { Script = { [12] = 'Sleep(2)' } }", nullptr);
    AIController* c = AI(Spawn("Zombie", 0, 0));
    c->SetAIType(AIController::AI_SCRIPTED, 12);
    c->SetAIType(AIController::AI_SCRIPTED, 12);
    EXPECT_EQ(c->GetStackSize(), 0u); // the stack is left as it was
    scripts->UpdateScripts(0.0f);     // Do runs its text: Sleep(0.1)
    scripts->UpdateScripts(0.2f);     // then RunScript
    ASSERT_EQ(c->GetStackSize(), 1u);
    EXPECT_EQ(dynamic_cast<ProbeBehavior*>(c->GetTopBehavior())->params, "Sleep(2)");
    // Another type in between: the script runs again.
    c->SetAIType(AIController::AI_IDLE, 12);
    c->SetAIType(AIController::AI_SCRIPTED, 12);
    scripts->UpdateScripts(0.0f); // Do runs its text: Sleep(0.1)
    scripts->UpdateScripts(0.2f); // then RunScript
    // AI_IDLE in between replaced the stack with Idle alone, and the script run adds FollowScript
    // on top: 1 + 1 = 2.
    EXPECT_EQ(c->GetStackSize(), 2u);
}

TEST_F(AIControllerTest, AttackRequestsTheActionOfItsMode)
{
    Character* zombie = Spawn("Zombie", 0, 0);
    AIController* c = AI(zombie);
    CharacterActions& actions = zombie->GetActions();
    // Unarmed: shooting is answered true and requests nothing.
    EXPECT_TRUE(c->Attack(2));
    EXPECT_FALSE(actions.IsRequested(AIController::kActionShoot));
    // Mode 3 is refused with false, while mode 2 answers true without a request, so a true result
    // alone does not mean that an action was requested.
    EXPECT_FALSE(c->Attack(3));
    EXPECT_TRUE(c->Attack(1));
    EXPECT_TRUE(actions.IsRequested(AIController::kActionMelee));
    // By AI type: ranged without a weapon refuses; kamikaze charges; assist friends shields.
    c->SetAIType(AIController::AI_RANGED_WAVES, 5);
    EXPECT_FALSE(c->Attack(0));
    c->SetAIType(AIController::AI_KAMIKAZE, 5);
    EXPECT_TRUE(c->Attack(0));
    EXPECT_TRUE(actions.IsRequested(AIController::kActionCharge));
    c->SetAIType(AIController::AI_ASSIST_FRIENDS, 5);
    EXPECT_TRUE(c->Attack(0));
    EXPECT_TRUE(actions.IsRequested(AIController::kActionShield));
}

TEST_F(AIControllerTest, MeleeReachAddsTheMeleeActionsSecondParameter)
{
    Character* zombie = Spawn("Zombie", 0, 0);
    zombie->Set("MeleeRange", SValue::FromFloat(2.0f));
    AIController* c = AI(zombie);
    EXPECT_FLOAT_EQ(c->GetMeleeReach(), 2.0f);
    Actions::ActionData* melee =
        actionsManager->RegisterAction(AIController::kActionMelee, zombie->GetCreatureType());
    ASSERT_NE(melee, nullptr);
    // Parameters count from 0, so index 1 is the second. The data belongs to the zombie's creature
    // type, and the reach becomes 2.0 + 0.75 = 2.75.
    melee->SetParam(1, 0.75f);
    EXPECT_FLOAT_EQ(c->GetMeleeReach(), 2.75f);
}

TEST_F(AIControllerTest, TheScriptMethodsSteerTheStack)
{
    ScopedProbe probe("FollowScript");
    auto* hero = Spawn<InputCharacter>("Hero", 0, 0, 1, "InputCharacter");
    AIController* c = AI(hero);
    scripts->RunNow("ai = this", c);
    auto eval = [this](const char* text) { return scripts->Eval(text, nullptr).ToStdString(); };
    EXPECT_EQ(eval("ai.GetBehaviorName()"), "<DUMB>");
    scripts->RunNow("ai.PushBehavior('Idle')", nullptr);
    EXPECT_EQ(eval("ai.GetBehaviorName()"), "Idle");
    scripts->RunNow("ai.RunScript('Sleep(1)')", nullptr);
    auto* script = dynamic_cast<ProbeBehavior*>(c->GetTopBehavior());
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->params, "Sleep(1)");
    script->timeRunning = 3.0f;
    scripts->RunNow("ai.SleepScript(0)", nullptr); // not above 0: nothing
    EXPECT_FLOAT_EQ(script->timeRunning, 3.0f);
    scripts->RunNow("ai.EndScript()", nullptr);
    EXPECT_EQ(script->done, 0); // the probe reports "Probe", not "FollowScript"
    scripts->RunNow("ai.PopBehavior()", nullptr);
    EXPECT_EQ(eval("ai.GetBehaviorName()"), "Idle");
    scripts->RunNow("ai.SetBehavior('RunPeriodicAction')", nullptr);
    EXPECT_EQ(eval("ai.GetBehaviorName()"), "RunPeriodicAction");
    EXPECT_EQ(c->GetStackSize(), 1u);
    EXPECT_FALSE(hero->input.IsInputEnabled());
    scripts->RunNow("ai.SetBehavior()", nullptr);
    EXPECT_EQ(c->GetStackSize(), 0u);
    EXPECT_TRUE(hero->input.IsInputEnabled());
    // The target keeps the ground plane: x stays x, z becomes the second component and the height
    // is dropped, so (4, 9, -2) is stored as (4, -2).
    scripts->RunNow("ai.SetTarget(Vector3(4, 9, -2))", nullptr);
    EXPECT_EQ(c->GetTarget().GetKind(), AITarget::KIND_POSITION);
    EXPECT_FLOAT_EQ(c->GetTargetPosition().x, 4.0f);
    EXPECT_FLOAT_EQ(c->GetTargetPosition().y, -2.0f);
}

TEST_F(AIControllerTest, TheStepClearsTheCharactersWishesBeforeTheTopWritesThem)
{
    Character* zombie = Spawn("Zombie", 0, 0);
    AIController* c = AI(zombie);
    ASSERT_TRUE(c->PushBehavior("Idle"));
    zombie->GetActions().moveDirection = {1.0f, 0.0f};
    zombie->GetActions().facing = {0.0f, 1.0f};
    c->Tick(kDt);
    EXPECT_FLOAT_EQ(zombie->GetActions().moveDirection.x, 0.0f);
    EXPECT_FLOAT_EQ(zombie->GetActions().facing.y, 0.0f);
}

} // namespace Keystone::Test

namespace Keystone::Test
{

// Calls ChaseTarget and MoveTowards directly, without stepping the controller, so the nav grid,
// the clock and the age of the path are all under the test's control.
class AIChaseTest : public AIControllerTest
{
protected:
    void SetUp() override
    {
        AIControllerTest::SetUp();
        // The grid is static, so cells blocked by another test could bend or lengthen the paths
        // measured here.
        NavGrid::Clear();
        ai->SetClockUs(100000000u); // 100 s: paths of any age below that
    }
    void TearDown() override
    {
        ai->SetUsePathFind(true);
        AIControllerTest::TearDown();
    }
    Character* Chaser(const char* name, int32_t id, float x = 0.0f, float z = 0.0f)
    {
        Character* c = Spawn(name, x, z);
        c->Set("NetworkID", SValue::FromInt(id));
        AI(c)->SetBehaviorByName(nullptr);
        return c;
    }
    // A fresh path of the chaser's record from its position to the point, computed `age` seconds ago.
    PathRecord& PathTo(Character* c, Vector2 to, float age)
    {
        // This is the record ChaseTarget itself reads, so the caller can age it further through
        // the reference and see the failed flag that ChaseTarget sets.
        PathRecord& path = *AI(c)->GetPath();
        EXPECT_TRUE(FindPath(c->GetGroundPos(), to, path));
        path.finished = false;
        path.failed = false;
        // The time is unsigned, so the clock must be larger than the age or the difference would
        // wrap. With the clock at 100 s, an age of 3 s gives 97000000.
        path.requestTime = ai->GetClockUs() - static_cast<uint64_t>(age * 1e6f);
        return path;
    }
};

// A bare position is reached through the arrival radius, never through the actor test.
TEST_F(AIChaseTest, ABarePositionEndsAtTheArrivalRadius)
{
    Character* c = Chaser("C", 1);
    struct Case
    {
        float z;
        bool reached;
    };
    for (const Case& k : {Case{0.4f, true}, Case{0.5f, false}, Case{3.0f, false}})
    {
        ClearRequests(c);
        AI(c)->GetTarget().SetPosition({0.0f, k.z}, AITarget::KIND_POSITION);
        EXPECT_EQ(AI(c)->ChaseTarget(false, true), k.reached) << k.z;
        EXPECT_EQ(Requested(c, ACTION_MOVE), !k.reached) << k.z;
    }
    AI(c)->GetTarget().Clear();
    EXPECT_FALSE(AI(c)->ChaseTarget(false, true)); // no target: nothing
}

TEST_F(AIChaseTest, PathsAreFollowedUntilTheyAreTooOldAndNeverWithPathFindingOff)
{
    Character* c = Chaser("C", 1);
    c->Set("Speed", SValue::FromFloat(1.0f));
    Character* hero = Spawn("Hero", 6, 0, 1);
    AI(c)->SetTargetActor(hero, AITarget::KIND_ACTOR);
    struct Case
    {
        const char* what;
        float pathEndX; // the path runs from the chaser along x
        float age;
        bool usePathFind;
        bool givenUp;
    };
    // At speed 1 a path's length is its walking time in seconds. The second path takes 2 s and is
    // 3 s old. The third takes 20 s, so 12 s is past its half, and the target at x 6 is 6 units
    // from the chaser but 14 from the path's end. Switched off, path finding leaves the record as
    // it is.
    const Case cases[] = {
        {"fresh", 6.0f, 0.5f, true, false},
        {"3 s old for a 2 s walk", 2.0f, 3.0f, true, true},
        {"past half its time, the target nearer the chaser than its end", 20.0f, 12.0f, true, true},
        {"path finding off", 6.0f, 0.5f, false, false},
    };
    for (const Case& k : cases)
    {
        ai->SetUsePathFind(k.usePathFind);
        PathRecord& path = PathTo(c, {k.pathEndX, 0.0f}, k.age);
        ClearRequests(c);
        EXPECT_FALSE(AI(c)->ChaseTarget(false, true)) << k.what;
        EXPECT_EQ(path.failed, k.givenUp) << k.what;
        EXPECT_TRUE(Requested(c, ACTION_MOVE)) << k.what;
    }
}

// A character that cannot walk expects a second per unit: a path of 4 units lasts 4 s.
TEST_F(AIChaseTest, ACharacterWithSpeedZeroExpectsASecondPerUnit)
{
    Character* c = Chaser("C", 1);
    c->Set("Speed", SValue::FromFloat(0.0f));
    // The target stands at the end of the path, so the rule for paths past half their time does
    // not apply and the full 4 s count.
    Character* hero = Spawn("Hero", 4, 0, 1);
    AI(c)->SetTargetActor(hero, AITarget::KIND_ACTOR);
    PathRecord& path = PathTo(c, {4.0f, 0.0f}, 3.9f);
    EXPECT_NEAR(path.length, 4.0f, 0.01f);
    AI(c)->ChaseTarget(false, true);
    EXPECT_FALSE(path.failed);
    path.requestTime = ai->GetClockUs() - 4100000u;
    AI(c)->ChaseTarget(false, true);
    EXPECT_TRUE(path.failed);
}

// Network ids 8 and 16 give the same flank place (slot 0); 9 another.
TEST_F(AIChaseTest, FlankPlacesFollowTheNetworkIDModuloEight)
{
    // Without paths the move wish points straight at the flank place, which lets the test read the
    // place from it.
    ai->SetUsePathFind(false);
    Character* hero = Spawn("Hero", 0, 10, 1);
    std::vector<Vector2> wishes;
    int serial = 0;
    for (int32_t id : {8, 16, 9})
    {
        Character* c = Chaser(("F" + std::to_string(++serial)).c_str(), id);
        c->Set("MeleeRange", SValue::FromFloat(2.0f));
        AI(c)->SetTargetActor(hero, AITarget::KIND_ACTOR);
        EXPECT_FALSE(AI(c)->ChaseTarget(true, true));
        // The wish is the offset from the chaser and is not scaled to length 1. The chasers stand
        // at the origin, so it equals the place itself: (0 + 0.75 x 2, 10) = (1.5, 10).
        wishes.push_back(c->GetActions().moveDirection);
    }
    EXPECT_FLOAT_EQ(wishes[0].x, 1.5f); // slot 0: 0.75 x MeleeRange along +x from the target
    EXPECT_FLOAT_EQ(wishes[0].y, 10.0f);
    EXPECT_FLOAT_EQ(wishes[1].x, wishes[0].x);
    EXPECT_FLOAT_EQ(wishes[1].y, wishes[0].y);
    EXPECT_NE(wishes[2].x, wishes[0].x);
}

TEST_F(AIChaseTest, MoveTowardsRequestsTheMoveOnlyOutsideItsReach)
{
    Character* c = Chaser("C", 1);
    // (0, 1) is 1 unit away, inside the reach of 1.5. (3, 4) is 5 units away, outside it, and its
    // whole offset becomes the move direction, again without scaling.
    EXPECT_TRUE(AI(c)->MoveTowards({0.0f, 1.0f}, 1.5f));
    EXPECT_FALSE(Requested(c, ACTION_MOVE));
    EXPECT_FALSE(AI(c)->MoveTowards({3.0f, 4.0f}, 1.5f));
    EXPECT_TRUE(Requested(c, ACTION_MOVE));
    EXPECT_FLOAT_EQ(c->GetActions().moveDirection.x, 3.0f);
    EXPECT_FLOAT_EQ(c->GetActions().moveDirection.y, 4.0f);
}

} // namespace Keystone::Test
