/*
 * Keeps a timed effect at a point on the map. Weapon::SpawnGameplayEffect creates the object
 * through Spawn and fills in its values; onUpdate then waits for the start time, publishes an
 * EffectZone in the map's shared list and counts the life down. When the life runs out, or on a
 * restart, _Leave withdraws the zone and takes the object out of the scene. The zone is a copy
 * made at the start, so the values that identify it must not change while the effect runs.
 */
#include "game/map/VolatileMapObject.h"

#include <cmath>

#include "engine/kernel/Lock.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/resources/Loadable.h"
#include "engine/resources/Resource.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/combat/Weapon.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"
#include "game/map/MapRegistry.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

uint64_t GameTimeUs()
{
    Game* game = Game::Get();
    if (game == nullptr)
        return 0;
    const double seconds = game->GetGameClockSeconds();
    // Rounds to the nearest microsecond, so 1.5 s gives 1500000. Without a game, or before the
    // clock has passed zero, the time is 0.
    return seconds > 0.0 ? static_cast<uint64_t>(seconds * 1e6 + 0.5) : 0;
}

namespace
{

// The latest start a gameplay effect may have: well within the 64-bit microsecond game clock
// (2^64 us is about 1.8e13 s).
constexpr float kLatestStartSeconds = 1.0e13f;

// Zones carry no id: a running object finds its own again by everything it wrote there.
bool SameZone(const EffectZone& a, const EffectZone& b)
{
    // The remaining time is left out on purpose: the object's life has been counting down since
    // the zone was written, so it would no longer match. The floats can be compared exactly
    // because both sides come from the same unchanged fields.
    return a.kind == b.kind && a.targetFilter == b.targetFilter && a.position == b.position &&
           a.range == b.range && a.damage == b.damage && a.bodyHeat == b.bodyHeat && a.ownerID == b.ownerID;
}

EffectZone ZoneOf(const VolatileMapObject& object)
{
    EffectZone zone;
    zone.kind = object.m_GameplayEffect;
    zone.targetFilter = object.m_FireConfiguration;
    zone.position = object.GetPos();
    zone.range = object.m_Range;
    zone.remaining = object.m_LifeTime;
    zone.damage = object.m_Damage;
    zone.bodyHeat = object.m_BodyHeat;
    zone.active = true;
    zone.ownerID = object.m_OwnerNetworkID;
    return zone;
}

} // namespace

VolatileMapObject::~VolatileMapObject()
{
    // Harmless when the object has already left: the slot is then -1 and no zone is looked for.
    ReleaseEffect();
    ILoadable::SetInstance(this, m_Resource, 0, 0, nullptr);
}

void VolatileMapObject::Declare(const char* key)
{
    GameActor::Declare(key);
    Declarator d(this, key);
    d.Group("Gameplay");
    d.Attr(VT_ENUM, "GameplayEffect", &VolatileMapObject::m_GameplayEffect, 0);
    d.Attr(VT_ENUM, "FireConfiguration", &VolatileMapObject::m_FireConfiguration, 0);
    d.Attr("Range", &VolatileMapObject::m_Range, 1.0f);
    d.Attr("LifeTime", &VolatileMapObject::m_LifeTime, 1.0f);
    d.Attr("Damage", &VolatileMapObject::m_Damage, 1.0f);
    d.Attr("BodyHeat", &VolatileMapObject::m_BodyHeat, 0.0f);
    d.Group("Visual");
    d.Attr("Resource", &VolatileMapObject::m_Resource, nullptr, &VolatileMapObject::SetResourceCB);
}

void VolatileMapObject::SetResourceCB(const SValue& value, uint32_t index)
{
    const Attribute* attribute = Scriptable::FindAttribute(this, "Resource");
    // A value that is not an object clears the resource.
    SetResource(m_Resource, value.GetType() == VT_OBJECT ? value.AsObject() : nullptr,
                attribute != nullptr ? attribute->serial : 0, static_cast<int32_t>(index));
}

VolatileMapObject* VolatileMapObject::Spawn(int32_t kind, const Vector3& point, float radius)
{
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    if (scene == nullptr)
        return nullptr;
    PluginNode* made = CreateByClassKey(ClassKey);
    auto* object = dynamic_cast<VolatileMapObject*>(made);
    if (object == nullptr)
    {
        // A node of another class is deleted here, since no one else has been given it yet.
        if (made != nullptr)
            made->Delete();
        return nullptr;
    }
    object->SetName("ZTemp/VolatileMapObject");
    object->SetVolatile(true);
    object->SetActivationTypeValue(ACTIVATION_ALWAYS_ACTIVE);
    object->SetPosValue(point);
    object->m_GameplayEffect = kind;
    object->m_Range = radius;
    scene->AddVolatileObject(object);
    RegisterVolatileObject(object);
    // The object is already in the scene but has only its kind, place and range. The caller must
    // set life, damage, owner and start before the next update, because the zone copies them when
    // it starts.
    return object;
}

void VolatileMapObject::onAddToScene(Scene* scene)
{
    GameActor::onAddToScene(scene);
}

void VolatileMapObject::onRemoveFromScene(Scene* scene)
{
    ReleaseEffect();
    GameActor::onRemoveFromScene(scene);
}

