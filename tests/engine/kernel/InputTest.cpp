// Input driven by synthetic window events, without a window or pads.
#include "engine/kernel/Input.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/kernel/CreatePlugin.h"
#include "platform/window/WindowEvent.h"
#include "tests/engine/kernel/KernelTestAccess.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{

using Platform::WindowEvent;
using Platform::WindowEventType;

namespace
{
// The binding texts in the order they ran. It is global because the binding runner is a plain
// function pointer and can carry no test object.
std::vector<std::string> g_Ran;
void RecordBinding(const char* text)
{
    g_Ran.emplace_back(text);
}

// `side` is the code of the left or right variant that comes with a modifier, such as 160 with 16
// or 164 with 18. Zero means the key has none.
WindowEvent Key(WindowEventType type, int key, int side = 0)
{
    WindowEvent e;
    e.type = type;
    e.key = key;
    e.sideKey = side;
    return e;
}

// Every mouse event claims a window of 800 by 600, which is what the tests at the window's edge
// count on. `held` is the mask of the buttons that are down once the event has happened.
WindowEvent Mouse(WindowEventType type, int button, int x, int y, uint8_t held = 0)
{
    WindowEvent e;
    e.type = type;
    e.button = button;
    e.x = x;
    e.y = y;
    e.buttonsDown = held;
    e.windowWidth = 800;
    e.windowHeight = 600;
    return e;
}

WindowEvent Wheel(float notches)
{
    WindowEvent e;
    e.type = WindowEventType::MouseWheel;
    e.wheel = notches;
    return e;
}

// Writes each event it gets into `log` as text, so a test can compare order and arguments in one
// step. The consume flags become the return value: true keeps the event from later handlers, from
// the key state and from the bindings. The input works with a pointer to the recorder, so a test
// removes it before it goes out of scope.
struct InputRecorder : Input::IInputHandler
{
    std::vector<std::string> log;
    bool consumeKeys = false;
    bool consumePad = false;
    // Put in front of each log entry to tell two recorders apart. Tests with one recorder leave it
    // empty.
    std::string name;

    bool OnKeyDown(int32_t key) override
    {
        log.push_back(name + "down" + std::to_string(key));
        return consumeKeys;
    }
    bool OnKeyUp(int32_t key) override
    {
        log.push_back(name + "up" + std::to_string(key));
        return consumeKeys;
    }
    bool OnChar(uint32_t c) override
    {
        log.push_back(name + "char" + std::to_string(c));
        return false;
    }
    bool OnMouseMove(uint16_t dx, uint16_t dy, uint16_t x, uint16_t y) override
    {
        // The deltas arrive as unsigned 16-bit values. The cast to int16_t brings the sign back:
        // 65526 is logged as -10.
        log.push_back(name + "move" + std::to_string(int16_t(dx)) + "," + std::to_string(int16_t(dy)) + "@" +
                      std::to_string(x) + "," + std::to_string(y));
        return false;
    }
    bool OnMouseDown(int32_t b, uint32_t pos, int32_t y) override
    {
        // Both coordinates are read from `pos`, with x in the low half and y in the high half: 20
        // * 65536 + 10 gives "10,20".
        log.push_back(name + "mdown" + std::to_string(b) + "@" + std::to_string(pos & 0xFFFF) + "," +
                      std::to_string(pos >> 16));
        return false;
    }
    bool OnPadButtonDown(int32_t pad, uint32_t mask) override
    {
        log.push_back(name + "pdown" + std::to_string(pad) + ":" + std::to_string(mask));
        return consumePad;
    }
    bool OnPadAxis(int32_t pad, int32_t kind, uint32_t value) override
    {
        log.push_back(name + "axis" + std::to_string(pad) + ":" + std::to_string(kind) + ":" +
                      std::to_string(value));
        return consumePad;
    }
};

// An input in a registered tree, without an application (no window, no pads).
class InputTest : public PluginTreeFixture
{
protected:
    // The order matters: the input is created while registration is still open, then registration
    // closes, and only then do the register and init passes go through the tree from its root.
    void SetUp() override
    {
        PluginTreeFixture::SetUp();
        g_Ran.clear();
        Input::SetBindingRunner(&RecordBinding);
        input = CreatePlugin<Input>(root);
        ASSERT_NE(input, nullptr);
        Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the tree is uninitialised while the runner is still set, and
        // the base fixture is torn down last.
        root->onUninit();
        Input::SetBindingRunner(nullptr);
        PluginTreeFixture::TearDown();
    }
    // Hands the event straight to the input's window hook. Handlers and bindings have run by the
    // time this returns, while the tests read key and button states only after the next Update.
    void Send(const WindowEvent& e) { InputTestAccess::WindowHook(*input, e); }
    // Calls a function by its script name with the number of arguments given, so the tests go
    // through the same lookup and argument checks as a script. An unknown name fails the test and
    // gives back a default value instead of calling through null.
    SValue Call(const char* name, std::vector<SValue> args)
    {
        const Scriptable::Function* f = Scriptable::FindFunction(input, name);
        SValue result;
        if (!f)
        {
            ADD_FAILURE() << "no script function " << name;
            return result;
        }
        return f->Call(input, result, uint32_t(args.size()), args.data());
    }

