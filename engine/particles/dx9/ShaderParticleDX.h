// Keystone::DX9::ShaderParticleDX and ShaderParticleInstanceDX: the shader particles of the
// device back end. A resource holds instances of the two built-in particle shaders
// ("internal/ShaderParticleDX/VS" and "/PS", made in the shader manager by the first load in the
// run) and a constant buffer; drawing an instance uploads ten vertex registers from c20 and draws
// "NumParticles" quads of the particle manager's shared buffers.
//
// Vertex registers (x, y, z, w):
//   c20 partUV                          UVOffset.xy, UVScale.xy
//   c21 partSpeed_Life                  Speed.xyz, LifeTime.x
//   c22 partAcceleration_RotSpeed       Acceleration.xyz, RotSpeed
//   c23 partRange_Time                  CreationRange.xyz, the instance's time
//   c24 partStartColor                  StartColor
//   c25 partEndColor                    EndColor
//   c26 partColorRandom                 ColorRandom
//   c27 partSpeedRandom_StartSize       SpeedRandom.xyz, Size.x
//   c28 partAccelerationRandom_EndSize  AccelerationRandom.xyz, Size.y
//   c29 partRotSpeedRandom_Empty        RotSpeedRand, 0, 0, 0
#pragma once

#include <cstdint>
#include <string>

#include "engine/particles/ShaderParticle.h"

namespace Keystone
{
class ShaderConstantBuffer;
class ShaderInstance;
} // namespace Keystone

namespace Keystone::DX9
{

class ShaderParticleInstanceDX;

class ShaderParticleDX : public ShaderParticle
{
    KS_PLUGIN_CLASS(ShaderParticleDX, "ShaderParticle")
    KS_PROTOTYPE(ShaderParticleDX)

public:
    static constexpr const char* kVertexShaderName = "internal/ShaderParticleDX/VS";
    static constexpr const char* kPixelShaderName = "internal/ShaderParticleDX/PS";
    static constexpr int32_t kConstantRegister = 20;
    static constexpr int32_t kConstantRegisters = 10;
    static constexpr int32_t kConstantBufferSize = 177; // rounded up to 192 by the buffer
    static constexpr uint32_t kFeatureBillboardY = 0;    // vertex feature bit
    static constexpr uint32_t kFeatureTexture = 0;       // pixel feature bit

    ~ShaderParticleDX() override;

    const char* GetDescription() const override { return "ShaderParticleDX"; }
    bool onLoad() override;
    bool onUnload() override;

    // Uploads the instance's constants and draws its particles.
    virtual void Render(ShaderParticleInstanceDX* instance);

    // The ten registers from c20 for the instance's time.
    void FillConstants(float time, float out[kConstantRegisters][4]) const;

    ShaderInstance* GetVertexShader() const { return m_VertexShader; }
    ShaderInstance* GetPixelShader() const { return m_PixelShader; }
    ShaderConstantBuffer* GetConstants() const { return m_Constants; }

    // The built-in particle shader text (inflated from the program's compressed block).
    static std::string GetBuiltinSource();
    // The feature-name lists of the two stages: bit 0 is the first name.
    static const char* const* GetVertexFeatureNames();
    static const char* const* GetPixelFeatureNames();

private:
    // Makes the two built-in shaders in the shader manager unless they are there already.
    static void CreateBuiltinShaders();
    void ReleaseConstants();

    ShaderInstance* m_VertexShader = nullptr;
    ShaderInstance* m_PixelShader = nullptr;
    ShaderConstantBuffer* m_Constants = nullptr;
};

class ShaderParticleInstanceDX : public ShaderParticleInstance
{
    KS_PLUGIN_CLASS(ShaderParticleInstanceDX, "ShaderParticleInstance")
    KS_PROTOTYPE(ShaderParticleInstanceDX)

public:
    const char* GetDescription() const override { return "ShaderParticleInstanceDX"; }
    // A spare handed out again starts its system from the beginning.
    void onInit() override;

    // Advances the time by the application's scaled frame time, takes the resource's masks.
    void Update() override;
    // Draws through the resource once the instance is loaded.
    void Render() override;

    float GetTime() const { return m_Time; }
    void SetTime(float seconds) { m_Time = seconds; }

protected:
    // Its clock advances every frame.
    bool _RestsBetweenChanges() const override { return false; }

private:
    float m_Time = 0.0f;
};

} // namespace Keystone::DX9
