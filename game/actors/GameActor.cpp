/*
 * Keeps an actor in step with the tables that refer to it: its entry in the place pool, the
 * registry of network ids and the network manager's next id. The place is created and freed with
 * the actor and rewritten when the position changes, whereas registration spans the time in a
 * scene. Declare binds the network id and the impact effect to setters, so a value assigned by
 * attribute goes through the same steps as one set from code.
 */
#include "game/actors/GameActor.h"

#include <atomic>

#include "engine/resources/Loadable.h"
#include "engine/resources/Resource.h"
#include "game/combat/EffectEntity.h"
#include "game/map/MapRegistry.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{

// Null until Install runs, so the scene hooks below test what Get returns before using it. The
// registry is not owned here.
std::atomic<IGameActorRegistry*> g_Registry{nullptr};

} // namespace

void IGameActorRegistry::Install(IGameActorRegistry* registry)
{
    g_Registry.store(registry);
}

IGameActorRegistry* IGameActorRegistry::Get()
{
    return g_Registry.load();
}

GameActor::GameActor() : m_Place(NewActorPlace(this))
{
    m_KindFlags |= KIND_GAME_ACTOR;
    // The fresh place must match the position before the first onPosChanged, so it is filled by
    // hand.
    m_Place->x = m_Pos.x;
    m_Place->z = m_Pos.z;
}

GameActor::~GameActor()
{
    FreeActorPlace(m_Place);
}

Character* GameActor::AsCharacter() const
{
    return m_Place->character;
}

void GameActor::onPosChanged()
{
    m_Place->x = m_Pos.x;
    m_Place->z = m_Pos.z;
}

void GameActor::SetPlaceCharacter(Character* character)
{
    m_Place->character = character;
}

void GameActor::SetPlaceSides(int32_t team, int32_t creatureType)
{
    m_Place->team = team;
    m_Place->creatureType = creatureType;
}

void GameActor::Declare(const char* key)
{
    Actor::Declare(key);
    Declarator d(this, key);
    d.Attr("NetworkID", &GameActor::m_NetworkID, 0, &GameActor::SetNetworkIDCB);
    d.Attr("ImpactEffect", &GameActor::m_ImpactEffect, nullptr, &GameActor::SetImpactEffectCB);
}

void GameActor::SetImpactEffectCB(const SValue& value, uint32_t index)
{
    const Attribute* attribute = Scriptable::FindAttribute(this, "ImpactEffect");
    // A value that is not an object is handed on as null.
    ILoadable::SetInstance(this, m_ImpactEffect, attribute != nullptr ? attribute->serial : 0,
                           static_cast<int32_t>(index),
                           value.GetType() == VT_OBJECT ? value.AsObject() : nullptr);
}

EffectEntity* GameActor::SpawnImpactEffect(const Vector3& position, const Quaternion& rotation)
{
    if (m_ImpactEffect == nullptr)
        return nullptr;
    EffectEntity* effect = SpawnEffect(m_ImpactEffect->GetMaster(), GetName().c_str());
    if (effect == nullptr)
        return nullptr;
    effect->SetRotValue(rotation);
    effect->SetPosValue(position);
    effect->SetMaxLifeTime(1.0f);
    return effect;
}

void GameActor::SetNetworkIDCB(const SValue& value, uint32_t)
{
    SetNetworkID(value.ToInt());
}

void GameActor::SetNetworkID(int32_t id)
{
    m_NetworkID = id;
    if (id == 0)
        return;
    if (NetworkManager* network = NetworkManager::Get())
        network->RaiseNextNetworkID(static_cast<uint32_t>(id));
}

void GameActor::onAddToScene(Scene* scene)
{
    // The base class runs first on entry and last on exit, so the registration is nested inside
    // the base's own scene handling.
    Actor::onAddToScene(scene);
    if (IGameActorRegistry* registry = IGameActorRegistry::Get())
        registry->RegisterGameActor(this);
}

void GameActor::onRemoveFromScene(Scene* scene)
{
    if (IGameActorRegistry* registry = IGameActorRegistry::Get())
        registry->UnregisterGameActor(this);
    Actor::onRemoveFromScene(scene);
}
