/*
 * Window events change a state byte per key and mouse button, a pending mouse position and a
 * running wheel total. Update then moves these on by one frame, works out the deltas, copies them
 * to the script attributes and the GUI sink, and reads the pads. Key, button, wheel and pad
 * changes go through Dispatch first, and a handler that consumes one keeps it out of the stored
 * state. The window hook is added in onAllPluginsInit and removed in onUninit. The current
 * instance, the binding runner and the GUI sink are process-wide.
 */
#include "engine/kernel/Input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/kernel/Application.h"
#include "engine/kernel/Log.h"
#include "platform/window/GamePads.h"
#include "platform/window/KeyCodes.h"
#include "platform/window/WindowEvent.h"

namespace Keystone
{

namespace
{
Input* g_Input = nullptr;

void LogBindingText(const char* text)
{
    KS_LOG_DEBUG("Keystone::Input::RunBinding", "binding: %s", text);
}

// Never null, because SetBindingRunner puts LogBindingText back when given null; RunBindingText
// relies on this and calls it unchecked.
Input::BindingRunner g_BindingRunner = &LogBindingText;
Input::GuiMouseMoveSink g_GuiMouseMoveSink = nullptr;

// These codes index m_KeyStates directly, so each must stay below kKeyCount.
constexpr int kModifierKeys[] = {16, 17, 18, 160, 161, 162, 163, 164, 165};

// Truncation toward zero to a 32-bit integer, as the window messages carry positions.
int32_t Truncate(float v)
{
    return static_cast<int32_t>(v);
}

// Both edges are excluded: with a width of 800, x from 1 to 799 is inside, while 0 and 800 are
// not.
bool InsideWindow(const Platform::WindowEvent& e)
{
    return e.x > 0 && e.x < e.windowWidth && e.y > 0 && e.y < e.windowHeight;
}

uint32_t PackedPosition(const Platform::WindowEvent& e)
{
    return Input::PackWords(e.x, e.y);
}
} // namespace

void Input::SetBindingRunner(BindingRunner runner)
{
    g_BindingRunner = runner ? runner : &LogBindingText;
}

void Input::RunBindingText(const char* text)
{
    g_BindingRunner(text);
}

void Input::SetGuiMouseMoveSink(GuiMouseMoveSink sink)
{
    g_GuiMouseMoveSink = sink;
}

uint32_t Input::PackWords(int32_t low, int32_t high)
{
    // Going through unsigned keeps the shift well defined for negative values. PackWords(-1, 2)
    // gives 0x0002FFFF.
    return (static_cast<uint32_t>(high) & 0xFFFFu) << 16 | (static_cast<uint32_t>(low) & 0xFFFFu);
}

int32_t Input::UnpackLow(uint32_t packed)
{
    // The cast to int16_t brings the sign back: a low half of 0xFFFF reads as -1, not 65535.
    return static_cast<int16_t>(packed & 0xFFFFu);
}

int32_t Input::UnpackHigh(uint32_t packed)
{
    return static_cast<int16_t>(packed >> 16);
}

Input::Input()
{
    g_Input = this;
}

Input::~Input()
{
    // An older input destroyed after a newer one was constructed must not clear the newer one's
    // pointer.
    if (g_Input == this)
        g_Input = nullptr;
}

Input* Input::GetInstance()
{
    return g_Input;
}

// The mouse attributes are bound to the m_Attr copies, which Update writes, so scripts see the
// values of the last update and not a position that changes in mid-frame.
void Input::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator<Input> d(this, key);
    d.Attr("MouseX", &Input::m_AttrMouseX, 0.0f);
    d.Attr("MouseY", &Input::m_AttrMouseY, 0.0f);
    d.Attr("MouseDX", &Input::m_AttrMouseDX, 0.0f);
    d.Attr("MouseDY", &Input::m_AttrMouseDY, 0.0f);
    d.Attr("MouseDZ", &Input::m_AttrMouseDZ, 0.0f);
    d.Func<&Input::KeyDown>("KeyDown", "(INT)", "BOOL");
    d.Func<&Input::KeyPress>("KeyPress", "(INT)", "BOOL");
    d.Func<&Input::KeyReleased>("KeyReleased", "(INT)", "BOOL");
    // The binding functions answer false to scripts.
    d.Func<[](Input& in, int32_t key, const String& text) { in.BindKey(key, text.c_str()); return false; }>(
        "BindKey", "(INT, STRING)", "VOID");
    d.Func<[](Input& in, int32_t button, const String& text) { in.BindMouseButton(button, text.c_str()); return false; }>(
        "BindMouseButton", "(INT, STRING)", "VOID");
}

