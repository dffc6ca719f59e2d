/*
 * Makes a burnable fence prop and the points of its burn path, both in the prop's own frame.
 */
#include "bench/support/BenchProps.h"

#include "engine/resources/Resource.h"
#include "engine/scene/Entity.h"
#include "engine/scene/Path.h"
#include "game/map/MapActor.h"

using namespace Keystone;

namespace KeystoneBench
{

std::vector<Vector3> FenceBurnPoints()
{
    std::vector<Vector3> points;
    // Runs from -1.75 to 1.75, centred on the origin and inside the box's -2 to 2.
    for (int i = 0; i < 8; ++i)
        points.push_back({-1.75f + 0.5f * static_cast<float>(i), 0.0f, 0.0f});
    return points;
}

MapActor* MakeFence(const Vector3& at, Path* path, Resource* burned)
{
    auto* prop = PluginNode::MakePrototypeObject<MapActor>();
    prop->SetPosValue(at);
    prop->Set("BoundingBoxType", SValue::FromInt(Entity::BOUNDINGBOX_MANUAL));
    // Index 0 is the lowest corner and index 1 the highest.
    prop->Set("BoundingBox", SValue::FromVector3({-2.0f, 0.0f, -2.0f}), 0);
    prop->Set("BoundingBox", SValue::FromVector3({2.0f, 1.0f, 2.0f}), 1);
    prop->Set("BurnPath", SValue::FromObject(path));
    prop->Set("BurnedMaterial", SValue::FromObject(burned));
    return prop;
}

} // namespace KeystoneBench
