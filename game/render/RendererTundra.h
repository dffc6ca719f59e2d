// RendererTundra: the game's renderer, in the device renderer's place. On top of the engine
// renderer it registers the game's six render layers, owns the two shadow cameras and the shadow
// maps they fill, one dynamic vertex buffer the particle systems share frame by frame, the
// built-in colour textures, the named targets materials and post-processing share, the aspect
// setting, the floating texts (billboards) game code queues and the GUI elements anchored in the
// world, and the default frame drawn when no render script runs.
//
// What draws by stage (the map) asks GetStageBits and GetPassKind: within a frame they are the
// renderer's "Mask" and colour-write mode of the running "Render", so a render script draws the
// map as the default frame does.
//
// The billboard list is guarded by its own lock: game code queues texts from any thread. The
// world-GUI list belongs to the main thread and takes no lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernel/Lock.h"
#include "engine/kernel/Math.h"
#include "engine/render/dx9/RendererDX.h"
#include "game/actors/References.h"

namespace Keystone
{
class BaseTexture;
class Camera;
class Font;
class GUIBase;
class RenderBuffer;
class RenderTexture;
} // namespace Keystone

class RendererTundra : public Keystone::DX9::RendererDX
{
    KS_PLUGIN_CLASS(RendererTundra, "Renderer")

public:
    // Pass kinds: the colour-write modes of a "Render" (0 nothing, 1 all channels, 2 red only).
    static constexpr int32_t kPassNone = 0;
    static constexpr int32_t kPassColor = 1;
    static constexpr int32_t kPassDepth = 2;
    static constexpr int32_t kShadowCameraCount = 2;
    static constexpr int32_t kShadowTargetCount = 3;
    static constexpr uint32_t kDynamicVertexCount = 8192;
    static constexpr uint16_t kDynamicVertexMask = 105;
    static constexpr uint16_t kExtraVertexMask = 127;
    static constexpr int32_t kShaderCacheVersion = 20;
    static constexpr uint32_t kSceneStencilRef = 296;

    // Layer mask bits.
    static constexpr int32_t kLayerDefault = 1;
    static constexpr int32_t kLayerTransparent = 2;
    static constexpr int32_t kLayerShadowmap = 4;
    static constexpr int32_t kLayerAdditive = 8;
    static constexpr int32_t kLayerOccluded = 16;
    static constexpr int32_t kLayerPostAdditive = 32;
    static constexpr int32_t kLayerMinimap = 64;
    static constexpr int32_t kLayerBloom = 128;
    static constexpr int32_t kLayerDepth = 256;

    // A floating text: where it stands (it rises one unit a second), how long it has left, its
    // size, colour and font. It is fully opaque until its last second, then fades out linearly.
    struct Billboard
    {
        Keystone::Vector3 position;
        float remaining = 0.0f;
        float size = 0.0f;
        Keystone::Vector4 colour;
        Keystone::Font* font = nullptr;
        std::string text;

        float GetFade() const { return remaining < 1.0f ? remaining : 1.0f; }
    };

    // A GUI element anchored at a world point (the element is not owned and names the entry).
    struct WorldGUIEntry
    {
        Keystone::GUIBase* element = nullptr;
        Keystone::Vector3 position;
        float scale = 1.0f;
    };

    RendererTundra();
    ~RendererTundra() override;

    // The one game renderer, or null.
    static RendererTundra* Get() { return s_Instance; }

    void Declare(const char* key) override;
    const char* GetDescription() const override { return "RendererTundra"; }
    void onAllPluginsInit() override;
    void onPreUninit() override;
    void onInit() override;
    void Update() override;
    void RenderDefault() override;
    int32_t GetShaderCacheVersion() const override { return kShaderCacheVersion; }
    // Shadow camera 0 (near split) or 1 (far split, or the only one).
    Keystone::Camera* GetActiveCamera(int32_t index) const override;

    // --- Frame ------------------------------------------------------------------------------------
    // The frame's terrain step: the active map's terrain culls its blocks (no map: nothing).
    static void CullActiveTerrain();
    // The next count vertices of the shared dynamic buffer for this frame, locked for writing
    // (the caller unlocks the buffer), and the index of the first; null in the low-memory profile
    // or for more vertices than the buffer holds.
    void* AllocDynamicVertices(uint32_t count, uint32_t& first);
    Keystone::RenderBuffer* GetDynamicBuffer() const { return m_DynamicBuffer; }
    uint32_t GetNextDynamicVertex() const { return m_NextDynamicVertex; }
    // Shadow-map target 0 "Shadowmap", 1 "ShadowmapLQ", 2 "ShadowmapColor" (index as a byte).
    Keystone::RenderTexture* GetShadowmapTarget(int32_t index);
    // The render stage as a bit set and the pass kind: the running "Render"'s "Mask" and
    // colour-write mode within a frame; outside one, what SetStage left (nothing by default).
    static uint32_t GetStageBits();
    static int32_t GetPassKind();
    static void SetStage(uint32_t stageBits, int32_t passKind)
    {
        s_StageBits = stageBits;
        s_PassKind = passKind;
    }

