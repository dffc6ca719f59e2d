// FiredParticle: the game's particle effect (muzzle flashes, blood, fire, smoke, sparks, dust),
// declared by name in the particle manager's definitions and attached to entities. Every
// attachment gets a FiredParticleInstance that owns a fixed pool of 56-byte particle records,
// steps them each frame on the processor and draws them as quads from the game renderer's
// shared dynamic buffer through the effect's material; with a "MeshEffect" each particle drives
// a spawned effect entity instead of a quad.
//
// The step (FiredParticleSimulation.cpp) and the drawing (FiredParticleRendering.cpp) live in
// files of their own; this one holds the resource, the instance's life cycle and the colour
// curve handling the trails share.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/geometry/RenderableInstance.h"
#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/String.h"
#include "engine/scene/Curve.h"

class EffectEntity;

namespace FiredParticleDetail
{
// The curve of a new particle or trail resource: two linear white keys at 0 and 1.
void ResetColorCurve(Keystone::Curve4& curve);
// "ColorsCurve": stores the text and parses it into the curve; the class prototype (a resource
// whose name was never given) keeps no text.
void ParseColorCurve(const Keystone::PluginNode& owner, Keystone::Curve4& curve, Keystone::String& text,
                     const Keystone::SValue& value);
// a x wa + b x wb + c x wc, component by component.
inline Keystone::Vector4 Blend(const Keystone::Vector4& a, float wa, const Keystone::Vector4& b, float wb,
                               const Keystone::Vector4& c = {}, float wc = 0.0f)
{
    return {a.x * wa + b.x * wb + c.x * wc, a.y * wa + b.y * wb + c.y * wc, a.z * wa + b.z * wb + c.z * wc,
            a.w * wa + b.w * wb + c.w * wc};
}
// The colour a curve gives only takes part from three keys on.
inline bool CurveDrives(const Keystone::Curve4& curve)
{
    return curve.GetKeyCount() >= 3;
}
} // namespace FiredParticleDetail

class FiredParticle : public Keystone::EntityResource
{
    KS_PLUGIN_CLASS(FiredParticle, Keystone::ClassKeys::FiredParticle)
    KS_PROTOTYPE(FiredParticle)

public:
    static constexpr int32_t kMaxParticles = 2048;
    static constexpr int32_t kMaxColorSamples = 256;

    FiredParticle();

    int32_t GetPluginKind() const override { return Keystone::kPluginKindPassive; }
    const char* GetDescription() const override { return "FiredParticle"; }
    const char* GetInstanceClassKey() const override { return Keystone::ClassKeys::FiredParticleInstance; }
    void Declare(const char* key) override;
    // Drops a curve of two keys or fewer (the gradient colours serve then), then loads as every
    // resource does.
    bool onLoad() override;
    // The cube of half-size b, the farthest a particle can reach along any axis in its longest
    // life (the acceleration term is deliberately not halved: a loose box costs nothing).
    void GetBoundingBox(float box[6]) override;
    // The base test first; on a hit, the nearest live particle (a sphere of its size) decides.
    bool IntersectRay(Keystone::EntityResourceInstance* instance, const Keystone::Vector3& start,
                      const Keystone::Vector3& end, float* fraction) override;

    // Setters.
    void SetMaxParticlesCB(const Keystone::SValue& value, uint32_t index);
    void SetMaterialCB(const Keystone::SValue& value, uint32_t index);
    void SetMeshEffectCB(const Keystone::SValue& value, uint32_t index);
    void SetPathCB(const Keystone::SValue& value, uint32_t index);
    void SetColorsCurveCB(const Keystone::SValue& value, uint32_t index);
    void SetColorSamplesCB(const Keystone::SValue& value, uint32_t index);
    void SetEnableTrailsCB(const Keystone::SValue& value, uint32_t index);
    void IgnoreCB(const Keystone::SValue&, uint32_t) {}

    Keystone::Curve4& GetCurve() { return m_Curve; }

    // Read by the instances every frame.
    Keystone::ILoadable* m_Material = nullptr;
    Keystone::ILoadable* m_MeshEffect = nullptr;
    Keystone::ILoadable* m_Path[4] = {};
    int32_t m_MaxParticles = 128;
    float m_AnimSpeed = 0.0f;
    float m_PathFactor = 0.0f;
    bool m_RelativePos = false;
    int32_t m_EmitterType = 0;
    Keystone::Vector3 m_EmitterSize;
    float m_EmitRate = 8.0f;
    Keystone::Vector2 m_LifeTime{1, 1};
    int32_t m_Orientation = 0;
    Keystone::Vector3 m_OrientationVector{0, 0, -1};
    Keystone::Vector3 m_InitialSpeed;
    Keystone::Vector3 m_InitialAcceleration;
    Keystone::Vector2 m_Size{1, 1};
    float m_InitialRotSpeed = 0.0f;
    Keystone::Vector4 m_StartColor{1, 1, 1, 1};
    Keystone::Vector4 m_MidColor{1, 1, 1, 1};
    Keystone::Vector4 m_EndColor{1, 1, 1, 1};
    Keystone::Vector4 m_Colors{1, 1, 1, 1}; // stands for the curve; assignments are ignored
    Keystone::String m_ColorsCurve;
    int32_t m_ColorSamples = 0;
    Keystone::Vector2 m_Alpha{1, 1};
    Keystone::Vector3 m_SpeedRandom;
    Keystone::Vector3 m_AccelerationRandom;
    Keystone::Vector2 m_SizeRandom;
    float m_RotSpeedRandom = 0.0f;
    Keystone::Vector4 m_ColorRandom;
    bool m_SpeedNoise = false;
    Keystone::Vector4 m_NoiseScale;
    Keystone::Vector4 m_NoiseFreq{1, 1, 1, 1};
    bool m_SpeedInherit = false;
    Keystone::Vector3 m_EmitterAttraction;
    Keystone::Vector3 m_VelocityDamp;
    // The trail settings are data only: kept and saved with the effect.
    bool m_EnableTrails = false;
    float m_TrailLife = 0.25f;
    Keystone::Vector3 m_TrailAcceleration;
    Keystone::Vector2 m_TrailSize{0.25f, 0.25f};
    Keystone::Vector4 m_TrailStartColor{1, 1, 1, 1};
    Keystone::Vector4 m_TrailEndColor{1, 1, 1, 1};
    int32_t m_LightMask = 1;
    int32_t m_RenderMask = 1;
    bool m_Collision = false;
    int32_t m_ColGroup = 1;
    int32_t m_ColMask = 1;

private:
    Keystone::Curve4 m_Curve;
};

