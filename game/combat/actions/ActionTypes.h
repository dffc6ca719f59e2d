// The vocabulary of character actions: the 52 action types, the 8-byte parameter a request
// carries, the typed arguments of CharacterActions::Run, and one running action
// (ActionInstance) as the selection starts it and the implementations step it.
//
// A set of types is an unsigned 64-bit mask with bit n for type n; bits 52 to 63 are never
// used, and masks that arrive from outside (packets) are cut to the 52 known bits.
#pragma once

#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>

namespace Actions
{
class ActionData;
}
class CharacterActions;

enum ActionType : int32_t
{
    ACTION_IDLE = 0,
    ACTION_MOVE = 1,
    ACTION_EVADE = 2,
    ACTION_ROLL = 3,
    ACTION_TURN_TO_TARGET = 4,
    ACTION_CHARGE = 5,
    ACTION_MELEE = 6,
    ACTION_SHOOT = 7,
    ACTION_GRENADE = 8,
    ACTION_SHIELD = 9,
    ACTION_CHANGE_WEAPON = 10,
    ACTION_HIT_REACTION = 11,
    ACTION_SPAWN = 12,
    ACTION_DIE = 13,
    ACTION_KNOCKBACK = 14,
    ACTION_PLAY_ANIMATION = 15,
    ACTION_FADE_OUT = 16,
    ACTION_BLEEDING = 17,
    ACTION_BODY_HEAT = 18,
    ACTION_CARRY = 19,
    ACTION_ELECTRIFIED = 20,
    ACTION_MOVE_TO_POINT = 21,
    ACTION_RELOAD = 22,
    ACTION_ULTRA = 23,
    ACTION_RADIATION_AURA = 24,
    ACTION_RADIATION = 25,
    ACTION_WARP = 26,
    ACTION_RANDOM_ANIMATION = 27,
    ACTION_CARRIED = 28,
    ACTION_ULTRA_2 = 29,
    ACTION_SLOW_TURN = 30,
    ACTION_TURN = 31,
    ACTION_MOVE_2 = 32,
    ACTION_MOVE_3 = 33,
    ACTION_MOVE_4 = 34,
    ACTION_SHOOT_2 = 35,
    ACTION_SHOOT_3 = 36,
    ACTION_SHOOT_4 = 37,
    ACTION_SHOOT_5 = 38,
    ACTION_SHOOT_6 = 39,
    ACTION_SHOOT_7 = 40,
    ACTION_SHOOT_8 = 41,
    ACTION_SHOOT_9 = 42,
    ACTION_SHOOT_10 = 43,
    ACTION_SHOOT_11 = 44,
    ACTION_MELEE_2 = 45,
    ACTION_MELEE_3 = 46,
    ACTION_MELEE_4 = 47,
    ACTION_SCRIPTED = 48,
    ACTION_STAGE_CHANGE = 49,
    ACTION_CHARGE_2 = 50,
    ACTION_SAY = 51,
};

namespace Actions
{

constexpr int32_t kActionTypeCount = 52;
// The bits of the 52 action types.
constexpr uint64_t kKnownTypesMask = (uint64_t(1) << kActionTypeCount) - 1;

constexpr bool IsActionType(int32_t type)
{
    return type >= 0 && type < kActionTypeCount;
}
constexpr uint64_t Bit(int32_t type)
{
    return uint64_t(1) << type;
}

// "ACTION_IDLE" ... "ACTION_SAY"; null outside 0 to 51.
const char* GetActionTypeName(int32_t type);

// The boss creature types, served by the second implementation table.
constexpr bool IsBossCreature(int32_t creatureType)
{
    return creatureType == 28 || creatureType == 30 || creatureType == 33 || creatureType == 34 ||
           creatureType == 35;
}

} // namespace Actions

// The 8-byte parameter of a request and of a running action: two 32-bit words, read as floats,
// integers or four signed 16-bit halves (word 0 low, word 0 high, word 1 low, word 1 high) as the
// type's packing says.
struct ActionParam
{
    uint32_t words[2] = {0, 0};

    float GetFloat(int32_t word) const
    {
        float value;
        std::memcpy(&value, &words[word & 1], sizeof(value));
        return value;
    }
    void SetFloat(int32_t word, float value) { std::memcpy(&words[word & 1], &value, sizeof(value)); }
    int32_t GetInt(int32_t word) const { return static_cast<int32_t>(words[word & 1]); }
    void SetInt(int32_t word, int32_t value) { words[word & 1] = static_cast<uint32_t>(value); }
    // Halves 0 to 3.
    int16_t GetHalf(int32_t half) const
    {
        const uint32_t word = words[(half >> 1) & 1];
        return static_cast<int16_t>((half & 1) != 0 ? word >> 16 : word & 0xffffu);
    }
    void SetHalf(int32_t half, int16_t value)
    {
        uint32_t& word = words[(half >> 1) & 1];
        const uint32_t v = static_cast<uint16_t>(value);
        word = (half & 1) != 0 ? (word & 0x0000ffffu) | (v << 16) : (word & 0xffff0000u) | v;
    }
    bool operator==(const ActionParam& other) const
    {
        return words[0] == other.words[0] && words[1] == other.words[1];
    }
};

// One argument of CharacterActions::Run: an integer or a real number, read either way (a real
// read as an integer is truncated toward zero).
struct ActionArg
{
    double value = 0.0;
    bool isInt = false;

