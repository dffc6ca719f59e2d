// Lights. Keystone::Light is the entity resource that describes a kind of light (type, colour,
// flicker noise, shadow template, projective texture, range, spot angle, masks);
// Keystone::LightInstance places it on an entity, fills each frame the LightData record the
// materials read and keeps the cameras its shadow map or projective texture is drawn from;
// Keystone::LightManager holds the attached instances and the ambient colour, and answers which
// lights may light a renderable (SelectLights), ordered by type, then by distance.
//
// How a shadow map is drawn is the consumer's (ShadowPass.h draws one from the first camera); a
// light whose shadow map was drawn this frame carries the matrix that projects world points into
// it, and the Blinn material then compares against it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/kernel/Math.h"
#include "engine/render/LightCamera.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/ResourceManager.h"

namespace Keystone
{

class IRenderable;
class LightInstance;
class RenderTexture;
class Resource;

// Light types.
enum LightType : int32_t
{
    LIGHT_DIRECTIONAL = 0,
    LIGHT_POINT = 1,
    LIGHT_SPOT = 2,
    LIGHT_FILL = 3, // a point light that materials may list separately
};

// One per light instance; its first 48 bytes are three float4 shader registers.
struct LightData
{
    float position[3] = {};
    float positionW = 0.0f;
    float direction[3] = {};
    float spotCos = 0.0f;
    float colour[3] = {};
    float range = 0.0f;
    int32_t type = 0;
    LightInstance* owner = nullptr;
};

// The four noise values of a light at time t (seconds): red, green, blue and range. All zero
// for frequency 0; a channel whose amplitude is not above 0 stays 0; the range noise never
// goes below 0.
void ComputeLightNoise(float frequency, float seconds, float seed, const Vector3& colourNoise, float rangeNoise,
                       float out[4]);

// True when a corner of either box lies inside the other, bounds included: with BoxesOverlap,
// what makes a light's box reach a part's.
bool BoxesShareACorner(const float a[6], const float b[6]);

class Light : public EntityResource
{
    KS_PLUGIN_CLASS(Light, "Light")
    KS_PROTOTYPE(Light)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetDescription() const override { return "Light"; }
    const char* GetInstanceClassKey() const override { return "LightInstance"; }
    void Declare(const char* key) override;

    void GetBoundingBox(float box[6]) override;
    bool IntersectRay(EntityResourceInstance* instance, const Vector3& start, const Vector3& end,
                      float* fraction) override;

    void SetShadowTemplateCB(const SValue& value, uint32_t index);
    void SetProjectiveTextureCB(const SValue& value, uint32_t index);

    int32_t GetType() const { return m_Type; }
    bool GetUpdateCamera() const { return m_UpdateCamera; }
    const Vector3& GetColor() const { return m_Color; }
    float GetNoiseFreq() const { return m_NoiseFreq; }
    const Vector3& GetColorNoise() const { return m_ColorNoise; }
    float GetRangeNoise() const { return m_RangeNoise; }
    ResourceInstance* GetShadowTemplate() const { return m_ShadowTemplate; }
    ResourceInstance* GetProjectiveTexture() const { return m_ProjectiveTexture; }
    float GetRange() const { return m_Range; }
    float GetSpotAngle() const { return m_SpotAngle; }
    int32_t GetLightMask() const { return m_LightMask; }
    int32_t GetRenderMask() const { return m_RenderMask; }

private:
    int32_t m_Type = 0;
    bool m_UpdateCamera = false;
    Vector3 m_Color{1.0f, 1.0f, 1.0f};
    float m_NoiseFreq = 0.0f;
    Vector3 m_ColorNoise{0.0f, 0.0f, 0.0f};
    float m_RangeNoise = 0.0f;
    ResourceInstance* m_ShadowTemplate = nullptr;
    ResourceInstance* m_ProjectiveTexture = nullptr;
    float m_Range = 20.0f;
    float m_SpotAngle = 45.0f;
    int32_t m_LightMask = 1;
    int32_t m_RenderMask = 4;
};

class LightInstance : public TransformableEntityResourceInstance
{
    KS_PLUGIN_CLASS(LightInstance, "LightInstance")
    KS_PROTOTYPE(LightInstance)

public:
    static constexpr int32_t kCameraCount = 6;

