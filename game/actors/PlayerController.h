// PlayerController: the local input of a player character. Once a frame it reads one device
// (a game pad 0 to 3 or keyboard and mouse, 4) from the engine's input, turns sticks, keys and
// buttons into the move direction, the aim direction, the aim target and action requests of
// the player's action state, and switches to the other device when that one is used.
//
// Pads are read in the XInput layout the engine keeps (sticks -32768..32767 with +Y up,
// triggers 0..255). Keyboard bindings come from the game's configuration (its defaults without
// one); the keys 8 to 29 run actions through the bindings map.
#pragma once

#include <cstdint>
#include <map>

#include "engine/kernel/Math.h"

class Player;

class PlayerController
{
public:
    static constexpr int32_t kKeyboard = 4;
    static constexpr int32_t kBindingCount = 30;
    // Pad button bits.
    static constexpr uint16_t kPadUp = 0x0001;
    static constexpr uint16_t kPadDown = 0x0002;
    static constexpr uint16_t kPadLeft = 0x0004;
    static constexpr uint16_t kPadRight = 0x0008;
    static constexpr uint16_t kPadStart = 0x0010;
    static constexpr uint16_t kPadLeftShoulder = 0x0100;
    static constexpr uint16_t kPadRightShoulder = 0x0200;
    static constexpr uint16_t kPadA = 0x1000;
    static constexpr uint16_t kPadB = 0x2000;
    static constexpr uint16_t kPadReload = 0x4000;       // X in the engine's layout
    static constexpr uint16_t kPadChangeWeapon = 0x8000; // Y in the engine's layout
    static constexpr int32_t kEscape = 0x1B;

    // How a keyboard binding's action code runs.
    enum RequestKind : int32_t
    {
        KIND_PLAIN,
        KIND_DIRECTIONAL,
        KIND_MELEE,
        KIND_WEAPON,
        KIND_SLOT,
        KIND_ULTRA,
        KIND_SAY
    };
    static RequestKind GetRequestKind(int32_t actionCode);

    // An input without a device (5 or more) is never stepped.
    PlayerController(Player* owner, int32_t device);
    // An input of nobody (the AI reads only its switch).
    PlayerController() : PlayerController(nullptr, kKeyboard) {}

    // The frame's step (the player calls it while alive, enabled and not paused).
    void Update();
    // The frame's step while a page is over the mission (the pause menu, its controls page, its
    // question) or the game is paused: the player stands and asks for nothing, and what goes down
    // meanwhile is the page's. Once the page has gone, such a key, button or trigger counts again
    // only after it has been let go (the click that closed the page fires nothing); what was held
    // from before the page keeps counting.
    void Idle();
    // Whether the key, mouse button, pad button or trigger went down while a page was over the
    // mission and has not been let go since (binding: a keyboard binding 0 to 29).
    bool IsHeldForPage(int32_t binding) const;
    bool IsPadHeldForPage(uint16_t buttons) const { return (m_PadPageHeld & buttons) != 0; }
    bool IsTriggerHeldForPage() const { return m_TriggerPageHeld; }
    // Device switching and the pause, the last part of Update.
    void UpdateDeviceSwitch();
    // The key-state byte of the key bound to the binding (0 when it has none).
    uint8_t GetBindingState(int32_t binding) const;

    int32_t GetDevice() const { return m_Device; }
    bool IsPad() const { return m_Device >= 0 && m_Device < kKeyboard; }
    bool IsInputEnabled() const { return m_Enabled; }
    void SetInputEnabled(bool on) { m_Enabled = on; }
    bool IsInSpecialAction() const { return m_InSpecialAction; }
    bool IsResumeAfterPause() const { return m_ResumeAfterPause; }
    void SetResumeAfterPause(bool on) { m_ResumeAfterPause = on; }
    const std::map<int32_t, int32_t>& GetBindings() const { return m_Bindings; }
    const Keystone::Vector2& GetMoveDirection() const { return m_Move; }
    const Keystone::Vector2& GetAimDirection() const { return m_Aim; }

private:
    void _UpdatePad(const Keystone::Vector2& forward, const Keystone::Vector2& right);
    void _UpdateKeyboard(const Keystone::Vector2& forward, const Keystone::Vector2& right,
                         const Keystone::Vector3& cameraForward);
    void _RunBinding(int32_t binding, int32_t actionCode);
    void _SetDevice(int32_t device, const char* notice);
    // The bindings whose key or button is down or was pressed since the last input update, one
    // bit each.
    uint32_t _HeldBindings() const;
    // Forgets what the page held once it has been let go.
    void _ReleasePageHeld();
    float _UltraCharge() const;

    Player* m_Owner = nullptr;
    int32_t m_Device = kKeyboard;
    bool m_Enabled = true;
    bool m_InSpecialAction = false;
    bool m_ResumeAfterPause = false;
    std::map<int32_t, int32_t> m_Bindings;
    Keystone::Vector2 m_Move;
    Keystone::Vector2 m_Aim;
    // While a page is over the mission: what was held when it came (still held), and what went
    // down since; the latter stays the page's until let go.
    bool m_Idle = false;
    uint32_t m_HeldBeforePage = 0;
    uint32_t m_PageHeld = 0;
    uint16_t m_PadHeldBeforePage = 0;
    uint16_t m_PadPageHeld = 0;
    bool m_TriggerHeldBeforePage = false;
    bool m_TriggerPageHeld = false;
};
