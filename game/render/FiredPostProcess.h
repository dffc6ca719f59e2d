// FiredPostProcess: the game's post-process chain in the base chain's place. After the scene,
// "Resolve" copies the picture into the chain's input; "Render" then runs bloom (a bright pass
// and a blur between two half-size targets), depth of field at the highest quality, and the
// final pass that maps every colour through the colour-correction lookup volume and adds the
// ambient-occlusion input.
//
// The lookup volume (32 x 32 x 32 cells, "PP/CC_Tex") is built on the processor from the current
// map's colour-correction preset, with the preset's bloom values. Presets may change on any
// thread (loaders among them): a change only marks the volume, and the main thread rebuilds it
// before the chain's next run.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/kernel/Lock.h"
#include "engine/render/ColorCorrection.h"
#include "engine/render/PostProcess.h"
#include "game/actors/References.h"

namespace Keystone
{
class BaseTexture;
class DynamicTexture;
class RenderTexture;
class Shader;
class TextureImage;
} // namespace Keystone

class FiredPostProcess : public Keystone::PostProcess
{
    KS_PLUGIN_CLASS(FiredPostProcess, "PostProcess")

public:
    // Shader feature bits of the post-process shaders.
    enum Feature : uint32_t
    {
        THRESHOLD,
        BLUR,
        FINAL_MIX,
        COPY,
        COLOR_CORRECTION,
        AMBIENT_OCCLUSION,
        TEST
    };
    static const char* const kFeatureNames[];

    // The ten shaders, in the order they are held.
    enum ShaderSlot : int32_t
    {
        HDR_VS,
        HDR_PS,
        CC_VS,
        CC_PS,
        COMPARISON_VS,
        COMPARISON_PS,
        AO_VS,
        AO_PS,
        DOF_VS,
        DOF_PS,
        SHADER_COUNT
    };
    // The eleven named targets.
    enum TargetSlot : int32_t
    {
        BLUR0,
        BLUR1,
        RT,
        BLOOM,
        CC,
        DEPTH,
        COLOR_DEPTH,
        COLOR_DEPTH2,
        COLOR_DEPTH3,
        COMPARISON,
        CC_TEX,
        TARGET_COUNT
    };
    static constexpr int32_t kBloomRegister = 9;
    static constexpr int32_t kDOFRegister = 20;
    static constexpr uint32_t kTableSide = Keystone::kColorCorrectionTableSize;

    FiredPostProcess();
    ~FiredPostProcess() override;

    // The one game post-process, or null.
    static FiredPostProcess* Get() { return s_Instance; }

    const char* GetDescription() const override { return "Post Process Fired Interface"; }
    void Declare(const char* key) override;
    void onAllPluginsInit() override;
    void onPreUninit() override;

    bool IsInitialized() const override { return m_Initialized; }
    // Marks the lookup volume for a rebuild; on the main thread it is rebuilt at once.
    void UpdateColorCorrection() override;
    // The main thread's rebuild, when marked.
    void RebuildColorCorrectionIfChanged();

    // --- Script methods ----------------------------------------------------------------------------
    void Resolve();
    void Render();
    void TestPS3(const Keystone::SValue& texture);
    void CopyComparison();
    void RenderComparison();
    // value with no speed or speed 0: at once; else the chain moves toward value by speed a run.
    void SetDOFFocalPlane(float value, float speed);
    void SetDOFFactor(float value, float speed);
    void SetEnableColorCorrection(bool on);
    void SetEnableColorCorrectionCB(const Keystone::SValue& value, uint32_t index);

    bool IsBloomEnabled() const { return m_EnableBloom; }
    bool IsColorCorrectionEnabled() const { return m_EnableColorCorrection; }
    bool IsAOEnabled() const { return m_EnableAO; }
    bool IsDOFEnabled() const { return m_EnableDOF; }
    int32_t GetBloomPasses() const { return m_BloomPasses; }
    float GetBloomFactor() const { return m_BloomFactor; }
    float GetBloomIntensity() const { return m_BloomIntensity; }
    float GetBloomSize() const { return m_BloomSize; }
    float GetBloomThreshold() const { return m_BloomThreshold; }
    float GetDOFFocalPlane() const { return m_DOFFocalPlane; }
    float GetDOFFactor() const { return m_DOFFactor; }

    Keystone::RenderTexture* GetDepthTarget() { return ResolveTarget(DEPTH); }
    Keystone::RenderTexture* ResolveTarget(TargetSlot slot);
    Keystone::Shader* GetShader(ShaderSlot slot) const { return m_Shaders[slot]; }
    // The lookup volume as bytes: 32 x 32 x 32 cells of (blue, green, red, 255), red along x.
    std::vector<uint8_t> GetColorCorrectionTable() const;
    uint32_t GetColorCorrectionBuilds() const { return m_Builds.load(); }
    Keystone::DynamicTexture* GetLookupTexture() const { return m_LookupTexture; }

private:
    void EnsureShaders();
    void BuildColorCorrection();
    void SwitchOffForMissingTargets();
    void FullScreenDraw();
    void Bind(ShaderSlot slot, uint64_t features);
    void UnbindTextures();
    void SetRegister(int32_t reg, float x, float y, float z, float w);
    void LoadShaders(ShaderSlot vertex, ShaderSlot pixel);
    uint8_t GetShaderModel() const;
    void BloomPasses(Keystone::BaseTexture* source);
    Keystone::BaseTexture* DepthOfField(Keystone::BaseTexture* source);

    static inline FiredPostProcess* s_Instance = nullptr;

    // Attributes.
    bool m_EnableBloom = false;
    bool m_EnableColorCorrection = false;
    bool m_EnableAO = false;
    bool m_EnableDOF = false;
    float m_BloomThreshold = 0.4f;
    float m_BloomPersistence = 0.4f;
    int32_t m_BloomPasses = 6;
    float m_BloomFactor = 1.0f;
    float m_BloomIntensity = 1.0f;
    float m_BloomSize = 1.0f;
    float m_DOFFocalPlane = 16.0f;
    float m_DOFFactor = 0.0f;
    float m_DOFFocalPlaneFactor = 1.0f;
    float m_DOFScreenFactor = 1.0f;

    bool m_Initialized = false;
    bool m_ChainRan = false;
    Keystone::Shader* m_Shaders[SHADER_COUNT] = {};
    Keystone::ResourceRef m_Targets[TARGET_COUNT];
    Keystone::TextureImage* m_LookupImage = nullptr;
    Keystone::DynamicTexture* m_LookupTexture = nullptr;
    Keystone::ColorCorrectionLayer m_Layers[Keystone::kColorCorrectionLayers];
    float m_FocalPlaneTarget = 0.0f;
    float m_FocalPlaneSpeed = 0.0f;
    float m_FactorTarget = 0.0f;
    float m_FactorSpeed = 0.0f;

    std::thread::id m_MainThread;
    std::atomic<bool> m_VolumeChanged{false};
    std::atomic<uint32_t> m_Builds{0};
    mutable Keystone::ICriticalSection m_UploadLock;
};
