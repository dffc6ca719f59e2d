/*
 * Keeps a list of buffer parts per model and draws them through the renderer for each instance.
 * Parts arrive through AddPart; onLoad builds none, while unloading, reloading and destruction
 * release them. An instance reaches the parts through its master at draw time and holds no buffers
 * itself. The manager registers both classes and publishes itself through a global pointer.
 */
#include "engine/geometry/Model.h"

#include <atomic>

#include "engine/geometry/MeshResource.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/FastCast.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"

namespace Keystone
{

namespace
{
std::atomic<ModelManager*> g_ModelManager{nullptr};
}

Model::~Model()
{
    _ReleaseParts();
}

void Model::Declare(const char* key)
{
    EntityResource::Declare(key);
    Declarator d(this, key);
    d.Attr("File", &Model::m_File, "");
    d.Attr("Material", &Model::m_Material, nullptr, &Model::SetMaterialCB);
    d.Attr("Reload", &Model::m_Reload, false);
}

void Model::SetMaterialCB(const SValue& value, uint32_t index)
{
    BindMaterial(this, m_Material, value, index);
}

void Model::_ReleaseParts()
{
    for (ModelPart& part : m_Parts)
    {
        ReleaseRenderBuffer(part.vertexBuffer);
        ReleaseRenderBuffer(part.indexBuffer);
    }
    // Emptying the list lets the destructor run this again after onUnload without releasing a
    // buffer twice.
    m_Parts.clear();
}

void Model::Update()
{
    if (m_Reload)
    {
        // Unloading drops the parts, so their owner has to add them again after a reload.
        onUnload();
        m_Reload = false;
        RequestLoad();
    }
    EntityResource::Update();
}

bool Model::onLoad()
{
    return EntityResource::onLoad();
}

bool Model::onUnload()
{
    _ReleaseParts();
    return EntityResource::onUnload();
}

// --- ModelInstance -------------------------------------------------------------------------------

void ModelInstance::Update()
{
    IAttachHost* host = _HostEntity();
    // Read before the base Update, so the decision rests on the flags as they stood on entry.
    const bool moved = (host != nullptr && host->IsTransformChanged()) || GetTransformDirty() != 0;
    RenderableEntityResourceInstance::Update();
    if (moved)
        _SetCornersToOrigin();
}

void ModelInstance::onAttach(PluginNode* entity)
{
    if (Resource* master = GetMaster())
        _JoinScene(master->GetSerial());
    RenderableEntityResourceInstance::onAttach(entity);
}

void ModelInstance::onDetach(PluginNode* entity)
{
    _LeaveScene();
    RenderableEntityResourceInstance::onDetach(entity);
}

void ModelInstance::DrawGeometry(int32_t part)
{
    auto* model = FastCast<Model>(GetMaster());
    Renderer* renderer = Renderer::Get();
    if (!IsLoaded() || model == nullptr || renderer == nullptr)
        return;
    for (const ModelPart& p : model->GetParts())
    {
        // Rejecting counts of zero or less also keeps a negative one from turning into a huge
        // unsigned index count below.
        if (p.vertexBuffer == nullptr || p.indexBuffer == nullptr || !p.vertexBuffer->IsReady() ||
            !p.indexBuffer->IsReady() || p.triangleCount <= 0)
            continue;
        // Three indices per triangle: 12 triangles draw 36 indices. The part argument is ignored.
        renderer->DrawBuffers(p.vertexBuffer, p.indexBuffer, 3u * static_cast<uint32_t>(p.triangleCount));
    }
}

// --- ModelManager --------------------------------------------------------------------------------

ModelManager::ModelManager()
{
    g_ModelManager.store(this);
}

ModelManager::~ModelManager()
{
    ModelManager* self = this;
    // Clears the pointer only if it still names this manager; a later one stays registered.
    g_ModelManager.compare_exchange_strong(self, nullptr);
}

void ModelManager::onCreate()
{
    CreatePlugin<Model>(this);
    CreatePlugin<ModelInstance>(this);
}

ModelManager* ModelManager::Get()
{
    return g_ModelManager.load();
}

} // namespace Keystone
