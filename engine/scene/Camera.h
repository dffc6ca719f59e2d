// Keystone::Camera: the entity the scene is seen through. It turns its position, rotation and
// four projection attributes ("Fov", "Aspect", "zNear", "zFar") into a view matrix, a
// projection matrix, their product and six frustum planes, and answers whether a box can be
// seen.
//
// Conventions (the graphics layer's, see platform/gfx/README.md): row vectors (p' = p x M,
// translation in the last row), a left-handed view looking down +Z with +Y up, clip depth
// 0 at zNear and 1 at zFar. A shader takes view-projection as `mul(float4(p, 1), M)` with the
// transpose uploaded, as every row-vector matrix is.
//
// "Fov" of 0 or less selects an orthographic volume of the orthographic width and height:
// centred on the camera, or (by default) spanning 0..width to the right and 0..height
// downwards from it, as screen pixels do. "Aspect" 0 takes the display's aspect in full
// screen and the render size's when windowed.
//
// The camera is a renderer resource so that a device reset (a new render size) rebuilds its
// projection; it is the scene's camera through ISceneCamera and the render scene's through
// ICamera.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/render/RenderScene.h"
#include "engine/render/RendererInterfaces.h"
#include "engine/scene/Entity.h"
#include "engine/scene/SceneTree.h"

namespace Keystone
{

class Renderer;

class Camera : public Entity, public ISceneCamera, public ICamera, public IRendererResource
{
    KS_PLUGIN_CLASS(Camera, "Camera")
    KS_PROTOTYPE(Camera)

public:
    // The frustum planes in their stored order; bit i of the plane mask selects plane i.
    enum Plane : int32_t
    {
        PLANE_NEAR = 0,
        PLANE_FAR = 1,
        PLANE_LEFT = 2,
        PLANE_RIGHT = 3,
        PLANE_BOTTOM = 4,
        PLANE_TOP = 5
    };
    static constexpr int32_t kPlaneCount = 6;
    // Every plane, and near, far, left and right only (the map's setting for top-down views).
    static constexpr uint8_t kAllPlanes = 255;
    static constexpr uint8_t kSidePlanes = 207;

    Camera();
    ~Camera() override;

    // --- Node and entity operations -----------------------------------------------------------
    void Declare(const char* key) override;
    const char* GetDescription() const override { return "Camera"; }
    void onInit() override;
    void Update() override;
    // Unregisters from the renderer (from onUninit, and from the destructor while initialised).
    void onUninitHook() override;

    // --- ISceneCamera / ICamera ---------------------------------------------------------------
    bool IsBoxVisible(const Vector3 corners[8]) override;
    bool IsBoxVisible(const Vector3 corners[8]) const override;
    void SetCameraActive(bool active) override { m_CameraActive = active; }
    const Matrix4& GetViewMatrix() const override { return m_View; }
    const Matrix4& GetProjectionMatrix() const override { return m_Projection; }
    float GetZFar() const override { return m_ZFar; }

    // --- IRendererResource: a requested reset (new render size) rebuilds the projection -------
    void OnDeviceLost() override {}
    void OnDeviceReset() override {}
    void OnResetRequested() override { m_ProjectionDirty = true; }
    void OnDeviceDestroyed() override {}

    // --- Queries ------------------------------------------------------------------------------
    // The world point on the far plane under the mouse cursor (the input's mouse position over
    // the renderer's render size); false without an input, a render size or an invertible
    // projection.
    bool UnprojectMouse(Vector3& out) const;
    // The same for a position in pixels of a target of the given size.
    bool UnprojectPoint(float x, float y, float width, float height, Vector3& out) const;

    bool IsCameraActive() const { return m_CameraActive; }
    bool IsProjectionDirty() const { return m_ProjectionDirty; }
    const Matrix4& GetViewProjectionMatrix() const { return m_ViewProjection; }
    // Plane i as (a, b, c, d): a point is on the inner side when a x + b y + c z + d > 0.
    const Vector4& GetPlane(int32_t i) const { return m_Planes[i]; }
    float GetFov() const { return m_Fov; }
    float GetAspect() const { return m_Aspect; }
    float GetZNear() const { return m_ZNear; }
    bool IsOrthographic() const { return m_Fov <= 0.0f; }

    // --- Orthographic volume (code only) --------------------------------------------------------
    void SetOrthographicSize(float width, float height);
    void SetOrthographicOffset(float x, float y);
    void SetCentered(bool centered);

    // --- Attribute setters: a changed value marks the projection for a rebuild ------------------
    void SetFovCB(const SValue& value, uint32_t index);
    void SetAspectCB(const SValue& value, uint32_t index);
    void SetzNearCB(const SValue& value, uint32_t index);
    void SetzFarCB(const SValue& value, uint32_t index);
    void SetFovValue(float fov);
    void SetAspectValue(float aspect);
    void SetzNearValue(float zNear);
    void SetzFarValue(float zFar);

    // --- Frustum plane mask (process-wide) ------------------------------------------------------
    static void SetFrustumPlaneMask(uint8_t mask);
    static uint8_t GetFrustumPlaneMask();

    // The aspect "Aspect" 0 stands for: the display's in full screen, the render size's when
    // windowed (the application's screen size without a renderer; 1 without either).
    static float CurrentDisplayAspect();
    static bool IsFullscreenDisplay();
    // The aspect of the display's largest mode.
    static float DisplayModeAspect();

protected:
    void _BuildProjection();
    void _BuildView();
    void _BuildFrustum();
    // Stores a value and marks the projection dirty when it differs.
    void _StoreProjectionValue(float& field, float value);

    std::atomic<bool> m_CameraActive{false};
    std::atomic<bool> m_ProjectionDirty{true};
    bool m_Centered = false;
    float m_OrthoWidth = 2.0f;
    float m_OrthoHeight = 2.0f;
    float m_OrthoOffsetX = 0.0f;
    float m_OrthoOffsetY = 0.0f;
    Matrix4 m_View;
    Matrix4 m_Projection;
    Matrix4 m_ViewProjection;
    Vector4 m_Planes[kPlaneCount];
    // The renderer the camera is registered with (it holds a reference on itself meanwhile).
    Renderer* m_Renderer = nullptr;

    // Attributes.
    float m_Fov = 30.0f;
    float m_Aspect = 0.0f;
    float m_ZNear = 0.1f;
    float m_ZFar = 100.0f;
};

} // namespace Keystone
