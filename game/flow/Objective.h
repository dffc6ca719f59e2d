// Objective: a goal a level designer places in a mission (destroy, protect, kill, keep alive,
// hold an area, ...). It names the level objects it works with by name (creature spawners, map
// actors, areas, pickup boxes, a camera node), wakes them while it runs, checks every frame
// whether it is completed or failed and puts them back to rest when it ends. The objective
// system picks which objectives play and when each starts. Activation, completion and failure
// are the setters of "Enabled", "Completed" and "Failed", so scripts, the objective system and
// the network all go through the same steps.
#pragma once

#include <cstdint>
#include <string>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/Math.h"
#include "engine/kernel/String.h"
#include "engine/scene/EntityRef.h"
#include "game/actors/GameActor.h"

class CreatureSpawner;

enum ObjectiveType : int32_t
{
    OBJECTIVE_NONE = 0,
    OBJECTIVE_DESTROY = 1,
    OBJECTIVE_PROTECT = 2,
    OBJECTIVE_KILL = 3,
    OBJECTIVE_KEEP_ALIVE = 4,
    OBJECTIVE_HOLD_AREA = 5,
    OBJECTIVE_KEEP_ENEMIES_OUT = 6,
    OBJECTIVE_SAFEKEEP = 7,
};

class Objective : public GameActor
{
    KS_PLUGIN_CLASS(Objective, Keystone::ClassKeys::Objective)
    KS_PROTOTYPE(Objective)

public:
    static const char* const kTypeNames[9];
    static const char* const kOrderNames[11];
    static const char* const kRequiredNames[11];
    static constexpr int32_t kEnemySpawnerCount = 8;
    static constexpr int32_t kLinkCount = 4;
    // The link lists, in their attribute order.
    enum LinkList : int32_t
    {
        LINKS_ENEMY_SPAWNERS = 0,
        LINKS_KEEP_ALIVE_SPAWNERS = 1,
        LINKS_PICKUPS_BOXES = 2,
        LINKS_MAP_ACTORS = 3,
        LINKS_SPAWNERS = 4,
        LINKS_AREAS = 5,
        LINKS_CAMERA = 6,
    };

    Objective();
    ~Objective() override;
    const char* GetDescription() const override { return "Objective"; }
    void Declare(const char* key) override;
    void onAddToScene(Keystone::Scene* scene) override;
    void onRemoveFromScene(Keystone::Scene* scene) override;
    void Restart() override;
    void Update() override;

    // --- State ----------------------------------------------------------------------------------
    void SetEnabled(bool enabled);
    void SetEnded(bool ended);
    void SetCompleted(bool completed);
    void SetFailed(bool failed);
    bool IsEnabled() const { return m_Enabled; }
    bool IsEnded() const { return m_Ended; }
    bool IsCompleted() const { return m_Completed; }
    bool IsFailed() const { return m_Failed; }
    bool IsPrimary() const { return m_Primary; }
    int32_t GetOrder() const { return m_Order; }
    int32_t GetType() const { return m_Type; }
    float GetDelay() const { return m_Delay; }
    float GetEndDelay() const { return m_EndDelay; }
    int32_t GetScore() const { return m_Score; }
    float GetTime() const { return m_Time; }
    float GetStayTimeLimit() const { return m_StayTime; }
    bool GetShowInGUI() const { return m_ShowInGUI; }
    const Keystone::String& GetDisplayName() const { return m_DisplayName; }
    const Keystone::String& GetDisplayTextId() const { return m_DisplayTextId; }

    // Runtime fields.
    float GetRemainingTime() const { return m_RemainingTime; }
    float GetStayTime() const { return m_StayTimer; }
    int32_t GetProgressCount() const { return m_ProgressCount; }
    int32_t GetRequiredCount() const { return m_RequiredCount; }
    float GetActivationCountdown() const { return m_ActivationCountdown; }
    void SetActivationCountdown(float seconds) { m_ActivationCountdown = seconds; }
    int32_t GetSelectionOrder() const { return m_SelectionOrder; }
    void SetSelectionOrder(int32_t order) { m_SelectionOrder = order; }

    // --- Links ----------------------------------------------------------------------------------
    // The live entity of one of the four "MapActors" links.
    bool IsLinkedMapActor(const Keystone::PluginNode* actor);
    // The name in a list's entry (empty beyond it).
    std::string GetLinkName(int32_t list, int32_t index) const;
    // The live entity of an entry, found again by its name when needed; null when none.
    Keystone::Entity* ResolveLink(int32_t list, int32_t index);
    // What a creature spawner counts towards an objective for P players (from the spawner's
    // own settings): the larger of its total and at-once limits, 0 when neither is positive.
    static int32_t SpawnerCount(Keystone::PluginNode* spawner, int32_t players);

