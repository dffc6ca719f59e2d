#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "game/actors/Inventory.h"
#include "game/actors/Player.h"
#include "game/ai/AIState.h"
#include "game/combat/Weapon.h"
#include "game/net/ActorPackets.h"
#include "tests/game/actors/ActorsTestSupport.h"
#include "tests/game/ai/AITestSupport.h"
#include "tests/game/net/HostedMission.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{

namespace
{

using namespace ActorPackets;

// The bits of a packet, least significant first from the first byte on.
bool BitAt(const std::vector<uint8_t>& bytes, std::size_t bit)
{
    return ((bytes[bit / 8] >> (bit % 8)) & 1u) != 0;
}

uint32_t BitsAt(const std::vector<uint8_t>& bytes, std::size_t first, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value |= uint32_t(BitAt(bytes, first + i)) << i;
    return value;
}

std::vector<uint8_t> WithFloatAt(std::vector<uint8_t> bytes, std::size_t offset, float value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof(value));
    return bytes;
}

// A sink that keeps what it is handed, from any thread.
struct KeptPackets : IPacketSink
{
    bool SendTo(uint64_t, const uint8_t* data, std::size_t size) override
    {
        Keep(data, size);
        return true;
    }
    std::size_t Broadcast(const uint8_t* data, std::size_t size, uint64_t) override
    {
        Keep(data, size);
        return 1;
    }
    void Keep(const uint8_t* data, std::size_t size)
    {
        std::lock_guard<std::mutex> guard(mutex);
        packets.emplace_back(data, data + size);
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return packets.size();
    }
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> packets;
};

} // namespace

// --- Layouts, without a level ---------------------------------------------------------------------

TEST(ActorPacketLayout, EveryPacketReadsBackWhatWasWritten)
{
    CharacterInput input;
    input.characterID = 70000; // beyond 16 bits
    input.facing = 1.5f;
    input.moving = true;
    input.moveAngle = 4.0f;
    input.x = -200.5f;
    input.z = 311.0f;
    const std::vector<uint8_t> inputBytes = WriteCharacterInput(input);
    EXPECT_EQ(inputBytes.size(), 10u); // 8 + 32 + 7 + 1 + 8 + 12 + 12 bits
    CharacterInput inputBack;
    ASSERT_TRUE(ReadCharacterInput(inputBytes.data(), inputBytes.size(), inputBack));
    EXPECT_EQ(inputBack.characterID, 70000u);
    EXPECT_NEAR(inputBack.facing, 1.5f, kTwoPi / 127.0f);
    EXPECT_TRUE(inputBack.moving);
    EXPECT_NEAR(inputBack.moveAngle, 4.0f, kTwoPi / 255.0f);
    EXPECT_NEAR(inputBack.x, -200.5f, 0.13f);
    EXPECT_NEAR(inputBack.z, 311.0f, 0.13f);

    Damage damage;
    damage.victimID = 0x12345678u;
    damage.damageType = 6;
    damage.directionDegrees = -170;
    damage.weaponID = kNoWeapon;
    damage.damage = 12.5f;
    damage.health = -3.0f;
    const std::vector<uint8_t> damageBytes = WriteDamage(damage);
    EXPECT_EQ(damageBytes.size(), 21u);
    Damage damageBack;
    ASSERT_TRUE(ReadDamage(damageBytes.data(), damageBytes.size(), damageBack));
    EXPECT_EQ(damageBack.victimID, damage.victimID);
    EXPECT_EQ(damageBack.damageType, 6);
    EXPECT_EQ(damageBack.directionDegrees, -170);
    EXPECT_EQ(damageBack.weaponID, kNoWeapon);
    EXPECT_EQ(damageBack.damage, 12.5f);
    EXPECT_EQ(damageBack.health, -3.0f);
    // The melee and charge actions' hit kinds travel too: a creature's claws on another
    // machine's hero.
    for (uint16_t kind : {7, 8})
    {
        Damage melee = damage;
        melee.damageType = kind;
        const std::vector<uint8_t> bytes = WriteDamage(melee);
        ASSERT_TRUE(ReadDamage(bytes.data(), bytes.size(), damageBack)) << kind;
        EXPECT_EQ(damageBack.damageType, kind);
    }

    BloodFX blood;
    blood.victimID = 99;
    blood.direction = 3.0f;
    blood.weaponID = 1234567;
    blood.damage = 7.0f;
    blood.health = 40.0f;
    const std::vector<uint8_t> bloodBytes = WriteBloodFX(blood);
    EXPECT_EQ(bloodBytes.size(), 18u);
    BloodFX bloodBack;
    ASSERT_TRUE(ReadBloodFX(bloodBytes.data(), bloodBytes.size(), bloodBack));
    EXPECT_EQ(bloodBack.victimID, 99u);
    EXPECT_NEAR(bloodBack.direction, 3.0f, kTwoPi / 255.0f);
    EXPECT_EQ(bloodBack.weaponID, 1234567u);
    EXPECT_EQ(bloodBack.damage, 7.0f);
    EXPECT_EQ(bloodBack.health, 40.0f);

    const std::vector<uint8_t> records = {1, 2, 3};
    EXPECT_EQ(WriteAIState(records), (std::vector<uint8_t>{PACKET_AI_STATE, 1, 2, 3}));
}

