#include "engine/particles/Particle.h"

#include <algorithm>
#include <cmath>

#include "engine/kernel/ValueType.h"
#include "engine/render/Renderer.h"

namespace Keystone
{

PackedDirection PackDirection(const Vector3& vector)
{
    const float length = std::sqrt(vector.x * vector.x + vector.y * vector.y + vector.z * vector.z);
    const float divisor = length > 0.0f ? length : 1.0f;
    const float x = (vector.x / divisor + 1.0f) * 0.5f;
    const float y = (vector.y / divisor + 1.0f) * 0.5f;
    const float z = (vector.z / divisor + 1.0f) * 0.5f;
    PackedDirection packed;
    packed.length = length;
    if (Renderer* renderer = Renderer::Get())
        packed.color = renderer->PackColor(x, y, z, 0.0f);
    return packed;
}

void Particle::Declare(const char* key)
{
    EntityResource::Declare(key);
    Declarator d(this, key);
    d.Attr("Material", &Particle::m_Material, nullptr, &Particle::SetMaterialCB);
    d.Attr("MaxParticles", &Particle::m_MaxParticles, 0, &Particle::SetMaxParticlesCB);
    d.Attr("EmitRate", &Particle::m_EmitRate, 0.5f);
    d.Attr(VT_ENUM, "Orientation", &Particle::m_Orientation, 0);
    d.Group("Initial Properties");
    d.Attr("Speed", &Particle::m_Speed, Vector3{});
    d.Attr("Acceleration", &Particle::m_Acceleration, Vector3{});
    d.Attr("LifeTime", &Particle::m_LifeTime, Vector2{1, 1});
    d.Attr("Size", &Particle::m_Size, Vector2{1, 1});
    d.Attr("RotSpeed", &Particle::m_RotSpeed, 0.0f);
    d.Attr("OrientationVector", &Particle::m_OrientationVector, Vector3{0, 0, -1});
    d.Group("Colors");
    d.Attr("StartColor", &Particle::m_StartColor, Vector4{1, 1, 1, 1});
    d.Attr("EndColor", &Particle::m_EndColor, Vector4{1, 1, 1, 1});
    d.Attr("Alpha", &Particle::m_Alpha, Vector2{1, 1});
    d.Group("Randomizers");
    d.Attr("CreationRadius", &Particle::m_CreationRadius, 0.0f);
    d.Attr("SpeedRandom", &Particle::m_SpeedRandom, Vector3{});
    d.Attr("AccelerationRandom", &Particle::m_AccelerationRandom, Vector3{});
    d.Attr("ColorRandom", &Particle::m_ColorRandom, Vector4{});
    d.Attr("RotSpeedRand", &Particle::m_RotSpeedRand, 0.0f);
    d.Group("Render");
    d.Attr("LightMask", &Particle::m_LightMask, 1);
    d.Attr("RenderMask", &Particle::m_RenderMask, 1);
}

void Particle::SetMaterialCB(const SValue& value, uint32_t index)
{
    BindMaterial(this, m_Material, value, index);
}

void Particle::SetMaxParticlesCB(const SValue& value, uint32_t)
{
    m_MaxParticles = std::clamp(value.ToInt(), 0, kMaxParticles);
    RequestReload();
}

void ParticleInstance::Declare(const char* key)
{
    RenderableEntityResourceInstance::Declare(key);
    Declarator d(this, key);
    d.Attr("Enabled", &ParticleInstance::m_Enabled, true);
}

} // namespace Keystone