    Input* input = nullptr;
};
} // namespace

TEST_F(InputTest, PressAndReleaseBetweenTwoUpdates)
{
    Send(Key(WindowEventType::KeyDown, 'W'));
    Send(Key(WindowEventType::KeyUp, 'W'));
    // Both edges arrived before this update, so both must show after it although the key is
    // already up again. The next update clears them, so an edge lasts one frame.
    input->Update();
    EXPECT_TRUE(input->KeyPress('W'));
    EXPECT_TRUE(input->KeyReleased('W'));
    EXPECT_FALSE(input->KeyDown('W'));
    input->Update();
    EXPECT_FALSE(input->KeyPress('W'));
    EXPECT_FALSE(input->KeyReleased('W'));
}

TEST_F(InputTest, HeldKeyPressesOnceAndRepeatsRunNoBinding)
{
    input->BindKey('x', "fire()"); // lower case folds onto 'X'
    Send(Key(WindowEventType::KeyDown, 'X'));
    Send(Key(WindowEventType::KeyDown, 'X')); // auto-repeat in the same frame
    input->Update();
    EXPECT_TRUE(input->KeyPress('X'));
    EXPECT_TRUE(input->KeyDown('X'));
    Send(Key(WindowEventType::KeyDown, 'X')); // auto-repeat a frame later
    input->Update();
    EXPECT_FALSE(input->KeyPress('X'));
    EXPECT_TRUE(input->KeyDown('X'));
    // Three key-down events came in without a release between them, and the binding ran for the
    // first only.
    EXPECT_EQ(g_Ran, std::vector<std::string>{"fire()"});

    // Out-of-range codes are ignored; queries above 255 are false, negative ones wrap.
    EXPECT_FALSE(input->KeyDown('X' + 256));
    // 'X' is 88. 88 - 256 is -168, whose low eight bits are 88 again, so this asks about the same
    // key. 88 + 256 = 344 is above 255 and is refused.
    EXPECT_TRUE(input->KeyDown('X' - 256));
    // No expectation follows these two: they only have to pass through without a crash.
    Send(Key(WindowEventType::KeyDown, 300));
    Send(Key(WindowEventType::KeyDown, 0));
}

TEST_F(InputTest, HandlersRunByPriorityAndConsume)
{
    InputRecorder low, high;
    low.name = "low:";
    high.name = "high:";
    // A lower number runs earlier, so -5 comes before 5 although it is added second.
    input->AddInputHandler(&high, 5);
    input->AddInputHandler(&low, -5);
    input->AddInputHandler(&low, 100); // already there: ignored
    // A second add of the same handler does not move it either: the priority stays -5 rather than
    // becoming 100.
    EXPECT_EQ(low.m_Priority, -5);

    input->BindKey('K', "k()");
    low.consumeKeys = true;
    Send(Key(WindowEventType::KeyDown, 'K'));
    input->Update();
    // The first handler consumed the key: no state change, no binding, no later handler.
    EXPECT_FALSE(input->KeyDown('K'));
    EXPECT_TRUE(g_Ran.empty());
    EXPECT_EQ(low.log, std::vector<std::string>{"low:down75"});
    EXPECT_TRUE(high.log.empty());

    low.consumeKeys = false;
    // The consumed event left no key state behind, so this one counts as a fresh press and not as
    // an auto-repeat. That is why the binding runs now.
    Send(Key(WindowEventType::KeyDown, 'K'));
    EXPECT_EQ(high.log, std::vector<std::string>{"high:down75"});
    EXPECT_EQ(g_Ran, std::vector<std::string>{"k()"});

    input->RemoveInputHandler(&low);
    input->RemoveInputHandler(&high);
    Send(Key(WindowEventType::KeyUp, 'K'));
    // The release came after both handlers were removed, so the log still holds only the one
    // press.
    EXPECT_EQ(high.log.size(), 1u);
}