TEST(ActorPacketLayout, AStandingCharacterSendsNoMoveDirection)
{
    CharacterInput input;
    input.characterID = 5;
    input.moving = false;
    input.moveAngle = 2.0f; // not sent
    const std::vector<uint8_t> bytes = WriteCharacterInput(input);
    EXPECT_EQ(bytes.size(), 9u); // 72 bits
    EXPECT_FALSE(BitAt(bytes, 8 + 32 + 7));
    CharacterInput back;
    ASSERT_TRUE(ReadCharacterInput(bytes.data(), bytes.size(), back));
    EXPECT_FALSE(back.moving);
    EXPECT_EQ(back.moveAngle, 0.0f);
}

TEST(ActorPacketLayout, AnglesTakeTheirDirectionAndWrapIntoOneTurn)
{
    EXPECT_FLOAT_EQ(DirectionAngle(1.0f, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(DirectionAngle(0.0f, 1.0f), kTwoPi / 4.0f);
    EXPECT_FLOAT_EQ(DirectionAngle(0.0f, -1.0f), 3.0f * kTwoPi / 4.0f);
    EXPECT_EQ(DirectionAngle(0.0f, 0.0f), 0.0f);
    EXPECT_EQ(DirectionAngle(std::nanf(""), 1.0f), 0.0f);
    // -pi/2 and 3 pi/2 are the same bits.
    CharacterInput a;
    a.facing = -kTwoPi / 4.0f;
    CharacterInput b;
    b.facing = 3.0f * kTwoPi / 4.0f;
    EXPECT_EQ(WriteCharacterInput(a), WriteCharacterInput(b));
    // The quantised position: 0 is step 2048 of 4095.
    CharacterInput origin;
    const std::vector<uint8_t> bytes = WriteCharacterInput(origin);
    EXPECT_EQ(BitsAt(bytes, 8 + 32 + 8, 12), 2048u);
}

// Bits 3 and 7 set, only action 7 with parameters: bit 0 (no parameters for 3), bit 1, then
// action 7's two words, lowest byte first.
TEST(ActorPacketLayout, ActorFlagsCarryTheParametersOfTheActionsThatHaveThem)
{
    ActorFlags flags;
    flags.characterID = 77;
    flags.mask = (1ull << 3) | (1ull << 7);
    flags.params[7].words[0] = 0x04030201u;
    flags.params[7].words[1] = 0x08070605u;
    const std::vector<uint8_t> bytes = WriteActorFlags(flags);
    const std::size_t after = 8 + 32 + 64;
    EXPECT_FALSE(BitAt(bytes, after));
    EXPECT_TRUE(BitAt(bytes, after + 1));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(BitsAt(bytes, after + 2 + 8 * i, 8), uint32_t(i + 1)) << i;
    EXPECT_EQ(bytes.size(), (after + 2 + 64 + 7) / 8);

    ActorFlags back;
    ASSERT_TRUE(ReadActorFlags(bytes.data(), bytes.size(), back));
    EXPECT_EQ(back.mask, flags.mask);
    EXPECT_EQ(back.params[3], ActionParam{});
    EXPECT_EQ(back.params[7], flags.params[7]);
}

// Every packet cut anywhere is dropped, as are non-finite numbers, unknown damage types and
// another packet's id.
TEST(ActorPacketLayout, HostileBytesAreDroppedAndLogged)
{
    LogCapture log;
    CharacterInput input;
    input.moving = true;
    ActorFlags flags;
    flags.mask = ~0ull;
    flags.params[51].words[1] = 9;
    const std::vector<uint8_t> packets[] = {WriteCharacterInput(input), WriteActorFlags(flags), WriteDamage({}),
                                            WriteBloodFX({})};
    for (const std::vector<uint8_t>& whole : packets)
    {
        for (std::size_t size = 0; size < whole.size(); ++size)
        {
            CharacterInput i;
            ActorFlags f;
            Damage d;
            BloodFX b;
            EXPECT_FALSE(ReadCharacterInput(whole.data(), size, i)) << int(whole[0]) << " " << size;
            EXPECT_FALSE(ReadActorFlags(whole.data(), size, f)) << int(whole[0]) << " " << size;
            EXPECT_FALSE(ReadDamage(whole.data(), size, d)) << int(whole[0]) << " " << size;
            EXPECT_FALSE(ReadBloodFX(whole.data(), size, b)) << int(whole[0]) << " " << size;
        }
    }
    EXPECT_FALSE(ReceivePacket(nullptr, 0));

    const std::vector<uint8_t> damage = WriteDamage({});
    const std::vector<uint8_t> blood = WriteBloodFX({});
    Damage d;
    BloodFX b;
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        EXPECT_FALSE(ReadDamage(WithFloatAt(damage, 13, bad).data(), damage.size(), d));
        EXPECT_FALSE(ReadDamage(WithFloatAt(damage, 17, bad).data(), damage.size(), d));
    }
    // The blood packet's floats start after its 8-bit angle: bit 80, byte 10.
    EXPECT_FALSE(ReadBloodFX(WithFloatAt(blood, 10, -std::numeric_limits<float>::infinity()).data(), blood.size(), b));
    EXPECT_TRUE(log.Contains("not finite"));

    for (uint16_t type : {9, 0xFFFF})
    {
        Damage typed;
        typed.damageType = type;
        const std::vector<uint8_t> bytes = WriteDamage(typed);
        EXPECT_FALSE(ReadDamage(bytes.data(), bytes.size(), d)) << type;
    }
    EXPECT_TRUE(log.Contains("unknown damage type"));
    EXPECT_FALSE(ReadDamage(blood.data(), blood.size(), d));
    EXPECT_TRUE(log.Contains("another packet's id"));
}

TEST(ActorPacketLayout, AReaderThatMeetsNoCharacterReadsNoFurther)
{
    LogCapture log;
    const std::vector<uint8_t> whole = WriteCharacterInput({});
    // The id alone (what follows cut away) stops at the lookup, not at the missing fields.
    for (std::size_t size : {std::size_t(5), whole.size()})
    {
        CharacterInput input;
        bool stopped = false;
        EXPECT_FALSE(ReadCharacterInput(whole.data(), size, input, [](uint32_t) { return false; }, &stopped));
        EXPECT_TRUE(stopped) << size;
    }
    const std::vector<uint8_t> flags = WriteActorFlags({});
    ActorFlags f;
    bool stopped = false;
    EXPECT_FALSE(ReadActorFlags(flags.data(), 5, f, [](uint32_t) { return false; }, &stopped));
    EXPECT_TRUE(stopped);
    EXPECT_EQ(log.Count("not a character"), 3);
    EXPECT_FALSE(log.Contains("cut short"));
}

// --- Senders and handlers in a level -------------------------------------------------------------

// Players and weapons in a level on fixed frames; the network records what it is handed.
class ActorPacketsTest : public ActorsSceneFixture
{
protected:
    ActorPacketsTest() : ActorsSceneFixture({.players = true, .weapons = true}) {}

    void SetUp() override
    {
        ActorsSceneFixture::SetUp();
        scripts->RunNow(kScorelessPlayersScript, nullptr);
    }
    void TearDown() override
    {
        network->SetRecording(false);
        network->SetPacketSink(nullptr);
        network->SetSession(false, false);
        ActorsSceneFixture::TearDown();
    }
    Character* Creature(const char* name, int32_t networkID, const Vector3& pos = {})
    {
        return JoinCreature<Character>("Character", name, 5, networkID, pos);
    }
    // The packets handed over while recording, of that id.
    std::vector<std::vector<uint8_t>> Sent(uint8_t id) const
    {
        std::vector<std::vector<uint8_t>> found;
        for (const std::vector<uint8_t>& packet : network->GetSentPackets())
            if (!packet.empty() && packet[0] == id)
                found.push_back(packet);
        return found;
    }

};

TEST_F(ActorPacketsTest, CharacterInputMovesTheRemoteCopy)
{
    Character* c = Creature("Walker", 70000);
    CharacterInput input;
    input.characterID = 70000;
    input.facing = kTwoPi / 4.0f; // along +z
    input.moving = true;
    input.moveAngle = 0.0f; // along +x
    input.x = 12.0f;
    input.z = -30.0f;
    const std::vector<uint8_t> bytes = WriteCharacterInput(input);
    ASSERT_TRUE(ReceivePacket(bytes.data(), bytes.size()));
    const CharacterActions& actions = c->GetActions();
    EXPECT_TRUE(actions.IsReceivedMoving());
    EXPECT_NEAR(actions.GetReceivedFacing().x, 0.0f, 0.03f);
    EXPECT_NEAR(actions.GetReceivedFacing().y, 1.0f, 0.03f);
    EXPECT_NEAR(actions.GetReceivedMove().x, 1.0f, 0.01f);
    EXPECT_TRUE(c->IsNetworkTargetValid());
    EXPECT_NEAR(c->GetNetworkTarget().x, 12.0f, 0.13f);
    EXPECT_NEAR(c->GetNetworkTarget().y, -30.0f, 0.13f);

    input.moving = false;
    const std::vector<uint8_t> standing = WriteCharacterInput(input);
    ASSERT_TRUE(ReceivePacket(standing.data(), standing.size()));
    EXPECT_FALSE(actions.IsReceivedMoving());
    EXPECT_EQ(actions.GetReceivedMove().x, 0.0f);
    EXPECT_EQ(actions.GetReceivedMove().y, 0.0f);

    // An actor that is not a character is not touched.
    AddGameActor("GameActor", "Crate", 71);
    input.characterID = 71;
    const std::vector<uint8_t> crate = WriteCharacterInput(input);
    EXPECT_FALSE(ReceivePacket(crate.data(), crate.size()));
}

// A player's move vector shorter than about 0.316 (squared length 0.1) sends moving 0 and no
// move direction, even while its move action runs.
TEST_F(ActorPacketsTest, APlayerBarelyPushingTheStickSendsNoMove)
{
    network->SetRecording(true);
    auto* player = JoinCreature<Player>("Player", "Hero", 96, 20, Vector3{3, 0, 4});
    CharacterActions& actions = player->GetActions();
    actions.SetRunning(CharacterActions::ACTION_MOVE, true);
    struct Case
    {
        float length;
        bool moving;
    };
    for (const Case& k : {Case{0.3f, false}, Case{0.32f, true}, Case{1.0f, true}})
    {
        network->SetRecording(true);
        actions.moveDirection = Vector2{0.0f, k.length};
        network->SendCharacterState(player);
        const auto sent = Sent(PACKET_CHARACTER_INPUT);
        ASSERT_EQ(sent.size(), 1u) << k.length;
        CharacterInput back;
        ASSERT_TRUE(ReadCharacterInput(sent[0].data(), sent[0].size(), back));
        EXPECT_EQ(back.moving, k.moving) << k.length;
        EXPECT_EQ(sent[0].size(), k.moving ? 10u : 9u) << k.length;
        EXPECT_EQ(back.characterID, 20u);
        EXPECT_NEAR(back.x, 3.0f, 0.13f);
        EXPECT_NEAR(back.z, 4.0f, 0.13f);
    }
}

// The sender takes each running action's parameters; the receiver requests every action of the
// mask, with its parameters or zero ones.
TEST_F(ActorPacketsTest, ActorFlagsRequestTheActionsWithTheirParameters)
{
    network->SetRecording(true);
    Character* sender = Creature("Shooter", 30);
    const uint32_t words[2] = {0xAABBCCDDu, 0x11223344u};
    actionsManager->Clear();
    actionsManager->RegisterModel(5);
    ASSERT_NE(actionsManager->RegisterAction(CharacterActions::ACTION_HIT_REACTION, 5), nullptr);
    actionsManager->SortActions();
    actionsManager->Initialize();
    sender->GetActions().RequestWords(CharacterActions::ACTION_HIT_REACTION, words);
    sender->GetActions().Start(CharacterActions::ACTION_HIT_REACTION); // with the request's parameters
    ASSERT_TRUE(sender->GetActions().IsRunning(CharacterActions::ACTION_HIT_REACTION));
    const uint64_t mask = (1ull << 3) | (1ull << CharacterActions::ACTION_HIT_REACTION);
    network->SendActionState(30, mask);
    const auto sent = Sent(PACKET_ACTOR_FLAGS);
    ASSERT_EQ(sent.size(), 1u);
    ActorFlags flags;
    ASSERT_TRUE(ReadActorFlags(sent[0].data(), sent[0].size(), flags));
    EXPECT_EQ(flags.params[3], ActionParam{});
    EXPECT_EQ(flags.params[CharacterActions::ACTION_HIT_REACTION].words[0], words[0]);
    EXPECT_EQ(flags.params[CharacterActions::ACTION_HIT_REACTION].words[1], words[1]);

    Character* copy = Creature("Copy", 31);
    flags.characterID = 31;
    const std::vector<uint8_t> bytes = WriteActorFlags(flags);
    ASSERT_TRUE(ReceivePacket(bytes.data(), bytes.size()));
    const CharacterActions& actions = copy->GetActions();
    EXPECT_EQ(actions.GetReceivedRequestMask(), mask);
    ASSERT_NE(actions.FindRequestParam(3), nullptr);
    EXPECT_EQ(*actions.FindRequestParam(3), ActionParam{});
    ASSERT_NE(actions.FindRequestParam(CharacterActions::ACTION_HIT_REACTION), nullptr);
    EXPECT_EQ(*actions.FindRequestParam(CharacterActions::ACTION_HIT_REACTION),
              flags.params[CharacterActions::ACTION_HIT_REACTION]);
}

// DAMAGE without a weapon carries "none", which names none of the weapons that have no network
// id either; the victim takes the reported damage and health, and nothing is sent back.
TEST_F(ActorPacketsTest, DamageWithoutAWeaponFindsNone)
{
    Resource* unnumbered = weapons->CreateResource("Weapon", "Unnumbered");
    ASSERT_NE(unnumbered, nullptr);
    network->SetRecording(true);
    Character* victim = Creature("Victim", 40);
    network->SendDamage(40, 2, 90.0f, -1, 25.0f, 75.0f);
    const auto sent = Sent(PACKET_DAMAGE);
    ASSERT_EQ(sent.size(), 1u);
    Damage damage;
    ASSERT_TRUE(ReadDamage(sent[0].data(), sent[0].size(), damage));
    EXPECT_EQ(damage.weaponID, kNoWeapon);
    EXPECT_EQ(damage.directionDegrees, 90);

    network->SetRecording(true);
    ASSERT_TRUE(ReceivePacket(sent[0].data(), sent[0].size()));
    EXPECT_EQ(victim->GetHealth(), 75.0f);
    EXPECT_TRUE(network->GetSentPackets().empty());
    EXPECT_TRUE(network->GetSent().empty());
}

TEST_F(ActorPacketsTest, BloodFXAppliesTheReportedHitFromItsDirection)
{
    network->SetRecording(true);
    Resource* gun = weapons->CreateResource("Weapon", "Gun");
    gun->Set("NetworkID", SValue::FromInt(9));
    Character* victim = Creature("Victim", 50);
    // A yaw of 90 degrees is the direction +x.
    network->SendBloodFX(50, 90.0f, 9, 10.0f, 60.0f);
    const auto sent = Sent(PACKET_BLOOD_FX);
    ASSERT_EQ(sent.size(), 1u);
    BloodFX blood;
    ASSERT_TRUE(ReadBloodFX(sent[0].data(), sent[0].size(), blood));
    EXPECT_NEAR(blood.direction, 0.0f, 0.03f);
    EXPECT_EQ(blood.weaponID, 9u);

    network->SetRecording(true);
    ASSERT_TRUE(ReceivePacket(sent[0].data(), sent[0].size()));
    EXPECT_EQ(victim->GetHealth(), 60.0f);
    EXPECT_TRUE(Sent(PACKET_DAMAGE).empty());
    EXPECT_TRUE(Sent(PACKET_BLOOD_FX).empty());
}

TEST_F(ActorPacketsTest, BodyHeatAndRefreshEventsReachTheirCharacter)
{
    network->SetRecording(true);
    Character* c = Creature("Warm", 60);
    network->SendBodyHeat(60, 42.5f);
    const auto sent = Sent(NetworkManager::PACKET_GAME_EVENT);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][1], EVENT_BODY_HEAT);

    uint32_t heatBits = 0;
    const float heat = 42.5f;
    std::memcpy(&heatBits, &heat, sizeof(heat));
    c->SetBodyHeat(-20.0f);
    ASSERT_TRUE(ReceiveEvent(EVENT_BODY_HEAT, 60u | (uint64_t(heatBits) << 32)));
    EXPECT_EQ(c->GetBodyHeat(), 42.5f);
    const float nan = std::nanf("");
    std::memcpy(&heatBits, &nan, sizeof(nan));
    EXPECT_FALSE(ReceiveEvent(EVENT_BODY_HEAT, 60u | (uint64_t(heatBits) << 32)));
    EXPECT_EQ(c->GetBodyHeat(), 42.5f);

    ASSERT_TRUE(ReceiveEvent(EVENT_ACTIONS_REFRESHED, 60u | (uint64_t(1u << 5) << 32)));
    EXPECT_EQ(c->GetActions().GetReceivedRefreshMask(), 1ull << 5);
    EXPECT_FALSE(ReceiveEvent(EVENT_ACTIONS_REFRESHED, 61u));
    EXPECT_FALSE(ReceiveEvent(9, 60u));
}

