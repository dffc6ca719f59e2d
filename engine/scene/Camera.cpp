/*
 * Turns a camera's placement and lens values into a projection, a view and six world-space frustum
 * planes, and answers visibility and unprojection queries from them. The setters only store values
 * and raise m_ProjectionDirty; Update does the building, in the order projection, view, planes,
 * because the planes come from the product of the other two. Queries therefore answer from the
 * last Update, not from values set since. The camera is registered with the renderer from onInit
 * until onUninitHook or its destructor.
 */
#include "engine/scene/Camera.h"

#include <cmath>
#include <utility>

#include "engine/kernel/Application.h"
#include "engine/kernel/Input.h"
#include "engine/render/Renderer.h"

namespace Keystone
{

namespace
{
// One mask for all cameras. Relaxed access is enough, since no other data is published through it.
std::atomic<uint8_t> g_FrustumPlaneMask{Camera::kAllPlanes};

constexpr float kDegreesToRadians = 0.017453292f;
// Clip depth of the near corners the planes are built from (just inside the near plane).
constexpr float kNearCornerDepth = 0.01f;
} // namespace

Camera::Camera() = default;

Camera::~Camera()
{
    // The entity's destructor no longer reaches this class's hook.
    if (m_Renderer != nullptr)
        onUninitHook();
}

void Camera::Declare(const char* key)
{
    Entity::Declare(key);
    Declarator d(this, key);
    // A value of 0 or less selects the orthographic projection.
    d.Attr("Fov", &Camera::m_Fov, 30.0f, &Camera::SetFovCB);
    // 0 means that the aspect follows the display.
    d.Attr("Aspect", &Camera::m_Aspect, 0.0f, &Camera::SetAspectCB);
    d.Attr("zNear", &Camera::m_ZNear, 0.1f, &Camera::SetzNearCB);
    d.Attr("zFar", &Camera::m_ZFar, 100.0f, &Camera::SetzFarCB);
}

void Camera::onInit()
{
    // The orthographic values are not declared as attributes, so the defaults written by
    // Entity::onInit do not reach them and they are reset by hand.
    m_OrthoWidth = 2.0f;
    m_OrthoHeight = 2.0f;
    m_OrthoOffsetX = 0.0f;
    m_OrthoOffsetY = 0.0f;
    m_Centered = false;
    Entity::onInit(); // writes every attribute's default, "ActivationType" and "Active" included
    // A camera is always active. Set after the defaults are written, or they would undo it;
    // the load that activation asks for comes when the camera joins a scene.
    m_ActivationType = ACTIVATION_ALWAYS_ACTIVE;
    m_Active = true;
    m_ProjectionDirty = true;
    // A repeated init keeps the registration it already has.
    if (m_Renderer == nullptr)
    {
        if (Renderer* renderer = Renderer::Get())
        {
            renderer->RegisterDeviceObject(this);
            m_Renderer = renderer;
        }
    }
}

// May run twice: m_Renderer is set only while the registration stands, so the destructor's call
// does nothing after an earlier one.
void Camera::onUninitHook()
{
    if (m_Renderer == nullptr)
        return;
    m_Renderer->UnregisterDeviceObject(this);
    m_Renderer = nullptr;
}

// ---------------------------------------------------------------------------------------
// Per-frame work

void Camera::Update()
{
    // The flag is cleared before the build, not after it, so that a setter running meanwhile
    // raises it again for the next Update instead of being lost.
    if (m_ProjectionDirty.exchange(false))
    {
        _BuildProjection();
        m_Dirty = kDirtyAll; // the view and the planes follow below
    }
    if ((m_Dirty & (kDirtyPosition | kDirtyRotation)) != 0)
    {
        // Normalised before the view is built: a scaled quaternion would give a scaled view
        // that stayed until the next change of the rotation.
        if ((m_Dirty & kDirtyRotation) != 0)
            QuaternionNormalize(m_Rot);
        _BuildView();
        _BuildFrustum();
    }
    Entity::Update();
}

float Camera::CurrentDisplayAspect()
{
    if (IsFullscreenDisplay())
        return DisplayModeAspect();
    int32_t width = 0;
    int32_t height = 0;
    Renderer* renderer = Renderer::Get();
    // A back buffer without height is passed over in favour of the application's screen size; if
    // that is unusable too, the aspect falls back to 1.
    if (renderer != nullptr && renderer->GetBackBufferHeight() > 0)
    {
        width = renderer->GetBackBufferWidth();
        height = renderer->GetBackBufferHeight();
    }
    else if (Application* application = Application::GetInstance())
    {
        application->GetScreenSize(width, height);
    }
    return width > 0 && height > 0 ? float(width) / float(height) : 1.0f;
}

float Camera::DisplayModeAspect()
{
    Renderer::GetDisplayModes(nullptr); // the modes, and with them the aspect, are read on first use
    return Renderer::GetDisplayAspectRatio();
}

bool Camera::IsFullscreenDisplay()
{
    // While a renderer exists, the mode it has applied decides, not the one the application
    // reports.
    if (Renderer* renderer = Renderer::Get())
        return renderer->IsAppliedFullscreen();
    Application* application = Application::GetInstance();
    return application != nullptr && application->IsFullscreen();
}

void Camera::_BuildProjection()
{
    // The display is sampled only here, so a change of its shape takes effect with the next
    // rebuild.
    const float aspect = m_Aspect == 0.0f ? CurrentDisplayAspect() : m_Aspect;
    Matrix4 p;
    // Only the diagonal is cleared, which relies on a new Matrix4 holding zeros elsewhere.
    p.m[0][0] = p.m[1][1] = p.m[2][2] = p.m[3][3] = 0.0f;
    if (m_Fov > 0.0f)
    {
        // Left-handed perspective: depth 0 at zNear, 1 at zFar, w = view z.
        const float s = 1.0f / std::tan(m_Fov * kDegreesToRadians * 0.5f);
        p.m[0][0] = s / aspect;
        p.m[1][1] = s;
        p.m[2][2] = m_ZFar / (m_ZFar - m_ZNear);
        p.m[2][3] = 1.0f;
        p.m[3][2] = -m_ZNear * m_ZFar / (m_ZFar - m_ZNear);
    }
    else
    {
        // +Y of the volume runs down the screen, as pixel rows do.
        p.m[0][0] = 2.0f / m_OrthoWidth;
        p.m[1][1] = -2.0f / m_OrthoHeight;
        p.m[2][2] = 1.0f / (m_ZFar - m_ZNear);
        p.m[3][2] = m_ZNear / (m_ZNear - m_ZFar);
        p.m[3][3] = 1.0f;
        // Puts the origin at the top left corner: with a width of 800, x = 0 lands on -1 and x =
        // 800 on 1. A centred volume runs from -400 to 400 instead.
        if (!m_Centered)
        {
            p.m[3][0] = -1.0f;
            p.m[3][1] = 1.0f;
        }
        // Offsets are in clip units, where the screen is 2 wide, so an x offset of 1 moves the
        // picture by half its width.
        if (m_OrthoOffsetX != 0.0f || m_OrthoOffsetY != 0.0f)
        {
            p.m[3][0] += m_OrthoOffsetX;
            p.m[3][1] += m_OrthoOffsetY;
        }
    }
    m_Projection = p;
}

void Camera::_BuildView()
{
    // The view is the inverse of the camera's own placement in the world.
    Matrix4 view = Matrix4FromRotationTranslation(m_Rot, m_Pos);
    if (Matrix4Invert(view)) // a placement that cannot be undone keeps the last view
        m_View = view;
}

void Camera::_BuildFrustum()
{
    // Points are row vectors, so the view comes first. The inverse takes clip-space corners back
    // to the world, which is why the planes can be tested against world positions directly.
    m_ViewProjection = Matrix4Multiply(m_View, m_Projection);
    Matrix4 inverse = m_ViewProjection;
    if (!Matrix4Invert(inverse))
        return; // a degenerate projection (equal clip distances) keeps the last planes
    auto nearCorner = [&](float x, float y) { return Matrix4TransformPoint(inverse, Vector3{x, y, kNearCornerDepth}); };
    auto farCorner = [&](float x, float y) { return Matrix4TransformPoint(inverse, Vector3{x, y, 1.0f}); };
    const Vector3 n00 = nearCorner(-1, -1), n11 = nearCorner(1, 1), n10 = nearCorner(1, -1), n01 = nearCorner(-1, 1);
    const Vector3 f00 = farCorner(-1, -1), f11 = farCorner(1, 1), f10 = farCorner(1, -1), f01 = farCorner(-1, 1);
    // The orthographic volume mirrors Y, which turns the winding of every plane's points.
    const bool mirrored = IsOrthographic();
    auto plane = [mirrored](const Vector3& a, Vector3 b, Vector3 c)
    {
        if (mirrored)
            std::swap(b, c);
        // The normal faces into the volume and has unit length, so a point's plane value is its
        // signed distance, positive inside.
        const Vector3 normal = Vector3Normalized(Cross(c - a, b - a));
        return Vector4{normal.x, normal.y, normal.z, -Dot(normal, a)};
    };
    // The order of the points in each call decides which way the normal faces; swapping two of
    // them would make IsBoxVisible reject what is in view.
    m_Planes[PLANE_NEAR] = plane(n00, n11, n10);
    m_Planes[PLANE_FAR] = plane(f00, f10, f01);
    m_Planes[PLANE_LEFT] = plane(f00, f01, n00);
    m_Planes[PLANE_RIGHT] = plane(f11, f10, n10);
    m_Planes[PLANE_BOTTOM] = plane(n10, f00, n00);
    m_Planes[PLANE_TOP] = plane(f11, n01, f01);
}

// ---------------------------------------------------------------------------------------
// Queries

bool Camera::IsBoxVisible(const Vector3 corners[8])
{
    // as_const selects the const overload; without it this function would call itself forever.
    return std::as_const(*this).IsBoxVisible(corners);
}

// Rejects a box only when all eight corners lie on or behind one enabled plane. A box outside the
// volume but not wholly behind a single plane still passes, so true means "possibly visible". Bit
// i of the mask enables m_Planes[i]; a mask of 0 lets every box through.
bool Camera::IsBoxVisible(const Vector3 corners[8]) const
{
    const uint8_t mask = g_FrustumPlaneMask.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < kPlaneCount; ++i)
    {
        if ((mask & (1u << i)) == 0)
            continue;
        const Vector4& p = m_Planes[i];
        bool inside = false;
        for (int32_t c = 0; c < 8 && !inside; ++c)
            inside = p.x * corners[c].x + p.y * corners[c].y + p.z * corners[c].z + p.w > 0.0f;
        if (!inside)
            return false;
    }
    return true;
}

