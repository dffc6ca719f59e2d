/*
 * Manages float arrays by a shared atomic count: create starts it at one, assign adds a holder,
 * and the last release frees data and count together.
 */
#include "engine/scene/SharedArray.h"

namespace Keystone
{

SharedArray SharedArrayCreate(std::size_t elements)
{
    SharedArray array;
    array.count = new std::atomic<int32_t>(1);
    array.data = new float[elements]();
    array.size = elements;
    return array;
}

void SharedArrayAssign(SharedArray& target, const SharedArray& source)
{
    // The source is counted before the target is released. Assigning an array to itself takes the
    // count from 1 to 2 and back to 1, so the data survives.
    if (source.count != nullptr)
        source.count->fetch_add(1);
    const SharedArray kept = source; // the source may be the target itself
    SharedArrayRelease(target);
    target = kept;
}

void SharedArrayRelease(SharedArray& array)
{
    if (array.count != nullptr && array.count->fetch_sub(1) == 1)
    {
        delete[] array.data;
        delete array.count;
    }
    array.count = nullptr;
    array.data = nullptr;
    array.size = 0;
}

void Array2DClear(Array2D& grid)
{
    SharedArrayRelease(grid.values);
    grid.width = 0;
    grid.length = 0;
    grid.minHeight = 0.0f;
    grid.maxHeight = 0.0f;
}

} // namespace Keystone
