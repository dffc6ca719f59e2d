#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/Renderer.h"
#include "engine/scene/Camera.h"
#include "game/combat/ShootManager.h"
#include "tests/game/actors/ActorsTestSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{

// A level as a designer scripts it: a map, a player on keyboard and mouse holding a test
// weapon, a turret placed at yaw 30 and a shield glued to a creature's bone. Input comes in
// as the window would give it; the game runs fixed frames.
class PlayerScenarioTest : public ActorsSceneFixture
{
protected:
    PlayerScenarioTest()
        : ActorsSceneFixture({.skins = true, .players = true, .weapons = true, .input = true})
    {
    }
    void CreateMorePlugins() override
    {
        ActorsSceneFixture::CreateMorePlugins();
        CreatePlugin<Camera>(root);
    }
    void TearDown() override
    {
        scriptErrors.ExpectNone(); // a level script that fails fails the scenario
        game->SetGameCamera(nullptr);
        if (camera != nullptr)
            camera->Delete();
        ActorsSceneFixture::TearDown();
    }
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            InputFrame();
            Frame();
        }
    }

    Camera* camera = nullptr;
    ScriptErrorWatch scriptErrors;
};

TEST_F(PlayerScenarioTest, APlayerWalksAimsAndSwitchesDevicesBesideATurretAndAShield)
{
    // The game's side: the local player is network id 1 on slot 0, seen through a camera
    // looking down at the level.
    game->SetLocalPlayer(1, 0);
    Renderer::Get()->SetAppliedWindowState(1280, 720, 0, false);
    camera = dynamic_cast<Camera*>(Plugins::Get(Camera::ClassKey)->Create());
    camera->Set("Fov", SValue::FromFloat(60.0f));
    camera->SetPosValue(Vector3{0, 12, -12});
    camera->SetRotValue(QuaternionFromEulerDegrees(0.0f, 45.0f, 0.0f));
    camera->Update();
    game->SetGameCamera(camera);
    ASSERT_NE(weapons->CreateResource("Weapon", "TestGun"), nullptr);

    scripts->RunNow("function SetCreatureValues(i) end\n"
                    "function LoadCreatureModel(t, v) if t == 6 then this.Model = 'Chain' end end\n"
                    "EnemyScoreTable = {} for i = 1, 128 do EnemyScoreTable[i] = 0 end\n"
                    "map = gSceneManager.Create('Level', 'Map')\n"
                    "gWeaponManager.TestGun.NetworkID = 11\n"
                    "gWeaponManager.TestGun.ClipAmmo = 30\n"
                    "gWeaponManager.TestGun.PickupAmmo = 90\n"
                    "gWeaponManager.TestGun.MaxAmmo = 200\n"
                    "hero = gSceneManager.Create('Hero', 'Player')\n"
                    "hero.CreatureType = 'Player_Cuban'\n"
                    "hero.NetworkID = 1\n"
                    "hero.TeamID = 1\n"
                    "hero.Weapon = gWeaponManager.TestGun\n"
                    "turret = gSceneManager.Create('Sentry', 'Turret')\n"
                    "turret.TeamID = 1\n"
                    "turret.Pos = Vector3(-6, 0, 0)\n"
                    "turret.Rot = Quaternion(0, 0.25881905, 0, 0.96592583)\n"
                    "walker = gSceneManager.Create('Walker', 'Character')\n"
                    "walker.CreatureType = 'Zombie_Bayonet'\n"
                    "walker.Pos = Vector3(6, 0, 6)\n"
                    "shield = gSceneManager.Create('Shield', 'GameActorExtension')\n"
                    "shield.Owner = walker\n"
                    "shield.Bone = 'bone1'\n",
                    nullptr);
    Frames(3);
    auto* hero = dynamic_cast<Player*>(scene->FindObject("Hero"));
    auto* turret = dynamic_cast<Turret*>(scene->FindObject("Sentry"));
    auto* walker = dynamic_cast<Character*>(scene->FindObject("Walker"));
    auto* shield = dynamic_cast<GameActorExtension*>(scene->FindObject("Shield"));
    ASSERT_NE(hero, nullptr);
    ASSERT_NE(turret, nullptr);
    ASSERT_NE(walker, nullptr);
    ASSERT_NE(shield, nullptr);
    ASSERT_NE(hero->GetWeaponInstance(), nullptr);
    ASSERT_NE(hero->GetReticle(), nullptr);
    // The game hands the slot its player and the keyboard.
    game->GetPlayerSlot(0).character = hero;
    hero->SetPlayerSlot(&game->GetPlayerSlot(0));
    hero->SetController(Player::kKeyboardDevice);

    // W walks ahead (the camera looks along +z).
    const Vector3 start = hero->GetPos();
    SendKey('W', true);
    Frames(30);
    SendKey('W', false);
    Frames(2);
    EXPECT_GT(hero->GetPos().z - start.z, 1.0f);
    EXPECT_NEAR(hero->GetPos().x, start.x, 0.05f);

    // The mouse to the right of the screen: the reticle goes there and the player turns to it.
    SendMouse(Platform::WindowEventType::MouseMove, 0, 1200, 360);
    Frames(40);
    const Vector3 reticle = hero->GetReticle()->GetPos();
    EXPECT_GT(reticle.x, hero->GetPos().x + 1.0f);
    EXPECT_TRUE(hero->GetReticle()->IsActive());
    const Vector2 toReticle =
        Vector2Normalized(Vector2{reticle.x - hero->GetPos().x, reticle.z - hero->GetPos().z});
    EXPECT_GT(Dot(hero->GetForward(), toReticle), 0.99f);

    // Pad 0 pushed half way takes over; the reticle hides.
    SetPad(0, PadState{0, 0, 0, 0, 20000, 0, 0});
    Frames(2);
    EXPECT_EQ(hero->GetPlayerController()->GetDevice(), 0);
    EXPECT_EQ(game->GetGUI()->GetNotice()->m_Text, "Joystick ON");
    EXPECT_FALSE(hero->GetReticle()->IsActive());

    // The turret, aimed at 120 degrees, stops at the edge of its arc.
    EXPECT_NEAR(turret->GetForwardYaw(), 30.0f, 1e-2f);
    const float aim = 120.0f / 57.29578f;
    for (int i = 0; i < 90; ++i)
    {
        turret->GetActions().aimDirection = Vector2{std::sin(aim), std::cos(aim)};
        Frames(1);
    }
    EXPECT_NEAR(turret->GetYaw(), 75.0f, 1e-2f);

    // The shield sits on the creature's bone and passes a blast on to it.
    const StructValue bone = walker->GetBoneTransform("bone1");
    ASSERT_NE(bone.Get("Pos"), nullptr);
    const Vector3 bonePos = bone.Get("Pos")->ToVector3();
    EXPECT_NEAR(shield->GetPos().x, bonePos.x, 1e-3f);
    EXPECT_NEAR(shield->GetPos().y, bonePos.y, 1e-3f);
    EXPECT_NEAR(shield->GetPos().z, bonePos.z, 1e-3f);
    auto* bomb = dynamic_cast<Weapon*>(weapons->CreateResource("Weapon", "Bomb"));
    bomb->Set("Damage", SValue::FromFloat(30.0f));
    bomb->Set("Range", SValue::FromFloat(10.0f));
    const float before = walker->GetHealth();
    ExplosionHit blast{walker->GetPos(), bomb, 1};
    EXPECT_EQ(shield->OnHit(HIT_EXPLOSION, &blast, nullptr), 0.0f);
    EXPECT_LT(walker->GetHealth(), before);
}

} // namespace Keystone::Test
