// Burning map actors: flames on the points of the actor's burn path, fire spreading from a dying
// flame to the next point, and heat shared with the neighbours through the level's heat grid.
// Everything runs in the actor's burn step on the main thread: points that the heat scan finds
// near a hot cell are queued on the actor and lit at the end of the scan, in point order.
#include <algorithm>
#include <atomic>

#include "engine/geometry/MeshResource.h"
#include "engine/kernel/FastCast.h"
#include "engine/kernel/Math.h"
#include "engine/resources/Resource.h"
#include "engine/scene/Path.h"
#include "engine/scene/UserData.h"
#include "game/combat/EffectEntity.h"
#include "game/map/BurnGrid.h"
#include "game/map/MapActor.h"
#include "game/render/FiredMaterial.h"

using namespace Keystone;

namespace
{

// Held as a plain pointer with no reference taken, so whoever sets an override must keep it alive
// until it is set back to null.
std::atomic<Scriptable*> g_FireTemplate{nullptr};

// The override wins over the user data. With neither the result is null, and _IgnitePoint then
// leaves its point unlit.
Scriptable* FireTemplate()
{
    if (Scriptable* own = g_FireTemplate.load())
        return own;
    UserDataManager* userData = UserDataManager::Get();
    return userData != nullptr ? userData->FindResource("FX/MapActorFire") : nullptr;
}

Vector3 WorldFromLocal(const Matrix4& world, const Vector3& p)
{
    return Matrix4TransformPoint(world, p);
}

// Inverts the matrix on each call, which is fine for single events; the heat scan in
// _UpdateBurning keeps its own inverse instead. A matrix that cannot be inverted gives the point
// back unchanged.
Vector3 LocalFromWorld(const Matrix4& world, const Vector3& p)
{
    Matrix4 inverse = world;
    if (!Matrix4Invert(inverse))
        return p;
    return Matrix4TransformPoint(inverse, p);
}

} // namespace

void MapActor::SetFireTemplateOverride(Scriptable* effectTemplate)
{
    g_FireTemplate.store(effectTemplate);
}

// The points are in the actor's local space and belong to the path. Null (no path) and an empty
// list are different cases: with null, _UpdateBurning burns by m_BurnAmount instead of by points.
const std::vector<Vector3>* MapActor::_BurnPoints() const
{
    if (m_BurnPath == nullptr)
        return nullptr;
    auto* path = FastCast<Path>(m_BurnPath->GetMaster());
    return path != nullptr ? &path->GetPoints() : nullptr;
}

std::size_t MapActor::GetBurnPointCount() const
{
    const std::vector<Vector3>* points = _BurnPoints();
    return points != nullptr ? points->size() : 0;
}

// The lists only grow, so lit flags and flames keep their index; _StopFires is what empties them.
// Call this before indexing either list with a point index.
void MapActor::_GrowBurnLists()
{
    const std::size_t count = GetBurnPointCount();
    if (m_BurnFlags.size() < count)
        m_BurnFlags.resize(count, false);
    if (m_Fires.size() < count)
        m_Fires.resize(count, nullptr);
}

// Gives back the reference that _IgnitePoint took on each flame and forgets which points were lit.
// The burned look stays as it is; _SetBurnBlend(0) clears that.
void MapActor::_StopFires()
{
    for (EffectEntity*& fire : m_Fires)
        if (fire != nullptr)
        {
            // A flame that has already ended is not stopped again, but its reference must still be
            // released.
            if (!fire->IsDeleted())
                fire->_Stop(5.0f);
            PluginNode::ReleaseNode(fire);
            fire = nullptr;
        }
    m_Fires.clear();
    m_BurnFlags.clear();
    m_QueuedPoints.clear();
    m_FullyBurned = false;
    m_BurnAmount = 0.0f;
}

