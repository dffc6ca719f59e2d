/*
 * Holds the attributes of a GPU-computed particle system and works out, without simulating
 * anything, where its particles can go. Values arrive through the bindings made in Declare, with
 * callbacks for the texture and the particle count. An instance joins the scene under its master's
 * serial when attached, and takes its bounds from the box the master derives from its attributes.
 */
#include "engine/particles/ShaderParticle.h"

#include <algorithm>
#include <cmath>

#include "engine/kernel/FastCast.h"
#include "engine/kernel/ValueType.h"
#include "engine/render/Texture.h"

namespace Keystone
{

// The defaults repeat the member initialisers in the header, so change both together.
void ShaderParticle::Declare(const char* key)
{
    EntityResource::Declare(key);
    Declarator d(this, key);
    d.Group("Rendering");
    d.Attr("Texture", &ShaderParticle::m_Texture, nullptr, &ShaderParticle::SetTextureCB);
    d.Attr("NumParticles", &ShaderParticle::m_NumParticles, 0, &ShaderParticle::SetNumParticlesCB);
    d.Attr(VT_ENUM, "BlendMode", &ShaderParticle::m_BlendMode, 0);
    d.Attr("AlphaTest", &ShaderParticle::m_AlphaTest, false);
    d.Attr("ZWrite", &ShaderParticle::m_ZWrite, false);
    d.Attr("BillboardY", &ShaderParticle::m_BillboardY, false);
    d.Attr("UVOffset", &ShaderParticle::m_UVOffset, Vector2{});
    d.Attr("UVScale", &ShaderParticle::m_UVScale, Vector2{1, 1});
    d.Group("Initial Properties");
    d.Attr("Speed", &ShaderParticle::m_Speed, Vector3{});
    d.Attr("Acceleration", &ShaderParticle::m_Acceleration, Vector3{});
    d.Attr("LifeTime", &ShaderParticle::m_LifeTime, Vector2{1, 1});
    d.Attr("Size", &ShaderParticle::m_Size, Vector2{1, 1});
    d.Attr("RotSpeed", &ShaderParticle::m_RotSpeed, 0.0f);
    d.Group("Colors");
    d.Attr("StartColor", &ShaderParticle::m_StartColor, Vector4{1, 1, 1, 1});
    d.Attr("EndColor", &ShaderParticle::m_EndColor, Vector4{1, 1, 1, 1});
    d.Group("Randomizers");
    d.Attr("CreationRange", &ShaderParticle::m_CreationRange, Vector3{});
    d.Attr("SpeedRandom", &ShaderParticle::m_SpeedRandom, Vector3{});
    d.Attr("AccelerationRandom", &ShaderParticle::m_AccelerationRandom, Vector3{});
    d.Attr("ColorRandom", &ShaderParticle::m_ColorRandom, Vector4{});
    d.Attr("RotSpeedRand", &ShaderParticle::m_RotSpeedRand, 0.0f);
    d.Group("Render");
    d.Attr("LightMask", &ShaderParticle::m_LightMask, 1);
    d.Attr("RenderMask", &ShaderParticle::m_RenderMask, 1);
}

void ShaderParticle::SetTextureCB(const SValue& value, uint32_t index)
{
    // The name must match the one bound in Declare; when the lookup fails, serial 0 is passed.
    const Attribute* attribute = Scriptable::FindAttribute(this, "Texture");
    SetInstance(this, m_Texture, attribute != nullptr ? attribute->serial : 0, static_cast<int32_t>(index),
                value.AsObject());
}

void ShaderParticle::SetNumParticlesCB(const SValue& value, uint32_t)
{
    // The upper limit equals the number of quads in the manager's shared vertex buffer, so a draw
    // cannot run past it. The lower one matters because the count is cast to unsigned for drawing.
    // 200,000 becomes 131,072 and -5 becomes 0.
    m_NumParticles = std::clamp(value.ToInt(), 0, kMaxParticles);
}

BaseTexture* ShaderParticle::GetReadyTexture() const
{
    if (m_Texture == nullptr)
        return nullptr;
    // The slot may hold the texture itself or a ResourceInstance whose master is the texture, so
    // both are tried.
    auto* texture = FastCast<BaseTexture>(m_Texture);
    if (texture == nullptr)
        if (auto* instance = FastCast<ResourceInstance>(m_Texture))
            texture = FastCast<BaseTexture>(instance->GetMaster());
    return texture != nullptr && texture->IsReady() ? texture : nullptr;
}

// box[0..2] receives the minimum corner and box[3..5] the maximum. With life 1, speed y 2, size 1
// and the rest at their defaults, y runs from -1.5 to about 3.5.
void ShaderParticle::GetBoundingBox(float box[6])
{
    // Where the shader can place a particle over one life: the creation range, then the
    // farthest the randomised speed and acceleration carry it (the shader's path is
    // age x speed + age^3 x acceleration / 2), grown by the quad's half diagonal.
    const float life = std::max(m_LifeTime.x, 0.0f) + 0.001f;
    const float cube = 0.5f * life * life * life;
    const float grow = 1.5f * std::max({std::fabs(m_Size.x), std::fabs(m_Size.y)});
    // Randomisers are taken as absolute values, since a negative one would swap the lower and
    // upper bounds computed below.
    const float range[3] = {std::fabs(m_CreationRange.x), std::fabs(m_CreationRange.y), std::fabs(m_CreationRange.z)};
    const float speed[3] = {m_Speed.x, m_Speed.y, m_Speed.z};
    const float speedRandom[3] = {std::fabs(m_SpeedRandom.x), std::fabs(m_SpeedRandom.y), std::fabs(m_SpeedRandom.z)};
    const float acceleration[3] = {m_Acceleration.x, m_Acceleration.y, m_Acceleration.z};
    const float accelerationRandom[3] = {std::fabs(m_AccelerationRandom.x), std::fabs(m_AccelerationRandom.y),
                                         std::fabs(m_AccelerationRandom.z)};
    for (int axis = 0; axis < 3; ++axis)
    {
        const float slowest = (speed[axis] - speedRandom[axis]) * life;
        const float fastest = (speed[axis] + speedRandom[axis] + 0.001f) * life;
        const float leastPush = (acceleration[axis] - accelerationRandom[axis]) * cube;
        const float mostPush = (acceleration[axis] + accelerationRandom[axis] + 0.001f) * cube;
        // The 0 in min and max keeps the starting point at age 0 inside. Speed and acceleration
        // are bounded separately, so the box is larger than the path when they oppose each other.
        // The 0.001 terms keep the maximum above the minimum even when the attributes are all
        // zero.
        box[axis] = -range[axis] + std::min(0.0f, slowest) + std::min(0.0f, leastPush) - grow;
        box[axis + 3] = range[axis] + 0.001f + std::max(0.0f, fastest) + std::max(0.0f, mostPush) + grow;
    }
}

// --- ShaderParticleInstance ---------------------------------------------------------------------

void ShaderParticleInstance::onAttach(PluginNode* entity)
{
    // Without a master there is no serial to join under, and the instance is attached without
    // joining.
    if (Resource* master = GetMaster())
        _JoinScene(master->GetSerial());
    RenderableEntityResourceInstance::onAttach(entity);
}

void ShaderParticleInstance::onDetach(PluginNode* entity)
{
    _LeaveScene();
    RenderableEntityResourceInstance::onDetach(entity);
}

void ShaderParticleInstance::UpdateWorldBounds()
{
    // Zeroed because an instance without a ShaderParticle master skips the call below and gets a
    // box collapsed to a point.
    float box[6] = {};
    // Every instance that moves asks this.
    if (auto* particle = FastCast<ShaderParticle>(GetMaster()))
        particle->GetBoundingBox(box);
    _SetCorners(box);
}

} // namespace Keystone
