/*
 * Translates SDL keys into Windows virtual-key codes. VirtualKeyFromSdl asks first what the layout
 * types, for letters and for punctuation on letter positions, and falls back to a table of key
 * positions named after the US layout. The AZERTY test stands apart from that path and compares
 * the characters typed at three positions. Nothing is stored between calls, so a change of layout
 * shows in the next answer.
 */
#include "platform/window/KeyCodes.h"

#include "platform/window/Window.h"

#include <SDL2/SDL.h>

namespace Keystone::Platform
{

namespace
{
// Punctuation typed by a key, in the meaning the US layout gives its virtual key.
int VirtualKeyFromPunctuation(int32_t c)
{
    // VK_NONE tells the caller that the character decides nothing and the position has to.
    switch (c)
    {
        case ';':
            return VK_OEM_1;
        case '=':
            return VK_OEM_PLUS;
        case ',':
            return VK_OEM_COMMA;
        case '-':
            return VK_OEM_MINUS;
        case '.':
            return VK_OEM_PERIOD;
        case '/':
            return VK_OEM_2;
        case '`':
            return VK_OEM_3;
        case '[':
            return VK_OEM_4;
        case '\\':
            return VK_OEM_5;
        case ']':
            return VK_OEM_6;
        case '\'':
            return VK_OEM_7;
        default:
            return VK_NONE;
    }
}

KeyCode VirtualKeyFromScancode(int sc)
{
    // Letters run in the same order in both numberings, so the distance from A carries over: the C
    // position is 2 past A and gives 65 + 2 = 67.
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z)
        return {VK_A + (sc - SDL_SCANCODE_A)};
    // SDL puts 0 after 9, while the virtual keys put it before 1. The run therefore stops at 9 and
    // 0 has its own case below; the keypad digits are split in the same way.
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9)
        return {'1' + (sc - SDL_SCANCODE_1)};
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12)
        return {VK_F1 + (sc - SDL_SCANCODE_F1)};
    // F13 to F24 form a second run in SDL's numbering but follow F12 directly in the virtual keys,
    // so F13 gives 112 + 12 = 124.
    if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24)
        return {VK_F1 + 12 + (sc - SDL_SCANCODE_F13)};
    if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9)
        return {VK_NUMPAD0 + 1 + (sc - SDL_SCANCODE_KP_1)};
    switch (sc)
    {
        case SDL_SCANCODE_0:
            return {VK_0};
        case SDL_SCANCODE_RETURN:
            return {VK_RETURN};
        // Both Enter keys give the same code, so a reader of key events cannot tell them apart.
        case SDL_SCANCODE_KP_ENTER:
            return {VK_RETURN};
        case SDL_SCANCODE_ESCAPE:
            return {VK_ESCAPE};
        case SDL_SCANCODE_BACKSPACE:
            return {VK_BACK};
        case SDL_SCANCODE_TAB:
            return {VK_TAB};
        case SDL_SCANCODE_SPACE:
            return {VK_SPACE};
        case SDL_SCANCODE_MINUS:
            return {VK_OEM_MINUS};
        case SDL_SCANCODE_EQUALS:
            return {VK_OEM_PLUS};
        case SDL_SCANCODE_LEFTBRACKET:
            return {VK_OEM_4};
        case SDL_SCANCODE_RIGHTBRACKET:
            return {VK_OEM_6};
        case SDL_SCANCODE_BACKSLASH:
            return {VK_OEM_5};
        // The ISO key beside Enter shares its code with the US backslash key.
        case SDL_SCANCODE_NONUSHASH:
            return {VK_OEM_5};
        case SDL_SCANCODE_SEMICOLON:
            return {VK_OEM_1};
        case SDL_SCANCODE_APOSTROPHE:
            return {VK_OEM_7};
        case SDL_SCANCODE_GRAVE:
            return {VK_OEM_3};
        case SDL_SCANCODE_COMMA:
            return {VK_OEM_COMMA};
        case SDL_SCANCODE_PERIOD:
            return {VK_OEM_PERIOD};
        case SDL_SCANCODE_SLASH:
            return {VK_OEM_2};
        case SDL_SCANCODE_NONUSBACKSLASH:
            return {VK_OEM_102};
        case SDL_SCANCODE_CAPSLOCK:
            return {VK_CAPITAL};
        case SDL_SCANCODE_PRINTSCREEN:
            return {VK_SNAPSHOT};
        case SDL_SCANCODE_SCROLLLOCK:
            return {VK_SCROLL};
        case SDL_SCANCODE_PAUSE:
            return {VK_PAUSE};
        case SDL_SCANCODE_INSERT:
            return {VK_INSERT};
        case SDL_SCANCODE_HOME:
            return {VK_HOME};
        case SDL_SCANCODE_PAGEUP:
            return {VK_PRIOR};
        case SDL_SCANCODE_DELETE:
            return {VK_DELETE};
        case SDL_SCANCODE_END:
            return {VK_END};
        case SDL_SCANCODE_PAGEDOWN:
            return {VK_NEXT};
        case SDL_SCANCODE_RIGHT:
            return {VK_RIGHT};
        case SDL_SCANCODE_LEFT:
            return {VK_LEFT};
        case SDL_SCANCODE_DOWN:
            return {VK_DOWN};
        case SDL_SCANCODE_UP:
            return {VK_UP};
        case SDL_SCANCODE_NUMLOCKCLEAR:
            return {VK_NUMLOCK};
        case SDL_SCANCODE_KP_DIVIDE:
            return {VK_DIVIDE};
        case SDL_SCANCODE_KP_MULTIPLY:
            return {VK_MULTIPLY};
        case SDL_SCANCODE_KP_MINUS:
            return {VK_SUBTRACT};
        case SDL_SCANCODE_KP_PLUS:
            return {VK_ADD};
        case SDL_SCANCODE_KP_0:
            return {VK_NUMPAD0};
        case SDL_SCANCODE_KP_PERIOD:
            return {VK_DECIMAL};
        case SDL_SCANCODE_APPLICATION:
            return {VK_APPS};
        case SDL_SCANCODE_LGUI:
            return {VK_LWIN};
        case SDL_SCANCODE_RGUI:
            return {VK_RWIN};
        // Modifiers fill both fields, the generic code for readers that accept either side and the
        // side code for those that do not.
        case SDL_SCANCODE_LSHIFT:
            return {VK_SHIFT, VK_LSHIFT};
        case SDL_SCANCODE_RSHIFT:
            return {VK_SHIFT, VK_RSHIFT};
        case SDL_SCANCODE_LCTRL:
            return {VK_CONTROL, VK_LCONTROL};
        case SDL_SCANCODE_RCTRL:
            return {VK_CONTROL, VK_RCONTROL};
        case SDL_SCANCODE_LALT:
            return {VK_MENU, VK_LMENU};
        case SDL_SCANCODE_RALT:
            return {VK_MENU, VK_RMENU};
        default:
            return {};
    }
}
} // namespace

