/*
 * Checks that a successful wait consumes an event's set state, that a wait can time out, and that
 * the handle helpers act the same way. Most cases use a timeout of 0 to probe the state without
 * blocking; one uses two real threads.
 */
#include "engine/kernel/Event.h"
#include "tests/support/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Keystone::Test
{

TEST(AutoEvent, OneSuccessfulWaitResetsTheEvent)
{
    AutoEvent initiallySet(true);
    EXPECT_TRUE(initiallySet.IsSet());
    EXPECT_TRUE(initiallySet.Wait(0));
    EXPECT_FALSE(initiallySet.IsSet());
    EXPECT_FALSE(initiallySet.Wait(0));

    AutoEvent event;
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    event.Set(); // setting a set event does not stack up
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
}

TEST(AutoEvent, WaitGivesUpWhenNobodySetsTheEvent)
{
    AutoEvent event;
    EXPECT_FALSE(event.Wait(1));
}

TEST(AutoEvent, EachSetReleasesOneWaiter)
{
    AutoEvent event;
    std::atomic<int> released{0};
    std::thread first(
        [&]
        {
            event.Wait(kWaitInfinite);
            ++released;
        });
    std::thread second(
        [&]
        {
            event.Wait(kWaitInfinite);
            ++released;
        });

    event.Set();
    // Sets do not stack, so the second must wait until the first has been consumed. Otherwise both
    // could release a single thread and a join below would hang.
    Keystone::Test::WaitUntil([&] { return released.load() == 1; });
    event.Set();
    first.join();
    second.join();
    EXPECT_EQ(released.load(), 2);
    EXPECT_FALSE(event.IsSet());
}

TEST(AutoEvent, HandleHelpersSetResetAndClose)
{
    AutoEvent* event = Keystone::CreateAutoEvent(true);
    ASSERT_NE(event, nullptr);
    Keystone::SetEventState(event, false);
    EXPECT_FALSE(Keystone::WaitForEvent(event, 0));
    Keystone::SetEventState(event, true);
    EXPECT_TRUE(Keystone::WaitForEvent(event, kWaitInfinite));
    Keystone::CloseSystemHandle(event);

    // A null handle counts as not set, and setting it does nothing.
    EXPECT_FALSE(Keystone::WaitForEvent(static_cast<AutoEvent*>(nullptr), 0));
    Keystone::SetEventState(nullptr, true);
}

} // namespace Keystone::Test
