/*
 * Keeps the process-wide lists of volatile objects and mesh projectiles, and hands out actor
 * places from a pool. Each lives in a function static made on first use, so callers running during
 * static initialisation find it ready. The volatile list and the pool lock on each call; the
 * projectile list has no lock and must stay on one thread. A place is reset both when it goes out
 * and when it comes back.
 */
#include "game/map/MapRegistry.h"

#include <algorithm>
#include <memory>

#include "engine/kernel/Lock.h"

namespace Keystone
{

namespace
{

struct VolatileList
{
    ICriticalSection lock;
    std::vector<PluginNode*> objects;
};

VolatileList& Volatiles()
{
    static VolatileList list;
    return list;
}

std::vector<IMeshProjectile*>& Projectiles()
{
    static std::vector<IMeshProjectile*> list;
    return list;
}

// Places are carved from blocks that live until the process ends, so a place's address never
// changes and a freed one is handed out again first (the live ones stay packed).
constexpr std::size_t kPlacesPerBlock = 512;

struct PlacePool
{
    ICriticalSection lock;
    std::vector<std::unique_ptr<ActorPlace[]>> blocks;
    std::vector<ActorPlace*> free;
};

PlacePool& Places()
{
    // Never destroyed: actors that outlive static destruction still give their places back.
    static PlacePool* pool = new PlacePool;
    return *pool;
}

template <class T>
void AppendOnce(std::vector<T*>& list, T* item)
{
    if (item != nullptr && std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

template <class T>
void RemoveIfPresent(std::vector<T*>& list, T* item)
{
    auto found = std::find(list.begin(), list.end(), item);
    if (item != nullptr && found != list.end())
        list.erase(found); // the others keep their order
}

} // namespace

ActorPlace* NewActorPlace(::GameActor* actor)
{
    PlacePool& pool = Places();
    ScopedLock guard(pool.lock);
    if (pool.free.empty())
    {
        pool.blocks.push_back(std::make_unique<ActorPlace[]>(kPlacesPerBlock));
        ActorPlace* block = pool.blocks.back().get();
        // Handed out from the block's start.
        for (std::size_t i = kPlacesPerBlock; i > 0; --i)
            pool.free.push_back(&block[i - 1]);
    }
    // The free list is a stack: after a new block the first three calls get block[0], block[1] and
    // block[2].
    ActorPlace* place = pool.free.back();
    pool.free.pop_back();
    *place = ActorPlace{};
    place->actor = actor;
    return place;
}

// Each place may come back only once: a second return would list it twice and give two actors the
// same place.
void FreeActorPlace(ActorPlace* place)
{
    if (place == nullptr)
        return;
    PlacePool& pool = Places();
    ScopedLock guard(pool.lock);
    *place = ActorPlace{};
    pool.free.push_back(place);
}

void RegisterVolatileObject(PluginNode* object)
{
    VolatileList& list = Volatiles();
    ScopedLock guard(list.lock);
    AppendOnce(list.objects, object);
}

void UnregisterVolatileObject(PluginNode* object)
{
    VolatileList& list = Volatiles();
    ScopedLock guard(list.lock);
    RemoveIfPresent(list.objects, object);
}

// A copy lets the caller walk the objects without the lock while others register. It takes no
// references.
std::vector<PluginNode*> CopyVolatileObjects()
{
    VolatileList& list = Volatiles();
    ScopedLock guard(list.lock);
    return list.objects;
}

void RegisterMeshProjectile(IMeshProjectile* projectile)
{
    AppendOnce(Projectiles(), projectile);
}

void UnregisterMeshProjectile(IMeshProjectile* projectile)
{
    RemoveIfPresent(Projectiles(), projectile);
}

// Projectiles without an id answer 0, so a search for 0 finds the first of those.
IMeshProjectile* FindMeshProjectile(int32_t id)
{
    for (IMeshProjectile* projectile : Projectiles())
    {
        if (projectile != nullptr && projectile->GetProjectileID() == id)
            return projectile;
    }
    return nullptr;
}

std::size_t GetMeshProjectileCount()
{
    return Projectiles().size();
}

// Only the pointers are dropped; a projectile unregistering afterwards is simply not found.
void ClearMeshProjectiles()
{
    Projectiles().clear();
}

} // namespace Keystone
