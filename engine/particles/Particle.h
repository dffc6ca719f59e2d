// Keystone::Particle and Keystone::ParticleInstance: the engine's CPU particle emitters. The
// master holds the emitter's attributes; each instance keeps a pool of packed particle records,
// simulates them every frame and draws them as quads from the manager's shared dynamic vertex
// buffer with one indexed draw through the master's material.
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
    // The segment against a sphere of radius 1 around the instance's position: the nearer
    // entry along start..end, no hit behind the start.
    bool IntersectRay(EntityResourceInstance* instance, const Vector3& start, const Vector3& end,
                      float* fraction) override;

    int32_t GetMaxParticles() const { return m_MaxParticles; }
    ILoadable* GetMaterial() const { return m_Material; }
    float GetEmitRate() const { return m_EmitRate; }
    int32_t GetOrientation() const { return m_Orientation; }
    const Vector3& GetSpeed() const { return m_Speed; }
    const Vector3& GetAcceleration() const { return m_Acceleration; }
    const Vector2& GetLifeTime() const { return m_LifeTime; }
    const Vector2& GetParticleSize() const { return m_Size; }
    float GetRotSpeed() const { return m_RotSpeed; }
    const Vector3& GetOrientationVector() const { return m_OrientationVector; }
    const Vector4& GetStartColor() const { return m_StartColor; }
    const Vector4& GetEndColor() const { return m_EndColor; }
    const Vector2& GetAlpha() const { return m_Alpha; }
    float GetCreationRadius() const { return m_CreationRadius; }
    const Vector3& GetSpeedRandom() const { return m_SpeedRandom; }
    const Vector3& GetAccelerationRandom() const { return m_AccelerationRandom; }
    const Vector4& GetColorRandom() const { return m_ColorRandom; }
    float GetRotSpeedRand() const { return m_RotSpeedRand; }
    int32_t GetLightMask() const { return m_LightMask; }
    int32_t GetRenderMask() const { return m_RenderMask; }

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

// One particle as the pool stores it: half floats for the small scalars, directions and colours
// as bytes (a direction byte b reads b / 127 - 1, a colour byte c reads c / 254). The age is a
// full float: a half stops counting a 1/60 s step beyond 64 s, so long-lived particles would
// never die.
struct ParticleRecord
{
    float age;              // seconds lived (births start at a random age)
    uint16_t size;          // half, quad edge length
    uint16_t rotationSpeed; // half, radians per second
    uint16_t angle;         // half, radians
    uint16_t unused;
    Vector3 position;
    uint8_t velocityDirection[4];
    float speed;
    uint8_t accelerationDirection[4];
    float acceleration;
    uint8_t color[4];
    uint8_t colorOffset[4];
};
static_assert(sizeof(ParticleRecord) == 48);

class ParticleInstance : public RenderableEntityResourceInstance
{
    KS_PLUGIN_CLASS(ParticleInstance, "ParticleInstance")
    KS_PROTOTYPE(ParticleInstance)

public:
    ParticleInstance();
    ~ParticleInstance() override;

    const char* GetDescription() const override { return "ParticleInstanceBase"; }
    void Declare(const char* key) override;

    void Update() override;
    bool onLoad() override;
    bool onUnload() override;
    void onAttach(PluginNode* entity) override;
    void onDetach(PluginNode* entity) override;
    void SetActive(bool active) override;
    void UpdateWorldBounds() override;
    void Render() override;
    void DrawGeometry(int32_t part) override;

    // One simulation step of dt seconds (Update runs it with the frame time).
    void Simulate(float dt);

    bool IsEnabled() const { return m_Enabled; }
    void SetEnabled(bool enabled) { m_Enabled = enabled; }
    bool IsReusableAsCopy() const override { return true; }

    uint32_t GetPoolSize() const { return m_poolSize; }
    // One past the highest slot alive or born in the last step.
    uint32_t GetLiveEnd() const { return m_liveEnd; }
    bool IsAlive(uint32_t slot) const { return slot < m_poolSize && m_alive[slot] != 0; }
    const ParticleRecord* GetRecord(uint32_t slot) const
    {
        return slot < m_poolSize ? &m_particles[slot] : nullptr;
    }
    // Seconds of emission not yet spent on a particle (a random 0 to 9.9 at the first step).
    float GetEmitAccumulator() const { return m_accumulator; }
    void SetEmitAccumulator(float seconds)
    {
        m_accumulator = seconds;
        m_accumulatorDrawn = true;
    }
    // The first vertex of this frame's quads in the shared buffer.
    uint32_t GetFirstVertex() const { return m_firstVertex; }

    // A spare taken from the cache starts over: empty pool, fresh accumulator.
    void onInit() override;

protected:
    void FreePool();
    void Birth(ParticleRecord& p, const Particle& master, const Matrix3& rotation) const;

    bool m_Enabled = true;
    ParticleRecord* m_particles = nullptr;
    uint8_t* m_alive = nullptr;
    uint32_t m_poolSize = 0;
    uint32_t m_liveEnd = 0;
    uint32_t m_firstVertex = 0;
    float m_accumulator = 0.0f;
    bool m_accumulatorDrawn = false;
};

} // namespace Keystone
