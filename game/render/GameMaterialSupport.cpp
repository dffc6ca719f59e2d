#include "game/render/GameMaterialSupport.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/render/Light.h"
#include "engine/render/MaterialSlots.h"
#include "engine/render/RenderScene.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/image/PixelFormat.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/ResourceGeneration.h"
#include "game/flow/Config.h"
#include "game/map/Map.h"

namespace Keystone::GameMaterial
{

namespace
{

// Drawing order of the light kinds: directional, spot, point, fill.
constexpr int32_t kKindRank[4] = {0, 2, 1, 3};

} // namespace

int32_t GfxQuality()
{
    const Config* config = Config::Get();
    return config != nullptr ? config->GetGfxQuality() : 5;
}

void SetConstant(Renderer* renderer, int32_t stage, int32_t reg, float x, float y, float z, float w)
{
    const float v[4] = {x, y, z, w};
    renderer->SetShaderConstantsF(stage, reg, v, 1);
}

BaseTexture* NamedTexture(const char* name)
{
    TextureManager* textures = TextureManager::Get();
    if (textures == nullptr || name == nullptr)
        return nullptr;
    // Every part of a game material asks for its fallbacks by name on every pass: the answers are
    // kept per thread while no manager lists or unlists a resource (a removed texture is unlisted
    // before it is deleted) and the texture manager is the same one.
    struct Found
    {
        const char* asked = nullptr; // the caller's text: mostly a constant, met again at its address
        std::string name;
        BaseTexture* texture = nullptr;
    };
    thread_local std::vector<Found> t_NamedTextures;
    thread_local uint32_t t_NamedGeneration = 0;
    thread_local uint32_t t_NamedManager = 0;
    const uint32_t generation = ResourceListGeneration();
    if (generation != t_NamedGeneration || textures->GetSerial() != t_NamedManager)
    {
        t_NamedTextures.clear();
        t_NamedGeneration = generation;
        t_NamedManager = textures->GetSerial();
    }
    BaseTexture* texture = nullptr;
    // By address first, the name read once to be sure (a caller's buffer may hold another name
    // by now); then by name.
    auto known = std::find_if(t_NamedTextures.begin(), t_NamedTextures.end(),
                              [name](const Found& found) { return found.asked == name; });
    if (known != t_NamedTextures.end() && known->name != name)
        known = t_NamedTextures.end();
    if (known == t_NamedTextures.end())
        known = std::find_if(t_NamedTextures.begin(), t_NamedTextures.end(),
                             [name](const Found& found) { return found.name == name; });
    if (known != t_NamedTextures.end())
        texture = known->texture;
    else
    {
        // Any texture of the manager: the named render targets ("PP/ColorDepth", "RT/Refraction")
        // are textures too, not only the loaded and built-in ones.
        texture = dynamic_cast<BaseTexture*>(textures->FindResource(name));
        t_NamedTextures.push_back({name, name, texture});
    }
    if (texture == nullptr)
        return nullptr;
    texture->MakeLoaded();
    return texture;
}

BaseTexture* SlotOr(ResourceInstance* slot, const char* fallback)
{
    if (BaseTexture* texture = ReadyTextureOfSlot(slot))
        return texture;
    return NamedTexture(fallback);
}

bool IsCompressedNormalMap(ResourceInstance* slot)
{
    const auto* texture = dynamic_cast<const TextureResourceBase*>(TextureOfSlot(slot));
    return texture != nullptr && texture->GetFormat() == PF_DXT5N;
}

int32_t TextureKind(ResourceInstance* slot)
{
    const auto* texture = dynamic_cast<const TextureResourceBase*>(TextureOfSlot(slot));
    return texture != nullptr ? texture->GetType() : -1;
}

Vector3 MapColour(const Map* map, const char* name)
{
    Vector3 out{0.0f, 0.0f, 0.0f};
    if (map != nullptr)
        map->Get(name).ToVector3(out);
    return out;
}

Vector3 BoxCentre(IRenderable* renderable)
{
    const Vector3* corners = renderable != nullptr ? renderable->GetBoundingBox() : nullptr;
    if (corners == nullptr)
        return {0.0f, 0.0f, 0.0f};
    Vector3 lo = corners[0];
    Vector3 hi = corners[0];
    for (int i = 1; i < 8; ++i)
    {
        lo = {std::min(lo.x, corners[i].x), std::min(lo.y, corners[i].y), std::min(lo.z, corners[i].z)};
        hi = {std::max(hi.x, corners[i].x), std::max(hi.y, corners[i].y), std::max(hi.z, corners[i].z)};
    }
    return {(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f};
}

std::size_t SortLights(IRenderable* renderable, bool byRange, const LightData* sorted[64])
{
    LightManager* manager = LightManager::Get();
    if (manager == nullptr)
        return 0;
    manager->SelectLights(renderable, 64);
    const std::size_t count = manager->GetSelectedCount();
    if (count == 0)
        return 0;
    const Vector3 centre = BoxCentre(renderable);
    struct Entry
    {
        const LightData* light;
        int32_t rank;
        float key;
    };
    Entry entries[64];
    std::size_t used = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const LightData* light = manager->GetSelected(i);
        if (light == nullptr || light->type < 0 || light->type > 3)
            continue;
        const float dx = light->position[0] - centre.x;
        const float dy = light->position[1] - centre.y;
        const float dz = light->position[2] - centre.z;
        entries[used++] = {light, kKindRank[light->type], byRange ? light->range : dx * dx + dy * dy + dz * dz};
    }
    // An insertion sort: stable, without the buffer std::stable_sort allocates on every call (this
    // runs for every part drawn), and quick on the few lights a part has, which the manager hands
    // over ordered by kind and nearly by distance already.
    for (std::size_t i = 1; i < used; ++i)
    {
        const Entry entry = entries[i];
        std::size_t j = i;
        for (; j > 0; --j)
        {
            const Entry& before = entries[j - 1];
            if (before.rank < entry.rank || (before.rank == entry.rank && !(entry.key < before.key)))
                break;
            entries[j] = before;
        }
        entries[j] = entry;
    }
    for (std::size_t i = 0; i < used; ++i)
        sorted[i] = entries[i].light;
    return used;
}

bool CollectLights(IRenderable* renderable, bool byRange, DrawLights& out)
{
    LightManager* manager = LightManager::Get();
    if (manager == nullptr)
        return false;
    out.ambient = manager->GetAmbient();
    const LightData* sorted[64];
    const std::size_t used = SortLights(renderable, byRange, sorted);
    if (used == 0)
        return false;
    for (std::size_t i = 0; i < used; ++i)
    {
        const LightData* light = sorted[i];
        if (light->type == LIGHT_DIRECTIONAL)
        {
            if (out.sun == nullptr)
                out.sun = light;
            continue;
        }
        if (out.count >= DrawLights::kMaxOthers)
            continue;
        // The record's first 48 bytes: position, direction and cone, colour and range.
        std::memcpy(out.records + 12 * out.count, light, 48);
        ++out.count;
    }
    return true;
}

void UploadLightRecords(Renderer* renderer, const DrawLights& lights, int32_t countRegister, int32_t firstRegister)
{
    if (renderer->GetCaps() != nullptr && renderer->GetCaps()->integerConstants)
    {
        const int32_t value[4] = {lights.count, 0, 0, 0};
        renderer->SetShaderConstantsI(kStageVertex, 0, value, 1);
    }
    else
    {
        const float value[4] = {static_cast<float>(lights.count), 0.0f, 0.0f, 0.0f};
        renderer->SetShaderConstantsF(kStageVertex, countRegister, value, 1);
    }
    if (lights.count > 0)
        renderer->SetShaderConstantsF(kStageVertex, firstRegister, lights.records,
                                      static_cast<uint32_t>(3 * lights.count));
}

} // namespace Keystone::GameMaterial