// ---- Key names as dynamic attributes -----------------------------------------------------

namespace
{
// Null tells GetDynamicAttribute to use the decimal code as the name instead.
const char* NamedKey(uint32_t code)
{
    switch (code)
    {
        case 16:
            return "SHIFT";
        case 17:
            return "CONTROL";
        case 18:
            return "ALT";
        default:
            return nullptr;
    }
}
} // namespace

const Scriptable::Attribute& Input::FindDynamicAttribute(const char* name)
{
    if (!name)
        return m_NoAttribute;
    uint32_t code = 0;
    // A one-character name stands for its own byte: "A" gives 65 and "a" gives 97, which
    // GetDynamicValue folds later. The unsigned cast keeps bytes above 127 from turning into huge
    // codes. An empty name matches nothing and leaves code at 0.
    if (name[0] && !name[1])
        code = static_cast<unsigned char>(name[0]);
    else if (std::strcmp(name, "CONTROL") == 0)
        code = 17;
    else if (std::strcmp(name, "ALT") == 0)
        code = 18;
    else if (std::strcmp(name, "SHIFT") == 0)
        code = 16;
    // Any other name is no key: answering with some number would let a script read a
    // misspelt key name as a valid key code.
    if (code == 0)
        return m_NoAttribute;
    return GetDynamicAttribute(code);
}

// Creates the attribute on first request and returns the same object afterwards, so a reference
// handed out earlier stays valid while this input lives.
const Scriptable::Attribute& Input::GetDynamicAttribute(uint32_t serial)
{
    auto it = m_DynamicAttributes.find(serial);
    if (it != m_DynamicAttributes.end())
        return *it->second;
    // Sixteen bytes are enough for the longest 32-bit value, "-2147483648", and its terminator.
    char text[16];
    const char* name = NamedKey(serial);
    if (!name)
    {
        std::snprintf(text, sizeof(text), "%i", static_cast<int>(serial));
        name = text;
    }
    auto attribute = std::make_unique<Attribute>(VT_INT, name, 0, 1, nullptr);
    attribute->serial = serial;
    // Taken before the pointer is moved into the map; the attribute itself stays where it is on
    // the heap.
    const Attribute& result = *attribute;
    m_DynamicAttributes.emplace(serial, std::move(attribute));
    return result;
}

SValue Input::GetDynamicValue(uint32_t serial, uint32_t index)
{
    // The value of a key name is its key code, not whether the key is down: serial 97 answers 65.
    // The index plays no part.
    return SValue::FromEnum(FoldKeyCode(static_cast<int32_t>(serial)));
}

// ---- Lifecycle ---------------------------------------------------------------------------

void Input::onInit()
{
    // A repeated call must not wipe the pad records or restart the poll timer.
    if (IsInitialised())
        return;
    for (int i = 0; i < kPadCount; ++i)
    {
        m_PadConnected[i] = false;
        m_Pads[i] = PadRecord{};
    }
    // Seconds until empty pad slots are tried, so the first search for pads comes about one second
    // of application time after this.
    m_PadPollTimer = 1.0f;
    PluginNode::onInit();
}

void Input::onAllPluginsInit()
{
    if (Application* app = Application::GetInstance())
    {
        app->AddWindowHook(0, &Input::WindowHookThunk, this);
        // Remembered so that onUninit takes out the hook only if it was really added.
        m_HookAdded = true;
    }
    if (!m_GamePads)
        m_GamePads = std::make_unique<Platform::GamePads>();
}

