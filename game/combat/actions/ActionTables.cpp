/*
 * Maps each action type to the function that packs its request and to the two functions that step
 * it, one per table. A request function turns the caller's arguments and the owner's yaw or facing
 * into the 8-byte parameter and passes it to CharacterActions::Request. The implementation tables
 * are built during static initialisation and can be changed entry by entry or rebuilt whole. The
 * rest serves running instances: Finish and End move an instance between its states, and
 * ActionDataRef keeps the counted use of the record it follows.
 */
#include "game/combat/actions/ActionTables.h"

#include <cmath>
#include <ostream>

#include "game/actors/Character.h"
#include "game/combat/ActionData.h"
#include "game/combat/actions/ActionSupport.h"
#include "game/combat/actions/Implementations.h"
#include "game/combat/actions/StateActions.h"

namespace Actions
{

namespace
{

// Indexed by action type, so the order must match the ActionType values exactly. A new type needs
// its name at the same position, since a missing entry would be a null pointer.
const char* const kTypeNames[kActionTypeCount] = {
    "ACTION_IDLE",           "ACTION_MOVE",          "ACTION_EVADE",         "ACTION_ROLL",
    "ACTION_TURN_TO_TARGET", "ACTION_CHARGE",        "ACTION_MELEE",         "ACTION_SHOOT",
    "ACTION_GRENADE",        "ACTION_SHIELD",        "ACTION_CHANGE_WEAPON", "ACTION_HIT_REACTION",
    "ACTION_SPAWN",          "ACTION_DIE",           "ACTION_KNOCKBACK",     "ACTION_PLAY_ANIMATION",
    "ACTION_FADE_OUT",       "ACTION_BLEEDING",      "ACTION_BODY_HEAT",     "ACTION_CARRY",
    "ACTION_ELECTRIFIED",    "ACTION_MOVE_TO_POINT", "ACTION_RELOAD",        "ACTION_ULTRA",
    "ACTION_RADIATION_AURA", "ACTION_RADIATION",     "ACTION_WARP",          "ACTION_RANDOM_ANIMATION",
    "ACTION_CARRIED",        "ACTION_ULTRA_2",       "ACTION_SLOW_TURN",     "ACTION_TURN",
    "ACTION_MOVE_2",         "ACTION_MOVE_3",        "ACTION_MOVE_4",        "ACTION_SHOOT_2",
    "ACTION_SHOOT_3",        "ACTION_SHOOT_4",       "ACTION_SHOOT_5",       "ACTION_SHOOT_6",
    "ACTION_SHOOT_7",        "ACTION_SHOOT_8",       "ACTION_SHOOT_9",       "ACTION_SHOOT_10",
    "ACTION_SHOOT_11",       "ACTION_MELEE_2",       "ACTION_MELEE_3",       "ACTION_MELEE_4",
    "ACTION_SCRIPTED",       "ACTION_STAGE_CHANGE",  "ACTION_CHARGE_2",      "ACTION_SAY",
};

// How the two words of a request parameter are laid out; PackParam writes each layout, and whoever
// reads the parameter must read it the same way.
enum class Packing
{
    Yaw,
    YawInt,
    Packed4,
    Float,
    Int,
    FloatInt,
    IntInt,
    FloatFloat,
    Forward8,
};

// A type not listed gets the owner's yaw alone and its arguments are dropped, so a new type that
// takes arguments needs a case here.
Packing PackingOf(int32_t type)
{
    switch (type)
    {
        case ACTION_EVADE:
        case ACTION_SHOOT:
        case ACTION_GRENADE:
            return Packing::YawInt;
        case ACTION_PLAY_ANIMATION:
            return Packing::Packed4;
        case ACTION_ROLL:
        case ACTION_RADIATION:
            return Packing::Float;
        case ACTION_CHANGE_WEAPON:
        case ACTION_CARRIED:
        case ACTION_SAY:
            return Packing::Int;
        case ACTION_BODY_HEAT:
            return Packing::FloatInt;
        case ACTION_CARRY:
        case ACTION_STAGE_CHANGE:
            return Packing::IntInt;
        case ACTION_WARP:
            return Packing::FloatFloat;
        case ACTION_ULTRA:
        case ACTION_ULTRA_2:
            return Packing::Forward8;
        default:
            // Relies on the types ACTION_SHOOT_2 to ACTION_SHOOT_11 being consecutive (35 to 44);
            // they pack like ACTION_SHOOT.
            return type >= ACTION_SHOOT_2 && type <= ACTION_SHOOT_11 ? Packing::YawInt : Packing::Yaw;
    }
}

// Answers true whatever becomes of the request: it says that the type was packed and passed on,
// not that the action started.
bool PackAndRequest(CharacterActions& actions, int32_t type, const ActionArgs& arguments)
{
    const ActionParam param = PackParam(actions, type, arguments);
    actions.Request(type, &param);
    return true;
}

// Starts out all null; GetRequestFunction treats a null entry as PackAndRequest, so requests work
// even before FillRequestTable has run.
CharacterActions::ActionFunction g_RequestTable[kActionTypeCount] = {};

ImplementationTables& Tables()
{
    return ImplementationTables::s_Current;
}

} // namespace

// Types whose code is the same for bosses and others are set in the loop, those that differ are
// set per table after it. RegisterStateActions runs last, so an entry it writes replaces one set
// here.
ImplementationTables::ImplementationTables()
{
    for (Implementation* table : {table1, table2})
    {
        table[ACTION_MOVE] = &MoveAction;
        for (int32_t t = ACTION_MOVE_2; t <= ACTION_MOVE_4; ++t)
            table[t] = &MoveAction;
        table[ACTION_TURN] = &TurnAction;
        table[ACTION_EVADE] = &EvadeAction;
        table[ACTION_ROLL] = &RollAction;
        table[ACTION_SLOW_TURN] = &SlowTurnAction;
        table[ACTION_TURN_TO_TARGET] = &TurnToTargetAction;
        table[ACTION_KNOCKBACK] = &KnockbackAction;
        table[ACTION_MOVE_TO_POINT] = &MoveToPointAction;
        table[ACTION_WARP] = &WarpAction;
        table[ACTION_GRENADE] = &GrenadeAction;
        table[ACTION_CHANGE_WEAPON] = &ChangeWeaponAction;
        table[ACTION_RELOAD] = &ReloadAction;
    }
    table1[ACTION_CHARGE] = &ChargeAction;
    table1[ACTION_CHARGE_2] = &ChargeAction;
    table2[ACTION_CHARGE] = &BossChargeAction;
    table2[ACTION_CHARGE_2] = &BossChargeAction;
    table1[ACTION_IDLE] = &IdleAction;
    table2[ACTION_IDLE] = &BossIdleAction;
    table1[ACTION_SHOOT] = &ShootAction;
    table2[ACTION_SHOOT] = &BossShootAction;
    for (int32_t t = ACTION_SHOOT_2; t <= ACTION_SHOOT_11; ++t)
    {
        table1[t] = &ShootAction;
        table2[t] = &BossShootAction;
    }
    table1[ACTION_MELEE] = &MeleeAction;
    table2[ACTION_MELEE] = &BossMeleeAction;
    for (int32_t t = ACTION_MELEE_2; t <= ACTION_MELEE_4; ++t)
    {
        table1[t] = &MeleeAction;
        table2[t] = &BossMeleeAction;
    }
    // Bosses give no voice commands: a boss handed one only takes the default step.
    table2[ACTION_SAY] = &NoAction;
    // Afflictions, ultras, spawn and death, carrying, scripted and voice actions.
    RegisterStateActions(table1, table2);
}

ImplementationTables ImplementationTables::s_Current;

const char* GetActionTypeName(int32_t type)
{
    return IsActionType(type) ? kTypeNames[type] : nullptr;
}

// Any table number but 2 means table 1, and an unknown type is ignored. The change applies to all
// characters from their next step, as the tables are shared.
void SetImplementation(int32_t table, int32_t type, Implementation implementation)
{
    if (IsActionType(type))
        (table == 2 ? Tables().table2 : Tables().table1)[type] = implementation;
}

// Building a fresh object reruns the constructor and so drops every replaced entry. The
// line-of-fire trace goes back to its default too, but the request table is left as it is.
void ResetImplementations()
{
    Tables() = ImplementationTables();
    SetLineOfFireTrace(nullptr);
}

void FillRequestTable()
{
    for (CharacterActions::ActionFunction& function : g_RequestTable)
        function = &PackAndRequest;
}

CharacterActions::ActionFunction GetRequestFunction(int32_t type)
{
    if (!IsActionType(type))
        return nullptr;
    return g_RequestTable[type] != nullptr ? g_RequestTable[type] : &PackAndRequest;
}

// Setting null brings back the standard packing, through the fallback in GetRequestFunction.
void SetRequestFunction(int32_t type, CharacterActions::ActionFunction function)
{
    if (IsActionType(type))
        g_RequestTable[type] = function;
}

// Words a layout does not write stay 0, and so do arguments the caller left out. Without an owner
// the yaw counts as 0.
ActionParam PackParam(CharacterActions& actions, int32_t type, const ActionArgs& arguments)
{
    Character* owner = actions.GetOwner();
    const float yaw = owner != nullptr ? owner->GetYaw() : 0.0f;
    ActionParam param;
    switch (PackingOf(type))
    {
        case Packing::Yaw:
            param.SetFloat(0, yaw);
            break;
        case Packing::YawInt:
            param.SetFloat(0, yaw);
            param.SetInt(1, arguments.Int(0));
            break;
        // A yaw of 90 gives 90 * 0.35277778 = 31.75, cut to 31, and a time of 1.25 seconds gives
        // 12.5, cut to 12. The two integers between them keep only their low 16 bits.
        case Packing::Packed4:
            // One unit of the first half is 360/127 degrees; the time is in tenths of a second.
            param.SetHalf(0, static_cast<int16_t>(static_cast<int32_t>(yaw * 0.35277778f)));
            param.SetHalf(1, static_cast<int16_t>(arguments.Int(0)));
            param.SetHalf(2, static_cast<int16_t>(arguments.Int(1)));
            param.SetHalf(3, static_cast<int16_t>(static_cast<int32_t>(arguments.Double(2) * 10.0)));
            break;
        case Packing::Float:
            param.SetFloat(0, static_cast<float>(arguments.Double(0)));
            break;
        case Packing::Int:
            param.SetInt(0, arguments.Int(0));
            break;
        case Packing::FloatInt:
            param.SetFloat(0, static_cast<float>(arguments.Double(0)));
            param.SetInt(1, arguments.Int(1));
            break;
        case Packing::IntInt:
            param.SetInt(0, arguments.Int(0));
            param.SetInt(1, arguments.Int(1));
            break;
        case Packing::FloatFloat:
            param.SetFloat(0, static_cast<float>(arguments.Double(0)));
            param.SetFloat(1, static_cast<float>(arguments.Double(1)));
            break;
        // Sends the facing scaled by 8: a forward of (0, 1) becomes the floats 0 and 8.
        case Packing::Forward8:
        {
            const Keystone::Vector2 forward = owner != nullptr ? owner->GetForward() : Keystone::Vector2{};
            param.SetFloat(0, forward.x * 8.0f);
            param.SetFloat(1, forward.y * 8.0f);
            break;
        }
    }
    return param;
}

bool NoAction(CharacterActions&, ActionInstance&)
{
    return false;
}

} // namespace Actions

