// Input reading virtual pads through the application's frame.
#include "engine/kernel/Input.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window/GamePads.h"
#include "tests/engine/kernel/window/AppTestSupport.h"
#include "tests/platform/window/VirtualPad.h"

namespace Keystone::Test
{

namespace
{
// Every callback appends one line of text to the log, so a test can check the kind, pad, value and
// order of events with a single comparison. The handlers return consume, which lets a test play a
// handler that takes the event or one that leaves it.
struct PadRecorder : Input::IInputHandler
{
    std::vector<std::string> log;
    bool consume = false;
    bool OnPadButtonDown(int32_t pad, uint32_t mask) override
    {
        log.push_back("down" + std::to_string(pad) + ":" + std::to_string(mask));
        return consume;
    }
    bool OnPadButtonUp(int32_t pad, uint32_t mask) override
    {
        log.push_back("up" + std::to_string(pad) + ":" + std::to_string(mask));
        return consume;
    }
    bool OnPadAxis(int32_t pad, int32_t kind, uint32_t value) override
    {
        log.push_back("axis" + std::to_string(pad) + ":" + std::to_string(kind) + ":" +
                      std::to_string(value));
        return consume;
    }
};

using InputPadTest = AppFixture<Application>;
} // namespace

TEST_F(InputPadTest, PadInSlotOneWithSlotZeroEmpty)
{
    auto first = std::make_unique<VirtualPad>();
    VirtualPad second;
    ASSERT_TRUE(first->IsValid() && second.IsValid()) << SDL_GetError();

    // Pads are first looked for a second after the start, then about once a second.
    Frame(100000);
    EXPECT_FALSE(input->IsPadConnected(0));
    // The fifteen frames of 100000 microseconds come to 1.5 s, which is past the first search at
    // one second. The single frame above stops at 0.1 s, so no pad is known there.
    for (int i = 0; i < 14; ++i)
        Frame(100000);
    ASSERT_TRUE(input->IsPadConnected(0));
    ASSERT_TRUE(input->IsPadConnected(1));

    // Pad 0 goes away; pad 1 keeps its slot and is still read every frame.
    PadRecorder rec;
    input->AddInputHandler(&rec, 0);
    first->Detach();
    second.Button(SDL_CONTROLLER_BUTTON_A, true);
    Frame(16000);
    EXPECT_FALSE(input->IsPadConnected(0));
    ASSERT_TRUE(input->IsPadConnected(1));
    EXPECT_EQ(input->GetPad(1).current.buttons, Platform::PAD_A);
    // 4096 is the mask of PAD_A as a decimal number, and the 1 before the colon is the slot.
    EXPECT_EQ(rec.log, std::vector<std::string>{"down1:4096"});

    // Connected pads are read every frame; the previous state is the reading before.
    rec.log.clear();
    second.Button(SDL_CONTROLLER_BUTTON_A, false);
    // SDL counts the Y axis downwards, so the sign is turned on reading. Negating -32768 would
    // give 32768, which a signed 16-bit value can't hold, hence the 32767 expected below.
    second.Axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    second.Axis(SDL_CONTROLLER_AXIS_LEFTX, -2);
    // The trigger range of 0 to 32767 is scaled to 0 to 255.
    second.Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    Frame(16000);
    EXPECT_EQ(input->GetPad(1).previous.buttons, Platform::PAD_A);
    EXPECT_EQ(input->GetPad(1).current.buttons, 0);
    EXPECT_EQ(input->GetPad(1).current.thumbLY, 32767);
    EXPECT_EQ(input->GetPad(1).current.leftTrigger, 255);
    // Both stick axes travel in one 32-bit value, X first and then Y. The log also fixes the
    // order: button, trigger (kind 2), stick (kind 0).
    const uint32_t stick = Input::PackWords(-2, 32767);
    EXPECT_EQ(rec.log,
              (std::vector<std::string>{"up1:4096", "axis1:2:255", "axis1:0:" + std::to_string(stick)}));
    // The recorder lives on the stack, so it has to be taken out before the test returns.
    input->RemoveInputHandler(&rec);
}

TEST_F(InputPadTest, ConsumedPadChangeIsOfferedAgain)
{
    VirtualPad pad;
    ASSERT_TRUE(pad.IsValid()) << SDL_GetError();
    for (int i = 0; i < 15; ++i)
        Frame(100000);
    ASSERT_TRUE(input->IsPadConnected(0));

    PadRecorder rec;
    rec.consume = true;
    input->AddInputHandler(&rec, 0);
    pad.Button(SDL_CONTROLLER_BUTTON_X, true);
    Frame(16000);
    // A consumed change isn't stored as the current state, so the button still counts as up.
    EXPECT_EQ(input->GetPad(0).current.buttons, 0);
    // Offered again only with a new packet.
    Frame(16000);
    EXPECT_EQ(rec.log.size(), 1u);
    // Moving another axis makes the new packet. The press of X is still outstanding and is stored
    // together with the axis.
    pad.Axis(SDL_CONTROLLER_AXIS_RIGHTX, 100);
    rec.consume = false;
    Frame(16000);
    EXPECT_EQ(input->GetPad(0).current.buttons, Platform::PAD_X);
    EXPECT_EQ(input->GetPad(0).current.thumbRX, 100);
    input->RemoveInputHandler(&rec);
}

} // namespace Keystone::Test
