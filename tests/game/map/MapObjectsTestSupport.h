// The game scene with the map objects' prototypes, a mesh manager for destroyable meshes and a
// stand-in burn map; helpers to place props and make an n-piece mesh.
#pragma once

#include <string>

#include "engine/geometry/MeshResource.h"
#include "game/actors/Inventory.h"
#include "game/actors/Player.h"
#include "game/combat/Weapon.h"
#include "game/map/ActionableActor.h"
#include "game/map/BurnGrid.h"
#include "game/map/MapActor.h"
#include "game/map/Pickup.h"
#include "game/map/PickupsBox.h"
#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{

// A derived fixture that overrides SetUp, TearDown or CreateMorePlugins must call the version
// here. In SetUp that call goes first, because it resets the burn map override and the frame time
// that a test may then change.
class MapObjectsFixture : public GameSceneFixture
{
protected:
    void SetUp() override
    {
        GameSceneFixture::SetUp();
        BurnGrid::SetMapOverride(false, 256.0f, 256.0f);
        BurnGrid::Clear();
        Game::SetFixedFrameSeconds(1.0f / 60.0f);
    }
    void TearDown() override
    {
        // The fire template, the map override and the frame time are static settings that outlive
        // the fixture, so they are put back here for the next test. Burn grid contents are wiped
        // in SetUp instead.
        MapActor::SetFireTemplateOverride(nullptr);
        BurnGrid::SetMapOverride(false, 256.0f, 256.0f);
        Game::SetFixedFrameSeconds(0.0f);
        GameSceneFixture::TearDown();
    }
    void CreateMorePlugins() override
    {
        GameSceneFixture::CreateMorePlugins();
        // The manager comes first because the mesh prototypes are created under it.
        meshes = CreatePlugin<MeshResourceManager>(root);
        CreatePlugin<MeshResource>(meshes);
        CreatePlugin<MeshResourceInstance>(meshes);
        weapons = CreatePlugin<WeaponManager>(root);
        CreatePlugin<Inventory>(root);
        CreatePlugin<Player>(root);
        CreatePlugin<MapActor>(root);
        CreatePlugin<PickupeableActor>(root);
        CreatePlugin<PickupsBox>(root);
        CreatePlugin<ActionableActor>(root);
        CreatePlugin<ActionableDoor>(root);
    }

    // A destroyable prop in the scene with the id.
    template <class T = MapActor>
    T* AddProp(const char* key, const char* name, int32_t id, bool destroyable = true)
    {
        T* prop = Make<T>(key, name);
        prop->Set("NetworkID", SValue::FromInt(id));
        scene->AddObject(prop);
        Frame();
        // Set only after the prop has joined the scene and lived through one frame; pass false to
        // leave the property untouched.
        if (destroyable)
            prop->Set("Destroyable", SValue::FromBool(true));
        return prop;
    }

    // A mesh of n unit cubes side by side (one part each), loaded.
    MeshResource* PiecesMesh(int n, const char* name = "meshes/pieces.obj")
    {
        std::string obj;
        for (int i = 0; i < n; ++i)
        {
            obj += "o part" + std::to_string(i) + "\nusemtl m" + std::to_string(i) + "\n";
            const float x = static_cast<float>(i) * 2.0f;
            obj += "v " + std::to_string(x) + " 0 0\nv " + std::to_string(x + 1) + " 0 0\nv " +
                   std::to_string(x) + " 1 0\n";
            // OBJ counts vertices from 1 across the whole file, and each part adds three. Part 2,
            // for example, starts at x = 4 and its one triangle uses vertices 7, 8 and 9.
            obj += "f " + std::to_string(3 * i + 1) + " " + std::to_string(3 * i + 2) + " " +
                   std::to_string(3 * i + 3) + "\n";
        }
        WriteFile(name, obj);
        auto* mesh = static_cast<MeshResource*>(meshes->CreateResource("MeshResource", name));
        mesh->Set("FileName", SValue::FromString(name));
        mesh->Set("MeshMatrices", SValue::FromBool(true));
        // Loads on the spot and sets the state by hand, so the mesh is ready on return without a
        // frame having to pass. The file must be written before this.
        mesh->onLoad();
        mesh->_SetState(ILoadable::LS_LOADED);
        return mesh;
    }

    // A player in slot index of the game, standing at the point.
    Player* AddPlayer(const char* name, int32_t id, int32_t slot, const Vector3& at)
    {
        auto* player = AddGameActor<Player>("Player", name, id);
        player->SetPosValue(at);
        player->SetHealth(100.0f, 100.0f);
        // Slot and player refer to each other, so both directions are set. ClearSlots undoes only
        // the slot's side.
        game->GetPlayerSlot(slot).character = player;
        game->GetPlayerSlot(slot).characterType = PlayerSlot::kFirstPlayer;
        player->SetPlayerSlot(&game->GetPlayerSlot(slot));
        return player;
    }

    // Returns null if the resource is not a Weapon. A pickup of this weapon is worth 30 rounds.
    Weapon* MakeWeapon(const char* name, int32_t id)
    {
        auto* weapon = dynamic_cast<Weapon*>(weapons->CreateResource("Weapon", name));
        if (weapon != nullptr)
        {
            weapon->Set("NetworkID", SValue::FromInt(id));
            weapon->Set("PickupAmmo", SValue::FromInt(30));
        }
        return weapon;
    }

    // Drops the character pointers but leaves the other slot fields, such as characterType, as
    // they were.
    void ClearSlots()
    {
        for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
            game->GetPlayerSlot(i).character = nullptr;
    }

    MeshResourceManager* meshes = nullptr;
    WeaponManager* weapons = nullptr;
};

} // namespace Keystone::Test
