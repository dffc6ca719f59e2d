// CharacterActions: the action state every character carries. Game code, the AI, scripts and
// the network never play attacks or animations directly: they request an action type (0 to
// 51, one bit of a 64-bit mask). Once per think period the state selects, by priority, couples
// and cooldown, which requested actions may run, starts and stops them; every frame it steps
// the running ones through the implementation tables and folds their movement, turning and
// damage factors into the values the character's movement and damage code read. In a network
// game it also replicates the running set.
//
// Pools: 6 running entries and 6 request entries, each a doubly linked list over a fixed array
// in start (request) order. Nothing is allocated after construction except what a running
// action owns through its owning slot (freed whenever the entry leaves the pool).
#pragma once

#include <cstdint>

#include "engine/kernel/Math.h"
#include "engine/kernel/Timer.h"
#include "game/combat/actions/ActionTypes.h"

class Character;

class CharacterActions
{
public:
    static constexpr int32_t kSlotCount = 6;
    static constexpr int32_t kActionTypes = Actions::kActionTypeCount;
    static constexpr float kThinkPeriod = 0.125f;
    static constexpr uint64_t kCharacterStatePeriodUs = 100000; // 0.1 s

    using enum ActionType;
    using RunArguments = ActionArgs;

    // A request waiting for the selection.
    struct RequestEntry
    {
        int32_t type = -1;
        ActionParam param;
    };
    template <class Payload>
    struct Entry
    {
        int32_t previous = -1;
        int32_t next = -1;
        Payload payload;
    };
    // The list's head comes before its entries: the step reads it with the state's other
    // per-frame fields.
    template <class Payload>
    struct Pool
    {
        int32_t first = -1;
        int32_t last = -1;
        int32_t count = 0;
        Entry<Payload> entries[kSlotCount];
    };
    // A position in the running list: (entry, the entry after it), (-1, -1) at the end.
    struct Position
    {
        int32_t slot = -1;
        int32_t next = -1;
    };

    // A request-parameter function: packs the arguments for the type and requests it on the
    // owner's actions; true. Tests may put their own in place of a type's packing.
    using ActionFunction = bool (*)(CharacterActions& actions, int32_t type, const ActionArgs& arguments);
    static void SetActionFunction(int32_t type, ActionFunction function);
    // Puts every type's own packing back.
    static void ClearActionFunctions();

    CharacterActions();
    ~CharacterActions();
    CharacterActions(const CharacterActions&) = delete;
    CharacterActions& operator=(const CharacterActions&) = delete;

    // --- Owner ----------------------------------------------------------------------------------
    // Binds the state to its character and derives the network roles; null stores null and
    // leaves the roles.
    void SetOwner(Character* owner);
    Character* GetOwner() const { return m_Owner; }
    // The clock the state-send timer reads (tests and tools inject a fixed one).
    void SetClock(const Keystone::Timer::Clock& clock);
    // The game's frame clock: the total of the application's frame timer, in microseconds.
    static Keystone::Timer::Clock FrameClock();

    // --- Requests and running actions ---------------------------------------------------------
    // Sets the type's request bit; with a parameter also queues it, unless the bit was set
    // already (the first parameter stays) or six are queued (the bit stays). Types outside 0 to
    // 51 are refused with a log line.
    void Request(int32_t type, const ActionParam* param = nullptr);
    // The same with the parameter's two words (null: no parameter).
    void RequestWords(int32_t type, const uint32_t* words = nullptr);
    // Packs the arguments by the type's packing and requests it; false without an owner or for
    // a type outside 0 to 51 (logged).
    bool Run(int32_t type, const ActionArgs& arguments);
    template <class... A>
    bool Run(int32_t type, A... arguments)
    {
        static_assert(sizeof...(A) <= ActionArgs::kMax, "at most four arguments");
        ActionArgs packed;
        (packed.Add(ActionArg(arguments)), ...);
        return Run(type, packed);
    }
    // Clears the type's request bit and stops its first running entry.
    void Stop(int32_t type);
    // Stops every running entry, empties the running pool and clears the running, request,
    // cooldown and banned masks; nothing while the state is stepping.
    void StopAll();
    // One frame: directions normalised, pause, think timer, selection and steps.
    void Update(float dt, bool immediate);

    bool IsRunning(int32_t type) const { return Has(m_RunningMask, type); }
    bool IsCoolingDown(int32_t type) const { return Has(m_Cooldown, type); }
    bool IsAvailable(int32_t type) const { return !IsRunning(type) && !IsCoolingDown(type); }
    bool IsRequested(int32_t type) const { return Has(m_RequestMask, type); }
    bool IsBanned(int32_t type) const { return Has(m_Banned, type); }
    // Adds types to the banned mask (implementations; lasts until the next step rebuilds it).
    void Ban(uint64_t types) { m_Banned |= types; }
    // Sets or clears a running bit by hand (tools and tests; the next step rebuilds the mask).
    void SetRunning(int32_t type, bool on);
    void SetRequestFlags(int32_t creatureType, int32_t stage);

    // The first running entry of the type (any state), or null.
    ActionInstance* FindRunning(int32_t type);
    // The running entry in a state below 40 whose action data has the highest "Priority" (at
    // least 0; the earlier one on a tie), or null.
    ActionInstance* GetTopRunning();
    // The parameter of the first request entry of the type, or null.
    const ActionParam* FindRequestParam(int32_t type) const;
    Position GetCurrent() const;
    Position GetNext(const Position& position) const;
    ActionInstance& GetInstance(int32_t slot) { return m_Running.entries[slot].payload; }
    const Pool<RequestEntry>& GetRequests() const { return m_Requests; }
    const Pool<ActionInstance>& GetRunningPool() const { return m_Running; }

