// The burnable fence the game benchmarks stand on hot ground: a 4 x 4 unit box with an 8-point
// burn path along it and a burned material, as a map actor of the game.
#pragma once

#include <vector>

#include "engine/kernel/Math.h"

namespace Keystone
{
class Path;
class Resource;
} // namespace Keystone

class MapActor;

namespace KeystoneBench
{

// The fence's burn points, in its own frame: eight along x, half a unit apart.
std::vector<Keystone::Vector3> FenceBurnPoints();

// A fence at `at` burning along `path` (made from FenceBurnPoints), not yet in a scene.
MapActor* MakeFence(const Keystone::Vector3& at, Keystone::Path* path, Keystone::Resource* burned);

} // namespace KeystoneBench
