#include "game/flow/Config.h"

using namespace Keystone;

// clang-format off
const char* const Config::kKeyActionNames[KEY_ACTION_COUNT] = {
    "LEFT1", "LEFT2", "RIGHT1", "RIGHT2", "UP1", "UP2", "DOWN1", "DOWN2",
    "ROLL1", "ROLL2", "RELOAD1", "RELOAD2", "CHANGE_WEAPON1", "CHANGE_WEAPON2",
    "SHOOT1", "SHOOT2", "SHOOT_SECONDARY1", "SHOOT_SECONDARY2", "ULTRA1", "ULTRA2", "MELEE1", "MELEE2",
    "SAY_11", "SAY_12", "SAY_21", "SAY_22", "SAY_31", "SAY_32", "SAY_41", "SAY_42"};
// clang-format on

int32_t Config::DefaultKey(int32_t action, bool frenchLayout)
{
    // Virtual-key codes: letters and digits are their upper-case characters.
    static constexpr int32_t kShift = 0x10;
    static constexpr int32_t kSpace = 0x20;
    static constexpr int32_t kLeft = 0x25;
    static constexpr int32_t kUp = 0x26;
    static constexpr int32_t kRight = 0x27;
    static constexpr int32_t kDown = 0x28;
    switch (action)
    {
        case LEFT1:
            return frenchLayout ? 'Q' : 'A';
        case LEFT2:
            return kLeft;
        case RIGHT1:
            return 'D';
        case RIGHT2:
            return kRight;
        case UP1:
            return frenchLayout ? 'Z' : 'W';
        case UP2:
            return kUp;
        case DOWN1:
            return 'S';
        case DOWN2:
            return kDown;
        case ROLL1:
        case ROLL2:
            return kSpace;
        case RELOAD1:
        case RELOAD2:
            return 'R';
        case CHANGE_WEAPON1:
        case CHANGE_WEAPON2:
            return frenchLayout ? 'A' : 'Q';
        case SHOOT1:
        case SHOOT2:
            return MouseButtonSlot(0);
        case SHOOT_SECONDARY1:
            return 'F';
        case SHOOT_SECONDARY2:
            return MouseButtonSlot(1);
        case ULTRA1:
        case ULTRA2:
            return kShift;
        case MELEE1:
        case MELEE2:
            return MouseButtonSlot(2);
        case SAY_11:
        case SAY_12:
            return '1';
        case SAY_21:
        case SAY_22:
            return '2';
        case SAY_31:
        case SAY_32:
            return '3';
        case SAY_41:
        case SAY_42:
            return '4';
        default:
            return kNoKey;
    }
}

Config::Config()
{
    ResetKeyBindings(false);
}

void Config::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator d(this, key);
    d.Attr("UsePrecache", &Config::m_UsePrecache, false);
    // Graphics settings.
    d.Attr("EnableGrass", &Config::m_EnableGrass, true);
    d.Attr("EnableShadowmaps", &Config::m_EnableShadowmaps, true);
    d.Attr("EnableShadowSplits", &Config::m_EnableShadowSplits, true);
    d.Attr("AspectRatio", &Config::m_AspectRatio, 0);
    d.Attr("GfxQuality", &Config::m_GfxQuality, 5);
}

void Config::ResetKeyBindings(bool frenchLayout)
{
    for (int32_t action = 0; action < KEY_ACTION_COUNT; ++action)
        m_KeyBindings[action] = DefaultKey(action, frenchLayout);
}

int32_t Config::GetKeyBinding(int32_t action) const
{
    return action >= 0 && action < KEY_ACTION_COUNT ? m_KeyBindings[action] : kNoKey;
}

void Config::SetKeyBinding(int32_t action, int32_t key)
{
    if (action >= 0 && action < KEY_ACTION_COUNT)
        m_KeyBindings[action] = key;
}