TEST_F(InputTest, MouseButtonsBindingsAndWindowEdge)
{
    InputRecorder r;
    input->AddInputHandler(&r, 0);
    input->BindMouseButton(2, "aim()");
    // Buttons run from 0 to 2, so this binding is dropped.
    input->BindMouseButton(3, "ignored()");
    Send(Mouse(WindowEventType::MouseDown, 2, 10, 20, Platform::MOUSE_RIGHT_MASK));
    Send(Mouse(WindowEventType::MouseUp, 2, 10, 20, 0));
    // The binding runs on the press and again on the release.
    EXPECT_EQ(g_Ran, (std::vector<std::string>{"aim()", "aim()"}));
    // The release leaves no entry because the recorder does not override a handler for it.
    EXPECT_EQ(r.log, std::vector<std::string>{"mdown2@10,20"});
    input->Update();
    // Press and release fell between the same two updates, and neither hides the other.
    EXPECT_TRUE(input->GetButtonState(2) & Input::STATE_PRESSED);
    EXPECT_TRUE(input->GetButtonState(2) & Input::STATE_RELEASED);

    // The first row and column are outside.
    g_Ran.clear();
    Send(Mouse(WindowEventType::MouseDown, 2, 0, 20));
    Send(Mouse(WindowEventType::MouseDown, 2, 10, 0));
    // With a width of 800, x = 800 is already past the right edge.
    Send(Mouse(WindowEventType::MouseDown, 2, 800, 20));
    EXPECT_TRUE(g_Ran.empty());

    Send(Mouse(WindowEventType::MouseDoubleClick, 0, 10, 20));
    input->Update();
    EXPECT_TRUE(input->GetButtonState(0) & Input::STATE_DOUBLE_CLICKED);
    input->RemoveInputHandler(&r);
}

// Every press between two updates counts as pressed at the next one, whatever came with it in
// that frame: the second click of a double click, a key let go and pressed again, a click let go
// at once. Each runs its binding once.
TEST_F(InputTest, EveryPressOfAFrameCountsAsPressed)
{
    input->BindMouseButton(0, "fire()");
    input->BindKey('F', "key()");
    struct Case
    {
        const char* name;
        std::vector<WindowEvent> before; // a frame of its own first
        std::vector<WindowEvent> frame;
        // Chooses whether the state of the key or of the button is read, and which release ends
        // the case.
        bool key;
        uint8_t expected; // the bits that must be set at the update after `frame`
        // Counts the runs over both frames, `before` and `frame`. A mouse binding runs on press
        // and release, a key binding on the press only. Down, up, double click, up makes 4, while
        // key down, key up, key down makes 2.
        std::size_t bindings;
    };
    const WindowEvent down = Mouse(WindowEventType::MouseDown, 0, 10, 20, Platform::MOUSE_LEFT_MASK);
    const WindowEvent up = Mouse(WindowEventType::MouseUp, 0, 10, 20, 0);
    // Stands in for the second MouseDown of a double click: no separate press event comes with it,
    // so it has to set the pressed bit as well as its own.
    const WindowEvent twice = Mouse(WindowEventType::MouseDoubleClick, 0, 10, 20, Platform::MOUSE_LEFT_MASK);
    const WindowEvent keyDown = Key(WindowEventType::KeyDown, 'F');
    const WindowEvent keyUp = Key(WindowEventType::KeyUp, 'F');
    const Case cases[] = {
        {"click in one frame", {}, {down, up}, false, Input::STATE_PRESSED | Input::STATE_RELEASED, 2},
        {"second click of a double click", {down, up}, {twice, up}, false,
         Input::STATE_PRESSED | Input::STATE_RELEASED | Input::STATE_DOUBLE_CLICKED, 4},
        {"double click held", {down, up}, {twice}, false,
         Input::STATE_PRESSED | Input::STATE_DOWN | Input::STATE_DOUBLE_CLICKED, 3},
        {"key tapped in one frame", {}, {keyDown, keyUp}, true, Input::STATE_PRESSED | Input::STATE_RELEASED, 1},
        {"key let go and pressed again", {keyDown}, {keyUp, keyDown}, true,
         Input::STATE_PRESSED | Input::STATE_RELEASED | Input::STATE_DOWN, 2},
    };
    for (const Case& c : cases)
    {
        g_Ran.clear();
        for (const WindowEvent& e : c.before)
            Send(e);
        // Closes the first frame, so the edges of `before` are used up there and cannot be
        // mistaken for those of `frame`. With an empty `before` it is just an idle frame.
        input->Update();
        for (const WindowEvent& e : c.frame)
            Send(e);
        input->Update();
        const uint8_t state = c.key ? input->GetKeyState('F') : input->GetButtonState(0);
        // Only the expected bits are compared. Further bits do not fail the case, but the whole
        // state is printed if an expected one is absent.
        EXPECT_EQ(state & c.expected, c.expected) << c.name << ": " << int(state);
        EXPECT_EQ(g_Ran.size(), c.bindings) << c.name;
        // Let go, and a frame with nothing: every case starts from rest.
        Send(c.key ? keyUp : up);
        // The first update takes in the release and the second clears the released bit that it
        // set.
        input->Update();
        input->Update();
    }
    // An auto-repeating key is no new press.
    Send(keyDown);
    // This update uses up the real press. The next key-down comes without a release in between, so
    // it leaves the key down but sets no pressed bit.
    input->Update();
    Send(keyDown);
    input->Update();
    EXPECT_FALSE(input->GetKeyState('F') & Input::STATE_PRESSED);
    EXPECT_TRUE(input->GetKeyState('F') & Input::STATE_DOWN);
}

