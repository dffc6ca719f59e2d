// Actions::ActionData: the tuning of one action type for one creature type (how long it waits
// before it may run again, how it scales damage, movement and turning, which animations it
// plays on which channel and with which priority, which other actions may run beside it).
// Actions::ActionsManager keeps 64 of them per creature type; the game scripts fill them
// through the attributes and methods below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/PluginNode.h"
#include "engine/kernel/String.h"

namespace Actions
{

class ActionData : public Keystone::PluginNode
{
    KS_PLUGIN_CLASS(ActionData, Keystone::ClassKeys::ActionData)
    KS_PROTOTYPE(ActionData)

public:
    static constexpr int32_t kParamCount = 8;
    static constexpr int32_t kAnimationCount = 8;

    const char* GetDescription() const override { return "ActionData"; }
    void Declare(const char* key) override;

    // 0 done, -1 when eight animations are held already.
    int32_t AddAnimation(int32_t animation);
    // 0 done, -1 for an index outside 0 to 7.
    int32_t SetParam(int32_t index, float value);
    void ClearCouplesFlags() { m_Couples = 0; }
    void SetCouplesFlags(uint32_t high, uint32_t low) { m_Couples = (uint64_t(high) << 32) | low; }
    // Types outside 0 to 51 change nothing (logged).
    void AddCouple(int32_t type);
    void RemoveCouple(int32_t type);
    bool IsCoupled(int32_t type) const { return type >= 0 && type < 64 && ((m_Couples >> type) & 1u) != 0; }

    float GetParam(int32_t index) const { return index >= 0 && index < kParamCount ? m_Params[index] : 0.0f; }
    void ClearParams();
    int32_t GetAnimation(int32_t index) const { return m_Animations[index]; }
    int32_t GetAnimationCount() const { return m_AnimationCount; }
    int32_t GetActionType() const { return m_ActionType; }
    void SetActionType(int32_t type) { m_ActionType = type; }
    uint64_t GetCouples() const { return m_Couples; }
    float GetCooldown() const { return m_Cooldown; }
    float GetHitFactor() const { return m_HitFactor; }
    float GetTranslationFactor() const { return m_TranslationFactor; }
    float GetRotationFactor() const { return m_RotationFactor; }
    int32_t GetPriority() const { return m_Priority; }
    int32_t GetChannel() const { return m_Channel; }
    bool GetRepelEnabled() const { return m_RepelEnabled; }
    float GetBlendTime() const { return m_BlendTime; }
    bool IsLoopedAnim() const { return m_LoopedAnim; }
    bool IsRefreshable() const { return m_Refreshable; }
    bool IsContinuous() const { return m_Continuous; }
    bool IsQueueable() const { return m_Queueable; }
    const Keystone::String& GetScript() const { return m_Script; }

    // Running actions that follow this record (main thread only). A record its manager let go
    // while some still run it is retired: deleted when the last of them lets it go.
    void AddRunningUse() { ++m_RunningUses; }
    void ReleaseRunningUse()
    {
        if (--m_RunningUses == 0 && m_Retired)
            Delete();
    }
    int32_t GetRunningUses() const { return m_RunningUses; }
    // Deletes the record now, or once no running action follows it any more.
    void Retire()
    {
        if (m_RunningUses > 0)
            m_Retired = true;
        else
            Delete();
    }

private:
    float m_Params[kParamCount] = {};
    int32_t m_Animations[kAnimationCount] = {};
    int32_t m_ActionType = -1;
    uint64_t m_Couples = 0;
    int16_t m_AnimationCount = 0;
    float m_Cooldown = 0.0f;
    float m_HitFactor = 1.0f;
    float m_TranslationFactor = 1.0f;
    float m_RotationFactor = 1.0f;
    float m_BlendTime = 0.0f;
    int32_t m_Priority = 0;
    int32_t m_Channel = 0;
    bool m_LoopedAnim = false;
    bool m_RepelEnabled = true;
    bool m_Refreshable = false;
    bool m_Continuous = false;
    bool m_Queueable = false;
    Keystone::String m_Script;
    int32_t m_RunningUses = 0;
    bool m_Retired = false;
};

// What every creature type can do: per creature type (0 to 127) one action data per action type
// (0 to 51), made and filled by the game scripts at start, and per creature type the list of
// its action data in selection order (descending "Priority", ties in type order). Until the
// scripts call "Initialize" no character runs any action. Scripts: "RegisterModel" for each
// creature type with actions, "RegisterAction" and the attribute settings, "SortActions",
// "Initialize". Indices from scripts outside those ranges are refused with a log line.
class ActionsManager : public Keystone::PluginNode
{
    KS_PLUGIN_CLASS(ActionsManager, Keystone::ClassKeys::ActionsManager)

public:
    static constexpr int32_t kCreatureTypes = 128;
    static constexpr int32_t kActionTypes = 52;

    static ActionsManager* Get() { return Keystone::CurrentInstance<ActionsManager>::Get(); }

    ~ActionsManager() override;
    int32_t GetPluginKind() const override { return Keystone::kPluginKindLifecycle; }
    const char* GetDescription() const override { return "ActionsManager"; }
    void onCreate() override;
    void onInit() override;
    void onUninit() override;
    void Declare(const char* key) override;

    // A new action data of that type for the creature type (replacing and deleting one
    // registered before), its parameters cleared; null (logged) for a type or creature type out
    // of range.
    ActionData* RegisterAction(int32_t actionType, int32_t creatureType);
    // Script form: argument 1 action type, argument 2 creature type.
    ActionData* GetAction(int32_t actionType, int32_t creatureType) const;
    // Empties the creature type's sorted list until "SortActions" rebuilds it; false (logged) out
    // of range.
    bool RegisterModel(int32_t creatureType);
    void Initialize() { m_Initialized = true; }
    void SortActions();
    bool IsInitialized() const { return m_Initialized; }
    // The entry of the table, or null (also for indices out of range).
    ActionData* GetActionAt(int32_t creatureType, int32_t actionType) const
    {
        if (static_cast<uint32_t>(actionType) >= uint32_t(kActionTypes) ||
            static_cast<uint32_t>(creatureType) >= uint32_t(kCreatureTypes))
            return nullptr;
        return m_Actions[creatureType][actionType];
    }
    // The creature type's action data in selection order (empty out of range).
    const std::vector<ActionData*>& GetSortedList(int32_t creatureType) const;
    // Deletes every action data and empties the lists; not initialised. Running actions hold
    // their records by counted reference, so a record still run lives on until its action ends.
    void Clear();

private:
    ActionData* m_Actions[kCreatureTypes][kActionTypes] = {};
    std::vector<ActionData*> m_Sorted[kCreatureTypes];
    bool m_Initialized = false;
    Keystone::CurrentInstance<ActionsManager> m_Current{this};
};

} // namespace Actions