// A player's character is its slot owner's to move; every other character the host's.
TEST_F(ActorPacketsTest, OnlyTheControllingMachineSpeaksForACharacter)
{
    constexpr uint64_t kHostID = 500;
    constexpr uint64_t kOwner = 501;
    constexpr uint64_t kOther = 502;
    auto* player = JoinCreature<Player>("Player", "Hero", 96, 20);
    game->GetPlayerSlot(1).character = player;
    game->GetPlayerSlot(1).characterType = PlayerSlot::kFirstPlayer;
    game->GetPlayerSlot(1).ownerId = kOwner;
    Creature("Zombie", 21);
    AddGameActor("GameActor", "Crate", 22);
    struct Case
    {
        uint64_t sender;
        uint32_t id;
        bool controls;
    };
    for (const Case& k : {Case{kOwner, 20, true}, Case{kOther, 20, false}, Case{kHostID, 20, false},
                          Case{kHostID, 21, true}, Case{kOwner, 21, false}, Case{kHostID, 22, false},
                          Case{kHostID, 23, false}})
        EXPECT_EQ(SenderControls(k.sender, k.id, kHostID), k.controls) << k.sender << " " << k.id;

    uint32_t id = 0;
    ActorFlags flags;
    flags.characterID = 70001;
    const std::vector<uint8_t> bytes = WriteActorFlags(flags);
    ASSERT_TRUE(PacketCharacterID(bytes.data(), bytes.size(), id));
    EXPECT_EQ(id, 70001u);
    EXPECT_FALSE(PacketCharacterID(bytes.data(), 4, id));
}

