#include <gtest/gtest.h>

#include "game/actors/Character.h"
#include "game/actors/CharacterResource.h"
#include "game/actors/Inventory.h"
#include "game/actors/Player.h"
#include "game/flow/AchievementsManager.h"
#include "tests/game/actors/ActorsTestSupport.h"

namespace Keystone::Test
{

// A level as the game scripts and a designer drive it: creature values and models from Lua,
// templates imported, creatures of three types that animate, fade and die, a player's bullet
// that kills, and the score it earns.
class CharacterCombatScenarioTest : public ActorsSceneFixture
{
protected:
    CharacterCombatScenarioTest()
        : ActorsSceneFixture({.skins = true, .characters = true, .players = true, .weapons = true})
    {
    }
};

TEST_F(CharacterCombatScenarioTest, CreaturesFromTheScriptsAnimateFadeDieAndScore)
{
    // The game scripts.
    scripts->RunNow(
        "function ImportFromLua(i) this.ImportFromLua(i) end\n"
        "function SetCreatureValues(t)\n"
        "  if t == 5 then this.Health = 60 elseif t == 6 then this.Health = 80 else this.Health = 120 end\n"
        "  this.Speed = 3\n"
        "end\n"
        "function LoadCreatureModel(t, v) this.Model = 'Chain' end\n"
        "EnemyScoreTable = {}\n"
        "for i = 1, 128 do EnemyScoreTable[i] = 1 end\n"
        "EnemyScoreTable[6] = 0.5\n"
        "FinalBlowPointsFactor = 0.25\n"
        "gCharacterManager.ImportFromLua()\n",
        nullptr);
    ASSERT_NE(characters->FindResource("Zombie_Base"), nullptr);
    EXPECT_EQ(characters->FindResource("Zombie_Base")->Get("Health").ToFloat(), 60.0f);
    Resource* gun = MakePlainWeapon(weapons, "Revolver");
    gun->Set("Damage", SValue::FromFloat(25.0f));
    gun->Set("NetworkID", SValue::FromInt(3));

    // The level: three creature types, not saved with it, so the scripts give their values.
    scripts->RunNow("walker = gSceneManager.Create('Walker', 'Character')\n"
                    "walker.Saveable = false\n"
                    "walker.NetworkID = 11\n"
                    "walker.CreatureType = 'Zombie_Base'\n"
                    "walker.Model = 'Chain'\n"
                    "walker.Pos = Vector3(0, 0, 6)\n"
                    "bayonet = gSceneManager.Create('Bayonet', 'Character')\n"
                    "bayonet.Saveable = false\n"
                    "bayonet.NetworkID = 12\n"
                    "bayonet.CreatureType = 'Zombie_Bayonet'\n"
                    "bayonet.Pos = Vector3(4, 0, 4)\n"
                    "sergeant = gSceneManager.Create('Sergeant', 'Character')\n"
                    "sergeant.Saveable = false\n"
                    "sergeant.NetworkID = 13\n"
                    "sergeant.CreatureType = 'Zombie_Sergeant'\n"
                    "sergeant.Pos = Vector3(-4, 0, 4)\n"
                    "hero = gSceneManager.Create('Hero', 'Player')\n"
                    "hero.NetworkID = 20\n"
                    "hero.TeamID = 1\n"
                    "hero.CreatureType = 'Player_Cuban'\n",
                    nullptr);
    for (int i = 0; i < 4; ++i)
        Frame();
    auto* walker = dynamic_cast<Character*>(scene->FindObject("Walker"));
    auto* bayonet = dynamic_cast<Character*>(scene->FindObject("Bayonet"));
    auto* sergeant = dynamic_cast<Character*>(scene->FindObject("Sergeant"));
    auto* hero = dynamic_cast<Player*>(scene->FindObject("Hero"));
    ASSERT_NE(walker, nullptr);
    ASSERT_NE(bayonet, nullptr);
    ASSERT_NE(sergeant, nullptr);
    ASSERT_NE(hero, nullptr);
    EXPECT_EQ(walker->GetMaxHealth(), 60.0f);
    EXPECT_EQ(bayonet->GetMaxHealth(), 80.0f);
    EXPECT_EQ(sergeant->GetMaxHealth(), 120.0f);
    ASSERT_NE(walker->GetSkinModel(), nullptr);
    game->GetPlayerSlot(0).character = hero;
    game->SetLocalPlayer(hero->GetNetworkID(), 0);

    // Animations, blending and fading from the level script.
    scripts->RunNow("walker.PlayAnimLoop(0, 1)\n"
                    "bayonet.BlendAnim(1, 0, 0.5)\n"
                    "sergeant.SetAlphaFactor(0.5)\n",
                    nullptr);
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(walker->GetChannelAnimation(0), 1);
    EXPECT_TRUE(walker->IsChannelLooping(0));
    EXPECT_EQ(bayonet->GetChannelAnimation(1), 0);

    // "Kill": the sergeant dies the direct way.
    scripts->RunNow("sergeant.Kill()", nullptr);
    EXPECT_TRUE(sergeant->IsDead());
    EXPECT_TRUE(sergeant->GetActions().IsRequested(13));

    // The local player's bullets kill the walker (its type scores half): three hits of 25 earn
    // 12 points each, then the final blow 60 x 0.25.
    for (int shot = 0; shot < 3; ++shot)
        walker->HitByBullet(Vector3{0, 1, 0}, Vector3{0, 0, 1}, gun, hero->GetNetworkID());
    EXPECT_TRUE(walker->IsDead());
    EXPECT_EQ(game->GetPlayerSlot(0).kills, 1);
    EXPECT_EQ(game->GetPlayerSlot(0).score, 3 * 12 + 15);
    ASSERT_EQ(AchievementsManager::Get().GetKills().size(), 1u);
    EXPECT_EQ(AchievementsManager::Get().GetKills()[0].creatureType, 5);
    // The bayonet zombie scores in full.
    bayonet->HitByBullet(Vector3{4, 1, 0}, Vector3{0, 0, 1}, gun, hero->GetNetworkID());
    EXPECT_EQ(bayonet->GetHealth(), 55.0f);
    EXPECT_EQ(game->GetPlayerSlot(0).score, 51 + 25);
}

} // namespace Keystone::Test
