// RendererTundra: the game's renderer, in the place of the device renderer. What stands so far:
// once a frame, before the frame is drawn, it has the active map's terrain cull its blocks
// against the camera; it publishes the current render stage (a bit set the map draws by) and
// the pass kind (1: colour pass), which its default frame sets for every pass; it keeps the
// records of its two shadow maps; it keeps the floating texts (billboards) game code queues and
// the GUI elements anchored in the world (health bars), ages the billboards each frame and runs
// the anchored elements.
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

namespace Keystone
{
class BaseTexture;
class GUIBase;
} // namespace Keystone

class RendererTundra : public Keystone::DX9::RendererDX
{
    KS_PLUGIN_CLASS(RendererTundra, "Renderer")

public:
    static constexpr int32_t kPassColor = 1;
    static constexpr int32_t kShadowMapCount = 2;

    // One shadow map: its texture, whether it was drawn this frame, the shadow camera.
    struct ShadowMapRecord
    {
        Keystone::BaseTexture* texture = nullptr;
        bool ready = false;
        Keystone::Matrix4 view;
        Keystone::Matrix4 projection;
    };

    // A floating text: where it stands (it rises one unit a second), how long it has left, its
    // size and colour. It is fully opaque until its last second, then fades out linearly.
    struct Billboard
    {
        Keystone::Vector3 position;
        float remaining = 0.0f;
        float size = 0.0f;
        Keystone::Vector4 colour;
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

    void Update() override;
    // The default frame: the back buffer cleared, then the main render scene in its colour passes,
    // one per layer ("Default", "Occluded", "Transparent", "Additive", "Post-Additive"), each
    // published as the render stage so that what draws by stage (the map) knows which one runs.
    void RenderDefault() override;

    // The frame's terrain step: the active map's terrain culls its blocks (no map: nothing).
    static void CullActiveTerrain();

    // The render stage as a bit set and the pass kind, set by the render passes as they run.
    static uint32_t GetStageBits() { return s_StageBits; }
    static int32_t GetPassKind() { return s_PassKind; }
    static void SetStage(uint32_t stageBits, int32_t passKind)
    {
        s_StageBits = stageBits;
        s_PassKind = passKind;
    }
    static ShadowMapRecord& GetShadowMap(int32_t index);

    // Queues a floating text at a world point for duration seconds (any thread). A text that is
    // null, a duration that is not above 0 or a non-finite value queues nothing.
    static void AddBillboard(const Keystone::Vector3& position, const char* text,
                             const Keystone::Vector4& colour, float duration, float size);
    // The queued texts, in the order they were queued (a copy taken under the lock).
    static std::vector<Billboard> GetBillboards();
    static void ClearBillboards();

    // Appends an anchored entry of scale 1 (the same element may be listed twice; each entry
    // is drawn). A null element is not listed.
    static void AddWorldGUI(const Keystone::Vector3& position, Keystone::GUIBase* element);
    // Moves the first entry of the element; nothing without one.
    static void SetWorldGUIPosition(Keystone::GUIBase* element, const Keystone::Vector3& position);
    // Removes the first entry of the element, keeping the others' order; nothing without one.
    static void RemoveWorldGUI(Keystone::GUIBase* element);
    static const std::vector<WorldGUIEntry>& GetWorldGUI() { return s_WorldGUI; }

    // The frame's step of both lists: every billboard rises by dt and loses dt of its time (those
    // left with none are dropped), then every anchored element runs its Update and Draw.
    static void DrawBillboards(float dt);

private:
    static inline uint32_t s_StageBits = 0;
    static inline int32_t s_PassKind = 0;

    static inline Keystone::ICriticalSection s_BillboardLock;
    static inline std::vector<Billboard> s_Billboards;
    static inline std::vector<WorldGUIEntry> s_WorldGUI;
};
