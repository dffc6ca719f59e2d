#include "game/map/MapRegistry.h"

#include <algorithm>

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

void ClearMeshProjectiles()
{
    Projectiles().clear();
}

} // namespace Keystone
