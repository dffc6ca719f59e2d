#include <gtest/gtest.h>

#include "game/combat/actions/StateActions.h"
#include "game/flow/CreatureSpawner.h"
#include "game/map/Map.h"
#include "tests/game/combat/actions/StateActionsTestSupport.h"

namespace Keystone::Test
{

class DeathSpawnTest : public StateActionsFixture
{
protected:
    // The death parameter as Character::Die packs it: style, drop flag, direction code.
    static void RequestDeath(Character* c, int16_t style, int16_t direction)
    {
        ActionParam param;
        param.SetHalf(0, style);
        param.SetHalf(1, 0);
        param.SetHalf(2, direction);
        c->GetActions().Request(ACTION_DIE, &param);
    }
    Actions::ActionData* DefineDeath(int32_t creatureType, int32_t animations, float lie, float dropAt)
    {
        actionsManager->RegisterModel(creatureType);
        Actions::ActionData* data = Define(creatureType, {ACTION_DIE, 9, {}});
        for (int32_t i = 0; i < animations; ++i)
            data->AddAnimation(30 + i);
        data->SetParam(0, lie);
        data->SetParam(1, dropAt);
        actionsManager->SortActions();
        actionsManager->Initialize();
        return data;
    }
    // A spawner handing out by the distribution type, deleted with the test.
    CreatureSpawner* Spawner(int32_t distribution)
    {
        auto* spawner = Make<CreatureSpawner>("CreatureSpawner", "Spawner");
        others.push_back(spawner);
        spawner->Set("DistributionType", SValue::FromInt(distribution));
        return spawner;
    }
};

TEST_F(DeathSpawnTest, EachDeathStyleDropsOnceAndHandsTheCharacterOverOnce)
{
    struct Case
    {
        const char* what;
        int16_t style;
        int16_t direction;
        int32_t animations;
        int32_t creatureType;
        int32_t expectedAnimation; // -1 none, -2 any of the first three
        int droppedAfterFirstStep;
    };
    const Case cases[] = {
        {"frozen: gone at once", 3, 0, 8, 5, -1, 1},
        {"fall, pushed from sector 2, 8 animations", 1, 2, 8, 5, 5, 0},
        {"fall, sector 4", 1, 4, 8, 5, 4, 0},
        {"fall, sector 6", 1, 6, 8, 5, 3, 0},
        {"fall, sector 2, 7 animations", 1, 2, 7, 5, 0, 0},
        {"fall without a sector", 1, 0, 8, 5, -2, 0},
        {"collapse, 8 animations", 2, 0, 8, 5, -3, 0},
        {"instant", 13, 0, 8, 5, -1, 0},
        {"player: always style 0", 1, 2, 8, 96, 0, 0},
        {"turret, style 5", 5, 0, 2, 22, 1, 0},
    };
    int32_t id = 100;
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        DefineDeath(k.creatureType, k.animations, 0.25f, 0.1f);
        DyingCharacter* c = MakeDying(k.creatureType, ++id);
        scripts->RunNow("drops = 0", nullptr);
        RequestDeath(c, k.style, k.direction);
        Step(c, 1);
        const ActionInstance* death = c->GetActions().FindRunning(ACTION_DIE);
        ASSERT_NE(death, nullptr);
        if (k.expectedAnimation == -2)
        {
            EXPECT_GE(death->animation, 0);
            EXPECT_LE(death->animation, 2);
        }
        else if (k.expectedAnimation == -3)
            EXPECT_TRUE(death->animation == 6 || death->animation == 7) << death->animation;
        else
            EXPECT_EQ(death->animation, k.expectedAnimation);
        Step(c, 1);
        EXPECT_GE(Drops(), k.droppedAfterFirstStep);
        Step(c, 240);
        EXPECT_EQ(Drops(), 1);
        EXPECT_EQ(c->deaths, 1);
        EXPECT_FALSE(c->GetActions().IsRunning(ACTION_DIE));
    }
}

TEST_F(DeathSpawnTest, WithoutAnimationsTheBodyFadesDroppingOnItsTime)
{
    DefineDeath(5, 0, 0.5f, 0.2f); // fades over 1 s; drops 0.2 s in
    DyingCharacter* c = MakeDying(5, 150);
    RequestDeath(c, 2, 0);
    Step(c, 6);
    EXPECT_EQ(Drops(), 0);
    Step(c, 10);
    EXPECT_EQ(Drops(), 1);
    EXPECT_EQ(c->deaths, 0);
    Step(c, 55); // about 1.2 s
    EXPECT_EQ(c->deaths, 1);
    Step(c, 30);
    EXPECT_EQ(c->deaths, 1);
    EXPECT_EQ(Drops(), 1);
}

