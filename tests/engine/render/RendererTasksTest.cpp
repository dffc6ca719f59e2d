/*
 * Checks the two ways work is handed over around a frame: a queue of callbacks run by whoever
 * calls Process, and a runner whose tasks run once per signal. The queue tests replace the clock
 * with one that moves by a fixed step per reading, so the time budget runs out at a known pace and
 * no test sleeps. The runner tests count runs and deletions through atomics that outlive the
 * tasks, which shows both that a frame's work is finished after WaitTasks and that the runner owns
 * what it is given.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "engine/render/RendererTasks.h"

namespace Keystone::Test
{

namespace
{

// A clock that advances a fixed step each time it is read.
struct SteppingClock
{
    int64_t now = 0;
    int64_t step = 0;
    static int64_t Read(void* context)
    {
        auto* self = static_cast<SteppingClock*>(context);
        self->now += self->step;
        return self->now;
    }
    // The last value is the number of ticks per second, so a step of 1000 is one millisecond. The
    // clock keeps a pointer to this object, which must therefore outlive the queue's use of it.
    Timer::Clock Get() { return {&SteppingClock::Read, this, 1000000}; }
};

struct CountingNotify : INotify
{
    int calls = 0;
    void Notify(int32_t) override { ++calls; }
};

struct CountingTask : IRendererTask
{
    std::atomic<int>* runs;
    std::atomic<int>* deleted;
    CountingTask(std::atomic<int>* r, std::atomic<int>* d) : runs(r), deleted(d) {}
    ~CountingTask() override { ++*deleted; }
    void Run() override { ++*runs; }
};

} // namespace

TEST(MainThreadQueueTest, BudgetSplitsTheQueueOverPasses)
{
    MainThreadQueue queue;
    SteppingClock clock{0, 1000}; // every reading is 1 ms later
    queue.SetClock(clock.Get());
    CountingNotify items[10];
    for (auto& item : items)
        queue.Post(&item);
    const uint32_t first = queue.Process(false);
    // A pass runs at least one entry even when the budget is tight, or the loop below might not
    // end. It must also stop before all ten, leaving the rest for later passes.
    EXPECT_GE(first, 1u);
    EXPECT_LT(first, 10u);
    uint32_t total = first;
    while (!queue.IsEmpty())
        total += queue.Process(false);
    EXPECT_EQ(total, 10u);
    for (auto& item : items)
        EXPECT_EQ(item.calls, 1);
}

TEST(MainThreadQueueTest, AllEmptiesTheQueueInOneCall)
{
    MainThreadQueue queue;
    // Each reading is a full second later, so a budgeted pass would stop early. Passing true
    // ignores the budget.
    SteppingClock clock{0, 1000000};
    queue.SetClock(clock.Get());
    CountingNotify items[5];
    for (auto& item : items)
        queue.Post(&item);
    EXPECT_EQ(queue.Process(true), 5u);
    EXPECT_TRUE(queue.IsEmpty());
}

// What a frame waits for overtakes what was posted ahead of need: an entry posted first, and one
// moved to the front (every queued entry of it, none left behind), run before the rest.
TEST(MainThreadQueueTest, WhatAFrameWaitsForRunsFirst)
{
    MainThreadQueue queue;
    SteppingClock clock{0, 1000000}; // each pass runs one entry
    queue.SetClock(clock.Get());
    CountingNotify ahead[3];
    CountingNotify wanted;
    for (auto& item : ahead)
        queue.Post(&item);
    queue.PostFirst(&wanted);
    EXPECT_EQ(queue.Process(false), 1u);
    EXPECT_EQ(wanted.calls, 1);
    EXPECT_EQ(ahead[0].calls, 0);

    queue.Post(&ahead[2]); // queued twice now
    // Both entries of ahead[2] move, so the queue becomes 2, 2, 0, 1. The next two passes run the
    // same item twice and leave two entries.
    EXPECT_TRUE(queue.MoveToFront(&ahead[2]));
    EXPECT_FALSE(queue.MoveToFront(&wanted)) << "not queued any more";
    EXPECT_EQ(queue.Process(false), 1u);
    EXPECT_EQ(queue.Process(false), 1u);
    EXPECT_EQ(ahead[2].calls, 2);
    EXPECT_EQ(ahead[0].calls, 0);
    EXPECT_EQ(queue.GetSize(), 2u);
    EXPECT_EQ(queue.Process(true), 2u);
    EXPECT_EQ(ahead[0].calls, 1);
    EXPECT_EQ(ahead[1].calls, 1);
}

TEST(MainThreadQueueTest, ZeroTimeRunsEverything)
{
    MainThreadQueue queue;
    // With a clock that stands still the budget is not used up, so one pass empties the queue. The
    // removed entry is neither run nor counted.
    SteppingClock clock{0, 0};
    queue.SetClock(clock.Get());
    CountingNotify a;
    CountingNotify b;
    queue.Post(&a);
    queue.Post(&b);
    queue.Remove(&a);
    EXPECT_EQ(queue.Process(false), 1u);
    EXPECT_EQ(a.calls, 0);
    EXPECT_EQ(b.calls, 1);
}

TEST(RendererTaskRunnerTest, TasksRunOncePerFrameAndAreJoinedOnRemoval)
{
    std::atomic<int> runs{0};
    std::atomic<int> deleted{0};
    RendererTaskRunner runner;
    auto* task = new CountingTask(&runs, &deleted);
    ASSERT_TRUE(runner.AddTask(task));
    // Adding a task again still reports success but does not list it twice; otherwise it would run
    // twice per frame and be deleted twice.
    EXPECT_TRUE(runner.AddTask(task)); // added once
    EXPECT_EQ(runner.GetTaskCount(), 1u);
    for (int frame = 0; frame < 3; ++frame)
    {
        runner.SignalTasks();
        runner.WaitTasks();
    }
    EXPECT_EQ(runs.load(), 3);
    runner.RemoveTask(task);
    EXPECT_EQ(deleted.load(), 1); // joined, then deleted once
    EXPECT_EQ(runner.GetTaskCount(), 0u);
    // The pointer is stale by now, so the runner may only compare its address and must not look
    // inside the object.
    runner.RemoveTask(task); // unknown now: ignored
    EXPECT_EQ(deleted.load(), 1);
}

TEST(RendererTaskRunnerTest, RemoveAllJoinsEveryTask)
{
    std::atomic<int> runs{0};
    std::atomic<int> deleted{0};
    {
        // The runner is destroyed at the end of this block without a RemoveTask call. Its
        // destructor has to join and delete the three tasks before the counts are read.
        RendererTaskRunner runner;
        for (int i = 0; i < 3; ++i)
            runner.AddTask(new CountingTask(&runs, &deleted));
        runner.SignalTasks();
        runner.WaitTasks();
    }
    EXPECT_EQ(runs.load(), 3);
    EXPECT_EQ(deleted.load(), 3);
}

} // namespace Keystone::Test
