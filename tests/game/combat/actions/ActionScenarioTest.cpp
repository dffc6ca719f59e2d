#include <gtest/gtest.h>

#include <cmath>

#include "engine/geometry/SkinModel.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/geometry/SkinModelManager.h"
#include "engine/kernel/Random.h"
#include "engine/render/Material.h"
#include "engine/render/Renderer.h"
#include "tests/engine/geometry/SkinTestModels.h"
#include "tests/game/combat/actions/ActionsTestSupport.h"

namespace Keystone::Test
{

// A designer's start-up script defines what a creature type and a player type can do; a Cal3D
// creature (the chain test model: animation 0 "lift", 1 "bend", one second each) then walks to
// its target, turns, swings and shoots through its actions, headless on a fixed clock.
class ActionScenarioTest : public ActionsFixture
{
protected:
    void CreateMorePlugins() override
    {
        ActionsFixture::CreateMorePlugins();
        CreatePlugin<Renderer>(root);
        auto* materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
    }

    void SetUp() override
    {
        ActionsFixture::SetUp();
        SeedRandom(11);
        AddCamera();
        Frame();
        SkinTest::WriteChain(BasePath() / "chain");
        WriteFile("chain/chain.txt", SkinTest::ChainDescription());
        auto* model = static_cast<SkinModel*>(skins->CreateResource("SkinModel", "Chain"));
        model->Set("File", SValue::FromString("chain/chain.txt"));
        model->onLoad();
        chain = model;
    }

    // The seconds the actions stepped, at 1/60 s a frame.
    void Run(int frames)
    {
        for (int i = 0; i < frames; ++i)
            Frame();
    }

