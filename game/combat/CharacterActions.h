// CharacterActions: the action state every character carries. Game code, the AI, scripts and
// the network never play attacks or animations directly: they request an action type (0 to
// 63, one bit of a 64-bit mask) and the state decides once per think period what runs. The
// movement and damage code read the factors the running actions leave behind (move and
// facing requests, hit, translation and rotation factors).
//
// What stands so far: the four masks, the pools of 6 running slots and 6 queued requests (each
// a doubly linked list over a fixed array), the request rules, the stun and think timers, the
// owner and its network roles, and an action-type table through which Run starts an action;
// the table is empty until the actions themselves arrive, and an action without an entry is
// simply requested.
#pragma once

#include <cstdint>

#include "engine/kernel/Math.h"

class Character;

namespace Actions
{
class ActionData;
}

class CharacterActions
{
public:
    static constexpr int32_t kSlotCount = 6;
    static constexpr int32_t kActionTypes = 64;
    static constexpr float kThinkPeriod = 0.125f;

    // Well-known action types.
    enum ActionType : int32_t
    {
        ACTION_MOVE = 1,
        ACTION_NETWORK_MOVE = 3,
        ACTION_WALK = 5,
        ACTION_HIGHLIGHT = 16,
        ACTION_BURN = 18,
        ACTION_INTERACT = 19,
        ACTION_ZONE_PUSH = 21,
        ACTION_RADIATION = 25,
        ACTION_CARRIED = 28,
    };

    // A running action.
    struct Running
    {
        int32_t state = 0;
        uint64_t startTime = 0;
        Actions::ActionData* data = nullptr;
    };
    // A queued request: its type and two 32-bit parameter words.
    struct Request
    {
        int32_t type = -1;
        uint32_t param = 0;
        uint32_t floatWord = 0;
    };
    template <class Payload>
    struct Entry
    {
        int32_t previous = -1;
        int32_t next = -1;
        Payload payload;
    };
    template <class Payload>
    struct Pool
    {
        Entry<Payload> entries[kSlotCount];
        int32_t head = -1;
        int32_t tail = -1;
        int32_t count = 0;
    };

    // The arguments of Run, as the script methods pass them.
    struct RunArguments
    {
        float values[4] = {};
        int32_t count = 0;
    };
    // An entry of the action-type table: starts the action on the state; true when it ran.
    using ActionFunction = bool (*)(CharacterActions& actions, int32_t type, const RunArguments& arguments);
    static void SetActionFunction(int32_t type, ActionFunction function);
    static void ClearActionFunctions();

    // (slot index, index of the slot after it), (-1, -1) when none runs.
    struct Position
    {
        int32_t slot = -1;
        int32_t next = -1;
    };

    // --- Requests and running actions ---------------------------------------------------------
    // Sets the type's request bit; with parameters (two 32-bit words) also queues them, unless
    // the bit was set already (the first parameters stay) or six are queued (the bit stays).
    void RequestAction(int32_t type, const uint32_t* params = nullptr);
    // Starts the action through the table; false without an owner or for a type out of range.
    bool Run(int32_t type);
    bool Run(int32_t type, const RunArguments& arguments);
    bool Run(int32_t type, float a, float b = 0.0f, float c = 0.0f, float d = 0.0f);
    void Stop(int32_t type);
    void StopAll();
    // One frame: directions normalised, stun and think timers, selection and steps.
    void Update(float dt, bool immediate);
    bool IsRunning(int32_t type) const { return Bit(m_Running, type); }
    bool IsRequested(int32_t type) const { return Bit(m_Requested, type); }
    bool IsBlocked(int32_t type) const { return Bit(m_Blocked, type); }
    bool IsAvailable(int32_t type) const { return !IsBlocked(type) && !IsRunning(type); }
    // Marks the type as running or blocked by hand (the actions set these once they exist).
    void SetRunning(int32_t type, bool on) { SetBit(m_Running, type, on); }
    void SetBlocked(int32_t type, bool on) { SetBit(m_Blocked, type, on); }
    void SetRequestFlags(int32_t creatureType, int32_t stage);
    const Running* FindRunning(int32_t type) const;
    Position GetCurrent() const;
    Position GetNext(const Position& position) const;
    const Pool<Request>& GetRequests() const { return m_Requests; }
    const Pool<Running>& GetRunning() const { return m_Slots; }
    uint64_t GetRunningMask() const { return m_Running; }
    uint64_t GetRequestMask() const { return m_Requested; }
    uint64_t GetBlockedMask() const { return m_Blocked; }
    uint64_t GetRemoteRequestMask() const { return m_RemoteRequested; }
    // Marks a type in the mask remote copies of the character take as their requests.
    void SetRemoteRequest(int32_t type, bool on) { SetBit(m_RemoteRequested, type, on); }

    // --- Owner ----------------------------------------------------------------------------------
    // Binds the state to its character and derives the network roles; null unbinds.
    void SetOwner(Character* owner);
    Character* GetOwner() const { return m_Owner; }
    bool IsLocal() const { return m_Local; }
    bool IsRemote() const { return m_Remote; }
    bool IsServer() const { return m_Server; }

    // --- Timers ---------------------------------------------------------------------------------
    void Stun(float seconds) { m_StunTimer = seconds; }
    float GetStunTimer() const { return m_StunTimer; }
    float GetThinkTimer() const { return m_ThinkTimer; }

    // --- What the movement and damage code read -------------------------------------------------
    float hitFactor = 0.0f;
    float turnFactor = 1.0f;     // turning off while not above 0
    float turnMultiplier = 1.0f; // the running actions' rotation factor
    float aimTurnFactor = 1.0f;
    Keystone::Vector2 desiredFacing{0.0f, -1.0f};
    float moveSpeedFactor = 1.0f; // the running actions' translation factor; moving off while not above 0
    Keystone::Vector2 moveDirection;
    Keystone::Vector2 aimDirection;
    bool pushEnabled = true; // hits push the character
    bool aimForward = false;

private:
    static bool Bit(uint64_t mask, int32_t type)
    {
        return type >= 0 && type < 64 && ((mask >> type) & 1u) != 0;
    }
    static void SetBit(uint64_t& mask, int32_t type, bool on);
    void _QueueRequest(int32_t type, const uint32_t* params);
    void _StepRunning(float dt);

    Pool<Running> m_Slots;
    Pool<Request> m_Requests;
    uint64_t m_Running = 0;
    uint64_t m_Requested = 0;
    uint64_t m_Blocked = 0;
    uint64_t m_RemoteRequested = 0;
    float m_StunTimer = 0.0f;
    float m_ThinkTimer = 0.0f;
    Character* m_Owner = nullptr;
    bool m_Local = false;
    bool m_Remote = false;
    bool m_Server = false;
};
