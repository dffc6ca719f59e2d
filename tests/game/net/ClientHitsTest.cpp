// The host takes a client's reports of its own character's hits (DAMAGE and BLOOD_FX) through its
// packet loop, as the bytes come: each hit by its damage, counted from the victim's health here,
// no larger than what the sender's character can deal that victim now, and no faster than its
// weapons deal it. Its refusals are logged once a sender, packet and reason, with the count of
// repeats at most every ten seconds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernel/ScriptValue.h"
#include "game/actors/Player.h"
#include "game/actors/PowerUp.h"
#include "game/combat/Weapon.h"
#include "game/net/ActorPackets.h"
#include "game/net/ClientHits.h"
#include "tests/game/actors/ActorsTestSupport.h"
#include "tests/game/net/HostedMission.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{
namespace
{

using namespace ActorPackets;

constexpr uint64_t kHitHost = 800;
constexpr uint64_t kHitAnn = 801;  // a pistol and grenades
constexpr uint64_t kHitBob = 802;  // bare hands
constexpr uint64_t kHitIdle = 803; // in the table, without a character

// The demo's network ids of its weapons.
constexpr uint32_t kHitPistolID = 1;
constexpr uint32_t kHitUltraID = 3;
constexpr uint32_t kHitBlastID = 14;

std::vector<uint8_t> HitHex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::vector<uint8_t> HitDamage(uint32_t victim, float amount, float after, uint16_t type = 0)
{
    Damage d;
    d.victimID = victim;
    d.damageType = type;
    d.damage = amount;
    d.health = after;
    return WriteDamage(d);
}

std::vector<uint8_t> HitBlood(uint32_t victim, uint32_t weapon, float amount, float after)
{
    BloodFX b;
    b.victimID = victim;
    b.weaponID = weapon;
    b.damage = amount;
    b.health = after;
    return WriteBloodFX(b);
}

int64_t ReadHitClock(void* context)
{
    return *static_cast<int64_t*>(context);
}

} // namespace

// The demo's party in a level: the host's player (220), Ann's with the pistol and the grenade,
// Bob's bare-handed, walkers of the creatures' side; the host's network keeps what it passes on.
class ClientHitsTest : public ActorsSceneFixture
{
protected:
    ClientHitsTest() : ActorsSceneFixture({.players = true, .weapons = true}) {}

    void SetUp() override
    {
        ActorsSceneFixture::SetUp();
        scripts->RunNow(kScorelessPlayersScript, nullptr);
        PowerUp::ResetDefinitions();
        network->SetClock({&ReadHitClock, &nowUs, 1000000});
        // The demo's weapons: the pistol and the grenade strike the other side only.
        pistol = Weapon("Desert_Eagle", kHitPistolID, 25.0f);
        pistol->Set("RateOfFire", SValue::FromFloat(240.0f));
        blast = Weapon("Explosion", kHitBlastID, 150.0f);
        blast->Set("WeaponType", SValue::FromInt(::Weapon::WT_EXPLOSION));
        Resource* grenade = Weapon("Grenade", 13, 0.0f);
        grenade->Set("WeaponType", SValue::FromInt(::Weapon::WT_MESH));
        grenade->Set("RateOfFire", SValue::FromFloat(60.0f));
        grenade->Set("SubWeapon", SValue::FromObject(blast));
        Resource* ultra = Weapon("DemoUltraBlast", kHitUltraID, 500.0f);
        ultra->Set("WeaponType", SValue::FromInt(::Weapon::WT_EXPLOSION));
        ultra->Set("UltraWeapon", SValue::FromBool(true));

        host = JoinCreature<Player>("Player", "Host", 96, 220, {}, 1);
        ann = JoinCreature<Player>("Player", "Ann", 98, 176, {}, 1);
        bob = JoinCreature<Player>("Player", "Bob", 97, 177, {}, 1);
        ASSERT_GE(ann->SetWeaponSlot(pistol, 0, true), 0);
        ann->Set("Grenade", SValue::FromObject(grenade));
        walker = JoinCreature<Character>("Character", "Walker", 5, 225, {}, 0);
        HostMission(*game, *network, kHitHost, {{0, host, kHitHost}, {1, ann, kHitAnn}, {2, bob, kHitBob}},
                    {kHitHost, kHitAnn, kHitBob, kHitIdle});
    }
    void TearDown() override
    {
        network->SetInGame(false);
        network->SetRecording(false);
        network->Disconnect();
        network->SetLocalUserID(0);
        network->SetClock(Timer::MonotonicClock());
        for (int32_t i = 0; i < 3; ++i)
            game->GetPlayerSlot(i) = PlayerSlot();
        PowerUp::ResetDefinitions();
        ActorsSceneFixture::TearDown();
    }

