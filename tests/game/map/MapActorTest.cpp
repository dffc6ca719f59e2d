/*
 * Damages props in every way the game offers and checks what follows: health, explosion
 * countdowns, broken pieces, network packets, the damage flash, bullet holes and the sun's light.
 * Damage enters through ApplyDamage directly or through OnHit, which takes a hit kind and an
 * untyped record. Timed effects then advance by calling the prop's own update, since the scene
 * steps objects only with a camera. The fixtures build on one another: the flash tests add
 * materials to the objective fixture, while the shot and sun tests start from other bases.
 * Objectives outlive the prop they protect, so tests that add one clear it again.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/kernel/Format.h"
#include "engine/render/Light.h"
#include "game/combat/ShootManager.h"
#include "game/flow/Objective.h"
#include "game/flow/ObjectiveSystem.h"
#include "game/map/Map.h"
#include "game/render/FiredMaterial.h"
#include "tests/game/combat/WeaponTestSupport.h"
#include "tests/game/map/MapObjectsTestSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{

class MapActorTest : public MapObjectsFixture
{
protected:
    void CreateMorePlugins() override
    {
        MapObjectsFixture::CreateMorePlugins();
        CreatePlugin<Objective>(root);
        objectives = CreatePlugin<ObjectiveSystem>(root);
    }

    // A "Protect" objective listing the prop, first in the objective system's list.
    void ProtectWith(MapActor* prop)
    {
        // The prop's network id goes into the name, so objectives for different props never share
        // one.
        auto* objective = Make<Objective>("Objective", Format("Protect%d", prop->GetNetworkID()));
        objective->Set("ObjectiveType", SValue::FromInt(OBJECTIVE_PROTECT));
        objective->Set("MapActors", SValue::FromObject(prop), 0);
        scene->AddObject(objective);
        Frame();
        // The selection comes after the frame that follows the adding, when the objective is part
        // of the scene and can be listed.
        objectives->SelectObjectives();
        protecting.push_back(objective);
    }
    // Call this before another prop is protected and before the test ends. An objective left in
    // the scene would still be there when the next one is selected.
    void ClearObjectives()
    {
        for (Objective* objective : protecting)
            scene->RemoveObject(objective);
        protecting.clear();
        Frame();
    }

    // The prop's frame step (the scene steps objects only with a camera).
    static void Step(MapActor* prop, int frames = 1)
    {
        // Runs the prop's update alone: no scene frame passes, so objects added or removed stay
        // pending and nothing else ages.
        for (int i = 0; i < frames; ++i)
            prop->onUpdate();
    }

    // Gives the prop a mesh of n pieces and loads it at once, so the pieces can be counted before
    // any frame has run. The slot is written with the mesh and read back as the instance made from
    // it; null means that no instance was made.
    MeshResourceInstance* AttachPieces(MapActor* prop, int n)
    {
        MeshResource* mesh = PiecesMesh(n);
        prop->Set("DestroyableMesh", SValue::FromObject(mesh));
        auto* instance = dynamic_cast<MeshResourceInstance*>(prop->Get("DestroyableMesh").AsObject());
        if (instance != nullptr)
            instance->onLoad();
        return instance;
    }

    ObjectiveSystem* objectives = nullptr;
    std::vector<Objective*> protecting;
};

TEST_F(MapActorTest, SettersReadBackAsTriggersAndRefuseWhatIsNoResource)
{
    MapActor* prop = AddProp("MapActor", "Barrel", 40);
    prop->Set("Health", SValue::FromFloat(10.0f));
    // Restore is a command and not a stored flag. Writing true puts the health back from 10 to 100
    // at once, and reading it still gives false.
    prop->Set("Restore", SValue::FromBool(true));
    EXPECT_FALSE(prop->Get("Restore").ToBool());
    EXPECT_FLOAT_EQ(prop->GetHealth(), 100.0f);
    prop->Set("TestBurn", SValue::FromBool(true));
    EXPECT_FALSE(prop->Get("TestBurn").ToBool());
    // A non-resource object is refused with its log line and the slot stays empty.
    LogCapture log;
    // The prop itself serves as an object that is no resource.
    prop->Set("DestroyableMesh", SValue::FromObject(prop));
    EXPECT_EQ(prop->Get("DestroyableMesh").AsObject(), nullptr);
    EXPECT_TRUE(log.Contains("Trying to set a non EntityResource to an Entity (Barrel)"));
}

TEST_F(MapActorTest, SixteenResourceSlotsRefuseWhatIsNoResource)
{
    MapActor* prop = AddProp("MapActor", "Car", 45);
    MeshResource* wheel = PiecesMesh(1, "meshes/wheel.obj");
    // Slot 15 is the last of the sixteen, so an array one short would show here.
    prop->Set("Resource", SValue::FromObject(wheel), 15);
    ResourceInstance* shown = prop->GetResource(15);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->GetMaster(), wheel);
    // Both ways of reading the slot give the same instance, never the mesh it was made from.
    EXPECT_EQ(Scriptable::GetAttribute(prop, "Resource", 15).AsObject(), shown);
    LogCapture log;
    prop->Set("Resource", SValue::FromObject(prop), 3);
    EXPECT_EQ(prop->GetResource(3), nullptr);
    EXPECT_TRUE(log.Contains("SetResourceCB(1174)"));
    EXPECT_TRUE(log.Contains("Trying to set a non EntityResource to an Entity (Car)"));
    // An empty value clears the slot, unlike the wrong object above, which is refused with a log
    // line.
    prop->Set("Resource", SValue(), 15);
    EXPECT_EQ(prop->GetResource(15), nullptr);
}

TEST_F(MapActorTest, ExplodableCountdownsAsTable)
{
    struct Case
    {
        const char* what;
        float delay;
        int hitsToZero;
        int framesToExplosion;
    };
    // The second case hits the prop twice for 150 before any step, so the second hit finds the
    // health already at zero. It must not lead to a second explosion.
    const Case cases[] = {
        {"delay 0 goes off on the next frame", 0.0f, 1, 1},
        {"zero health twice starts one countdown", 0.05f, 2, 3},
    };
    int id = 50;
    for (const Case& k : cases)
    {
        // Each case has a prop and an id of its own, so no countdown carries over.
        MapActor* prop = AddProp("MapActor", "Barrel", id++);
        prop->Set("Explodable", SValue::FromBool(true));
        prop->Set("ExplodeDelay", SValue::FromFloat(k.delay));
        for (int h = 0; h < k.hitsToZero; ++h)
            prop->ApplyDamage(150.0f, prop->GetPos(), 0.0f, 0, false, true);
        // Even a delay of 0 leaves a positive countdown, because the explosion waits for the next
        // update and never happens inside ApplyDamage.
        EXPECT_GT(prop->GetExplodeCountdown(), 0.0f) << k.what;
        Step(prop, k.framesToExplosion);
        EXPECT_TRUE(prop->HasExploded()) << k.what;
        EXPECT_EQ(prop->GetExplosionCount(), 1) << k.what;
        // After the explosion further damage starts none.
        prop->ApplyDamage(10.0f, prop->GetPos(), 0.0f, 0, false, true);
        // An exploded prop can still be damaged, but the countdown stays at its "none" value.
        EXPECT_EQ(prop->GetExplodeCountdown(), MapActor::kNoCountdown) << k.what;
        // A restart lets the restored prop go off again.
        prop->Restart();
        EXPECT_FALSE(prop->HasExploded()) << k.what;
        prop->ApplyDamage(150.0f, prop->GetPos(), 0.0f, 0, false, true);
        Step(prop, 5);
        // Restart clears the exploded state but not the count, so the second explosion reads 2.
        // Five steps are enough for either delay.
        EXPECT_EQ(prop->GetExplosionCount(), 2) << k.what;
    }
}

TEST_F(MapActorTest, ExplosionsBeyondReachOrDuringTheOwnCountdownDealNothing)
{
    MapActor* prop = AddProp("MapActor", "Crate", 60);
    // Without a weapon an explosion deals 100 and has a range of 10. With the factor of 1.1 from
    // the weapon test further down, the edge lies at 11: 11.5 misses and 10.5 takes the full
    // damage.
    ExplosionHit far{prop->GetPos() + Vector3{11.5f, 0, 0}, nullptr, -1};
    EXPECT_EQ(prop->OnHit(HIT_EXPLOSION, &far, nullptr), 0.0f);
    ExplosionHit near{prop->GetPos() + Vector3{10.5f, 0, 0}, nullptr, -1};
    EXPECT_FLOAT_EQ(prop->OnHit(HIT_EXPLOSION, &near, nullptr), 100.0f);

    MapActor* barrel = AddProp("MapActor", "Barrel", 61);
    barrel->Set("Explodable", SValue::FromBool(true));
    barrel->ApplyDamage(200.0f, barrel->GetPos(), 0.0f, 0, false, true);
    ASSERT_GE(barrel->GetExplodeCountdown(), 0.0f);
    ExplosionHit onTop{barrel->GetPos(), nullptr, -1};
    // The blast is right on top of the barrel, so distance cannot be the reason for the zero: a
    // barrel whose own countdown runs ignores other explosions.
    EXPECT_EQ(barrel->OnHit(HIT_EXPLOSION, &onTop, nullptr), 0.0f);
}

TEST_F(MapActorTest, TheHostSendsTheDamageOfAChainItDecided)
{
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    // The first flag makes this machine the host. It is turned off further down to play the client
    // in the same session.
    network->SetSession(true, true);
    // Recording keeps the packets that were sent, so the test can read their bytes and feed them
    // back in.
    network->SetRecording(true);
    // The four bytes of this id all differ, so a shortened or reordered id cannot pass unnoticed.
    MapActor* prop = AddProp("MapActor", "Barrel", 0x12345678);
    ExplosionHit chain{prop->GetPos(), nullptr, -1}; // a barrel's explosion: nobody's
    EXPECT_GT(prop->OnHit(HIT_EXPLOSION, &chain, nullptr), 0.0f);
    ASSERT_EQ(network->GetSentPackets().size(), 1u);
    const std::vector<uint8_t>& bytes = network->GetSentPackets()[0];
    // One byte for the packet kind, four for the id and twenty for the rest.
    ASSERT_EQ(bytes.size(), 1u + 4u + 20u);
    EXPECT_EQ(bytes[0], NetworkManager::PACKET_MAPACTOR_EVENT);
    // The whole 32-bit id travels.
    EXPECT_EQ(bytes[1] | (bytes[2] << 8) | (bytes[3] << 16) | (bytes[4] << 24), 0x12345678);

    // A client receiving it applies it; not the other way round.
    network->SetSession(false, true);
    prop->Restart();
    // On a client the prop's own damage call deals nothing and returns 0. Only the host's packet
    // may change the health, so the two machines cannot drift apart.
    EXPECT_EQ(prop->ApplyDamage(10.0f, prop->GetPos(), 0.0f, 0, false, true), 0.0f);
    EXPECT_TRUE(network->ReceiveMapObjectPacket(bytes.data(), bytes.size()));
    // The restart had put the health back to 100. The packet carries the host's 100 points and
    // takes it to zero.
    EXPECT_FLOAT_EQ(prop->GetHealth(), 0.0f);
}

TEST_F(MapActorTest, ProtectObjectiveCutsAPlayersDamage)
{
    MapActor* prop = AddProp("MapActor", "Generator", 70);
    auto* player = AddGameActor<Character>("Character", "Hero", 71);
    player->Set("CreatureType", SValue::FromInt(96));
    game->SetLocalPlayer(71, 0); // this machine decides its own player's shots
    ProtectWith(prop);
    prop->ApplyDamage(50.0f, prop->GetPos(), 0.0f, 71, false, true);
    // Of the 50 points only a hundredth gets through: 0.5, leaving 99.5.
    EXPECT_NEAR(prop->GetHealth(), 99.5f, 1e-4f);
    // The flash starts at full strength however little damage was let through.
    EXPECT_FLOAT_EQ(prop->GetDamageFlash(), 1.0f);
    ClearObjectives();
    game->SetLocalPlayer(0, -1);
}

// The number of broken pieces follows the share of the initial health that is lost, rounded down.
// With 55 left, 45 % of ten pieces is 4.5 and four break; with 95 left it is 0.5 and none do. At
// zero health all ten go.
TEST_F(MapActorTest, StagedBreakingAsTable)
{
    struct Case
    {
        float healthLeft;
        int broken;
    };
    // A 10-piece mesh, none broken, initial health 100.
    const Case cases[] = {{55.0f, 4}, {95.0f, 0}, {85.0f, 1}, {50.0f, 5}, {0.0f, 10}};
    int id = 80;
    for (const Case& k : cases)
    {
        MapActor* prop = AddProp("MapActor", "Crate", id++);
        ASSERT_NE(AttachPieces(prop, 10), nullptr);
        ASSERT_EQ(prop->GetDestroyable(0).GetPartCount(), 10);
        prop->ApplyDamage(100.0f - k.healthLeft, prop->GetPos(), 0.0f, 0, false, true);
        EXPECT_EQ(prop->GetDestroyable(0).GetBrokenCount(), k.broken) << k.healthLeft;
    }
}

TEST_F(MapActorTest, ZeroHealthBreaksAllDebrisAgesOutAndRestoreMends)
{
    MapActor* prop = AddProp("MapActor", "Crate", 90);
    ASSERT_NE(AttachPieces(prop, 10), nullptr);
    // With KeepBase one piece is exempt from ageing, which is what the debris count of 1 below
    // relies on.
    prop->Set("KeepBase", SValue::FromBool(true));
    prop->ApplyDamage(100.0f, prop->GetPos(), 0.0f, 0, false, true);
    DestroyableMeshHelper& helper = prop->GetDestroyable(0);
    EXPECT_TRUE(helper.IsAllBroken());
    EXPECT_EQ(helper.GetBrokenCount(), 10);
    EXPECT_EQ(helper.GetDebrisCount(), 10u);
    // Two steps carry the debris just past 5 s, and the nine loose pieces are dropped.
    helper.Update(5.0f);
    helper.Update(0.1f);
    EXPECT_EQ(helper.GetDebrisCount(), 1u); // only the base stays
    // Restore mends the pieces along with the health and clears the debris, the kept base
    // included.
    prop->Set("Restore", SValue::FromBool(true));
    EXPECT_EQ(helper.GetBrokenCount(), 0);
    EXPECT_FALSE(helper.IsAllBroken());
    EXPECT_EQ(helper.GetDebrisCount(), 0u);
}

TEST_F(MapActorTest, NoHealthToMeasureOrNoPiecesBreaksNothingInStages)
{
    MapActor* prop = AddProp("MapActor", "Crate", 95);
    // An initial health of zero leaves nothing to measure the loss against, so the staged share
    // would be a division by zero. The hit leaves 40 of 50, which keeps the break-all at zero
    // health out of the test.
    prop->Set("InitialHealth", SValue::FromFloat(0.0f));
    prop->Set("Health", SValue::FromFloat(50.0f));
    ASSERT_NE(AttachPieces(prop, 10), nullptr);
    prop->ApplyDamage(10.0f, prop->GetPos(), 0.0f, 0, false, true);
    EXPECT_EQ(prop->GetDestroyable(0).GetBrokenCount(), 0);
    // A helper without a loaded mesh has no pieces: nothing divides by its count.
    MapActor* bare = AddProp("MapActor", "Bare", 96);
    // The damage still counts: 100 - 60 leaves 40, though there is no mesh to break.
    bare->ApplyDamage(60.0f, bare->GetPos(), 0.0f, 0, false, true);
    EXPECT_FLOAT_EQ(bare->GetHealth(), 40.0f);
}

// ---------------------------------------------------------------------------------------
// Burning

TEST_F(MapActorTest, BurnGridChecksRowAndColumnApart)
{
    // Size 256: the centre cell sits at (128, 128).
    ASSERT_NE(BurnGrid::CellForSize(0.0f, 0.0f, 256.0f, 256.0f), nullptr);
    // Column 1024.5 lies off the grid, not in the next row; column 1023.5 is the last one.
    EXPECT_EQ(BurnGrid::CellForSize(896.0f, 0.0f, 256.0f, 256.0f), nullptr);
    // A cell's column is x plus half the size plus 0.5, rounded down: 895 + 128.5 gives 1023.
    // Cells of one row lie side by side, so the distance from the centre cell is the difference of
    // the columns.
    EXPECT_EQ(BurnGrid::CellForSize(895.0f, 0.0f, 256.0f, 256.0f),
              BurnGrid::CellForSize(0.0f, 0.0f, 256.0f, 256.0f) + (1023 - 128));
    // Here the sum is -0.5. Cutting off the fraction would turn it into column 0, so the range has
    // to be checked before the conversion to a whole number.
    EXPECT_EQ(BurnGrid::CellForSize(-129.0f, 0.0f, 256.0f, 256.0f), nullptr); // column below 0
    EXPECT_EQ(BurnGrid::CellForSize(0.0f, -129.0f, 256.0f, 256.0f), nullptr); // row below 0
    // Every ordered comparison with NaN is false, so a check that only looks for values outside
    // the range would let it through.
    EXPECT_EQ(BurnGrid::CellForSize(std::nanf(""), 0.0f, 256.0f, 256.0f), nullptr);
    // Without a map there is no cell at all.
    if (Map::GetCurrentMap() == nullptr)
    {
        // The current map is shared state that an earlier test may have set, hence the condition
        // around this check.
        EXPECT_EQ(BurnGrid::GetBurnGridCell(0.0f, 0.0f), nullptr);
    }
}

TEST_F(MapActorTest, AnActorWithoutBurnAttributesNeverTouchesTheGrid)
{
    // The override stands in for a loaded level. It has to come before the cell lookup, which
    // finds no cell when there is no map.
    BurnGrid::SetMapOverride(true, 256.0f, 256.0f);
    MapActor* prop = AddProp("MapActor", "Fence", 100);
    uint8_t* cell = BurnGrid::GetBurnGridCell(prop->GetPos().x, prop->GetPos().z);
    ASSERT_NE(cell, nullptr);
    *cell = 125;
    // The prop stands on a hot cell but has neither burn path nor burned look, so the step must
    // leave both the cell and the prop as they were.
    prop->_UpdateBurning();
    EXPECT_EQ(*cell, 125);
    EXPECT_FALSE(prop->IsFullyBurned());
}

// ---------------------------------------------------------------------------------------
// The damage flash: the shown mesh draws its game material with the indicator overlaid.

class MapActorFlashTest : public MapActorTest
{
protected:
    void CreateMorePlugins() override
    {
        MapActorTest::CreateMorePlugins();
        materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
        CreatePlugin<FiredMaterial>(materials);
        CreatePlugin<FiredMaterialInstance>(materials);
    }

    // A prop of a listed objective (so its hits flash) whose mesh in the slot draws with a
    // game material of its own mesh.
    MapActor* FlashingProp(int32_t id, const char* slot)
    {
        MapActor* prop = AddProp("MapActor", "Generator", id);
        MeshResource* mesh =
            PiecesMesh(2, (std::string("meshes/flash") + std::to_string(id) + ".obj").c_str());
        // The material belongs to the mesh and not to the instance in the slot. The file name
        // carries the id, so each prop gets a mesh of its own.
        mesh->Set("Material", SValue::FromObject(materials->CreateResource("FiredMaterial", "Metal")), 0);
        prop->Set(slot, SValue::FromObject(mesh), 0);
        ProtectWith(prop);
        return prop;
    }

    // Returns the material that the shown instance itself carries. It is null as long as the
    // instance has none of its own and draws with the mesh's, and also when the slot is empty.
    FiredMaterialInstance* ShownMaterial(MapActor* prop, const char* slot)
    {
        auto* shown = dynamic_cast<Scriptable*>(Scriptable::GetAttribute(prop, slot, 0).AsObject());
        return shown != nullptr ? dynamic_cast<FiredMaterialInstance*>(shown->Get("Material").AsObject())
                                : nullptr;
    }

    MaterialManager* materials = nullptr;
};

TEST_F(MapActorFlashTest, AHitFlashesTheShownMeshThroughItsGameMaterial)
{
    // The prop is never handed this material, yet it ends up as the overlay: it is looked up by
    // name, so it must exist before the first flash.
    Resource* indicator = materials->CreateResource("Material", "FX/DamageIndicator");
    ASSERT_NE(indicator, nullptr);
    struct Case
    {
        const char* slot; // the destroyable mesh wins over the plain resource
    };
    const Case cases[] = {{"Resource"}, {"DestroyableMesh"}};
    int32_t id = 110;
    for (const Case& k : cases)
    {
        MapActor* prop = FlashingProp(id++, k.slot);
        // No flash, no material touched.
        Step(prop);
        // A step without a flash must not give the instance a material of its own.
        EXPECT_EQ(ShownMaterial(prop, k.slot), nullptr) << k.slot;
        prop->ApplyDamage(5.0f, prop->GetPos(), 0.0f, 0, false, true);
        ASSERT_FLOAT_EQ(prop->GetDamageFlash(), 1.0f) << k.slot;
        Step(prop);
        FiredMaterialInstance* material = ShownMaterial(prop, k.slot);
        ASSERT_NE(material, nullptr) << k.slot;
        EXPECT_EQ(material->GetBlendMaster(), indicator) << k.slot;
        // Each step takes a tenth off the flash before it reaches the material: 1 becomes 0.9,
        // then 0.81.
        EXPECT_NEAR(material->GetBlendFactor(), 0.9f, 1e-6f) << k.slot;
        Step(prop);
        EXPECT_NEAR(material->GetBlendFactor(), 0.81f, 1e-6f) << k.slot;
        // A restart ends the flash where it stands.
        prop->Restart();
        EXPECT_EQ(prop->GetDamageFlash(), 0.0f) << k.slot;
        // The next case protects a new prop, so this one's objective has to go first.
        ClearObjectives();
    }
}

TEST_F(MapActorFlashTest, AMaterialWithAnOverlayKeepsIt)
{
    materials->CreateResource("Material", "FX/DamageIndicator");
    Resource* burned = materials->CreateResource("Material", "Burned");
    MapActor* prop = FlashingProp(120, "Resource");
    prop->ApplyDamage(5.0f, prop->GetPos(), 0.0f, 0, false, true);
    Step(prop);
    FiredMaterialInstance* material = ShownMaterial(prop, "Resource");
    ASSERT_NE(material, nullptr);
    // A different overlay is put on between two steps, while the flash is still running.
    material->SetBlendMaterial(burned);
    Step(prop);
    // The step leaves the foreign overlay in place but goes on writing the blend factor, which
    // falls to 0.81 as before.
    EXPECT_EQ(material->GetBlendMaster(), burned);
    EXPECT_NEAR(material->GetBlendFactor(), 0.81f, 1e-6f);
    ClearObjectives();
}

// ---------------------------------------------------------------------------------------
// Shots on props: every kind deals the weapon's damage through the one entry; bullets leave a
// hole, and a mesh projectile flying into a prop reaches it.

class MapActorShotTest : public ShotWorldFixture
{
protected:
    void SetUp() override
    {
        ShotWorldFixture::SetUp();
        // A fatal assertion in the base SetUp returns from that function only. Without this check
        // the lines below would run on a half-built fixture.
        if (::testing::Test::HasFatalFailure())
            return;
        hole = MakeMaterial("Decals/BulletHole");
        weapon = MeshWeapon("Sling", 7.0f);
        weapon->Set("Decal", SValue::FromObject(hole));
        weapon->Set("DecalRadius", SValue::FromFloat(0.4f));
    }
    void CreateMorePlugins() override
    {
        ShotWorldFixture::CreateMorePlugins();
        CreatePlugin<MapActor>(root);
        // The manager must exist before the two mesh plugins, which are created as its children.
        shotMeshes = CreatePlugin<MeshResourceManager>(root);
        CreatePlugin<MeshResource>(shotMeshes);
        CreatePlugin<MeshResourceInstance>(shotMeshes);
    }

    // A prop with a mesh (one triangle across the struck point): holes lie on meshes only.
    MapActor* Prop(const char* name, int32_t id, const Vector3& at)
    {
        // The panel is made by the first call and shared by all props of the test.
        if (panel == nullptr)
        {
            WriteFile("meshes/panel.obj", "o panel\nv -1 0 -0.5\nv 1 0 -0.5\nv 0 2 -0.5\nf 1 2 3\n");
            panel = static_cast<MeshResource*>(shotMeshes->CreateResource("MeshResource", "meshes/panel.obj"));
            panel->Set("FileName", SValue::FromString("meshes/panel.obj"));
            // Loading and the state change are done by hand, so the mesh is ready at once and does
            // not wait for a loader.
            panel->onLoad();
            panel->_SetState(ILoadable::LS_LOADED);
        }
        auto* prop = Make<MapActor>("MapActor", name);
        prop->Set("NetworkID", SValue::FromInt(id));
        prop->Set("Pos", SValue::FromVector3(at));
        prop->Set("Resource", SValue::FromObject(panel));
        scene->AddObject(prop);
        Frame();
        prop->Set("Destroyable", SValue::FromBool(true));
        return prop;
    }

    Resource* hole = nullptr;
    Weapon* weapon = nullptr;
    MeshResourceManager* shotMeshes = nullptr;
    MeshResource* panel = nullptr;
};

TEST_F(MapActorShotTest, EveryShotKindDealsTheWeaponsDamageAndBulletsLeaveAHole)
{
    struct Case
    {
        int32_t kind;
        std::size_t holes;
    };
    const Case cases[] = {{HIT_BULLET, 1}, {HIT_BEAM, 0}, {HIT_MESH, 0}};
    int32_t id = 400;
    for (const Case& k : cases)
    {
        // Holes from the case before are removed first, so the count below belongs to this shot
        // alone.
        for (FiredDecal* old : Decals())
            scene->RemoveObject(old);
        Frame();
        const int32_t propId = id++;
        MapActor* prop = Prop("Crate", propId, Vector3{0, 0, static_cast<float>(propId)});
        // The point lies on the panel: it is in the plane z = -0.5, and at height 1 the triangle
        // reaches from x -0.5 to 0.5.
        const Vector3 struck = prop->GetPos() + Vector3{0, 1, -0.5f};
        BulletRecord bullet;
        bullet.position = struck;
        bullet.direction = {0, 0, 1};
        bullet.weapon = weapon;
        BeamRecord beam;
        beam.source = struck;
        beam.end = struck + Vector3{0, 0, 5};
        beam.weapon = weapon;
        MeshBullet* projectile = nullptr;
        // The record is an untyped pointer, and the kind alone tells OnHit what it points to. The
        // two must always be changed together. For a mesh shot the record is the projectile
        // itself.
        const void* record = &bullet;
        if (k.kind == HIT_BEAM)
            record = &beam;
        else if (k.kind == HIT_MESH)
        {
            projectile = shots->LaunchMeshBullet(struck, weapon, struck + Vector3{0, 0, 5});
            ASSERT_NE(projectile, nullptr);
            record = projectile;
        }
        // OnHit returns the damage dealt, the same 7 points that bring the health from 100 to 93.
        EXPECT_FLOAT_EQ(prop->OnHit(k.kind, record, nullptr), 7.0f) << k.kind;
        EXPECT_FLOAT_EQ(prop->GetHealth(), 93.0f) << k.kind;
        Frame();
        const std::vector<FiredDecal*> decals = Decals();
        ASSERT_EQ(decals.size(), k.holes) << k.kind;
        if (k.holes == 0)
            continue;
        // On the prop, of the weapon's material and radius, for 5 s of a 5.5 s life, scattered
        // about the point by at most 0.1 across and 0.3 in height.
        FiredDecal* decal = decals[0];
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix.
        EXPECT_EQ(std::string(decal->GetName().c_str()).rfind("ZTemp/_decal/", 0), 0u);
        EXPECT_EQ(decal->GetTarget(), prop);
        ASSERT_NE(decal->GetMaterial(), nullptr);
        EXPECT_EQ(decal->GetMaterial()->GetMaster(), hole);
        EXPECT_FLOAT_EQ(decal->Get("Radius").ToFloat(), 0.4f);
        EXPECT_FLOAT_EQ(decal->GetLifeTime(), 5.5f);
        EXPECT_LE(decal->GetLifeLeft(), 5.0f);
        const Vector3 d = decal->GetPos() - struck;
        EXPECT_LE(std::fabs(d.x), 0.1f);
        EXPECT_LE(std::fabs(d.y), 0.3f);
        EXPECT_LE(std::fabs(d.z), 0.1f);
    }
}

TEST_F(MapActorShotTest, AWeaponsExplosionReachesByItsRangeAndDealsItsDamage)
{
    // Not the 10 units and 100 of an explosion without a weapon: the weapon's own values.
    weapon->Set("Range", SValue::FromFloat(3.0f));
    weapon->Set("Damage", SValue::FromFloat(40.0f));
    MapActor* near = Prop("Near", 500, Vector3{0, 0, 50});
    MapActor* far = Prop("Far", 501, Vector3{0, 0, 60});
    const ExplosionHit blastNear{near->GetPos() + Vector3{3.2f, 0, 0}, weapon, -1};
    const ExplosionHit blastFar{far->GetPos() + Vector3{3.4f, 0, 0}, weapon, -1};
    EXPECT_FLOAT_EQ(near->OnHit(HIT_EXPLOSION, &blastNear, nullptr), 40.0f);
    EXPECT_EQ(far->OnHit(HIT_EXPLOSION, &blastFar, nullptr), 0.0f) << "beyond 1.1 x its range";
    EXPECT_FLOAT_EQ(far->GetHealth(), 100.0f);
}

TEST_F(MapActorShotTest, AMeshProjectileFlyingIntoAPropDamagesIt)
{
    MapActor* crate = Prop("Crate", 420, Vector3{0, 0, 3});
    weapon->Set("MeshBulletCollision2D", SValue::FromBool(true));
    // The projectile is set to collide in the 2D world, so the crate needs a body there at its own
    // x and z to be met at all.
    b2Body* body = Wall(crate, 0.0f, 3.0f, 0.5f, 0.5f);
    MeshBullet* projectile = shots->LaunchMeshBullet(Vector3{0, 1, 0}, weapon, Vector3{0, 1, 5});
    ASSERT_NE(projectile, nullptr);
    // The projectile is given the number 64, by which it is looked up after the hit.
    MeshBullet::SetOwner(nullptr, projectile, 64);
    // The loop ends at the first damage. The limit of 60 frames makes a miss fail the check below
    // and not run forever.
    for (int frame = 0; frame < 60 && crate->GetHealth() == 100.0f; ++frame)
        Frame();
    physics->GetWorld2D()->DestroyBody(body);
    EXPECT_FLOAT_EQ(crate->GetHealth(), 93.0f);
    // The prop took the hit: the projectile, dying on contact, is gone.
    EXPECT_EQ(FindMeshProjectile(64), nullptr);
}

// The sun a level places: the map's own plain actor, or a prop of the level's named "SunLight"
// whose first resource is the light. Either way the map's light colour reaches that light.
class MapSunTest : public MapObjectsFixture
{
protected:
    void CreateMorePlugins() override
    {
        MapObjectsFixture::CreateMorePlugins();
        lights = CreatePlugin<LightManager>(root);
    }

    LightManager* lights = nullptr;
};

TEST_F(MapSunTest, TheLightColourReachesTheSunsLightWhateverActorCarriesIt)
{
    Map* map = Make<Map>("Map", "Level");
    int32_t number = 0;
    // The key chooses the class that is made, so the same steps run for a plain actor and for a
    // prop, both handled as Actor.
    for (const char* key : {"Actor", "MapActor"})
    {
        // The counter gives each pass a light of its own, so a colour set in the first cannot
        // satisfy the second.
        Resource* light = lights->CreateResource("Light", Format("sun_%i", number++));
        ASSERT_NE(light, nullptr);
        auto* sun = Make<Actor>(key, "SunLight");
        ASSERT_NE(sun, nullptr) << key;
        Scriptable::SetAttribute(SValue::FromObject(light), sun, "Resource", 0);
        scene->AddObject(sun);
        Frame();
        // The sun is found by its name, which both passes use. That is why each sun is removed,
        // and a frame run, before the next is added.
        ASSERT_EQ(scene->FindObject("SunLight"), sun) << key;
        auto* shown = dynamic_cast<LightInstance*>(Scriptable::GetAttribute(sun, "Resource", 0).AsObject());
        ASSERT_NE(shown, nullptr) << key;

        // Setting the map's colour reaches the light in the sun's slot at once, with no frame in
        // between. The same call turns the sun to the map's light angle.
        map->Set("LightColor", SValue::FromVector3({0.25f, 0.5f, 0.75f}));
        EXPECT_EQ(shown->Get("Color").ToVector3(), (Vector3{0.25f, 0.5f, 0.75f})) << key;
        EXPECT_EQ(sun->GetRot(), Map::SunRotation(map->Get("LightAngle").ToVector2())) << key;
        scene->RemoveObject(sun);
        Frame();
    }
    // The map was never added to the scene, so nothing else would delete it.
    map->Delete();
}

} // namespace Keystone::Test
