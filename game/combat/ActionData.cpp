/*
 * Holds the tuning records of actions and the table that owns them. Scripts reach both through the
 * declared functions: they register records into a grid of creature type by action type, set their
 * attributes, then have each row sorted by priority. The grid owns the records, while the sorted
 * lists only borrow the same pointers, so whatever retires a record must also take it out of the
 * lists. Sorting works on the priorities as they stand at that moment, so a later change of
 * priority needs another sort.
 */
#include "game/combat/ActionData.h"

#include <cstdlib>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Log.h"
#include "game/combat/actions/ActionTables.h"

using namespace Keystone;

namespace Actions
{

void ActionData::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator d(this, key);
    // The defaults repeat the member initialisers in the header; keep the two in step.
    d.Attr("Cooldown", &ActionData::m_Cooldown, 0.0f);
    d.Attr("HitFactor", &ActionData::m_HitFactor, 1.0f);
    d.Attr("TranslationFactor", &ActionData::m_TranslationFactor, 1.0f);
    d.Attr("RotationFactor", &ActionData::m_RotationFactor, 1.0f);
    d.Attr("BlendTime", &ActionData::m_BlendTime, 0.0f);
    d.Attr("Priority", &ActionData::m_Priority, 0);
    d.Attr("Channel", &ActionData::m_Channel, 0);
    d.Attr("LoopedAnim", &ActionData::m_LoopedAnim, false);
    d.Attr("RepelEnabled", &ActionData::m_RepelEnabled, true);
    d.Attr("Refreshable", &ActionData::m_Refreshable, false);
    d.Attr("Continuous", &ActionData::m_Continuous, false);
    d.Attr("Queueable", &ActionData::m_Queueable, false);
    d.Attr("Script", &ActionData::m_Script, "");
    // The two counting methods answer their status as a number; their return word is "0".
    d.Func<&ActionData::AddAnimation>("AddAnimation", "(INT)", "0");
    // Refuses (-1) unless both arguments are given.
    d.Func<&ActionData::SetParam>("SetParam", "(INT, FLOAT)", "0", TooFew(-1));
    d.Func<&ActionData::ClearCouplesFlags>("ClearCouplesFlags", "()", "VOID");
    // A missing second argument counts as 0.
    d.Func<&ActionData::SetCouplesFlags>("SetCouplesFlags", "(INT,INT)", "VOID", Defaults(0));
    d.Func<&ActionData::AddCouple>("AddCouple", "(INT)", "VOID");
    d.Func<&ActionData::RemoveCouple>("RemoveCouple", "(INT)", "VOID");
}

int32_t ActionData::AddAnimation(int32_t animation)
{
    // Checked before the write, so the count stops at kAnimationCount and the ninth animation is
    // refused.
    if (m_AnimationCount >= kAnimationCount)
        return -1;
    m_Animations[m_AnimationCount] = animation;
    ++m_AnimationCount;
    return 0;
}

int32_t ActionData::SetParam(int32_t index, float value)
{
    // As unsigned, a negative index becomes a huge number (-1 turns into 4294967295), so one
    // comparison refuses both ends of the range.
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(kParamCount))
        return -1;
    m_Params[index] = value;
    return 0;
}

void ActionData::AddCouple(int32_t type)
{
    if (type < 0 || type >= ActionsManager::kActionTypes)
    {
        KS_LOG(WARNING, Actions::ActionData::AddCouple, 1,
               "Action type %i is not one of the 52; no couple added", type);
        return;
    }
    // The one must be 64 bits wide before the shift, since types go up to 51 and a 32-bit value
    // has no such bit.
    m_Couples |= uint64_t(1) << type;
}

void ActionData::RemoveCouple(int32_t type)
{
    if (type < 0 || type >= ActionsManager::kActionTypes)
    {
        KS_LOG(WARNING, Actions::ActionData::RemoveCouple, 1,
               "Action type %i is not one of the 52; nothing removed", type);
        return;
    }
    m_Couples &= ~(uint64_t(1) << type);
}

void ActionData::ClearParams()
{
    for (float& param : m_Params)
        param = 0.0f;
}

namespace
{

// Has to pass before m_Actions is indexed, because the numbers come straight from scripts. The
// caller's name goes in as the message prefix.
bool CheckTypes(const char* what, int32_t actionType, int32_t creatureType)
{
    if (actionType < 0 || actionType >= ActionsManager::kActionTypes)
    {
        KS_LOG(WARNING, Actions::ActionsManager::RegisterAction, 1,
               "%s: action type %i is not one of the 52 (0 to 51); refused", what, actionType);
        return false;
    }
    if (creatureType < 0 || creatureType >= ActionsManager::kCreatureTypes)
    {
        KS_LOG(WARNING, Actions::ActionsManager::RegisterAction, 2,
               "%s: creature type %i is outside 0 to 127; refused", what, creatureType);
        return false;
    }
    return true;
}

// GetSortedList returns a reference, so its empty answer needs an object that outlives the call.
const std::vector<ActionData*> kNoActions;

} // namespace