// Does nothing for a bad index or a point already lit. The flag is set only once the flame exists,
// so a point whose effect could not be made stays unlit and can be tried again.
void MapActor::_IgnitePoint(int32_t index)
{
    const std::vector<Vector3>* points = _BurnPoints();
    if (!BurnGrid::HasMap() || points == nullptr || index < 0 ||
        static_cast<std::size_t>(index) >= points->size())
        return;
    _GrowBurnLists();
    if (m_BurnFlags[static_cast<std::size_t>(index)])
        return;
    Scriptable* fireTemplate = FireTemplate();
    EffectEntity* flame = fireTemplate != nullptr ? SpawnEffect(fireTemplate, GetName().c_str()) : nullptr;
    if (flame == nullptr)
        return;
    const Vector3 position = WorldFromLocal(GetWorldMatrix(), (*points)[static_cast<std::size_t>(index)]);
    flame->SetPosValue(position);
    // A RandomUnit() of 0 gives 5, and 0.5 gives 7.5, so flames lit together die at different
    // times and the fire spreads unevenly.
    flame->SetMaxLifeTime(m_TestBurn ? -1.0f : (RandomUnit() + 1.0f) * 5.0f);
    // This reference keeps a dead flame readable: _UpdateBurning still asks it for IsDeleted and
    // its position before releasing it.
    flame->AddRef();
    m_Fires[static_cast<std::size_t>(index)] = flame;
    m_BurnFlags[static_cast<std::size_t>(index)] = true;
    // Sets every bit of the cell, so its heat reads as the highest value the mask can hold.
    if (uint8_t* cell = BurnGrid::GetBurnGridCell(position.x, position.z))
        *cell = 255;
}

// Distance is measured on x and z in the actor's local space, so height plays no part. With no
// unlit point left it returns before touching the heat cell.
void MapActor::_SpreadFire(float x, float z)
{
    const std::vector<Vector3>* points = _BurnPoints();
    if (!BurnGrid::HasMap() || points == nullptr)
        return;
    _GrowBurnLists();
    const Vector3 local = LocalFromWorld(GetWorldMatrix(), Vector3{x, 0.0f, z});
    int32_t chosen = -1;
    float best = 0.0f;
    for (std::size_t i = 0; i < points->size(); ++i)
    {
        if (m_BurnFlags[i])
            continue;
        const float dx = (*points)[i].x - local.x;
        const float dz = (*points)[i].z - local.z;
        const float d = dx * dx + dz * dz;
        if (chosen < 0 || d < best)
        {
            chosen = static_cast<int32_t>(i);
            best = d;
        }
    }
    if (chosen < 0)
        return;
    _IgnitePoint(chosen);
    // Looked at after _IgnitePoint, which may just have written 255 to this same cell. Storing the
    // masked heat back drops the bits outside the mask.
    if (uint8_t* cell = BurnGrid::GetBurnGridCell(x, z))
    {
        uint8_t heat = *cell & BurnGrid::kHeatMask;
        // _IgnitePoint returns nothing, so the slot tells the outcome: an unlit point has no
        // flame, and one here now means the lighting worked. Then the cell warms by one, up to
        // kHot; otherwise it cools by one but never from 1 to 0.
        if (m_Fires[static_cast<std::size_t>(chosen)] != nullptr)
        {
            if (heat < BurnGrid::kHot)
                ++heat;
        }
        else if (heat >= 2)
            --heat;
        *cell = heat;
    }
}

// Only queues. The points light in a later _UpdateBurning, and those already lit are skipped
// there.
void MapActor::_BurnClosestPoints(float x, float z, float radius)
{
    const std::vector<Vector3>* points = _BurnPoints();
    if (!BurnGrid::HasMap() || points == nullptr)
        return;
    _QueuePointsNear(*points, LocalFromWorld(GetWorldMatrix(), Vector3{x, 0.0f, z}), radius);
}

// The radius is in local units and its edge is excluded: with 1.5, a point 1 off on both axes
// counts (2 < 2.25), one 1.5 off on a single axis does not. The same index may be queued many
// times; _UpdateBurning removes the repeats.
void MapActor::_QueuePointsNear(const std::vector<Vector3>& points, const Vector3& local, float radius)
{
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        const float dx = points[i].x - local.x;
        const float dz = points[i].z - local.z;
        if (dx * dx + dz * dz < radius * radius)
            m_QueuedPoints.push_back(static_cast<int32_t>(i));
    }
}

// Lit points take part in the search too, so when the nearest one already burns, _IgnitePoint
// changes nothing.
void MapActor::_IgniteNearestToSegment(const Vector3& source, const Vector3& target)
{
    const std::vector<Vector3>* points = _BurnPoints();
    if (!BurnGrid::HasMap() || points == nullptr || points->empty())
        return;
    _GrowBurnLists();
    const Vector3 a = LocalFromWorld(GetWorldMatrix(), source);
    const Vector3 b = LocalFromWorld(GetWorldMatrix(), target);
    const float sx = b.x - a.x;
    const float sz = b.z - a.z;
    const float lengthSquared = sx * sx + sz * sz;
    int32_t chosen = -1;
    float best = 0.0f;
    for (std::size_t i = 0; i < points->size(); ++i)
    {
        const Vector3& p = (*points)[i];
        // t is how far along the segment the point projects. From (0,0) to (4,0), point (6,1)
        // gives 24/16 = 1.5, clamped to 1, so it is measured to the end: 4 + 1 = 5. A segment of
        // no length measures to its start.
        float t = lengthSquared > 0.0f ? ((p.x - a.x) * sx + (p.z - a.z) * sz) / lengthSquared : 0.0f;
        t = std::clamp(t, 0.0f, 1.0f);
        const float dx = p.x - (a.x + sx * t);
        const float dz = p.z - (a.z + sz * t);
        const float d = dx * dx + dz * dz;
        if (chosen < 0 || d < best)
        {
            chosen = static_cast<int32_t>(i);
            best = d;
        }
    }
    _IgnitePoint(chosen);
}

