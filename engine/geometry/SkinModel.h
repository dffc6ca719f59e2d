// Keystone::SkinModel and SkinModelCal: the skinned model resources of the "SkinModel"
// section. A model is read from a text model description naming Cal3D skeleton, mesh and
// animation files; up to four levels of detail ("File", "Lod1File".."Lod3File") each hold a
// complete Cal3D core model with its own GPU-skinning vertex and index buffers, built once at
// load. SkinModel is the abstract resource (every query answers empty); SkinModelCal stands
// in for it under the same class key and does the work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernel/Lock.h"
#include "engine/kernel/String.h"
#include "engine/resources/EntityResource.h"

#include <cal3d/coreskeleton.h>

class CalCoreModel;
class CalHardwareModel;

namespace Keystone
{

class RenderBuffer;

constexpr int kSkinLods = 4;
// Bones one hardware mesh may use: the palette's extent in shader constants.
constexpr int kSkinPaletteBones = 48;
constexpr uint32_t kSkinPaletteEntryBytes = 48;

struct AnimationCallback
{
    static constexpr uint8_t kTimed = 1;
    static constexpr uint8_t kOnEnd = 2;
    static constexpr uint8_t kOnLoop = 3;

    std::string script;
    uint8_t kind = kTimed;
    float time = 0.0f; // seconds into the animation (timed callbacks)
};

struct SkinHardwareMesh
{
    int32_t baseVertex = 0;
    int32_t startIndex = 0;
    uint16_t faceCount = 0;
    uint16_t vertexCount = 0;
    uint8_t boneCount = 0;
};

class SkinModel : public EntityResource
{
    KS_PLUGIN_CLASS(SkinModel, "SkinModel")
    KS_PROTOTYPE(SkinModel)

public:
    using CallbackList = std::vector<AnimationCallback>;

    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetDescription() const override { return "SkinModelResourceBase"; }
    const char* GetInstanceClassKey() const override { return "SkinModelInstance"; }
    void Declare(const char* key) override;

    bool onLoad() override;
    bool onUnload() override;

    virtual int GetAnimationId(int lod, const char* name) { return -1; }
    virtual float GetAnimationDuration(int lod, int animation) { return 0.0f; }
    virtual int GetAnimationCount(int lod) { return 0; }
    virtual std::string GetAnimationName(int lod, int animation) { return {}; }
    virtual int GetBoneCount(int lod) { return 0; }
    virtual int GetBoneId(int lod, const char* name) { return -1; }
    virtual void GetBuffers(RenderBuffer** vertexBuffer, RenderBuffer** indexBuffer);
    // The LOD's bind-pose positions (3 floats each, in the picking axes) and their count.
    virtual const float* GetVertexPositions(uint32_t& count, int lod);
    // The LOD's index copy (the indices its positions pair with); flags is 0.
    virtual const uint16_t* GetIndexData(uint32_t& count, uint32_t& flags, int lod = 0);

    // The callbacks of an animation of a LOD (null outside the table).
    const CallbackList* GetCallbacks(int lod, int animation) const;
    void _AddCallbackToList(int lod, int animation, uint8_t kind, float time, const std::string& script);

    int32_t GetInitialAnimation() const { return m_InitialAnimation; }
    const String& GetLodFile(int lod) const;
    ILoadable* GetMaterial() const { return m_Material; }

    void SetFileCB(const SValue& value, uint32_t index);
    void SetLod1FileCB(const SValue& value, uint32_t index);
    void SetLod2FileCB(const SValue& value, uint32_t index);
    void SetLod3FileCB(const SValue& value, uint32_t index);
    void SetMaterialCB(const SValue& value, uint32_t index);

protected:
    void _FreeCallbacks();

    std::vector<CallbackList> m_Callbacks[kSkinLods];
    String m_File;
    String m_Lod1File;
    String m_Lod2File;
    String m_Lod3File;
    ILoadable* m_Material = nullptr;
    int32_t m_InitialAnimation = -1;
    int32_t m_LightMask = 1;
    int32_t m_RenderMask = 1;
};

class SkinModelCal : public SkinModel
{
    KS_PLUGIN_CLASS(SkinModelCal, "SkinModel")
    KS_PROTOTYPE(SkinModelCal)

public:
    SkinModelCal();
    ~SkinModelCal() override;

