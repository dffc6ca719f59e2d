// Shots drawn by the game on the headless GL device (llvmpipe through EGL): the shoot manager
// stands in the renderer's default render scene, and the game's own frame draws its passes
// through plain materials and the immediate renderer, seen from a game camera straight above.
// Each picture is saved under the build folder.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/render/Material.h"
#include "tests/game/GamePictureSupport.h"
#include "tests/game/combat/WeaponModelSupport.h"

namespace Keystone::Test
{

// A creature that counts the bullets that strike it.
class PictureEnemy : public Character
{
    KS_PLUGIN_CLASS(PictureEnemy, "PictureEnemy")
    KS_PROTOTYPE(PictureEnemy)

public:
    float OnHit(int32_t kind, const void* hit, const void* extra) override
    {
        if (kind == HIT_BULLET)
            ++bullets;
        return Character::OnHit(kind, hit, extra);
    }
    int bullets = 0;
};

namespace
{

constexpr uint16_t kSize = 256;

class ShotPictureTest : public HeroLevelFixture
{
protected:
    void WriteData() override
    {
        HeroLevelFixture::WriteData();
        WriteFile("resources/Weapons.xml",
                  "<Weapon><Att Name=\"Name\" Val=\"Rifle\"/><Att Name=\"TypeName\" Val=\"Weapon\"/>"
                  "<Att Name=\"Range\" Val=\"100\"/><Att Name=\"BulletSpeed\" Val=\"30\"/>"
                  "<Att Name=\"Damage\" Val=\"25\"/><Att Name=\"Shell\" Val=\"Medium\"/>"
                  "<Att Name=\"BulletSize\" Val=\"(0.4,2)\"/><Att Name=\"BulletTrailSize\" Val=\"0.1\"/>"
                  "<Att Name=\"BulletTrailLifeTime\" Val=\"2\"/></Weapon>");
    }

    void CreateMorePlugins() override
    {
        HeroLevelFixture::CreateMorePlugins();
        if (PluginNode* scenePrototype = Plugins::Get("Scene"))
            CreatePlugin<GameCamera>(scenePrototype);
        CreatePlugin<ShaderConstantBuffer>(root);
        renderer = CreatePlugin<RendererTundra>(root);
        CreatePlugin<PictureEnemy>(root);
    }

    void SetUp() override
    {
        HeroLevelFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(StartPictureDevice(renderer, kSize, "ks-shot-picture-shadercache.bin"));
        ASSERT_NE(renderer->GetDefaultRenderScene(), nullptr);
        renderer->GetDefaultRenderScene()->AddObject(shots); // once, whatever the start-up order
        renderer->SetClearColor(0xFF000000u);
    }

    // The game camera straight above the point, looking down with north (+z) up the picture.
    void LookDownAt(const Vector3& centre, float height)
    {
        camera = Make<GameCamera>("GameCamera", "GameCam");
        PlacePictureCamera(camera, scene, game, 90.0f, centre + Vector3{0.0f, height, 0.0f});
        Frame();
        camera->Update();
    }

    // Materials of plain look: they hand their runs straight to the shoot manager.
    Resource* PlainMaterial(const char* name)
    {
        Resource* material = MakeMaterial(name);
        EXPECT_NE(material, nullptr) << name;
        if (material != nullptr)
            material->LoadIfNeeded();
        return material;
    }

    std::vector<Rgba> Draw(const std::string& name)
    {
        for (int round = 0; round < 2; ++round)
        {
            renderer->Update();
            renderer->ProcessMainThreadCalls(true);
        }
        renderer->Update();
        EXPECT_TRUE(renderer->IsDrawValid());
        return ReadBackBuffer(renderer, name);
    }

    Rgba At(const std::vector<Rgba>& pixels, const Vector3& world) const
    {
        return PictureAt(pixels, kSize, *camera, world);
    }