// One particle, 56 bytes: position in full floats, the rest in half floats and bytes.
struct FiredParticleRecord
{
    float position[3];     // world space (emitter space in relative mode)
    uint16_t velocity[3];  // half, units per second
    uint16_t acceleration[3];
    uint16_t noise[3];     // current noise offset
    uint16_t noiseTarget[3];
    uint16_t lifetime;     // half, seconds
    uint16_t remaining;    // half, seconds; dead when not above 0
    uint16_t size;         // half, quad edge length
    uint16_t spin;         // half, radians per second
    uint16_t sizeOffset;   // half
    uint16_t angle;        // half, radians
    uint8_t color[4];      // 0..254
    uint8_t colorOffset[4]; // 0..254 (mesh effects keep their entity beside the pool instead)
};
static_assert(sizeof(FiredParticleRecord) == 56);

class FiredParticleInstance : public Keystone::RenderableEntityResourceInstance
{
    KS_PLUGIN_CLASS(FiredParticleInstance, Keystone::ClassKeys::FiredParticleInstance)
    KS_PROTOTYPE(FiredParticleInstance)

public:
    static constexpr float kFixedStep = 1.0f / 60.0f;

    FiredParticleInstance();
    ~FiredParticleInstance() override;

    int32_t GetPluginKind() const override { return Keystone::kPluginKindPassive; }
    const char* GetDescription() const override { return "FiredParticleInstance"; }
    void Declare(const char* key) override;
    // A spare an effect template takes from the cache starts over: empty pool, new running time.
    void onInit() override;
    bool IsReusableAsCopy() const override { return true; }

    void Update() override;
    bool onLoad() override;
    bool onUnload() override;
    void onAttach(Keystone::PluginNode* entity) override;
    void onDetach(Keystone::PluginNode* entity) override;
    void SetActive(bool active) override;
    void UpdateWorldBounds() override;

    // IRenderable: vertices are written in world space.
    const Keystone::Matrix4* GetWorldMatrix(Keystone::Matrix4& scratch) override;
    void Render() override;
    void DrawGeometry(int32_t part) override;

    // One frame step of dt seconds after the transform step (Update runs it with the frame
    // time); previous is the emitter's world position before that transform step.
    void Simulate(float dt, const Keystone::Vector3& previous);

    // --- Queries (tests, tools) -------------------------------------------------------------
    bool IsEnabled() const { return m_Enabled; }
    void SetEnabled(bool enabled) { m_Enabled = enabled; }
    int32_t GetPriority() const { return m_Priority; }
    uint32_t GetPoolSize() const { return m_poolSize; }
    uint32_t GetHighWater() const { return m_highWater; }
    uint32_t GetFirstVertex() const { return m_firstVertex; }
    float GetRunningTime() const { return m_runningTime; }
    void SetRunningTime(float seconds) { m_runningTime = seconds; }
    float GetEmitAccumulator() const { return m_emitAccumulator; }
    void SetEmitAccumulator(float particles) { m_emitAccumulator = particles; }
    float GetFixedAccumulator() const { return m_fixedAccumulator; }
    bool IsAlive(uint32_t slot) const { return slot < m_poolSize && m_alive[slot] != 0; }
    uint32_t CountAlive() const;
    const FiredParticleRecord* GetRecord(uint32_t slot) const
    {
        return slot < m_poolSize ? &m_pool[slot] : nullptr;
    }
    FiredParticleRecord* _GetRecord(uint32_t slot) { return slot < m_poolSize ? &m_pool[slot] : nullptr; }
    EffectEntity* GetEffectEntity(uint32_t slot) const
    {
        return slot < m_effects.size() ? m_effects[slot] : nullptr;
    }

private:
    friend class FiredParticle;
    FiredParticle* _Master() const;
    void _FreePool();
    // Stops every slot's effect entity at once and forgets it.
    void _StopEffects();
    void _StopEffect(uint32_t slot);
    void _ResetCounters();
    void _Spawn(uint32_t slot, FiredParticle& master, float f, const Keystone::Matrix3& rotation,
                const Keystone::Vector3& previous, const Keystone::Vector3& current, const Keystone::Vector3& inherit);
    // The relative-mode transform: the instance's local matrix under the owner's rotation and
    // position (identity without an entity owner).
    Keystone::Matrix4 _RelativeMatrix() const;

    uint8_t* m_alive = nullptr;
    FiredParticleRecord* m_pool = nullptr;
    uint32_t m_poolSize = 0;
    float m_fixedAccumulator = 0.0f;
    float m_runningTime = 0.0f;
    float m_emitAccumulator = 0.0f;
    uint32_t m_highWater = 0;
    uint32_t m_firstVertex = 0;
    bool m_Enabled = true;
    int32_t m_Priority = 0;
    bool m_runningTimeDrawn = false;
    // One entity per slot with a "MeshEffect" (empty otherwise).
    std::vector<EffectEntity*> m_effects;
};