void Input::onUninit()
{
    if (m_HookAdded)
    {
        if (Application* app = Application::GetInstance())
            app->RemoveWindowHook(&Input::WindowHookThunk, this);
        m_HookAdded = false;
    }
    m_GamePads.reset();
    PluginNode::onUninit();
}

// ---- Handlers ----------------------------------------------------------------------------

void Input::AddInputHandler(IInputHandler* handler, int32_t priority)
{
    ScopedLock lock(m_Lock);
    // A handler already in the list keeps its old priority; to change it, remove the handler and
    // add it again.
    if (!handler || std::find(m_Handlers.begin(), m_Handlers.end(), handler) != m_Handlers.end())
        return;
    handler->m_Priority = priority;
    m_Handlers.push_back(handler);
    // Lower numbers are called first. The stable sort keeps handlers of equal priority in the
    // order they were added.
    std::stable_sort(m_Handlers.begin(), m_Handlers.end(),
                     [](const IInputHandler* a, const IInputHandler* b)
                     { return a->m_Priority < b->m_Priority; });
}

// The list does not own its handlers, so a handler must be removed before it is destroyed. Taking
// the lock also waits for a dispatch running on another thread to finish. An unknown handler is
// ignored.
void Input::RemoveInputHandler(IInputHandler* handler)
{
    ScopedLock lock(m_Lock);
    auto it = std::find(m_Handlers.begin(), m_Handlers.end(), handler);
    if (it != m_Handlers.end())
        m_Handlers.erase(it);
}

// Offers an event to the handlers in list order and stops at the first that answers true. The lock
// is held throughout, so handlers run inside it.
template <class F>
bool Input::Dispatch(F&& call)
{
    ScopedLock lock(m_Lock);
    // By index, and re-checked each step: a handler may add or remove handlers from inside
    // its event.
    for (size_t i = 0; i < m_Handlers.size(); ++i)
        if (call(*m_Handlers[i]))
            return true;
    return false;
}

// ---- Window events -----------------------------------------------------------------------

bool Input::WindowHookThunk(void* context, const Platform::WindowEvent& event)
{
    return static_cast<Input*>(context)->_WindowHook(event);
}

namespace
{
// Down over the last update and not let go since, or pressed again since.
bool InputKeyHeldOver(uint8_t state)
{
    // The second half matters after FocusGained, which clears STATE_DOWN_NOW without a release:
    // 0x04 still counts as held until the next Update. After a real release the byte is 0x24,
    // which does not.
    return (state & Input::STATE_DOWN_NOW) != 0 ||
           ((state & Input::STATE_DOWN) != 0 && (state & Input::STATE_WENT_UP) == 0);
}
} // namespace

