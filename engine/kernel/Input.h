// Keystone::Input: keyboard, mouse and game-pad input. Window events (through the
// application's window hook) set the state of every key and mouse button; each Update moves
// that state one frame on, reads the pads and hands changes to the input handlers in priority
// order. Keys and mouse buttons can be bound to script text, run when they go down.
//
// State byte of a key or button: the high nibble is written by events, each Update moves it
// into the low nibble:
//   0x40 down now            0x04 down at the last update
//   0x10 went down           0x01 pressed (went down before the last update)
//   0x20 went up             0x02 released (went up before the last update)
//   0x80 double-clicked      0x08 double-clicked before the last update
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/Lock.h"
#include "engine/kernel/PluginNode.h"
#include "engine/kernel/String.h"

namespace Keystone
{

namespace Platform
{
struct WindowEvent;
class GamePads;
} // namespace Platform

class InputTestAccess;

// One reading of a game pad as the engine keeps it. Buttons are one bit each in the XInput
// layout (0x0001 d-pad up, 0x0002 down, 0x0004 left, 0x0008 right, 0x0010 start, 0x0020 back,
// 0x0040/0x0080 left/right thumb, 0x0100/0x0200 left/right shoulder, 0x1000 A, 0x2000 B,
// 0x4000 X, 0x8000 Y); sticks from -32768 to 32767 with +Y pushing up; triggers 0..255.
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

class Input : public PluginNode
{
    KS_PLUGIN_CLASS(Input, ClassKeys::Input)

public:
    enum StateBits : uint8_t
    {
        STATE_PRESSED = 0x01,
        STATE_RELEASED = 0x02,
        STATE_DOWN = 0x04,
        STATE_DOUBLE_CLICKED = 0x08,
        STATE_WENT_DOWN = 0x10,
        STATE_WENT_UP = 0x20,
        STATE_DOWN_NOW = 0x40,
        STATE_DOUBLE_CLICK_NOW = 0x80,
    };

    static constexpr int kKeyCount = 256;
    static constexpr int kButtonCount = 3;
    static constexpr int kPadCount = 4;
    // OnPadAxis kinds.
    static constexpr int kPadAxisStick = 0;
    static constexpr int kPadAxisTrigger = 2;

    // A consumer of input events. Each operation answers true when it consumed the event, so
    // that the handlers after it (and the input's own state) do not see it.
    class IInputHandler
    {
    public:
        virtual ~IInputHandler() = default;

        // Deltas are two's-complement 16-bit values.
        virtual bool OnMouseMove(uint16_t dx, uint16_t dy, uint16_t x, uint16_t y) { return false; }
        // Notches, client pixels.
        virtual bool OnMouseWheel(float delta, int32_t x, int32_t y) { return false; }
        // button 0 left, 1 middle, 2 right; position = x | (y << 16).
        virtual bool OnMouseDown(int32_t button, uint32_t position, int32_t y) { return false; }
        virtual bool OnMouseUp(int32_t button, uint32_t position, int32_t y) { return false; }
        virtual bool OnMouseDoubleClick(int32_t button, uint32_t position, int32_t y) { return false; }
        virtual bool OnKeyDown(int32_t key) { return false; }
        virtual bool OnKeyUp(int32_t key) { return false; }
        // mask: one pad button bit.
        virtual bool OnPadButtonDown(int32_t pad, uint32_t mask) { return false; }
        virtual bool OnPadButtonUp(int32_t pad, uint32_t mask) { return false; }
        // kind kPadAxisTrigger: value 0..255; kPadAxisStick: x in the low 16 bits, y in the high.
        virtual bool OnPadAxis(int32_t pad, int32_t kind, uint32_t value) { return false; }
        virtual bool OnChar(uint32_t character) { return false; }

        int32_t m_Priority = 0; // written by AddInputHandler
    };

    // A pad as game code reads it: the state of the last reading and the one before.
    struct PadRecord
    {
        uint32_t packetNumber = 0;
        PadState current;
        PadState previous;
    };

    // Runs the script text of a binding. The engine's script manager installs the real one;
    // until then bindings go to the log.
    using BindingRunner = void (*)(const char* text);
    static void SetBindingRunner(BindingRunner runner);
    static void RunBindingText(const char* text);

    // Receiver of the per-frame mouse-move event for the GUI root (event 3 with the packed
    // delta and position). Null until the GUI installs one.
    using GuiMouseMoveSink = void (*)(uint32_t packedDelta, uint32_t packedPosition);
    static void SetGuiMouseMoveSink(GuiMouseMoveSink sink);

    // Two signed 16-bit values in one word: low in bits 0..15, high in bits 16..31. Each half
    // is masked, so a negative low half cannot spill into the high half.
    static uint32_t PackWords(int32_t low, int32_t high);
    static int32_t UnpackLow(uint32_t packed);
    static int32_t UnpackHigh(uint32_t packed);

