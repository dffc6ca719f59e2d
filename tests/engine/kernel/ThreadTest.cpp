/*
 * Checks starting, identifying, joining and closing threads, the processor count and the
 * scheduling hints. Tests that need a live thread park it in GatedEntry, whose Gate tells the test
 * when the thread is running and lets it decide when the thread goes on, so they need no sleeps.
 * The Gate lives on the test's stack, so the thread has to be done with it before the test
 * returns.
 */
#include "engine/kernel/Thread.h"
#include "engine/kernel/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <sched.h>

namespace Keystone::Test
{

namespace
{

struct Gate
{
    AutoEvent started;
    AutoEvent release;
    AutoEvent ended;
    std::atomic<Keystone::ThreadId> id{0};
};

uint32_t GatedEntry(void* argument)
{
    Gate* gate = static_cast<Gate*>(argument);
    // Stored before started is set, so a test that has waited for started reads the final id.
    gate->id = Keystone::CurrentThreadId();
    gate->started.Set();
    gate->release.Wait(kWaitInfinite);
    gate->ended.Set();
    return 7;
}

uint32_t ReturnArgument(void* argument)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
}

} // namespace

TEST(Thread, RunsTheEntryWithItsArgumentAndKeepsTheExitCode)
{
    Gate gate;
    Thread* thread = Keystone::StartThread(&GatedEntry, &gate);
    ASSERT_NE(thread, nullptr);
    gate.started.Wait(kWaitInfinite);
    EXPECT_EQ(thread->GetId(), gate.id.load());
    EXPECT_NE(thread->GetId(), Keystone::CurrentThreadId());
    // The thread is still blocked on release, so this cannot race with its end.
    EXPECT_FALSE(thread->IsFinished());

    gate.release.Set();
    EXPECT_TRUE(Keystone::WaitForEvent(thread, kWaitInfinite));
    EXPECT_EQ(thread->GetExitCode(), 7u);
    EXPECT_TRUE(thread->Join());
    EXPECT_FALSE(thread->Join());
    Keystone::CloseSystemHandle(thread);
}

TEST(Thread, ClosingTheHandleLeavesTheThreadRunning)
{
    Gate gate;
    Thread* thread = Keystone::StartThread(&GatedEntry, &gate);
    ASSERT_NE(thread, nullptr);
    gate.started.Wait(kWaitInfinite);
    // The pointer is not used after this; the wait on ended shows that the thread outlived its
    // handle.
    Keystone::CloseSystemHandle(thread);
    gate.release.Set();
    EXPECT_TRUE(gate.ended.Wait(kWaitInfinite));
}

TEST(Thread, NoEntryNoThread)
{
    EXPECT_EQ(Keystone::StartThread(nullptr, nullptr), nullptr);
}

TEST(Thread, IdsAreDistinctAndNeverZero)
{
    std::set<Keystone::ThreadId> ids{Keystone::CurrentThreadId()};
    for (uintptr_t i = 1; i <= 3; ++i)
    {
        Thread* thread = Keystone::StartThread(&ReturnArgument, reinterpret_cast<void*>(i));
        ASSERT_NE(thread, nullptr);
        ids.insert(thread->GetId());
        ASSERT_TRUE(thread->Join());
        EXPECT_EQ(thread->GetExitCode(), i);
        Keystone::CloseSystemHandle(thread);
    }
    // The caller plus three threads. Each is joined before the next starts, so this also shows
    // that an ended thread's id was not reused.
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids.count(0u), 0u);
}

// Thread pools are sized by the processors the process may run on: a CPU set held to fewer than
// the machine has (taskset, a container's cgroup) counts, not the machine's total.
TEST(Thread, ProcessorCountFollowsTheProcessorsTheThreadMayRunOn)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    EXPECT_EQ(Keystone::ProcessorCount(), static_cast<uint32_t>(CPU_COUNT(&allowed)));
    int first = 0;
    // Picks a processor from the allowed set, since pinning to one outside it could fail.
    while (!CPU_ISSET(first, &allowed))
        ++first;
    uint32_t heldCount = 0;
    // Linux keeps affinity per thread, so a separate thread leaves the test's own mask alone. If
    // pinning fails, heldCount stays 0 and the check below fails.
    std::thread held(
        [&]
        {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(first, &one);
            if (sched_setaffinity(0, sizeof(one), &one) == 0)
                heldCount = Keystone::ProcessorCount();
        });
    held.join();
    EXPECT_EQ(heldCount, 1u);
}

TEST(Thread, SchedulingHintsNeverFail)
{
    Gate gate;
    Thread* thread = Keystone::StartThread(&GatedEntry, &gate);
    ASSERT_NE(thread, nullptr);
    gate.started.Wait(kWaitInfinite);
    Keystone::RaiseThreadPriority(thread);
    // Runs from 0 through the count itself, one past the last index, to the largest 32-bit value.
    for (uint32_t index : {0u, 1u, Keystone::ProcessorCount(), 4095u, 0xFFFFFFFFu})
    {
        Keystone::SetIdealProcessor(thread, index);
    }
    // The casts choose between the handle and id overloads; null and id 0 must simply return.
    Keystone::RaiseThreadPriority(static_cast<const Thread*>(nullptr));
    Keystone::SetIdealProcessor(static_cast<const Thread*>(nullptr), 0);
    Keystone::SetIdealProcessor(Keystone::ThreadId{0}, 0);
    gate.release.Set();
    EXPECT_TRUE(thread->Join());
    Keystone::CloseSystemHandle(thread);
}

} // namespace Keystone::Test
