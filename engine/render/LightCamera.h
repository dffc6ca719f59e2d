// Keystone::LightCamera: the view a light's shadow map or projective texture is drawn from. A
// perspective camera (or orthographic with a field of view of 0) placed by its light, with the
// view and projection matrices in the renderer's convention (row vectors, looking down +Z, clip
// depth 0..1) and the frustum test the render scene culls with.
#pragma once

#include "engine/kernel/Math.h"
#include "engine/render/RenderScene.h"

namespace Keystone
{

class LightCamera : public ICamera
{
public:
    static constexpr float kZNear = 0.1f;

    // rotation: rows are the camera's x, y and z axes in world space (translation ignored).
    void Place(const Vector3& position, const Matrix4& rotation);
    // Degrees; 0 makes the camera orthographic.
    void SetFov(float degrees) { m_Fov = degrees; }
    void SetZFar(float zFar) { m_ZFar = zFar; }
    void SetAspect(float aspect) { m_Aspect = aspect; }
    // Width and height of the orthographic view, centred; true when they changed.
    bool SetOrthoSize(float width, float height);
    // Recomputes the view, projection and their product.
    void Update();

    float GetFov() const { return m_Fov; }
    float GetAspect() const { return m_Aspect; }
    const Vector3& GetPosition() const { return m_Position; }
    const Matrix4& GetRotation() const { return m_Rotation; }
    const Matrix4& GetViewProjection() const { return m_ViewProjection; }
    float GetOrthoWidth() const { return m_OrthoWidth; }
    float GetOrthoHeight() const { return m_OrthoHeight; }
    bool IsProjectionChanged() const { return m_ProjectionChanged; }

    // ICamera
    const Matrix4& GetViewMatrix() const override { return m_View; }
    const Matrix4& GetProjectionMatrix() const override { return m_Projection; }
    float GetZFar() const override { return m_ZFar; }
    bool IsBoxVisible(const Vector3 corners[8]) const override;

private:
    Vector3 m_Position;
    Matrix4 m_Rotation;
    float m_Fov = 90.0f;
    float m_ZFar = 20.0f;
    float m_Aspect = 1.0f;
    float m_OrthoWidth = 0.0f;
    float m_OrthoHeight = 0.0f;
    bool m_ProjectionChanged = true;
    Matrix4 m_View;
    Matrix4 m_Projection;
    Matrix4 m_ViewProjection;
};

} // namespace Keystone