    Resource* Weapon(const char* name, uint32_t networkID, float damage)
    {
        Resource* weapon = weapons->CreateResource("Weapon", name);
        EXPECT_NE(weapon, nullptr);
        weapon->Set("NetworkID", SValue::FromInt(static_cast<int32_t>(networkID)));
        weapon->Set("Damage", SValue::FromFloat(damage));
        weapon->Set("RepelForce", SValue::FromFloat(0.0f));
        return weapon;
    }
    Character* Walker(const char* name, int32_t networkID)
    {
        return JoinCreature<Character>("Character", name, 5, networkID, {}, 0);
    }
    // The bytes through the host's packet loop from the sender; answers the packets the host
    // passed on to the others.
    std::vector<std::vector<uint8_t>> Receive(uint64_t sender, const std::vector<uint8_t>& bytes)
    {
        network->SetRecording(true);
        network->DispatchPacket(sender, bytes.data(), bytes.size());
        std::vector<std::vector<uint8_t>> passed;
        for (const std::vector<uint8_t>& packet : network->GetSentPackets())
        {
            if (!packet.empty() && (packet[0] == PACKET_DAMAGE || packet[0] == PACKET_BLOOD_FX))
                passed.push_back(packet);
        }
        return passed;
    }
    // The health a packet passed on tells.
    static float HealthIn(const std::vector<uint8_t>& packet)
    {
        Damage d;
        BloodFX b;
        if (packet[0] == PACKET_DAMAGE)
            return ReadDamage(packet.data(), packet.size(), d) ? d.health : -1e9f;
        return ReadBloodFX(packet.data(), packet.size(), b) ? b.health : -1e9f;
    }
    // Ann's character's reach on the victim now.
    Character::HitReach AnnsReach(const Character& victim) const
    {
        return ann->GetHitReach(victim, ann->GetHitMeans());
    }

    int64_t nowUs = 1000000;
    Resource* pistol = nullptr;
    Resource* blast = nullptr;
    Player* host = nullptr;
    Player* ann = nullptr;
    Player* bob = nullptr;
    Character* walker = nullptr;
};

// One report at a time, each after a pause that leaves every budget full: a hit lands by its own
// damage whatever health it claims, within what the sender's character deals that victim.
TEST_F(ClientHitsTest, AHitLandsByItsDamageWithinWhatTheSendersCharacterDeals)
{
    struct Case
    {
        const char* what;
        uint64_t sender;
        Character* victim;
        float before;
        std::vector<uint8_t> bytes;
        float after; // the victim's health after (the same as before: refused)
        bool taken;
    };
    const Case cases[] = {
        // The forged kill: victim 220, damage 10, health after 0. Ann's weapons and melee spare
        // her own side, and her grenade is no weapon of the host's player's enemies.
        {"the kill packet on the host's player", kHitAnn, host, 152.0f,
         HitHex("04dc00000000000000ffffffff0000204100000000"), 152.0f, false},
        {"the kill packet on the other client's player", kHitAnn, bob, 176.0f, HitDamage(177, 10.0f, 0.0f),
         176.0f, false},
        {"the kill packet on a walker", kHitAnn, walker, 60.0f, HitDamage(225, 10.0f, 0.0f), 50.0f, true},
        {"the kill packet's blood on a walker", kHitAnn, walker, 60.0f,
         HitHex("05e100000000ffffffff0000a04000000000"), 55.0f, true},
        {"a pistol shot", kHitAnn, walker, 60.0f, HitBlood(225, kHitPistolID, 25.0f, 35.0f), 35.0f, true},
        // The host's own blow had left 30 when Ann's arrived, which saw 60.
        {"a shot at a walker another's blow lowered", kHitAnn, walker, 30.0f,
         HitBlood(225, kHitPistolID, 25.0f, 35.0f), 5.0f, true},
        {"a finishing shot", kHitAnn, walker, 10.0f, HitBlood(225, kHitPistolID, 25.0f, -15.0f), -15.0f,
         true},
        {"a grenade's blast", kHitAnn, walker, 60.0f, HitBlood(225, kHitBlastID, 150.0f, -90.0f), -90.0f,
         true},
        {"more than the grenade deals", kHitAnn, walker, 60.0f, HitBlood(225, kHitBlastID, 200.0f, -140.0f),
         60.0f, false},
        {"the ultra's blast while no ultra runs", kHitAnn, walker, 60.0f,
         HitBlood(225, kHitUltraID, 500.0f, 0.0f), 60.0f, false},
        {"a report without damage claiming full health", kHitAnn, walker, 20.0f, HitDamage(225, 0.0f, 60.0f),
         20.0f, true},
        {"a heal", kHitAnn, walker, 20.0f, HitDamage(225, -20.0f, 40.0f), 20.0f, false},
        {"a bare hand's blow", kHitBob, walker, 60.0f, HitDamage(225, 10.0f, 50.0f, 7), 50.0f, true},
        {"more than a bare hand deals", kHitBob, walker, 60.0f, HitDamage(225, 20.0f, 40.0f, 7), 60.0f,
         false},
        {"a hit from a player without a character", kHitIdle, walker, 60.0f, HitDamage(225, 5.0f, 55.0f),
         60.0f, false},
        // Burning, bleeding and radiation are ticked on the player's own machine.
        {"its own character burning", kHitAnn, ann, 200.0f, HitDamage(176, 4.0f, 196.0f), 196.0f, true},
    };
    for (const Case& c : cases)
    {
        nowUs += 10000000;
        c.victim->SetHealth(c.before, 200.0f);
        const auto passed = Receive(c.sender, c.bytes);
        EXPECT_EQ(c.victim->GetHealth(), c.after) << c.what;
        ASSERT_EQ(passed.size(), c.taken ? 1u : 0u) << c.what << ": passed on";
        // The others hear the health the host counted.
        if (c.taken)
            EXPECT_EQ(HealthIn(passed[0]), c.after) << c.what;
    }
    // A victim gone here since the hit left: nothing to take, nothing to say.
    LogCapture log;
    EXPECT_TRUE(Receive(kHitAnn, HitDamage(4242, 10.0f, 0.0f)).empty());
    EXPECT_FALSE(log.Contains("dropped"));
}

