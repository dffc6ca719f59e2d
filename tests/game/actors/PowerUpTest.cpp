/*
 * Checks the power-up definition table and the holder of active power-ups. Each test builds a
 * script struct of entries, loads it with LoadDefinitions, then either reads the definitions back
 * or adds power-ups by index to a Recorder and checks factors, mask and callbacks. The definitions
 * are static and outlive a test, so the fixture resets them before and after each one. Entry keys
 * count from 1, definition indices from 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kernel/Format.h"
#include "engine/kernel/ScriptValue.h"
#include "game/actors/PowerUp.h"

namespace Keystone::Test
{

namespace
{

// Logs both callbacks in one list, so a test can compare their order as well as their indices:
// "+0", then "-0".
class Recorder : public PowerUp::Powerapeable
{
public:
    std::vector<std::string> events;

protected:
    void onPowerUpAdded(int32_t index) override { events.push_back("+" + std::to_string(index)); }
    void onPowerUpRemoved(int32_t index) override { events.push_back("-" + std::to_string(index)); }
};

// One definition entry as the game scripts write it: keys "1", "2", ...
StructValue Entry(const char* name, int32_t kind, float value, float duration,
                  std::vector<std::pair<const char*, const char*>> effects = {})
{
    StructValue entry;
    entry.Set("1", SValue::FromString(name));
    entry.Set("2", SValue::FromInt(kind));
    entry.Set("3", SValue::FromFloat(value));
    entry.Set("4", SValue::FromFloat(duration));
    // Effects take pairs of keys from 8 on: 8 and 9, then 10 and 11. Keys 5 to 7 stay unset.
    int key = 8;
    for (const auto& [effect, bone] : effects)
    {
        // A null effect or bone leaves its key out, yet key still moves on by two, so a gap arises
        // without shifting the later pairs.
        if (effect != nullptr)
            entry.Set(std::to_string(key), SValue::FromString(effect));
        if (bone != nullptr)
            entry.Set(std::to_string(key + 1), SValue::FromString(bone));
        key += 2;
    }
    return entry;
}

class PowerUpTest : public ::testing::Test
{
protected:
    void SetUp() override { PowerUp::ResetDefinitions(); }
    void TearDown() override { PowerUp::ResetDefinitions(); }
};

} // namespace

TEST_F(PowerUpTest, FactorsOfOneKindMultiply)
{
    StructValue table;
    table.Set("1", SValue::FromStruct(Entry("RATE_OF_FIRE_UP", 3, 1.5f, 10.0f)));
    table.Set("2", SValue::FromStruct(Entry("ACCURACY_UP", 3, 2.0f, 10.0f)));
    table.Set("3", SValue::FromStruct(Entry("WEAPON_DAMAGE_UP", 6, 4.0f, 10.0f)));
    PowerUp::LoadDefinitions(table);
    Recorder player;
    EXPECT_EQ(player.GetFactor(3), 1.0f);
    player.AddPowerUp(0);
    player.AddPowerUp(1);
    // Definitions 0 and 1 share kind 3, so 1.5 x 2.0 = 3.0. Definition 2 is loaded but not added,
    // so kind 6 stays at 1. Indices 0 and 1 set bits 0 and 1 of the mask.
    EXPECT_FLOAT_EQ(player.GetFactor(3), 3.0f);
    EXPECT_EQ(player.GetFactor(6), 1.0f);
    EXPECT_EQ(player.GetPowerUpMask(), 0x3u);
}

TEST_F(PowerUpTest, AddingAnActivePowerUpDoesNotExtendIt)
{
    StructValue table;
    table.Set("1", SValue::FromStruct(Entry("RATE_OF_FIRE_UP", 3, 1.5f, 1.0f)));
    PowerUp::LoadDefinitions(table);
    Recorder player;
    EXPECT_TRUE(player.AddPowerUp(0));
    player.UpdatePowerUps(0.75f);
    // The refused add leaves 0.25 s of the 1 s, which the next update uses up. A restarted timer
    // would still have 0.75 s left and the mask would not be 0.
    EXPECT_FALSE(player.AddPowerUp(0));
    EXPECT_FALSE(player.AddPowerUp(12));
    EXPECT_FALSE(player.AddPowerUp(-1));
    player.UpdatePowerUps(0.25f);
    EXPECT_EQ(player.GetPowerUpMask(), 0u);
    EXPECT_EQ(player.events, (std::vector<std::string>{"+0", "-0"}));
    // Untouched definitions keep their defaults: 10 s.
    player.AddPowerUp(5);
    EXPECT_EQ(player.GetActivePowerUps()[0].remaining, 10.0f);
    player.ClearPowerUps();
    EXPECT_EQ(player.events.back(), "-5");
    EXPECT_TRUE(player.GetActivePowerUps().empty());
}

TEST_F(PowerUpTest, OnlyTwelveEntriesAreRead)
{
    StructValue table;
    for (int n = 1; n <= 15; ++n)
        table.Set(std::to_string(n), SValue::FromStruct(Entry(Format("P%d", n), n, 2.0f, float(n))));
    PowerUp::LoadDefinitions(table);
    EXPECT_EQ(PowerUp::GetDefinition(11).name, "P12");
    EXPECT_EQ(PowerUp::GetDefinition(11).duration, 12.0f);
    EXPECT_EQ(PowerUp::GetDefinition(12).name, ""); // outside the table
    // Entries stop at the first gap.
    PowerUp::ResetDefinitions();
    StructValue gap;
    gap.Set("1", SValue::FromStruct(Entry("A", 1, 1.0f, 1.0f)));
    gap.Set("3", SValue::FromStruct(Entry("C", 1, 1.0f, 1.0f)));
    PowerUp::LoadDefinitions(gap);
    EXPECT_EQ(PowerUp::GetDefinition(0).name, "A");
    // Key "2" is missing, so "3" is not read. The reset matters here, because the first load had
    // named index 2 "P3".
    EXPECT_EQ(PowerUp::GetDefinition(2).name, "");
}

TEST_F(PowerUpTest, AnEffectPairWithoutItsBoneEndsTheList)
{
    StructValue table;
    table.Set("1", SValue::FromStruct(Entry("ARMOR", 9, 2.0f, 5.0f,
                                            {{"Aura", "spine"}, {"Sparks", nullptr}, {"Late", "head"}})));
    PowerUp::LoadDefinitions(table);
    const PowerUp::PowerUpInfo& info = PowerUp::GetDefinition(0);
    // "Sparks" sits at key 10 with no key 11, so it is dropped and "Late" at 12 is not reached.
    ASSERT_EQ(info.attachedEffects.size(), 1u);
    EXPECT_EQ(info.attachedEffects[0].first, "Aura");
    EXPECT_EQ(info.attachedEffects[0].second, "spine");
    EXPECT_EQ(info.extraValue, 10.0f);
    EXPECT_EQ(info.startEffect, "");
}

} // namespace Keystone::Test
