#include <gtest/gtest.h>

#include "game/net/RefusalLog.h"

namespace Keystone::Test
{
namespace
{

constexpr uint64_t kSecondUs = 1000000;

// Each sender, packet and reason on its own: written at once, repeats counted until the interval
// has run, then told with the next line or, without one, by TakeDue.
TEST(RefusalLog, EachKindIsWrittenOnceAnIntervalWithItsRepeats)
{
    RefusalLog log;
    EXPECT_TRUE(log.Count(1, 4, "beyond", 0).write);
    EXPECT_FALSE(log.Count(1, 4, "beyond", kSecondUs).write);
    EXPECT_FALSE(log.Count(1, 4, "beyond", 2 * kSecondUs).write);
    EXPECT_TRUE(log.Count(1, 5, "beyond", 2 * kSecondUs).write);    // another packet
    EXPECT_TRUE(log.Count(1, 4, "cut short", 2 * kSecondUs).write); // another reason
    EXPECT_TRUE(log.Count(2, 4, "beyond", 2 * kSecondUs).write);    // another sender
    EXPECT_TRUE(log.TakeDue(RefusalLog::kIntervalUs - 1).empty());
    const RefusalLog::Note note = log.Count(1, 4, "beyond", RefusalLog::kIntervalUs);
    EXPECT_TRUE(note.write);
    EXPECT_EQ(note.repeats, 2u);

    EXPECT_FALSE(log.Count(2, 4, "beyond", 3 * kSecondUs).write);
    const std::vector<RefusalLog::Pending> due = log.TakeDue(2 * kSecondUs + RefusalLog::kIntervalUs);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].sender, 2u);
    EXPECT_EQ(due[0].packet, 4);
    EXPECT_EQ(due[0].reason, "beyond");
    EXPECT_EQ(due[0].repeats, 1u);
    EXPECT_TRUE(log.TakeDue(10 * RefusalLog::kIntervalUs).empty());
}

// Many senders keep the log bounded: the quiet ones are forgotten, and a refusal that finds it
// full of busy ones is still written.
TEST(RefusalLog, ItStaysBoundedWhateverTheSenders)
{
    RefusalLog log;
    for (uint64_t sender = 1; sender <= 2 * RefusalLog::kMaxKept; ++sender)
    {
        EXPECT_TRUE(log.Count(sender, 4, "beyond", 0).write) << sender;
        EXPECT_LE(log.Size(), RefusalLog::kMaxKept);
    }
    EXPECT_TRUE(log.Count(99999, 4, "beyond", RefusalLog::kIntervalUs).write);
    EXPECT_LE(log.Size(), RefusalLog::kMaxKept);
}

} // namespace
} // namespace Keystone::Test