// Each call closes a twentieth of the gap: from 0 towards 1 it gives 0.05, then 0.0975. It must
// therefore be called every frame to arrive. A target of exactly 0 clears at once instead of
// easing.
void MapActor::_SetBurnBlend(float target)
{
    if (target != 0.0f && m_BurnedMaterial == nullptr)
        return;
    // The actor keeps the factor itself; its meshes draw it through their game material instance.
    m_BurnBlend = target == 0.0f ? 0.0f : (target > 2.0f ? 1.0f : (m_BurnBlend - target) * 0.95f + target);
    // Both mesh sets share one list, so an index of kResourceCount or more means a destroyable
    // mesh.
    ResourceInstance* slots[kResourceCount + kDestroyableCount] = {};
    for (uint32_t i = 0; i < kResourceCount; ++i)
        slots[i] = m_Res[i];
    for (uint32_t i = 0; i < kDestroyableCount; ++i)
        slots[kResourceCount + i] = m_DestroyableMesh[i];
    for (uint32_t i = 0; i < kResourceCount + kDestroyableCount; ++i)
    {
        auto* mesh = dynamic_cast<MeshResourceInstance*>(slots[i]);
        if (mesh == nullptr)
            continue;
        if (target == 0.0f)
        {
            // Reads the material the mesh already has rather than calling GameMaterialOf, which
            // could give one to a mesh that has none.
            if (auto* material = dynamic_cast<FiredMaterialInstance*>(mesh->Get("Material").AsObject()))
            {
                material->SetBlendMaterial(nullptr);
                material->SetBlendFactor(0.0f);
            }
            continue;
        }
        FiredMaterialInstance* material = GameMaterialOf(mesh);
        if (material == nullptr)
            continue;
        material->SetBlendMaterial(m_BurnedMaterial->GetMaster());
        // Each material eases from its own factor, so a mesh added late catches up by itself. Only
        // destroyable meshes jump to 1 for a target above 2.
        const float f = material->GetBlendFactor();
        const bool destroyable = i >= kResourceCount;
        material->SetBlendFactor(destroyable && target > 2.0f ? 1.0f : (f - target) * 0.95f + target);
    }
}

