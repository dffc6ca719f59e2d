// What the game material and the particle material share: the built-in and named textures they
// fall back on, the compressed normal-map test, the map's colours, and the lights of a draw
// sorted the way both shaders read them (the first directional light apart, then up to 16
// others, three registers each).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/kernel/Math.h"

namespace Keystone
{

class BaseTexture;
class IRenderable;
class Map;
class Renderer;
class ResourceInstance;
struct LightData;

namespace GameMaterial
{

constexpr const char* kWhiteTexture = "_colorTex/white";
constexpr const char* kBlackTexture = "_colorTex/black";
constexpr const char* kNormalTexture = "_colorTex/normal";
constexpr const char* kRefractionTarget = "RT/Refraction";
constexpr const char* kColorDepthTarget = "PP/ColorDepth";
// Layer mask bits the materials test.
constexpr int32_t kOccludedLayer = 16;
constexpr int32_t kBloomLayer = 128;

constexpr uint64_t Bit(uint32_t bit)
{
    return uint64_t{1} << bit;
}

// The decal sphere game and particle material instances carry (radius 0: none) and whether the
// decal hangs on a model; the decal code writes the three together.
class DecalSphere
{
public:
    void SetDecal(const Vector3& centre, float radius, bool onModel)
    {
        m_DecalCentre = centre;
        m_DecalRadius = radius;
        m_ModelDecal = onModel;
    }
    const Vector3& GetDecalCentre() const { return m_DecalCentre; }
    float GetDecalRadius() const { return m_DecalRadius; }
    bool IsModelDecal() const { return m_ModelDecal; }

private:
    Vector3 m_DecalCentre{0.0f, 0.0f, 0.0f};
    float m_DecalRadius = 0.0f;
    bool m_ModelDecal = false;
};

// The configuration's "GfxQuality" (the highest, 5, without a configuration).
int32_t GfxQuality();
// One four-float register of the stage.
void SetConstant(Renderer* renderer, int32_t stage, int32_t reg, float x, float y, float z, float w);

// A texture of the texture manager by name, asked to load (and marked as used) when it is not
// loaded; null when there is none of that name.
BaseTexture* NamedTexture(const char* name);
// The slot's texture when it is ready, else the named fallback (which may be null).
BaseTexture* SlotOr(ResourceInstance* slot, const char* fallback);
// Whether the slot's texture is stored in the compressed normal-map format.
bool IsCompressedNormalMap(ResourceInstance* slot);
// The slot's texture kind ("TextureType": 0 2D, 1 volume, 2 cube); -1 without a texture.
int32_t TextureKind(ResourceInstance* slot);

// The centre of a renderable's world box (the origin without a box): where lights are measured from.
Vector3 BoxCentre(IRenderable* renderable);

// A map colour by attribute name; zero without a map.
Vector3 MapColour(const Map* map, const char* name);

// The first 64 lights the light manager selects for the renderable, sorted stably by kind
// (directional, spot, point, fill) and within a kind by squared distance to the box centre
// (byRange: by range instead); the count written to sorted.
std::size_t SortLights(IRenderable* renderable, bool byRange, const LightData* sorted[64]);

// The lights that reach a renderable, sorted stably by kind (directional, spot, point, fill)
// and within a kind by squared distance to the box centre (byRange: by range instead).
struct DrawLights
{
    static constexpr int32_t kMaxOthers = 16;
    const LightData* sun = nullptr;
    int32_t count = 0;
    float records[kMaxOthers * 12] = {};
    Vector3 ambient{0.0f, 0.0f, 0.0f};
};
// False when the light manager has none for the renderable.
bool CollectLights(IRenderable* renderable, bool byRange, DrawLights& out);
// The count (integer register 0 when the device has integer constants, else the float
// register countRegister) and the records from firstRegister.
void UploadLightRecords(Renderer* renderer, const DrawLights& lights, int32_t countRegister, int32_t firstRegister);

} // namespace GameMaterial

} // namespace Keystone