void VolatileMapObject::ReleaseEffect()
{
    // The slot serves as a flag, not an index: 0 while a zone of this object is in the list, -1
    // otherwise.
    if (m_EffectSlot >= 0)
    {
        const EffectZone mine = ZoneOf(*this);
        // Held over both the search and the erase, so the list cannot change between them for
        // others who take the same lock.
        ScopedLock guard(Map::GetRegistryLock());
        std::vector<EffectZone>& zones = Map::GetEffectZones();
        for (auto it = zones.begin(); it != zones.end(); ++it)
        {
            if (SameZone(*it, mine))
            {
                // Stops after one match. If two objects wrote identical zones, each removes one,
                // and the other's effect goes on.
                zones.erase(it);
                break;
            }
        }
    }
    m_Started = false;
    m_EffectSlot = -1;
    // Reset only after the search, because the owner is one of the values the zone is recognised
    // by.
    m_OwnerNetworkID = -1;
    m_StartTime = 0;
    UnregisterVolatileObject(this);
}

void VolatileMapObject::_Leave()
{
    ReleaseEffect();
    // Being called again must not ask the scene to remove the object twice.
    if (m_Leaving)
        return;
    m_Leaving = true;
    Scene* scene = GetScene();
    if (scene == nullptr)
    {
        SceneManager* scenes = SceneManager::Get();
        scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    }
    if (scene != nullptr)
        scene->RemoveVolatileObject(this);
}

void VolatileMapObject::onUpdate()
{
    if (m_Leaving)
        return;
    // Checked before the start, so an object given no life leaves without ever publishing a zone.
    if (m_LifeTime <= 0.0f)
    {
        _Leave();
        return;
    }
    if (!m_Started)
    {
        // Returning here leaves the life untouched, so a delayed effect still runs for its full
        // time once it starts.
        if (GameTimeUs() < m_StartTime)
            return;
        m_Started = true;
        // Running: the characters within range feel it from now on.
        Map::AddEffectZone(ZoneOf(*this));
        m_EffectSlot = 0;
    }
    // Taken off from the starting frame on. A life of 1.0 with frames of 0.25 reaches zero in the
    // fourth running update, and the fifth removes the object.
    m_LifeTime -= Game::GetFrameSeconds();
}

void VolatileMapObject::Restart()
{
    // A restart ends the effect for good; it is not wound back to its beginning.
    _Leave();
}

// ---------------------------------------------------------------------------------------------
// The weapon's side

void Weapon::SpawnGameplayEffect(Weapon* weapon, const Vector3& point, float startTime, int32_t owner,
                                 int32_t forced)
{
    // A client waits for the host's word (packet 21), which arrives forced.
    if (forced == 0 && !NetworkManager::HasAuthority())
        return;
    // An effect value of 0 means the weapon has none.
    if (weapon == nullptr || weapon->m_Effect == 0)
        return;
    // The start comes in seconds of the game clock, which counts microseconds in 64 bits. A word
    // from the host is never before the clock's start; a time past the clock's reach has no
    // microsecond count.
    if ((forced != 0 && startTime < 0.0f) || !(startTime <= kLatestStartSeconds))
    {
        // The upper test is written as a negated comparison so that a NaN also ends up here. A
        // negative start from this machine itself does not; it gets the default delay below.
        KS_LOG(WARNING, Weapon::SpawnGameplayEffect, 1,
               "gameplay effect starting at %g s is outside the game clock: dropped", static_cast<double>(startTime));
        return;
    }
    VolatileMapObject* object = VolatileMapObject::Spawn(weapon->m_Effect, point, weapon->m_EffectRange);
    if (object == nullptr)
        return;
    if (Map::GetCurrentMap() != nullptr)
    {
        Vector3 placed = object->GetPos();
        // The message to clients carries only x and z, so the height is taken from the terrain on
        // each machine instead of from the point.
        placed.y = Map::GetTerrainHeight(point.x, point.z);
        object->SetPosValue(placed);
    }
    object->m_LifeTime = weapon->m_EffectLifeTime;
    object->m_OwnerNetworkID = owner;
    object->m_FireConfiguration = weapon->m_FireConfiguration;
    object->m_Damage = weapon->m_EffectDamage;
    object->m_BodyHeat = weapon->m_EffectBodyHeat;
    // No positive start means half a second from now: at a clock of 10 s the effect begins at 10.5
    // s.
    const double start = startTime > 0.0f ? static_cast<double>(startTime) * 1e6
                                          : static_cast<double>(GameTimeUs()) + 500000.0;
    // The half rounds to the nearest microsecond. The latest start allowed above gives 1e19, which
    // still fits the unsigned 64-bit range.
    object->m_StartTime = static_cast<uint64_t>(start + 0.5);
    NetworkManager* network = NetworkManager::Get();
    // The time sent is the one settled above, so a client does not work out a delay of its own. A
    // client that got here through a forced call sends nothing on.
    if (network != nullptr && network->GetRole() == NetworkRole::Host)
        network->SendGameplayEffect(weapon, static_cast<float>(object->m_StartTime * 1e-6), owner, point.x,
                                    point.z);
}