ActionsManager::~ActionsManager()
{
    Clear();
}

void ActionsManager::Clear()
{
    // Running it twice does no harm: the slots are null and the lists empty after the first pass,
    // so onUninit and the destructor can both call it.
    m_Initialized = false;
    for (auto& row : m_Actions)
    {
        for (ActionData*& action : row)
        {
            // A record that running actions still follow is only marked here and deletes itself at
            // their last release; the slot forgets it either way.
            if (action != nullptr)
                action->Retire();
            action = nullptr;
        }
    }
    for (std::vector<ActionData*>& list : m_Sorted)
        list.clear();
}

void ActionsManager::onCreate()
{
    CreatePlugin<ActionData>(this);
}

void ActionsManager::onInit()
{
    Clear();
    PluginNode::onInit();
    FillRequestTable();
}

void ActionsManager::onUninit()
{
    // The records go before the tree's teardown lists what is still referenced.
    Clear();
    PluginNode::onUninit();
}

void ActionsManager::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator d(this, key);
    // The creature type may come as a text holding its number.
    d.Func<[](const ActionsManager& m, int32_t actionType, const std::string& creatureType) {
        // Text without a leading number reads as 0, which selects creature type 0; an out-of-range
        // number gives null.
        return static_cast<Scriptable*>(m.GetAction(actionType, std::atoi(creatureType.c_str())));
    }>("GetAction", "(INT, STRING)", "OBJECT");
    d.Func<&ActionsManager::RegisterAction>("RegisterAction", "(INT, INT)", "OBJECT");
    d.Func<[](ActionsManager& m, int32_t creatureType) {
        // A refused creature type answers with an empty value, not with false.
        return m.RegisterModel(creatureType) ? SValue::FromBool(true) : SValue();
    }>("RegisterModel", "(INT)", "OBJECT");
    d.Func<&ActionsManager::Initialize>("Initialize", "()", "VOID");
    d.Func<&ActionsManager::SortActions>("SortActions", "()", "VOID");
}

ActionData* ActionsManager::RegisterAction(int32_t actionType, int32_t creatureType)
{
    if (!CheckTypes("RegisterAction", actionType, creatureType))
        return nullptr;
    // A reference to the table entry itself, so the assignment below stores the new record in the
    // grid.
    ActionData*& slot = m_Actions[creatureType][actionType];
    if (slot != nullptr)
    {
        // The sorted list may still point at the old record until the next "SortActions".
        for (ActionData*& listed : m_Sorted[creatureType])
        {
            // The entry is nulled, not erased, so whoever walks a sorted list must be ready for
            // null entries until the next sort.
            if (listed == slot)
                listed = nullptr;
        }
        slot->Retire();
    }
    // The new record is in the grid at once, but joins the sorted list only at the next
    // SortActions.
    slot = MakePrototypeObject<ActionData>();
    slot->SetActionType(actionType);
    slot->ClearParams();
    return slot;
}

ActionData* ActionsManager::GetAction(int32_t actionType, int32_t creatureType) const
{
    return GetActionAt(creatureType, actionType);
}

bool ActionsManager::RegisterModel(int32_t creatureType)
{
    if (creatureType < 0 || creatureType >= kCreatureTypes)
    {
        KS_LOG(WARNING, Actions::ActionsManager::RegisterModel, 1,
               "Creature type %i is outside 0 to 127; refused", creatureType);
        return false;
    }
    // Only the selection list is emptied; records already in the grid stay, and SortActions lists
    // them again.
    m_Sorted[creatureType].clear();
    return true;
}

void ActionsManager::SortActions()
{
    for (int32_t c = 0; c < kCreatureTypes; ++c)
    {
        std::vector<ActionData*>& list = m_Sorted[c];
        list.clear();
        for (ActionData* action : m_Actions[c])
        {
            if (action == nullptr)
                continue;
            // Moved towards the front past every lower priority: descending, ties in type order.
            std::size_t at = list.size();
            // The strict comparison keeps ties in type order. With priorities 5, 9, 5 for types 0,
            // 1, 2, type 1 moves ahead of type 0, and type 2 stops behind type 0, giving 1, 0, 2.
            while (at > 0 && list[at - 1]->GetPriority() < action->GetPriority())
                --at;
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), action);
        }
    }
}

const std::vector<ActionData*>& ActionsManager::GetSortedList(int32_t creatureType) const
{
    if (creatureType < 0 || creatureType >= kCreatureTypes)
        return kNoActions;
    return m_Sorted[creatureType];
}

} // namespace Actions