// With a burn path, hot cells under the actor queue points, queued points light, and dead flames
// pass the fire on. Without one, hot cells feed m_BurnAmount, which drives the blend directly.
// Once m_FullyBurned is set, the scan and the spreading stop.
void MapActor::_UpdateBurning()
{
    float sizeX = 0.0f;
    float sizeZ = 0.0f;
    if (!BurnGrid::GetMapSize(sizeX, sizeZ))
        return;
    const std::vector<Vector3>* points = _BurnPoints();
    // Nothing here can burn, but flames may remain from a path that has since been taken away, so
    // they are stopped.
    if (points == nullptr && m_BurnedMaterial == nullptr)
    {
        if (!m_BurnFlags.empty() || !m_Fires.empty())
            _StopFires();
        return;
    }
    if (m_FullyBurned)
    {
        if (m_BurnAmount > 5.0f)
            return;
        // From 0 this takes about 300 calls to pass 5, five seconds at 60 calls a second. After
        // that the step returns before the blend is touched.
        m_BurnAmount += 1.0f / 60.0f;
        if (m_BurnAmount > 5.0f)
            _SetBurnBlend(2.0f);
    }
    else
    {
        if (points != nullptr)
        {
            if (m_BurnFlags.size() < points->size())
                m_BurnFlags.resize(points->size(), false);
            if (m_Fires.size() < points->size())
                m_Fires.resize(points->size(), nullptr);
        }
        // Heat scan over the actor's local box, one cell per unit.
        const Matrix4& world = GetWorldMatrix();
        // The success flag is kept with the inverse, so a matrix that cannot be inverted is not
        // tried again until the actor moves.
        if (m_BurnInverseStamp != GetTransformStamp())
        {
            m_BurnInverse = world;
            m_BurnInvertible = Matrix4Invert(m_BurnInverse);
            m_BurnInverseStamp = GetTransformStamp();
        }
        const Matrix4& inverse = m_BurnInverse;
        const bool invertible = m_BurnInvertible;
        const Vector3& lo = GetBoundingBoxMin();
        const Vector3& hi = GetBoundingBoxMax();
        // The upper edge is left out: a box from -1.5 to 1.5 is sampled at -1.5, -0.5 and 0.5.
        for (float z = lo.z; z < hi.z; z += 1.0f)
            for (float x = lo.x; x < hi.x; x += 1.0f)
            {
                const Vector3 w = Matrix4TransformPoint(world, Vector3{x, 0.0f, z});
                uint8_t* cell = BurnGrid::CellForSize(w.x, w.z, sizeX, sizeZ);
                if (cell == nullptr)
                    continue;
                *cell |= BurnGrid::kMarker;
                if ((*cell & BurnGrid::kHeatMask) < BurnGrid::kHot)
                    continue;
                if (points == nullptr)
                {
                    m_BurnAmount = 1.0f + 0.05f * m_BurnAmount;
                    break; // the rest of the row
                }
                // Warms the 25 spots around a hot cell by one step each, leaving hot ones alone. A
                // spot near several hot cells warms several times in one scan, and may turn hot in
                // time for a later sample.
                for (int dz = -2; dz <= 2; ++dz)
                    for (int dx = -2; dx <= 2; ++dx)
                        if (uint8_t* near = BurnGrid::CellForSize(w.x + static_cast<float>(dx),
                                                                  w.z + static_cast<float>(dz), sizeX, sizeZ))
                            if ((*near & BurnGrid::kHeatMask) < BurnGrid::kHot)
                                *near = static_cast<uint8_t>(((*near & BurnGrid::kHeatMask) + 1) |
                                                             BurnGrid::kMarker);
                _QueuePointsNear(
                    *points, invertible ? Matrix4TransformPoint(inverse, Vector3{w.x, 0.0f, w.z}) : w, 1.5f);
            }
        // Points near hot cells light now, in point order, each once.
        if (!m_QueuedPoints.empty())
        {
            // Neighbouring hot cells queue the same point, and std::unique only drops equal
            // neighbours, so the sort must come first: 3, 1, 3 becomes 1, 3.
            std::sort(m_QueuedPoints.begin(), m_QueuedPoints.end());
            m_QueuedPoints.erase(std::unique(m_QueuedPoints.begin(), m_QueuedPoints.end()),
                                 m_QueuedPoints.end());
            // Lighting a point never queues one, so the list is walked in place.
            for (int32_t index : m_QueuedPoints)
                if (!m_BurnFlags[static_cast<std::size_t>(index)])
                    _IgnitePoint(index);
            m_QueuedPoints.clear();
        }
        if (points != nullptr)
        {
            // Counted before dead flames are handled, so points lit by spreading below do not
            // count towards m_FullyBurned until the next call.
            const std::size_t lit =
                static_cast<std::size_t>(std::count(m_BurnFlags.begin(), m_BurnFlags.end(), true));
            for (std::size_t i = 0; i < m_Fires.size(); ++i)
            {
                EffectEntity* flame = m_Fires[i];
                if (flame == nullptr || !flame->IsDeleted())
                    continue;
                // The position is read before the release, which may free the flame. The flag
                // stays true, so a burnt-out point is not lit again.
                const Vector3 at = flame->GetPos();
                PluginNode::ReleaseNode(flame);
                m_Fires[i] = nullptr;
                m_BurnFlags[i] = true;
                _SpreadFire(at.x, at.z);
            }
            // Three quarters of the points, rounded down: 6 of 8, or 3 of 5. Without the empty
            // check a path with no points would pass as 0 >= 0.
            m_FullyBurned = lit >= (3 * points->size()) / 4 && !points->empty();
        }
        else
            m_FullyBurned = m_BurnAmount > 5.0f;
    }
    if (points != nullptr)
    {
        // Counted again because spreading may have lit more points; 3 lit of 8 gives a target of
        // 0.375. Zero is skipped since it would clear the look.
        const std::size_t lit =
            static_cast<std::size_t>(std::count(m_BurnFlags.begin(), m_BurnFlags.end(), true));
        if (lit > 0)
            _SetBurnBlend(static_cast<float>(lit) / static_cast<float>(m_BurnFlags.size()));
    }
    else
        _SetBurnBlend(std::clamp(m_BurnAmount, 0.0f, 1.0f));
}
