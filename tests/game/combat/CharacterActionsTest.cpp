#include <gtest/gtest.h>

#include "game/combat/CharacterActions.h"

namespace Keystone::Test
{

TEST(CharacterActionsTest, RequestsQueueOnceAndAtMostSix)
{
    CharacterActions actions;
    const uint32_t params[2] = {11, 22};
    actions.RequestAction(4, params);
    actions.RequestAction(4, params); // already requested: the first parameters stay
    EXPECT_EQ(actions.GetRequests().count, 1);
    EXPECT_EQ(actions.GetRequests().head, 0);
    for (int32_t type = 5; type < 12; ++type)
        actions.RequestAction(type, params);
    EXPECT_EQ(actions.GetRequests().count, 6);
    EXPECT_TRUE(actions.IsRequested(11)); // the bit stays when the queue is full
    actions.RequestAction(12);
    EXPECT_TRUE(actions.IsRequested(12));
    actions.RequestAction(64);
    EXPECT_FALSE(actions.IsRequested(64));
    // The queue walks in request order.
    std::vector<int32_t> order;
    for (int32_t i = actions.GetRequests().head; i >= 0; i = actions.GetRequests().entries[i].next)
        order.push_back(actions.GetRequests().entries[i].payload.type);
    EXPECT_EQ(order, (std::vector<int32_t>{4, 5, 6, 7, 8, 9}));
}

TEST(CharacterActionsTest, RunNeedsAnOwnerAndStopAllClearsTheMasks)
{
    CharacterActions actions;
    EXPECT_FALSE(actions.Run(3));
    EXPECT_FALSE(actions.IsRequested(3));
    actions.RequestAction(2);
    actions.SetRunning(5, true);
    actions.SetBlocked(6, true);
    EXPECT_FALSE(actions.IsAvailable(5));
    EXPECT_FALSE(actions.IsAvailable(6));
    EXPECT_TRUE(actions.IsAvailable(7));
    actions.StopAll();
    EXPECT_EQ(actions.GetRunningMask(), 0u);
    EXPECT_EQ(actions.GetRequestMask(), 0u);
    EXPECT_EQ(actions.GetBlockedMask(), 0u);
    EXPECT_EQ(actions.GetCurrent().slot, -1);
    EXPECT_EQ(actions.GetCurrent().next, -1);
}

TEST(CharacterActionsTest, TimersAndStartingValues)
{
    CharacterActions actions;
    EXPECT_EQ(actions.hitFactor, 0.0f);
    EXPECT_EQ(actions.desiredFacing, (Vector2{0.0f, -1.0f}));
    actions.moveDirection = Vector2{3.0f, 4.0f};
    actions.Update(0.01f, false);
    EXPECT_EQ(actions.hitFactor, 1.0f); // a step with nothing running
    EXPECT_NEAR(actions.moveDirection.x, 0.6f, 1e-6f);
    EXPECT_EQ(actions.GetThinkTimer(), CharacterActions::kThinkPeriod);
    actions.Update(0.1f, false);
    EXPECT_NEAR(actions.GetThinkTimer(), 0.025f, 1e-6f);
    actions.Update(0.1f, true);
    EXPECT_EQ(actions.GetThinkTimer(), 0.0f); // players think every frame
    actions.Stun(0.5f);
    actions.hitFactor = 0.0f;
    actions.Update(0.25f, false);
    EXPECT_EQ(actions.GetStunTimer(), 0.25f);
    EXPECT_EQ(actions.hitFactor, 0.0f); // nothing stepped while stunned
}

TEST(CharacterActionsTest, StageRequests)
{
    struct Case
    {
        int32_t creature;
        int32_t stage;
        int32_t extra;
    };
    const Case cases[] = {{28, 2, 33}, {28, 3, 34}, {30, 1, 33}, {35, 3, 35}, {5, 2, -1}, {33, 4, -1}};
    for (const Case& k : cases)
    {
        CharacterActions actions;
        actions.SetRequestFlags(k.creature, k.stage);
        EXPECT_TRUE(actions.IsRequested(CharacterActions::ACTION_MOVE));
        uint64_t expected = uint64_t(1) << CharacterActions::ACTION_MOVE;
        if (k.extra >= 0)
            expected |= uint64_t(1) << k.extra;
        EXPECT_EQ(actions.GetRequestMask(), expected) << k.creature << " " << k.stage;
    }
}

} // namespace Keystone::Test
