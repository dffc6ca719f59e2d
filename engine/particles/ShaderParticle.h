// Keystone::ShaderParticle and Keystone::ShaderParticleInstance: particle systems that the GPU
// computes whole. Every particle's position, size and colour come from a built-in vertex shader
// fed with the instance's running time and the particle's random value, so a system costs one
// constant upload and its indexed draws; nothing is simulated on the CPU. The device back end's
// forms (dx9/ShaderParticleDX.h) draw.
#pragma once

#include <cstdint>

#include "engine/geometry/RenderableInstance.h"
#include "engine/kernel/Math.h"

namespace Keystone
{

class BaseTexture;

class ShaderParticle : public EntityResource
{
    KS_PLUGIN_CLASS(ShaderParticle, "ShaderParticle")
    KS_PROTOTYPE(ShaderParticle)

public:
    static constexpr int32_t kMaxParticles = 131072;

    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetDescription() const override { return "ShaderParticleBase"; }
    const char* GetInstanceClassKey() const override { return "ShaderParticleInstance"; }
    void Declare(const char* key) override;
    void GetBoundingBox(float box[6]) override;

    // The bound texture when it is ready to draw, else null.
    BaseTexture* GetReadyTexture() const;

    int32_t GetNumParticles() const { return m_NumParticles; }
    int32_t GetBlendMode() const { return m_BlendMode; }
    bool GetAlphaTest() const { return m_AlphaTest; }
    bool GetZWrite() const { return m_ZWrite; }
    bool GetBillboardY() const { return m_BillboardY; }
    const Vector2& GetUVOffset() const { return m_UVOffset; }
    const Vector2& GetUVScale() const { return m_UVScale; }
    const Vector3& GetSpeed() const { return m_Speed; }
    const Vector3& GetAcceleration() const { return m_Acceleration; }
    const Vector2& GetLifeTime() const { return m_LifeTime; }
    const Vector2& GetParticleSize() const { return m_Size; }
    float GetRotSpeed() const { return m_RotSpeed; }
    const Vector4& GetStartColor() const { return m_StartColor; }
    const Vector4& GetEndColor() const { return m_EndColor; }
    const Vector3& GetCreationRange() const { return m_CreationRange; }
    const Vector3& GetSpeedRandom() const { return m_SpeedRandom; }
    const Vector3& GetAccelerationRandom() const { return m_AccelerationRandom; }
    const Vector4& GetColorRandom() const { return m_ColorRandom; }
    float GetRotSpeedRand() const { return m_RotSpeedRand; }
    int32_t GetLightMask() const { return m_LightMask; }
    int32_t GetRenderMask() const { return m_RenderMask; }

    void SetTextureCB(const SValue& value, uint32_t index);
    // Clamps to 0..131,072 (no reload: the shared buffers hold every particle).
    void SetNumParticlesCB(const SValue& value, uint32_t index);

protected:
    ILoadable* m_Texture = nullptr;
    int32_t m_NumParticles = 0;
    int32_t m_BlendMode = 0;
    bool m_AlphaTest = false;
    bool m_ZWrite = false;
    bool m_BillboardY = false;
    Vector2 m_UVOffset;
    Vector2 m_UVScale{1, 1};
    Vector3 m_Speed;
    Vector3 m_Acceleration;
    Vector2 m_LifeTime{1, 1};
    Vector2 m_Size{1, 1};
    float m_RotSpeed = 0.0f;
    Vector4 m_StartColor{1, 1, 1, 1};
    Vector4 m_EndColor{1, 1, 1, 1};
    Vector3 m_CreationRange;
    Vector3 m_SpeedRandom;
    Vector3 m_AccelerationRandom;
    Vector4 m_ColorRandom;
    float m_RotSpeedRand = 0.0f;
    int32_t m_LightMask = 1;
    int32_t m_RenderMask = 1;
};

class ShaderParticleInstance : public RenderableEntityResourceInstance
{
    KS_PLUGIN_CLASS(ShaderParticleInstance, "ShaderParticleInstance")
    KS_PROTOTYPE(ShaderParticleInstance)

public:
    const char* GetDescription() const override { return "ShaderParticleInstanceBase"; }

    // The base draws nothing; the device form draws through its resource.
    void Render() override {}
    void DrawGeometry(int32_t) override {}
    void onAttach(PluginNode* entity) override;
    void onDetach(PluginNode* entity) override;
    void UpdateWorldBounds() override;
    bool IsReusableAsCopy() const override { return true; }

protected:
    // The shader moves the particles: the instance's step only follows its owner.
    bool _RestsBetweenChanges() const override { return true; }
};

} // namespace Keystone