// Gives the world point on the far plane under a pixel; `out` is left alone on failure.
bool Camera::UnprojectPoint(float x, float y, float width, float height, Vector3& out) const
{
    if (width <= 0.0f || height <= 0.0f)
        return false;
    Matrix4 inverseProjection = m_Projection;
    Matrix4 inverseView = m_View;
    if (!Matrix4Invert(inverseProjection) || !Matrix4Invert(inverseView))
        return false;
    // Pixel rows run down while clip y runs up, hence the sign: on an 800 by 600 area, (0, 0)
    // becomes (-1, 1) and (400, 300) the centre.
    const Vector3 clip{x / width * 2.0f - 1.0f, -(y / height * 2.0f - 1.0f), 1.0f};
    out = Matrix4TransformPoint(inverseView, Matrix4TransformPoint(inverseProjection, clip));
    return true;
}

bool Camera::UnprojectMouse(Vector3& out) const
{
    const Input* input = Input::GetInstance();
    const Renderer* renderer = Renderer::Get();
    if (input == nullptr || renderer == nullptr)
        return false;
    return UnprojectPoint(input->GetMouseX(), input->GetMouseY(), float(renderer->GetBackBufferWidth()),
                          float(renderer->GetBackBufferHeight()), out);
}

// ---------------------------------------------------------------------------------------
// Setters