// The host drops a client's input for a character it does not have (gone since the input left,
// or not made here yet: two machines' paces) without a word, and still logs the first input that
// names a character of another's.
TEST_F(ActorPacketsTest, AnInputForACharacterNotHereIsDroppedQuietlyAndAForgedOneStillLogged)
{
    constexpr uint64_t kHostID = 600;
    constexpr uint64_t kOwner = 601;
    constexpr uint64_t kOther = 602;
    auto* player = JoinCreature<Player>("Player", "Hero", 96, 20);
    game->GetPlayerSlot(1).character = player;
    game->GetPlayerSlot(1).characterType = PlayerSlot::kFirstPlayer;
    game->GetPlayerSlot(1).ownerId = kOwner;
    network->SetLocalUserID(kHostID);
    network->SetSession(true, true);
    network->SetInGame(true);
    for (const uint64_t id : {kHostID, kOwner, kOther})
    {
        NetworkManager::TableBoardEntry entry;
        entry.steamID = id;
        entry.name = "P" + std::to_string(id);
        entry.state = 2;
        ASSERT_TRUE(network->AddPlayer(entry));
    }
    LogCapture log;
    CharacterInput input;
    input.characterID = 77; // no character of that id here
    const std::vector<uint8_t> absent = WriteCharacterInput(input);
    EXPECT_FALSE(network->DispatchPacket(kOther, absent.data(), absent.size()));
    EXPECT_FALSE(log.Contains("dropped")) << "an input for a character not here is no forgery";
    input.characterID = 20; // the owner's hero
    const std::vector<uint8_t> forged = WriteCharacterInput(input);
    EXPECT_FALSE(network->DispatchPacket(kOther, forged.data(), forged.size()));
    EXPECT_TRUE(log.Contains("packet 1 from 25a dropped: names a character the sender does not control"));
    network->SetInGame(false);
}