bool Input::_WindowHook(const Platform::WindowEvent& e)
{
    using Platform::WindowEventType;
    switch (e.type)
    {
        // No STATE_WENT_UP is set here, so these keys stop being down without KeyReleased
        // reporting a release.
        case WindowEventType::FocusGained:
            // Modifier releases that happened while another window had the focus never
            // reached us.
            for (int key : kModifierKeys)
                m_KeyStates[key] &= uint8_t(~STATE_DOWN_NOW);
            return true;

        case WindowEventType::KeyDown:
        {
            const int key = e.key;
            if (key < 1 || key > 255)
                return false;
            // Handlers come before the repeat check, so they also receive auto-repeats. A consumed
            // press neither runs the binding nor marks the key as down.
            if (Dispatch([&](IInputHandler& h) { return h.OnKeyDown(key); }))
                return true;
            uint8_t& s = m_KeyStates[key];
            // A key that is already down (held over the last update, or auto-repeating
            // within this frame) neither runs its binding again nor counts as a new press; one
            // let go since the last update and pressed again is a new press.
            if (!InputKeyHeldOver(s))
            {
                _RunKeyBinding(key);
                s |= STATE_DOWN_NOW | STATE_WENT_DOWN;
            }
            // The side code has its own state byte with the same press rule, but runs no binding,
            // so one press does not run text twice.
            if (e.sideKey > 0 && e.sideKey < kKeyCount)
            {
                uint8_t& side = m_KeyStates[e.sideKey];
                if (!InputKeyHeldOver(side))
                    side |= STATE_DOWN_NOW | STATE_WENT_DOWN;
            }
            return true;
        }

        case WindowEventType::KeyUp:
        {
            const int key = e.key;
            if (key < 1 || key > 255)
                return false;
            if (Dispatch([&](IInputHandler& h) { return h.OnKeyUp(key); }))
                return true;
            // STATE_WENT_DOWN is kept, so a tap within one frame is not lost: 0x50 becomes 0x30,
            // and Update turns that into 0x03, pressed and released but not down.
            m_KeyStates[key] = uint8_t((m_KeyStates[key] & ~STATE_DOWN_NOW) | STATE_WENT_UP);
            if (e.sideKey > 0 && e.sideKey < kKeyCount)
                m_KeyStates[e.sideKey] = uint8_t((m_KeyStates[e.sideKey] & ~STATE_DOWN_NOW) | STATE_WENT_UP);
            return true;
        }

        case WindowEventType::Char:
            Dispatch([&](IInputHandler& h) { return h.OnChar(e.character); });
            return true;

        case WindowEventType::MouseMove:
            // A move outside the window is dropped whole, so the pending position stays at the
            // last point inside.
            if (!InsideWindow(e))
                return true;
            Dispatch(
                [&](IInputHandler& h)
                {
                    // The deltas count from the position at the last Update, not from the previous
                    // event: from 100, moves to 110 and then 115 report 10 and 15. Handlers must
                    // not add them up within a frame. A step of -5 arrives as 65531.
                    return h.OnMouseMove(uint16_t(e.x - Truncate(m_MouseX)),
                                         uint16_t(e.y - Truncate(m_MouseY)), uint16_t(e.x), uint16_t(e.y));
                });
            // Stored even when a handler consumed the move, so the position keeps following the
            // pointer.
            m_NewX = float(e.x);
            m_NewY = float(e.y);
            return true;

        case WindowEventType::MouseDown:
        {
            const int b = e.button;
            if (b < 0 || b >= kButtonCount || !InsideWindow(e))
                return true;
            // Capture lets the release reach this window even if the pointer has left it. It is
            // taken before dispatch, so a consumed press captures too.
            if (Application* app = Application::GetInstance())
                app->CaptureMouse(true);
            if (Dispatch([&](IInputHandler& h) { return h.OnMouseDown(b, PackedPosition(e), e.y); }))
                return true;
            _RunMouseBinding(b);
            m_ButtonStates[b] |= STATE_DOWN_NOW | STATE_WENT_DOWN;
            return true;
        }

        case WindowEventType::MouseUp:
        {
            const int b = e.button;
            // Unlike a press, a release is accepted outside the window, since a drag may end
            // there.
            if (b < 0 || b >= kButtonCount)
                return true;
            // Capture lasts until the last button is up, so letting go of one button does not cut
            // short a drag with another.
            if (e.buttonsDown == 0)
            {
                if (Application* app = Application::GetInstance())
                    app->CaptureMouse(false);
            }
            if (Dispatch([&](IInputHandler& h) { return h.OnMouseUp(b, PackedPosition(e), e.y); }))
                return true;
            _RunMouseBinding(b);
            m_ButtonStates[b] = uint8_t((m_ButtonStates[b] & ~STATE_DOWN_NOW) | STATE_WENT_UP);
            return true;
        }

        case WindowEventType::MouseDoubleClick:
        {
            const int b = e.button;
            if (b < 0 || b >= kButtonCount || !InsideWindow(e))
                return true;
            if (Application* app = Application::GetInstance())
                app->CaptureMouse(true);
            if (Dispatch([&](IInputHandler& h) { return h.OnMouseDoubleClick(b, PackedPosition(e), e.y); }))
                return true;
            // The second click of a double click comes in place of its press: it is a press too
            // (one click, one shot), and the button is down until its release.
            _RunMouseBinding(b);
            // This adds 0xD0; the next Update makes it 0x4D (pressed, down and double-clicked),
            // and the one after that 0x44, just down.
            m_ButtonStates[b] |= STATE_DOUBLE_CLICK_NOW | STATE_DOWN_NOW | STATE_WENT_DOWN;
            return true;
        }

        case WindowEventType::MouseWheel:
        {
            const float delta = e.wheel;
            if (Dispatch([&](IInputHandler& h) { return h.OnMouseWheel(delta, e.x, e.y); }))
                return true;
            // Several wheel events in one frame add up.
            m_NewWheel += delta;
            return true;
        }

        default:
            return false;
    }
}

