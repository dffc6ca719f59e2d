/*
 * Plays one scripted level from start to end, writes each event to a text trace with its frame
 * number, and requires a second playthrough to produce the same text. SetUp makes the weapons,
 * mesh, fire template and burn path that both playthroughs share. Run then builds its own objects
 * through a level script, looks them up by name and drives them in a fixed order: crate, barrel,
 * fences, pickups, door. Time moves only through Step, so the frame numbers in the trace measure
 * delays exactly. The hits are handed straight to the targets, with no aiming or flight involved.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/kernel/Plugins.h"
#include "engine/kernel/Random.h"
#include "engine/render/Material.h"
#include "engine/scene/Path.h"
#include "game/combat/ShootManager.h"
#include "tests/game/map/MapObjectsTestSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{

// A level as a designer scripts it, headless on fixed 1/60 s frames with a seeded generator: a
// crate that sheds pieces under a player's shots, an explosive barrel beside it, two fences that
// catch fire one from the other, ammunition and a medikit for the player, and a keyed door. Each
// event goes into a trace with its frame number; two runs give one trace.
class MapObjectsScenarioTest : public MapObjectsFixture
{
protected:
    void CreateMorePlugins() override
    {
        MapObjectsFixture::CreateMorePlugins();
        materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
    }

    void SetUp() override
    {
        MapObjectsFixture::SetUp();
        // Has to follow the base SetUp, which switches the override off; the base TearDown
        // switches it off again.
        BurnGrid::SetMapOverride(true, 256.0f, 256.0f); // the tool-made level's size
        game->SetState(Game::GS_GAME);
        fire = userData->CreateResource("EffectEntityTemplate", "FX/MapActorFire");
        MapActor::SetFireTemplateOverride(fire);
        rifle = MakeWeapon("AK47", 1);
        rifle->Set("Damage", SValue::FromFloat(15.0f));
        flamer = MakeWeapon("Flamethrower", 2);
        flamer->Set("DamageType", SValue::FromInt(1));
        // Ten parts make the broken count easy to read: one part for each tenth of the health
        // lost. The crate and the barrel share this mesh.
        crateMesh = PiecesMesh(10, "meshes/crate.obj");
        auto* paths = dynamic_cast<ResourceManager*>(Plugins::Get("PathManager"));
        burnPath = dynamic_cast<Path*>(paths->CreateResource("Path", "Burn/Fence"));
        burnPath->SetPoints({{-1.5f, 0, 0}, {-0.5f, 0, 0}, {0.5f, 0, 0}, {1.5f, 0, 0}});
        // What the game's creature script gives every character that joins.
        scripts->RunNow("function SetCreatureValues(i) end\nfunction LoadCreatureModel(t, v) end\n", nullptr);
        AddCamera();
        Frame();
    }

    void TearDown() override
    {
        // Runs before the slots are reset and the scene goes down, so it judges only what the
        // scenario's own scripts reported.
        scriptErrors.ExpectNone(); // a level script that fails fails the scenario
        for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
            game->GetPlayerSlot(i) = PlayerSlot();
        // The slots hold plain pointers to the heroes, so they are reset and the local player is
        // unset before the base takes the scene down.
        game->SetLocalPlayer(0, -1);
        MapObjectsFixture::TearDown();
    }

    // The counter goes up after both updates, so a note written after a Step carries the number of
    // steps finished since Run began.
    void Step()
    {
        Frame();
        game->Update();
        ++frame;
    }

    // With the frame at the front of the line, an event that comes one frame late makes the traces
    // differ even when its text is the same. Object names stay out of the text because the two
    // runs use different prefixes.
    void Note(const std::string& what) { trace << frame << ' ' << what << '\n'; }

    // Gives null both for a name that is absent and for an object of another type.
    template <class T>
    T* Find(const std::string& name)
    {
        return dynamic_cast<T*>(scene->FindObject(name.c_str()));
    }

    // The bullet starts half a unit in front of the target and one unit up, flying along +z. OnHit
    // is called directly, so the hit lands whatever stands between hero and target, and no frame
    // passes.
    void Shoot(MapActor* target, Player* hero)
    {
        BulletRecord bullet;
        bullet.position = target->GetPos() + Vector3{0, 1, -0.5f};
        bullet.direction = {0, 0, 1};
        bullet.weapon = rifle;
        bullet.owner = hero->GetNetworkID();
        target->OnHit(HIT_BULLET, &bullet, nullptr);
    }

    // One run of the level, its objects named with the prefix, ids from idBase, placed along z.
    std::string Run(const std::string& p, int32_t idBase, float z)
    {
        // Generator, burn grid, trace and frame counter all start afresh here; anything carried
        // over from an earlier run could shift the events and break the comparison.
        SeedRandom(1234);
        BurnGrid::Clear();
        trace.str("");
        frame = 0;
        std::ostringstream script;
        script << "local z = " << z << "\n"
               << "hero = gSceneManager.Create('" << p << "Hero', 'Player')\n"
               << "hero.NetworkID = " << idBase << "\nhero.Pos = Vector3(0, 0, z - 10)\n"
               << "crate = gSceneManager.Create('" << p << "Crate', 'MapActor')\n"
               << "crate.NetworkID = " << idBase + 1
               << "\ncrate.Pos = Vector3(0, 0, z)\ncrate.Destroyable = true\n"
               << "barrel = gSceneManager.Create('" << p << "Barrel', 'MapActor')\n"
               << "barrel.NetworkID = " << idBase + 2 << "\nbarrel.Pos = Vector3(3, 0, z)\n"
               << "barrel.Destroyable = true\nbarrel.Explodable = true\nbarrel.ExplodeDelay = 0.5\n"
               << "for i, name in ipairs({'FenceA', 'FenceB'}) do\n"
               << "  local f = gSceneManager.Create('" << p << "' .. name, 'MapActor')\n"
               << "  f.NetworkID = " << idBase + 3 << " + i\n"
               << "  f.Pos = Vector3(16 + 3 * i, 0, z)\n"
               << "  f.Destroyable = true\n"
               << "end\n"
               << "ammo = gSceneManager.Create('" << p << "Ammo', 'PickupeableActor')\n"
               << "ammo.NetworkID = " << idBase + 6 << "\nammo.Pos = Vector3(-10, 0, z)\n"
               << "ammo.ItemType = 'Weapon'\nammo.WeaponType = 'AK47'\n"
               << "medikit = gSceneManager.Create('" << p << "Medikit', 'PickupeableActor')\n"
               << "medikit.NetworkID = " << idBase + 7 << "\nmedikit.Pos = Vector3(-20, 0, z)\n"
               << "medikit.ItemType = 'HP+20'\n"
               << "door = gSceneManager.Create('" << p << "Door', 'ActionableDoor')\n"
               << "door.NetworkID = " << idBase + 8 << "\ndoor.Pos = Vector3(-30, 0, z)\n"
               << "door.Automatic = true\ndoor.Key = 'BlueKey'\n";
        // The fence ids come from the Lua loop, where i starts at 1: with idBase 1000 the text
        // reads 1003 + i, giving 1004 and 1005, just below the ammunition's 1006. The same loop
        // puts the fences at x = 19 and x = 22.
        scripts->RunNow(script.str().c_str(), nullptr);
        Step();
        Step();
        auto* hero = Find<Player>(p + "Hero");
        auto* crate = Find<MapActor>(p + "Crate");
        auto* barrel = Find<MapActor>(p + "Barrel");
        auto* fenceA = Find<MapActor>(p + "FenceA");
        auto* fenceB = Find<MapActor>(p + "FenceB");
        auto* door = Find<ActionableDoor>(p + "Door");
        // The text returned here stands in for a trace; the test looks for it first and stops
        // there.
        if (!hero || !crate || !barrel || !fenceA || !fenceB || !door)
            return "level not built";
        game->GetPlayerSlot(0).character = hero;
        hero->SetPlayerSlot(&game->GetPlayerSlot(0));
        game->SetLocalPlayer(idBase, 0);
        // Ten points short of the maximum, so the medikit's 20 has to be cut off at 100.
        hero->SetHealth(90.0f, 100.0f);
        hero->SetWeaponSlot(rifle, 0, false);
        // The first argument is the rifle's NetworkID, 1, the same id the ammunition count asks
        // for later.
        hero->GetInventory()->AddAmmoSlot(1, 10, 200, 30);
        crate->Set("DestroyableMesh", SValue::FromObject(crateMesh));
        barrel->Set("DestroyableMesh", SValue::FromObject(crateMesh));
        // The boxes reach two units to either side, so A covers x 17 to 21 and B covers 20 to 24.
        // Both fences share one path: laid from its own fence, A's last point (19 + 1.5) and B's
        // first (22 - 1.5) both fall on 20.5, where the fire can cross.
        for (MapActor* fence : {fenceA, fenceB})
        {
            fence->Set("BoundingBoxType", SValue::FromInt(Entity::BOUNDINGBOX_MANUAL));
            fence->Set("BoundingBox", SValue::FromVector3({-2.0f, 0.0f, -1.0f}), 0);
            fence->Set("BoundingBox", SValue::FromVector3({2.0f, 1.0f, 1.0f}), 1);
            fence->Set("BurnPath", SValue::FromObject(burnPath));
        }
        Step(); // the meshes load

        // The crate sheds pieces in stages and falls apart at zero health.
        for (int shot = 0; shot < 7; ++shot)
        {
            // Seven hits of 15 take the health from 100 through 85, 70, 55, 40, 25 and 10 to -5.
            Shoot(crate, hero);
            Step();
            Note("crate " + std::to_string(static_cast<int>(crate->GetHealth())) + " broken " +
                 std::to_string(crate->GetDestroyable(0).GetBrokenCount()));
        }
        // The barrel counts down, breaks only when it goes off.
        while (barrel->GetHealth() > 0.0f)
            Shoot(barrel, hero);
        // No Step runs between these shots, so the countdown has not moved yet and the count must
        // still be zero.
        Note("barrel countdown broken " + std::to_string(barrel->GetDestroyable(0).GetBrokenCount()));
        // The delay of 0.5 s is about 30 frames and the count stands at 10 here, so the limit of
        // 200 is reached only if the barrel fails to go off.
        while (!barrel->HasExploded() && frame < 200)
            Step();
        Note("barrel exploded broken " + std::to_string(barrel->GetDestroyable(0).GetBrokenCount()));

        // A flame spray lights the first fence; the fire runs along it and over to the next.
        const Vector3 from = fenceA->GetPos() + Vector3{-6, 0, 0};
        const Vector3 to = fenceA->GetPos() + Vector3{-1.5f, 0, 0};
        SprayRecord spray;
        // The record keeps pointers to from and to, so both must outlive the OnHit call. The
        // target lies 1.5 units left of the fence, on the path's first point, which is why point 0
        // is the one checked.
        spray.weapon = flamer;
        spray.owner = idBase;
        spray.source = &from;
        spray.target = &to;
        fenceA->OnHit(HIT_SPRAY, &spray, nullptr);
        Note("fence A point 0 " + std::string(fenceA->IsBurnPointLit(0) ? "lit" : "dark"));
        bool aBurned = false;
        bool bLit = false;
        // Waits up to 40 s of game time. The two flags let each event be noted once, and the loop
        // ends as soon as both have happened, in either order.
        for (int i = 0; i < 60 * 40 && !(aBurned && bLit); ++i)
        {
            Step();
            if (!aBurned && fenceA->IsFullyBurned())
            {
                aBurned = true;
                Note("fence A fully burned");
            }
            if (!bLit)
                for (std::size_t k = 0; k < fenceB->GetBurnPointCount(); ++k)
                    if (fenceB->IsBurnPointLit(k))
                    {
                        bLit = true;
                        Note("fence B caught fire at point " + std::to_string(k));
                        break;
                    }
        }

        // Ammunition for the held weapon, then the medikit at 90 health.
        const int32_t before =
            hero->GetInventory()->GetAmmo(1)->reserve + hero->GetInventory()->GetAmmo(1)->clip;
        // Reserve and clip are added together, so rounds moving from one to the other would not
        // count as a gain.
        hero->SetPosValue(Find<MapActor>(p + "Ammo")->GetPos());
        Step();
        Note("ammo +" + std::to_string(hero->GetInventory()->GetAmmo(1)->reserve +
                                       hero->GetInventory()->GetAmmo(1)->clip - before));
        hero->SetPosValue(Find<MapActor>(p + "Medikit")->GetPos());
        Step();
        Note("health " + std::to_string(static_cast<int>(hero->GetHealth())));

        // The keyed door stays shut until the script gives the key, then closes 3 s after.
        hero->SetPosValue(door->GetPos() + Vector3{1, 0, 0});
        Step();
        Note(std::string("door ") + (door->IsOpen() ? "open" : "shut") + " without the key");
        // The global hero was set by this run's level script, so the key goes to the current hero
        // and not to the one from an earlier run.
        scripts->RunNow("hero.Inventory.Add('BlueKey')", nullptr);
        Step();
        Note(std::string("door ") + (door->IsOpen() ? "open" : "shut") + " with the key");
        hero->SetPosValue(door->GetPos() + Vector3{10, 0, 0});
        // If the door never closes, the limit ends the wait and the late frame number fails the
        // 180-frame check.
        while (door->IsOpen() && frame < 100000)
            Step();
        Note("door shut");
        return trace.str();
    }

    MaterialManager* materials = nullptr;
    Resource* fire = nullptr;
    Weapon* rifle = nullptr;
    Weapon* flamer = nullptr;
    MeshResource* crateMesh = nullptr;
    Path* burnPath = nullptr;
    std::ostringstream trace;
    int frame = 0;
    ScriptErrorWatch scriptErrors;
};

TEST_F(MapObjectsScenarioTest, TwoRunsOneTrace)
{
    const std::string first = Run("One", 1000, 0.0f);
    ASSERT_EQ(first.find("level not built"), std::string::npos);
    // With ten parts, 15 lost health breaks one (1.5 rounded down), 45 breaks four, and dropping
    // below zero breaks all ten.
    EXPECT_NE(first.find("crate 85 broken 1\n"), std::string::npos);
    EXPECT_NE(first.find("crate 55 broken 4\n"), std::string::npos);
    EXPECT_NE(first.find("crate -5 broken 10"), std::string::npos);
    EXPECT_NE(first.find("barrel countdown broken 0"), std::string::npos);
    EXPECT_NE(first.find("barrel exploded broken 10"), std::string::npos);
    EXPECT_NE(first.find("fence A point 0 lit"), std::string::npos);
    EXPECT_NE(first.find("fence A fully burned"), std::string::npos);
    EXPECT_NE(first.find("fence B caught fire"), std::string::npos);
    EXPECT_NE(first.find("ammo +30"), std::string::npos);
    EXPECT_NE(first.find("health 100"), std::string::npos);
    EXPECT_NE(first.find("door shut without the key"), std::string::npos);
    EXPECT_NE(first.find("door open with the key"), std::string::npos);
    // The door closes 3 s (180 frames) after the player left.
    auto frameOf = [&](const std::string& what)
    {
        // Walks back to the start of the line holding the text; stoi reads the frame number and
        // stops at the space. The text must be in the trace, or stoi gets an empty string and
        // throws.
        const std::size_t at = first.find(what);
        const std::size_t line = first.rfind('\n', at);
        return std::stoi(first.substr(line == std::string::npos ? 0 : line + 1));
    };
    // The line break after "door shut" keeps the search from matching the earlier "door shut
    // without the key".
    EXPECT_EQ(frameOf("door shut\n") - frameOf("door open with the key"), 180);
    // The first run's objects are still in the scene, so the second gets its own names and ids and
    // stands 60 units away along z.
    const std::string second = Run("Two", 2000, 60.0f);
    EXPECT_EQ(first, second);
}

} // namespace Keystone::Test