TEST_F(InputTest, MouseMoveDeltasAndClamp)
{
    InputRecorder r;
    input->AddInputHandler(&r, 0);
    Send(Mouse(WindowEventType::MouseMove, 0, 100, 50));
    input->Update();
    EXPECT_EQ(input->GetMouseX(), 100.0f);
    // The position starts at 0, so the first move to x = 100 gives a delta of 100.
    EXPECT_EQ(input->GetMouseDeltaX(), 100.0f);
    Send(Mouse(WindowEventType::MouseMove, 0, 90, 70));
    input->Update();
    // The delta is the new position less that of the last update: 90 - 100 = -10 across and 70 -
    // 50 = 20 down.
    EXPECT_EQ(input->GetMouseDeltaX(), -10.0f);
    EXPECT_EQ(input->GetMouseDeltaY(), 20.0f);
    // The same values can be read by attribute name, which must agree with the getters.
    EXPECT_EQ(input->Get("MouseDX").ToFloat(), -10.0f);
    EXPECT_EQ(input->Get("MouseY").ToFloat(), 70.0f);
    // The handler sees the delta from the last update as two's-complement halves.
    EXPECT_EQ(r.log.back(), "move-10,20@90,70");
    // A move outside the window changes nothing.
    Send(Mouse(WindowEventType::MouseMove, 0, 0, 70));
    input->Update();
    // The event carried x = 0, which counts as outside, so x stays at 90.
    EXPECT_EQ(input->GetMouseX(), 90.0f);
    input->RemoveInputHandler(&r);
}

TEST_F(InputTest, WheelNotchesAccumulateWithinAFrame)
{
    Send(Wheel(1.0f));
    input->Update();
    EXPECT_EQ(input->Get("MouseDZ").ToFloat(), 1.0f);
    // A frame without a wheel event brings the delta back to 0 rather than keeping the last value.
    input->Update();
    EXPECT_EQ(input->Get("MouseDZ").ToFloat(), 0.0f);
    Send(Wheel(1.0f));
    Send(Wheel(1.0f));
    Send(Wheel(-0.5f));
    input->Update();
    // 1 + 1 - 0.5 = 1.5: notches of one frame are added with their sign, and fractions are kept.
    EXPECT_EQ(input->GetWheelDelta(), 1.5f);
}

TEST_F(InputTest, FocusClearsModifiers)
{
    // One event sets two keys, the general code 18 and the side code 164. Both have to be cleared
    // later, or one of them would seem stuck.
    Send(Key(WindowEventType::KeyDown, 18, 164));
    Send(Key(WindowEventType::KeyDown, 16, 160));
    Send(Key(WindowEventType::KeyDown, 'A'));
    input->Update();
    EXPECT_TRUE(input->KeyDown(18));
    EXPECT_TRUE(input->KeyDown(164));
    // Alt+Tab away: the releases go to the other window.
    WindowEvent focus;
    focus.type = WindowEventType::FocusGained;
    Send(focus);
    input->Update();
    EXPECT_FALSE(input->KeyDown(18));
    EXPECT_FALSE(input->KeyDown(164));
    EXPECT_FALSE(input->KeyDown(16));
    EXPECT_FALSE(input->KeyDown(160));
    // Only the modifiers are let go when the focus comes back. An ordinary key that was down stays
    // down.
    EXPECT_TRUE(input->KeyDown('A'));
}