// ---------------------------------------------------------------------------------------
// ActionArg and ActionInstance

int32_t ActionArg::AsInt() const
{
    if (isInt)
        return static_cast<int32_t>(value);
    // Converting a double outside the int32_t range is undefined in C++, so such values,
    // infinities and NaN read as 0. The lower bound lies one below the smallest integer because
    // -2147483648.5 still truncates to a valid -2147483648.
    if (!std::isfinite(value) || value >= 2147483648.0 || value <= -2147483649.0)
        return 0;
    return static_cast<int32_t>(value);
}

std::ostream& operator<<(std::ostream& out, const ActionArg& a)
{
    return out << a.value << (a.isInt ? " (int)" : "");
}

void ActionDataRef::Change(Actions::ActionData* data)
{
    // The new record is taken before the old one is let go, and the members are already switched
    // when the release runs, so the reference never points at a record it has given up.
    if (data != nullptr)
        data->AddRunningUse();
    Actions::ActionData* old = m_Data;
    m_Data = data;
    // The type is cached here, so GetType needs no access to the record.
    m_Type = data != nullptr ? data->GetActionType() : 0;
    if (old != nullptr)
        old->ReleaseRunningUse();
}

// With a "Cooldown" of 1.5, a running instance goes to cooldown with its clock at 0. Called again
// during the cooldown it keeps the clock: at 0.5 it stays there, at 1.5 it moves to ending.
void ActionInstance::Finish()
{
    if (state != kCooldown)
        elapsed = 0.0f;
    state = data != nullptr && data->GetCooldown() - elapsed > 0.0f ? kCooldown : kEnding;
}

// Unlike Finish, this resets the clock in every state and leaves a cooldown at once, however much
// of it remains.
void ActionInstance::End()
{
    elapsed = 0.0f;
    if (state == kCooldown || state == kEnding)
        state = kFinished;
    else
        state = data != nullptr && data->GetCooldown() > 0.0f ? kCooldown : kEnding;
}

void ActionInstance::CallStopCallback(CharacterActions& actions)
{
    if (StopCallback callback = stopCallback)
    {
        // Cleared before the call, so the callback runs once even if it leads back here.
        stopCallback = nullptr;
        callback(actions, *this);
    }
}
