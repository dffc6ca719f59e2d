/*
 * Checks the binary form in which AI state travels from host to client: AIState::Write packs
 * controllers into records and AIState::Apply puts them back on the controllers of the characters
 * with the given network IDs. One scene plays both sides, so a test wipes the controller between
 * writing and applying when it wants to see the state restored. Malformed input is composed by
 * hand with StateBytes, whose field order has to match the reader's. Quantising, the send timer
 * and the path hooks are covered too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "game/ai/AIState.h"
#include "tests/game/ai/AITestSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{

namespace
{

// Writes records by hand, as a hostile or broken host might.
struct StateBytes
{
    std::vector<uint8_t> data;
    StateBytes& U8(uint32_t v)
    {
        data.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    // Low byte first: 0x1234 is stored as 34 12. U8 cuts its argument to eight bits, and U32
    // builds on this in the same order.
    StateBytes& U16(uint32_t v) { return U8(v & 0xFF).U8(v >> 8); }
    StateBytes& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    StateBytes& Point(float x, float z)
    {
        // Two 12-bit values share three bytes, x in the low half. For x = 512 and z = -512 this is
        // 4095 and 0, packed as 0x000FFF and stored as FF 0F 00.
        const uint32_t packed = AIState::Quantise(x) | (AIState::Quantise(z) << 12);
        return U8(packed & 0xFF).U8((packed >> 8) & 0xFF).U8(packed >> 16);
    }
    // A record with no target data and no path.
    StateBytes& Record(uint32_t id, uint32_t kindAndFlags, int32_t behavior, std::vector<uint32_t> words = {})
    {
        // The fixed part is 16 bytes: ID 4, point 3, kind with flags 4, behaviour 4, word count 1.
        // The state words follow, four bytes each. A behaviour of -1 goes out as 0xFFFFFFFF.
        U32(id)
            .Point(1, 2)
            .U32(kindAndFlags)
            .U32(static_cast<uint32_t>(behavior))
            .U8(static_cast<uint32_t>(words.size()));
        for (uint32_t w : words)
            U32(w);
        return *this;
    }
};

} // namespace

class AIStateTest : public AIFixture
{
protected:
    void SetUp() override
    {
        AIFixture::SetUp();
        a = Spawn("A", 10, -20);
        b = Spawn("B", -3, 4, 1);
        ASSERT_GT(a->GetNetworkID(), 0);
        ASSERT_GT(b->GetNetworkID(), 0);
    }
    AIState::ReadResult Apply(const std::vector<uint8_t>& bytes)
    {
        // The clock value is arbitrary; the path test expects to get it back in its rebuild hook.
        return AIState::Apply(bytes.data(), bytes.size(), 777);
    }
    Character* a = nullptr;
    Character* b = nullptr;
};

TEST(AIStateQuantise, TwelveBitsOverTheGrid)
{
    // Values beyond the grid clamp to its ends and NaN becomes 0, so a bad coordinate cannot spill
    // into the bits of the other one. One step is 1024 / 4095, about 0.25, so rounding to the
    // nearest loses at most about 0.125, within the 0.13 allowed below.
    EXPECT_EQ(AIState::Quantise(-512.0f), 0u);
    EXPECT_EQ(AIState::Quantise(512.0f), 4095u);
    EXPECT_EQ(AIState::Quantise(1e9f), 4095u);
    EXPECT_EQ(AIState::Quantise(std::nanf("")), 0u);
    for (float v : {-300.25f, -1.0f, 0.0f, 3.5f, 511.0f})
        EXPECT_NEAR(AIState::Dequantise(AIState::Quantise(v)), v, 0.13f) << v;
}

TEST(AIStateTimer, SendsOnceMoreThanHalfASecondPassed)
{
    AIState::SendTimer timer;
    int frames = 0;
    // Thirty steps make 499980 microseconds, still under half a second; the 31st reaches 516646
    // and fires, so it is not counted. The timer then restarts from 0 and the excess is not
    // carried over.
    while (!timer.Advance(16666))
        ++frames;
    EXPECT_EQ(frames, 30);
    EXPECT_EQ(timer.GetElapsed(), 0u);
}

TEST_F(AIStateTest, TheStateRoundTripsFromHostToClient)
{
    // The probe must be installed before the push, so that "Goto" creates a ProbeBehavior whose
    // words the test can read.
    ScopedProbe probe("Goto");
    AIController* ca = AI(a);
    AIController* cb = AI(b);
    ASSERT_TRUE(ca->PushBehavior("Goto"));
    // These differ from the probe's default 1, 2, 3, 4, so finding them later proves that they
    // were transmitted.
    dynamic_cast<ProbeBehavior*>(ca->GetTopBehavior())->state = {10, 20, 30, 40};
    ca->SetTargetActor(b, AITarget::KIND_ACTOR);
    ASSERT_TRUE(cb->PushBehavior("Idle"));
    cb->GetTarget().SetPosition({-7.5f, 100.25f}, AITarget::KIND_POSITION);

    const std::vector<uint8_t> bytes = AIState::Write({ca, cb, nullptr});
    // The low byte of the record count; the null controller is skipped.
    EXPECT_EQ(bytes[0], 2u);
    // The words go once per behaviour object.
    const std::vector<uint8_t> again = AIState::Write({ca});
    // Without a path the word count is the last byte when no words follow. The first Write set
    // stateSent on the probe, so the second sends none.
    EXPECT_EQ(again.back(), 0u);

    // The client's view before the state arrives.
    ca->SetBehaviorByName(nullptr);
    ca->GetTarget().Clear();
    cb->SetBehaviorByName(nullptr);
    cb->GetTarget().Clear();
    const AIState::ReadResult result = Apply(bytes);
    EXPECT_EQ(result.applied, 2u);
    EXPECT_EQ(result.dropped, 0u);
    EXPECT_FALSE(result.truncated);

    EXPECT_EQ(ca->GetTarget().GetKind(), AITarget::KIND_ACTOR);
    EXPECT_EQ(ca->GetTargetActor(), b);
    auto* top = dynamic_cast<ProbeBehavior*>(ca->GetTopBehavior());
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->id, 2);
    EXPECT_EQ(top->state, (std::vector<uint32_t>{10, 20, 30, 40})); // in the order written
    EXPECT_EQ(cb->GetTarget().GetKind(), AITarget::KIND_POSITION);
    EXPECT_NEAR(cb->GetTargetPosition().x, -7.5f, 0.13f);
    EXPECT_NEAR(cb->GetTargetPosition().y, 100.25f, 0.13f);
    ASSERT_NE(cb->GetTopBehavior(), nullptr);
    EXPECT_STREQ(cb->GetTopBehavior()->name, "Idle");
}

TEST_F(AIStateTest, ARecordWithoutABehaviourEmptiesTheStackAndAKindWithoutDataClearsTheTarget)
{
    AIController* ca = AI(a);
    ASSERT_TRUE(ca->PushBehavior("Idle"));
    ca->GetTarget().SetPosition({1, 1}, AITarget::KIND_POSITION);
    StateBytes bytes;
    // The kind is sent without the target data flag, so only the kind arrives and the old point
    // must go.
    bytes.U16(1).Record(static_cast<uint32_t>(a->GetNetworkID()), AITarget::KIND_NEAREST_HOSTILE_PLAYER, -1);
    EXPECT_EQ(Apply(bytes.data).applied, 1u);
    EXPECT_EQ(ca->GetStackSize(), 0u);
    EXPECT_EQ(ca->GetTarget().GetKind(), AITarget::KIND_NEAREST_HOSTILE_PLAYER);
    EXPECT_EQ(ca->GetTarget().GetCount(), 0u);
}

// Each broken record is dropped with a log line; the sound ones around it still apply.
TEST_F(AIStateTest, BrokenRecordsAreDroppedAndLogged)
{
    LogCapture log;
    const auto ida = static_cast<uint32_t>(a->GetNetworkID());
    AIController* ca = AI(a);
    StateBytes bytes;
    // The first four records each fail a different check, yet their lengths are known, so the
    // reader can step over them and reach the fifth. Cell 262144 is one past 262143, which the
    // path test below sends as valid.
    bytes.U16(5)
        .Record(ida, 11, 0)                       // kind outside 0 to 10
        .Record(ida, 3, 0, {1, 2, 3, 4, 5, 6, 7}) // seven words
        .Record(ida, 3, 40)                       // no behaviour 40
        .U32(ida)
        .Point(0, 0)
        .U32(3 | AIState::kPathFlag)
        .U32(262144)
        .U32(5)
        .U32(0)
        .U8(0)              // cell off the grid
        .Record(ida, 5, 0); // sound
    const AIState::ReadResult result = Apply(bytes.data);
    EXPECT_EQ(result.dropped, 4u);
    EXPECT_EQ(result.applied, 1u);
    EXPECT_FALSE(result.truncated);
    EXPECT_EQ(log.Count("AI state: record of"), 4);
    EXPECT_TRUE(log.Contains("target kind 11"));
    EXPECT_TRUE(log.Contains("7 state words"));
    EXPECT_TRUE(log.Contains("behaviour id 40"));
    EXPECT_TRUE(log.Contains("path cells 262144"));
    EXPECT_EQ(ca->GetTarget().GetKind(), 5);
    ASSERT_NE(ca->GetTopBehavior(), nullptr);
    EXPECT_EQ(ca->GetTopBehavior()->id, 0);
}

TEST_F(AIStateTest, BytesThatEndInsideARecordStopTheReading)
{
    LogCapture log;
    AIController* ca = AI(a);
    ca->SetTargetActor(b, AITarget::KIND_ACTOR);
    const std::vector<uint8_t> whole = AIState::Write({ca});
    // Every proper prefix is tried, including the empty one that lacks even the record count. A
    // record that is cut short must not be applied in part.
    for (std::size_t size = 0; size < whole.size(); ++size)
    {
        const AIState::ReadResult result = AIState::Apply(whole.data(), size, 0);
        EXPECT_TRUE(result.truncated) << size;
        EXPECT_EQ(result.applied, 0u) << size;
    }
    EXPECT_EQ(AIState::Apply(nullptr, 0, 0).applied, 0u);
    // A kind outside the table with target data: its size is unknown, so the rest is not read.
    StateBytes bytes;
    // Kind 11 without target data could be skipped in the test above; here the flag announces data
    // of unknown length. The second record is therefore never reached, and dropped is 1, not 2.
    bytes.U16(2)
        .Record(static_cast<uint32_t>(a->GetNetworkID()), 12 | AIState::kTargetDataFlag, 0)
        .Record(1, 0, 0);
    const AIState::ReadResult result = Apply(bytes.data);
    EXPECT_TRUE(result.truncated);
    EXPECT_EQ(result.dropped, 1u);
}

namespace
{

struct PathCalls
{
    uint32_t start = 0;
    uint32_t end = 0;
    uint64_t clock = 0;
    int rebuilds = 0;
};
PathCalls g_Paths;

} // namespace

TEST_F(AIStateTest, PathCellsTravelThroughTheNavigationHooks)
{
    AIState::PathHooks hooks;
    hooks.describe = [](AIController&, uint32_t& start, uint32_t& end)
    {
        start = 1000;
        end = 262143;
        return true;
    };
    hooks.rebuild = [](AIController&, uint32_t start, uint32_t end, uint64_t clock) {
        // The new count is computed from the old g_Paths before the assignment replaces it.
        g_Paths = {start, end, clock, g_Paths.rebuilds + 1};
    };
    AIState::SetPathHooks(hooks);
    AIController* ca = AI(a);
    int dummyPath = 0; // the controller only hands the record to the hooks
    ca->SetPath(reinterpret_cast<PathRecord*>(&dummyPath));
    g_Paths = {};
    const std::vector<uint8_t> bytes = AIState::Write({ca});
    EXPECT_EQ(Apply(bytes).applied, 1u);
    EXPECT_EQ(g_Paths.rebuilds, 1);
    EXPECT_EQ(g_Paths.start, 1000u);
    EXPECT_EQ(g_Paths.end, 262143u);
    EXPECT_EQ(g_Paths.clock, 777u);
    // The controller holds the address of a local variable, so it is taken away before the test
    // returns. The hooks are shared by all controllers and are reset for the tests that follow.
    ca->SetPath(nullptr);
    AIState::SetPathHooks({});
}

} // namespace Keystone::Test