void Camera::_StoreProjectionValue(float& field, float value)
{
    if (field == value)
        return;
    field = value;
    m_ProjectionDirty = true;
}

// The attribute callbacks only convert and forward, so script writes meet the same checks as
// direct calls.
void Camera::SetFovCB(const SValue& value, uint32_t index)
{
    SetFovValue(value.ToFloat());
}

void Camera::SetAspectCB(const SValue& value, uint32_t index)
{
    SetAspectValue(value.ToFloat());
}

void Camera::SetzNearCB(const SValue& value, uint32_t index)
{
    SetzNearValue(value.ToFloat());
}

void Camera::SetzFarCB(const SValue& value, uint32_t index)
{
    SetzFarValue(value.ToFloat());
}

void Camera::SetFovValue(float fov)
{
    _StoreProjectionValue(m_Fov, fov);
}

void Camera::SetAspectValue(float aspect)
{
    // Negative aspects become 0 and so follow the display.
    _StoreProjectionValue(m_Aspect, aspect < 0.0f ? 0.0f : aspect);
}

void Camera::SetzNearValue(float zNear)
{
    _StoreProjectionValue(m_ZNear, zNear);
}

void Camera::SetzFarValue(float zFar)
{
    _StoreProjectionValue(m_ZFar, zFar);
}

// The size matters only while the field of view is 0 or less, but a change marks the projection
// for rebuilding in either mode.
void Camera::SetOrthographicSize(float width, float height)
{
    _StoreProjectionValue(m_OrthoWidth, width);
    _StoreProjectionValue(m_OrthoHeight, height);
}

void Camera::SetOrthographicOffset(float x, float y)
{
    _StoreProjectionValue(m_OrthoOffsetX, x);
    _StoreProjectionValue(m_OrthoOffsetY, y);
}

void Camera::SetCentered(bool centered)
{
    if (m_Centered == centered)
        return;
    m_Centered = centered;
    m_ProjectionDirty = true;
}

// Affects every camera from its next box test on; no planes need rebuilding, since all six are
// computed regardless of the mask.
void Camera::SetFrustumPlaneMask(uint8_t mask)
{
    g_FrustumPlaneMask.store(mask, std::memory_order_relaxed);
}

uint8_t Camera::GetFrustumPlaneMask()
{
    return g_FrustumPlaneMask.load(std::memory_order_relaxed);
}

} // namespace Keystone
