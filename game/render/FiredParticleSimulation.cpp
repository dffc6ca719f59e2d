// The frame step of a game particle effect: ages, moves and colours the live particles, frees
// the dead ones and fills free slots as the emission accumulator allows, in one pass over the
// pool. Attraction and damping run in fixed 1/60 s steps so that they do not depend on the
// frame rate; everything else integrates with the frame time. Every random value comes from the
// engine's one random stream, drawn in a fixed order, so a seeded run repeats exactly.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "engine/kernel/Application.h"
#include "engine/kernel/FastCast.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Noise.h"
#include "engine/kernel/Random.h"
#include "engine/kernel/RandomLooks.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/ParticleMath.h"
#include "engine/render/VertexFormats.h"
#include "engine/scene/Path.h"
#include "game/combat/EffectEntity.h"
#include "game/map/Map.h"
#include "game/render/FiredParticle.h"

using namespace Keystone;

namespace
{

constexpr float kStepSlack = 1.0e-6f;

constexpr float kByteScale = 1.0f / 254.0f;

// A colour byte plus its random offset (two bytes of 0..254), scaled back to 0..1 and packed
// again: the same float steps for every sum, looked up rather than redone for three channels of
// every particle each frame.
const std::array<uint8_t, 509> g_OffsetColor = []
{
    std::array<uint8_t, 509> table{};
    for (std::size_t sum = 0; sum < table.size(); ++sum)
        table[sum] = static_cast<uint8_t>(PackColorByte(static_cast<float>(static_cast<int>(sum)) * kByteScale));
    return table;
}();

// 0.00 .. 0.99 in steps of 0.01.
float R100()
{
    return static_cast<float>(static_cast<uint32_t>(RandomForLooks()) % 100u) * 0.01f;
}

// Read for every field of every particle each frame: kept inline.
[[gnu::always_inline]] inline Vector3 LoadHalf3(const uint16_t in[3])
{
    return {HalfToFloat(in[0]), HalfToFloat(in[1]), HalfToFloat(in[2])};
}

[[gnu::always_inline]] inline float H(uint16_t half)
{
    return HalfToFloat(half);
}

void StoreHalf(uint16_t& field, float value)
{
    FloatToHalfStore(value, &field);
}

Vector3 Mul(const Vector3& a, const Vector3& b)
{
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}

Vector3 RowTimesMatrix(const Vector3& v, const Matrix3& m)
{
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

// Two octaves of one-dimensional noise, the second divided by alpha; an alpha of 0 (a designer
// value) drops the second octave rather than dividing by zero.
float Noise1D(float x, float alpha)
{
    // Far or broken inputs would overflow the lattice lookup.
    if (!(std::fabs(x) < 1.0e6f))
        x = 0.0f;
    if (alpha == 0.0f || !std::isfinite(alpha))
        return static_cast<float>(Noise1(x));
    return PerlinNoise1DFractal(x, alpha);
}

// Redraws the noise target when the noise has come within reach of it.
void RetargetNoise(FiredParticleRecord& p, const FiredParticle& master, const Vector3& position,
                   const Vector3& emitter, const Vector3& noise, const Vector3& target)
{
    if (LengthSquared(noise - target) >= 0.1f)
        return;
    const Vector4& freq = master.m_NoiseFreq;
    const Vector4& scale = master.m_NoiseScale;
    const Vector3 d = position - emitter;
    StoreHalf(p.noiseTarget[0], Noise1D(d.x * freq.x, freq.w) * scale.x);
    StoreHalf(p.noiseTarget[1], Noise1D(d.y * freq.y, freq.w) * scale.y);
    StoreHalf(p.noiseTarget[2], Noise1D(d.z * freq.z, freq.w) * scale.z);
}

// Age fraction 0 at birth, 1 at death; a lifetime of 0 counts as over.
float AgeFraction(const FiredParticleRecord& p)
{
    const float lifetime = H(p.lifetime);
    if (!(lifetime > 0.0f))
        return 1.0f;
    return 1.0f - H(p.remaining) / lifetime;
}

Vector4 GradientColor(const FiredParticle& master, float t)
{
    if (t < 0.5f)
    {
        const float a = 2.0f * t;
        return FiredParticleDetail::Blend(master.m_StartColor, 1.0f - a, master.m_MidColor, a);
    }
    const float u = (t - 0.5f) * 2.0f;
    return FiredParticleDetail::Blend(master.m_MidColor, 1.0f - u, master.m_EndColor, u);
}

} // namespace

void FiredParticleInstance::Update()
{
    IAttachHost* host = _HostEntity();
    if (GetLoadingState() != LS_LOADED || host == nullptr)
    {
        RenderableEntityResourceInstance::Update();
        return;
    }
    UpdateWorldBounds();
    FiredParticle* master = _Master();
    if (master != nullptr)
    {
        m_SortKey = (static_cast<uint64_t>(static_cast<uint32_t>(m_Priority)) << 32) | master->GetSerial();
        m_RenderMask = static_cast<uint32_t>(master->m_RenderMask);
        m_LightMask = static_cast<uint32_t>(master->m_LightMask);
    }
    const Vector3 previous = Matrix4GetTranslation(m_worldMatrix);
    RenderableEntityResourceInstance::Update();
    if (master == nullptr)
    {
        KS_LOG(ERROR, FiredParticleInstance::Update, 407, "%s", "Invalid Master");
        return;
    }
    float dt = 0.0f;
    if (Application* app = Application::GetInstance())
        dt = static_cast<float>(static_cast<double>(app->GetFrameTimeUs()) * 1e-6);
    Simulate(dt, previous);
}

void FiredParticleInstance::Simulate(float dt, const Vector3& previousWorld)
{
    FiredParticle* master = _Master();
    if (master == nullptr || m_pool == nullptr)
        return;
    if (!m_runningTimeDrawn)
    {
        // Effects of one kind placed together should not animate in step.
        m_runningTime = static_cast<float>(static_cast<uint32_t>(RandomForLooks()) % 100u) * 0.1f;
        m_runningTimeDrawn = true;
    }
    m_runningTime += dt;
    m_fixedAccumulator += dt;

    // Emission. The accumulator never holds more than one pool's worth: a disabled effect would
    // otherwise grow it for hours and release it all (or overflow its floor) when re-enabled.
    const float rate = master->m_EmitRate;
    m_emitAccumulator += rate > 0.0f ? rate * dt : static_cast<float>(master->m_MaxParticles);
    if (!(m_emitAccumulator <= static_cast<float>(m_poolSize)))
        m_emitAccumulator = static_cast<float>(m_poolSize);
    uint32_t n = 0;
    Matrix3 rotation;
    if (m_Enabled)
        n = static_cast<uint32_t>(std::floor(m_emitAccumulator));
    if (n > 0)
    {
        m_emitAccumulator -= static_cast<float>(n);
        rotation = Matrix3FromMatrix4(m_worldMatrix);
    }
    Vector3 current = Matrix4GetTranslation(m_worldMatrix);
    Vector3 previous = previousWorld;
    const Vector3 inherit = master->m_SpeedInherit ? current - previous : Vector3{};
    if (master->m_RelativePos)
    {
        rotation = Matrix3{};
        current = Vector3{};
        previous = Vector3{};
    }

    // The fixed steps every live particle takes this frame.
    // (A step counts only when the time exceeds it by more than rounding: 1/30 s must give
    // exactly two steps, not sometimes three.)
    uint32_t steps = 0;
    for (float s = m_fixedAccumulator; s > kFixedStep + kStepSlack && steps < 600; s -= kFixedStep)
        ++steps;

    const bool meshEffect = master->m_MeshEffect != nullptr;
    const bool attraction = !(master->m_EmitterAttraction == Vector3{});
    const Vector3 keep = Vector3{1, 1, 1} - master->m_VelocityDamp;
    Path* path = nullptr;
    if (master->m_PathFactor > 0.0f && master->m_Path[0] != nullptr)
    {
        ILoadable* bound = master->m_Path[0];
        path = dynamic_cast<Path*>(bound);
        if (path == nullptr)
            if (auto* instance = dynamic_cast<ResourceInstance*>(bound))
                path = FastCast<Path>(instance->GetMaster());
    }
    const float noiseRate = master->m_NoiseScale.w;
    const bool curve = FiredParticleDetail::CurveDrives(master->GetCurve());
    const Vector2 size = master->m_Size;
    const Vector2 alpha = master->m_Alpha;

    const uint32_t startHigh = m_highWater;
    m_highWater = 0;
    uint32_t k = n;
    for (uint32_t i = 0; i < m_poolSize && (i < startHigh || k >= 1); ++i)
    {
        FiredParticleRecord& p = m_pool[i];
        if (m_alive[i] == 0)
        {
            if (k > 0)
            {
                _Spawn(i, *master, static_cast<float>(k) / static_cast<float>(n), rotation, previous, current,
                       inherit);
                --k;
                m_highWater = i + 1;
            }
            continue;
        }
        if (!(H(p.remaining) > 0.0f))
        {
            m_alive[i] = 0;
            p.size = 0;
            if (meshEffect)
                _StopEffect(i);
            m_highWater = i + 1;
            continue;
        }
        Vector3 position{p.position[0], p.position[1], p.position[2]};
        Vector3 velocity = LoadHalf3(p.velocity);
        StoreHalf(p.angle, H(p.angle) + H(p.spin) * dt);
        velocity += LoadHalf3(p.acceleration) * dt;
        for (uint32_t step = 0; step < steps; ++step)
        {
            if (attraction && !(position == current))
            {
                const Vector3 d = current - position;
                velocity += Mul(master->m_EmitterAttraction, d) * (1.0f / std::sqrt(std::sqrt(LengthSquared(d))));
            }
            velocity = Mul(velocity, keep);
        }
        if (path != nullptr)
        {
            const Vector3 onPath = path->GetPointAt(AgeFraction(p));
            position += (onPath + current - position) * master->m_PathFactor;
        }
        position += velocity * dt;
        StoreHalf(p.remaining, H(p.remaining) - dt);
        if (noiseRate > 0.0f)
        {
            Vector3 noise = LoadHalf3(p.noise);
            if (master->m_SpeedNoise)
                velocity += noise;
            else
                position += noise * dt;
            const Vector3 target = LoadHalf3(p.noiseTarget);
            noise += (target - noise) * noiseRate;
            Vector3ToHalf(noise, p.noise);
            RetargetNoise(p, *master, position, current, LoadHalf3(p.noise), target);
        }
        Vector3ToHalf(velocity, p.velocity);
        p.position[0] = position.x;
        p.position[1] = position.y;
        p.position[2] = position.z;

        const float t = AgeFraction(p);
        StoreHalf(p.size, (H(p.sizeOffset) + size.x) * (1.0f - t) + size.y * t);
        if (!meshEffect)
        {
            const Vector4 base = curve ? master->GetCurve().EvaluateSampled(t) : GradientColor(*master, t);
            const uint32_t packed = PackColorRGBA(base);
            uint8_t b[4];
            std::memcpy(b, &packed, 4);
            const uint8_t* o = p.colorOffset;
            const float a = (alpha.x * (1.0f - t) + alpha.y * t) * ((b[3] + o[3]) * kByteScale);
            p.color[0] = g_OffsetColor[b[0] + o[0]];
            p.color[1] = g_OffsetColor[b[1] + o[1]];
            p.color[2] = g_OffsetColor[b[2] + o[2]];
            p.color[3] = static_cast<uint8_t>(PackColorByte(a));
        }
        else if (EffectEntity* effect = GetEffectEntity(i))
        {
            const float s = H(p.size);
            effect->SetPosValue(position);
            effect->SetScaleValue(Vector3{s, s, s});
            if (master->m_Orientation == 1 || master->m_Orientation == 2)
            {
                const float length = Length(velocity);
                if (length > 0.0f)
                {
                    const Vector3 unit = velocity * (1.0f / length);
                    effect->SetRotValue(RotationFromDirection(unit.x, unit.y, unit.z));
                }
            }
        }
        m_highWater = i + 1;
    }
    if (rate == 0.0f)
        m_Enabled = false; // a burst fires once
    if (m_fixedAccumulator > 10.0f)
        m_fixedAccumulator = std::fmod(m_fixedAccumulator, kFixedStep) + kFixedStep;
    while (m_fixedAccumulator > kFixedStep + kStepSlack)
        m_fixedAccumulator -= kFixedStep;
}

void FiredParticleInstance::_Spawn(uint32_t slot, FiredParticle& master, float f, const Matrix3& rotation,
                                   const Vector3& previous, const Vector3& current, const Vector3& inherit)
{
    FiredParticleRecord& p = m_pool[slot];
    // The draws, in their fixed order.
    const float r0 = R100();
    Vector3 offset;
    if (master.m_EmitterType >= 0 && master.m_EmitterType <= 2)
    {
        offset.x = (R100() * 2.0f - 1.0f) * master.m_EmitterSize.x;
        offset.y = (R100() * 2.0f - 1.0f) * master.m_EmitterSize.y;
        offset.z = (R100() * 2.0f - 1.0f) * master.m_EmitterSize.z;
    }
    const float sx = RandomSignedForLooks();
    const float sy = RandomSignedForLooks();
    const float sz = RandomSignedForLooks();
    const Vector3 speedRandom = Mul(Vector3Normalized(Vector3{sx, sy, sz}), master.m_SpeedRandom);
    Vector3 accelerationRandom;
    accelerationRandom.x = (R100() * 2.0f - 1.0f) * master.m_AccelerationRandom.x;
    accelerationRandom.y = (R100() * 2.0f - 1.0f) * master.m_AccelerationRandom.y;
    accelerationRandom.z = (R100() * 2.0f - 1.0f) * master.m_AccelerationRandom.z;
    Vector4 colorRandom;
    colorRandom.x = (R100() - 0.5f) * master.m_ColorRandom.x;
    colorRandom.y = (R100() - 0.5f) * master.m_ColorRandom.y;
    colorRandom.z = (R100() - 0.5f) * master.m_ColorRandom.z;
    colorRandom.w = (R100() - 0.5f) * master.m_ColorRandom.w;
    const float q = (R100() - 0.5f) * master.m_RotSpeedRandom;

    m_alive[slot] = 1;
    const float lifetime = master.m_LifeTime.y * r0 + master.m_LifeTime.x * (1.0f - r0);
    StoreHalf(p.lifetime, lifetime);
    p.remaining = p.lifetime;

    Vector3 position = previous * (1.0f - f) + current * f + offset;
    if (master.m_EmitterType == 1 || master.m_EmitterType == 2)
        if (Map* map = Map::GetCurrentMap())
            position.y = master.m_EmitterType == 1 ? Map::GetTerrainHeight(position.x, position.z)
                                                   : map->GetWaterLevel();
    Vector3 velocity = RowTimesMatrix(master.m_InitialSpeed + speedRandom, rotation) + inherit;
    Vector3 acceleration = master.m_InitialAcceleration + accelerationRandom;

    if (master.m_MeshEffect == nullptr)
    {
        Vector4 start;
        if (FiredParticleDetail::CurveDrives(master.GetCurve()))
            start = master.GetCurve().EvaluateSampled(0.0f);
        else
            start = Vector4{master.m_StartColor.x, master.m_StartColor.y, master.m_StartColor.z,
                            master.m_Alpha.x * master.m_StartColor.w};
        const uint32_t color = PackColorRGBA(start);
        std::memcpy(p.color, &color, 4);
        const uint32_t colorOffset = PackColorRGBA(colorRandom);
        std::memcpy(p.colorOffset, &colorOffset, 4);
    }

    const float noiseRate = master.m_NoiseScale.w;
    if (noiseRate > 0.0f)
    {
        const Vector3 target = LoadHalf3(p.noiseTarget);
        Vector3ToHalf(target * noiseRate, p.noise);
        RetargetNoise(p, master, position, current, LoadHalf3(p.noise), target);
    }
    else
    {
        std::memset(p.noise, 0, sizeof p.noise);
    }

    StoreHalf(p.size, master.m_Size.x);
    StoreHalf(p.sizeOffset, master.m_SizeRandom.y * r0 + master.m_SizeRandom.x * (1.0f - r0));
    StoreHalf(p.angle, q * 3.1415927f);
    StoreHalf(p.spin, (master.m_InitialRotSpeed + q) * 0.017f);

    if (master.m_Collision)
    {
        // The particle's whole flight as one ray; a flight of no length (no speed or no life)
        // casts nothing.
        const float speed = Length(velocity);
        const float life = H(p.lifetime);
        PhysicManager* physics = PhysicManager::Get();
        if (physics != nullptr && speed > 0.0f && life > 0.0f && std::isfinite(speed * life))
        {
            PhysicManager::RaycastResult result;
            physics->RaycastClosest(position, position + velocity * life, static_cast<uint32_t>(master.m_ColMask),
                                    static_cast<uint32_t>(master.m_ColGroup), &result, nullptr);
            const Vector3 d = result.point - position;
            const float distance = Length(d);
            const float hitTime = distance / speed;
            // A hit at the very start has no time left to bounce in: the particle flies on.
            if (result.hit && hitTime > 0.0f)
            {
                const Vector3 unitD = d * (1.0f / distance);
                const Vector3 m = result.normal;
                const Vector3 reflected = Vector3Normalized(unitD - m * (2.0f * Dot(unitD, m)));
                const Vector3 a = reflected * (0.5f * speed / hitTime);
                const float aLength = Length(a);
                if (aLength > 0.0f)
                {
                    const float s = speed / aLength;
                    velocity = velocity * s;
                    acceleration += a * (s * s);
                    const float newLife = hitTime + 0.2f + (life - master.m_LifeTime.x);
                    StoreHalf(p.lifetime, newLife);
                    p.remaining = p.lifetime;
                }
            }
        }
    }
    Vector3ToHalf(velocity, p.velocity);
    Vector3ToHalf(acceleration, p.acceleration);
    p.position[0] = position.x;
    p.position[1] = position.y;
    p.position[2] = position.z;

    if (master.m_MeshEffect != nullptr && slot < m_effects.size())
    {
        _StopEffect(slot);
        auto* effectTemplate = dynamic_cast<EffectEntityTemplateInstance*>(master.m_MeshEffect);
        if (effectTemplate != nullptr)
            if (EffectEntity* effect = SpawnEffect(effectTemplate->GetMaster(), GetName().c_str()))
            {
                const float s = H(p.size);
                effect->SetPosValue(position);
                effect->SetScaleValue(Vector3{s, s, s});
                effect->AddRef();
                m_effects[slot] = effect;
            }
    }
}
