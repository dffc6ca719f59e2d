#include <gtest/gtest.h>

#include <cmath>

#include "engine/geometry/SkinModel.h"
#include "engine/kernel/Random.h"
#include "engine/render/Material.h"
#include "engine/render/Renderer.h"
#include "game/combat/EffectEntity.h"
#include "game/combat/actions/StateActions.h"
#include "tests/engine/geometry/SkinTestModels.h"
#include "tests/game/combat/actions/StateActionsTestSupport.h"

namespace Keystone::Test
{

// A level as a script writer makes it: the start-up script registers what the player, the
// hostage and the zombie can do, the level script defines "Drop"; a burning player cools down,
// picks up a hostage by walking to it and lets it go with a swing; a zombie spawns and dies in
// its style, dropping once. The characters use the chain test model (two animations of 1 s).
class StateActionScenarioTest : public StateActionsFixture
{
protected:
    void CreateMorePlugins() override
    {
        StateActionsFixture::CreateMorePlugins();
        CreatePlugin<Renderer>(root);
        auto* materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
    }
    void SetUp() override
    {
        StateActionsFixture::SetUp();
        AddCamera();
        Frame();
        SkinTest::WriteChain(BasePath() / "chain");
        WriteFile("chain/chain.txt", SkinTest::ChainDescription());
        auto* model = static_cast<SkinModel*>(skins->CreateResource("SkinModel", "Chain"));
        model->Set("File", SValue::FromString("chain/chain.txt"));
        model->onLoad();
    }
    void Run(int frames)
    {
        for (int i = 0; i < frames; ++i)
            Frame();
    }
    SValue Eval(const char* text) { return scripts->Eval(text, nullptr); }
};

TEST_F(StateActionScenarioTest, ABurningPlayerCarriesAHostageAndAZombieSpawnsAndDiesDroppingOnce)
{
    scripts->RunNow("local A = gActionsManager\n"
                    // The player: body heat, carrying (five animations), a swing.
                    "A.RegisterModel(96)\n"
                    "local heat = A.RegisterAction(18, 96)\n"
                    "heat.Priority = 1\n"
                    "heat.AddCouple(19) heat.AddCouple(6)\n"
                    "local carry = A.RegisterAction(19, 96)\n"
                    "carry.Priority = 3\n"
                    "for i = 1, 5 do carry.AddAnimation(i % 2) end\n"
                    "carry.AddCouple(18)\n"
                    "carry.Script = 'carried = (carried or 0) + 1'\n"
                    "local swing = A.RegisterAction(6, 96)\n"
                    "swing.Priority = 5\n"
                    "swing.AddAnimation(0)\n"
                    "swing.SetParam(0, 0.3)\n"
                    // The hostage.
                    "A.RegisterModel(4)\n"
                    "A.RegisterAction(28, 4).Priority = 2\n"
                    // The zombie: spawn and death.
                    "A.RegisterModel(5)\n"
                    "local spawn = A.RegisterAction(12, 5)\n"
                    "spawn.Priority = 9\n"
                    "spawn.AddAnimation(0)\n"
                    "spawn.SetParam(0, 0.5)\n"
                    "local die = A.RegisterAction(13, 5)\n"
                    "die.Priority = 10\n"
                    "die.AddAnimation(0) die.AddAnimation(1)\n"
                    "die.SetParam(0, 0.5)\n"
                    "die.SetParam(1, 0.3)\n"
                    "A.SortActions()\n"
                    "A.Initialize()\n"
                    // The level script.
                    "dropped = 0\n"
                    "function Drop(mode, flag) dropped = dropped + 1 end\n"
                    "hero = gSceneManager.Create('Hero', 'Player')\n"
                    "hero.CreatureType = 'Player_English'\n"
                    "hero.Model = gSkinModelManager.Chain\n"
                    "hero.BodyHeat = 100\n"
                    "hero.BodyHeatRecovery = 20\n"
                    "hero.Interactuable = true\n"
                    "hero.Pos = Vector3(0, 0, 0)\n"
                    "hostage = gSceneManager.Create('Hostage', 'Character')\n"
                    "hostage.CreatureType = 'Hostage_Minita'\n"
                    "hostage.Model = gSkinModelManager.Chain\n"
                    "hostage.Interactuable = true\n"
                    "hostage.Pos = Vector3(0, 0, 6)\n"
                    "zombie = gSceneManager.Create('Zombie', 'Character')\n"
                    "zombie.CreatureType = 'Zombie_Base'\n"
                    "zombie.Model = gSkinModelManager.Chain\n"
                    "zombie.Pos = Vector3(10, 0, 0)\n",
                    nullptr);
    Frame();
    auto* hero = dynamic_cast<Player*>(scene->FindObject("Hero"));
    auto* hostage = dynamic_cast<Character*>(scene->FindObject("Hostage"));
    auto* zombie = dynamic_cast<Character*>(scene->FindObject("Zombie"));
    ASSERT_NE(hero, nullptr);
    ASSERT_NE(hostage, nullptr);
    ASSERT_NE(zombie, nullptr);
    ASSERT_NE(hero->GetSkinModel(), nullptr);
    game->GetPlayerSlot(0).character = hero;

    // The zombie appears: one second of animation less a quarter, p0 being shorter.
    scripts->RunNow("zombie.RunAction(12)", nullptr);
    int spawnFrames = 0;
    Frame();
    while (spawnFrames < 120 && zombie->GetActions().IsRunning(ACTION_SPAWN))
    {
        Frame();
        ++spawnFrames;
    }
    EXPECT_NEAR(spawnFrames / 60.0f, 0.75f, 3.0f / 60.0f);

    // The player is set on fire and cools down to its normal heat, its model slowed meanwhile
    // no more than by its heat.
    hero->SetBodyHeat(150.0f);
    scripts->RunNow("hero.RunAction(18, 0, 0)", nullptr);
    Run(2);
    EXPECT_TRUE(hero->GetActions().IsRunning(ACTION_BODY_HEAT));
    Run(60 * 3);
    EXPECT_NEAR(hero->GetBodyHeat(), 100.0f, 1e-3f);
    Run(90);
    EXPECT_FALSE(hero->GetActions().IsRunning(ACTION_BODY_HEAT));

    // Walking up to the hostage picks it up: it vanishes into the player's arms.
    hero->Set("Pos", SValue::FromVector3(Vector3{0.0f, 0.0f, 5.5f}));
    Run(4);
    EXPECT_TRUE(hostage->GetActions().IsRunning(ACTION_CARRIED));
    EXPECT_TRUE(hero->GetActions().IsRunning(ACTION_CARRY));
    EXPECT_FALSE(hostage->IsInteractuable());
    EXPECT_EQ(Eval("carried").ToInt(), 1);
    // Carried for a while, past both grace times, the player walking.
    hero->SetYaw(90.0f);
    for (int i = 0; i < 150; ++i)
    {
        hero->GetActions().moveDirection = Vector2{1.0f, 0.0f};
        hero->GetActions().facing = hero->GetForward();
        Frame();
    }
    EXPECT_TRUE(hero->GetActions().IsRunning(ACTION_CARRY));
    EXPECT_NEAR(hostage->GetPos().x, hero->GetPos().x, 1e-3f);

    // A swing ends the carry: the hostage stands at the player, facing away.
    hero->GetActions().moveDirection = Vector2{};
    scripts->RunNow("hero.RunAction(6)", nullptr);
    Run(6);
    EXPECT_FALSE(hero->GetActions().IsRunning(ACTION_CARRY));
    EXPECT_FALSE(hostage->GetActions().IsRunning(ACTION_CARRIED));
    EXPECT_TRUE(hostage->IsInteractuable());
    const float away = std::fmod(hostage->GetYaw() - hero->GetYaw() + 720.0f, 360.0f);
    EXPECT_NEAR(away, 180.0f, 0.5f);
    EXPECT_EQ(Eval("carried").ToInt(), 2); // the script again as the carry ended

    // The zombie dies falling (style 1, pushed from sector 2), drops once and leaves.
    scripts->RunNow("zombie.RunActionInt(13, 1, 0, 2)", nullptr);
    Run(30);
    EXPECT_EQ(Eval("dropped").ToInt(), 1);
    Run(150);
    EXPECT_EQ(Eval("dropped").ToInt(), 1);
    EXPECT_EQ(scene->FindObject("Zombie"), nullptr);
    game->GetPlayerSlot(0).character = nullptr;
}

TEST_F(StateActionScenarioTest, AnElectrifiedCharacterStoppedMidShockAndDeletedLeavesNothingBehind)
{
    ASSERT_NE(templates->CreateResource("EffectEntityTemplate", "FX/Character_fx/Electrified_fx"), nullptr);
    actionsManager->RegisterModel(5);
    Define(5, {ACTION_ELECTRIFIED, 1, {}})->SetParam(0, 5.0f);
    Define(5, {ACTION_BODY_HEAT, 1, {}});
    actionsManager->SortActions();
    actionsManager->Initialize();
    auto* victim = Make<Character>("Character", "Victim");
    victim->Set("CreatureType", SValue::FromInt(5));
    victim->Set("Model", SValue::FromObject(skins->FindResource("Chain")));
    scene->AddObject(victim);
    Frame();
    victim->GetActions().Request(ACTION_ELECTRIFIED);
    Run(10);
    const ActionInstance* shock = victim->GetActions().FindRunning(ACTION_ELECTRIFIED);
    ASSERT_NE(shock, nullptr);
    ASSERT_NE(Actions::HoldOf(*shock), nullptr);
    EffectEntity* effect = Actions::HoldOf(*shock)->GetEffect();
    ASSERT_NE(effect, nullptr);
    effect->AddRef(); // watched past its release
    victim->GetActions().StopAll();
    EXPECT_TRUE(effect->IsEnding());
    scene->RemoveObject(victim);
    Run(2);
    victim->Delete();
    Run(90); // the effect fades out and leaves the scene by itself
    EXPECT_EQ(effect->GetRefCount(), 1);
    effect->Release();
    Run(2);
}

} // namespace Keystone::Test
