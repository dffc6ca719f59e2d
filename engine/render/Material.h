// Materials decide how one part of a renderable is drawn: shaders and their variant, textures,
// constants and render states. Keystone::Material is the resource base of every material; an
// object draws through its own Keystone::MaterialInstance, which forwards to the material.
// Keystone::MaterialManager owns them (section "Material"). Keystone::ShaderConstantBuffer is the
// small constant block materials fill and hand to the renderer.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/kernel/FastCast.h"
#include "engine/resources/ResourceManager.h"

namespace Keystone
{

class IRenderable;
class MaterialInstance;
class ShaderInstance;

class ShaderConstantBuffer : public PluginNode
{
    KS_PLUGIN_CLASS(ShaderConstantBuffer, "ShaderConstantBuffer")
    KS_PROTOTYPE(ShaderConstantBuffer)

public:
    const char* GetDescription() const override { return "ShaderConstantBufferBase"; }

    // A new buffer made by the registered prototype, or null when none is registered.
    static ShaderConstantBuffer* New();

    virtual bool IsValid() const { return true; }
    // Rounds the size up to a multiple of 16 and allocates the zero-filled block (once).
    virtual void Allocate(int32_t size);
    // Copies min(bytes, size) bytes; 0 copies the whole size.
    virtual void Update(const void* data, int32_t bytes);
    // The per-frame update stays reachable beside the copy above.
    using PluginNode::Update;
    // Ends the buffer (its Delete).
    virtual void ReleaseBuffer() { Delete(); }

    uint32_t GetByteSize() const { return m_Size; }
    const void* GetData() const { return m_Data.get(); }
    void* GetData() { return m_Data.get(); }

private:
    uint32_t m_Size = 0;
    std::unique_ptr<uint8_t[]> m_Data;
};

class Material : public Resource
{
    KS_PLUGIN_CLASS(Material, "Material")
    KS_PROTOTYPE(Material)

public:
    const char* GetDescription() const override { return "MaterialBase"; }
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    void Declare(const char* key) override;
    const char* GetInstanceClassKey() const override { return "MaterialInstance"; }

    bool onLoad() override;
    bool onUnload() override;

    // Draws one part of the renderable; the base draws the part's geometry unconditionally.
    virtual void Render(MaterialInstance* instance, IRenderable* renderable, int32_t part);
    // Sets shaders, constants, textures and states; false when the material cannot draw now.
    virtual bool SetupPass(MaterialInstance* instance) { return true; }
    // Requests every shader variant the material may need; the number of compilations started.
    virtual int32_t Precompile() { return 0; }

    // Attaches an instance of each named shader to its slot when the slot is empty (a name the
    // shader manager does not know leaves the slot empty).
    static bool _LoadShaders(ShaderInstance*& vertexSlot, Material* material, const char* vertexName,
                             const char* pixelName, ShaderInstance*& pixelSlot);
    // Binds the variant of each feature mask (bits named by the null-terminated table) on the
    // shader its slot holds; false, and nothing should be drawn, when a slot holds no shader or a
    // variant does not bind.
    static bool _BindShaders(ShaderInstance* vertexSlot, uint64_t vertexFeatures,
                             const char* const* vertexNames, ShaderInstance* pixelSlot,
                             uint64_t pixelFeatures, const char* const* pixelNames);
};

class MaterialInstance : public ResourceInstance
{
    KS_PLUGIN_CLASS(MaterialInstance, "MaterialInstance")
    KS_PROTOTYPE(MaterialInstance)

public:
    const char* GetDescription() const override { return "MaterialInstance"; }
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    void Declare(const char* key) override;

    // The entry point of renderables: the master material draws the part.
    void Render(IRenderable* renderable, int32_t part);
    Material* GetMaterial() const { return FastCast<Material>(GetMaster()); }
    float GetAlpha() const { return m_Alpha; }
    // The object's opacity, as writing "Alpha" sets it (owners fade their objects through it).
    void SetAlpha(float alpha) { m_Alpha = alpha; }

private:
    float m_Alpha = 1.0f;
};

class MaterialManager : public ResourceManager
{
    KS_PLUGIN_CLASS(MaterialManager, "MaterialManager")

public:
    MaterialManager();
    ~MaterialManager() override;
    static MaterialManager* Get();

    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    const char* GetDescription() const override { return "MaterialManagerBase"; }
    const char* GetSectionName() const override { return "Material"; }
    bool HasDefinitions() const override { return true; }
    void onCreate() override;
};

} // namespace Keystone