    Input();
    ~Input() override;

    // The process-wide input (the last one constructed), or null.
    static Input* GetInstance();

    // Node operations.
    void Declare(const char* key) override;
    bool HasDynamicAttributes() const override { return true; }
    const Attribute& GetDynamicAttribute(uint32_t serial) override;
    const Attribute& FindDynamicAttribute(const char* name) override;
    SValue GetDynamicValue(uint32_t serial, uint32_t index) override;
    void SetDynamicValue(uint32_t serial, const SValue& value, uint32_t index) override {}
    void onAllPluginsInit() override;
    void onInit() override;
    void Update() override;
    void onUninit() override;
    const char* GetDescription() const override { return "InputBase"; }
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }

    virtual void AddInputHandler(IInputHandler* handler, int32_t priority);
    virtual void RemoveInputHandler(IInputHandler* handler);

    // Binding text of a key (codes 'a'..'z' mean 'A'..'Z') or mouse button; empty removes it.
    void BindKey(int32_t key, const char* text);
    void BindMouseButton(int32_t button, const char* text);
    const String& GetKeyBinding(int32_t key) const;
    const String& GetMouseBinding(int32_t button) const;

    // State at the last update. Codes outside 0..255 answer false; negative codes use their
    // low 8 bits.
    bool KeyDown(int32_t key) const { return KeyBit(key, STATE_DOWN); }
    bool KeyPress(int32_t key) const { return KeyBit(key, STATE_PRESSED); }
    bool KeyReleased(int32_t key) const { return KeyBit(key, STATE_RELEASED); }
    uint8_t GetKeyState(int32_t key) const { return m_KeyStates[key & 0xFF]; }
    // How many times Update has moved the states on: two readers comparing it know whether a
    // press they both see is the same one.
    uint64_t GetUpdateCount() const { return m_UpdateCount; }
    uint8_t GetButtonState(int32_t button) const { return m_ButtonStates[button]; }

    float GetMouseX() const { return m_MouseX; }
    float GetMouseY() const { return m_MouseY; }
    float GetMouseDeltaX() const { return m_DeltaX; }
    float GetMouseDeltaY() const { return m_DeltaY; }
    float GetWheelDelta() const { return m_DeltaWheel; }

    bool IsPadConnected(int32_t pad) const { return m_PadConnected[pad]; }
    const PadRecord& GetPad(int32_t pad) const { return m_Pads[pad]; }

    // Folds 'a'..'z' onto 'A'..'Z'.
    static int32_t FoldKeyCode(int32_t key) { return key >= 97 && key <= 122 ? key - 32 : key; }

    // Public for game code that reads the state directly.
    uint8_t m_KeyStates[kKeyCount] = {};
    uint8_t m_ButtonStates[kButtonCount] = {};
    bool m_PadConnected[kPadCount] = {};
    PadRecord m_Pads[kPadCount];

private:
    // Tests feed window events straight in.
    friend class InputTestAccess;

    bool KeyBit(int32_t key, uint8_t bit) const { return key <= 255 && (m_KeyStates[key & 0xFF] & bit) != 0; }
    template <class F>
    bool Dispatch(F&& call);
    void ReadPad(int32_t pad);
    void ComparePad(int32_t pad, const PadState& state);
    // The application's window hook: updates the state from one window event.
    bool _WindowHook(const Platform::WindowEvent& event);
    void _RunKeyBinding(int32_t key);
    void _RunMouseBinding(int32_t button);
    static bool WindowHookThunk(void* context, const Platform::WindowEvent& event);

    uint64_t m_UpdateCount = 0;
    float m_MouseX = 0, m_MouseY = 0, m_Wheel = 0;
    float m_NewX = 0, m_NewY = 0, m_NewWheel = 0;
    float m_DeltaX = 0, m_DeltaY = 0, m_DeltaWheel = 0;
    String m_MouseBindings[kButtonCount];
    String m_KeyBindings[kKeyCount];
    float m_PadPollTimer = 1.0f;
    ICriticalSection m_Lock; // the handler list and event dispatch; recursive
    std::vector<IInputHandler*> m_Handlers;
    std::unique_ptr<Platform::GamePads> m_GamePads;
    bool m_HookAdded = false;

    // Attributes.
    float m_AttrMouseX = 0, m_AttrMouseY = 0, m_AttrMouseDX = 0, m_AttrMouseDY = 0, m_AttrMouseDZ = 0;

    // Key-name attributes handed out so far, by serial number (their storage must stay put).
    std::map<uint32_t, std::unique_ptr<Attribute>> m_DynamicAttributes;
    std::map<std::string, uint32_t> m_DynamicByName;
    Attribute m_NoAttribute;
};

} // namespace Keystone
