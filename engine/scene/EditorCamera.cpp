/*
 * Turns game pad input into the position, rotation and speed of a free-flying camera. Each active
 * Update measures a capped time step, lets _Steer change the pose and raise the matching dirty
 * flags, then limits the speed and hands over to Camera::Update, which therefore runs last.
 */
#include "engine/scene/EditorCamera.h"

#include <algorithm>
#include <cstdlib>

#include "engine/kernel/Application.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Input.h"

namespace Keystone
{

namespace
{
// Degrees per stick unit and second, and distance per stick unit, speed unit and second.
constexpr float kTurnRate = 0.0025f;
// A stick reading of 30000 flies at 3 times m_Speed per second, while the buttons move at m_Speed
// itself.
constexpr float kFlyRate = 0.0001f;
// Caps the step at a thirtieth of a second, so one long frame cannot throw the camera far ahead.
constexpr float kMaxStep = 0.033333335f;

constexpr uint16_t kPadUp = 0x0001;
constexpr uint16_t kPadDown = 0x0002;
constexpr uint16_t kLeftShoulder = 0x0100;
constexpr uint16_t kRightShoulder = 0x0200;

bool Outside(int32_t axis)
{
    return std::abs(axis) > EditorCamera::kStickDeadZone;
}
} // namespace

void EditorCamera::Declare(const char* key)
{
    Camera::Declare(key);
    Declarator d(this, key);
    d.Attr("Speed", &EditorCamera::m_Speed, 10.0f);
    d.Attr("MouseSensibility", &EditorCamera::m_MouseSensibility, 45.0f);
}

void EditorCamera::onInit()
{
    Camera::onInit();
    SetFovValue(45.0f);
    SetzFarValue(1000.0f);
    // m_Rot is not touched here; the first turn of the stick replaces it with a rotation built
    // from these angles.
    m_Yaw = 0.0f;
    m_Pitch = 0.0f;
}

void EditorCamera::CreatePrototype(PluginNode* parent)
{
    CreatePlugin<EditorCamera>(parent);
}

void EditorCamera::Update()
{
    if (!IsCameraActive())
        return;
    float step = 0.0f;
    if (const Application* application = Application::GetInstance())
        step = std::min(float(double(application->GetFrameTimeUs()) * 1e-6), kMaxStep);
    const Input* input = Input::GetInstance();
    if (input != nullptr && input->IsPadConnected(0))
        _Steer(input->GetPad(0).current, step);
    // The triggers change the speed without a limit of their own, so it is clamped after steering.
    m_Speed = std::clamp(m_Speed, kMinSpeed, kMaxSpeed);
    m_Aspect = IsFullscreenDisplay() ? DisplayModeAspect() : 0.0f; // no rebuild asked
    Camera::Update();
}

void EditorCamera::_Steer(const PadState& pad, float step)
{
    if (Outside(pad.thumbRX) || Outside(pad.thumbRY))
    {
        if (Outside(pad.thumbRX))
            m_Yaw += float(pad.thumbRX) * step * kTurnRate;
        if (Outside(pad.thumbRY))
            m_Pitch -= float(pad.thumbRY) * step * kTurnRate;
        m_Dirty |= kDirtyRotation;
        m_OrientationChanged = true;
    }
    if (m_OrientationChanged)
    {
        // Clamped before the quaternion is built, so the view never tips over the vertical.
        m_Pitch = std::clamp(m_Pitch, -kMaxPitch, kMaxPitch);
        m_Rot = QuaternionFromEulerDegrees(m_Yaw, m_Pitch, 0.0f);
        m_OrientationChanged = false;
    }

    const Vector3 before = m_Pos;
    if (Outside(pad.thumbLY) || Outside(pad.thumbLX))
    {
        // Uses the rotation just updated; with row vectors, row 2 is the camera's forward axis and
        // row 0 its right.
        const Matrix4 rotation = QuaternionToMatrix4(m_Rot);
        const Vector3 forward{rotation.m[2][0], rotation.m[2][1], rotation.m[2][2]};
        const Vector3 right{rotation.m[0][0], rotation.m[0][1], rotation.m[0][2]};
        if (Outside(pad.thumbLY))
            m_Pos += forward * (float(pad.thumbLY) * m_Speed * step * kFlyRate);
        if (Outside(pad.thumbLX))
            m_Pos += right * (float(pad.thumbLX) * m_Speed * step * kFlyRate);
    }
    // One test covers both buttons, so holding the two together does not double the rise.
    if ((pad.buttons & (kPadUp | kRightShoulder)) != 0)
        m_Pos.y += m_Speed * step;
    if ((pad.buttons & (kPadDown | kLeftShoulder)) != 0)
        m_Pos.y -= m_Speed * step;
    if (!(m_Pos == before))
        m_Dirty |= kDirtyPosition;

    if (pad.rightTrigger > kTriggerThreshold)
        m_Speed += 1.0f;
    if (pad.leftTrigger > kTriggerThreshold)
        m_Speed -= 1.0f;
}

} // namespace Keystone