// Reports arriving together: a sender's hits on one victim spend a budget that fills at the pace
// its character deals that victim; an honest pace always lands, a flood stops at the budget, a
// blast strikes each of its victims, and two players striking one victim each have their own.
TEST_F(ClientHitsTest, HitsComeNoFasterThanTheSendersWeaponsDealThem)
{
    Character* brute = Walker("Brute", 230);
    brute->SetHealth(100000.0f, 100000.0f);
    // The pistol at its pace (four shots a second) for ten seconds: every shot lands.
    for (int shot = 0; shot < 40; ++shot)
    {
        nowUs += 250000;
        ASSERT_EQ(Receive(kHitAnn, HitBlood(230, kHitPistolID, 25.0f, 0.0f)).size(), 1u) << shot;
    }
    EXPECT_EQ(brute->GetHealth(), 100000.0f - 40 * 25.0f);

    // A hundred shots at once, after a pause that filled the budget: no more than two seconds of
    // everything Ann's character deals, and one more of its largest hits.
    nowUs += 10000000;
    const Character::HitReach reach = AnnsReach(*brute);
    EXPECT_EQ(reach.largest, 150.0f);                       // the grenade's blast
    EXPECT_EQ(reach.perSecond, 4 * 25.0f + 150.0f + 40.0f); // the pistol, a blast, four blows
    float before = brute->GetHealth();
    int taken = 0;
    for (int shot = 0; shot < 100; ++shot)
        taken += static_cast<int>(Receive(kHitAnn, HitBlood(230, kHitPistolID, 25.0f, 0.0f)).size());
    const float flood = before - brute->GetHealth();
    EXPECT_LE(flood, 2 * reach.perSecond + reach.largest);
    EXPECT_GE(flood, 2 * reach.perSecond);
    EXPECT_EQ(flood, taken * 25.0f);
    // A second later a second's worth lands again.
    nowUs += 1000000;
    before = brute->GetHealth();
    for (int shot = 0; shot < 100; ++shot)
        Receive(kHitAnn, HitBlood(230, kHitPistolID, 25.0f, 0.0f));
    EXPECT_LE(before - brute->GetHealth(), reach.perSecond + 25.0f);
    EXPECT_GE(before - brute->GetHealth(), reach.perSecond - 25.0f);

    // Meanwhile one grenade's blast strikes three walkers: each takes it.
    std::vector<Character*> struck{walker, Walker("Second", 226), Walker("Third", 227)};
    for (Character* victim : struck)
    {
        victim->SetHealth(200.0f, 200.0f);
        EXPECT_EQ(Receive(kHitAnn,
                          HitBlood(static_cast<uint32_t>(victim->GetNetworkID()), kHitBlastID, 150.0f, 50.0f))
                      .size(),
                  1u)
            << victim->GetName().c_str();
        EXPECT_EQ(victim->GetHealth(), 50.0f) << victim->GetName().c_str();
    }
    // And Bob's blow on the brute Ann flooded lands: his hits are his own.
    before = brute->GetHealth();
    EXPECT_EQ(Receive(kHitBob, HitDamage(230, 10.0f, 0.0f, 7)).size(), 1u);
    EXPECT_EQ(brute->GetHealth(), before - 10.0f);
}

