// Test seams of the resource model: the friends through which tests drive the loader and the
// per-frame step by hand.
#pragma once

#include "engine/resources/Loadable.h"
#include "engine/resources/ResourceLoader.h"

namespace Keystone
{

class ResourceLoaderTestAccess
{
public:
    // One pass of a loader thread's loop; threadIndex -1 runs whatever the thread states.
    static bool RunOneLoad(ResourceLoader& loader, int32_t threadIndex = -1) { return loader._RunOneLoad(threadIndex); }
};

class LoadableTestAccess
{
public:
    static void UpdateLoadable(ILoadable& loadable) { loadable._UpdateLoadable(); }
    static bool ChildrenIdle(ILoadable& loadable, int32_t depth) { return loadable._ChildrenIdle(depth); }
};

} // namespace Keystone
