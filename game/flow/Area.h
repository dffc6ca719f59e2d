// Area: a level actor marking a volume, a sphere or a square footprint placed, turned and scaled
// like any entity. AreaTrigger: an area watching the players, or the creatures of one spawner:
// when its condition becomes true it runs "OnEnter", when it becomes false "OnLeave", again after
// a cooldown if it has one, and it can draw a ground ring that turns green while triggered.
// Also here: the script services the three trigger classes share ("Camera", "Player",
// "SetCamera") and the random point inside an area that places players.
#pragma once

#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "engine/scene/EntityRef.h"
#include "game/actors/GameActor.h"

class Character;

// "FormType".
enum AreaFormType : int32_t
{
    AREA_FORM_RADIAL = 0,
    AREA_FORM_SQUARE = 1
};

// "ConditionToCheck": 0 to 7 need that many living players plus one inside; 8 every living
// player; 9 every creature of the referenced spawner.
enum AreaCondition : int32_t
{
    AREA_CONDITION_1_PLAYER = 0,
    AREA_CONDITION_8_PLAYERS = 7,
    AREA_CONDITION_ALL_PLAYERS_ALIVE = 8,
    AREA_CONDITION_SPAWNER_PAWNS = 9
};

class Area : public GameActor
{
    KS_PLUGIN_CLASS(Area, Keystone::ClassKeys::Area)
    KS_PROTOTYPE(Area)

public:
    static const char* const kFormTypeNames[3];

    const char* GetDescription() const override { return "Area"; }
    void Declare(const char* key) override;

    // The world point lies inside: a sphere of "Radius", or the square of area "AreaSize" at any
    // height, in the area's own frame ("Pos", "Rot" and "Scale" all apply).
    bool ContainsPoint(const Keystone::Vector3& world) const;
    // The same for a point already in the area's frame.
    bool ContainsLocal(const Keystone::Vector3& local) const;

    void SetFormTypeCB(const Keystone::SValue& value, uint32_t index);
    int32_t GetFormType() const { return m_FormType; }
    float GetRadius() const { return m_Radius; }
    float GetAreaSize() const { return m_AreaSize; }

protected:
    int32_t m_FormType = AREA_FORM_RADIAL;
    float m_Radius = 10.0f;
    float m_AreaSize = 10.0f;
};

// A random point inside the area's footprint at its height (rotation ignored): within the square
// around the circle, or the centre of a random cell of about one unit.
Keystone::Vector3 GetRandomPointInArea(const Area& area);

// The script services of the trigger classes: the name "Camera" (the game camera, id -1) and, for
// area triggers, "Player"; every other name goes to the scene manager.
namespace TriggerScripts
{
constexpr uint32_t kCameraID = 0xFFFFFFFFu;
const Keystone::Scriptable::Attribute& GetDynamicAttribute(uint32_t serial);
const Keystone::Scriptable::Attribute& FindDynamicAttribute(const char* name);
Keystone::SValue GetDynamicValue(uint32_t serial, uint32_t index);
void SetDynamicValue(uint32_t serial, const Keystone::SValue& value, uint32_t index);
// "SetCamera(target, blend)": a camera node by object, name or object id; nothing without
// arguments.
void SetCamera(uint32_t argCount, const Keystone::SValue* args);
} // namespace TriggerScripts

// A level actor class with the trigger script services: "Camera" and the scene's objects by name
// in the scripts it runs.
template <class Base>
class TriggerScriptHost : public Base
{
public:
    bool HasDynamicAttributes() const override { return true; }
    const Keystone::Scriptable::Attribute& GetDynamicAttribute(uint32_t serial) override
    {
        return TriggerScripts::GetDynamicAttribute(serial);
    }
    const Keystone::Scriptable::Attribute& FindDynamicAttribute(const char* name) override
    {
        return TriggerScripts::FindDynamicAttribute(name);
    }
    Keystone::SValue GetDynamicValue(uint32_t serial, uint32_t index) override
    {
        return TriggerScripts::GetDynamicValue(serial, index);
    }
    void SetDynamicValue(uint32_t serial, const Keystone::SValue& value, uint32_t index) override
    {
        TriggerScripts::SetDynamicValue(serial, value, index);
    }
};

class AreaTrigger : public TriggerScriptHost<Area>
{
    KS_PLUGIN_CLASS(AreaTrigger, Keystone::ClassKeys::AreaTrigger)
    KS_PROTOTYPE(AreaTrigger)

public:
    static const char* const kConditionNames[11];

    const char* GetDescription() const override { return "AreaTrigger"; }
    void Declare(const char* key) override;
    void onInit() override;
    void onUpdate() override;
    void Restart() override;

    // "Player" besides the shared names.
    const Attribute& GetDynamicAttribute(uint32_t serial) override;
    const Attribute& FindDynamicAttribute(const char* name) override;
    Keystone::SValue GetDynamicValue(uint32_t serial, uint32_t index) override;

    void SetEnabledCB(const Keystone::SValue& value, uint32_t index);
    void SetSpawnerCB(const Keystone::SValue& value, uint32_t index);
    void SetConditionToCheckCB(const Keystone::SValue& value, uint32_t index);
    // "Enabled", and updates only while enabled.
    void SetEnabled(bool enabled);
    // The spawner's value by name or object (what assigning "Spawner" does).
    void SetSpawnerValue(const Keystone::SValue& value) { SetSpawnerCB(value, 0); }

    // Living players inside; the last one found becomes "Player".
    int32_t CountPlayersInside();
    // The watched spawner's living creatures inside; allInside: the list is not empty and none is
    // outside. Led creatures deep inside are released by whoever leads them.
    int32_t CountSpawnerCreaturesInside(bool* allInside = nullptr);
    // "SetAsActivated": triggered without "OnEnter" (with it when runOnEnter).
    void SetAsActivated(bool runOnEnter);
    void RunOnEnter();
    void RunOnLeave();

    bool IsEnabled() const { return m_Enabled; }
    // The triggered state objectives read: set by the rising edge, cleared by the falling edge
    // and the cooldown.
    bool IsActivated() const { return m_Activated; }
    int32_t GetConditionToCheck() const { return m_ConditionToCheck; }
    int32_t GetCreaturesWithin() const { return m_CreaturesWithin; }
    int32_t GetLastPlayerSlot() const { return m_LastPlayerSlot; }
    const std::string& GetSpawnerName() const { return m_SpawnerName; }
    uint64_t GetCooldownTimerUs() const { return m_CooldownTimerUs; }

private:
    void _RequestRing();

    bool m_InitialState = false;
    bool m_Enabled = false;
    bool m_EnableGroundMesh = false;
    int32_t m_ConditionToCheck = AREA_CONDITION_ALL_PLAYERS_ALIVE;
    float m_Cooldown = 0.0f;
    int32_t m_CreaturesWithin = 0;
    Keystone::String m_Spawner;
    bool m_Attach = true;
    Keystone::String m_OnEnter;
    Keystone::String m_OnLeave;
    // Runtime.
    int32_t m_LastPlayerSlot = 0;
    Keystone::EntityRef m_SpawnerRef;
    std::string m_SpawnerName; // the name the reference looks for
    bool m_Activated = false;
    uint64_t m_CooldownTimerUs = 0;
    uint32_t m_RingMaterialID = 0;
    Attribute m_PlayerAttribute;
};
