/*
 * Turns a light's placement and lens settings into view and projection matrices, and tests boxes
 * against the resulting frustum. Place and the setters only store values; the matrices follow at
 * the next Update, so that call must come after them and before IsBoxVisible, which reads the
 * combined matrix.
 */
#include "engine/render/LightCamera.h"

#include <cmath>

namespace Keystone
{

void LightCamera::Place(const Vector3& position, const Matrix4& rotation)
{
    m_Position = position;
    m_Rotation = Matrix4{};
    for (int row = 0; row < 3; ++row)
    {
        Vector3 axis{rotation.m[row][0], rotation.m[row][1], rotation.m[row][2]};
        // Unit length drops any scale in the light's matrix; Update's transpose inverts the
        // rotation only while the axes are unit length and perpendicular.
        axis = Vector3Normalized(axis);
        m_Rotation.m[row][0] = axis.x;
        m_Rotation.m[row][1] = axis.y;
        m_Rotation.m[row][2] = axis.z;
    }
}

// The flag raised here lasts until the next Update, so IsProjectionChanged has to be asked before
// that call.
bool LightCamera::SetOrthoSize(float width, float height)
{
    if (width == m_OrthoWidth && height == m_OrthoHeight)
        return false;
    m_OrthoWidth = width;
    m_OrthoHeight = height;
    m_ProjectionChanged = true;
    return true;
}

void LightCamera::Update()
{
    // The view is the inverse of the placement: the transposed rotation, then the position moved
    // into camera space.
    m_View = Matrix4{};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            m_View.m[row][column] = m_Rotation.m[column][row];
    const Vector3 x{m_Rotation.m[0][0], m_Rotation.m[0][1], m_Rotation.m[0][2]};
    const Vector3 y{m_Rotation.m[1][0], m_Rotation.m[1][1], m_Rotation.m[1][2]};
    const Vector3 z{m_Rotation.m[2][0], m_Rotation.m[2][1], m_Rotation.m[2][2]};
    m_View.m[3][0] = -Dot(m_Position, x);
    m_View.m[3][1] = -Dot(m_Position, y);
    m_View.m[3][2] = -Dot(m_Position, z);

    // A far plane at or before the near one would make depth zero or negative; 0.2 is used then.
    const float zFar = m_ZFar > kZNear ? m_ZFar : kZNear * 2.0f;
    const float depth = zFar - kZNear;
    m_Projection = Matrix4{};
    if (m_Fov <= 0.0f)
    {
        const float width = m_OrthoWidth > 0.0f ? m_OrthoWidth : 1.0f;
        const float height = m_OrthoHeight > 0.0f ? m_OrthoHeight : 1.0f;
        m_Projection.m[0][0] = 2.0f / width;
        m_Projection.m[1][1] = 2.0f / height;
        m_Projection.m[2][2] = 1.0f / depth;
        m_Projection.m[3][2] = -kZNear / depth;
    }
    else
    {
        // At 90 degrees the scale is 1 / tan(45) = 1.
        const float yScale = 1.0f / std::tan(m_Fov * kDegToRad * 0.5f);
        const float aspect = m_Aspect > 0.0f ? m_Aspect : 1.0f;
        m_Projection.m[0][0] = yScale / aspect;
        m_Projection.m[1][1] = yScale;
        m_Projection.m[2][2] = zFar / depth;
        // Clip w becomes the view depth, so after the divide z is 0 at the near plane and 1 at
        // zFar.
        m_Projection.m[2][3] = 1.0f;
        m_Projection.m[3][2] = -kZNear * zFar / depth;
        m_Projection.m[3][3] = 0.0f;
    }
    m_ViewProjection = Matrix4Multiply(m_View, m_Projection);
    m_ProjectionChanged = false;
}

bool LightCamera::IsBoxVisible(const Vector3 corners[8]) const
{
    // Clip space of each corner; the box is hidden when every corner lies outside one plane.
    uint32_t outsideAll = 0x3F;
    for (int i = 0; i < 8; ++i)
    {
        const Vector3& p = corners[i];
        const Matrix4& m = m_ViewProjection;
        float clip[4];
        for (int c = 0; c < 4; ++c)
            clip[c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c] + m.m[3][c];
        uint32_t outside = 0;
        outside |= clip[0] < -clip[3] ? 1u : 0u;
        outside |= clip[0] > clip[3] ? 2u : 0u;
        outside |= clip[1] < -clip[3] ? 4u : 0u;
        outside |= clip[1] > clip[3] ? 8u : 0u;
        outside |= clip[2] < 0.0f ? 16u : 0u;
        outside |= clip[2] > clip[3] ? 32u : 0u;
        // Only planes that every corner fails keep their bit: corners left (1) and right (2) give
        // 0, so a box spanning the view is kept. The test may therefore pass a box that is really
        // outside, near a frustum corner.
        outsideAll &= outside;
    }
    return outsideAll == 0;
}

} // namespace Keystone
