/*
 * Drives the movement behaviours in the fixture's world and reads the outcome from requested
 * actions, moveDirection, the target kind and the behaviour stack. A test spawns characters,
 * pushes a behaviour by name and then advances it by Tick, StepBehavior or Update, in places after
 * setting the AI clock by hand, which spares waiting through whole periods. Update alone leaves a
 * finished behaviour marked done, while Tick also takes it off the stack. Requests and directions
 * can outlast a step, so they are cleared where a new one is looked for.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "game/ai/behaviors/MovementBehaviors.h"
#include "tests/game/ai/AITestSupport.h"

namespace Keystone::Test
{

class MovementBehaviorsTest : public AIFixture
{
protected:
    Character* Creature(const char* name, float x, float z, int32_t networkID)
    {
        Character* c = Spawn(name, x, z);
        c->Set("NetworkID", SValue::FromInt(networkID));
        EXPECT_EQ(c->GetNetworkID(), networkID);
        return c;
    }
    template <class T>
    T* Top(Character* c)
    {
        return dynamic_cast<T*>(AI(c)->GetTopBehavior());
    }
};

// Periods and angle rows follow the network id's low three bits.
TEST_F(MovementBehaviorsTest, WanderingPeriodsAndRowsFollowTheNetworkID)
{
    struct Case
    {
        int32_t id;
        uint64_t first;  // OnStart
        uint64_t second; // after the first change
    };
    // In microseconds, with n the low three bits of the id: the first period is 2000000 + n x
    // 285715 and the one after the first change 2000000 + n x 250000. Id 6 gives 3714290 and
    // 3500000; id 8 has n = 0 and gives 2000000 twice.
    const Case cases[] = {{1, 2285715u, 2250000u}, {6, 3714290u, 3500000u}, {8, 2000000u, 2000000u}};
    for (const Case& k : cases)
    {
        Character* c = Creature(("W" + std::to_string(k.id)).c_str(), 0, 0, k.id);
        AIController* ai = AI(c);
        // A target could make the wanderer push an attack, so it is cleared first.
        ai->GetTarget().Clear();
        game->SetGameClock(0);
        ASSERT_TRUE(ai->PushBehavior("Wandering"));
        auto* w = Top<BehaviorWandering>(c);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->interval, k.first) << k.id;
        // The first point lies 1 unit from the creature's place at the origin; sine goes to x and
        // cosine to world z, held in y, so angle 0 points along +z.
        const float angle0 = kWanderAngles[k.id & 7][0];
        EXPECT_NEAR(w->wanderPoint.x, std::sin(angle0), 1e-4f) << k.id;
        EXPECT_NEAR(w->wanderPoint.y, std::cos(angle0), 1e-4f) << k.id;
        // Walks towards the point, then stands facing it in the last second of the period.
        ai->Tick(kDt);
        EXPECT_TRUE(Requested(c, ACTION_MOVE));
        ClearRequests(c);
        // Half a second before the change is inside the last second, so no move is requested; at
        // nextChange itself the next point is already taken.
        ai->SetAIClock(w->nextChange - 500000u);
        w->Update(kDt);
        EXPECT_FALSE(Requested(c, ACTION_MOVE));
        ai->SetAIClock(w->nextChange);
        w->Update(kDt);
        EXPECT_EQ(w->interval, k.second) << k.id;
        EXPECT_EQ(w->angleIndex, 1);
        // The second point's radius shrinks by 0.5 per step of the low bits: 3.5 for id 1, 1 for
        // id 6, and 4 for id 8, whose low bits are 0.
        const float r = 4.0f - static_cast<float>(k.id & 7) * 0.5f;
        const float angle1 = kWanderAngles[k.id & 7][1];
        EXPECT_NEAR(w->wanderPoint.x, r * std::sin(angle1), 1e-3f) << k.id;
        EXPECT_NEAR(w->wanderPoint.y, r * std::cos(angle1), 1e-3f) << k.id;
        ai->SetBehaviorByName(nullptr);
    }
}

// The leash of a spawner of the "Point" distribution is 5 units: at 6 the creature walks back at
// the next period change, at 4 it keeps wandering.
TEST_F(MovementBehaviorsTest, WanderingCreaturesStayOnTheirSpawnersLeash)
{
    auto* spawner = Make<CreatureSpawner>("CreatureSpawner", "Spawner");
    spawner->Set("DistributionType", SValue::FromString("Point"));
    scene->AddObject(spawner);
    Frame();
    ASSERT_EQ(spawner->GetDistributionType(), 2);
    for (float distance : {6.0f, 4.0f})
    {
        Character* c = Creature(distance > 5 ? "Far" : "Near", distance, 0, 3);
        spawner->AddCreature(c);
        AIController* ai = AI(c);
        ai->GetTarget().Clear();
        ASSERT_TRUE(ai->PushBehavior("Wandering"));
        auto* w = Top<BehaviorWandering>(c);
        // The leash is looked at when a period ends, so the clock is moved there and one step
        // decides.
        ai->SetAIClock(w->nextChange);
        ai->StepBehavior(w, kDt);
        const std::string top = ai->GetTopBehavior()->name;
        EXPECT_EQ(top, distance > 5 ? "ReturnToSpawnPoint" : "Wandering") << distance;
        ai->SetBehaviorByName(nullptr);
    }
}

TEST_F(MovementBehaviorsTest, WanderingPushesTheAttackOfItsAITypeOnceATargetExists)
{
    Character* c = Creature("Walker", 0, 0, 2);
    Character* hero = Spawn("Hero", 0, 3, 1);
    AIController* ai = AI(c);
    c->Set("AIType", SValue::FromInt(AIController::AI_MELEE_WALKING));
    ASSERT_STREQ(ai->GetTopBehavior()->name, "Wandering");
    ai->SetTargetActor(hero, AITarget::KIND_ACTOR);
    ai->Tick(kDt);
    EXPECT_STREQ(ai->GetTopBehavior()->name, "AttackMelee");
}

// A time limit below a second reads as one; none waits past 60 s; a Goto pushed with a text
// keeps the text's destination, one without walks to the point 2 ahead.
TEST_F(MovementBehaviorsTest, GotoLimitsAndDestinations)
{
    Character* c = Creature("Walker", 0, 0, 1);
    AIController* ai = AI(c);
    const std::string text = "10,4,7,0.5";
    ASSERT_TRUE(ai->PushBehavior("Goto", &text));
    auto* g = Top<BehaviorGoto>(c);
    ASSERT_NE(g, nullptr);
    EXPECT_FLOAT_EQ(g->timeLimit, 1.0f);
    EXPECT_FLOAT_EQ(g->destination.x, 10.0f);
    EXPECT_FLOAT_EQ(g->destination.y, 4.0f);
    EXPECT_FLOAT_EQ(g->extraParam, 7.0f);
    EXPECT_FALSE(g->path.finished); // the path query was made for the given destination
    for (int i = 0; i < 60; ++i)
        ai->Tick(kDt);
    ASSERT_EQ(ai->GetTopBehavior(), g); // one second has not passed yet
    EXPECT_TRUE(Requested(c, ACTION_MOVE));
    for (int i = 0; i < 3; ++i)
        ai->Tick(kDt);
    EXPECT_EQ(ai->GetStackSize(), 0u);

    ASSERT_TRUE(ai->PushBehavior("Goto"));
    // The earlier Goto has left the stack, so g must be set to the new object before it is used
    // again.
    g = Top<BehaviorGoto>(c);
    EXPECT_FLOAT_EQ(g->destination.x, 0.0f);
    EXPECT_FLOAT_EQ(g->destination.y, 2.0f); // facing +z
    EXPECT_FLOAT_EQ(g->timeLimit, 60.0f);
    // Set by hand to save about 3600 ticks: one more step gives about 59.92, still under 60, and
    // the 0.2 after it passes the limit.
    g->timeRunning = 59.9f;
    ai->Tick(kDt);
    EXPECT_EQ(ai->GetTopBehavior(), g);
    ai->Tick(0.2f);
    EXPECT_EQ(ai->GetStackSize(), 0u);

    // Arrived: ends at once.
    const std::string here = "0,0.3,0,30";
    // The point is 0.3 away and the limit is 30 s, so ending in the first tick is due to the
    // arrival and not to the time.
    ASSERT_TRUE(ai->PushBehavior("Goto", &here));
    ai->Tick(kDt);
    EXPECT_EQ(ai->GetStackSize(), 0u);
}

TEST_F(MovementBehaviorsTest, GotoStateWordsGoOutOnceAndNeedAllFourToComeBack)
{
    BehaviorGoto g(nullptr);
    g.SetParams("1,2,3,4");
    std::vector<uint32_t> words;
    g.WriteState(words);
    // A second call with unchanged state adds nothing, which is why four words are expected and
    // not eight.
    g.WriteState(words);
    ASSERT_EQ(words.size(), 4u);
    BehaviorGoto other(nullptr);
    // A short list is ignored as a whole: with three of the four words the destination stays 0.
    other.ReadState({words.begin(), words.begin() + 3});
    EXPECT_FLOAT_EQ(other.destination.x, 0.0f);
    other.ReadState(words);
    EXPECT_FLOAT_EQ(other.destination.x, 1.0f);
    EXPECT_FLOAT_EQ(other.destination.y, 2.0f);
    EXPECT_FLOAT_EQ(other.timeLimit, 4.0f);
}

TEST_F(MovementBehaviorsTest, FleeingFadesOutBeyondTenUnits)
{
    Character* c = Creature("Coward", 0, 0, 1);
    Character* hero = Spawn("Hero", 0, 0, 1);
    AIController* ai = AI(c);
    struct Case
    {
        float distance;
        bool fades;
    };
    for (const Case& k : {Case{10.5f, true}, Case{9.9f, false}})
    {
        // The hero stands on +z, so running away shows as a negative moveDirection.y, which holds
        // world z.
        Place(hero, 0, k.distance);
        ClearRequests(c);
        ai->SetTargetActor(hero, AITarget::KIND_ACTOR);
        ASSERT_TRUE(ai->PushBehavior("Flee"));
        ai->Tick(kDt);
        EXPECT_EQ(Requested(c, ACTION_FADE_OUT), k.fades) << k.distance;
        EXPECT_TRUE(Requested(c, ACTION_MOVE));
        EXPECT_LT(c->GetActions().moveDirection.y, 0.0f); // away from the hero
        ai->SetBehaviorByName(nullptr);
    }
    // The target gone: the flight ends.
    ai->SetTargetActor(nullptr, AITarget::KIND_ACTOR);
    ASSERT_TRUE(ai->PushBehavior("Flee"));
    ai->Tick(kDt);
    EXPECT_EQ(ai->GetStackSize(), 0u);
}

// Low bits 7: the creature turns for 0.5 + 7 x 0.285715 s before it walks, and gives up 5 s later.
TEST_F(MovementBehaviorsTest, ReturnToSpawnPointWaitsItsTurnThenWalksForFiveSeconds)
{
    auto* spawner = Make<CreatureSpawner>("CreatureSpawner", "Spawner");
    scene->AddObject(spawner);
    Frame();
    Character* c = Creature("Straggler", 20, 0, 7);
    spawner->AddCreature(c);
    AIController* ai = AI(c);
    // The departure is fixed from the clock at the push, so the clock is set first: 1000000 +
    // 500000 + 7 x 285715 = 3500005.
    game->SetGameClock(1000000);
    ASSERT_TRUE(ai->PushBehavior("ReturnToSpawnPoint"));
    auto* r = Top<BehaviorReturnToSpawnPoint>(c);
    EXPECT_EQ(r->departure, 1000000u + 500000u + 7u * 285715u);
    ai->SetAIClock(r->departure - 10000u);
    r->Update(kDt);
    EXPECT_FALSE(Requested(c, ACTION_MOVE));
    EXPECT_LT(c->GetActions().facing.x, 0.0f); // turned towards the spawner
    ai->SetAIClock(r->departure + 10000u);
    r->Update(kDt);
    EXPECT_TRUE(Requested(c, ACTION_MOVE));
    // One microsecond past the five seconds. Update is called directly, so the end shows in done
    // and not in the stack size.
    ai->SetAIClock(r->departure + 5000001u);
    r->Update(kDt);
    EXPECT_EQ(r->done, -1);
    // Without a spawner it ends at once.
    Character* loner = Creature("Loner", 3, 0, 2);
    ASSERT_TRUE(AI(loner)->PushBehavior("ReturnToSpawnPoint"));
    AI(loner)->Tick(kDt);
    EXPECT_EQ(AI(loner)->GetStackSize(), 0u);
}

TEST_F(MovementBehaviorsTest, FollowFriendsTakesTheGroupCentreAfterASecondOnTheHostAndAtOnceOnAClient)
{
    Character* c = Creature("Friend", 0, 0, 1);
    Spawn("Other", 4, 0);
    AIController* ai = AI(c);
    ai->SetTargetActor(nullptr, AITarget::KIND_NEAREST_HOSTILE_PLAYER);
    ASSERT_TRUE(ai->PushBehavior("FollowFriends"));
    EXPECT_EQ(ai->GetTarget().GetKind(), AITarget::KIND_NEAREST_HOSTILE_PLAYER);
    // 59 steps stay below the second and the double step then passes it, which avoids a check at
    // exactly 60 summed steps.
    for (int i = 0; i < 59; ++i)
        ai->StepBehavior(ai->GetTopBehavior(), kDt);
    EXPECT_EQ(ai->GetTarget().GetKind(), AITarget::KIND_NEAREST_HOSTILE_PLAYER);
    ai->StepBehavior(ai->GetTopBehavior(), 2 * kDt);
    EXPECT_EQ(ai->GetTarget().GetKind(), AITarget::KIND_FRIENDS_CENTRE);
    ai->SetBehaviorByName(nullptr);

    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    // With the network game type this session makes the machine a client, and there the group
    // centre is taken at the push, with no step in between.
    network->SetSession(false, true);
    ai->SetTargetActor(nullptr, AITarget::KIND_NEAREST_HOSTILE_PLAYER);
    ASSERT_TRUE(ai->PushBehavior("FollowFriends"));
    EXPECT_EQ(ai->GetTarget().GetKind(), AITarget::KIND_FRIENDS_CENTRE);
    network->SetSession(false, false);
    game->Set("GameType", SValue::FromInt(0));
}

TEST_F(MovementBehaviorsTest, FollowFriendsKeepsPlayersAtADistance)
{
    Character* c = Creature("Friend", 0, 0, 1);
    Character* hero = Spawn("Hero", 0, 12, 1);
    c->Set("AwarenessRadius", SValue::FromFloat(30.0f));
    c->Set("AIType", SValue::FromInt(AIController::AI_MELEE_WALKING)); // attacks by melee
    game->GetPlayerSlot(0).character = hero;
    AIController* ai = AI(c);
    ai->SetBehaviorByName(nullptr);
    ai->GetTarget().Clear();
    ASSERT_TRUE(ai->PushBehavior("FollowFriends"));
    auto* f = Top<BehaviorFollowFriends>(c);
    f->delay = -1.0f; // the group centre is not taken: no target
    struct Case
    {
        float distance;
        bool attacks;
        bool walksAway;
        bool walksTo;
    };
    // At 12 the friend attacks on the spot, at 8 it attacks while backing off, and at 20 it does
    // not attack and closes in. The awareness radius of 30 covers the whole table.
    for (const Case& k :
         {Case{12, true, false, false}, Case{8, true, true, false}, Case{20, false, false, true}})
    {
        Place(hero, 0, k.distance);
        ClearRequests(c);
        c->GetActions().moveDirection = {};
        f->Update(kDt);
        EXPECT_EQ(Requested(c, ACTION_MELEE), k.attacks) << k.distance;
        EXPECT_EQ(c->GetActions().moveDirection.y < 0.0f, k.walksAway) << k.distance;
        EXPECT_EQ(c->GetActions().moveDirection.y > 0.0f, k.walksTo) << k.distance;
    }
}

// Slot 0 empty, slot 1 holds a player: the team mate escorts slot 1's player.
TEST_F(MovementBehaviorsTest, AIPlayerEscortsTheFirstPlayerOfTheSlots)
{
    Character* mate = Creature("Mate", 0, 0, 1);
    Character* leader = Spawn("Leader", 10, 0, 1);
    game->GetPlayerSlot(1).character = leader;
    game->GetPlayerSlot(2).character = mate;
    AIController* ai = AI(mate);
    ASSERT_TRUE(ai->PushBehavior("AIPlayer"));
    auto* p = Top<BehaviorAIPlayer>(mate);
    ai->Tick(kDt);
    EXPECT_EQ(p->leaderSlot, 1);
    // Close to the leader: walks where the leader goes.
    Place(mate, 9, 0);
    // The leader is 1 unit away along x but walks along z, so a z part in the mate's direction
    // comes from the leader's movement and not from closing the gap.
    leader->GetActions().moveDirection = {0.0f, 2.0f};
    ClearRequests(mate);
    p->Update(kDt);
    EXPECT_TRUE(Requested(mate, ACTION_MOVE));
    EXPECT_GT(mate->GetActions().moveDirection.y, 0.0f);
    // A mate that cannot walk does not divide by its speed.
    mate->Set("Speed", SValue::FromFloat(0.0f));
    p->Update(kDt);
    EXPECT_TRUE(std::isfinite(mate->GetActions().moveDirection.x));
    // The leader leaves its slot: choose again.
    game->GetPlayerSlot(1).character = nullptr;
    // Of the slots filled here, the one still holding a character is the mate's own, and the mate
    // does not pick itself: -1 stands for no leader.
    p->Update(kDt);
    EXPECT_EQ(p->leaderSlot, -1);
}

} // namespace Keystone::Test
