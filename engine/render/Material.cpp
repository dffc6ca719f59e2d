/*
 * Carries a draw from an object's instance to its material and supplies the constant blocks,
 * shader slots and manager that materials rely on. A MaterialInstance hands itself to its master
 * Material, whose base version calls back the renderable's DrawGeometry. Shaders take two steps:
 * _LoadShaders fills empty slots, then _BindShaders selects a variant on each, so loading has to
 * come first. The manager publishes itself in an atomic pointer that Get reads.
 */
#include "engine/render/Material.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/kernel/CreatePlugin.h"
#include "engine/render/MaterialSlots.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Shader.h"
#include "engine/render/ShaderManager.h"

namespace Keystone
{

namespace
{

std::atomic<MaterialManager*> g_MaterialManager{nullptr};

} // namespace

// --- ShaderConstantBuffer -------------------------------------------------------------------------

ShaderConstantBuffer* ShaderConstantBuffer::New()
{
    // The cast also gives null when the created object is of another type.
    return dynamic_cast<ShaderConstantBuffer*>(CreateByClassKey(ClassKey));
}

void ShaderConstantBuffer::Allocate(int32_t size)
{
    if (m_Data != nullptr || size <= 0)
        return;
    // Adding 15 and clearing the low four bits rounds up: 20 becomes 35, then 32, while 32 stays
    // 32.
    m_Size = (static_cast<uint32_t>(size) + 15u) & ~15u;
    m_Data = std::make_unique<uint8_t[]>(m_Size);
    std::memset(m_Data.get(), 0, m_Size);
}

void ShaderConstantBuffer::Update(const void* data, int32_t bytes)
{
    if (m_Data == nullptr || data == nullptr || bytes < 0)
        return;
    // Negative counts must be gone by here, as the cast would turn them into huge values and copy
    // the full block. With a 32-byte block, both 0 and 40 copy 32 bytes, so the source must hold
    // that many.
    const uint32_t count = bytes == 0 ? m_Size : std::min(static_cast<uint32_t>(bytes), m_Size);
    std::memcpy(m_Data.get(), data, count);
}

// --- Material ----------------------------------------------------------------------------------------

void Material::Declare(const char* key)
{
    Resource::Declare(key);
}

bool Material::onLoad()
{
    return Resource::onLoad();
}

bool Material::onUnload()
{
    return Resource::onUnload();
}

void Material::Render(MaterialInstance*, IRenderable* renderable, int32_t part)
{
    if (renderable != nullptr)
        renderable->DrawGeometry(part);
}

bool Material::_LoadShaders(ShaderInstance*& vertexSlot, Material* material, const char* vertexName,
                            const char* pixelName, ShaderInstance*& pixelSlot)
{
    ShaderManager* manager = ShaderManager::Get();
    if (manager == nullptr || material == nullptr)
        return true;
    auto attach = [&](ShaderInstance*& slot, const char* name) {
        // A filled slot keeps its shader on repeated calls, while a name not found earlier is
        // looked up again.
        if (slot != nullptr || name == nullptr)
            return;
        if (Resource* shader = manager->FindResource(name))
            ILoadable::SetInstance(material, slot, 0, 0, shader);
    };
    attach(vertexSlot, vertexName);
    attach(pixelSlot, pixelName);
    // True even when a slot stayed empty; _BindShaders reports that case.
    return true;
}

bool Material::_BindShaders(ShaderInstance* vertexSlot, uint64_t vertexFeatures,
                            const char* const* vertexNames, ShaderInstance* pixelSlot, uint64_t pixelFeatures,
                            const char* const* pixelNames)
{
    Shader* vertex = ShaderOfSlot(vertexSlot);
    Shader* pixel = ShaderOfSlot(pixelSlot);
    if (vertex == nullptr || pixel == nullptr)
        return false;
    ShaderFeatureKey vertexKey;
    vertexKey.materialDefines = vertexFeatures;
    ShaderFeatureKey pixelKey;
    pixelKey.materialDefines = pixelFeatures;
    // A failed vertex bind skips the pixel bind; a failed pixel bind comes after the vertex
    // variant was bound.
    return vertex->Bind(vertexKey, vertexNames) && pixel->Bind(pixelKey, pixelNames);
}

// --- MaterialInstance ----------------------------------------------------------------------------------

void MaterialInstance::Declare(const char* key)
{
    ResourceInstance::Declare(key);
    Declarator d(this, key);
    d.Attr("Alpha", &MaterialInstance::m_Alpha, 1.0f);
}

void MaterialInstance::Render(IRenderable* renderable, int32_t part)
{
    if (Material* material = GetMaterial())
        material->Render(this, renderable, part);
}

// --- MaterialManager -------------------------------------------------------------------------------------

MaterialManager::MaterialManager()
{
    g_MaterialManager.store(this);
}

MaterialManager::~MaterialManager()
{
    MaterialManager* self = this;
    // Clears the pointer only if it still names this manager, so one constructed later stays
    // published.
    g_MaterialManager.compare_exchange_strong(self, nullptr);
}

MaterialManager* MaterialManager::Get()
{
    return g_MaterialManager.load();
}

void MaterialManager::onCreate()
{
    CreatePlugin<MaterialInstance>(this);
}

} // namespace Keystone
