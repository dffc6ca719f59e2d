#pragma once

#include <cstdint>

namespace Keystone::Platform
{

// Windows virtual-key codes, the key numbering of the engine.
enum VirtualKey : int
{
    VK_NONE = 0,
    VK_BACK = 8,
    VK_TAB = 9,
    VK_RETURN = 13,
    VK_SHIFT = 16,
    VK_CONTROL = 17,
    VK_MENU = 18,
    VK_PAUSE = 19,
    VK_CAPITAL = 20,
    VK_ESCAPE = 27,
    VK_SPACE = 32,
    VK_PRIOR = 33,
    VK_NEXT = 34,
    VK_END = 35,
    VK_HOME = 36,
    VK_LEFT = 37,
    VK_UP = 38,
    VK_RIGHT = 39,
    VK_DOWN = 40,
    VK_SNAPSHOT = 44,
    VK_INSERT = 45,
    VK_DELETE = 46,
    VK_0 = 48,
    VK_A = 65,
    VK_LWIN = 91,
    VK_RWIN = 92,
    VK_APPS = 93,
    VK_NUMPAD0 = 96,
    VK_MULTIPLY = 106,
    VK_ADD = 107,
    VK_SUBTRACT = 109,
    VK_DECIMAL = 110,
    VK_DIVIDE = 111,
    VK_F1 = 112,
    VK_NUMLOCK = 144,
    VK_SCROLL = 145,
    VK_LSHIFT = 160,
    VK_RSHIFT = 161,
    VK_LCONTROL = 162,
    VK_RCONTROL = 163,
    VK_LMENU = 164,
    VK_RMENU = 165,
    VK_OEM_1 = 186,      // ;:
    VK_OEM_PLUS = 187,   // =+
    VK_OEM_COMMA = 188,  // ,<
    VK_OEM_MINUS = 189,  // -_
    VK_OEM_PERIOD = 190, // .>
    VK_OEM_2 = 191,      // /?
    VK_OEM_3 = 192,      // `~
    VK_OEM_4 = 219,      // [{
    VK_OEM_5 = 220,      // backslash |
    VK_OEM_6 = 221,      // ]}
    VK_OEM_7 = 222,      // '"
    VK_OEM_102 = 226,    // the extra key beside left shift on ISO keyboards
};

struct KeyCode
{
    int key = VK_NONE;     // generic code: VK_SHIFT, VK_CONTROL, VK_MENU for either side
    int sideKey = VK_NONE; // VK_LSHIFT..VK_RMENU for the modifiers, else VK_NONE
};

// The virtual key of an SDL key. Letters follow the keyboard layout, as they do on Windows
// (the key labelled A on a French keyboard gives VK 'A'); every other key is taken by its
// position, so the digit row gives '0'..'9' whatever the layout. Unknown keys give VK_NONE.
KeyCode VirtualKeyFromSdl(int32_t sdlKeycode, int sdlScancode);

// Whether the current keyboard layout is AZERTY (French): the keys in the positions of
// Q and W type 'a' and 'z' (and A types 'q'). Starts the video subsystem for the question
// when nothing else holds it.
bool IsAzertyLayout();
// The same test given the characters typed by the keys in the positions of Q, W and A.
bool IsAzertyKeymap(int32_t keyAtQ, int32_t keyAtW, int32_t keyAtA);

} // namespace Keystone::Platform
