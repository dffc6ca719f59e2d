/*
 * Drives a running game as a player would, with window events and a virtual pad, and steps its
 * frames until the game's Input shows the effect. Keys, text and mouse go to the application's
 * window, while pad changes go to a virtual device that PlugPad has to create first; without it
 * the pad setters do nothing. Taps, clicks and moves wait for a limited number of frames and
 * answer false on failure, whereas posting, holding a button or setting an axis returns without
 * stepping.
 */
#include "tests/support/GameInput.h"

#include <gtest/gtest.h>

#include <utility>

#include "engine/kernel/Application.h"
#include "engine/kernel/Input.h"
#include "platform/window/Window.h"
#include "platform/window/WindowEvent.h"
#include "tests/platform/window/VirtualPad.h"

namespace Keystone::Test
{
namespace
{

// The engine's pad bits (XInput layout) and the SDL controller buttons that give them.
struct PadBit
{
    uint16_t mask;
    SDL_GameControllerButton button;
};
constexpr PadBit kPadBits[] = {
    {0x0001, SDL_CONTROLLER_BUTTON_DPAD_UP},       {0x0002, SDL_CONTROLLER_BUTTON_DPAD_DOWN},
    {0x0004, SDL_CONTROLLER_BUTTON_DPAD_LEFT},     {0x0008, SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
    {0x0010, SDL_CONTROLLER_BUTTON_START},         {0x0020, SDL_CONTROLLER_BUTTON_BACK},
    {0x0040, SDL_CONTROLLER_BUTTON_LEFTSTICK},     {0x0080, SDL_CONTROLLER_BUTTON_RIGHTSTICK},
    {0x0100, SDL_CONTROLLER_BUTTON_LEFTSHOULDER},  {0x0200, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
    {0x1000, SDL_CONTROLLER_BUTTON_A},             {0x2000, SDL_CONTROLLER_BUTTON_B},
    {0x4000, SDL_CONTROLLER_BUTTON_X},             {0x8000, SDL_CONTROLLER_BUTTON_Y},
};

// A stick value (+Y up) as the SDL axis reads (+Y down); the pad layer turns it back.
Sint16 AxisY(int16_t stickY)
{
    // Negating -32768 gives 32768, one more than a Sint16 holds, so that end becomes 32767; 1000
    // simply becomes -1000.
    return stickY == -32768 ? Sint16(32767) : Sint16(-stickY);
}

} // namespace

GameInput::GameInput(Application& application, std::function<void()> step, int frameLimit)
    : m_Application(application), m_Step(std::move(step)), m_FrameLimit(frameLimit)
{
}

// Defined where VirtualPad is a complete type, which deleting the owned pad needs.
GameInput::~GameInput() = default;

bool GameInput::WaitFor(const std::function<bool()>& test)
{
    for (int frame = 0; frame < m_FrameLimit; ++frame)
    {
        if (test())
            return true;
        m_Step();
    }
    // One more test after the last step, so that its effect counts; a limit of 0 tests once and
    // steps nothing.
    return test();
}

void GameInput::Frames(int count)
{
    for (int frame = 0; frame < count; ++frame)
        m_Step();
}

bool GameInput::PostKey(int key, bool down)
{
    Platform::Window* window = m_Application.GetWindow();
    if (window == nullptr)
        return false;
    Platform::WindowEvent event;
    event.type = down ? Platform::WindowEventType::KeyDown : Platform::WindowEventType::KeyUp;
    event.key = key;
    return window->PostInputEvent(event);
}

bool GameInput::PostMouse(int type, int x, int y)
{
    Platform::Window* window = m_Application.GetWindow();
    if (window == nullptr)
        return false;
    Platform::WindowEvent event;
    // The type arrives as an int and is cast back unchecked, so callers must pass a
    // WindowEventType value.
    event.type = static_cast<Platform::WindowEventType>(type);
    event.x = x;
    event.y = y;
    return window->PostInputEvent(event);
}

bool GameInput::TapKey(int key)
{
    const Input* input = Input::GetInstance();
    if (input == nullptr || !PostKey(key, true))
        return false;
    const bool down = WaitFor([&] { return input->KeyDown(key); });
    // The release is posted even if the press was never seen, so the key is not left held; `down`
    // stands last so that it cannot cut the release short.
    return PostKey(key, false) && WaitFor([&] { return !input->KeyDown(key); }) && down;
}

bool GameInput::TypeLine(const std::string& text)
{
    Platform::Window* window = m_Application.GetWindow();
    if (window == nullptr)
        return false;
    for (const char c : text)
    {
        Platform::WindowEvent event;
        event.type = Platform::WindowEventType::Char;
        // Through unsigned char, a byte such as 0xE9 gives 233 and not -23 where char is signed;
        // each byte is its own event.
        event.character = static_cast<unsigned char>(c);
        if (!window->PostInputEvent(event))
            return false;
    }
    constexpr int kReturn = 13;
    if (!PostKey(kReturn, true) || !PostKey(kReturn, false))
        return false;
    // No state is awaited here: true means that every event was posted, not that the game acted on
    // the line.
    Frames(2);
    return true;
}

bool GameInput::MoveMouse(int x, int y)
{
    const Input* input = Input::GetInstance();
    if (input == nullptr || !PostMouse(int(Platform::WindowEventType::MouseMove), x, y))
        return false;
    // Stored as soon as the post succeeds, even if the wait below then times out.
    m_MouseX = x;
    m_MouseY = y;
    return WaitFor([&] { return int(input->GetMouseX()) == x && int(input->GetMouseY()) == y; });
}

bool GameInput::Click(int x, int y)
{
    const Input* input = Input::GetInstance();
    if (input == nullptr || !MoveMouse(x, y) || !PostMouse(int(Platform::WindowEventType::MouseDown), x, y))
        return false;
    const bool down = WaitFor([&] { return (input->GetButtonState(0) & Input::STATE_DOWN) != 0; });
    // As in TapKey, the button goes up whether or not the press was seen, and both must be seen
    // for true.
    return PostMouse(int(Platform::WindowEventType::MouseUp), x, y) &&
           WaitFor([&] { return (input->GetButtonState(0) & Input::STATE_DOWN) == 0; }) && down;
}

bool GameInput::PlugPad()
{
    if (m_Pad == nullptr)
    {
        m_Pad = std::make_unique<VirtualPad>();
        if (!m_Pad->IsValid())
        {
            // An invalid pad is dropped, so the pad methods find none and a later call tries
            // again.
            m_Pad.reset();
            return false;
        }
    }
    const Input* input = Input::GetInstance();
    return input != nullptr && WaitFor([&] { return input->IsPadConnected(0); });
}

uint16_t GameInput::PadButtons() const
{
    const Input* input = Input::GetInstance();
    return input != nullptr && input->IsPadConnected(0) ? input->GetPad(0).current.buttons : 0;
}

void GameInput::HoldPadButton(uint16_t mask, bool down)
{
    if (m_Pad == nullptr)
        return;
    // A mask may join several bits: 0x0003 sets both up and down, while a bit without a row, such
    // as 0x0400, changes nothing.
    for (const PadBit& bit : kPadBits)
        if ((bit.mask & mask) != 0)
            m_Pad->Button(bit.button, down);
}

bool GameInput::TapPadButton(uint16_t mask)
{
    const Input* input = Input::GetInstance();
    if (m_Pad == nullptr || input == nullptr)
        return false;
    // A reading of the pad, taken by the game's input, follows each change: the press is seen
    // even where a handler (the film, a page) takes it before the pad's state does.
    auto readAfter = [&](uint32_t packet)
    { return WaitFor([&] { return input->IsPadConnected(0) && input->GetPad(0).packetNumber != packet; }); };
    HoldPadButton(mask, true);
    // The number passed in is read before the wait steps a frame, so a reading counts only once
    // the packet number differs from it.
    const bool down = readAfter(input->GetPad(0).packetNumber);
    HoldPadButton(mask, false);
    // The release is measured from a newly read number, as the one from before the press would
    // already differ.
    return readAfter(input->GetPad(0).packetNumber) && down;
}

void GameInput::SetSticks(int16_t leftX, int16_t leftY, int16_t rightX, int16_t rightY)
{
    if (m_Pad == nullptr)
        return;
    m_Pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, leftX);
    m_Pad->Axis(SDL_CONTROLLER_AXIS_LEFTY, AxisY(leftY));
    m_Pad->Axis(SDL_CONTROLLER_AXIS_RIGHTX, rightX);
    m_Pad->Axis(SDL_CONTROLLER_AXIS_RIGHTY, AxisY(rightY));
}

void GameInput::SetTriggers(uint8_t left, uint8_t right)
{
    if (m_Pad == nullptr)
        return;
    m_Pad->Trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, left);
    m_Pad->Trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, right);
}

void GameInput::ReleasePad()
{
    // Nothing is stepped here, so a caller that needs the game to have read the release must wait
    // for it.
    SetSticks(0, 0, 0, 0);
    SetTriggers(0, 0);
    for (const PadBit& bit : kPadBits)
        HoldPadButton(bit.mask, false);
}

} // namespace Keystone::Test
