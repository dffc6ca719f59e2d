#pragma once

#include "engine/kernel/Thread.h"

#include <functional>
#include <thread>

namespace Keystone::Test
{

// Yields until the condition holds. Used to wait for another thread to reach a blocking call
// (the locks report how many threads wait in them), so no test depends on timing.
inline void WaitUntil(const std::function<bool()>& condition)
{
    while (!condition())
    {
        std::this_thread::yield();
    }
}

} // namespace Keystone::Test