// The order of the three steps matters. On AZERTY the key at the Q position types 'a' and gives 65
// before its position is looked at, while the key at the 1 position types '&', matches neither
// typed test and gives '1' by position. On a layout that types no Latin letters, such as a
// Cyrillic one, letter keys also fall through to their position and so still have codes.
KeyCode VirtualKeyFromSdl(int32_t keycode, int scancode)
{
    // Letters by what the layout types.
    if (keycode >= 'a' && keycode <= 'z')
        return {VK_A + (keycode - 'a')};
    // A letter position that types punctuation on this layout (the M position on AZERTY
    // types ','): name it by that punctuation, as the layout's own key map would.
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
    {
        // Without this step the M position on AZERTY would give 'M' by position, the same code as
        // the key that really types 'm'. With it, ',' gives VK_OEM_COMMA.
        if (int vk = VirtualKeyFromPunctuation(keycode); vk != VK_NONE)
            return {vk};
    }
    return VirtualKeyFromScancode(scancode);
}

bool IsAzertyKeymap(int32_t keyAtQ, int32_t keyAtW, int32_t keyAtA)
{
    // SDL key codes for letters are lower case. QWERTY has 'q', 'w' and 'a' here and fails at the
    // first comparison.
    return keyAtQ == 'a' && keyAtW == 'z' && keyAtA == 'q';
}

bool IsAzertyLayout()
{
    // The key map comes with the video subsystem; hold it for the question.
    VideoSession video;
    // SDL counts how often a subsystem was started, so the end of this session does not shut down
    // video for a window that is already open.
    return IsAzertyKeymap(SDL_GetKeyFromScancode(SDL_SCANCODE_Q), SDL_GetKeyFromScancode(SDL_SCANCODE_W),
                          SDL_GetKeyFromScancode(SDL_SCANCODE_A));
}

} // namespace Keystone::Platform
