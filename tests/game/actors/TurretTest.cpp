/*
 * Checks how turrets aim within their arc, follow network reports, take their weapon and team
 * skin, and show their arc. Place sets rotation and team, adds the turret and runs a frame; AimFor
 * then feeds it an aim direction frame by frame. The drawn arc is read back as quads that
 * GroundMesh has queued under the marker material. Those queues are static, so the fixture clears
 * them before and after each test.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "game/actors/Turret.h"
#include "game/combat/WeaponInstance.h"
#include "game/map/Map.h"
#include "tests/game/actors/ActorsTestSupport.h"

namespace Keystone::Test
{

// Turrets placed in the level: the arc they turn within, the weapon of their type, the firing
// arc shown to their team.
class TurretTest : public ActorsSceneFixture
{
protected:
    TurretTest() : ActorsSceneFixture({.skins = true, .players = true, .weapons = true}) {}

    void SetUp() override
    {
        ActorsSceneFixture::SetUp();
        GroundMesh::ClearQueues();
        // The turret's arc is queued under the material of this name, so the tests can look up its
        // quads with this pointer.
        marker = materials->CreateResource("Material", "GUI/Turret_Place_Angle_90");
    }
    void TearDown() override
    {
        GroundMesh::ClearQueues();
        ActorsSceneFixture::TearDown();
    }

    Turret* Place(const char* name, float yaw, int32_t team = 1)
    {
        auto* turret = Make<Turret>("Turret", name);
        // Rotation and team are set before the turret joins the scene. The yaw given here becomes
        // its forward yaw, the middle of the arc.
        turret->Set("Rot", SValue::FromQuaternion(QuaternionFromEulerDegrees(yaw, 0.0f, 0.0f)));
        turret->Set("TeamID", SValue::FromInt(team));
        scene->AddObject(turret);
        Frame();
        return turret;
    }
    // Asks the turret to aim along the yaw (degrees) for a while.
    void AimFor(Turret* turret, float yaw, int frames)
    {
        // 57.29578 is the number of degrees in a radian. The direction is (sin, cos), so yaw 0
        // gives (0, 1) and yaw 90 gives (1, 0).
        const float radians = yaw / 57.29578f;
        for (int i = 0; i < frames; ++i)
        {
            turret->GetActions().aimDirection = Vector2{std::sin(radians), std::cos(radians)};
            Frame();
        }
    }
    // The local player on slot 0 of the team.
    void LocalTeam(int32_t team)
    {
        game->SetLocalPlayer(1, 0);
        game->GetPlayerSlot(0).team = team;
    }

    Resource* marker = nullptr;
};

TEST_F(TurretTest, TheArcIsTheOffsetFromTheForwardYawWrappedAcrossTheSeam)
{
    struct Case
    {
        float yaw, forward, expected;
    };
    // The arc reaches 45 degrees to either side. 120 from 30 is 90 off, cut to 45, giving 75. -100
    // from 170 is -270, which wraps to +90 and is cut to 45, giving 215, read as -145. 90 from
    // -170 is 260, wrapped to -100 and cut to -45, giving -215, read as 145.
    const Case cases[] = {
        {120.0f, 30.0f, 75.0f},
        {-40.0f, 30.0f, -15.0f},
        {50.0f, 30.0f, 50.0f},
        // Placed at 170: turning past 180 reads -179, which lies 11 degrees on, inside the arc.
        {-179.0f, 170.0f, -179.0f},
        {-100.0f, 170.0f, -145.0f},
        {100.0f, 170.0f, 125.0f},
        {179.0f, -170.0f, 179.0f},
        {90.0f, -170.0f, 145.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Turret::ClampToArc(c.yaw, c.forward), c.expected, 1e-3f)
            << c.yaw << " from " << c.forward;
}

TEST_F(TurretTest, AnAimBeyondTheArcStopsAtItsEdge)
{
    Turret* turret = Place("Gun", 30.0f);
    EXPECT_NEAR(turret->GetForwardYaw(), 30.0f, 1e-3f);
    EXPECT_EQ(turret->GetCreatureType(), Turret::kTurretCreatureType);
    // Around 30 the arc runs from -15 to 75, and both aims lie 90 degrees off its middle. The turn
    // takes time, so each aim is held for 120 frames, 2 s at 1/60 s a frame.
    AimFor(turret, 120.0f, 120);
    EXPECT_NEAR(turret->GetYaw(), 75.0f, 1e-2f);
    AimFor(turret, -60.0f, 120);
    EXPECT_NEAR(turret->GetYaw(), -15.0f, 1e-2f);
    // It never walks.
    EXPECT_EQ(turret->GetCurrentSpeed(), 0.0f);
}

TEST_F(TurretTest, PlacedNearTheSeamItTurnsPastItAndStaysInTheArc)
{
    Turret* turret = Place("Gun", 170.0f);
    // Aim at 200 degrees (-160): through 180 and on to the edge at 215 (-145) would be too far.
    AimFor(turret, -160.0f, 120);
    EXPECT_NEAR(turret->GetYaw(), -160.0f, 0.5f);
    // -100 is the same as 260, 90 degrees past the forward yaw of 170, so the turret stops at 170
    // + 45 = 215, read as -145.
    AimFor(turret, -100.0f, 120);
    EXPECT_NEAR(turret->GetYaw(), -145.0f, 1e-2f);
    // And back the other way to its far edge, never jumping across.
    AimFor(turret, 100.0f, 160);
    // The way back from 215 to 125 crosses the seam again, and 100 lies 70 degrees below the
    // middle, beyond the lower edge.
    EXPECT_NEAR(turret->GetYaw(), 125.0f, 1e-2f);
}

TEST_F(TurretTest, AnotherMachinesTurretIsPulledTowardsItsReport)
{
    Turret* offline = Place("Offline", 0.0f);
    offline->SetNetworkTarget(Vector2{0, 2}, true);
    Frame();
    // Outside a network game the reported position has no effect on the turret.
    EXPECT_EQ(offline->GetPos().z, 0.0f);
    // The game type has to change before the second turret is placed, which then counts as remote.
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    Turret* remote = Place("Remote", 0.0f);
    ASSERT_TRUE(remote->GetActions().IsRemote());
    remote->SetNetworkTarget(Vector2{0, 2}, true);
    Frame();
    // Half the gap a second: 1/60 s of 0.5 x 2 units.
    EXPECT_NEAR(remote->GetPos().z, 1.0f / 60.0f, 1e-4f);
    game->Set("GameType", SValue::FromInt(0));
}

TEST_F(TurretTest, TheTypeArmsItsWeaponOnce)
{
    // The weapon must exist as "Turret/" plus the type name before the type is set: the turret is
    // armed at once, with no frame in between.
    auto* tesla = dynamic_cast<Weapon*>(weapons->CreateResource("Weapon", "Turret/Tesla"));
    ASSERT_NE(tesla, nullptr);
    Turret* turret = Place("Gun", 0.0f);
    turret->Set("TurretType", SValue::FromString("Tesla"));
    EXPECT_EQ(turret->GetTurretType(), 3);
    ResourceInstance* armed = turret->GetWeaponInstance();
    ASSERT_NE(armed, nullptr);
    EXPECT_EQ(armed->GetMaster(), tesla);
    turret->Set("TurretType", SValue::FromString("Tesla"));
    // Setting the same type again keeps the very same instance instead of making a new one.
    EXPECT_EQ(turret->GetWeaponInstance(), armed);
    // Outside the five types nothing changes.
    turret->Set("TurretType", SValue::FromInt(9));
    // Valid types are 0 to 4. The attribute takes a name or a number, and "Tesla" reads back as 3.
    EXPECT_EQ(turret->GetTurretType(), 3);
    EXPECT_EQ(turret->GetWeaponInstance(), armed);
    turret->Set("TurretType", SValue::FromInt(-1));
    EXPECT_EQ(turret->GetTurretType(), 3);
}

TEST_F(TurretTest, InTeamGamesTheWeaponModelWearsItsTeamsSkin)
{
    Resource* steel = materials->CreateResource("Material", "Steel");
    Resource* red = materials->CreateResource("Material", "Steel_Red");
    // The skin is found by name, the material's own name plus "_Red" or "_Blue". Even teams wear
    // red and odd ones blue, with -1 counting as odd.
    Resource* blue = materials->CreateResource("Material", "Steel_Blue");
    Resource* chain = skins->FindResource("Chain"); // the weapon model, of material "Steel"
    ASSERT_NE(chain, nullptr);
    chain->Set("Material", SValue::FromObject(steel));
    struct Case
    {
        int32_t mode, team;
        Resource* skin;
    };
    const Case cases[] = {{Game::GM_TEAM_DEATHMATCH, 2, red},
                          {Game::GM_TEAM_DEATHMATCH, 3, blue},
                          {Game::GM_CTF, -1, blue},
                          {Game::GM_COOPERATIVE, 2, nullptr}}; // left as it is
    for (const Case& c : cases)
    {
        game->SetGameMode(c.mode);
        auto* turret = Make<Turret>("Turret", Format("Gun%i_%i", c.mode, c.team));
        turret->Set("TeamID", SValue::FromInt(c.team));
        turret->Set("WeaponModel", SValue::FromObject(chain));
        scene->AddObject(turret);
        Frame();
        auto* model = dynamic_cast<SkinModelInstance*>(turret->Get("WeaponModel").AsObject());
        ASSERT_NE(model, nullptr);
        // The model may wear a material itself or an instance of one, so an instance is traced to
        // its master. With neither, the pointer stays null, which the cooperative case expects.
        Resource* material = dynamic_cast<Resource*>(model->GetMaterial());
        if (auto* instance = dynamic_cast<ResourceInstance*>(model->GetMaterial()))
            material = instance->GetMaster();
        EXPECT_EQ(material, c.skin) << c.mode << " team " << c.team;
        scene->RemoveObject(turret);
        Frame();
    }
    game->SetGameMode(Game::GM_COOPERATIVE);
}

TEST_F(TurretTest, TheArcShowsToItsOwnTeamInPlayOnly)
{
    Turret* turret = Place("Gun", 30.0f, 1);
    LocalTeam(2);
    Frame();
    // The turret is on team 1 and the local player on team 2, so nothing is queued.
    EXPECT_EQ(GroundMesh::GetQueuedCount(marker), 0u);
    LocalTeam(1);
    Frame();
    std::vector<GroundMesh::Quad> quads = GroundMesh::GetQueued(marker);
    ASSERT_EQ(quads.size(), 1u);
    // The quad's yaw lies 90 degrees below the forward yaw of 30.
    EXPECT_NEAR(quads[0].yaw, -60.0f, 1e-3f);
    EXPECT_EQ(quads[0].colour, (Vector4{0, 1, 0, 1})); // cooperative: row 2
    EXPECT_NEAR(quads[0].maximum.x - quads[0].minimum.x, 8.0f, 1e-4f);
    // Emptied first, so the count below can only come from the frame run in the menu state.
    GroundMesh::ClearQueues();
    game->SetState(Game::GS_MENU);
    Frame();
    EXPECT_EQ(GroundMesh::GetQueuedCount(marker), 0u);
    (void)turret;
}

TEST_F(TurretTest, NegativeTeamIdsStillNameAColourRow)
{
    struct Case
    {
        int32_t mode, team;
        Vector4 colour;
    };
    // Deathmatch takes the team modulo 8, so -3 gives 5 and 9 gives 1. Team deathmatch takes it
    // modulo 2. Survival uses row 2 whatever the team: -7 modulo 8 would be 1.
    const Case cases[] = {
        {Game::GM_DEATHMATCH, -3, Vector4{1, 0, 1, 1}},      // row 5
        {Game::GM_DEATHMATCH, 9, Vector4{0, 0, 1, 1}},       // row 1
        {Game::GM_TEAM_DEATHMATCH, -1, Vector4{0, 0, 1, 1}}, // odd: row 1
        {Game::GM_TEAM_DEATHMATCH, -2, Vector4{1, 0, 0, 1}}, // even: row 0
        {Game::GM_SURVIVAL, -7, Vector4{0, 1, 0, 1}},        // row 2
    };
    for (const Case& c : cases)
    {
        game->SetGameMode(c.mode);
        Turret* turret = Place(Format("Gun%i_%i", c.mode, c.team), 0.0f, c.team);
        // The arc shows only to its own team, so the local player joins the turret's. Place has
        // already run a frame, hence the clearing before the one that is measured.
        LocalTeam(c.team);
        GroundMesh::ClearQueues();
        Frame();
        std::vector<GroundMesh::Quad> quads = GroundMesh::GetQueued(marker);
        ASSERT_EQ(quads.size(), 1u) << c.team;
        EXPECT_EQ(quads[0].colour, c.colour) << c.mode << " team " << c.team;
        scene->RemoveObject(turret);
        Frame();
    }
    // The plain % operator gives -3 for -3 % 8, which would be no valid row.
    EXPECT_EQ(Turret::PositiveModulo(-3, 8), 5);
    EXPECT_EQ(Turret::PositiveModulo(-2, 2), 0);
}

TEST_F(TurretTest, ADeadTurretShowsNoArc)
{
    Turret* turret = Place("Gun", 0.0f, 1);
    // With the player on the turret's own team, the team is no reason for the arc to be hidden.
    LocalTeam(1);
    turret->Die(true, false);
    GroundMesh::ClearQueues();
    Frame();
    // Drawn fully faded, or not at all once it left the level.
    EXPECT_LE(turret->GetArcAlpha(), 0.0f);
}

} // namespace Keystone::Test