// The host learns of a client's ultra from its action reports and of power-ups from its own
// pickups: the ultra's blast lands while the ultra runs and a moment after its end was reported;
// a damage power-up raises what lands while it lasts here and a moment after.
TEST_F(ClientHitsTest, AnUltraOrAPowerUpCountsWhileItLastsAndAMomentAfter)
{
    const auto flags = [](uint64_t mask)
    {
        ActorFlags f;
        f.characterID = 176;
        f.mask = mask;
        return WriteActorFlags(f);
    };
    const auto ultraBlast = [&](float after)
    { return Receive(kHitAnn, HitBlood(225, kHitUltraID, 500.0f, after)); };
    walker->SetHealth(1000.0f, 1000.0f);
    EXPECT_TRUE(ultraBlast(500.0f).empty());
    Receive(kHitAnn, flags(uint64_t(1) << CharacterActions::ACTION_ULTRA));
    EXPECT_EQ(ultraBlast(500.0f).size(), 1u);
    // Its end is reported before the last of its hits arrive.
    walker->SetHealth(1000.0f, 1000.0f);
    nowUs += 10000000;
    Receive(kHitAnn, flags(0));
    nowUs += ClientHits::kGraceUs - 1;
    EXPECT_EQ(ultraBlast(500.0f).size(), 1u);
    nowUs += 10000000;
    walker->SetHealth(1000.0f, 1000.0f);
    EXPECT_TRUE(ultraBlast(500.0f).empty());
    EXPECT_EQ(walker->GetHealth(), 1000.0f);

    // Double damage for ten seconds: a grenade's blast of 300 lands while it lasts, and a moment
    // after it ended here (Ann's machine learned of it later, so it lasts there a little longer).
    StructValue entry;
    entry.Set("1", SValue::FromString("DAMAGE_UP"));
    entry.Set("2", SValue::FromInt(PowerUp::FACTOR_WEAPON_DAMAGE));
    entry.Set("3", SValue::FromFloat(2.0f));
    entry.Set("4", SValue::FromFloat(10.0f));
    StructValue table;
    table.Set("1", SValue::FromStruct(entry));
    PowerUp::LoadDefinitions(table);
    const auto doubleShot = [&] { return Receive(kHitAnn, HitBlood(225, kHitBlastID, 300.0f, 0.0f)); };
    nowUs += 10000000;
    EXPECT_TRUE(doubleShot().empty());
    ASSERT_TRUE(ann->AddPowerUp(0));
    nowUs += 10000000;
    EXPECT_EQ(doubleShot().size(), 1u);
    ann->ClearPowerUps();
    nowUs += ClientHits::kGraceUs - 1;
    EXPECT_EQ(doubleShot().size(), 1u);
    nowUs += 10000000;
    EXPECT_TRUE(doubleShot().empty());
}

// A refusal is written once for its sender, packet and reason; the repeats that follow are
// counted and told in the next line, no sooner than ten seconds later. A packet cut short is
// refused once, however many times the host looks at it.
TEST_F(ClientHitsTest, ARefusalIsLoggedOnceAndItsRepeatsCountedEveryTenSeconds)
{
    LogCapture log;
    const std::vector<uint8_t> kill = HitHex("04dc00000000000000ffffffff0000204100000000");
    const std::string line = "packet 4 from 321 dropped: a hit beyond what the sender's character deals";
    for (int i = 0; i < 5; ++i)
        Receive(kHitAnn, kill);
    EXPECT_EQ(log.Count(line), 1);
    nowUs += RefusalLog::kIntervalUs - 1;
    Receive(kHitAnn, kill);
    EXPECT_EQ(log.Count(line), 1);
    nowUs += 1;
    Receive(kHitAnn, kill);
    EXPECT_EQ(log.Count(line), 2);
    EXPECT_EQ(log.Count(line + " (5 more like it since the last line)"), 1);
    // Bob's refusals are his own.
    Receive(kHitBob, HitDamage(220, 10.0f, 0.0f));
    EXPECT_EQ(log.Count("packet 4 from 322 dropped"), 1);

    const std::vector<uint8_t> cut(kill.begin(), kill.begin() + 12);
    for (int i = 0; i < 3; ++i)
        Receive(kHitAnn, cut);
    EXPECT_EQ(log.Count("Actor packet 4 dropped: cut short (from 321)"), 1);
    EXPECT_EQ(log.Count("dropped: cut short"), 1);
    EXPECT_EQ(host->GetHealth(), 100.0f);
}

} // namespace Keystone::Test
