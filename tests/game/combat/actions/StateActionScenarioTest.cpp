#include <gtest/gtest.h>

#include <cmath>

#include "engine/geometry/SkinModel.h"
#include "engine/kernel/Random.h"
#include "engine/render/Material.h"
#include "engine/render/Renderer.h"
#include "game/actors/Inventory.h"
#include "game/combat/EffectEntity.h"
#include "game/combat/Weapon.h"
#include "game/combat/WeaponInstance.h"
#include "game/combat/actions/StateActions.h"
#include "game/render/RendererTundra.h"
#include "tests/engine/geometry/SkinTestModels.h"
#include "tests/game/combat/actions/StateActionsTestSupport.h"

namespace Keystone::Test
{

// A level as a script writer makes it: the start-up script registers what the player, the
// hostage and the zombie can do, the level script defines "Drop"; a burning player cools down,
// is set on fire again and rolls it out, picks up a hostage by walking to it and lets it go with
// a swing, reloads and throws a grenade; a zombie spawns and dies in its style, dropping once.
// The characters use the chain test model (two animations of 1 s).
class StateActionScenarioTest : public StateActionsFixture
{
protected:
    void CreateMorePlugins() override
    {
        StateActionsFixture::CreateMorePlugins();
        CreatePlugin<Renderer>(root);
        auto* materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
        CreatePlugin<Inventory>(root);
        weapons = CreatePlugin<WeaponManager>(root);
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
        // The game's weapon data: the level script sets their values.
        ASSERT_NE(weapons->CreateResource("Weapon", "Rifle"), nullptr);
        ASSERT_NE(weapons->CreateResource("Weapon", "Frag"), nullptr);
    }
    void TearDown() override
    {
        RendererTundra::ClearBillboards();
        StateActionsFixture::TearDown();
    }
    void Run(int frames)
    {
        for (int i = 0; i < frames; ++i)
            Frame();
    }
    SValue Eval(const char* text) { return scripts->Eval(text, nullptr); }

