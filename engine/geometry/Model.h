// Keystone::Model, ModelInstance and ModelManager: the lightest mesh family. A model is a list
// of parts (vertex buffer, index buffer, triangle count) put in by the code that owns it; its
// instances draw the parts one after another when asked for their geometry.
#pragma once

#include <vector>

#include "engine/geometry/RenderableInstance.h"
#include "engine/kernel/String.h"
#include "engine/resources/ResourceManager.h"

namespace Keystone
{

class RenderBuffer;

struct ModelPart
{
    RenderBuffer* vertexBuffer = nullptr;
    RenderBuffer* indexBuffer = nullptr;
    int32_t triangleCount = 0;
};

class Model : public EntityResource
{
    KS_PLUGIN_CLASS(Model, "Model")
    KS_PROTOTYPE(Model)

public:
    ~Model() override;

    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetDescription() const override { return "MeshResourceBase"; }
    const char* GetInstanceClassKey() const override { return "ModelInstance"; }
    void Declare(const char* key) override;
    void Update() override;
    bool onLoad() override;
    bool onUnload() override;

    // The model owns the part's buffers from here on.
    void AddPart(const ModelPart& part) { m_Parts.push_back(part); }
    const std::vector<ModelPart>& GetParts() const { return m_Parts; }

    void SetMaterialCB(const SValue& value, uint32_t index);

private:
    void _ReleaseParts();

    std::vector<ModelPart> m_Parts;
    String m_File;
    ILoadable* m_Material = nullptr;
    bool m_Reload = false;
};

class ModelInstance : public RenderableEntityResourceInstance
{
    KS_PLUGIN_CLASS(ModelInstance, "ModelInstance")
    KS_PROTOTYPE(ModelInstance)

public:
    const char* GetDescription() const override { return "ModelInstanceBase"; }
    void Update() override;
    void onAttach(PluginNode* entity) override;
    void onDetach(PluginNode* entity) override;
    // Draws nothing by itself: only a direct DrawGeometry draws the parts.
    void Render() override {}
    void DrawGeometry(int32_t part) override;
};

class ModelManager : public EntityResourceManager
{
    KS_PLUGIN_CLASS(ModelManager, "ModelManager")

public:
    ModelManager();
    ~ModelManager() override;

    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    const char* GetDescription() const override { return "ModelManagerBase"; }
    const char* GetSectionName() const override { return "Model"; }
    bool HasDefinitions() const override { return true; }
    void onCreate() override;

    static ModelManager* Get();
};

} // namespace Keystone
