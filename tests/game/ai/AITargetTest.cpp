/*
 * Checks how a controller picks, keeps and loses its target. Most tests place characters at known
 * distances, set a target kind with a null actor as a request, and call Think, which fills in the
 * actor or point for that kind. Player kinds draw on the game's player slots, so those tests fill
 * the slots themselves. Ground points are two-dimensional: their y is the world z. The candidate
 * list, SetTargetValue and the reach tests are also checked directly.
 */
#include <gtest/gtest.h>

#include "game/ai/AITarget.h"
#include "tests/game/ai/AITestSupport.h"

namespace Keystone::Test
{

class AITargetTest : public AIFixture
{
protected:
    // References to the character go empty only once it is deleted, and the two frames give the
    // scene time to finish that.
    void Remove(Character* c)
    {
        scene->RemoveObject(c);
        Frame();
        Frame();
    }
};

TEST(TargetCandidates, KeepsTheEightNearestInOrderAndEqualOnesBehind)
{
    TargetCandidates list;
    Character* fake[12] = {};
    // Pointers stand for characters; only the order is looked at.
    for (int i = 0; i < 12; ++i)
        fake[i] = reinterpret_cast<Character*>(static_cast<uintptr_t>(16 * (i + 1)));
    // The list is full after eight entries, ending with 49. The first 64 is turned away, then 0.5
    // goes to the front and pushes 49 out; 100 and the last 64 are refused. The two 4s keep their
    // order of insertion, which gives the indices 9, 4, 1, 2, 0, 3, 5, 6.
    const float distances[12] = {9, 4, 4, 16, 1, 25, 36, 49, 64, 0.5f, 100, 64};
    for (int i = 0; i < 12; ++i)
        list.Insert(fake[i], distances[i]);
    ASSERT_EQ(list.count, 8);
    const int order[8] = {9, 4, 1, 2, 0, 3, 5, 6};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(list.characters[i], fake[order[i]]) << i;
}

TEST_F(AITargetTest, ADeadTargetIsDroppedAndTheNextThinkChoosesAnother)
{
    Character* zombie = Spawn("Zombie", 0, 0, 0);
    Character* near = Spawn("Near", 0, 3, 1);
    Character* far = Spawn("Far", 0, 6, 1);
    // The kind used here looks for players, so both characters need a slot as well as a team other
    // than the zombie's.
    game->GetPlayerSlot(0).character = near;
    game->GetPlayerSlot(1).character = far;
    AIController* c = AI(zombie);
    c->GetTarget().SetActor(nullptr, AITarget::KIND_NEAREST_HOSTILE_PLAYER);
    c->Think();
    EXPECT_EQ(c->GetTargetActor(), near);
    // The slot is emptied before the removal, so that it does not go on pointing at a character
    // that is being deleted.
    game->GetPlayerSlot(0).character = nullptr;
    Remove(near);
    EXPECT_EQ(c->GetTargetRef(), nullptr);
    // The entry stays although its reference is empty, and the position reads 0 instead of Near's
    // old z of 3. The kind stays as well, which lets the next Think search again.
    EXPECT_EQ(c->GetTarget().GetCount(), 1u);
    EXPECT_FLOAT_EQ(c->GetTargetPosition().y, 0.0f);
    c->Think();
    EXPECT_EQ(c->GetTargetActor(), far);
    // A dead character is no candidate.
    far->Kill();
    c->Think();
    EXPECT_EQ(c->GetTargetRef(), nullptr);
}

TEST_F(AITargetTest, TheFriendsCentreWithNobodyAroundClearsToKindTenAlone)
{
    AIController* c = AI(Spawn("Loner", 0, 0));
    Spawn("Distant", 0, 200); // beyond the awareness radius
    // Starting from a real point shows that Think removes old target data when it finds nobody,
    // while the kind is kept for later searches.
    c->GetTarget().SetPosition({1, 1}, AITarget::KIND_FRIENDS_CENTRE);
    c->Think();
    EXPECT_EQ(c->GetTarget().GetKind(), AITarget::KIND_FRIENDS_CENTRE);
    EXPECT_EQ(c->GetTarget().GetCount(), 0u);
    EXPECT_EQ(c->GetTargetRef(), nullptr);
}

TEST_F(AITargetTest, MoreThanEightAroundGiveTheEightNearestAndTheirMean)
{
    Character* own = Spawn("Own", 0, 0);
    std::vector<Character*> around;
    for (int i = 1; i <= 10; ++i)
        around.push_back(Spawn(("C" + std::to_string(i)).c_str(), static_cast<float>(i), 0));
    AIController* c = AI(own);
    TargetCandidates found;
    c->FindNearbyCharacters(found);
    // Of the ten at x = 1 to 10, the last two do not fit. The searching character is left out too;
    // at distance 0 it would have come first.
    ASSERT_EQ(found.count, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(found.characters[i], around[static_cast<std::size_t>(i)]);
    // The mean covers only the eight that were kept: 36 / 8 = 4.5, where all ten would give 5.5.
    EXPECT_FLOAT_EQ(found.mean.x, 4.5f); // (1 + ... + 8) / 8
    c->GetTarget().SetActor(nullptr, AITarget::KIND_FRIENDS_CENTRE);
    c->Think();
    EXPECT_EQ(c->GetTarget().GetKind(), AITarget::KIND_FRIENDS_CENTRE);
    EXPECT_FLOAT_EQ(c->GetTargetPosition().x, 4.5f);
    EXPECT_FLOAT_EQ(c->GetTargetPosition().y, 0.0f);
    // Kind 7 for a creature: the nearest other character.
    c->GetTarget().SetActor(nullptr, AITarget::KIND_NEAREST_CHARACTER);
    c->Think();
    EXPECT_EQ(c->GetTargetActor(), around[0]);
}

TEST_F(AITargetTest, SetTargetTakesPositionsNamesAndObjects)
{
    AIController* c = AI(Spawn("Own", 0, 0));
    Character* other = Spawn("Other", 2, 2);
    auto* spawner = AddGameActor<CreatureSpawner>("CreatureSpawner", "Spawner", 0);
    Entity* marker = Join("Entity", "Marker");
    // A plain entity is no actor, so naming it gives a position: x and z are taken, the height of
    // 1 is dropped, and y reads -6.
    marker->Set("Pos", SValue::FromVector3({5, 1, -6}));

    c->SetTargetValue(SValue::FromVector2({3, 7}));
    EXPECT_EQ(c->GetTarget().GetKind(), AITarget::KIND_POSITION);
    EXPECT_FLOAT_EQ(c->GetTargetPosition().x, 3.0f);
    EXPECT_FLOAT_EQ(c->GetTargetPosition().y, 7.0f);
    c->SetTargetValue(SValue::FromString("Other"));
    EXPECT_EQ(c->GetTarget().GetKind(), AITarget::KIND_ACTOR);
    EXPECT_EQ(c->GetTargetActor(), other);
    c->SetTargetValue(SValue::FromString("Nobody")); // no such object: nothing changes
    EXPECT_EQ(c->GetTargetActor(), other);
    c->SetTargetValue(SValue::FromObject(spawner));
    EXPECT_EQ(c->GetTarget().GetKind(), AITarget::KIND_SPAWNER);
    c->SetTargetValue(SValue::FromString("Marker"));
    EXPECT_EQ(c->GetTarget().GetKind(), AITarget::KIND_POSITION);
    EXPECT_FLOAT_EQ(c->GetTargetPosition().y, -6.0f);
    c->SetTargetValue(SValue::FromInt(4)); // any other type: nothing
    EXPECT_EQ(c->GetTarget().GetKind(), AITarget::KIND_POSITION);
}

TEST_F(AITargetTest, ASpawnerTargetAddsItsNearestLiveCreatureUntilTheyAllDied)
{
    AIController* c = AI(Spawn("Own", 0, 0));
    auto* spawner = AddGameActor<CreatureSpawner>("CreatureSpawner", "Spawner", 0);
    Character* a = Spawn("A", 0, 8);
    Character* b = Spawn("B", 0, 4);
    // The farther creature is added first, so choosing b at 4 over a at 8 shows that distance
    // decides, not the order of adding.
    spawner->AddCreature(a);
    spawner->AddCreature(b);
    c->SetTargetActor(spawner, AITarget::KIND_SPAWNER);
    c->Think();
    // Entry 0 stays the spawner and the chosen creature comes second; GetTargetActor answers with
    // the creature while there is one.
    ASSERT_EQ(c->GetTarget().GetCount(), 2u);
    EXPECT_EQ(c->GetTargetActor(), b);
    EXPECT_EQ(c->GetTarget().GetReference(0).Get(), spawner);
    b->Kill();
    c->Think();
    // Still two: the new choice replaces the dead creature's entry instead of being added behind
    // it.
    ASSERT_EQ(c->GetTarget().GetCount(), 2u);
    EXPECT_EQ(c->GetTargetActor(), a);
    a->Kill();
    c->Think();
    // With no live creature left, only the spawner remains and becomes the target actor itself.
    EXPECT_EQ(c->GetTarget().GetCount(), 1u);
    EXPECT_EQ(c->GetTargetActor(), spawner);
}

// An AI-driven player character never finds itself among the players.
TEST_F(AITargetTest, APlayerCharacterLeavesItselfOutOfThePlayers)
{
    Character* self = Spawn("Self", 0, 0, 1);
    Character* mate = Spawn("Mate", 0, 5, 1);
    self->SetCreatureType(98);
    game->GetPlayerSlot(0).character = self;
    game->GetPlayerSlot(1).character = mate;
    AIController* c = AI(self);
    TargetCandidates found;
    c->FindNearbyPlayers(found);
    // Both slots are filled, and the searcher at distance 0 would come first if it were not left
    // out.
    ASSERT_EQ(found.count, 1);
    EXPECT_EQ(found.characters[0], mate);
    c->GetTarget().SetActor(nullptr, AITarget::KIND_NEAREST_CHARACTER);
    c->Think();
    EXPECT_EQ(c->GetTargetActor(), mate);
    c->GetTarget().SetActor(nullptr, AITarget::KIND_NEAREST_PLAYER_UNCHOSEN);
    c->Think();
    // Think turns the "unchosen" kind into the plain nearest-player kind once it has chosen.
    EXPECT_EQ(c->GetTarget().GetKind(), AITarget::KIND_NEAREST_PLAYER);
    EXPECT_EQ(c->GetTargetActor(), mate);
    // Untargetable players are left out too.
    mate->Set("UnTargeteable", SValue::FromBool(true));
    // The list still holds mate from the first search, so a count of 0 also shows that each search
    // starts it afresh.
    c->FindNearbyPlayers(found);
    EXPECT_EQ(found.count, 0);
}

TEST_F(AITargetTest, ATurretChoosesTheNearestHostileAheadWithinTwenty)
{
    AIController* c = AI(Spawn("Turret", 0, 0, 0)); // faces +z
    // Each of the others fails one condition: Behind is nearest but at the turret's back, Friend
    // is on its own team, and TooFar is 25 away. Ahead is about 6.1 away and slightly to the side.
    Spawn("Behind", 0, -2, 1);
    Spawn("Friend", 0, 3, 0);
    Character* ahead = Spawn("Ahead", 1, 6, 1);
    Spawn("TooFar", 0, 25, 1);
    c->GetTarget().SetActor(nullptr, AITarget::KIND_HOSTILE_AHEAD);
    c->Think();
    EXPECT_EQ(c->GetTargetActor(), ahead);
    c->GetTarget().SetActor(nullptr, AITarget::KIND_FRIEND_AHEAD);
    c->Think();
    ASSERT_NE(c->GetTargetActor(), nullptr);
    EXPECT_EQ(c->GetTargetActor()->GetName(), String("Friend"));
}

TEST_F(AITargetTest, ReachTestsUseTheCharactersWidths)
{
    Character* own = Spawn("Own", 0, 0);
    Character* other = Spawn("Other", 0, 2.5f);
    AIController* c = AI(own);
    // Widths 0.5: reach 2 gives 0.25 + max(0.25, 2) + 0.2 = 2.45 < 2.5.
    EXPECT_FALSE(c->IsActorWithinReach(other, 2.0f));
    // With reach 2.1 the sum is 0.25 + 2.1 + 0.2 = 2.55, just over the distance of 2.5.
    EXPECT_TRUE(c->IsActorWithinReach(other, 2.1f));
    EXPECT_FALSE(c->IsActorWithinReach(nullptr, 100.0f));
    // A point: max(0.45, reach - 0.2).
    EXPECT_TRUE(c->IsPointWithinReach({0.0f, 0.44f}, 0.0f));
    EXPECT_FALSE(c->IsPointWithinReach({0.0f, 0.46f}, 0.0f));
    EXPECT_TRUE(c->IsPointWithinReach({0.0f, 1.7f}, 2.0f));
    EXPECT_TRUE(AIController::IsEnemyTeam(own, Spawn("Red", 5, 5, 1)));
    // Differing team numbers are not enough: team -1 is no enemy of team 0.
    EXPECT_FALSE(AIController::IsEnemyTeam(own, Spawn("Nobody", 5, 6, -1)));
}

} // namespace Keystone::Test