// ---- Bindings ----------------------------------------------------------------------------

void Input::_RunKeyBinding(int32_t key)
{
    // The same fold as in BindKey, so that both reach the same slot.
    key = FoldKeyCode(key);
    if (key < 0 || key >= kKeyCount)
        return;
    if (!m_KeyBindings[key].IsEmpty())
        RunBindingText(m_KeyBindings[key].c_str());
}

void Input::_RunMouseBinding(int32_t button)
{
    if (button < 0 || button >= kButtonCount)
        return;
    if (!m_MouseBindings[button].IsEmpty())
        RunBindingText(m_MouseBindings[button].c_str());
}

void Input::BindKey(int32_t key, const char* text)
{
    key = FoldKeyCode(key);
    if (key < 0 || key >= kKeyCount)
        return;
    // Null is stored as empty text, which _RunKeyBinding takes as no binding.
    m_KeyBindings[key] = text ? text : "";
}

void Input::BindMouseButton(int32_t button, const char* text)
{
    if (button < 0 || button >= kButtonCount)
        return;
    m_MouseBindings[button] = text ? text : "";
}

const String& Input::GetKeyBinding(int32_t key) const
{
    // The mask keeps the index within the table, so unlike BindKey this does not reject codes out
    // of range: 256 reads slot 0 and -1 reads slot 255.
    return m_KeyBindings[FoldKeyCode(key) & 0xFF];
}

const String& Input::GetMouseBinding(int32_t button) const
{
    // The button is used as the index as it is, so it must be from 0 to kButtonCount - 1.
    return m_MouseBindings[button];
}

// ---- Frame step --------------------------------------------------------------------------

void Input::Update()
{
    ++m_UpdateCount;
    // The deltas must be taken before the lines below overwrite the old values: from 100 to 115
    // gives 15.
    m_DeltaX = m_NewX - m_MouseX;
    m_DeltaY = m_NewY - m_MouseY;
    // Both wheel values are running totals, so their difference is what was scrolled since the
    // last Update.
    m_DeltaWheel = m_NewWheel - m_Wheel;
    m_Wheel = m_NewWheel;
    m_MouseX = m_NewX;
    m_MouseY = m_NewY;
    Application* app = Application::GetInstance();
    if (app)
    {
        // The render size is the application's screen size.
        int32_t width = 0, height = 0;
        app->GetScreenSize(width, height);
        m_MouseX = std::clamp(m_MouseX, 0.0f, float(width));
        m_MouseY = std::clamp(m_MouseY, 0.0f, float(height));
    }

    // The shift turns this frame's events into readable bits for one update, while STATE_DOWN_NOW
    // is carried over. A press held down goes from 0x50 to 0x45 and then 0x44; its release makes
    // 0x24, then 0x02, then 0.
    for (uint8_t& s : m_ButtonStates)
        s = uint8_t((s & STATE_DOWN_NOW) | (s >> 4));
    for (uint8_t& s : m_KeyStates)
        s = uint8_t((s & STATE_DOWN_NOW) | (s >> 4));

    if (g_GuiMouseMoveSink)
        g_GuiMouseMoveSink(PackWords(Truncate(m_DeltaX), Truncate(m_DeltaY)),
                           PackWords(Truncate(m_MouseX), Truncate(m_MouseY)));

    m_AttrMouseX = m_MouseX;
    m_AttrMouseY = m_MouseY;
    m_AttrMouseDX = m_DeltaX;
    m_AttrMouseDY = m_DeltaY;
    m_AttrMouseDZ = m_DeltaWheel;

    // Microseconds to seconds. Without an application the timer stands still, and empty slots are
    // not tried while it is above zero.
    if (app)
        m_PadPollTimer -= float(double(app->GetTimerStepUs()) * 1e-6);

    bool refreshed = false;
    // Connected pads are read in every Update, empty slots only once the timer has run out.
    // Refresh runs at most once per Update, before the first slot that is read.
    for (int pad = 0; pad < kPadCount; ++pad)
    {
        // Every slot is tried: a missing pad 0 must not hide the pads after it.
        if (!m_PadConnected[pad] && m_PadPollTimer > 0.0f)
            continue;
        if (!refreshed && m_GamePads)
        {
            m_GamePads->Refresh();
            refreshed = true;
        }
        ReadPad(pad);
    }
    // Restarted only after the loop, so that all slots see the same expired timer.
    if (m_PadPollTimer < 0.0f)
        m_PadPollTimer = 1.0f;
}