    const char* GetDescription() const override { return "SkinModelResourceCal"; }
    void Declare(const char* key) override;

    bool onLoad() override;
    bool onUnload() override;
    void GetBoundingBox(float box[6]) override;
    bool IntersectRay(EntityResourceInstance* instance, const Vector3& start, const Vector3& end,
                      float* fraction) override;

    int GetAnimationId(int lod, const char* name) override;
    float GetAnimationDuration(int lod, int animation) override;
    int GetAnimationCount(int lod) override;
    std::string GetAnimationName(int lod, int animation) override;
    int GetBoneCount(int lod) override;
    int GetBoneId(int lod, const char* name) override;
    void GetBuffers(RenderBuffer** vertexBuffer, RenderBuffer** indexBuffer) override;
    const float* GetVertexPositions(uint32_t& count, int lod) override;
    const uint16_t* GetIndexData(uint32_t& count, uint32_t& flags, int lod = 0) override;
    // The palette entry of each vertex's first bone (within its hardware mesh), as the vertex
    // buffer holds it: what one-bone skinned drawing moves the vertex by. Parallel to the
    // positions; null while the LOD is not built.
    const uint8_t* GetVertexBones(uint32_t& count, int lod) const;

    // --- What instances and drawing read ---------------------------------------------------
    // Held while a LOD's hardware model is built or read, meshes attach, or a LOD is dropped.
    ICriticalSection& GetLock() { return m_Lock; }
    CalCoreModel* GetCoreModel(int lod) const { return m_Lods[lod & 3].coreModel; }
    CalHardwareModel* GetHardwareModel(int lod) const { return m_Lods[lod & 3].hardwareModel; }
    RenderBuffer* GetVertexBuffer(int lod) const { return m_Lods[lod & 3].vertexBuffer; }
    RenderBuffer* GetIndexBuffer(int lod) const { return m_Lods[lod & 3].indexBuffer; }
    const std::vector<SkinHardwareMesh>& GetHardwareMeshes(int lod) const { return m_Lods[lod & 3].meshes; }
    bool HasLod(int lod) const { return m_Lods[lod & 3].coreModel != nullptr; }
    float GetScale() const { return m_Scale; }

    // --- Loading steps (the description's lines) --------------------------------------------
    bool _LoadLodModel(int lod, const std::string& file);
    void _LoadMesh(const std::string& path, int lod);
    void _LoadSkeleton(const std::string& path, int lod);
    void _LoadAnimSkeleton(const std::string& path, int lod);
    void LoadAnimation(const std::string& text, int lod, bool retarget);
    void _AddCallback(const std::string& animation, int kind, float time, const std::string& script, int lod);
    void _SetScale(float scale) { m_Scale = scale; }

private:
    struct Lod
    {
        CalCoreSkeletonPtr animSkeleton;
        CalCoreModel* coreModel = nullptr;
        CalHardwareModel* hardwareModel = nullptr;
        RenderBuffer* vertexBuffer = nullptr;
        RenderBuffer* indexBuffer = nullptr;
        std::vector<SkinHardwareMesh> meshes;
        std::vector<float> positions;
        std::vector<uint8_t> bones;    // each vertex's first palette entry
        std::vector<uint16_t> indices; // what the index buffer holds
    };

    CalCoreModel* _LoadedCore(int lod) const;
    bool _ReadFile(const std::string& path, std::string& bytes);
    // A checked skeleton from the file; null (reported) when it is refused.
    CalCoreSkeletonPtr _ReadSkeleton(const std::string& path);
    bool _BuildLod(int lod);
    void _FreeLod(int lod);

    ICriticalSection m_Lock;
    Lod m_Lods[kSkinLods];
    float m_Scale = 1.0f;
    float m_Box[6] = {};
};

} // namespace Keystone
