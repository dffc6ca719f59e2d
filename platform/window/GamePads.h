#pragma once

#include <cstdint>
#include <memory>

namespace Keystone::Platform
{

// Pad buttons, one bit each, in the XInput layout the engine and the key maps use.
enum PadButton : uint16_t
{
    PAD_DPAD_UP = 0x0001,
    PAD_DPAD_DOWN = 0x0002,
    PAD_DPAD_LEFT = 0x0004,
    PAD_DPAD_RIGHT = 0x0008,
    PAD_START = 0x0010,
    PAD_BACK = 0x0020,
    PAD_LEFT_THUMB = 0x0040,
    PAD_RIGHT_THUMB = 0x0080,
    PAD_LEFT_SHOULDER = 0x0100,
    PAD_RIGHT_SHOULDER = 0x0200,
    PAD_A = 0x1000,
    PAD_B = 0x2000,
    PAD_X = 0x4000,
    PAD_Y = 0x8000,
};

// One reading of a pad: sticks from -32768 to 32767 with +Y pushing up, triggers 0..255.
struct PadState
{
    uint16_t buttons = 0;
    uint8_t leftTrigger = 0;
    uint8_t rightTrigger = 0;
    int16_t thumbLX = 0;
    int16_t thumbLY = 0;
    int16_t thumbRX = 0;
    int16_t thumbRY = 0;

    bool operator==(const PadState&) const = default;
};

struct PadReading
{
    // Changes whenever the state differs from the previous reading.
    uint32_t packetNumber = 0;
    PadState gamepad;
};

// Up to four game controllers. A pad takes the lowest free slot when it is connected and
// keeps it until it is removed, so slots follow connection order and a removed pad leaves a
// hole that the next connected pad fills.
class GamePads
{
public:
    static constexpr int kMaxPads = 4;

    GamePads();
    ~GamePads();
    GamePads(const GamePads&) = delete;
    GamePads& operator=(const GamePads&) = delete;

    // Reads every controller once: closes removed ones, gives new ones a slot and takes the
    // state of each (advancing its packet number when it changed).
    void Refresh();
    // The slot's last reading; false when no pad holds the slot.
    bool GetState(int slot, PadReading& reading) const;
    bool IsConnected(int slot) const;

    // SDL axis value (Y down) to a stick value (Y up); trigger 0..32767 to 0..255.
    static int16_t StickFromAxis(int16_t axis, bool invert);
    static uint8_t TriggerFromAxis(int16_t axis);

private:
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

} // namespace Keystone::Platform