    LightInstance();
    ~LightInstance() override;

    int32_t GetPluginKind() const override { return kPluginKindContainer; }
    const char* GetDescription() const override { return "LightInstance"; }
    void Declare(const char* key) override;

    // A spare from the master's cache becomes a new light: no shadow map or texture of its last
    // life, no light data or placement, a new flicker phase.
    void onInit() override;
    bool IsReusableAsCopy() const override { return true; }
    void onAttach(PluginNode* entity) override;
    void onDetach(PluginNode* entity) override;
    // Switching wakes the instance: its next step fills or clears its light data.
    void SetActive(bool active) override
    {
        m_active = active;
        _SetFrameWork(true);
    }
    void Update() override;
    void UpdateWorldBounds() override;

    void SetShadowmapCB(const SValue& value, uint32_t index);
    void SetProjectiveTextureCB(const SValue& value, uint32_t index);

    Light* GetLight() const;
    LightData* GetLightData() const { return m_LightData.get(); }
    bool IsInUse() const { return m_InUse; }
    // The owning entity's "Active" as last read (an owner without the attribute counts as active).
    bool IsOwnerActive() const { return m_OwnerActive; }
    // Null for the prototype instance.
    LightCamera* GetCamera(int32_t index) const
    {
        return index >= 0 && index < kCameraCount ? m_Cameras[index].get() : nullptr;
    }
    float GetNoiseSeed() const { return m_NoiseSeed; }
    const Vector3* GetWorldCorners() const { return m_WorldCorners; }
    // The axis-aligned box of the world corners (minimum x, y, z, then maximum).
    const float* GetWorldBox() const { return m_WorldBox; }
    // The light's "LightMask" as of the last update.
    uint32_t GetLightMask() const { return m_LightMask; }
    ResourceInstance* GetShadowmap() const { return m_Shadowmap; }
    // The render texture behind "Shadowmap", or null.
    RenderTexture* GetShadowTexture() const;
    // The name of this instance's private shadow-map copy (empty without one).
    const String& GetShadowCopyName() const { return m_ShadowCopyName; }
    ResourceInstance* GetProjectiveTexture() const { return m_ProjectiveTexture; }

    // Set by whoever drew the shadow map this frame: the matrix from world space to the map's
    // clip space; cleared by ClearShadow (and whenever the shadow map changes).
    void SetShadowDrawn(const Matrix4& worldToShadow);
    void ClearShadow() { m_ShadowDrawn = false; }
    bool IsShadowDrawn() const { return m_ShadowDrawn && m_Shadowmap != nullptr; }
    const Matrix4& GetShadowMatrix() const { return m_ShadowMatrix; }

protected:
    // A light switched off has no data to fill: it rests until switched, moved or changed.
    bool _RestsBetweenChanges() const override { return !IsActive(); }

private:
    friend class LightManager;

    void _PlaceCameras();
    void _ReadOwnerActive();
    // Removes the private shadow-map copy this instance made, if any.
    void _RemoveShadowCopy();

    Vector3 m_Color{1.0f, 1.0f, 1.0f};
    float m_Range = 0.0f;
    ResourceInstance* m_Shadowmap = nullptr;
    ResourceInstance* m_ProjectiveTexture = nullptr;

    std::unique_ptr<LightData> m_LightData;
    bool m_InUse = false;
    bool m_OwnerActive = true;
    // The owner's "Active" attribute, found once for the owner's class (every light reads it
    // every frame); kNoClass: not looked up yet.
    static constexpr int32_t kNoClass = INT32_MIN;
    int32_t m_ActiveClass = kNoClass;
    const Attribute* m_ActiveAttribute = nullptr;
    std::array<std::unique_ptr<LightCamera>, kCameraCount> m_Cameras;
    float m_NoiseSeed = 0.0f;
    Vector3 m_WorldCorners[8] = {};
    float m_WorldBox[6] = {};
    uint32_t m_LightMask = 1;
    ResourceManager* m_ShadowCopyManager = nullptr;
    String m_ShadowCopyName;
    bool m_ShadowDrawn = false;
    Matrix4 m_ShadowMatrix;
    // Set (under the manager's lock) when the light manager refused the instance with its list
    // full, cleared when it is listed or its removal comes.
    bool m_RefusedByManager = false;
    // Set (under the manager's lock) while the manager's list holds the instance: an attach
    // asks it instead of searching a list of a thousand lights.
    bool m_ListedByManager = false;
};

class LightManager : public EntityResourceManager
{
    KS_PLUGIN_CLASS(LightManager, "LightManager")

public:
    static constexpr std::size_t kMaxLights = 1025;
    static constexpr std::size_t kReservedLights = 128;

