/*
 * Places characters on the ground plane and asks the static searches who is found, covering range,
 * cone angle, side, order and capacity. The searches read the game's active characters, so a
 * candidate counts only after it has joined through a frame; later changes of place, team, type or
 * health must show in the next search without one. Positions are picked so that one rule alone
 * decides each answer. The last tests cover the predicted aim point and the passing of a
 * character's alpha to its effects.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "game/actors/Character.h"
#include "tests/game/actors/ActorsTestSupport.h"

namespace Keystone::Test
{

// Target searches over the game's active characters, on the ground plane.
class CharacterTargetsTest : public ActorsSceneFixture
{
protected:
    // Attributes are set before the character joins, and the frame run here completes the joining,
    // so the returned character can be searched for at once. The frame also steps the characters
    // added earlier.
    Character* Add(const char* name, int32_t type, const Vector3& pos, int32_t team = 0)
    {
        auto* c = Make<Character>("Character", name);
        c->Set("CreatureType", SValue::FromInt(type));
        c->Set("TeamID", SValue::FromInt(team));
        c->Set("Pos", SValue::FromVector3(pos));
        scene->AddObject(c);
        Frame();
        return c;
    }
};

TEST_F(CharacterTargetsTest, TheConeKeepsTheNearestFirstWithinItsCapacity)
{
    Character* searcher = Add("Hero", 96, Vector3{0, 0, 0}, 1);
    Character* far = Add("Far", 5, Vector3{0, 0, 10});
    Character* farther = Add("Farther", 5, Vector3{0, 0, 20});
    // Added last although it stands nearest, so the order of the results cannot be the order of
    // joining.
    Character* near = Add("Near", 5, Vector3{0, 0, 5});
    Character* found[2] = {};
    // Three candidates at 5, 10 and 20 compete for two places: the farthest is dropped and the
    // rest are sorted by distance.
    EXPECT_EQ(Character::FindTargetsInCone(searcher, found, 2, -1, Vector2{0, 0}, Vector2{0, 1}, 30.0f), 2);
    EXPECT_EQ(found[0], near);
    EXPECT_EQ(found[1], far);
    (void)farther;
    // Team modes: that team only, the searcher's side.
    Character* one[4] = {};
    // Mode 1 asks for team 1, whose only member is the searcher, and a searcher is not its own
    // target. Mode -2, the searcher's side, gives 0 for the same reason, while mode 0 finds the
    // three on team 0.
    EXPECT_EQ(Character::FindTargetsInCone(searcher, one, 4, 1, Vector2{0, 0}, Vector2{0, 1}, 30.0f), 0);
    EXPECT_EQ(Character::FindTargetsInCone(searcher, one, 4, 0, Vector2{0, 0}, Vector2{0, 1}, 30.0f), 3);
    EXPECT_EQ(Character::FindTargetsInCone(searcher, one, 4, -2, Vector2{0, 0}, Vector2{0, 1}, 30.0f), 0);
    EXPECT_EQ(Character::FindTargetsInCone(searcher, one, 4, -1, Vector2{0, 0}, Vector2{0, 1}, 12.0f), 2);
    // The search for team 0 had put three characters into this array, so a null here means that
    // entries not filled by a later search are cleared.
    EXPECT_EQ(one[2], nullptr);
    // The dead, the untargetable and those without health are passed over.
    near->Set("UnTargeteable", SValue::FromBool(true));
    far->Set("Health", SValue::FromFloat(0.0f));
    EXPECT_EQ(Character::FindTargetsInCone(searcher, found, 2, -1, Vector2{0, 0}, Vector2{0, 1}, 30.0f), 1);
    EXPECT_EQ(found[0], farther);
}

TEST_F(CharacterTargetsTest, ExactlyFortyFiveDegreesOffIsOutside)
{
    Character* searcher = Add("Hero", 96, Vector3{0, 0, 0}, 1);
    // (4, 4) lies at exactly 45 degrees and (3.9, 4) at about 44.3, so the two stand on either
    // side of the limit.
    Add("Edge", 5, Vector3{4, 0, 4});
    Character* inside = Add("Inside", 5, Vector3{3.9f, 0, 4});
    Add("Behind", 5, Vector3{0, 0, -3});
    Character* found[4] = {};
    EXPECT_EQ(Character::FindTargetsInCone(searcher, found, 4, -1, Vector2{0, 0}, Vector2{0, 1}, 30.0f), 1);
    EXPECT_EQ(found[0], inside);
}

TEST_F(CharacterTargetsTest, AimTargetsAreEnemiesInANarrowConeNeverHostages)
{
    Character* hero = Add("Hero", 96, Vector3{0, 0, 0}, 1);
    Add("Hostage", 4, Vector3{0, 0, 3});
    // About 3.6 degrees off the axis, and farther away than the hostage, which must be passed over
    // rather than block the search.
    Character* zombie = Add("Zombie", 5, Vector3{0.5f, 0, 8});
    Add("Wide", 5, Vector3{4, 0, 6}); // 33 degrees off
    Add("Beyond", 5, Vector3{0, 0, 21});
    EXPECT_EQ(Character::FindAimTarget(hero, 0.0f, 1.0f), zombie);
    // The search works from either side: seen from the zombie, the hero is the enemy.
    EXPECT_EQ(Character::FindAimTarget(zombie, 0.0f, -1.0f), hero);
    EXPECT_EQ(Character::FindAimTarget(hero, 0.0f, -1.0f), nullptr);
}

TEST_F(CharacterTargetsTest, TheNearestInTheFacingConeIsInteractiveOrOfAnotherTeam)
{
    Character* hero = Add("Hero", 96, Vector3{0, 0, 0}, 1); // faces +z
    Character* hostage = Add("Hostage", 4, Vector3{0, 0, 4});
    Character* zombie = Add("Zombie", 5, Vector3{0, 0, 2});
    // The nearest of all at 1, but neither interactive nor on another team, so both kinds of
    // search pass over it.
    Add("Mate", 97, Vector3{0, 0, 1}, 1);
    hostage->Set("Interactuable", SValue::FromBool(true));
    // With true only interactive characters count, so the hostage at 4 is chosen past the zombie
    // at 2. With false the nearest of another team wins.
    EXPECT_EQ(Character::FindNearestInCone(hero, 30.0f, 10.0f, true), hostage);
    EXPECT_EQ(Character::FindNearestInCone(hero, 30.0f, 10.0f, false), zombie);
    // Within 1.5 there is only the team mate.
    EXPECT_EQ(Character::FindNearestInCone(hero, 30.0f, 1.5f, false), nullptr);
}

// A copy of a character's attributes carries its side onto the copy's place.
TEST_F(CharacterTargetsTest, ACopyIsOnItsOriginalsSide)
{
    Character* hero = Add("Hero", 96, Vector3{0, 0, 0}, 1); // faces +z
    Character* zombie = Add("Zombie", 5, Vector3{0, 0, 6});
    auto* copy = Make<Character>("Character", "Copy");
    // The team comes over with the attributes. The position is set afterwards so that the copy
    // stands on its own place whatever was copied.
    copy->CopyAttributes(hero);
    copy->Set("Pos", SValue::FromVector3(Vector3{0, 0, 3}));
    scene->AddObject(copy);
    Frame();
    ASSERT_EQ(copy->GetTeamID(), 1);
    Character* found[4] = {};
    // The copy at 3 is nearer than the zombie at 6 but shares the hero's team, so mode -1 skips it
    // and mode -2 finds it alone.
    EXPECT_EQ(Character::FindTargetsInCone(hero, found, 4, -1, Vector2{0, 0}, Vector2{0, 1}, 30.0f), 1);
    EXPECT_EQ(found[0], zombie);
    EXPECT_EQ(Character::FindTargetsInCone(hero, found, 4, -2, Vector2{0, 0}, Vector2{0, 1}, 30.0f), 1);
    EXPECT_EQ(found[0], copy);
    // From the zombie at 6, the copy is 3 away and the hero 6.
    EXPECT_EQ(Character::FindAimTarget(zombie, 0.0f, -1.0f), copy);
    EXPECT_EQ(Character::FindAimTarget(hero, 0.0f, 1.0f), zombie);
}

// The searches test where candidates stand on their places, kept apart from them: every way a
// character moves, leaves, dies or joins shows in the very next search.
TEST_F(CharacterTargetsTest, SearchesSeeEachCandidateAsItIsNow)
{
    Character* hero = Add("Hero", 96, Vector3{0, 0, 0}, 1);       // faces +z
    Character* walker = Add("Walker", 5, Vector3{-10.5f, 0, 10}); // just outside the 45-degree cone
    Character* found[4] = {};
    // Each call refills the shared array, so the entries are to be read before the next call.
    const auto cone = [&] {
        return Character::FindTargetsInCone(hero, found, 4, -1, Vector2{0, 0}, Vector2{0, 1}, 30.0f);
    };
    // The angle is counted to each side of the facing: the walker is missed at 46.4 degrees and
    // found at 43.5.
    const auto nearest = [&] { return Character::FindNearestInCone(hero, 45.0f, 30.0f, false); };
    EXPECT_EQ(cone(), 0);
    EXPECT_EQ(nearest(), nullptr);

    // Its own step carries it into the cone (no map: the plain integration).
    walker->GetActions().moveDirection = Vector2{1.0f, 0.0f};
    // The limit of 600 frames keeps a walker that never moves from hanging the test; the assertion
    // after the loop then reports it.
    for (int frame = 0; frame < 600 && walker->GetPos().x < -9.5f; ++frame)
        Frame();
    // The walker is stopped so that the positions set below hold.
    walker->GetActions().moveDirection = Vector2{};
    ASSERT_GE(walker->GetPos().x, -9.5f);
    EXPECT_EQ(cone(), 1);
    EXPECT_EQ(found[0], walker);
    EXPECT_EQ(nearest(), walker);

    // Moved by its attribute, then from code, in the same frame as the searches.
    walker->Set("Pos", SValue::FromVector3(Vector3{0, 0, 25}));
    EXPECT_EQ(Character::FindAimTarget(hero, 0.0f, 1.0f), nullptr); // beyond 20
    // At 25 the walker is outside the aim range but within the 30 given to the cone.
    EXPECT_EQ(cone(), 1);
    walker->Set("Pos", SValue::FromVector3(Vector3{0.5f, 0, 6}));
    EXPECT_EQ(Character::FindAimTarget(hero, 0.0f, 1.0f), walker);
    // Its side changes: the hero's team, then a hostage's type.
    walker->Set("TeamID", SValue::FromInt(1));
    EXPECT_EQ(cone(), 0);
    EXPECT_EQ(nearest(), nullptr);
    walker->Set("TeamID", SValue::FromInt(0));
    walker->Set("CreatureType", SValue::FromInt(4));
    EXPECT_EQ(Character::FindAimTarget(hero, 0.0f, 1.0f), nullptr);
    walker->Set("CreatureType", SValue::FromInt(5));
    EXPECT_EQ(Character::FindAimTarget(hero, 0.0f, 1.0f), walker);
    // This call does not pass through the "Pos" attribute, so it checks the second way a position
    // can change.
    walker->SetPosValue(Vector3{0, 0, -6});
    EXPECT_EQ(cone(), 0);
    EXPECT_EQ(Character::FindAimTarget(hero, 0.0f, 1.0f), nullptr);
    EXPECT_EQ(Character::FindAimTarget(hero, 0.0f, -1.0f), walker);

    // One joins nearer and dies, another joins and leaves; the walker ahead is found throughout.
    walker->SetPosValue(Vector3{0, 0, 6});
    Character* late = Add("Late", 5, Vector3{0, 0, 3});
    EXPECT_EQ(cone(), 2);
    EXPECT_EQ(found[0], late);
    EXPECT_EQ(found[1], walker);
    EXPECT_EQ(Character::FindAimTarget(hero, 0.0f, 1.0f), late);
    late->Kill();
    // No frame has run since the kill, so the dead character must drop out by itself.
    EXPECT_EQ(cone(), 1);
    EXPECT_EQ(found[0], walker);
    EXPECT_EQ(Character::FindAimTarget(hero, 0.0f, 1.0f), walker);
    EXPECT_EQ(nearest(), walker);
    Character* leaver = Add("Leaver", 5, Vector3{0, 0, 2});
    EXPECT_EQ(nearest(), leaver);
    scene->RemoveObject(leaver);
    // Leaving the scene, unlike dying, is completed by a frame, so one runs before the searches.
    Frame();
    EXPECT_EQ(cone(), 1);
    EXPECT_EQ(found[0], walker);
    EXPECT_EQ(nearest(), walker);
    EXPECT_EQ(Character::FindAimTarget(hero, 0.0f, 1.0f), walker);
}

TEST_F(CharacterTargetsTest, WithoutAWeaponTheAimPointIsTheTargetAndWithoutATargetAheadOfTheShooter)
{
    Character* hero = Add("Hero", 96, Vector3{1, 0, 2}, 1);
    Character* zombie = Add("Zombie", 5, Vector3{3, 0, 9});
    EXPECT_EQ(Character::PredictAimPoint(hero, zombie, Vector3{1, 1, 2}), zombie->GetPos());
    const Vector3 ahead = Character::PredictAimPoint(hero, nullptr, Vector3{1, 1, 2});
    EXPECT_NEAR(ahead.x, 1.0f, 1e-4f);
    // Without a target the point lies 100 units along the facing from the start: z is 2 + 100,
    // while x and the height of 1 stay.
    EXPECT_NEAR(ahead.z, 102.0f, 1e-4f);
    EXPECT_NEAR(ahead.y, 1.0f, 1e-4f);
}

TEST_F(CharacterTargetsTest, FadingReachesTheEffectsCarried)
{
    auto* aura = dynamic_cast<Resource*>(userData->CreateResource("EffectEntityTemplate", "Aura"));
    ASSERT_NE(aura, nullptr);
    Character* c = Add("Ghost", 5, Vector3{});
    EffectEntity* effect = SpawnEffect(aura, "Aura");
    ASSERT_TRUE(c->AttachFX(Vector3{}, effect, nullptr, Quaternion{}, false));
    const SValue half = SValue::FromFloat(0.5f);
    Scriptable::CallFunction(c, "SetAlphaFactor", 1, &half);
    EXPECT_EQ(effect->GetAlpha(), 0.5f);
    // Called without a value, SetAlphaFactor goes back to 1 and the effect follows.
    Scriptable::CallFunction(c, "SetAlphaFactor", 0, nullptr);
    EXPECT_EQ(effect->GetAlpha(), 1.0f);
}

} // namespace Keystone::Test
