// Keystone::EditorCamera: a free-flying camera steered with the first game pad while it is its
// scene's active camera. Right stick turns (yaw and pitch, pitch held within +-85 degrees),
// left stick flies along the camera's own forward and right axes, d-pad up/down or the
// shoulders rise and sink, and the triggers ramp the speed up and down by 1 a frame
// (0.2..400). Stick travel within +-20000 of rest is ignored. The application files its
// prototype under itself.
#pragma once

#include "engine/scene/Camera.h"

namespace Keystone
{

struct PadState;

class EditorCamera : public Camera
{
    KS_PLUGIN_CLASS(EditorCamera, "EditorCamera")
    KS_PROTOTYPE(EditorCamera)

public:
    static constexpr int32_t kStickDeadZone = 20000;
    static constexpr uint8_t kTriggerThreshold = 128;
    static constexpr float kMinSpeed = 0.2f;
    static constexpr float kMaxSpeed = 400.0f;
    static constexpr float kMaxPitch = 85.0f;

    void Declare(const char* key) override;
    const char* GetDescription() const override { return "EditorCamera"; }
    void onInit() override;
    // Nothing at all (not even the entity's update) unless this is the active camera.
    void Update() override;

    float GetYaw() const { return m_Yaw; }
    float GetPitch() const { return m_Pitch; }
    float GetSpeed() const { return m_Speed; }

    // Files an editor camera prototype under the node (the application's prototype maker).
    static void CreatePrototype(PluginNode* parent);

private:
    void _Steer(const PadState& pad, float step);

    bool m_OrientationChanged = false;
    float m_Yaw = 0.0f;
    float m_Pitch = 0.0f;

    // Attributes.
    float m_Speed = 10.0f;
    float m_MouseSensibility = 45.0f;
};

} // namespace Keystone
