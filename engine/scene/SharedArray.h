// A reference-counted float array shared between records without copying, and the grid record
// built on it: the terrain's heights, also the heightfield a free rigid body is made from.
// Copies of a SharedArray are made only through SharedArrayAssign, which counts them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Keystone
{

struct SharedArray
{
    std::atomic<int32_t>* count = nullptr; // null for an empty array
    float* data = nullptr;
    std::size_t size = 0; // elements behind data, so that readers can check a record against it
};

// A new array of the given number of zeroed floats, counted once.
SharedArray SharedArrayCreate(std::size_t elements);
// Adds a reference to the source's array and releases the one the target held (assigning an
// array to itself keeps it).
void SharedArrayAssign(SharedArray& target, const SharedArray& source);
// Drops one reference; the data and the count are freed with the last one. The array is empty
// afterwards.
void SharedArrayRelease(SharedArray& array);

// A width x length grid of floats, row after row, with its value range.
struct Array2D
{
    int32_t width = 0;
    int32_t length = 0;
    float minHeight = 0.0f;
    float maxHeight = 0.0f;
    SharedArray values;
};

// Releases the array and zeroes the four numbers.
void Array2DClear(Array2D& grid);

} // namespace Keystone
