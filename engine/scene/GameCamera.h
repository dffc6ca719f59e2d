// The game's cameras: Keystone::GameCamera, the player camera, and the camera nodes level
// designers place for it to follow (Keystone::CameraNode, Keystone::GameCameraNode,
// Keystone::UltraCameraNode). This file holds their data, attributes and script functions; how
// the game camera moves between and after its nodes each frame is the game flow's.
//
// The game camera answers every attribute name it does not have itself with the attribute of
// its current camera node, so scripts tune the node in use through the camera.
#pragma once

#include <string>

#include "engine/kernel/Plugins.h"
#include "engine/scene/Camera.h"

namespace Keystone
{

class CameraNode : public Camera
{
    KS_PLUGIN_CLASS(CameraNode, "CameraNode")
    KS_PROTOTYPE(CameraNode)

public:
    void Declare(const char* key) override;
    const char* GetDescription() const override { return "CameraNode"; }

    // The node's own "Active", which stands in for the entity's under that name.
    bool IsNodeActive() const { return m_NodeActive; }
    bool GetKeepPlayersWithin() const { return m_KeepPlayersWithin; }
    bool GetUsePartyDistance() const { return m_UsePartyDistance; }
    float GetGameAreaSize() const { return m_GameAreaSize; }
    bool IsDebug() const { return m_Debug; }

    // Stores the flag; what the debug view draws is the game flow's.
    void SetDebugCB(const SValue& value, uint32_t index);

protected:
    bool m_NodeActive = true;
    bool m_KeepPlayersWithin = false;
    bool m_UsePartyDistance = false;
    float m_GameAreaSize = 0.7f;
    bool m_Debug = false;
};

class GameCameraNode : public CameraNode
{
    KS_PLUGIN_CLASS(GameCameraNode, "GameCameraNode")
    KS_PROTOTYPE(GameCameraNode)

public:
    void Declare(const char* key) override;
    const char* GetDescription() const override { return "GameCameraNode"; }

    float GetNodeRotation() const { return m_NodeRotation; }
    float GetJoyDumpingFactor() const { return m_JoyDumpingFactor; }
    const Vector2& GetJoyScaleBox() const { return m_JoyScaleBox; }
    float GetJoyForwardOffsetFactor() const { return m_JoyForwardOffsetFactor; }
    float GetMouseForwardOffset() const { return m_MouseForwardOffset; }

    // Stores the angle (degrees); the game flow turns the view by it.
    void SetRotationCB(const SValue& value, uint32_t index);

protected:
    float m_NodeRotation = 0.0f;
    float m_JoyDumpingFactor = 9.0f;
    Vector2 m_JoyScaleBox{0.3f, 0.5f};
    float m_JoyForwardOffsetFactor = -3.0f;
    float m_MouseForwardOffset = -4.0f;
};

class UltraCameraNode : public CameraNode
{
    KS_PLUGIN_CLASS(UltraCameraNode, "UltraCameraNode")
    KS_PROTOTYPE(UltraCameraNode)

public:
    const char* GetDescription() const override { return "UltraCameraNode"; }
};

class GameCamera : public Camera
{
    KS_PLUGIN_CLASS(GameCamera, "GameCamera")
    KS_PROTOTYPE(GameCamera)

public:
    void Declare(const char* key) override;
    const char* GetDescription() const override { return "GameCamera"; }

    // --- Current camera node ----------------------------------------------------------------
    CameraNode* GetCameraNode() const { return static_cast<CameraNode*>(m_CameraNode.Get()); }
    // Holds a reference on the node (null lets go).
    void SetCameraNode(CameraNode* node);

    // --- Script functions: requests the game flow carries out --------------------------------
    // "SetCamera": the camera node of that name in the current scene becomes the current node,
    // reached over the given blend time; 1 when found.
    int32_t SetCamera(const std::string& name, float blendTime);
    // "SetRotation": the yaw and pitch (degrees) the view is asked to take.
    int32_t SetRotation(float yaw, float pitch);
    // "Shake": a shake of the strength for the duration (seconds).
    int32_t Shake(float strength, float duration);

    float GetBlendTime() const { return m_BlendTime; }
    const Vector2& GetRequestedRotation() const { return m_RequestedRotation; }
    float GetShakeStrength() const { return m_ShakeStrength; }
    float GetShakeDuration() const { return m_ShakeDuration; }

    // --- Dynamic attributes: those of the current camera node --------------------------------
    bool HasDynamicAttributes() const override { return true; }
    const Attribute& GetDynamicAttribute(uint32_t serial) override;
    const Attribute& FindDynamicAttribute(const char* name) override;
    SValue GetDynamicValue(uint32_t serial, uint32_t index) override;
    void SetDynamicValue(uint32_t serial, const SValue& value, uint32_t index) override;

private:
    PluginRef m_CameraNode;
    float m_BlendTime = 0.0f;
    Vector2 m_RequestedRotation;
    float m_ShakeStrength = 0.0f;
    float m_ShakeDuration = 0.0f;
};

} // namespace Keystone