// A client reports the hits of its own character: the host takes one by its damage, counted from
// the victim's health here whatever health the report claims, and by no more than the largest
// hit that character can deal (its weapons, its melee and charge actions). Anything else is
// dropped, logged, and never passed on.
TEST_F(ActorPacketsTest, AClientsHitsStayWithinWhatItsOwnCharacterCanDeal)
{
    constexpr uint64_t kHostID = 700;
    constexpr uint64_t kOwner = 701; // Hero, with a 25-point gun
    constexpr uint64_t kMate = 702;  // Mate, bare-handed: its melee's 10 points
    constexpr uint64_t kIdle = 703;  // in the table, without a character
    Resource* gun = MakePlainWeapon(weapons, "Gun");
    ASSERT_NE(gun, nullptr);
    gun->Set("NetworkID", SValue::FromInt(9));
    gun->Set("Damage", SValue::FromFloat(25.0f));
    // The players on their side (1), the creature on its own (0), as a mission has them.
    auto* hero = JoinCreature<Player>("Player", "Hero", 96, 20, {}, 1);
    auto* mate = JoinCreature<Player>("Player", "Mate", 97, 21, {}, 1);
    ASSERT_GE(hero->SetWeaponSlot(gun, 0, true), 0);
    Character* boss = Creature("Boss", 30);
    HostMission(*game, *network, kHostID, {{1, hero, kOwner}, {2, mate, kMate}}, {kHostID, kOwner, kMate, kIdle});
    ASSERT_FALSE(HasFatalFailure());
    auto damage = [](uint32_t victim, float amount, float after)
    {
        Damage d;
        d.victimID = victim;
        d.damage = amount;
        d.health = after;
        return WriteDamage(d);
    };
    auto blood = [](uint32_t victim, float amount, float after)
    {
        BloodFX b;
        b.victimID = victim;
        b.weaponID = 9;
        b.damage = amount;
        b.health = after;
        return WriteBloodFX(b);
    };
    struct Case
    {
        const char* what;
        uint64_t sender;
        Character* victim;
        float before;
        std::vector<uint8_t> packet;
        bool taken;
        std::optional<float> health = {}; // the victim's health after a hit taken; none: the reported one
    };
    const Case cases[] = {
        {"a gun's hit", kOwner, boss, 100.0f, damage(30, 20.0f, 80.0f), true},
        {"a gun's hit as a weapon hit", kOwner, boss, 100.0f, blood(30, 25.0f, 75.0f), true},
        {"a bare hand's hit", kMate, boss, 100.0f, damage(30, 10.0f, 90.0f), true},
        // A report is its damage: the health it claims sets nothing.
        {"a boss kept at full health", kOwner, boss, 40.0f, damage(30, 0.0f, 100.0f), true, 40.0f},
        {"a heal", kOwner, boss, 40.0f, damage(30, -20.0f, 60.0f), false},
        {"a weapon hit that heals", kOwner, boss, 40.0f, blood(30, 0.0f, 100.0f), true, 40.0f},
        {"a kill at once", kOwner, boss, 100.0f, damage(30, 1000.0f, -900.0f), false},
        {"a small hit that empties the health", kOwner, boss, 100.0f, damage(30, 20.0f, 0.0f), true, 80.0f},
        {"another player killed at once", kOwner, mate, 100.0f, blood(21, 100.0f, 0.0f), false},
        {"more than bare hands deal", kMate, boss, 100.0f, damage(30, 20.0f, 80.0f), false},
        {"a hit without a character", kIdle, boss, 100.0f, damage(30, 5.0f, 95.0f), false},
        {"a finishing hit", kOwner, boss, 10.0f, damage(30, 25.0f, -15.0f), true},
        // Both players struck it: the sender saw 100 when the host's blow had left 50.
        {"a hit on a victim another's blow lowered", kOwner, boss, 50.0f, damage(30, 20.0f, 80.0f), true, 30.0f},
        {"a weapon hit on a victim another's blow lowered", kOwner, boss, 50.0f, blood(30, 25.0f, 75.0f), true,
         25.0f},
        {"a late finishing hit", kOwner, boss, 10.0f, damage(30, 20.0f, 80.0f), true, -10.0f},
    };
    LogCapture log;
    for (const Case& c : cases)
    {
        c.victim->SetHealth(c.before, 100.0f);
        network->SetRecording(true);
        network->DispatchPacket(c.sender, c.packet.data(), c.packet.size());
        BloodFX b;
        Damage d;
        const float after = c.packet[0] == PACKET_DAMAGE
                                ? (ReadDamage(c.packet.data(), c.packet.size(), d), d.health)
                                : (ReadBloodFX(c.packet.data(), c.packet.size(), b), b.health);
        const float expected = c.health.value_or(std::min(after, 100.0f));
        EXPECT_EQ(c.victim->GetHealth(), c.taken ? expected : c.before) << c.what;
        const std::vector<std::vector<uint8_t>> sent = Sent(c.packet[0]);
        ASSERT_EQ(sent.size(), c.taken ? 1u : 0u) << c.what << ": passed on";
        // What goes on to the others is what the host applied.
        if (c.taken && sent[0][0] == PACKET_DAMAGE)
            EXPECT_TRUE(ReadDamage(sent[0].data(), sent[0].size(), d) && d.health == expected) << c.what;
        else if (c.taken)
            EXPECT_TRUE(ReadBloodFX(sent[0].data(), sent[0].size(), b) && b.health == expected) << c.what;
    }
    EXPECT_TRUE(log.Contains("packet 4 from 2bd dropped"));
    EXPECT_TRUE(log.Contains("packet 5 from 2bd dropped"));
    EXPECT_TRUE(log.Contains("packet 4 from 2be dropped"));
    network->SetInGame(false);
    for (int32_t i = 1; i <= 2; ++i)
        game->GetPlayerSlot(i) = PlayerSlot();
}