TEST_F(DeathSpawnTest, AfterItsFallTheBodyLiesThenFades)
{
    DefineDeath(5, 2, 0.5f, 5.0f); // lies 0.5 s, fades 0.5 s
    DyingCharacter* c = MakeDying(5, 151);
    RequestDeath(c, 2, 0);
    Step(c, 2);            // the fall (of no length here) is over: lying
    EXPECT_EQ(Drops(), 1); // the drop comes at the end of the fall at the latest
    Step(c, 48);
    EXPECT_EQ(c->deaths, 0);
    Step(c, 20);
    EXPECT_EQ(c->deaths, 1);
    Step(c, 30);
    EXPECT_EQ(c->deaths, 1);
}

TEST_F(DeathSpawnTest, ACreatureOfASpawnerThatHandsOutNothingNeverDrops)
{
    for (int32_t distribution : {0, 3})
    {
        SCOPED_TRACE(distribution);
        DefineDeath(5, 0, 0.0f, 0.0f);
        CreatureSpawner* spawner = Spawner(distribution);
        DyingCharacter* c = MakeDying(5, 160 + distribution);
        spawner->AddCreature(c);
        scripts->RunNow("drops = 0", nullptr);
        RequestDeath(c, 2, 0);
        Step(c, 120);
        EXPECT_EQ(Drops(), distribution == 3 ? 0 : 1);
        EXPECT_EQ(c->deaths, 1);
        c->SetSpawner(nullptr);
    }
}

// A lethal hit lets the creature leave its spawner before the death runs; the death still
// knows whether that spawner hands anything out.
TEST_F(DeathSpawnTest, ACreatureKilledByAHitDropsAsItsSpawnerSays)
{
    for (int32_t distribution : {0, 3})
    {
        SCOPED_TRACE(distribution);
        DefineDeath(5, 0, 0.0f, 0.0f);
        CreatureSpawner* spawner = Spawner(distribution);
        DyingCharacter* c = MakeDying(5, 180 + distribution);
        c->SetHealth(10.0f, 10.0f);
        spawner->AddCreature(c);
        scripts->RunNow("drops = 0", nullptr);
        // The hit as another machine reports it (applied whoever holds the authority here).
        c->ApplyDamage(0, 50.0f, 0.0f, nullptr, 0, false, true, false, -40.0f);
        ASSERT_TRUE(c->IsDead());
        EXPECT_EQ(c->GetSpawner(), nullptr);
        EXPECT_EQ(spawner->GetRemovedCount(), 1u);
        ASSERT_TRUE(c->GetActions().IsRequested(ACTION_DIE));
        Step(c, 120);
        EXPECT_EQ(Drops(), distribution == 3 ? 0 : 1);
        EXPECT_EQ(c->deaths, 1);
    }
}

TEST_F(DeathSpawnTest, AFadeOutTakesItsTimeThenHandsTheCharacterOverOnce)
{
    for (float p0 : {0.5f, 0.0f})
    {
        SCOPED_TRACE(p0);
        actionsManager->RegisterModel(5);
        Define(5, {ACTION_FADE_OUT, 9, {}})->SetParam(0, p0);
        actionsManager->SortActions();
        actionsManager->Initialize();
        DyingCharacter* c = MakeDying(5, p0 > 0.0f ? 170 : 171);
        c->GetActions().Request(ACTION_FADE_OUT);
        Step(c, 1);
        int frames = 1;
        while (frames < 120 && c->deaths == 0)
        {
            Step(c, 1);
            ++frames;
        }
        EXPECT_NEAR(frames / 60.0f, p0, 3.0f / 60.0f);
        Step(c, 60);
        EXPECT_EQ(c->deaths, 1);
    }
}