    WeaponManager* weapons = nullptr;
};

TEST_F(StateActionScenarioTest, ABurningPlayerCarriesAHostageAndAZombieSpawnsAndDiesDroppingOnce)
{
    scripts->RunNow("local A = gActionsManager\n"
                    // The player: body heat, carrying (five animations), a swing.
                    "A.RegisterModel(96)\n"
                    "local heat = A.RegisterAction(18, 96)\n"
                    "heat.Priority = 1\n"
                    "heat.AddCouple(19) heat.AddCouple(6) heat.AddCouple(3) heat.AddCouple(30)\n"
                    // A roll (1 s, at twice the speed at first) and the slow turn after it.
                    "local roll = A.RegisterAction(3, 96)\n"
                    "roll.Priority = 4\n"
                    "roll.AddAnimation(0)\n"
                    "roll.SetParam(0, 2) roll.SetParam(1, 0.5) roll.SetParam(2, 0.5)\n"
                    "roll.AddCouple(18)\n"
                    "local slow = A.RegisterAction(30, 96)\n"
                    "slow.Priority = 1\n"
                    "slow.AddCouple(18)\n"
                    // Reloading and throwing a grenade.
                    "local reload = A.RegisterAction(22, 96)\n"
                    "reload.Priority = 2\n"
                    "reload.AddAnimation(1)\n"
                    "local grenade = A.RegisterAction(8, 96)\n"
                    "grenade.Priority = 4\n"
                    "grenade.AddAnimation(0)\n"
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
                    "hero.CreatureType = 96\n"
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
                    "zombie.Pos = Vector3(10, 0, 0)\n"
                    "gWeaponManager.Rifle.NetworkID = 11\n"
                    "gWeaponManager.Rifle.ClipAmmo = 10\n"
                    "gWeaponManager.Rifle.PickupAmmo = 30\n"
                    "gWeaponManager.Rifle.MaxAmmo = 100\n"
                    "gWeaponManager.Rifle.ReloadTime = 0.5\n"
                    "gWeaponManager.Frag.NetworkID = 12\n",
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

    // The zombie appeared as it joined; asked again, it spawns for one second of animation less
    // a quarter, p0 being shorter.
    for (int i = 0; i < 120 && zombie->GetActions().IsRunning(ACTION_SPAWN); ++i)
        Frame();
    scripts->RunNow("zombie.RunAction(12)", nullptr);
    Frame();
    ASSERT_TRUE(zombie->GetActions().IsRunning(ACTION_SPAWN));
    EXPECT_NEAR(zombie->GetActions().FindRunning(ACTION_SPAWN)->duration, 0.75f, 1e-4f);
    int spawnFrames = 0;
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

    // Set on fire again, the player rolls it out (away from the hostage): the roll is counted as
    // one on fire and the heat is back to normal at its end, a slow turn following.
    hero->SetBodyHeat(150.0f);
    scripts->RunNow("hero.RunAction(18, 0, 0)", nullptr);
    Run(2);
    ASSERT_TRUE(hero->GetActions().IsRunning(ACTION_BODY_HEAT));
    scripts->RunNow("hero.RunAction(3, 270)", nullptr);
    Run(2);
    ASSERT_TRUE(hero->GetActions().IsRunning(ACTION_ROLL));
    EXPECT_GT(hero->GetBodyHeat(), 101.0f);
    EXPECT_EQ(AchievementsManager::Get().GetStat("Stat/RollOnFire"), 0);
    bool slowTurn = false;
    for (int i = 0; i < 90 && hero->GetActions().IsRunning(ACTION_ROLL); ++i)
    {
        Frame();
        slowTurn = slowTurn || hero->GetActions().IsRequested(ACTION_SLOW_TURN) ||
                   hero->GetActions().IsRunning(ACTION_SLOW_TURN);
    }
    EXPECT_FALSE(hero->GetActions().IsRunning(ACTION_ROLL));
    Frame();
    slowTurn = slowTurn || hero->GetActions().IsRunning(ACTION_SLOW_TURN);
    EXPECT_TRUE(slowTurn);
    EXPECT_EQ(AchievementsManager::Get().GetStat("Stat/RollOnFire"), 1);
    EXPECT_NEAR(hero->GetBodyHeat(), 100.0f, 1e-3f);
    const float rolledYaw = hero->GetYaw() < 0.0f ? hero->GetYaw() + 360.0f : hero->GetYaw();
    EXPECT_NEAR(rolledYaw, 270.0f, 5.0f); // turned by the roll
    for (int i = 0; i < 180 && hero->GetActions().IsRunning(ACTION_BODY_HEAT); ++i)
        Frame();
    EXPECT_FALSE(hero->GetActions().IsRunning(ACTION_BODY_HEAT));
    EXPECT_EQ(AchievementsManager::Get().GetStat("Stat/RollOnFire"), 1);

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

    // A swing ends the carry: the hostage stands at the player, facing away. (The player leaves
    // the slots the hostage looks for its carriers in, or it would be picked up again at once:
    // the player's controller decides when it reaches out again.)
    game->GetPlayerSlot(0).character = nullptr;
    hero->GetActions().moveDirection = Vector2{};
    scripts->RunNow("hero.RunAction(6)", nullptr);
    float heroYaw = hero->GetYaw();
    for (int i = 0; i < 6 && hero->GetActions().IsRunning(ACTION_CARRY); ++i)
    {
        heroYaw = hero->GetYaw();
        Frame();
    }
    EXPECT_FALSE(hero->GetActions().IsRunning(ACTION_CARRY));
    EXPECT_FALSE(hostage->GetActions().IsRunning(ACTION_CARRIED));
    EXPECT_TRUE(hostage->IsInteractuable());
    const float away = std::fmod(hostage->GetYaw() - heroYaw + 720.0f, 360.0f);
    EXPECT_NEAR(away, 180.0f, 0.5f);
    EXPECT_NEAR(hostage->GetPos().x, hero->GetPos().x, 0.2f);
    EXPECT_EQ(Eval("carried").ToInt(), 2); // the script again as the carry ended
    Run(60);

    // Armed by the level script, with seven shots of the clip fired, the player reloads: the
    // "Reloading" texts, the clip filled after the weapon's 0.5 s, the reload counted.
    scripts->RunNow("hero.Weapon = gWeaponManager.Rifle\n"
                    "hero.Grenade = gWeaponManager.Frag\n",
                    nullptr);
    Run(2);
    Inventory* inventory = hero->GetInventory();
    ASSERT_NE(inventory, nullptr);
    AmmoSlot* ammo = inventory->GetAmmo(11);
    ASSERT_NE(ammo, nullptr);
    ASSERT_EQ(ammo->clipSize, 10);
    ammo->clip = 3;
    RendererTundra::ClearBillboards();
    scripts->RunNow("hero.RunAction(22)", nullptr);
    Run(2);
    ASSERT_TRUE(hero->GetActions().IsRunning(ACTION_RELOAD));
    bool reloadingShown = false;
    for (const auto& text : RendererTundra::GetBillboards())
        reloadingShown = reloadingShown || text.text.starts_with("Reloading");
    EXPECT_TRUE(reloadingShown);
    EXPECT_EQ(ammo->clip, 3);
    for (int i = 0; i < 60 && hero->GetActions().IsRunning(ACTION_RELOAD); ++i)
        Frame();
    EXPECT_FALSE(hero->GetActions().IsRunning(ACTION_RELOAD));
    EXPECT_EQ(ammo->clip, 10);
    EXPECT_EQ(AchievementsManager::Get().GetStat("Stat/Reloads"), 1);

    // A grenade thrown towards +x: one fewer in the inventory, the player facing the throw for
    // the length of its animation.
    const int32_t grenades = inventory->GetGrenadeCount();
    ASSERT_GT(grenades, 0);
    scripts->RunNow("hero.RunAction(8, 90)", nullptr);
    Run(2);
    ASSERT_TRUE(hero->GetActions().IsRunning(ACTION_GRENADE));
    EXPECT_EQ(inventory->GetGrenadeCount(), grenades - 1);
    EXPECT_NEAR(std::fmod(hero->GetYaw() + 360.0f, 360.0f), 90.0f, 10.0f);
    int throwFrames = 2;
    while (throwFrames < 120 && hero->GetActions().IsRunning(ACTION_GRENADE))
    {
        Frame();
        ++throwFrames;
    }
    EXPECT_NEAR(throwFrames / 60.0f, 1.0f, 3.0f / 60.0f);
    EXPECT_EQ(inventory->GetGrenadeCount(), grenades - 1);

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
    ASSERT_NE(userData->CreateResource("EffectEntityTemplate", "FX/Character_fx/Electrified_fx"), nullptr);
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
    for (int i = 0; i < 30 && !victim->GetActions().IsRunning(ACTION_ELECTRIFIED); ++i)
        Frame();
    Run(10);
    const ActionInstance* shock = victim->GetActions().FindRunning(ACTION_ELECTRIFIED);
    ASSERT_NE(shock, nullptr);
    ASSERT_NE(Actions::HoldOf(*shock), nullptr);
    EffectEntity* effect = Actions::HoldOf(*shock)->GetEffect();
    ASSERT_NE(effect, nullptr);
    // Stopped mid-shock: the hold lets its effect go, which fades out by itself.
    victim->GetActions().StopAll();
    EXPECT_EQ(victim->GetActions().FindRunning(ACTION_ELECTRIFIED), nullptr);
    EXPECT_TRUE(effect->IsEnding());
    // Removed and deleted by the scene while the effect still fades.
    scene->RemoveObject(victim);
    Run(2);
    EXPECT_EQ(scene->FindObject("Victim"), nullptr);
    Run(90);
}

TEST_F(StateActionScenarioTest, TheElectrifiedEffectIsHeldByCountAndStoppedWhenTheShockEnds)
{
    ASSERT_NE(userData->CreateResource("EffectEntityTemplate", "FX/Character_fx/Electrified_fx"), nullptr);
    actionsManager->RegisterModel(5);
    Actions::ActionData* data = Define(5, {ACTION_ELECTRIFIED, 1, {}, 2.0f});
    data->SetParam(0, 0.5f);
    actionsManager->SortActions();
    actionsManager->Initialize();
    auto* c = Make<Character>("Character", "Shocked");
    c->Set("CreatureType", SValue::FromInt(5));
    c->Set("Model", SValue::FromObject(skins->FindResource("Chain")));
    scene->AddObject(c);
    Frame();
    c->GetActions().Request(ACTION_ELECTRIFIED);
    for (int i = 0; i < 30 && !c->GetActions().IsRunning(ACTION_ELECTRIFIED); ++i)
        Frame(); // selected at the creature's next think
    Frame();     // the effect joins the scene
    ActionInstance* shock = c->GetActions().FindRunning(ACTION_ELECTRIFIED);
    ASSERT_NE(shock, nullptr);
    // Its words carry values only; the effect sits in the hold, counted.
    EXPECT_EQ(shock->param.words[0], 0u);
    Actions::StateHold* hold = Actions::HoldOf(*shock);
    ASSERT_NE(hold, nullptr);
    EffectEntity* effect = hold->GetEffect();
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(c->GetAttachedFXCount(), 1u);
    EXPECT_FALSE(effect->IsEnding());
    Run(32); // past 0.5 s
    EXPECT_TRUE(c->GetActions().IsCoolingDown(ACTION_ELECTRIFIED));
    EXPECT_EQ(hold->GetEffect(), nullptr);
    EXPECT_TRUE(effect->IsEnding());
    // The cooldown counts from the start of the shock: 2 s after it, it is over; the faded
    // effect has gone.
    Run(100);
    EXPECT_FALSE(c->GetActions().IsCoolingDown(ACTION_ELECTRIFIED));
    EXPECT_EQ(c->GetAttachedFXCount(), 0u);
}

} // namespace Keystone::Test