namespace
{

uint64_t g_ActorPacketsPathClock = 0;

} // namespace

class ActorPacketsAITest : public AIFixture
{
};

// Packet 2 hands its records to the AI state with the AI manager's clock (a rebuilt path's time).
TEST_F(ActorPacketsAITest, AIStateTravelsAsPacketTwoWithTheAIManagersClock)
{
    Character* a = Spawn("A", 10, -20);
    AIController* ca = AI(a);
    ASSERT_NE(ca, nullptr);
    AIState::PathHooks hooks;
    hooks.describe = [](AIController&, uint32_t& start, uint32_t& end) {
        start = 5;
        end = 6;
        return true;
    };
    hooks.rebuild = [](AIController&, uint32_t, uint32_t, uint64_t clock) { g_ActorPacketsPathClock = clock; };
    AIState::SetPathHooks(hooks);
    int dummyPath = 0; // the controller only hands the record to the hooks
    ca->SetPath(reinterpret_cast<PathRecord*>(&dummyPath));
    ca->GetTarget().SetPosition({-7.5f, 100.25f}, AITarget::KIND_POSITION);
    const std::vector<uint8_t> packet = WriteAIState(AIState::Write({ca}));
    ca->GetTarget().Clear();
    ai->SetClockUs(4242);
    g_ActorPacketsPathClock = 0;

    EXPECT_TRUE(ReceivePacket(packet.data(), packet.size()));
    EXPECT_EQ(ca->GetTarget().GetKind(), AITarget::KIND_POSITION);
    EXPECT_EQ(g_ActorPacketsPathClock, 4242u);
    const std::vector<uint8_t> cut(packet.begin(), packet.end() - 1);
    EXPECT_FALSE(ReceivePacket(cut.data(), cut.size()));
    ca->SetPath(nullptr);
    AIState::SetPathHooks({});
}

