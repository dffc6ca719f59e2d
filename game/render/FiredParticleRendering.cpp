// Drawing of a game particle effect: one quad per pool slot below the high-water mark, written
// straight into the game renderer's shared dynamic buffer (free slots collapse to the origin so
// that slot i is always quad i), then one indexed draw through the effect's material.
#include <cmath>
#include <cstring>

#include "engine/kernel/Log.h"
#include "engine/particles/ParticleManager.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/VertexFormats.h"
#include "engine/scene/Entity.h"
#include "game/render/FiredParticle.h"
#include "game/render/RendererTundra.h"

using namespace Keystone;

namespace
{

// The dynamic buffer's layout (position, colour, two coordinate pairs).
struct ParticleVertex
{
    Vector3 position;
    uint32_t color;
    float u0, v0;
    float u1, v1;
};
static_assert(sizeof(ParticleVertex) == 32);

Vector3 UnitOr(const Vector3& v, const Vector3& fallback)
{
    const float squared = LengthSquared(v);
    return squared > 0.0f && squared < 3.0e38f ? v * (1.0f / std::sqrt(squared)) : fallback;
}

Vector3 CameraPosition(const Renderer& renderer)
{
    if (RenderScene* scene = renderer.GetCurrentRenderScene())
        if (ICamera* camera = scene->GetCamera())
        {
            Matrix4 inverse = camera->GetViewMatrix();
            if (Matrix4Invert(inverse))
                return Matrix4GetTranslation(inverse);
        }
    return {};
}

// The record's colour bytes (0..254) at the renderer's channel positions.
uint32_t DeviceColor(const uint8_t color[4], const uint8_t* shifts)
{
    return (static_cast<uint32_t>(color[0]) << shifts[0]) | (static_cast<uint32_t>(color[1]) << shifts[1]) |
           (static_cast<uint32_t>(color[2]) << shifts[2]) | (static_cast<uint32_t>(color[3]) << shifts[3]);
}

} // namespace

Matrix4 FiredParticleInstance::_RelativeMatrix() const
{
    auto* owner = dynamic_cast<Entity*>(GetOwner());
    if (owner == nullptr)
        return Matrix4::Identity();
    return Matrix4Multiply(m_localMatrix, Matrix4FromRotationTranslation(owner->GetRot(), owner->GetPos()));
}

void FiredParticleInstance::Render()
{
    if (GetLoadingState() != LS_LOADED || m_highWater == 0 || m_pool == nullptr)
        return;
    FiredParticle* master = _Master();
    if (master == nullptr)
    {
        KS_LOG(ERROR, FiredParticleInstance::Render, 139, "%s", "Invalid Master");
        return;
    }
    if (master->m_MeshEffect != nullptr)
        return; // the effect entities draw themselves
    RendererTundra* renderer = RendererTundra::Get();
    ParticleManager* particles = ParticleManager::Get();
    if (renderer == nullptr || particles == nullptr)
        return;

    const bool relative = master->m_RelativePos;
    Matrix4 m;
    Matrix4 md;
    if (relative)
    {
        m = _RelativeMatrix();
        md = m;
        Matrix4SetTranslation(md, Vector3{});
    }
    const Vector3 eye = CameraPosition(*renderer);
    auto* vertices = static_cast<ParticleVertex*>(renderer->AllocDynamicVertices(m_highWater * 4, m_firstVertex));
    if (vertices == nullptr)
        return;

    const int32_t orientation = master->m_Orientation;
    const bool animated = master->m_AnimSpeed != 0.0f;
    const float animation = m_runningTime * master->m_AnimSpeed;
    const uint8_t* shifts = renderer->GetColorShifts();
    for (uint32_t slot = 0; slot < m_highWater; ++slot)
    {
        ParticleVertex* quad = vertices + 4 * slot;
        if (m_alive[slot] == 0)
        {
            for (int corner = 0; corner < 4; ++corner)
                quad[corner].position = Vector3{};
            continue;
        }
        const FiredParticleRecord& p = m_pool[slot];
        Vector3 position{p.position[0], p.position[1], p.position[2]};
        Vector3 velocity{HalfToFloat(p.velocity[0]), HalfToFloat(p.velocity[1]), HalfToFloat(p.velocity[2])};
        if (relative)
        {
            position = Matrix4TransformPoint(m, position);
            velocity = Matrix4TransformPoint(md, velocity);
        }
        const Vector3 view = position - eye;
        Vector3 normal = view;
        Vector3 up{0, 1, 0};
        bool turns = true;
        switch (orientation)
        {
            case 1:
                up = UnitOr(Cross(view, velocity), Vector3{0, 1, 0});
                turns = false;
                break;
            case 2:
                normal = velocity;
                turns = false;
                break;
            case 3:
                normal = master->m_OrientationVector;
                break;
            default: // 0, and anything a designer wrote outside 0..3: facing the camera
                break;
        }
        normal = UnitOr(normal, Vector3{0, 0, 1});
        if (std::fabs(Dot(up, normal)) > 0.99f)
            up = Vector3{0, 0, 1};
        Vector3 right = UnitOr(Cross(up, normal), Vector3{1, 0, 0});
        Vector3 axisUp = UnitOr(Cross(right, normal), Vector3{0, 1, 0});
        if (turns)
        {
            const float a = HalfToFloat(p.angle);
            const float c = std::cos(a);
            const float s = std::sin(a);
            const Vector3 turnedRight = right * c + axisUp * s;
            axisUp = axisUp * c - right * s;
            right = turnedRight;
        }
        const float h = (HalfToFloat(p.size) + HalfToFloat(p.sizeOffset)) * 0.5f;
        const Vector3 r = right * h;
        const Vector3 u = axisUp * h;
        const uint32_t color = DeviceColor(p.color, shifts);
        float a = animation;
        if (!animated)
        {
            const float lifetime = HalfToFloat(p.lifetime);
            a = lifetime > 0.0f ? 1.0f - HalfToFloat(p.remaining) / lifetime : 1.0f;
        }
        quad[0] = {position - r - u, color, 0, 0, a, 1};
        quad[1] = {position + r - u, color, 1, 0, a, 1};
        quad[2] = {position - r + u, color, 0, 1, a, 1};
        quad[3] = {position + r + u, color, 1, 1, a, 1};
    }
    if (RenderBuffer* buffer = renderer->GetDynamicBuffer())
        buffer->Unmap();

    renderer->SetMatrix(MATRIX_WORLD, Matrix4::Identity());
    renderer->SetPrimitiveType(PRIM_TRIANGLELIST);
    renderer->SetVertexBuffer(renderer->GetDynamicBuffer(), 0);
    renderer->SetIndexBuffer(particles->GetQuadIndexBuffer());
    renderer->SetVertexType(static_cast<uint8_t>(VertexFormats::RegisterVertexType(RendererTundra::kDynamicVertexMask)),
                            0, 0);
    if (master->m_Material == nullptr)
        return;
    renderer->Set("ForceCullMode", SValue::FromInt(0));
    RenderPartWithMaterial(master->m_Material, this, 0);
    renderer->Set("ForceCullMode", SValue::FromInt(-1));
}

void FiredParticleInstance::DrawGeometry(int32_t)
{
    Renderer* renderer = Renderer::Get();
    if (renderer != nullptr && m_highWater != 0)
        renderer->DrawIndexed(m_highWater * 6, 0, static_cast<int32_t>(m_firstVertex));
}
