// Keystone::SkinModelInstance and SkinModelInstanceCal: the per-entity side of a skinned
// model. An instance plays and blends animations in channels on its own Cal3D models (one
// per level of detail), runs the animation callbacks, follows the global level of detail,
// answers bone queries for attachments and is drawn with GPU palettes or CPU skinning.
// SkinModelInstance is the abstract instance (empty answers); SkinModelInstanceCal stands in
// for it under the same class key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/geometry/RenderableInstance.h"
#include "engine/geometry/SkinModel.h"
#include "engine/kernel/FastCast.h"
#include "engine/kernel/Lock.h"

class CalModel;

namespace Keystone
{

namespace Detail
{
class SkinMixer;
}

struct AnimationChannel
{
    static constexpr uint8_t kNew = 0;
    static constexpr uint8_t kFadingIn = 1;
    static constexpr uint8_t kPlaying = 2;
    static constexpr uint8_t kFadingOut = 3;
    static constexpr uint8_t kFinished = 4;
    static constexpr uint8_t kModePlay = 1;  // replace
    static constexpr uint8_t kModeBlend = 2; // average

    int32_t animation = -1;
    float delay = 0.0f;
    float time = 0.0f;
    float fullWeight = 0.0f;
    float endTime = 0.0f; // fade out: when the weight reaches 0; blend: seconds left of the blend
    float blendTarget = 0.0f;
    float fadeInTime = 0.0f;
    float fadeOutTime = 0.0f;
    float weight = 0.0f;
    uint8_t state = kNew;
    uint8_t mode = kModePlay;
    uint8_t loop = 0;
};

// Where one submesh went in the shared software-skinning rings at its last draw.
struct SkinSubmeshDraw
{
    int32_t indexStart = 0;
    int32_t indexCount = 0;
    int32_t vertexStart = 0;
    int32_t vertexCount = 0;
};

constexpr int kSkinSoftwareMeshes = 8;
constexpr int kSkinSoftwareSubmeshes = 16;

class SkinModelInstance : public RenderableEntityResourceInstance
{
    KS_PLUGIN_CLASS(SkinModelInstance, "SkinModelInstance")
    KS_PROTOTYPE(SkinModelInstance)

public:
    SkinModelInstance();

    const char* GetDescription() const override { return "SkinModelInstanceBase"; }
    void Declare(const char* key) override;
    void Update() override;
    bool onLoad() override;
    void onAttach(PluginNode* entity) override;
    void onDetach(PluginNode* entity) override;

    virtual uint8_t GetLod() { return 0; }
    virtual int GetAnim(const char* name) { return -1; }
    virtual void PlayAnim(int animation, float fadeTime, int flags, float delay) {}
    virtual void BlendAnim(int animation, float weight, float fadeTime, int flags, float delay) {}
    virtual void StopAnim(int animation, float fadeTime, float delay) {}
    virtual void StopAllAnims(float fadeTime, float delay) {}
    virtual float GetAnimTime(int animation) { return 0.0f; }
    virtual float GetAnimDuration(int animation) { return 0.0f; }
    virtual void SetTimeFactor(float factor) { m_TimeFactor = factor; }
    virtual void SetAnimationTimeFactor(int animation, float factor);
    virtual int GetAnimCount() { return 0; }
    virtual std::string GetAnimName(int animation) { return {}; }
    virtual int GetBoneCount() { return 0; }
    virtual int GetBoneId(const char* name) { return -1; }
    virtual bool GetBoneTransform(int bone, Vector3* position, Quaternion* rotation) { return false; }
    virtual bool GetBoneBoxCorners(int bone, Vector3 corners[8]) { return false; }
    virtual bool GetBoneBoundingBox(int bone, Vector3& minimum, Vector3& maximum) { return false; }
    virtual void UploadBonePalette() {}

    float GetTimeFactor() const { return m_TimeFactor; }
    float GetAnimationTimeFactor(int animation) const;
    int32_t GetMeshRenderFlags() const { return m_MeshRenderFlags; }
    void SetMeshRenderFlags(int32_t flags) { m_MeshRenderFlags = flags; }
    ILoadable* GetMaterial() const { return m_Material; }
    void SetMaterialCB(const SValue& value, uint32_t index);

protected:
    SkinModel* _Model() const { return FastCast<SkinModel>(GetMaster()); }

    float m_TimeFactor = 1.0f;
    std::vector<float> m_AnimationTimeFactors;
    int32_t m_MeshRenderFlags = -1;
    ILoadable* m_Material = nullptr;
};

class SkinModelInstanceCal : public SkinModelInstance
{
    KS_PLUGIN_CLASS(SkinModelInstanceCal, "SkinModelInstance")
    KS_PROTOTYPE(SkinModelInstanceCal)

public:
    SkinModelInstanceCal();
    ~SkinModelInstanceCal() override;

