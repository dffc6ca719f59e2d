// Gameplay effects left by weapons: the volatile map object's start, life and removal, the
// host's authority, and packet 21 both ways with its checks.
#include "game/map/VolatileMapObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "game/map/MapRegistry.h"
#include "tests/game/combat/WeaponTestSupport.h"

namespace Keystone::Test
{
namespace
{

// Keeps what would go out on the wire.
class RecordingSink : public IPacketSink
{
public:
    // Both routes copy the bytes into one list in sending order and report success, Broadcast as
    // if one peer had been reached.
    bool SendTo(uint64_t, const uint8_t* data, std::size_t size) override
    {
        packets.emplace_back(data, data + size);
        return true;
    }
    std::size_t Broadcast(const uint8_t* data, std::size_t size, uint64_t) override
    {
        packets.emplace_back(data, data + size);
        return 1;
    }
    std::vector<std::vector<uint8_t>> packets;
};

// Builds the 21-byte message: the id 21, then weapon id, owner, start in seconds, x and z, four
// bytes each with the lowest first. Weapon 12 becomes 12, 0, 0, 0. The height is not part of it.
std::vector<uint8_t> Packet21(int32_t weaponID, int32_t owner, float start, float x, float z)
{
    std::vector<uint8_t> bytes{21};
    auto put = [&](const void* value)
    {
        // Copying the raw bits serves int and float alike and keeps NaN and infinity intact for
        // the bad-value cases.
        uint32_t bits = 0;
        std::memcpy(&bits, value, 4);
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    };
    put(&weaponID);
    put(&owner);
    put(&start);
    put(&x);
    put(&z);
    return bytes;
}

class VolatileMapObjectTest : public WeaponFixture
{
protected:
    void SetUp() override
    {
        WeaponFixture::SetUp();
        // A failed ASSERT in the base set-up leaves only that function, so it is asked for here
        // before the rest builds on it.
        if (HasFatalFailure())
            return;
        AddCamera();
        fire = MakeWeapon("Burner");
        fire->Set("Effect", SValue::FromString("Fire"));
        fire->Set("EffectRange", SValue::FromFloat(3.0f));
        fire->Set("EffectLifeTime", SValue::FromFloat(1.0f));
        fire->Set("EffectDamage", SValue::FromFloat(7.0f));
        fire->Set("NetworkID", SValue::FromInt(12));
        network->SetPacketSink(&sink);
    }
    void TearDown() override
    {
        // The sink is a member of this fixture, so the network must let go of it before the
        // fixture is destroyed.
        network->SetPacketSink(nullptr);
        network->SetRole(NetworkRole::Offline);
        WeaponFixture::TearDown();
    }
    void CreateMorePlugins() override
    {
        WeaponFixture::CreateMorePlugins();
        CreatePlugin<VolatileMapObject>(root);
    }
    static std::vector<VolatileMapObject*> Objects()
    {
        std::vector<VolatileMapObject*> objects;
        for (PluginNode* node : CopyVolatileObjects())
            if (auto* object = dynamic_cast<VolatileMapObject*>(node))
                objects.push_back(object);
        return objects;
    }
    void Advance(int frames)
    {
        for (int i = 0; i < frames; ++i)
        {
            // The clock counts microseconds and is moved before the frame, so objects see the new
            // time in that same frame. A frame of 1/60 s adds 16666.
            game->SetGameClock(game->GetGameClock() + static_cast<uint64_t>(double(kFrame) * 1e6));
            Frame();
        }
    }