void Input::ReadPad(int32_t pad)
{
    Platform::PadReading reading;
    if (!m_GamePads || !m_GamePads->GetState(pad, reading))
    {
        // The record keeps its last values, so check IsPadConnected before relying on GetPad.
        m_PadConnected[pad] = false;
        return;
    }
    m_PadConnected[pad] = true;
    PadRecord& record = m_Pads[pad];
    // Copied even when the packet is unchanged, so that previous catches up with current and a
    // change shows as a difference for one reading only.
    record.previous = record.current;
    // An unchanged packet number means the pad's state has not changed, so there is nothing to
    // compare.
    if (reading.packetNumber != record.packetNumber)
    {
        record.packetNumber = reading.packetNumber;
        const Platform::PadState& read = reading.gamepad;
        ComparePad(pad, PadState{read.buttons, read.leftTrigger, read.rightTrigger, read.thumbLX, read.thumbLY,
                                 read.thumbRX, read.thumbRY});
    }
}

// Brings the stored state in line with the new reading piece by piece, leaving out what a handler
// consumes. A consumed change that still differs is offered again with the next new packet.
void Input::ComparePad(int32_t pad, const PadState& state)
{
    PadState& cur = m_Pads[pad].current;
    // Changes go out from the lowest bit up, one event per bit: from 0x1001 to 0x1002 sends up for
    // 0x0001, then down for 0x0002, and nothing for 0x1000.
    for (int bit = 0; bit < 16; ++bit)
    {
        const uint16_t mask = uint16_t(1u << bit);
        if ((cur.buttons & mask) == (state.buttons & mask))
            continue;
        if (state.buttons & mask)
        {
            if (!Dispatch([&](IInputHandler& h) { return h.OnPadButtonDown(pad, mask); }))
                cur.buttons |= mask;
        }
        else if (!Dispatch([&](IInputHandler& h) { return h.OnPadButtonUp(pad, mask); }))
        {
            cur.buttons &= uint16_t(~mask);
        }
    }

    // stored refers to a field of cur, so the assignment updates the pad record itself.
    auto trigger = [&](uint8_t& stored, uint8_t value)
    {
        if (stored != value &&
            !Dispatch([&](IInputHandler& h) { return h.OnPadAxis(pad, kPadAxisTrigger, value); }))
            stored = value;
    };
    trigger(cur.leftTrigger, state.leftTrigger);
    trigger(cur.rightTrigger, state.rightTrigger);

    // Both axes travel in one event, so a change in x alone sends y as well, and the pair is
    // stored or left out together. Full left with y at 0 is sent as 0x00008000.
    auto stick = [&](int16_t& x, int16_t& y, int16_t nx, int16_t ny)
    {
        if (x == nx && y == ny)
            return;
        const uint32_t word = PackWords(nx, ny);
        if (!Dispatch([&](IInputHandler& h) { return h.OnPadAxis(pad, kPadAxisStick, word); }))
            x = nx, y = ny;
    };
    stick(cur.thumbLX, cur.thumbLY, state.thumbLX, state.thumbLY);
    stick(cur.thumbRX, cur.thumbRY, state.thumbRX, state.thumbRY);
}

} // namespace Keystone