    const char* GetDescription() const override { return "SkinModelInstanceCal"; }
    void onInit() override;
    void Update() override;
    bool onLoad() override;
    bool onUnload() override;
    void onAttach(PluginNode* entity) override;
    void onDetach(PluginNode* entity) override;
    void SetActive(bool active) override;
    void UpdateWorldBounds() override;
    void UploadBonePalette() override;

    // IRenderable
    void Render() override;
    void DrawGeometry(int32_t part) override;

    uint8_t GetLod() override { return m_Lod; }
    int GetAnim(const char* name) override;
    void PlayAnim(int animation, float fadeTime, int flags, float delay) override;
    void BlendAnim(int animation, float weight, float fadeTime, int flags, float delay) override;
    void StopAnim(int animation, float fadeTime, float delay) override;
    void StopAllAnims(float fadeTime, float delay) override;
    float GetAnimTime(int animation) override;
    float GetAnimDuration(int animation) override;
    int GetAnimCount() override;
    std::string GetAnimName(int animation) override;
    int GetBoneCount() override;
    int GetBoneId(const char* name) override;
    bool GetBoneTransform(int bone, Vector3* position, Quaternion* rotation) override;
    bool GetBoneBoxCorners(int bone, Vector3 corners[8]) override;
    bool GetBoneBoundingBox(int bone, Vector3& minimum, Vector3& maximum) override;

    // --- Internal steps (public for the drawing code, the manager and the tests) -----------
    bool LoadLod(int lod);
    // One frame of animation of the given length (before the time factors).
    void _UpdateAnimation(float seconds);
    void _SetLod(int lod);
    void _UpdateBonePalettes(bool allMeshes);

    const std::vector<AnimationChannel>& GetChannels() const { return m_Channels; }
    CalModel* GetCalModel(int lod) const { return m_Models[lod & 3]; }
    Detail::SkinMixer* GetMixer(int lod) const;
    // The palette of hardware mesh i of the current LOD (12 floats per bone: three rows of
    // rotation and translation), null when there is none.
    const float* GetPalette(int mesh) const;
    bool IsPaletteValid() const { return m_PaletteValid; }
    int32_t GetDrawnMeshMask() const { return m_DrawnMeshMask; }
    const SkinSubmeshDraw& GetSoftwareDraw(int lod, int mesh, int submesh) const
    {
        return m_SoftwareDraws[lod & 3][mesh][submesh];
    }

private:
    SkinModelCal* _Cal() const { return FastCast<SkinModelCal>(GetMaster()); }
    bool _IsLoadedWithModel() const;
    void _RunAnimation(int animation, float fadeTime, float weight, uint8_t mode, int flags, float delay);
    void _StopChannel(int animation, float fadeTime, float delay);
    bool _UpdateChannel(AnimationChannel& channel, float dt);
    void _ApplyChannel(Detail::SkinMixer* mixer, const AnimationChannel& channel, float weight);
    void _SetMixerWeight(Detail::SkinMixer* mixer, const AnimationChannel& channel, float weight);
    // Queues the scripts of the channel's callbacks of that kind (timed ones with a time in
    // (from, to]); _UpdateAnimation runs them after the channel pass.
    void _RunCallbacks(const AnimationChannel& channel, uint8_t kind, float from, float to);
    void _RunPendingScripts();
    void _AdvanceChannels(float seconds);
    // The model of one LOD and its palettes (a build that failed leaves nothing behind).
    void _FreeLodModel(int lod);
    void _FreeModels();
    void _RenderSoftware(SkinModelCal* model, ILoadable* material);
    void _DrawPart(ILoadable* material, int32_t part);
    // The palettes of a frame's pose are made when first read (drawn, uploaded or asked for),
    // so that a model the camera does not see costs none: the pose of m_PendingLod's skeleton,
    // for the meshes of m_PendingMeshes. Made before that skeleton moves again or is replaced.
    void _MakePendingPalettes();
    // Whether the frame's palettes can wait (the skeleton of the LOD is drawn from hardware
    // meshes); the same outcome as _UpdateBonePalettes(false) otherwise.
    void _DeferBonePalettes();
    bool _CanDeferPalettes();

    ICriticalSection m_ChannelLock;
    std::vector<AnimationChannel> m_Channels;
    CalModel* m_Models[kSkinLods] = {};
    std::vector<std::vector<float>> m_Palettes[kSkinLods];
    SkinSubmeshDraw m_SoftwareDraws[kSkinLods][kSkinSoftwareMeshes][kSkinSoftwareSubmeshes];
    int32_t m_DrawnMeshMask = 0;
    uint8_t m_Lod = 0;
    bool m_PaletteValid = false;
    bool m_PalettesPending = false;
    uint8_t m_PendingLod = 0;
    int32_t m_PendingMeshes = 0;
    // Per LOD: whether a submesh of the model keeps vertices of its own (springs), which the
    // library's physique and spring steps update each frame; without one those steps do nothing.
    bool m_KeepsVertices[kSkinLods] = {};
    bool m_ReportedSoftwareLimit = false;
    std::vector<std::string> m_PendingScripts;
};

} // namespace Keystone
