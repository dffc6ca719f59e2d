/*
 * Measures the largest single heap request made while a callback runs: the sanitizer's allocation
 * hook raises one global maximum while recording is on, so calls must not overlap.
 */
#include "tests/support/Allocations.h"

#include <atomic>

// Weak, so the program links without a sanitizer runtime; the address is then null and has to be
// tested before the call.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*))
    __attribute__((weak));

namespace Keystone::Test
{
namespace
{
std::atomic<bool> g_Recording{false};
std::atomic<std::size_t> g_Largest{0};

void OnAllocation(const volatile void*, std::size_t size)
{
    if (!g_Recording.load(std::memory_order_relaxed))
        return;
    std::size_t largest = g_Largest.load(std::memory_order_relaxed);
    // A failed exchange reloads `largest`, so the loop ends once this size is stored or another
    // thread stored one as large.
    while (size > largest && !g_Largest.compare_exchange_weak(largest, size))
    {
    }
}

void OnFree(const volatile void*) {}
} // namespace

std::optional<std::size_t> LargestAllocationDuring(const std::function<void()>& action)
{
    // Hooks cannot be removed: they are installed once and only record while asked to.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                  __sanitizer_install_malloc_and_free_hooks(&OnAllocation, &OnFree) != 0;
    if (!installed)
    {
        action();
        return std::nullopt;
    }
    g_Largest.store(0);
    g_Recording.store(true);
    action();
    g_Recording.store(false);
    return g_Largest.load();
}

} // namespace Keystone::Test
