// The game scene with weapons: the weapon manager (reading "resources/Weapons.xml" when a test
// writes one), the shoot manager, a silent sound manager whose sounds report a fixed length,
// the material manager with plain materials, and helpers that make weapons, holders and actors
// that count their hits. Frames run at a fixed 1/60 s.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <box2d/box2d.h>

#include "engine/audio/SoundManager.h"
#include "engine/kernel/Random.h"
#include "engine/render/Material.h"
#include "game/actors/Inventory.h"
#include "game/combat/MeshBullet.h"
#include "game/combat/ShootManager.h"
#include "game/combat/Weapon.h"
#include "game/combat/WeaponInstance.h"
#include "game/map/FiredDecal.h"
#include "game/map/Map.h"
#include "game/net/NetworkManager.h"
#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{

// A sound that lasts 0.6 s and remembers how it was played.
class TimedSound : public Sound
{
    KS_PLUGIN_CLASS(TimedSound, "TimedSound")
    KS_PROTOTYPE(TimedSound)

public:
    float GetDuration() override { return 0.6f; }
};

// An actor that records each hit it receives.
class HitCounter : public GameActor
{
    KS_PLUGIN_CLASS(HitCounter, "HitCounter")
    KS_PROTOTYPE(HitCounter)

public:
    float OnHit(int32_t kind, const void* hit, const void*) override
    {
        kinds.push_back(kind);
        if (kind == HIT_EXPLOSION)
            explosionPoints.push_back(static_cast<const ExplosionHit*>(hit)->point);
        if (whenHit)
            whenHit();
        return consume ? 1.0f : 0.0f;
    }
    std::vector<int32_t> kinds;
    std::vector<Vector3> explosionPoints;
    bool consume = false;
    // Runs inside each hit, as the game code a hit sets off would.
    std::function<void()> whenHit;
};

// Records what a drawing pass emits: one run per Begin .. End.
class RecordingSink : public IShotGeometrySink
{
public:
    struct Point
    {
        Vector3 p;
        float u = 0, v = 0;
        float alpha = 1;
        float r = 1, g = 1, b = 1;
    };
    void Begin(int32_t primitiveType) override
    {
        runs.emplace_back();
        primitives.push_back(primitiveType);
    }
    void Color(float red, float green, float blue, float a) override
    {
        rgb[0] = red;
        rgb[1] = green;
        rgb[2] = blue;
        alpha = a;
    }
    void TexCoord(float u, float v) override
    {
        uv[0] = u;
        uv[1] = v;
    }
    void Vertex(const Vector3& p) override
    {
        runs.back().push_back({p, uv[0], uv[1], alpha, rgb[0], rgb[1], rgb[2]});
    }
    void End() override {}
    void TexCoord1(float, float) override {}
    void BreakStrip() override { ++breaks; }
    int breaks = 0;

    std::vector<std::vector<Point>> runs;
    std::vector<int32_t> primitives;
    float alpha = 1;
    float rgb[3] = {1, 1, 1};
    float uv[2] = {};
};

// The weapon side of a scene: plain materials, silent sounds that last 0.6 s, the weapon manager
// and the shoot manager, made under the root by CreateWeaponPlugins.
struct WeaponPlugins
{
    void CreateWeaponPlugins(PluginNode* root)
    {
        materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
        sounds = CreatePlugin<SoundManager>(root);
        CreatePlugin<TimedSound>(sounds);
        weapons = CreatePlugin<WeaponManager>(root);
        shots = CreatePlugin<ShootManager>(root);
    }

    MaterialManager* materials = nullptr;
    SoundManager* sounds = nullptr;
    WeaponManager* weapons = nullptr;
    ShootManager* shots = nullptr;
};

class WeaponFixture : public GameSceneFixture, protected WeaponPlugins
{
protected:
    static constexpr float kFrame = 1.0f / 60.0f;

    void SetUp() override
    {
        Game::SetFixedFrameSeconds(kFrame);
        SeedRandom(7);
        GameSceneFixture::SetUp();
        if (::testing::Test::HasFatalFailure())
            return;
        moreManagers.push_back(weapons);
    }

    void TearDown() override
    {
        GameSceneFixture::TearDown();
        Game::SetFixedFrameSeconds(0.0f);
    }