    ActionArg() = default;
    ActionArg(int32_t v) : value(v), isInt(true) {}
    ActionArg(double v) : value(v) {}
    ActionArg(float v) : value(v) {}

    int32_t AsInt() const;
    double AsDouble() const { return value; }
    friend bool operator==(const ActionArg& a, double b) { return a.value == b; }
    friend std::ostream& operator<<(std::ostream& out, const ActionArg& a);
};

// The arguments after the type, as many as were given (at most four); missing ones read 0.
struct ActionArgs
{
    static constexpr int32_t kMax = 4;
    ActionArg values[kMax];
    int32_t count = 0;

    int32_t Int(int32_t i) const { return i < count ? values[i].AsInt() : 0; }
    double Double(int32_t i) const { return i < count ? values[i].AsDouble() : 0.0; }
    void Add(const ActionArg& arg)
    {
        if (count < kMax)
            values[count++] = arg;
    }
};

// Something a running action owns beyond its 32-bit words (a boss's weapon set, a camera-path
// listener): freed with the entry, however the entry leaves the pool.
class ActionOwned
{
public:
    virtual ~ActionOwned() = default;
};

// The action data a running action follows, held by a counted reference: the manager may clear
// its records or replace one ("RegisterAction" again, a new "onInit") while characters still run
// them, and a record stays alive until the last running action lets it go.
class ActionDataRef
{
public:
    ActionDataRef() = default;
    ActionDataRef(Actions::ActionData* data) { Set(data); } // NOLINT(google-explicit-constructor)
    ActionDataRef(const ActionDataRef& other) { Set(other.m_Data); }
    ActionDataRef(ActionDataRef&& other) noexcept : m_Data(other.m_Data), m_Type(other.m_Type)
    {
        other.m_Data = nullptr;
        other.m_Type = 0;
    }
    ActionDataRef& operator=(const ActionDataRef& other)
    {
        Set(other.m_Data);
        return *this;
    }
    ActionDataRef& operator=(ActionDataRef&& other) noexcept
    {
        if (this != &other)
        {
            Set(nullptr);
            m_Data = other.m_Data;
            m_Type = other.m_Type;
            other.m_Data = nullptr;
            other.m_Type = 0;
        }
        return *this;
    }
    ActionDataRef& operator=(Actions::ActionData* data)
    {
        Set(data);
        return *this;
    }
    ~ActionDataRef() { Set(nullptr); }

    Actions::ActionData* Get() const { return m_Data; }
    // The record's action type, 0 without one.
    int32_t GetType() const { return m_Type; }
    operator Actions::ActionData*() const { return m_Data; } // NOLINT(google-explicit-constructor)
    Actions::ActionData* operator->() const { return m_Data; }

private:
    // Takes a reference on the new record and lets the old one go; nothing (and no call) when it
    // is the same record, as when an empty entry is reset.
    void Set(Actions::ActionData* data)
    {
        if (data != m_Data)
            Change(data);
    }
    void Change(Actions::ActionData* data);

    Actions::ActionData* m_Data = nullptr;
    int32_t m_Type = 0;
};

// One running action (see CharacterActions). States: 0 started, 10 restarted, 20 to 39 running
// (20 the main phase, the rest the implementation's sub-phases), 40 ending, 50 cooldown, 60 to
// 69 finished, 70 refreshed.
struct ActionInstance
{
    using StopCallback = void (*)(CharacterActions& actions, ActionInstance& instance);

    static constexpr int32_t kStarted = 0;
    static constexpr int32_t kRestarted = 10;
    static constexpr int32_t kRunning = 20;
    static constexpr int32_t kEnding = 40;
    static constexpr int32_t kCooldown = 50;
    static constexpr int32_t kFinished = 60;
    static constexpr int32_t kRefreshed = 70;

    // What every step reads first, together.
    ActionDataRef data; // counted: outlives a clearing of the manager's tables
    int32_t state = kStarted;
    float elapsed = 0.0f;
    float duration = 1.0f;
    float animationTime = 0.0f; // handed to the character's animation calls
    int32_t animation = 0;
    ActionParam param;
    uint32_t aux[2] = {0, 0};
    StopCallback stopCallback = nullptr;
    std::unique_ptr<ActionOwned> owned; // one pointer wide; freed whenever the entry leaves its pool

    // The type of the action data, 0 without one.
    int32_t GetType() const { return data.GetType(); }
    float GetAuxFloat(int32_t i) const
    {
        float value;
        std::memcpy(&value, &aux[i & 1], sizeof(value));
        return value;
    }
    void SetAuxFloat(int32_t i, float value) { std::memcpy(&aux[i & 1], &value, sizeof(value)); }

    // The end of the main phase: cooldown (50) while "Cooldown" is still ahead, else ending (40).
    void Finish();
    // Ending or cooldown move on to finished (60); any other state to cooldown when "Cooldown" is
    // positive, else to ending.
    void End();
    void CallStopCallback(CharacterActions& actions);
    // Back to a fresh instance: the record let go first, what the action owned freed last.
    // Field by field: a whole fresh instance built and copied in costs a stall at every start
    // and end of an action.
    void Reset()
    {
        data = nullptr;
        state = kStarted;
        elapsed = 0.0f;
        duration = 1.0f;
        animationTime = 0.0f;
        animation = 0;
        param = ActionParam();
        aux[0] = 0;
        aux[1] = 0;
        stopCallback = nullptr;
        owned.reset();
    }
};

static_assert(sizeof(std::unique_ptr<ActionOwned>) == sizeof(void*), "the owning slot is one pointer wide");