    uint64_t GetRunningMask() const { return m_RunningMask; }
    uint64_t GetLastSentMask() const { return m_LastSentMask; }
    uint64_t GetRequestMask() const { return m_RequestMask; }
    uint64_t GetCooldownMask() const { return m_Cooldown; }
    uint64_t GetAdmittedMask() const { return m_Admitted; }
    uint64_t GetBannedMask() const { return m_Banned; }
    // Written by the receivers of the action state (packet 3) and of game event 13; bits
    // outside the 52 types are dropped with a log line.
    void SetReceivedRequestMask(uint64_t mask);
    void SetReceivedRefreshMask(uint64_t mask);
    uint64_t GetReceivedRequestMask() const { return m_ReceivedRequests; }
    uint64_t GetReceivedRefreshMask() const { return m_ReceivedRefresh; }
    // Written by the receiver of the character state (packet 1).
    void SetReceivedMotion(const Keystone::Vector2& move, const Keystone::Vector2& face, bool moving)
    {
        m_ReceivedMove = move;
        m_ReceivedFacing = face;
        m_ReceivedMoving = moving;
    }
    const Keystone::Vector2& GetReceivedMove() const { return m_ReceivedMove; }
    const Keystone::Vector2& GetReceivedFacing() const { return m_ReceivedFacing; }
    bool IsReceivedMoving() const { return m_ReceivedMoving; }

    bool IsRemote() const { return m_Remote; }
    bool IsRemotePlayer() const { return m_RemotePlayer; }
    bool IsNetworked() const { return m_Networked; }
    bool IsLocalPlayer() const { return m_LocalPlayer; }
    bool IsStepping() const { return m_Stepping; }
    // This machine decides the owner's actions: the local player, or not a remote copy.
    bool DecidesLocally() const { return m_LocalPlayer || !m_Remote; }

    // --- Timers ---------------------------------------------------------------------------------
    // The game's "PauseCreatures": no action advances for that long, the factors are 0.
    void SetPauseTime(float seconds);
    float GetPauseTime() const { return m_PauseTime; }
    float GetThinkTimer() const { return m_ThinkTimer; }
    uint64_t GetSinceStateSendUs() const { return m_SinceStateSendUs; }

    // Asks for the lines a frame's step reads (the fields below and the running pool) ahead of
    // the step: whoever walks many characters calls it a couple of characters early.
    void PrefetchStep() const
    {
        const auto* first = reinterpret_cast<const char*>(this);
        const auto* last = reinterpret_cast<const char*>(&m_Running) + sizeof(m_Running);
        for (const char* line = first; line < last; line += 64)
            __builtin_prefetch(line);
    }

    // --- Internal steps (the implementation tables call them) ----------------------------------
    void Select(float dt);
    void StepRunning(float dt, uint64_t requests);
    void Start(int32_t type);
    void StopSlot(int32_t slot);
    void Refresh(int32_t type, uint64_t& refreshed);

    // --- What the movement and damage code read and the actions write --------------------------
    // The fields every frame's step reads and writes come first, beside the state's own masks
    // and timers (one or two cache lines a character); the rest follow the pools.
    Keystone::Vector2 moveDirection{0.0f, 0.0f};
    Keystone::Vector2 facing{0.0f, -1.0f};
    float hitFactor = 0.0f;
    float translationFactor = 1.0f;
    float rotationFactor = 1.0f;
    bool repelEnabled = true;

private:
    static bool Has(uint64_t mask, int32_t type)
    {
        return Actions::IsActionType(type) && ((mask >> type) & 1u) != 0;
    }
    void _QueueRequest(int32_t type, const ActionParam& param);
    void _RemoveRequest(int32_t index);
    void _RemoveRunning(int32_t index);
    bool _CanSelect() const;
    void _SendState(uint64_t refreshed);
    void _StampShot(ActionInstance& instance);

    // Read or written by every frame's step.
    bool m_Stepping = false;
    bool m_Remote = false;
    bool m_Networked = false;
    Character* m_Owner = nullptr;
    float m_ThinkTimer = 0.0f;
    float m_PauseTime = 0.0f;
    uint64_t m_RunningMask = 0;
    uint64_t m_Banned = 0;
    uint64_t m_Cooldown = 0;
    uint64_t m_Admitted = 0;
    uint64_t m_RequestMask = 0;
    uint64_t m_LastSentMask = 0;
    Pool<ActionInstance> m_Running;
    Pool<RequestEntry> m_Requests;
    // Read at the selection, by the network or by the character code.
    bool m_RemotePlayer = false;
    bool m_LocalPlayer = false;
    bool m_ReceivedMoving = false;
    Keystone::Vector2 m_ReceivedMove{0.0f, 0.0f};
    Keystone::Vector2 m_ReceivedFacing{0.0f, 0.0f};
    uint64_t m_ReceivedRequests = 0;
    uint64_t m_ReceivedRefresh = 0;
    Keystone::Timer m_Timer;
    uint64_t m_SinceStateSendUs = 0;

public:
    float turnFactor = 1.0f; // set and read by the character code only
    float aimTurnFactor = 1.0f;
    Keystone::Vector2 aimDirection{0.0f, 0.0f};
    bool aimForward = false;
};
