#pragma once

#include <cstdint>

namespace Keystone::Platform
{

// What happened to the window, in the terms the engine's window hooks use. Keys are Windows
// virtual-key codes (see KeyCodes.h), because scripts, bindings and saved key maps use them.
enum class WindowEventType : uint8_t
{
    None,
    Close, // the user asked to close the window
    FocusGained,
    FocusLost,
    Resized,          // x, y: the new client size
    KeyDown,          // key, sideKey, repeat, alt
    KeyUp,            // key, sideKey, alt
    Char,             // character: one Unicode code point of typed text
    MouseMove,        // x, y
    MouseDown,        // button, x, y
    MouseUp,          // button, x, y, buttonsDown
    MouseDoubleClick, // button, x, y: the second click of a double click, in place of its MouseDown
    MouseWheel,       // wheel, x, y
    Minimized,        // the window was minimised
    Restored,         // the window was restored or maximised from minimised
};

enum MouseButtonMask : uint8_t
{
    MOUSE_LEFT_MASK = 1 << 0,
    MOUSE_MIDDLE_MASK = 1 << 1,
    MOUSE_RIGHT_MASK = 1 << 2,
};

struct WindowEvent
{
    WindowEventType type = WindowEventType::None;
    // Keys: the virtual-key code (1..254) as a key message reports it (16, 17, 18 for either
    // shift, control or alt) and, for those, the side-specific code (160..165) in sideKey.
    int key = 0;
    int sideKey = 0;
    bool repeat = false; // auto-repeat of a key that is already down
    bool alt = false;    // an Alt key was held (a "system" key message)
    uint32_t character = 0;
    // Mouse: 0 left, 1 middle, 2 right.
    int button = 0;
    // Buttons still held after this event (MouseButtonMask bits).
    uint8_t buttonsDown = 0;
    // Client pixels for mouse events; the new client size for Resized.
    int x = 0, y = 0;
    // Wheel turn in notches, positive away from the user.
    float wheel = 0.0f;
    // The window's client size when the event was taken from the queue.
    int windowWidth = 0, windowHeight = 0;
};

} // namespace Keystone::Platform