    // --- Minimap markers and HUD icons ------------------------------------------------------------
    int32_t GetMarkerCount();
    Keystone::Entity* GetMarkerEntity(int32_t n);
    Keystone::Vector3 GetMarkerPosition(int32_t n);
    Keystone::Vector4 GetMarkerColor() const;
    int32_t GetIconCount();
    Keystone::Entity* GetIconEntity(int32_t n);
    Keystone::Vector3 GetIconPosition(int32_t n) { return GetMarkerPosition(n); }
    int32_t GetIconIndex(int32_t n);

    // Attribute setters.
    void SetEnabledCB(const Keystone::SValue& value, uint32_t index);
    void SetEndedCB(const Keystone::SValue& value, uint32_t index);
    void SetCompletedCB(const Keystone::SValue& value, uint32_t index);
    void SetFailedCB(const Keystone::SValue& value, uint32_t index);
    void SetTypeCB(const Keystone::SValue& value, uint32_t index);
    void SetOrderCB(const Keystone::SValue& value, uint32_t index);
    void SetRequiredCB(const Keystone::SValue& value, uint32_t index);
    template <int32_t List>
    void SetLinkCB(const Keystone::SValue& value, uint32_t index)
    {
        SetLinkName(List, value, index);
    }
    void SetLinkName(int32_t list, const Keystone::SValue& value, uint32_t index);

private:
    struct LinkSlots
    {
        Keystone::String* names;
        Keystone::EntityRef* refs;
        int32_t count;
    };
    LinkSlots Slots(int32_t list);
    void _Activate();
    void _Deactivate();
    void _RunText(const std::string& text, bool withContext);
    void _ShowDialog(const Keystone::String& key);
    void _Finish(bool value, const Keystone::String& script, const Keystone::String& dialog);
    void _CheckDestroyProtect(bool authority);
    void _CheckKill(bool authority);
    void _CheckKeepAlive(bool authority);
    void _CheckArea(bool authority, float frameSeconds);
    bool _TimeRanOut() const { return m_Time > 0.0f && m_RemainingTime <= 0.0f; }
    // The n-th creature over the lists of a set of spawner links; counts when entity is null.
    Keystone::Entity* _CreatureAt(int32_t list, int32_t n, int32_t* count, int32_t* typeOut);
    int32_t _LiveLinks(int32_t list, int32_t n, Keystone::Entity** found);
    bool _RunningObjectiveTargetsDiffer(int32_t k);
    void _ClearLinks();

    // Attributes.
    bool m_Enabled = false;
    bool m_Ended = false;
    bool m_Completed = false;
    bool m_Failed = false;
    int32_t m_Order = 1;
    float m_Delay = 0.0f;
    float m_EndDelay = 0.0f;
    bool m_Primary = true;
    Keystone::String m_DisplayName;
    Keystone::String m_DisplayTextId;
    int32_t m_Type = OBJECTIVE_NONE;
    float m_Time = -1.0f;
    int32_t m_Score = 0;
    Keystone::String m_OnActivate;
    Keystone::String m_OnFail;
    Keystone::String m_OnComplete;
    Keystone::String m_StartDialog;
    Keystone::String m_CompleteDialog;
    Keystone::String m_FailDialog;
    Keystone::String m_Camera;
    float m_CameraStayTime = 1.0f;
    float m_CameraSpeedIn = 1.0f;
    float m_CameraSpeedOut = 1.0f;
    Keystone::String m_EnemySpawners[kEnemySpawnerCount];
    Keystone::String m_KeepAliveSpawners[kLinkCount];
    Keystone::String m_PickupsBoxes[kLinkCount];
    bool m_ShowHealth = true;
    Keystone::String m_MapActors[kLinkCount];
    Keystone::String m_Spawners[kLinkCount];
    bool m_ShowInGUI = false;
    float m_StayTime = 0.0f;
    int32_t m_RequiredCreatures = 8;
    Keystone::String m_Areas[kLinkCount];
    // Entity references beside the names.
    Keystone::EntityRef m_EnemySpawnerRefs[kEnemySpawnerCount];
    Keystone::EntityRef m_KeepAliveRefs[kLinkCount];
    Keystone::EntityRef m_BoxRefs[kLinkCount];
    Keystone::EntityRef m_MapActorRefs[kLinkCount];
    Keystone::EntityRef m_SpawnerRefs[kLinkCount];
    Keystone::EntityRef m_AreaRefs[kLinkCount];
    Keystone::EntityRef m_CameraRef;
    // Runtime.
    float m_RemainingTime = -1.0f;
    float m_StayTimer = 0.0f;
    int32_t m_ProgressCount = 0;
    int32_t m_RequiredCount = 0;
    float m_ActivationCountdown = 0.0f;
    int32_t m_SelectionOrder = 0;
    bool m_Registered = false;
};
