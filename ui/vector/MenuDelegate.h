// The listener of vector-UI controls and containers, and the codes of the events they send. The
// argument is always 0; the data is per code.
#pragma once

#include <cstdint>

namespace Keystone::LatticeFramework
{

class DisplayObjectFL2;

enum MenuEvent : int32_t
{
    MENU_CONTAINER_STATE = 0x0900,       // every FlashContainer::SetState
    MENU_CONTAINER_FINISHED = 0x0901,    // the state's timeline finished
    MENU_SWITCH_NEXT = 0x1100,           // received: a switch's current child asks for the next
    MENU_BUTTON_STATE = 0x1102,          // every FlashButton::SetState; data: the user data
    MENU_BUTTON_FINISHED = 0x1103,       // the button's state timeline finished
    MENU_SLIDER_STOPPED = 0x1700,        // data: float, time / track duration
    MENU_SLIDER_MOVING = 0x1701,         // data: float, time / track duration
    MENU_SWITCH_MOVED = 0x1800,          // after a switch moved to its next child
};

class MenuDelegate
{
public:
    virtual ~MenuDelegate() = default;
    // The answer is ignored by every sender.
    virtual int32_t OnEvent(DisplayObjectFL2* sender, int32_t code, int32_t argument, void* data) = 0;
};

} // namespace Keystone::LatticeFramework