    void CreateMorePlugins() override
    {
        GameSceneFixture::CreateMorePlugins();
        CreateWeaponPlugins(root);
        CreatePlugin<HitCounter>(root);
        CreatePlugin<MeshBullet>(root);
        CreatePlugin<FiredDecal>(root);
    }

    // A new weapon of the manager under the name.
    Weapon* MakeWeapon(const char* name)
    {
        return dynamic_cast<Weapon*>(weapons->CreateResource("Weapon", name));
    }

    Resource* MakeMaterial(const char* name) { return materials->CreateResource("Material", name); }

    // A character in the scene holding the weapon; its instance is returned.
    WeaponInstance* MakeHolder(Weapon* weapon, const char* name, int32_t id, Character** holder = nullptr)
    {
        auto* character = AddGameActor<Character>("Character", name, id);
        character->Set("Weapon", SValue::FromObject(weapon));
        if (holder != nullptr)
            *holder = character;
        return dynamic_cast<WeaponInstance*>(Scriptable::GetAttribute(character, "Weapon", 0).AsObject());
    }

    // Every live bullet slot, in slot order.
    std::vector<uint32_t> LiveBullets() const
    {
        std::vector<uint32_t> slots;
        for (uint32_t slot = 0; slot < ShootManager::kBulletCount; ++slot)
        {
            if (shots->IsBulletLive(slot) && shots->GetBullet(slot).lifeLeft > 0.0f)
                slots.push_back(slot);
        }
        return slots;
    }

    std::size_t LiveCases() const
    {
        std::size_t count = 0;
        for (uint32_t slot = 0; slot < ShootManager::kCaseCount; ++slot)
            count += shots->IsCaseLive(slot) ? 1 : 0;
        return count;
    }
};

// The weapon scene in play: game state on, physics on with characters standing in the 2D world,
// a camera and a loaded map. Walls are static boxes of the 2D world that stand for an entity.
class ShotWorldFixture : public WeaponFixture
{
protected:
    void SetUp() override
    {
        WeaponFixture::SetUp();
        if (::testing::Test::HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(StartPlay());
        AddCamera();
        scene->AddObject(Make<Map>(Map::ClassKey, "Map"));
        Frame();
        ASSERT_NE(Map::GetCurrentMap(), nullptr);
        network->SetRecording(true);
    }

    void TearDown() override
    {
        network->SetSession(false, false);
        network->SetRecording(false);
        WeaponFixture::TearDown();
    }

    Character* Body(const char* name, int32_t type, int32_t id, int32_t team, const Vector3& pos)
    {
        return JoinCreature("Character", name, type, id, pos, team);
    }

    // A "Mesh" weapon throwing the "Rock" template (made here when the test has none) straight
    // ("Fixed") at 10 units a second for 5 s, with the damage.
    Weapon* MeshWeapon(const char* name, float damage = 10.0f)
    {
        Resource* rock = userData->FindResource("Rock");
        if (rock == nullptr)
            rock = userData->CreateResource("EffectEntityTemplate", "Rock");
        EXPECT_NE(rock, nullptr);
        Weapon* weapon = MakeWeapon(name);
        weapon->Set("WeaponType", SValue::FromString("Mesh"));
        weapon->Set("MeshTemplate", SValue::FromObject(rock));
        weapon->Set("MeshVelocityType", SValue::FromString("Fixed"));
        weapon->Set("MeshSpeed", SValue::FromVector3(Vector3{0, 0, 10}));
        weapon->Set("MeshAccel", SValue::FromVector3(Vector3{0, 0, 0}));
        weapon->Set("MeshLifeTime", SValue::FromFloat(5.0f));
        weapon->Set("Damage", SValue::FromFloat(damage));
        return weapon;
    }

    // A static box of the 2D world centred at (x, z) that rays report as `owner` (none: nobody).
    b2Body* Wall(Entity* owner, float x, float z, float halfX, float halfZ)
    {
        b2BodyDef def;
        def.position = b2Vec2(x, z);
        def.userData.pointer = reinterpret_cast<uintptr_t>(owner);
        b2Body* body = physics->GetWorld2D()->CreateBody(&def);
        b2PolygonShape box;
        box.SetAsBox(halfX, halfZ);
        body->CreateFixture(&box, 0.0f);
        return body;
    }
};

} // namespace Keystone::Test
