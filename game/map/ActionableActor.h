// ActionableActor: a map actor that level scripts "use". ActionableDoor: the usable actor that
// swings up to two leaves between a closed and an open pose, opens by itself for a player who
// comes close (with the key when it has one), closes again "OpenedTime" seconds after the last
// player left, can be forced shut, and lets players through by switching its body's collisions
// off while open.
#pragma once

#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/Math.h"
#include "engine/kernel/String.h"
#include "game/map/MapActor.h"

class ActionableActor : public MapActor
{
    KS_PLUGIN_CLASS(ActionableActor, Keystone::ClassKeys::ActionableActor)
    KS_PROTOTYPE(ActionableActor)

public:
    const char* GetDescription() const override { return "ActionableActor"; }
    void Declare(const char* key) override;
    // What "use" does (base: nothing).
    virtual void Use() {}
};

class ActionableDoor : public ActionableActor
{
    KS_PLUGIN_CLASS(ActionableDoor, Keystone::ClassKeys::ActionableDoor)
    KS_PROTOTYPE(ActionableDoor)

public:
    static constexpr int32_t kLeafCount = 2;
    static constexpr int32_t kMaskOpen = 0;
    static constexpr int32_t kMaskClosed = 58;
    static constexpr float kEasing = 0.05f;
    static constexpr float kRotationTolerance = 0.01f;
    static constexpr float kPositionTolerance = 0.05f;
    static constexpr float kReach = 2.0f;

    ActionableDoor();
    const char* GetDescription() const override { return "ActionableDoor"; }
    void Declare(const char* key) override;
    void onUpdate() override;
    void onAddToScene(Keystone::Scene* scene) override;
    void Restart() override;
    void Use() override;

    void SetOpen(bool open);
    void SetOpenCB(const Keystone::SValue& value, uint32_t index);
    void SetForceClosedCB(const Keystone::SValue& value, uint32_t index);
    void SetBodyCB(const Keystone::SValue& value, uint32_t index);
    void SetDynamicsCB(const Keystone::SValue& value, uint32_t index);
    void SetStaticsCB(const Keystone::SValue& value, uint32_t index);
    template <class T, T ActionableDoor::*Member>
    void SetPoseCB(const Keystone::SValue& value, uint32_t index);

    bool IsOpen() const { return m_Open; }
    bool IsMoving() const { return m_Moving; }
    bool IsForceClosed() const { return m_ForceClosed; }
    float GetCloseTimer() const { return m_CloseTimer; }
    Keystone::ResourceInstance* GetBody() const { return m_Body; }
    Keystone::ResourceInstance* GetLeaf(int32_t i) const { return m_Dynamics[i]; }

private:
    void _EaseLeaves();

    bool m_Automatic = false;
    float m_OpenedTime = 3.0f;
    bool m_Open = false;
    bool m_InitialState = false;
    bool m_ForceClosed = false;
    Keystone::String m_Key;
    Keystone::ResourceInstance* m_Statics[4] = {};
    Keystone::ResourceInstance* m_Dynamics[kLeafCount] = {};
    Keystone::ResourceInstance* m_Body = nullptr;
    Keystone::Vector3 m_OpenedP[kLeafCount] = {};
    Keystone::Quaternion m_OpenedR[kLeafCount];
    Keystone::Vector3 m_ClosedP[kLeafCount] = {};
    Keystone::Quaternion m_ClosedR[kLeafCount];

    float m_CloseTimer = 0.0f;
    bool m_Moving = true;
};
