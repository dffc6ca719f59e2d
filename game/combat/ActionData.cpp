#include "game/combat/ActionData.h"

#include "engine/kernel/CreatePlugin.h"

using namespace Keystone;

namespace Actions
{

void ActionData::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator d(this, key);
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
    if (m_AnimationCount >= kAnimationCount)
        return -1;
    m_Animations[m_AnimationCount] = animation;
    ++m_AnimationCount;
    return 0;
}

int32_t ActionData::SetParam(int32_t index, float value)
{
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(kParamCount))
        return -1;
    m_Params[index] = value;
    return 0;
}

void ActionData::AddCouple(int32_t type)
{
    if (type >= 0 && type < 64)
        m_Couples |= uint64_t(1) << type;
}

void ActionData::RemoveCouple(int32_t type)
{
    if (type >= 0 && type < 64)
        m_Couples &= ~(uint64_t(1) << type);
}

void ActionData::ClearParams()
{
    for (float& param : m_Params)
        param = 0.0f;
}

ActionsManager::~ActionsManager()
{
    for (auto& row : m_Actions)
    {
        for (ActionData*& action : row)
        {
            if (action != nullptr)
                action->Delete();
            action = nullptr;
        }
    }
}

void ActionsManager::onCreate()
{
    CreatePlugin<ActionData>(this);
}

void ActionsManager::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator d(this, key);
    d.Func<&ActionsManager::RegisterAction>("RegisterAction", "(INT,INT)", "ActionData");
}

ActionData* ActionsManager::RegisterAction(int32_t actionType, int32_t creatureType)
{
    if (actionType < 0 || actionType >= kActionTypes || creatureType < 0 || creatureType >= kCreatureTypes)
        return nullptr;
    ActionData*& slot = m_Actions[creatureType][actionType];
    if (slot != nullptr)
        slot->Delete();
    slot = MakePrototypeObject<ActionData>();
    slot->SetActionType(actionType);
    slot->ClearParams();
    return slot;
}

ActionData* ActionsManager::GetAction(int32_t actionType, int32_t creatureType) const
{
    if (actionType < 0 || actionType >= kActionTypes || creatureType < 0 || creatureType >= kCreatureTypes)
        return nullptr;
    return m_Actions[creatureType][actionType];
}

} // namespace Actions
