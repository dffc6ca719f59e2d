#include "platform/window/GamePads.h"
#include "platform/window/Window.h"
#include "tests/platform/window/VirtualPad.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <vector>

namespace Keystone::Test
{

using namespace Keystone::Platform;

namespace
{
// A window exists in these tests, as in the game: the pads must be read without focus.
class GamePadsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        window = Window::Create({});
        ASSERT_TRUE(window) << Window::LastError();
    }
    void Pump()
    {
        WindowEvent e;
        while (window->PollEvent(e))
        {
        }
        pads.Refresh();
    }

    std::unique_ptr<Window> window;
    GamePads pads;
};
} // namespace

TEST(GamePadsConvert, SticksPointUpAndTriggersFitAByte)
{
    EXPECT_EQ(GamePads::StickFromAxis(-32768, true), 32767);
    EXPECT_EQ(GamePads::StickFromAxis(32767, true), -32767);
    EXPECT_EQ(GamePads::StickFromAxis(-32768, false), -32768);
    EXPECT_EQ(GamePads::StickFromAxis(1234, false), 1234);
    EXPECT_EQ(GamePads::TriggerFromAxis(0), 0);
    EXPECT_EQ(GamePads::TriggerFromAxis(-5), 0);
    EXPECT_EQ(GamePads::TriggerFromAxis(32767), 255);
    EXPECT_EQ(GamePads::TriggerFromAxis(16384), 128);
}

TEST_F(GamePadsTest, ReadsButtonsSticksAndTriggers)
{
    PadReading r;
    EXPECT_FALSE(pads.GetState(0, r));

    VirtualPad pad;
    ASSERT_TRUE(pad.IsValid()) << SDL_GetError();
    Pump();
    ASSERT_TRUE(pads.IsConnected(0));
    ASSERT_TRUE(pads.GetState(0, r));
    EXPECT_EQ(r.gamepad, PadState{});
    const uint32_t first = r.packetNumber;

    pad.Button(SDL_CONTROLLER_BUTTON_A, true);
    pad.Button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    pad.Button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    pad.Axis(SDL_CONTROLLER_AXIS_LEFTY, -32768); // pushed up
    pad.Axis(SDL_CONTROLLER_AXIS_LEFTX, 1000);
    pad.Axis(SDL_CONTROLLER_AXIS_RIGHTY, 20000); // pushed down
    pad.Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    Pump();
    ASSERT_TRUE(pads.GetState(0, r));
    EXPECT_EQ(r.gamepad.buttons, PAD_A | PAD_DPAD_LEFT | PAD_RIGHT_SHOULDER);
    EXPECT_EQ(r.gamepad.thumbLY, 32767);
    EXPECT_EQ(r.gamepad.thumbLX, 1000);
    EXPECT_EQ(r.gamepad.thumbRY, -20000);
    EXPECT_EQ(r.gamepad.rightTrigger, 255);
    EXPECT_EQ(r.gamepad.leftTrigger, 0);
    const uint32_t second = r.packetNumber;
    EXPECT_NE(second, first);

    // No change, same packet.
    Pump();
    ASSERT_TRUE(pads.GetState(0, r));
    EXPECT_EQ(r.packetNumber, second);

    pad.Button(SDL_CONTROLLER_BUTTON_A, false);
    Pump();
    ASSERT_TRUE(pads.GetState(0, r));
    EXPECT_NE(r.packetNumber, second);
    EXPECT_EQ(r.gamepad.buttons, PAD_DPAD_LEFT | PAD_RIGHT_SHOULDER);

    pad.Detach();
    Pump();
    EXPECT_FALSE(pads.IsConnected(0));
    EXPECT_FALSE(pads.GetState(0, r));
}

// A trigger let go after a pull reads 0 again, not half pulled: the virtual controller's trigger
// axis runs from its minimum (let go) to its maximum; a driver that let go at 0 held it half way
// (a pad's weapon that fires once a pull then never fired again).
TEST_F(GamePadsTest, ATriggerLetGoReadsZeroAndAPullReadsItsByte)
{
    VirtualPad pad;
    ASSERT_TRUE(pad.IsValid()) << SDL_GetError();
    Pump();
    PadReading r;
    const struct
    {
        Uint8 pulled;
        int low;
        int high;
    } steps[] = {{255, 255, 255}, {0, 0, 0}, {128, 127, 129}, {0, 0, 0}, {9, 8, 10}};
    for (const auto& step : steps)
    {
        pad.Trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, step.pulled);
        pad.Trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, Uint8(255 - step.pulled));
        Pump();
        ASSERT_TRUE(pads.GetState(0, r));
        EXPECT_GE(r.gamepad.rightTrigger, step.low) << int(step.pulled);
        EXPECT_LE(r.gamepad.rightTrigger, step.high) << int(step.pulled);
        EXPECT_GE(255 - r.gamepad.leftTrigger, step.low - 1) << int(step.pulled);
        EXPECT_LE(255 - r.gamepad.leftTrigger, step.high + 1) << int(step.pulled);
    }
}

TEST_F(GamePadsTest, SlotsFollowConnectionOrder)
{
    auto first = std::make_unique<VirtualPad>();
    auto second = std::make_unique<VirtualPad>();
    ASSERT_TRUE(first->IsValid() && second->IsValid()) << SDL_GetError();
    Pump();
    EXPECT_TRUE(pads.IsConnected(0));
    EXPECT_TRUE(pads.IsConnected(1));
    EXPECT_FALSE(pads.IsConnected(2));

    // Removing the first leaves the second in slot 1.
    first->Detach();
    second->Button(SDL_CONTROLLER_BUTTON_Y, true);
    Pump();
    EXPECT_FALSE(pads.IsConnected(0));
    PadReading r;
    ASSERT_TRUE(pads.GetState(1, r));
    EXPECT_EQ(r.gamepad.buttons, PAD_Y);

    // The next pad fills the hole.
    VirtualPad third;
    third.Button(SDL_CONTROLLER_BUTTON_B, true);
    Pump();
    ASSERT_TRUE(pads.GetState(0, r));
    EXPECT_EQ(r.gamepad.buttons, PAD_B);

    // A fifth pad finds no slot.
    VirtualPad fourth, fifth;
    Pump();
    for (int i = 0; i < GamePads::kMaxPads; ++i)
        EXPECT_TRUE(pads.IsConnected(i));
}

} // namespace Keystone::Test
