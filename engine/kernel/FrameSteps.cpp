/*
 * Splits the timed thread's time among named steps. One clock runs at a time: entering a nested
 * step pauses the outer one until the nested step is left, so each total excludes nested steps.
 * Register turns a name into the index used for the totals, and each Scope keeps the step it
 * interrupted. Totals and current step have no lock and rely on a single timed thread.
 */
#include "engine/kernel/FrameSteps.h"

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>

namespace Keystone::FrameSteps
{

namespace
{

std::mutex g_FrameStepNamesLock;
std::array<std::string, kMaxSteps> g_FrameStepNames;
std::atomic<int32_t> g_FrameStepCount{0};
std::array<uint64_t, kMaxSteps> g_FrameStepNanos{};
// The shared flag is read first: while timing is off no thread pays for its thread-local one.
std::atomic<bool> g_FrameStepsOn{false};
thread_local bool t_FrameStepsTimed = false;
// The step whose clock runs on the timed thread, and since when.
int32_t g_FrameStepCurrent = -1;
uint64_t g_FrameStepSince = 0;

std::atomic<Clock> g_FrameStepClock{nullptr};

uint64_t FrameStepNow()
{
    if (Clock clock = g_FrameStepClock.load(std::memory_order_relaxed))
        return clock();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

int32_t Register(const char* name)
{
    std::lock_guard<std::mutex> guard(g_FrameStepNamesLock);
    const int32_t count = g_FrameStepCount.load();
    for (int32_t i = 0; i < count; ++i)
    {
        if (g_FrameStepNames[static_cast<std::size_t>(i)] == name)
            return i;
    }
    // A full table answers -1, which _Enter ignores.
    if (count >= kMaxSteps)
        return -1;
    g_FrameStepNames[static_cast<std::size_t>(count)] = name;
    // Published after the name is stored, because GetSeconds reads names below the count without
    // the lock.
    g_FrameStepCount.store(count + 1);
    return count;
}

void SetEnabled(bool on)
{
    // Only switching on clears the totals; after switching off they can still be read.
    if (on)
    {
        g_FrameStepNanos.fill(0);
        g_FrameStepCurrent = -1;
    }
    t_FrameStepsTimed = on;
    g_FrameStepsOn.store(on);
}

bool IsEnabled()
{
    return g_FrameStepsOn.load(std::memory_order_relaxed);
}

double GetSeconds(const char* name)
{
    const int32_t count = g_FrameStepCount.load();
    for (int32_t i = 0; i < count; ++i)
    {
        if (g_FrameStepNames[static_cast<std::size_t>(i)] == name)
            return double(g_FrameStepNanos[static_cast<std::size_t>(i)]) * 1e-9;
    }
    return 0.0;
}

std::vector<std::string> GetNames()
{
    std::lock_guard<std::mutex> guard(g_FrameStepNamesLock);
    return {g_FrameStepNames.begin(), g_FrameStepNames.begin() + g_FrameStepCount.load()};
}

void SetClock(Clock clock)
{
    g_FrameStepClock.store(clock);
}

bool Scope::IsTimedThread()
{
    return g_FrameStepsOn.load(std::memory_order_relaxed) && t_FrameStepsTimed;
}

void Scope::_Enter(int32_t id)
{
    if (id < 0)
        return;
    const uint64_t now = FrameStepNow();
    // Outer entered at 100, inner at 130, inner left at 150, outer at 200: inner gets 20, outer 30
    // + 50 = 80.
    if (g_FrameStepCurrent >= 0)
        g_FrameStepNanos[static_cast<std::size_t>(g_FrameStepCurrent)] += now - g_FrameStepSince;
    m_Outer = g_FrameStepCurrent;
    g_FrameStepCurrent = id;
    g_FrameStepSince = now;
    m_Entered = true;
}

void Scope::_Leave()
{
    const uint64_t now = FrameStepNow();
    if (g_FrameStepCurrent >= 0)
        g_FrameStepNanos[static_cast<std::size_t>(g_FrameStepCurrent)] += now - g_FrameStepSince;
    // Leaving the outermost step restores -1, so time between steps is charged to none.
    g_FrameStepCurrent = m_Outer;
    g_FrameStepSince = now;
}

} // namespace Keystone::FrameSteps
