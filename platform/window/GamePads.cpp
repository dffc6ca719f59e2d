/*
 * Polls SDL game controllers into a fixed row of slots and keeps the last reading of each in the
 * XInput layout. The constructor starts the SDL subsystems; after that the slots change only in
 * Refresh, which drops removed pads, opens new ones and stores what they report. GetState and
 * IsConnected look at what the last Refresh left, so a caller has to refresh before it asks.
 */
#include "platform/window/GamePads.h"

#include "platform/window/Window.h"

#include <SDL2/SDL.h>

namespace Keystone::Platform
{

namespace
{
struct ButtonMap
{
    SDL_GameControllerButton sdl;
    uint16_t bit;
};

// A button that is not listed here, such as the guide button, never shows up in a reading.
constexpr ButtonMap kButtons[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, PAD_DPAD_UP},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, PAD_DPAD_DOWN},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, PAD_DPAD_LEFT},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, PAD_DPAD_RIGHT},
    {SDL_CONTROLLER_BUTTON_START, PAD_START},
    {SDL_CONTROLLER_BUTTON_BACK, PAD_BACK},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, PAD_LEFT_THUMB},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, PAD_RIGHT_THUMB},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, PAD_LEFT_SHOULDER},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, PAD_RIGHT_SHOULDER},
    {SDL_CONTROLLER_BUTTON_A, PAD_A},
    {SDL_CONTROLLER_BUTTON_B, PAD_B},
    {SDL_CONTROLLER_BUTTON_X, PAD_X},
    {SDL_CONTROLLER_BUTTON_Y, PAD_Y},
};

constexpr Uint32 kPadSubsystems = SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK | SDL_INIT_EVENTS;
} // namespace

struct GamePads::Impl
{
    struct Slot
    {
        SDL_GameController* controller = nullptr;
        // SDL's number for this connection of the device, -1 while the slot is empty. Unlike a
        // device index it does not shift when other devices come or go.
        SDL_JoystickID instance = -1;
        PadReading reading;
    };
    // Set once by the constructor. When false, Refresh does nothing, all slots stay empty and the
    // destructor has no subsystem to give back.
    bool ok = false;
    Slot slots[kMaxPads];
    // Shared by all slots, so a packet number is never reused, not even by the next pad
    // to take a slot.
    uint32_t lastPacket = 0;

    bool IsOpen(SDL_JoystickID id) const
    {
        for (const Slot& s : slots)
            if (s.controller && s.instance == id)
                return true;
        return false;
    }
};

GamePads::GamePads() : m_Impl(std::make_unique<Impl>())
{
    SetSdlProcessHints();
    m_Impl->ok = SDL_InitSubSystem(kPadSubsystems) == 0;
}

GamePads::~GamePads()
{
    // Controllers are closed while the subsystem that owns them is still running.
    for (Impl::Slot& s : m_Impl->slots)
        if (s.controller)
            SDL_GameControllerClose(s.controller);
    if (m_Impl->ok)
        SDL_QuitSubSystem(kPadSubsystems);
}

int16_t GamePads::StickFromAxis(int16_t axis, bool invert)
{
    if (!invert)
        return axis;
    // -(-32768) does not fit: the full push down maps to the full push up.
    return axis == INT16_MIN ? INT16_MAX : int16_t(-axis);
}

uint8_t GamePads::TriggerFromAxis(int16_t axis)
{
    if (axis <= 0)
        return 0;
    // Adding 16383, half the divisor, rounds to the nearest step: 64 gives 0, 65 gives 1, 16384
    // gives 128 and 32767 gives exactly 255. The product is at most about 8.4 million, so int
    // holds it.
    return uint8_t((int(axis) * 255 + 16383) / 32767);
}

void GamePads::Refresh()
{
    if (!m_Impl->ok)
        return;
    // Brings SDL's device list and axis values up to date; the calls below read those, so it goes
    // first.
    SDL_GameControllerUpdate();

    // Removals come before the search for new pads, so a slot freed here can be filled again in
    // the same call. The old reading may stay behind, because GetState refuses a slot without a
    // controller.
    for (Impl::Slot& s : m_Impl->slots)
    {
        if (s.controller && !SDL_GameControllerGetAttached(s.controller))
        {
            SDL_GameControllerClose(s.controller);
            s.controller = nullptr;
            s.instance = -1;
        }
    }

    // Device indices follow the order in which the devices were attached.
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i)
    {
        if (!SDL_IsGameController(i) || m_Impl->IsOpen(SDL_JoystickGetDeviceInstanceID(i)))
            continue;
        Impl::Slot* free = nullptr;
        for (Impl::Slot& s : m_Impl->slots)
            if (!s.controller)
            {
                free = &s;
                break;
            }
        // With every slot taken, further pads wait; they are looked at again on each Refresh.
        if (!free)
            break;
        // A pad that fails to open leaves its slot free and is tried again next time.
        if (SDL_GameController* gc = SDL_GameControllerOpen(i))
        {
            free->controller = gc;
            free->instance = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(gc));
            free->reading = {};
            // Even a pad at rest gets a new number, so a reader can tell it from the pad that held
            // the slot before.
            free->reading.packetNumber = ++m_Impl->lastPacket;
        }
    }

    for (Impl::Slot& s : m_Impl->slots)
    {
        if (!s.controller)
            continue;
        PadState st;
        for (const ButtonMap& b : kButtons)
            if (SDL_GameControllerGetButton(s.controller, b.sdl))
                st.buttons |= b.bit;
        st.leftTrigger =
            TriggerFromAxis(SDL_GameControllerGetAxis(s.controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
        st.rightTrigger =
            TriggerFromAxis(SDL_GameControllerGetAxis(s.controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
        st.thumbLX = StickFromAxis(SDL_GameControllerGetAxis(s.controller, SDL_CONTROLLER_AXIS_LEFTX), false);
        st.thumbLY = StickFromAxis(SDL_GameControllerGetAxis(s.controller, SDL_CONTROLLER_AXIS_LEFTY), true);
        st.thumbRX =
            StickFromAxis(SDL_GameControllerGetAxis(s.controller, SDL_CONTROLLER_AXIS_RIGHTX), false);
        st.thumbRY = StickFromAxis(SDL_GameControllerGetAxis(s.controller, SDL_CONTROLLER_AXIS_RIGHTY), true);
        // An unchanged state keeps its packet number, so a reader that remembers the number can
        // skip the slot.
        if (!(st == s.reading.gamepad))
        {
            s.reading.gamepad = st;
            s.reading.packetNumber = ++m_Impl->lastPacket;
        }
    }
}

bool GamePads::GetState(int slot, PadReading& reading) const
{
    // On false the caller's reading is left as it was.
    if (slot < 0 || slot >= kMaxPads || !m_Impl->slots[slot].controller)
        return false;
    reading = m_Impl->slots[slot].reading;
    return true;
}

bool GamePads::IsConnected(int slot) const
{
    return slot >= 0 && slot < kMaxPads && m_Impl->slots[slot].controller != nullptr;
}

} // namespace Keystone::Platform
