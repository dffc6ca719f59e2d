// The main menu's states: which page the front end shows. Game code requests them through the
// game GUI; the network manager writes their names into its log lines.
#pragma once

#include <cstdint>

namespace Keystone
{

enum MainMenuState : int32_t
{
    MMS_NONE = 0,
    MMS_INTRO = 1,
    MMS_MENU = 2,
    MMS_CREATE_GAME = 3,
    MMS_LOBBY = 4,
    MMS_JOIN_GAME = 5,
    MMS_OPTIONS = 6,
    MMS_START_GAME = 7,
    MMS_MISSION_END = 8,
    MMS_CREDITS = 9,
    MMS_ENDING = 10,
};

// "MMS_MENU" and so on; "MMS_NONE" for a value outside the list.
const char* MainMenuStateName(int32_t state);

} // namespace Keystone
