#include <gtest/gtest.h>

#include "engine/physics/PhysicCharacter.h"
#include "tests/game/combat/WeaponTestSupport.h"

namespace Keystone::Test
{

// A creature that records the hits it receives (what it does with them is the character's).
class TargetCharacter : public Character
{
    KS_PLUGIN_CLASS(TargetCharacter, "TargetCharacter")
    KS_PROTOTYPE(TargetCharacter)

public:
    float OnHit(int32_t kind, const void* hit, const void* extra) override
    {
        kinds.push_back(kind);
        if (kind == HIT_BULLET)
            damage.push_back(static_cast<const BulletRecord*>(hit)->weapon->m_Damage);
        return Character::OnHit(kind, hit, extra);
    }
    std::vector<int32_t> kinds;
    std::vector<float> damage;
};

// A level as a designer scripts it: a rifle from the definitions, a hero and an enemy made by
// script, the hero armed and firing at the enemy; fixed 1/60 s frames, seeded generator.
class WeaponScenarioTest : public WeaponFixture
{
protected:
    void WriteData() override
    {
        WriteFile("resources/Weapons.xml",
                  "<Weapon><Att Name=\"Name\" Val=\"Rifle\"/><Att Name=\"TypeName\" Val=\"Weapon\"/>"
                  "<Att Name=\"Range\" Val=\"100\"/><Att Name=\"BulletSpeed\" Val=\"60\"/>"
                  "<Att Name=\"Damage\" Val=\"25\"/><Att Name=\"Shell\" Val=\"Medium\"/></Weapon>"
                  "<Weapon><Att Name=\"Name\" Val=\"Grenade\"/><Att Name=\"TypeName\" Val=\"Weapon\"/>"
                  "<Att Name=\"WeaponType\" Val=\"Explosion\"/></Weapon>");
    }

    void CreateMorePlugins() override
    {
        WeaponFixture::CreateMorePlugins();
        CreatePlugin<TargetCharacter>(root);
    }

    void SetUp() override
    {
        WeaponFixture::SetUp();
        if (::testing::Test::HasFatalFailure())
            return;
        game->SetState(Game::GS_GAME);
        ASSERT_NE(physics->CreateResource("PhysicCharacter", "Player"), nullptr);
        physics->SetEnabledCB(SValue::FromBool(true), 0);
        AddCamera();
        Frame();
    }

    void Step()
    {
        Frame();
        game->Update();
        shots->Update();
    }
};

TEST_F(WeaponScenarioTest, AScriptedHeroShootsTheEnemyOnce)
{
    scripts->RunNow("hero = gSceneManager.Create('Hero', 'Character')\n"
                    "hero.CreatureType = 'Player_English'\n"
                    "hero.TeamID = 1\n"
                    "hero.NetworkID = 10\n"
                    "hero.Pos = Vector3(0, 0, 0)\n"
                    "enemy = gSceneManager.Create('Enemy', 'TargetCharacter')\n"
                    "enemy.CreatureType = 'Zombie_Base'\n"
                    "enemy.NetworkID = 20\n"
                    "enemy.Pos = Vector3(0, 0, 40)\n",
                    nullptr);
    for (int i = 0; i < 3; ++i)
        Step();
    auto* hero = dynamic_cast<Character*>(scene->FindObject("Hero"));
    auto* enemy = dynamic_cast<TargetCharacter*>(scene->FindObject("Enemy"));
    ASSERT_NE(hero, nullptr);
    ASSERT_NE(enemy, nullptr);
    ASSERT_NE(enemy->GetPhysicBody(), nullptr);
    hero->SetYaw(0.0f);
    scripts->RunNow("hero.Weapon = gWeaponManager.Rifle\n"
                    "hero.Weapon.OpenFire(enemy.Pos + Vector3(0, 1, 0))\n",
                    nullptr);
    auto* rifle = dynamic_cast<WeaponInstance*>(Scriptable::GetAttribute(hero, "Weapon", 0).AsObject());
    ASSERT_NE(rifle, nullptr);
    EXPECT_EQ(rifle->GetHolder(), hero);
    EXPECT_EQ(scripts->Eval("hero.Weapon", nullptr).AsObject(), rifle);
    EXPECT_EQ(rifle->GetShotCount(), 1u);
    ASSERT_EQ(LiveBullets().size(), 1u);
    const uint32_t slot = LiveBullets()[0];
    EXPECT_EQ(shots->GetBullet(slot).owner, 10);
    EXPECT_EQ(LiveCases(), 1u);
    int frames = 0;
    while (enemy->kinds.empty() && frames < 120)
    {
        Step();
        ++frames;
    }
    EXPECT_EQ(enemy->kinds, (std::vector<int32_t>{HIT_BULLET}));
    EXPECT_EQ(enemy->damage, (std::vector<float>{25.0f}));
    Step();
    EXPECT_FALSE(shots->IsBulletLive(slot)); // the bullet is gone the frame after its hit
    EXPECT_EQ(enemy->kinds.size(), 1u);

    // "Explode" from a script reaches each active actor once.
    const std::size_t before = enemy->kinds.size();
    scripts->RunNow("gShootManager.Explode(enemy.Pos, gWeaponManager.Grenade, hero)\n", nullptr);
    ASSERT_EQ(enemy->kinds.size(), before + (enemy->IsActive() ? 1u : 0u));
    EXPECT_TRUE(enemy->IsActive());
    EXPECT_EQ(enemy->kinds.back(), HIT_EXPLOSION);
}

} // namespace Keystone::Test