// The AI's path task sends from its own thread while the main thread changes the session: the
// task reads only the guarded copy, and sends only as host with a sink.
TEST_F(ActorPacketsTest, AIStateGoesOutFromAnotherThreadOnlyAsHost)
{
    KeptPackets kept;
    network->SetPacketSink(&kept);
    network->SetRole(NetworkRole::Client);
    const std::vector<uint8_t> records = {0, 0};
    network->SendAIState(records);
    EXPECT_EQ(kept.Count(), 0u);
    network->SetRole(NetworkRole::Host);
    EXPECT_TRUE(network->CanSendAIState());

    std::atomic<bool> done{false};
    std::thread task([&] {
        for (int i = 0; i < 200; ++i)
            network->SendAIState(records);
        done = true;
    });
    while (!done)
    {
        network->SetRole(NetworkRole::Client);
        network->SetRole(NetworkRole::Host);
    }
    task.join();
    // How many went out while the role flickered depends on the threads' timing (under a
    // sanitiser's slowdown possibly none); every one went out whole.
    const std::size_t count = kept.Count();
    EXPECT_LE(count, 200u);
    // Once the host stands still, the task's next send goes out, and counts in the traffic the
    // overlay shows like any other packet.
    network->SetRole(NetworkRole::Host);
    const uint32_t sentBefore = network->GetPacketsSent();
    std::thread([&] { network->SendAIState(records); }).join();
    ASSERT_EQ(kept.Count(), count + 1);
    EXPECT_EQ(network->GetPacketsSent(), sentBefore + 1);
    for (const std::vector<uint8_t>& packet : kept.packets)
        EXPECT_EQ(packet, (std::vector<uint8_t>{PACKET_AI_STATE, 0, 0}));
    network->SetPacketSink(nullptr);
    EXPECT_FALSE(network->CanSendAIState());
}

} // namespace Keystone::Test
