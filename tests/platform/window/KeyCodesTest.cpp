/*
 * Checks the translation of SDL keys to virtual key codes, and the test for an AZERTY layout. A
 * key comes in as a symbol, which follows the layout, and a scancode, which names the position;
 * the table fixes which one wins, with the scancode deciding for the digit row and for letter
 * positions whose symbol is not Latin. The layout check is tried on given characters first and
 * then on the live key map.
 */
#include "platform/window/KeyCodes.h"
#include "platform/window/Window.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

namespace Keystone::Test
{

using namespace Keystone::Platform;

TEST(KeyCodes, SdlKeysToVirtualKeys)
{
    struct Case
    {
        SDL_Keycode sym;
        SDL_Scancode sc;
        // key is the code shared by both sides; side is nonzero only in the control, alt and shift
        // rows, where it names the right-hand key.
        int key, side;
    } cases[] = {
        {SDLK_a, SDL_SCANCODE_A, 'A', 0},
        {SDLK_z, SDL_SCANCODE_Z, 'Z', 0},
        // AZERTY: letters follow the layout ...
        {SDLK_a, SDL_SCANCODE_Q, 'A', 0},
        {SDLK_q, SDL_SCANCODE_A, 'Q', 0},
        {SDLK_m, SDL_SCANCODE_SEMICOLON, 'M', 0},
        {SDLK_COMMA, SDL_SCANCODE_M, VK_OEM_COMMA, 0},
        // ... the digit row stays digits whatever it types.
        {SDLK_AMPERSAND, SDL_SCANCODE_1, '1', 0},
        {0xE0 /* a grave */, SDL_SCANCODE_0, '0', 0},
        // A letter position typing a non-Latin letter keeps the position's letter.
        {0x0444, SDL_SCANCODE_A, 'A', 0},
        {SDLK_F1, SDL_SCANCODE_F1, VK_F1, 0},
        {SDLK_F12, SDL_SCANCODE_F12, VK_F1 + 11, 0},
        {SDLK_KP_5, SDL_SCANCODE_KP_5, VK_NUMPAD0 + 5, 0},
        {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, VK_RETURN, 0},
        {SDLK_SPACE, SDL_SCANCODE_SPACE, VK_SPACE, 0},
        {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, VK_ESCAPE, 0},
        {SDLK_UP, SDL_SCANCODE_UP, VK_UP, 0},
        {SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN, VK_NEXT, 0},
        {SDLK_RCTRL, SDL_SCANCODE_RCTRL, VK_CONTROL, VK_RCONTROL},
        {SDLK_RALT, SDL_SCANCODE_RALT, VK_MENU, VK_RMENU},
        {SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, VK_SHIFT, VK_RSHIFT},
        {SDLK_SEMICOLON, SDL_SCANCODE_SEMICOLON, VK_OEM_1, 0},
        {SDLK_BACKQUOTE, SDL_SCANCODE_GRAVE, VK_OEM_3, 0},
        {SDLK_UNKNOWN, SDL_SCANCODE_UNKNOWN, VK_NONE, 0},
    };
    for (const Case& c : cases)
    {
        const KeyCode k = VirtualKeyFromSdl(c.sym, c.sc);
        EXPECT_EQ(k.key, c.key) << "sym " << c.sym << " scancode " << c.sc;
        EXPECT_EQ(k.sideKey, c.side) << "sym " << c.sym << " scancode " << c.sc;
    }
}

TEST(KeyCodes, AzertyDetection)
{
    // The characters are those typed at the positions a US keyboard labels Q, W and A.
    EXPECT_TRUE(IsAzertyKeymap('a', 'z', 'q'));
    EXPECT_FALSE(IsAzertyKeymap('q', 'w', 'a')); // QWERTY
    EXPECT_FALSE(IsAzertyKeymap('q', 'z', 'a')); // QWERTZ
    // Two matches out of three are not enough.
    EXPECT_FALSE(IsAzertyKeymap('a', 'z', 'a'));

    // The offscreen driver has the default US key map.
    VideoSession video;
    ASSERT_TRUE(video.IsValid());
    EXPECT_FALSE(IsAzertyLayout());
}

} // namespace Keystone::Test
