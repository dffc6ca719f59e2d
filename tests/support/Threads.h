#pragma once
// Helpers of the tests that start threads.

#include "engine/kernel/Thread.h"

#include <functional>
#include <thread>
#include <vector>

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

// Runs body(thread number) on the given number of threads at once and waits for all of them.
inline void RunOnThreads(int count, const std::function<void(int)>& body)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t)
    {
        threads.emplace_back(body, t);
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
}

} // namespace Keystone::Test