    // --- "Rendering" script methods ----------------------------------------------------------------
    void RenderGUI();
    // Fits both shadow cameras to the scene camera's view and draws the "Shadowmap" layer into
    // the maps; nothing without shadow maps, a capable device, the targets, "SunLight" or a camera.
    void RenderShadowmaps();
    // Shadow camera 1 when index is non-zero, else 0, becomes the current scene's camera.
    void SetShadowmapCamera(int32_t index);
    // The stencil of the scene pass: every surface that passes the depth test writes it, a
    // "RenderOccluded" object the reference (its material switches the pass operation), any other
    // surface 0, so the marks left are those of what is finally seen, whatever the draw order.
    void SetSceneStencil();
    // The stencil of the occluded pass: draws only where the reference is greater than the mark,
    // that is, where no marked object was seen, and marks what it draws.
    void SetOccludedStencil();
    void RestoreStencil();
    // The two presets on any renderer (the game's frame and pictures drawn without the game's).
    static void ApplySceneStencil(Keystone::Renderer& renderer);
    static void ApplyOccludedStencil(Keystone::Renderer& renderer);
    // "Dev": copies the quality settings into the comparison attributes.
    void ComparisonCopy();

    // The shadow camera around the slice [a, b] (fractions of zFar) of the scene camera's view,
    // seen along the light's forward axis.
    static void FitShadowCamera(const Keystone::Camera& sceneCamera, Keystone::Camera& shadowCamera,
                                const Keystone::Quaternion& lightRotation, float a, float b);

    // --- Billboards and world GUI ---------------------------------------------------------------
    // Queues a floating text at a world point for duration seconds with the menu font (any
    // thread); returns that font. A text that is null, a duration that is not above 0 or a
    // non-finite value queues nothing.
    static Keystone::Font* AddBillboard(const Keystone::Vector3& position, const char* text,
                                        const Keystone::Vector4& colour, float duration, float size);
    // The queued texts, in the order they were queued (a copy taken under the lock).
    static std::vector<Billboard> GetBillboards();
    static void ClearBillboards();
    // The frame's ageing, once a frame whether or not anything is drawn: every billboard rises by
    // dt and loses dt of its time; those left with none are dropped.
    static void AgeBillboards(float dt);

    // Appends an anchored entry of scale 1 (the same element may be listed twice; each entry
    // is drawn). A null element is not listed.
    static void AddWorldGUI(const Keystone::Vector3& position, Keystone::GUIBase* element);
    // Moves the first entry of the element; nothing without one.
    static void SetWorldGUIPosition(Keystone::GUIBase* element, const Keystone::Vector3& position);
    // Removes the first entry of the element, keeping the others' order; nothing without one.
    static void RemoveWorldGUI(Keystone::GUIBase* element);
    static const std::vector<WorldGUIEntry>& GetWorldGUI() { return s_WorldGUI; }

    // Draws the billboards (ageing nothing) and then the anchored elements, facing the scene
    // camera, through the material "_infoBillboard"; nothing without a camera or that material.
    void DrawBillboards();

    const Keystone::Matrix4& GetLastBillboardWorld() const { return m_LastBillboardWorld; }

private:
    static void OnElementDestroyed(Keystone::GUIBase* element);
    void EnsureDynamicBuffer();
    void DeleteShadowCameras();
    // Takes this renderer's shadow maps away from the materials that read them between frames.
    static void ClearShadowInputs();
    Keystone::RenderTexture* ResolveTarget(Keystone::ResourceRef& target);
public:
    // Takes a device object that outlives the renderer off its lists (the colour and lookup
    // textures its manager ends later).
    static void ForgetDeviceObject(Keystone::PluginNode* node);

private:
    // The lower of the device's vertex and pixel shader models, after "MaxShaderModel".
    uint8_t GetShaderModel() const;
    void CreateColorTextures();
    static void ApplyStencilPreset(Keystone::Renderer& renderer, int32_t frontFunc, int32_t passOp);

    static inline RendererTundra* s_Instance = nullptr;
    static inline uint32_t s_StageBits = 0;
    static inline int32_t s_PassKind = 0;
    static inline Keystone::ICriticalSection s_BillboardLock;
    static inline std::vector<Billboard> s_Billboards;
    static inline std::vector<WorldGUIEntry> s_WorldGUI;

    Keystone::Camera* m_ShadowCameras[kShadowCameraCount] = {};
    Keystone::ResourceRef m_ShadowTargets[kShadowTargetCount];
    Keystone::RenderBuffer* m_DynamicBuffer = nullptr;
    uint32_t m_NextDynamicVertex = 0;
    Keystone::ResourceRef m_ColorDepthTarget;
    Keystone::ResourceRef m_RefractionTarget;
    Keystone::ResourceRef m_ColorTextures[3];
    Keystone::Matrix4 m_LastBillboardWorld;

    // "Dev".
    bool m_EnableComparison = false;
    int32_t m_CompShaderModel = 3;
    int32_t m_CompShaderQuality = 2;
    bool m_CompEnableBloom = false;
    bool m_CompEnableColorCorrection = false;
    bool m_CompEnableOutlines = false;
    bool m_CompEnableShadows = false;
    bool m_CompEnableShadowSplits = false;
    bool m_CompEnableGrass = false;
};