TEST_F(InputTest, CharactersReachHandlers)
{
    InputRecorder r;
    input->AddInputHandler(&r, 0);
    WindowEvent c;
    c.type = WindowEventType::Char;
    // 0xE9 is 233. Being above 127, it would show in the log if the character were sign-extended
    // on its way to the handler.
    c.character = 0xE9;
    Send(c);
    EXPECT_EQ(r.log, std::vector<std::string>{"char233"});
    input->RemoveInputHandler(&r);
}

TEST_F(InputTest, PackedWordsKeepBothHalves)
{
    // -3 is 0xFFFD in 16 bits, so the packed value is 0x0007FFFD. Unpacking has to extend the sign
    // again to give -3 and not 65533.
    const uint32_t packed = Input::PackWords(-3, 7);
    EXPECT_EQ(Input::UnpackLow(packed), -3);
    EXPECT_EQ(Input::UnpackHigh(packed), 7);
    // Two negative halves give 0x8000FFFF. If the low word were widened with its sign before being
    // combined, it would fill the high half with ones and lose the -32768.
    const uint32_t both = Input::PackWords(-1, -32768);
    EXPECT_EQ(Input::UnpackLow(both), -1);
    EXPECT_EQ(Input::UnpackHigh(both), -32768);
    // Fixes the layout: the first argument goes into the low half, the second into the high half.
    EXPECT_EQ(Input::PackWords(5, 1), 0x00010005u);
}

TEST_F(InputTest, ScriptFunctionsBindAndQueryKeys)
{
    EXPECT_EQ(input->GetUpdatePriority(), 0);
    EXPECT_STREQ(input->GetDescription(), "InputBase");
    // 97 ('a') and 65 ('A') bind the same key.
    Call("BindKey", {SValue::FromInt(97), SValue::FromString("jump()")});
    EXPECT_STREQ(input->GetKeyBinding(65).c_str(), "jump()");
    Call("BindKey", {SValue::FromInt(65), SValue::FromString("duck()")});
    // Binding a key again replaces its text, and reading the binding folds the case just as
    // setting it does.
    EXPECT_STREQ(input->GetKeyBinding(97).c_str(), "duck()");
    // Too few arguments or a code out of range change nothing; the result is the bool false.
    const SValue r = Call("BindKey", {SValue::FromInt(65)});
    EXPECT_EQ(r.GetType(), VT_BOOL);
    EXPECT_FALSE(r.ToBool());
    // 256 and -1 lie just outside the two ends of the key range 0 to 255.
    Call("BindKey", {SValue::FromInt(256), SValue::FromString("x")});
    Call("BindKey", {SValue::FromInt(-1), SValue::FromString("x")});
    Call("BindMouseButton", {SValue::FromInt(1), SValue::FromString("zoom()")});
    Call("BindMouseButton", {SValue::FromInt(3), SValue::FromString("x")});
    EXPECT_STREQ(input->GetMouseBinding(1).c_str(), "zoom()");

    Send(Key(WindowEventType::KeyDown, 'A'));
    // Checked before the update: a binding runs while the event is handled, not in the next frame.
    // Only the text bound last runs.
    EXPECT_EQ(g_Ran, std::vector<std::string>{"duck()"});
    input->Update();
    EXPECT_TRUE(Call("KeyDown", {SValue::FromInt(65)}).ToBool());
    // The argument is a string here, and it is converted to the number 65.
    EXPECT_TRUE(Call("KeyPress", {SValue::FromString("65")}).ToBool());
    EXPECT_FALSE(Call("KeyReleased", {SValue::FromInt(65)}).ToBool());
    // A call without arguments gives false instead of reading an argument that was not passed.
    EXPECT_FALSE(Call("KeyDown", {}).ToBool());
    EXPECT_FALSE(Call("KeyDown", {SValue::FromInt(65 + 256)}).ToBool());

    // An empty text removes the binding.
    Call("BindKey", {SValue::FromInt(65), SValue::FromString("")});
    // The release is needed for the check below. Without it the next key-down would be an
    // auto-repeat, which runs no binding anyway, and the count would stay at 1 even if the binding
    // were still there.
    Send(Key(WindowEventType::KeyUp, 'A'));
    input->Update();
    Send(Key(WindowEventType::KeyDown, 'A'));
    EXPECT_EQ(g_Ran.size(), 1u);
}