    Resource* chain = nullptr;
};

TEST_F(ActionScenarioTest, ACreatureWalksTurnsSwingsAndShootsThroughItsActions)
{
    // The start-up script: register the types' actions, sort, initialise.
    scripts->RunNow("local A = gActionsManager\n"
                    "A.RegisterModel(5)\n"
                    "local idle = A.RegisterAction(0, 5)\n"
                    "idle.AddAnimation(0)\n"
                    "idle.LoopedAnim = true\n"
                    "idle.AddCouple(1) idle.AddCouple(6) idle.AddCouple(7) idle.AddCouple(31)\n"
                    "local walk = A.RegisterAction(1, 5)\n"
                    "walk.AddAnimation(1)\n"
                    "walk.Priority = 2\n"
                    "walk.SetParam(1, 60)\n"
                    "walk.AddCouple(0) walk.AddCouple(7)\n"
                    "local turn = A.RegisterAction(31, 5)\n"
                    "turn.AddAnimation(0) turn.AddAnimation(1)\n"
                    "turn.Priority = 3\n"
                    "turn.AddCouple(0)\n"
                    "local swing = A.RegisterAction(6, 5)\n"
                    "swing.AddAnimation(0)\n"
                    "swing.Priority = 5\n"
                    "swing.SetParam(0, 0.5)\n"
                    "swing.SetParam(2, 60)\n"
                    "swing.AddCouple(0)\n"
                    "swing.Cooldown = 0.2\n"
                    "local shoot = A.RegisterAction(7, 5)\n"
                    "shoot.AddAnimation(1)\n"
                    "shoot.Priority = 4\n"
                    "shoot.Channel = 1\n"
                    "shoot.SetParam(0, 0.5)\n"
                    "shoot.AddCouple(0) shoot.AddCouple(1)\n"
                    "A.RegisterModel(96)\n"
                    "A.RegisterAction(0, 96).AddAnimation(0)\n"
                    "A.SortActions()\n"
                    "A.Initialize()\n"
                    "zombie = gSceneManager.Create('Zombie', 'Character')\n"
                    "zombie.CreatureType = 'Zombie_Base'\n"
                    "zombie.Model = gSkinModelManager.Chain\n"
                    "zombie.Pos = Vector3(0, 0, 0)\n"
                    "zombie.MeleeDamage = 15\n"
                    "hero = gSceneManager.Create('Hero', 'Character')\n"
                    "hero.CreatureType = 'Player_English'\n"
                    "hero.TeamID = 1\n"
                    "hero.Pos = Vector3(0, 0, 6)\n",
                    nullptr);
    Frame();
    auto* zombie = dynamic_cast<Character*>(scene->FindObject("Zombie"));
    auto* hero = dynamic_cast<Character*>(scene->FindObject("Hero"));
    ASSERT_NE(zombie, nullptr);
    ASSERT_NE(hero, nullptr);
    ASSERT_NE(zombie->GetSkinModel(), nullptr);
    EXPECT_TRUE(actionsManager->IsInitialized());
    CharacterActions& actions = zombie->GetActions();

    // Standing: the idle plays animation 0 ("lift") on channel 0.
    bool stood = false;
    for (int i = 0; i < 10; ++i)
    {
        Frame();
        stood = stood || actions.IsRunning(ACTION_IDLE);
    }
    EXPECT_TRUE(stood);
    EXPECT_EQ(zombie->GetChannelAnimation(0), 0);

    // Walking to the hero: the walk plays "bend" while the character moves.
    const float startZ = zombie->GetPos().z;
    for (int i = 0; i < 60; ++i)
    {
        const Vector3 to = hero->GetPos() - zombie->GetPos();
        const float length = std::sqrt(to.x * to.x + to.z * to.z);
        if (length < 2.0f)
            break;
        actions.moveDirection = Vector2{to.x / length, to.z / length};
        actions.facing = actions.moveDirection;
        actions.SetRequestFlags(zombie->GetCreatureType(), 0);
        Frame();
    }
    EXPECT_GT(zombie->GetPos().z, startZ + 1.0f);
    EXPECT_TRUE(actions.IsRunning(ACTION_MOVE) || actions.IsCoolingDown(ACTION_MOVE) ||
                zombie->GetChannelAnimation(0) == 1);

    // Asked to walk the other way, it turns first: the walk requests ACTION_TURN.
    bool turned = false;
    actions.moveDirection = Vector2{0.0f, -1.0f};
    for (int i = 0; i < 30 && !turned; ++i)
    {
        actions.SetRequestFlags(zombie->GetCreatureType(), 0);
        Frame();
        turned = actions.IsRunning(ACTION_TURN);
    }
    EXPECT_TRUE(turned);
    for (int i = 0; i < 120 && actions.IsRunning(ACTION_TURN); ++i)
        Frame();
    EXPECT_FALSE(actions.IsRunning(ACTION_TURN));

    // Face the hero again and swing: the hit lands when the swing passes p0 = 0.5 s.
    zombie->SetYaw(0.0f);
    actions.facing = zombie->GetForward();
    actions.moveDirection = Vector2{};
    hero->Set("Pos", SValue::FromVector3(zombie->GetPos() + Vector3{0.0f, 0.0f, 1.0f}));
    // The hero has no model: its actions never step, so its hit factor stays as set.
    hero->GetActions().hitFactor = 1.0f;
    Run(12); // whatever ran before has ended
    scripts->RunNow("zombie.RunAction(6)", nullptr);
    int framesToHit = 0;
    bool walkedWhileSwinging = false;
    for (; framesToHit < 120 && hero->GetHealth() == 100.0f; ++framesToHit)
    {
        actions.SetRequestFlags(zombie->GetCreatureType(), 0);
        Frame();
        walkedWhileSwinging =
            walkedWhileSwinging || (actions.IsRunning(ACTION_MELEE) && actions.IsRunning(ACTION_MOVE));
    }
    EXPECT_EQ(hero->GetHealth(), 85.0f);
    // Started at the next selection, the strike comes about 0.5 s (30 frames) later.
    EXPECT_GE(framesToHit, 29);
    EXPECT_LE(framesToHit, 40);
    // The walk is not coupled with the swing: requested during the swing, it does not run.
    EXPECT_FALSE(walkedWhileSwinging);
    Run(60);

    // Shooting while walking: the couples allow it; the shot plays "bend" on channel 1.
    actions.moveDirection = Vector2{0.0f, 1.0f};
    scripts->RunNow("zombie.RunAction(7, 0)", nullptr);
    bool together = false;
    for (int i = 0; i < 20; ++i)
    {
        actions.SetRequestFlags(zombie->GetCreatureType(), 0);
        Frame();
        together = together || (actions.IsRunning(ACTION_SHOOT) && actions.IsRunning(ACTION_MOVE));
        if (actions.IsRunning(ACTION_SHOOT))
        {
            EXPECT_EQ(zombie->GetChannelAnimation(1), 1);
        }
    }
    EXPECT_TRUE(together);
}

TEST_F(ActionScenarioTest, ALungeStopsAfterItsDistanceWhateverTheSwingsLength)
{
    // A one-second swing at speed 4 would carry the attacker 4 units; the lunge stops at 2.
    actionsManager->RegisterModel(5);
    Actions::ActionData* swing = Define(5, {ACTION_MELEE, 5, {}});
    swing->AddAnimation(0);
    swing->SetParam(0, 0.5f); // the strike
    swing->SetParam(1, 2.0f); // the lunge
    actionsManager->SortActions();
    actionsManager->Initialize();
    auto* zombie = Make<Character>("Character", "Lunger");
    zombie->Set("CreatureType", SValue::FromInt(5));
    zombie->Set("Model", SValue::FromObject(chain));
    zombie->Set("Speed", SValue::FromFloat(4.0f));
    scene->AddObject(zombie);
    Frame();
    ASSERT_NE(zombie->GetSkinModel(), nullptr);
    zombie->SetYaw(0.0f);
    CharacterActions& actions = zombie->GetActions();
    actions.facing = zombie->GetForward();
    const Vector3 start = zombie->GetPos();
    actions.Run(ACTION_MELEE);
    bool swung = false;
    for (int i = 0; i < 120 && (!swung || actions.IsRunning(ACTION_MELEE)); ++i)
    {
        actions.moveDirection = Vector2{}; // what a controller wishes each frame: to stand
        Frame();
        swung = swung || actions.IsRunning(ACTION_MELEE);
    }
    EXPECT_TRUE(swung);
    EXPECT_FALSE(actions.IsRunning(ACTION_MELEE));
    const Vector3 moved = zombie->GetPos() - start;
    // The distance is counted from the last frame's displacement: at most one frame (4/60)
    // beyond it.
    EXPECT_GE(moved.z, 2.0f - 1e-3f);
    EXPECT_LE(moved.z, 2.0f + 4.0f / 60.0f + 1e-3f);
    EXPECT_NEAR(moved.x, 0.0f, 1e-3f);
}

} // namespace Keystone::Test
