// A virtual SDL game controller for tests: its button and axis numbers are the SDL
// controller's own, so it reads back exactly as set.
#pragma once

#include <SDL2/SDL.h>

namespace Keystone::Test
{

class VirtualPad
{
public:
    VirtualPad()
    {
        const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                    SDL_CONTROLLER_BUTTON_MAX, 0);
        if (index < 0)
            return;
        m_Joystick = SDL_JoystickOpen(index);
        m_Id = SDL_JoystickInstanceID(m_Joystick);
    }
    ~VirtualPad() { Detach(); }
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    bool IsValid() const { return m_Joystick != nullptr; }
    void Button(SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(m_Joystick, b, down); }
    void Axis(SDL_GameControllerAxis a, Sint16 v) { SDL_JoystickSetVirtualAxis(m_Joystick, a, v); }
    // A trigger pulled 0 (let go) to 255 (all the way) as this controller's trigger axis, which
    // spans the whole axis range: let go at its minimum, all the way at its maximum (its middle,
    // 0, reads half pulled).
    static Sint16 TriggerAxis(Uint8 pulled) { return Sint16(int(pulled) * 65535 / 255 - 32768); }
    void Trigger(SDL_GameControllerAxis a, Uint8 pulled) { Axis(a, TriggerAxis(pulled)); }

    // Unplugs the pad.
    void Detach()
    {
        if (!m_Joystick)
            return;
        SDL_JoystickClose(m_Joystick);
        m_Joystick = nullptr;
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == m_Id)
            {
                SDL_JoystickDetachVirtual(i);
                break;
            }
    }

private:
    SDL_Joystick* m_Joystick = nullptr;
    SDL_JoystickID m_Id = -1;
};

} // namespace Keystone::Test
