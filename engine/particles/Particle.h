// Keystone::Particle and Keystone::ParticleInstance: the declarations of the CPU particle
// systems (class keys and attribute tables with their defaults). Their simulation and drawing
// belong to the game's particle code, which derives from them.
#pragma once

#include <cstdint>

#include "engine/geometry/RenderableInstance.h"
#include "engine/kernel/Math.h"

namespace Keystone
{

// The direction of the vector packed as a colour (normalised, -1..1 mapped to 0..1, alpha 0,
// through the renderer's float-colour packing) and its length. A zero vector gives the colour
// of (0.5, 0.5, 0.5) and length 0.
struct PackedDirection
{
    uint32_t color = 0;
    float length = 0.0f;
};
PackedDirection PackDirection(const Vector3& vector);

class Particle : public EntityResource
{
    KS_PLUGIN_CLASS(Particle, "Particle")
    KS_PROTOTYPE(Particle)

public:
    static constexpr int32_t kMaxParticles = 8192;

    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetDescription() const override { return "ParticleBase"; }
    const char* GetInstanceClassKey() const override { return "ParticleInstance"; }
    void Declare(const char* key) override;

    int32_t GetMaxParticles() const { return m_MaxParticles; }
    ILoadable* GetMaterial() const { return m_Material; }

    void SetMaterialCB(const SValue& value, uint32_t index);
    // Clamps to 0..8,192, then asks for a reload.
    void SetMaxParticlesCB(const SValue& value, uint32_t index);

protected:
    ILoadable* m_Material = nullptr;
    int32_t m_MaxParticles = 0;
    float m_EmitRate = 0.5f;
    int32_t m_Orientation = 0;
    Vector3 m_Speed;
    Vector3 m_Acceleration;
    Vector2 m_LifeTime{1, 1};
    Vector2 m_Size{1, 1};
    float m_RotSpeed = 0.0f;
    Vector3 m_OrientationVector{0, 0, -1};
    Vector4 m_StartColor{1, 1, 1, 1};
    Vector4 m_EndColor{1, 1, 1, 1};
    Vector2 m_Alpha{1, 1};
    float m_CreationRadius = 0.0f;
    Vector3 m_SpeedRandom;
    Vector3 m_AccelerationRandom;
    Vector4 m_ColorRandom;
    float m_RotSpeedRand = 0.0f;
    int32_t m_LightMask = 1;
    int32_t m_RenderMask = 1;
};

class ParticleInstance : public RenderableEntityResourceInstance
{
    KS_PLUGIN_CLASS(ParticleInstance, "ParticleInstance")
    KS_PROTOTYPE(ParticleInstance)

public:
    const char* GetDescription() const override { return "ParticleInstanceBase"; }
    void Declare(const char* key) override;

    bool IsEnabled() const { return m_Enabled; }
    bool IsReusableAsCopy() const override { return true; }

protected:
    bool m_Enabled = true;
};

} // namespace Keystone
