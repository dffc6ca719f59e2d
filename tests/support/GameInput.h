// A player's hands on a game running in the test's process: keys and the mouse go into the
// system's event queue through the application's window (taken by the application as the
// devices' own events), and a virtual game pad is plugged in and held as a player holds it.
// Every press lasts until the game has seen it, every wait is bounded by frames: the step
// function runs one frame, the limit ends a wait that never holds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Keystone
{
class Application;
} // namespace Keystone

namespace Keystone::Test
{

class VirtualPad;

class GameInput
{
public:
    // step runs one frame of the game; frameLimit bounds every wait.
    GameInput(Application& application, std::function<void()> step, int frameLimit);
    ~GameInput();
    GameInput(const GameInput&) = delete;
    GameInput& operator=(const GameInput&) = delete;

    // Frames until the test holds (true) or the limit passes (false).
    bool WaitFor(const std::function<bool()>& test);
    // Runs the given number of frames.
    void Frames(int count);

    // --- Keyboard and mouse (virtual-key codes; client pixels of the window) -------------------
    // Down until the game's input sees it down, then up until it sees it up.
    bool TapKey(int key);
    // Each character as typed text (one Unicode code point a character), then Return pressed
    // and let go, and a frame so that the game has read them all (a page that takes Return for
    // itself keeps the key from the input's states, so no state is waited for).
    bool TypeLine(const std::string& text);
    bool MoveMouse(int x, int y);
    // Pointer onto the point, left button down and up there.
    bool Click(int x, int y);

    // --- Game pad (XInput button bits, sticks +Y up, triggers 0..255) ------------------------
    // Plugs the pad in and waits until the game's input reads it as pad 0.
    bool PlugPad();
    bool HasPad() const { return m_Pad != nullptr; }
    // Down until the game's input has taken a reading with it down, then up until it has taken
    // one with it up.
    bool TapPadButton(uint16_t mask);
    void HoldPadButton(uint16_t mask, bool down);
    void SetSticks(int16_t leftX, int16_t leftY, int16_t rightX, int16_t rightY);
    void SetTriggers(uint8_t left, uint8_t right);
    // Sticks centred, triggers and buttons let go.
    void ReleasePad();

private:
    bool PostKey(int key, bool down);
    bool PostMouse(int type, int x, int y);
    uint16_t PadButtons() const;

    Application& m_Application;
    std::function<void()> m_Step;
    int m_FrameLimit;
    int m_MouseX = 0;
    int m_MouseY = 0;
    std::unique_ptr<VirtualPad> m_Pad;
};

} // namespace Keystone::Test