    RendererTundra* renderer = nullptr;
    GameCamera* camera = nullptr;
};

} // namespace

// The designer's level: a rifle from the definitions, a hero whose body carries the rifle's
// model on its weapon bone, and an enemy; a script arms the hero and opens fire at the enemy.
// A frame while the bullet flies shows the bullet, its trail and the ejected case.
TEST_F(ShotPictureTest, AFrameMidFlightShowsTheBulletItsTrailAndTheCase)
{
    Weapon* rifle = dynamic_cast<Weapon*>(weapons->FindResource("Rifle"));
    ASSERT_NE(rifle, nullptr);
    rifle->Set("BulletMaterial", SValue::FromObject(PlainMaterial("FX/Bullet")));
    rifle->Set("BulletTrailMaterial", SValue::FromObject(PlainMaterial("FX/Trail")));
    shots->SetCaseMaterial(PlainMaterial("FX/Weapons/BulletCase"));
    LookDownAt(Vector3{0.0f, 0.0f, 3.0f}, 12.0f);
    ScriptHeroAndEnemy("PictureEnemy", 14);
    auto* hero = dynamic_cast<Character*>(scene->FindObject("Hero"));
    auto* enemy = dynamic_cast<PictureEnemy*>(scene->FindObject("Enemy"));
    ASSERT_NE(hero, nullptr);
    ASSERT_NE(enemy, nullptr);
    ASSERT_NE(enemy->GetPhysicBody(), nullptr);
    hero->SetYaw(0.0f);
    scripts->RunNow("hero.Weapon = gWeaponManager.Rifle\n", nullptr);
    auto* gun = dynamic_cast<WeaponInstance*>(Scriptable::GetAttribute(hero, "Weapon", 0).AsObject());
    ASSERT_NE(gun, nullptr);
    Step();
    // The rifle's model rides the hero's weapon bone; the shot leaves from its "fx" bone.
    ASSERT_NE(gun->GetWeaponModel(), nullptr);
    ASSERT_GE(gun->GetBoneIndex(), 0);
    const Vector3 muzzle = gun->GetOrigin();
    EXPECT_LT(Length(muzzle - hero->GetPos()), 3.0f);
    scripts->RunNow("hero.Weapon.OpenFire(enemy.Pos + Vector3(0, 1, 0))\n", nullptr);
    const std::vector<uint32_t> live = LiveBullets();
    ASSERT_EQ(live.size(), 1u);
    const uint32_t slot = live[0];
    ExpectNear(shots->GetBullet(slot).position, muzzle, 1e-3f);
    for (int frame = 0; frame < 10; ++frame)
        Step();
    ASSERT_TRUE(shots->IsBulletLive(slot));
    ASSERT_EQ(enemy->bullets, 0); // still on its way
    const BulletRecord& bullet = shots->GetBullet(slot);
    ASSERT_NE(bullet.trail, nullptr);
    const TrailRecord trail = *bullet.trail;
    uint32_t caseSlot = ShootManager::kCaseCount;
    for (uint32_t c = 0; c < ShootManager::kCaseCount; ++c)
    {
        if (shots->IsCaseLive(c))
            caseSlot = c;
    }
    ASSERT_NE(caseSlot, ShootManager::kCaseCount);
    const BulletCaseRecord shell = shots->GetCase(caseSlot);

    const std::vector<Rgba> pixels = Draw("shot-mid-flight");
    const Vector3 n = Vector3Normalized(bullet.direction);
    const float length = rifle->m_BulletSize.y;
    // The bullet: its triangle's middle, ahead of where it is.
    EXPECT_GT(Brightness(At(pixels, bullet.position + n * (length * 0.6f))), 3 * 150);
    // The trail: half-way between where the bullet left and where it is.
    EXPECT_GT(Length(trail.head - trail.tail), 3.0f);
    EXPECT_GT(Brightness(At(pixels, (trail.head + trail.tail) * 0.5f)), 3 * 150);
    // The case: its flat triangle (pointing along its yaw) ejected to the side of the trail; a
    // point of it beyond the trail's width is lit, the same point mirrored across the trail is not.
    const float angle = shell.yaw + 0.01f * shell.velocity.y;
    const Vector3 a = Vector3{std::sin(angle), 0.0f, std::cos(angle)} * 0.2f;
    const Vector3 b = Vector3{std::cos(angle), 0.0f, -std::sin(angle)} * 0.2f;
    const Vector3 side = Vector3Normalized(Vector3{n.z, 0.0f, -n.x});
    const Vector3 outward = Dot(shell.position - trail.tail, side) >= 0.0f ? side : side * -1.0f;
    const Vector3 caseSide = Dot(b, outward) >= 0.0f ? b : b * -1.0f;
    const Vector3 casePoint = shell.position - a * 0.6f + caseSide * 0.6f;
    const float offTrail = std::fabs(Dot(casePoint - trail.tail, side));
    EXPECT_GT(offTrail, rifle->m_BulletTrailSize + 0.05f);
    EXPECT_GT(Brightness(At(pixels, casePoint)), 3 * 150);
    EXPECT_EQ(Brightness(At(pixels, casePoint - outward * (2.0f * offTrail))), 0);
    // Nothing else: the ground to the side of the shot and beyond the bullet stays clear.
    EXPECT_EQ(Brightness(At(pixels, bullet.position + Vector3{2.5f, 0.0f, 0.0f})), 0);
    EXPECT_EQ(Brightness(At(pixels, bullet.position + n * (length + 0.5f))), 0);

    // The bullet flies on and strikes the enemy once.
    for (int frame = 0; frame < 60 && enemy->bullets == 0; ++frame)
        Step();
    EXPECT_EQ(enemy->bullets, 1);
}

// A beam and the laser sights of two players: the beam a white ribbon, the local player's laser
// red and four units long, the other player's green and two units long.
TEST_F(ShotPictureTest, ABeamAndTwoLaserSights)
{
    LookDownAt(Vector3{0.0f, 0.0f, 0.0f}, 6.0f);
    shots->SetLaserMaterial(PlainMaterial("FX/Weapons/Laser"));
    Weapon* beamWeapon = MakeWeapon("Ray");
    beamWeapon->Set("WeaponType", SValue::FromString("Beam"));
    beamWeapon->Set("BeamMaterial", SValue::FromObject(PlainMaterial("FX/Beam")));
    beamWeapon->Set("BeamWidth", SValue::FromVector2(Vector2{0.3f, 0.3f}));
    beamWeapon->Set("BeamSteps", SValue::FromInt(4));
    beamWeapon->Set("BeamBlendTimes", SValue::FromVector2(Vector2{0.0f, 0.0f}));
    // The beam runs west to east across the north of the picture.
    BeamRecord* beam = shots->AddBeam(Vector3{4, 0.5f, 2.6f}, Vector3{-4, 0.5f, 2.6f}, beamWeapon, 0.0f);
    ASSERT_NE(beam, nullptr);
    beam->timeLeft = ShootManager::kContinuousTime;

    // Two players holding a weapon with a model, facing south; their muzzles stand 20 units
    // ahead of them (they carry no skinned body), at x -1.5 and x 1.5, z 1.
    Weapon* rifle = MakeWeapon("Sight");
    rifle->Set("WeaponModel", SValue::FromObject(skins->FindResource("Gun")));
    struct Sight
    {
        const char* name;
        int32_t type, id;
        float x;
    };
    const Sight players[] = {{"Red", 96, 10, -1.5f}, {"Green", 98, 11, 1.5f}};
    WeaponInstance* sights[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        auto* character = AddGameActor<Character>("Character", players[i].name, players[i].id);
        character->SetCreatureType(players[i].type);
        character->Set("Pos", SValue::FromVector3(Vector3{players[i].x, 0.5f, 21.0f}));
        character->SetYaw(180.0f);
        character->Set("Weapon", SValue::FromObject(rifle));
        game->GetPlayerSlot(i).character = character;
        sights[i] =
            dynamic_cast<WeaponInstance*>(Scriptable::GetAttribute(character, "Weapon", 0).AsObject());
        ASSERT_NE(sights[i], nullptr);
        ASSERT_NE(sights[i]->GetWeaponModel(), nullptr);
    }
    game->SetLocalPlayer(10, 0);
    Frame();
    const std::vector<Rgba> pixels = Draw("beam-and-lasers");

    // The beam: white along its length.
    for (float x : {-2.5f, 0.0f, 2.5f})
    {
        const Rgba p = At(pixels, Vector3{x, 0.5f, 2.6f});
        EXPECT_GT(Brightness(p), 3 * 200) << x << ": " << p;
    }
    EXPECT_EQ(Brightness(At(pixels, Vector3{0.0f, 0.5f, 2.0f})), 0); // beyond its width
    // The lasers point where each weapon faces, from its muzzle.
    for (int i = 0; i < 2; ++i)
    {
        const Vector3 origin = sights[i]->GetOrigin();
        const Quaternion& r = sights[i]->GetRotation();
        const Vector3 f{2.0f * (r.x * r.z + r.w * r.y), 2.0f * (r.y * r.z - r.w * r.x),
                        1.0f - 2.0f * (r.x * r.x + r.y * r.y)};
        EXPECT_NEAR(origin.x, players[i].x, 1e-3f);
        EXPECT_LT(f.z, -0.99f); // facing south
        const Rgba nearSight = At(pixels, origin + f * 1.0f);
        const Rgba farSight = At(pixels, origin + f * 3.0f);
        if (i == 0)
        {
            // The local player's: red, four units long.
            EXPECT_GT(int(nearSight.r), 200) << nearSight;
            EXPECT_LT(int(nearSight.g) + int(nearSight.b), 40) << nearSight;
            EXPECT_GT(int(farSight.r), 200) << farSight;
        }
        else
        {
            // The other player's: green, two units long.
            EXPECT_GT(int(nearSight.g), 200) << nearSight;
            EXPECT_LT(int(nearSight.r) + int(nearSight.b), 40) << nearSight;
            EXPECT_EQ(Brightness(farSight), 0) << farSight;
        }
        // Nothing behind the muzzle.
        EXPECT_EQ(Brightness(At(pixels, origin - f * 0.5f)), 0);
    }
}

} // namespace Keystone::Test