    LightManager();
    ~LightManager() override;
    static LightManager* Get();

    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    const char* GetDescription() const override { return "LightManagerBase"; }
    const char* GetSectionName() const override { return "Light"; }
    bool HasDefinitions() const override { return true; }
    void Declare(const char* key) override;
    void onCreate() override;
    void onInit() override;
    void onUninit() override;

    // Appends the instance unless it is listed already or the list is full ("Too much lights",
    // logged once while the list stays full: a level spawning lights every frame would otherwise
    // spend its frames writing the same line).
    virtual void AddLight(LightInstance* instance);
    // Removes the instance; "Light not found" when it is not listed. The removal of one the full
    // list refused is expected and says nothing (a level with more lights than the list holds
    // would log a line for each one that ends, spawned every frame).
    virtual void RemoveLight(LightInstance* instance);
    // Fills the selection for the renderable (null: every light in use, no box test). With a
    // limit, only that many: the first ones of the whole selection's order (a material that
    // reads a few lights does not pay for ordering the hundreds a large part may overlap).
    static constexpr std::size_t kEveryLight = ~std::size_t{0};
    virtual void SelectLights(IRenderable* renderable, std::size_t limit = kEveryLight);

    std::size_t GetSelectedCount() const { return m_Selected.size(); }
    LightData* GetSelected(std::size_t index) const
    {
        return index < m_Selected.size() ? m_Selected[index] : nullptr;
    }
    std::size_t GetLightCount();
    bool HasLight(LightInstance* instance);
    const Vector3& GetAmbient() const { return m_Ambient; }
    void SetAmbient(const Vector3& ambient) { m_Ambient = ambient; }

    // Drops an instance that is going away without a warning (its destructor).
    void _ForgetLight(LightInstance* instance);

private:
    // What the selection reads of a listed light in use, copied out of the instance: every part
    // drawn tests every light, and the instances' scattered fields cost a cache miss each.
    struct Candidate
    {
        float box[6];
        uint32_t mask;
        uint32_t order; // place in the list
        LightData* data;
        uint32_t cell; // a narrow light's cell of the grid
    };
    // Made again when a light's inputs or the list changed since the last selection.
    void _MakeCandidates();
    int32_t _ColumnOf(float x) const;
    int32_t _RowOf(float z) const;
    // The lights of a span that reach the box, to m_Passed.
    void _TestSpan(const Candidate* first, const Candidate* last, const float box[6], uint32_t mask);

    Vector3 m_Ambient{1.0f, 1.0f, 1.0f};
    std::vector<LightInstance*> m_Lights;
    std::vector<LightData*> m_Selected;
    // Lights no wider than kNarrowLight along x and z, by their cell on a grid over the ground
    // (a part's box finds the ones that may reach it in the cells around it), and the wider
    // ones, tested always.
    static constexpr float kNarrowLight = 64.0f;
    static constexpr int32_t kGridCells = 64; // at most, a side
    std::vector<Candidate> m_Narrow;
    std::vector<Candidate> m_Wide;
    float m_NarrowWidth = 0.0f; // the widest narrow light along x
    float m_NarrowDepth = 0.0f; // and along z
    float m_GridX = 0.0f;       // the grid's corner, its cells' size and count
    float m_GridZ = 0.0f;
    float m_Cell = 1.0f;
    int32_t m_Columns = 1;
    int32_t m_Rows = 1;
    std::vector<uint32_t> m_CellStart; // per cell, its first light in m_Narrow; one more at the end
    uint64_t m_CandidatesSerial = 0;
    std::vector<std::pair<uint32_t, LightData*>> m_Passed; // the lights one selection kept, with their places in the list
    std::vector<uint32_t> m_Window;                         // a span's lights that meet the box's intervals
    bool m_LightsReady = false;
    std::size_t m_Refused = 0; // lights refused since the list was last full
};

} // namespace Keystone