TEST_F(InputTest, KeyNamesAreDynamicAttributes)
{
    EXPECT_TRUE(input->HasDynamicAttributes());
    struct Case
    {
        const char* name;
        int32_t value;
    } cases[] = {{"A", 65}, {"a", 65}, {"z", 90}, {"SHIFT", 16}, {"CONTROL", 17}, {"ALT", 18}, {"1", 49}};
    for (const Case& c : cases)
    {
        // Finding the attribute by name gives its serial, and the serial then gives the value.
        // Letter case does not matter: "A" and "a" both lead to 65.
        const Scriptable::Attribute& a = input->FindDynamicAttribute(c.name);
        EXPECT_EQ(a.type, VT_INT) << c.name;
        EXPECT_EQ(a.count, 1u) << c.name;
        const SValue v = input->GetDynamicValue(a.serial, 0);
        // The attribute is declared as VT_INT, but the value read from it has the type VT_ENUM.
        EXPECT_EQ(v.GetType(), VT_ENUM) << c.name;
        EXPECT_EQ(v.ToInt(), c.value) << c.name;
    }
    EXPECT_EQ(input->GetDynamicAttribute(17).name, "CONTROL");
    // The serial is the key code. Key 65 can be found as "A", yet its attribute is listed under
    // its number; 17 is listed under its name.
    EXPECT_EQ(input->GetDynamicAttribute(65).name, "65");
    // A name that is no key is no attribute.
    EXPECT_EQ(input->FindDynamicAttribute("SHIFTY").type, VT_VOID);
    // The name has to match as a whole: "SHIFTY" does not pass for SHIFT, and an empty name finds
    // nothing.
    EXPECT_EQ(input->FindDynamicAttribute("").type, VT_VOID);

    // The value read by name feeds the key queries.
    Send(Key(WindowEventType::KeyDown, 16, 160));
    input->Update();
    // This enum value holds 16 and goes into KeyDown unchanged, the way a script would pass it on.
    const SValue shift = input->GetDynamicValue(input->FindDynamicAttribute("SHIFT").serial, 0);
    EXPECT_TRUE(Call("KeyDown", {shift}).ToBool());
}

TEST_F(InputTest, HandlersMayChangeTheListFromInsideAnEvent)
{
    struct SelfRemoving : Input::IInputHandler
    {
        Input* input = nullptr;
        Input::IInputHandler* next = nullptr;
        int calls = 0;
        bool OnKeyDown(int32_t) override
        {
            ++calls;
            // The handler takes itself out of the list and adds another while the input is still
            // delivering an event to it, so the delivery must cope with a list that changes under
            // it.
            input->RemoveInputHandler(this);
            input->AddInputHandler(next, 50);
            return false;
        }
    };
    InputRecorder later;
    SelfRemoving first;
    first.input = input;
    first.next = &later;
    input->AddInputHandler(&first, 0);
    Send(Key(WindowEventType::KeyDown, 'Q'));
    Send(Key(WindowEventType::KeyDown, 'Q'));
    EXPECT_EQ(first.calls, 1);
    // A total of one also means that the handler did not get the event during which it was added.
    // The second key-down is an auto-repeat, which handlers still receive.
    EXPECT_EQ(later.log.size(), 1u); // the second event reached the handler added by the first
    input->RemoveInputHandler(&later);
}

TEST_F(InputTest, HandlersComeAndGoFromAnotherThreadDuringDispatch)
{
    InputRecorder steady;
    input->AddInputHandler(&steady, 0);
    std::atomic<bool> stop{false};
    // Keeps changing the list while the main thread sends events. The recorder lives on this
    // thread's stack and each round ends with its removal, so none is left in the list when the
    // thread ends.
    std::thread churn([&] {
        InputRecorder transient;
        while (!stop.load())
        {
            // Priority -1 puts it ahead of the steady handler, so every add and remove shifts the
            // place of the one whose events are counted.
            input->AddInputHandler(&transient, -1);
            input->RemoveInputHandler(&transient);
        }
    });
    for (int i = 0; i < 200; ++i)
        Send(Key(WindowEventType::KeyDown, 'E'));
    stop = true;
    churn.join();
    // None of the 200 events may be skipped or delivered twice to the handler that stayed,
    // whatever the other thread did. How many the passing one saw depends on timing and is not
    // checked.
    EXPECT_EQ(steady.log.size(), 200u);
    input->RemoveInputHandler(&steady);
}

} // namespace Keystone::Test
