#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "game/flow/Config.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{

TEST(ConfigKeyBindingsTest, EveryActionHasItsDefaultKey)
{
    struct Case
    {
        int32_t action;
        const char* name;
        int32_t key;
        int32_t french;
    };
    const int32_t mouse = Config::kMouseButton;
    const Case cases[] = {
        {Config::LEFT1, "LEFT1", 'A', 'Q'},
        {Config::LEFT2, "LEFT2", 0x25, 0x25},
        {Config::RIGHT1, "RIGHT1", 'D', 'D'},
        {Config::RIGHT2, "RIGHT2", 0x27, 0x27},
        {Config::UP1, "UP1", 'W', 'Z'},
        {Config::UP2, "UP2", 0x26, 0x26},
        {Config::DOWN1, "DOWN1", 'S', 'S'},
        {Config::DOWN2, "DOWN2", 0x28, 0x28},
        {Config::ROLL1, "ROLL1", 0x20, 0x20},
        {Config::ROLL2, "ROLL2", 0x20, 0x20},
        {Config::RELOAD1, "RELOAD1", 'R', 'R'},
        {Config::RELOAD2, "RELOAD2", 'R', 'R'},
        {Config::CHANGE_WEAPON1, "CHANGE_WEAPON1", 'Q', 'A'},
        {Config::CHANGE_WEAPON2, "CHANGE_WEAPON2", 'Q', 'A'},
        {Config::SHOOT1, "SHOOT1", mouse + 0, mouse + 0},
        {Config::SHOOT2, "SHOOT2", mouse + 0, mouse + 0},
        {Config::SHOOT_SECONDARY1, "SHOOT_SECONDARY1", 'F', 'F'},
        {Config::SHOOT_SECONDARY2, "SHOOT_SECONDARY2", mouse + 1, mouse + 1},
        {Config::ULTRA1, "ULTRA1", 0x10, 0x10},
        {Config::ULTRA2, "ULTRA2", 0x10, 0x10},
        {Config::MELEE1, "MELEE1", mouse + 2, mouse + 2},
        {Config::MELEE2, "MELEE2", mouse + 2, mouse + 2},
        {Config::SAY_11, "SAY_11", '1', '1'},
        {Config::SAY_12, "SAY_12", '1', '1'},
        {Config::SAY_21, "SAY_21", '2', '2'},
        {Config::SAY_22, "SAY_22", '2', '2'},
        {Config::SAY_31, "SAY_31", '3', '3'},
        {Config::SAY_32, "SAY_32", '3', '3'},
        {Config::SAY_41, "SAY_41", '4', '4'},
        {Config::SAY_42, "SAY_42", '4', '4'},
    };
    static_assert(std::size(cases) == Config::KEY_ACTION_COUNT);
    for (const Case& c : cases)
    {
        EXPECT_EQ(std::string(Config::kKeyActionNames[c.action]), c.name);
        EXPECT_EQ(Config::DefaultKey(c.action, false), c.key) << c.name;
        EXPECT_EQ(Config::DefaultKey(c.action, true), c.french) << c.name;
    }
    EXPECT_EQ(Config::DefaultKey(30, false), Config::kNoKey);
    EXPECT_EQ(Config::DefaultKey(-1, false), Config::kNoKey);
    EXPECT_EQ(Config::MouseButtonSlot(7), mouse + 2);
}

class ConfigTest : public PluginTreeFixture
{
};

TEST_F(ConfigTest, BindingsChangeAndGoBackToTheDefaults)
{
    Config* config = tree.Create<Config>();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(Config::Get(), config);
    EXPECT_EQ(config->GetKeyBinding(Config::UP1), 'W');
    config->SetKeyBinding(Config::UP1, 'I');
    config->SetKeyBinding(40, 'J'); // no such action
    EXPECT_EQ(config->GetKeyBinding(Config::UP1), 'I');
    EXPECT_EQ(config->GetKeyBinding(40), Config::kNoKey);
    config->ResetKeyBindings(true);
    EXPECT_EQ(config->GetKeyBinding(Config::UP1), 'Z');
    config->ResetKeyBindings();
    EXPECT_EQ(config->GetKeyBinding(Config::UP1), 'W');
}

} // namespace Keystone::Test