    Weapon* fire = nullptr;
    RecordingSink sink;
};

TEST_F(VolatileMapObjectTest, AWeaponWithoutAnEffectLeavesNothing)
{
    fire->Set("Effect", SValue::FromString("None"));
    Weapon::SpawnGameplayEffect(fire, Vector3{1, 0, 1}, -1.0f, 3, 0);
    Weapon::SpawnGameplayEffect(nullptr, Vector3{1, 0, 1}, -1.0f, 3, 0);
    EXPECT_TRUE(Objects().empty());
    EXPECT_TRUE(scene->GetVolatileObjects().empty());
}

TEST_F(VolatileMapObjectTest, StartTimeZeroStartsHalfASecondLaterAndTheLifeEndsIt)
{
    game->SetGameClock(10000000);
    // A start of 0 means half a second from now: 10000000 + 500000 = 10500000.
    Weapon::SpawnGameplayEffect(fire, Vector3{2, 5, 4}, 0.0f, 3, 0);
    ASSERT_EQ(Objects().size(), 1u);
    VolatileMapObject* object = Objects()[0];
    EXPECT_EQ(object->m_StartTime, 10500000u);
    EXPECT_EQ(object->GetGameplayEffect(), 1);
    EXPECT_FLOAT_EQ(object->GetRange(), 3.0f);
    EXPECT_FLOAT_EQ(object->GetDamage(), 7.0f);
    EXPECT_EQ(object->m_OwnerNetworkID, 3);
    // The clock stands at about 10.467 s, short of the start, and the lifetime is still whole: it
    // does not run down while the effect waits. Four more frames give about 10.533 s.
    Advance(28); // 0.467 s
    EXPECT_FALSE(object->m_Started);
    EXPECT_FLOAT_EQ(object->GetLifeTime(), 1.0f);
    Advance(4);
    EXPECT_TRUE(object->m_Started);
    EXPECT_EQ(Map::GetEffectZones().size(), 1u) << "characters in range feel it while it runs";
    // 62 frames are about 1.03 s, just over the lifetime. The zone goes together with the object.
    Advance(62);
    EXPECT_TRUE(Objects().empty());
    EXPECT_TRUE(Map::GetEffectZones().empty());
}

TEST_F(VolatileMapObjectTest, LifeTimeZeroIsGoneOnTheFirstUpdate)
{
    fire->Set("EffectLifeTime", SValue::FromFloat(0.0f));
    Weapon::SpawnGameplayEffect(fire, Vector3{}, -1.0f, 0, 0);
    ASSERT_EQ(Objects().size(), 1u);
    // The object is listed as soon as it is spawned, before it joins the scene. A lifetime of 0
    // ends it without waiting for its start half a second ahead.
    Frame(); // joins and updates
    Frame();
    EXPECT_TRUE(Objects().empty());
    EXPECT_TRUE(scene->GetVolatileObjects().empty());
}

TEST_F(VolatileMapObjectTest, AClientWaitsForTheHostsPacket)
{
    network->SetRole(NetworkRole::Client);
    // On a client the local call leaves nothing. The object comes from the packet, with the host's
    // start (3.25 s becomes 3250000) and owner.
    Weapon::SpawnGameplayEffect(fire, Vector3{1, 0, 2}, -1.0f, 0, 0);
    EXPECT_TRUE(Objects().empty());
    EXPECT_TRUE(sink.packets.empty());
    const std::vector<uint8_t> packet = Packet21(12, 5, 3.25f, 1.0f, 2.0f);
    EXPECT_TRUE(network->ReceiveGameplayEffect(packet.data(), packet.size()));
    ASSERT_EQ(Objects().size(), 1u);
    EXPECT_EQ(Objects()[0]->m_StartTime, 3250000u);
    EXPECT_EQ(Objects()[0]->m_OwnerNetworkID, 5);
    EXPECT_TRUE(sink.packets.empty()) << "only the host sends";
}

TEST_F(VolatileMapObjectTest, TheHostSendsWhatAClientReadsBack)
{
    network->SetRole(NetworkRole::Host);
    game->SetGameClock(2000000);
    // A negative start given locally also means half a second from now, so 2.0 + 0.5 = 2.5 s goes
    // out.
    Weapon::SpawnGameplayEffect(fire, Vector3{1.5f, 0, -2.5f}, -1.0f, 9, 0);
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(sink.packets[0], Packet21(12, 9, 2.5f, 1.5f, -2.5f));
    // Offline nothing goes out.
    network->SetRole(NetworkRole::Offline);
    // Offline the object is still made, which is why two objects stand against one packet.
    Weapon::SpawnGameplayEffect(fire, Vector3{}, -1.0f, 9, 0);
    EXPECT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(Objects().size(), 2u);
}

TEST_F(VolatileMapObjectTest, ReceivedPacketsAreCheckedBeforeUse)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<std::vector<uint8_t>> bad = {
        {},
        {21},
        Packet21(12, 0, 1.0f, 0.0f, 0.0f), // cut below
        Packet21(99, 0, 1.0f, 0.0f, 0.0f), // no such weapon
        Packet21(12, 0, nan, 0.0f, 0.0f),  // not finite
        Packet21(12, 0, 1.0f, inf, 0.0f),
        Packet21(12, 0, 1.0f, 0.0f, -inf),
    };
    // The index ties this to the third entry of the list above. That packet ends one byte short at
    // 20, and the longer one below has 22; the size must match exactly.
    bad[2].pop_back();
    std::vector<uint8_t> wrongID = Packet21(12, 0, 1.0f, 0.0f, 0.0f);
    wrongID[0] = 22;
    bad.push_back(wrongID);
    std::vector<uint8_t> longer = Packet21(12, 0, 1.0f, 0.0f, 0.0f);
    longer.push_back(0);
    bad.push_back(longer);
    LogCapture log;
    for (const std::vector<uint8_t>& packet : bad)
        EXPECT_FALSE(network->ReceiveGameplayEffect(packet.data(), packet.size()));
    EXPECT_EQ(log.Count("dropped"), static_cast<int>(bad.size()));
    EXPECT_TRUE(Objects().empty());
}

TEST_F(VolatileMapObjectTest, AStartOffTheGameClockIsRefused)
{
    network->SetRole(NetworkRole::Client);
    struct Case
    {
        float start;
        bool spawned;
    };
    // Past what the microsecond clock holds, or before its start: refused with a line. The
    // latest time it holds and the clock's start are taken.
    const Case cases[] = {{3.0e13f, false}, {std::numeric_limits<float>::max(), false}, {-1.0f, false},
                          {1.0e13f, true},  {0.0f, true}};
    for (const Case& c : cases)
    {
        LogCapture log;
        const std::vector<uint8_t> packet = Packet21(12, 5, c.start, 1.0f, 2.0f);
        // True even for a refused start: the packet itself is well formed, and the refusal shows
        // in the log and in the missing object.
        EXPECT_TRUE(network->ReceiveGameplayEffect(packet.data(), packet.size())) << c.start;
        EXPECT_EQ(Objects().size(), c.spawned ? 1u : 0u) << c.start;
        EXPECT_EQ(log.Contains("outside the game clock: dropped"), !c.spawned) << c.start;
        // Restart ends this case's object and the frame after it completes the removal, so each
        // case counts from zero.
        for (VolatileMapObject* object : Objects())
            object->Restart();
        Frame();
    }
    EXPECT_TRUE(Objects().empty());
}

} // namespace
} // namespace Keystone::Test