TEST_F(DeathSpawnTest, ABossDiesAlongItsCameraPath)
{
    UseGameCamera();
    AddPath(4, 28, 2.0f, "bossEvent = 1");
    DefineDeath(28, 1, 0.0f, 0.0f);
    DyingCharacter* boss = MakeDying(28, 180, "Boss");
    RequestDeath(boss, 1, 0);
    Step(boss, 1);
    EXPECT_NE(game->GetCharacterCameraPath(boss), nullptr);
    Step(boss, 110);
    EXPECT_EQ(boss->deaths, 0);
    Step(boss, 20);
    EXPECT_EQ(boss->deaths, 1);
    EXPECT_EQ(game->GetCharacterCameraPath(boss), nullptr);
    EXPECT_EQ(scripts->Eval("bossEvent", nullptr).ToInt(), 1);
    Step(boss, 30);
    EXPECT_EQ(boss->deaths, 1);
}

TEST_F(DeathSpawnTest, ACreatureStoppedAtTheMissionsEndLetsTheAIGoOnce)
{
    // A mission's end stops every creature still standing (Map::StopAllCreatures): each leaves
    // the AI manager then, and leaving the scene afterwards must neither try again nor reach the
    // deleted controller.
    auto* straggler = Make<DyingCharacter>("DyingCharacter", "Straggler");
    straggler->Set("CreatureType", SValue::FromInt(5));
    straggler->Set("Model", SValue::FromObject(crate));
    straggler->Set("NetworkID", SValue::FromInt(201));
    scene->AddObject(straggler); // the scene holds it from here
    Frame();
    ASSERT_NE(straggler->GetAIController(), nullptr);
    const std::size_t registered = ai->GetCharacterCount();
    LogCapture log;
    Map map;
    map.StopAllCreatures();
    EXPECT_TRUE(straggler->IsDead());
    EXPECT_EQ(straggler->GetAIController(), nullptr);
    EXPECT_EQ(ai->GetCharacterCount(), registered - 1);
    scene->RemoveObject(straggler);
    Frame();
    EXPECT_EQ(log.Count("Character not found"), 0);
}

TEST_F(DeathSpawnTest, ADeathNotPassedThroughDieLetsTheAIGoOnce)
{
    // A death requested straight (a kamikaze touching its target, a script's action) runs no
    // Character::Die: the action takes the creature off the AI manager, and leaving the scene
    // afterwards must not try again.
    DefineDeath(5, 8, 0.25f, 0.1f);
    auto* walker = Make<DyingCharacter>("DyingCharacter", "Kamikaze");
    walker->Set("CreatureType", SValue::FromInt(5));
    walker->Set("Model", SValue::FromObject(crate));
    walker->Set("NetworkID", SValue::FromInt(200));
    scene->AddObject(walker); // the scene holds it from here
    Frame();
    ASSERT_NE(walker->GetAIController(), nullptr);
    const std::size_t registered = ai->GetCharacterCount();
    LogCapture log;
    walker->GetActions().Request(ACTION_DIE);
    Step(walker, 1);
    ASSERT_NE(walker->GetActions().FindRunning(ACTION_DIE), nullptr);
    EXPECT_EQ(walker->GetAIController(), nullptr);
    EXPECT_EQ(ai->GetCharacterCount(), registered - 1);
    scene->RemoveObject(walker);
    Frame();
    EXPECT_EQ(log.Count("Character not found"), 0);
}

TEST_F(DeathSpawnTest, ASpawnWithoutAnimationsLastsP0AndKeepsHealthAtOne)
{
    actionsManager->RegisterModel(5);
    Define(5, {ACTION_SPAWN, 9, {}})->SetParam(0, 0.75f);
    actionsManager->SortActions();
    actionsManager->Initialize();
    Character* c = MakeWithID(5, 190, "Spawned");
    c->GetActions().Request(ACTION_SPAWN);
    Step(c, 1);
    EXPECT_TRUE(Called("L12:0"));
    EXPECT_NEAR(c->GetActions().FindRunning(ACTION_SPAWN)->duration, 0.75f, 1e-6f);
    c->ApplyDamage(0, 500.0f, 0.0f, nullptr, 0, false, false, false, 0.0f);
    EXPECT_EQ(c->GetHealth(), 1.0f);
    int frames = 1;
    while (frames < 120 && c->GetActions().IsRunning(ACTION_SPAWN))
    {
        Step(c, 1);
        ++frames;
    }
    // Over once more than 0.75 s have passed, and gone at the next step.
    EXPECT_GE(frames, 45);
    EXPECT_LE(frames, 49);
}

} // namespace Keystone::Test
