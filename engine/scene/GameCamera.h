// The game's cameras: Keystone::GameCamera, the player camera, and the camera nodes level
// designers place for it to follow (Keystone::CameraNode, Keystone::GameCameraNode,
// Keystone::UltraCameraNode). This file holds their data, attributes and script functions and
// what needs only the scene: switching nodes, blending state, shakes. How the game camera
// moves after its nodes each frame and how the player-following and path-flying nodes place
// themselves is the game flow's: it files its own classes under these class keys.
//
// The game camera answers every attribute name it does not have itself with the attribute of
// its current camera node, so scripts tune the node in use through the camera.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    // Camera defaults, then "Fov" 45 and "zFar" 1000.
    void onInit() override;
    // A node placed without a box gets a small one, so that editors and culling can find it.
    void onAddToScene(Scene* scene) override;
    // A plain node keeps the pose the scene gives it: only the aspect and projection follow.
    void Update() override;

    // A turn of the view to the yaw (degrees) over the seconds; plain and path nodes ignore it.
    virtual void SetRotation(float angle, float seconds);

    // The node's own "Active", which stands in for the entity's under that name.
    bool IsNodeActive() const { return m_NodeActive; }
    bool GetKeepPlayersWithin() const { return m_KeepPlayersWithin; }
    bool GetUsePartyDistance() const { return m_UsePartyDistance; }
    float GetGameAreaSize() const { return m_GameAreaSize; }
    bool IsDebug() const { return m_Debug; }

    // Stores the flag; what the debug view draws is the game flow's.
    void SetDebugCB(const SValue& value, uint32_t index);

protected:
    // "Aspect" from the display (full screen) or 0 (the window's), then the camera update.
    void UpdateProjection();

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
    // Node defaults; no turn, look-at point and pad offset at zero, zoom 1, nobody spectated.
    void onInit() override;
    // Starts the turn from the current "Rotation".
    void SetRotation(float angle, float seconds) override;

    float GetNodeRotation() const { return m_NodeRotation; }
    float GetJoyDumpingFactor() const { return m_JoyDumpingFactor; }
    const Vector2& GetJoyScaleBox() const { return m_JoyScaleBox; }
    float GetJoyForwardOffsetFactor() const { return m_JoyForwardOffsetFactor; }
    float GetMouseForwardOffset() const { return m_MouseForwardOffset; }
    const Vector3& GetLookAt() const { return m_LookAt; }
    float GetZoomFactor() const { return m_ZoomFactor; }
    bool IsTurning() const { return m_TurnSeconds > 0.0f; }
    float GetTurnTarget() const { return m_TurnTarget; }
    int32_t GetSpectatedPlayer() const { return m_SpectatedID; }

    // "Rotation" assigned: a turn to the value over one second.
    void SetRotationCB(const SValue& value, uint32_t index);

protected:
    float m_NodeRotation = 0.0f;
    float m_JoyDumpingFactor = 9.0f;
    Vector2 m_JoyScaleBox{0.3f, 0.5f};
    float m_JoyForwardOffsetFactor = -3.0f;
    float m_MouseForwardOffset = -4.0f;
    // The turn in progress (seconds 0: none).
    float m_TurnStart = 0.0f;
    float m_TurnTarget = 0.0f;
    uint64_t m_TurnElapsedUs = 0;
    float m_TurnSeconds = 0.0f;
    Vector3 m_Forward;
    Vector3 m_LookAt;
    Vector2 m_PadOffset; // x and z of the pad's look-ahead
    float m_ZoomFactor = 1.0f;
    int32_t m_WatchCounter = 0;
    int32_t m_SpectatedID = 0;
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
    struct Shake
    {
        float intensity = 0.0f;
        float duration = 0.0f; // seconds
        float timeLeft = 0.0f;
    };
    static constexpr float kDefaultTurnSeconds = 0.85f;
    static constexpr float kDefaultShakeSeconds = 0.1f;

    void Declare(const char* key) override;
    const char* GetDescription() const override { return "GameCamera"; }
    // Pose and shakes reset, "Fov" 45, "zFar" 1000, no node, no blend.
    void onInit() override;
    // Lets go of the nodes it holds, so that they can go with the tree.
    void onUninitHook() override;

    // The per-frame step: the pose after the current node. The engine's camera has no game to
    // follow; the game files its own class, which does the work, under this class key.
    virtual void UpdateCamera() {}

    // --- Current camera node ----------------------------------------------------------------
    // The current node; a deleted one is looked up again by name in the current scene.
    CameraNode* GetCameraNode();
    // The node a switch to none (or to a name nothing has) selects; held counted.
    void SetDefaultNode(CameraNode* node) { m_DefaultNode.Set(node); }
    CameraNode* GetDefaultNode() const { return static_cast<CameraNode*>(m_DefaultNode.Get()); }
    // The node (the default for null) becomes current, blended in at the rate (per second, 0 at
    // once); anything that is not a camera node is refused with "Invalid camera node".
    bool SetCamera(PluginNode* node, float rate);
    // The scene's node of that name; an empty name, or one that finds nothing, the default.
    bool SetCameraByName(const std::string& name, float rate);
    // Holds the node as current without a blend (null lets go).
    void SetCameraNode(CameraNode* node);
    // A lost current node gives way to the default, reached at once.
    void ReplaceLostNode();

    // --- Script functions --------------------------------------------------------------------
    int32_t SetRotation(float angle, float seconds);
    // A shake of duration 0 or less would never fade in: it is not added.
    int32_t AddShake(float intensity, float seconds);

    float GetBlend() const { return m_Blend; }
    float GetBlendRate() const { return m_BlendRate; }
    const std::vector<Shake>& GetShakes() const { return m_Shakes; }
    uint64_t GetElapsedUs() const { return m_ElapsedUs; }
    // The view direction (the rotation applied to +Z) of the last update.
    const Vector3& GetForward() const { return m_Forward; }

    // --- Dynamic attributes: those of the current camera node --------------------------------
    bool HasDynamicAttributes() const override { return true; }
    const Attribute& GetDynamicAttribute(uint32_t serial) override;
    const Attribute& FindDynamicAttribute(const char* name) override;
    SValue GetDynamicValue(uint32_t serial, uint32_t index) override;
    void SetDynamicValue(uint32_t serial, const SValue& value, uint32_t index) override;

protected:
    static SValue& SetCamera_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args);

    PluginRef m_CameraNode;
    PluginRef m_DefaultNode;
    float m_Blend = 0.0f;     // 1: the node's pose is copied
    float m_BlendRate = 0.0f; // per second; 0 switches at once
    uint64_t m_ElapsedUs = 0;
    std::vector<Shake> m_Shakes;
    Vector3 m_Forward{0.0f, 0.0f, 1.0f};
};

} // namespace Keystone
