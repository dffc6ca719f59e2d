// GameActor: the base of the game's actors. Each carries a network id ("NetworkID") by which
// every machine of a network game names it; giving an actor an id keeps the network manager's
// next id above it, so a level read from a scene file numbers its new actors after the ones it
// holds.
//
// An actor joins the level's registry of network ids as it enters a scene and leaves it as it
// goes; the registry (the map's, one level up) reaches the actors through IGameActorRegistry.
#pragma once

#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "engine/scene/Actor.h"

class Character;
class EffectEntity;
class GameActor;

namespace Keystone
{
class ResourceInstance;
struct ActorPlace;
}

// What struck an actor (GameActor::OnHit).
enum HitKind : int32_t
{
    HIT_EXPLOSION = 0,
    HIT_BULLET = 1,
    HIT_BEAM = 2,
    HIT_MESH = 3,
    HIT_SPRAY = 4,
    HIT_RADIUS_QUERY = 5, // no hit: the caller asks the actor's collision radius
};

// The registry of the level's actors by network id.
class IGameActorRegistry
{
public:
    virtual ~IGameActorRegistry() = default;
    virtual bool RegisterGameActor(GameActor* actor) = 0;
    virtual void UnregisterGameActor(GameActor* actor) = 0;

    // The registry actors join and leave through (null: none yet).
    static void Install(IGameActorRegistry* registry);
    static IGameActorRegistry* Get();
};

class GameActor : public Keystone::Actor
{
    KS_PLUGIN_CLASS(GameActor, Keystone::ClassKeys::GameActor)
    KS_PROTOTYPE(GameActor)

public:
    GameActor();
    ~GameActor() override;

    const char* GetDescription() const override { return "GameActor"; }
    void Declare(const char* key) override;
    void onAddToScene(Keystone::Scene* scene) override;
    void onRemoveFromScene(Keystone::Scene* scene) override;

    // Back to the state the level started with (base: nothing).
    virtual void Restart() {}
    // A new scene effect of "ImpactEffect" at the point, living at most 1 s; null without one.
    virtual EffectEntity* SpawnImpactEffect(const Keystone::Vector3& position,
                                            const Keystone::Quaternion& rotation);
    // The actor as a character, without a cast (sweeps over every registered actor ask it).
    Character* AsCharacter() const;
    // Where the actor stands, in the compact pool searches walk (never null; it lives as long
    // as the actor).
    const Keystone::ActorPlace* GetPlace() const { return m_Place; }
    // Keeps the place equal to "Pos".
    void onPosChanged() override;
    // A shot reports a hit: the damage dealt (the radius for HIT_RADIUS_QUERY). Base: 0.
    virtual float OnHit(int32_t kind, const void* hit, const void* extra) { return 0.0f; }

    void SetImpactEffectCB(const Keystone::SValue& value, uint32_t index);
    Keystone::ResourceInstance* GetImpactEffect() const { return m_ImpactEffect; }

    // Setter of "NetworkID": the value as an integer.
    void SetNetworkIDCB(const Keystone::SValue& value, uint32_t index);
    // Stores the id; an id other than 0 raises the network manager's next id above it.
    void SetNetworkID(int32_t id);
    int32_t GetNetworkID() const { return m_NetworkID; }

protected:
    // Marks the actor a character (its constructor does), and keeps its sides on the place.
    void SetPlaceCharacter(Character* character);
    void SetPlaceSides(int32_t team, int32_t creatureType);

    int32_t m_NetworkID = 0;
    Keystone::ResourceInstance* m_ImpactEffect = nullptr;

private:
    Keystone::ActorPlace* m_Place = nullptr;
};
