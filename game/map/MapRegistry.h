// The map's two small registries beside its actor registry: the volatile gameplay-effect objects
// (each listed once, in registration order, under the list's own lock) and the mesh projectiles
// (each listed once, in registration order; main thread only), which network messages find by
// their projectile id. Both are process-wide and work before any map exists. Beside them the
// pool of actor places (ActorPlace below).
#pragma once

#include <cstdint>
#include <vector>

class Character;
class GameActor;

namespace Keystone
{

class PluginNode;

// Where an actor stands on the ground, kept apart from the actor: every game actor has one for
// its whole life, and all of them lie side by side in one pool, so that a search over hundreds
// of actors (target cones, melee sweeps) reads their positions from a few cache lines instead of
// one scattered actor each, and touches an actor only once its place passes. The actor keeps it
// equal to its "Pos" at every change (Entity::onPosChanged); the lists that searches walk hold
// these places beside their actors.
struct ActorPlace
{
    float x = 0.0f; // "Pos" x
    float z = 0.0f; // "Pos" z
    ::GameActor* actor = nullptr;
    ::Character* character = nullptr; // the same actor when it is a character, else null
    // A character's "TeamID" and "CreatureType", kept equal by their setters: the side tests
    // come before any look at the character.
    int32_t team = 0;
    int32_t creatureType = 0;
};

// A place for the actor from the pool (at the origin), and back to the pool. Any thread.
ActorPlace* NewActorPlace(::GameActor* actor);
void FreeActorPlace(ActorPlace* place);

// What the projectile list needs of a mesh projectile.
class IMeshProjectile
{
public:
    virtual ~IMeshProjectile() = default;
    // The id its owner gave it (0 until then).
    virtual int32_t GetProjectileID() const = 0;
    // What the projectile's owner announced over the network: it died (end at the next
    // collision test), or it stopped (actor id 0) or stuck to the actor of that id.
    virtual void OnRemoteEnd() = 0;
    virtual void OnRemoteAttach(int32_t actorID) = 0;
};

// Appended when absent / removed when present; null is ignored.
void RegisterVolatileObject(PluginNode* object);
void UnregisterVolatileObject(PluginNode* object);
std::vector<PluginNode*> CopyVolatileObjects();

void RegisterMeshProjectile(IMeshProjectile* projectile);
void UnregisterMeshProjectile(IMeshProjectile* projectile);
// The first listed projectile with that id, or null.
IMeshProjectile* FindMeshProjectile(int32_t id);
std::size_t GetMeshProjectileCount();
// Empties the projectile list (a level loads or unloads).
void ClearMeshProjectiles();

} // namespace Keystone
