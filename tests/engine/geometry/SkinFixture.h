// The fixture of the skinned model tests: a plugin tree with the file system, a renderer
// without a device (memory buffers, no shaders: CPU skinning unless a test says otherwise),
// the skinned model manager with the Cal3D classes, and a stand-in entity to attach to.
// Files go to a scratch base folder; the chain model of SkinTestModels.h is written there.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/geometry/SkinModel.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/geometry/SkinModelManager.h"
#include "engine/geometry/detail/SkinMixer.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/Material.h"
#include "engine/render/Renderer.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/XML.h"
#include "engine/script/ScriptManager.h"
#include "tests/engine/geometry/SkinTestModels.h"
#include "tests/support/BindInstance.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"
#include "tests/support/TempFolder.h"

namespace SkinTest
{
using namespace Keystone;

// Holds a skinned instance in its "Model" attribute, as an entity holds its mesh.
class HostEntity : public ILoadable, public IAttachHost
{
    KS_PLUGIN_CLASS(HostEntity, "SkinHostEntity")
    KS_PROTOTYPE(HostEntity)

public:
    IAttachHost* AsAttachHost() override { return this; }
    HostEntity() { m_KindFlags |= KIND_ENTITY; }
    void Declare(const char* key) override
    {
        ILoadable::Declare(key);
        Declarator d(this, key);
        d.Attr("Visible", &HostEntity::m_Visible, true);
        d.Attr("Model", &HostEntity::m_Model, nullptr, &HostEntity::SetModelCB);
    }
    void SetModelCB(const SValue& value, uint32_t index)
    {
        Keystone::Test::BindInstance(this, m_Model, "Model", value, index);
    }
    const Matrix4& GetWorldMatrix() const override { return world; }
    bool IsTransformChanged() const override { return true; }
    bool IsInScene() const override { return true; }

    Matrix4 world;
    bool m_Visible = true;
    ILoadable* m_Model = nullptr;
};

// Records the scripts the callbacks run.
class RecordingScripts : public ScriptManager
{
    KS_PLUGIN_CLASS(RecordingScripts, "ScriptManager")

public:
    void Run(const char* text, PluginNode* context, bool yieldable, float delay) override { runs.push_back(text); }
    std::vector<std::string> runs;
};

class SkinFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        renderer = tree.Create<Renderer>();
        xml = tree.Create<IXML>();
        files = tree.Create<FileSystem>();
        scripts = tree.Create<RecordingScripts>();
        materials = tree.Create<MaterialManager>();
        CreatePlugin<Material>(materials);
        manager = tree.Create<SkinModelManager>();
        CreatePlugin<SkinModelCal>(manager);
        CreatePlugin<SkinModelInstanceCal>(manager);
        tree.Create<HostEntity>();
        CreateMorePlugins();
        Scriptable::CloseRegistration();
        BeforeInit();
        files->onInit();
        renderer->onInit();
        materials->onInit();
        manager->onInit();
        manager->onAllPluginsInit();
        root = tree.Root();
        WriteChain(folder.Path() / "base" / "chain");
        folder.Write("base/chain/chain.txt", ChainDescription());
    }
    void TearDown() override
    {
        if (entity != nullptr)
            entity->Delete();
        manager->onPreUninit();
        manager->onUninit();
        materials->onPreUninit();
        materials->onUninit();
        renderer->onUninit();
        files->onUninit();
        xml->onUninit();
        tree.Sweep();
    }

    virtual void CreateMorePlugins() {}
    // After registration closes, before the plugins start.
    virtual void BeforeInit() {}

    void Write(const std::string& name, const std::string& text) { folder.Write("base/" + name, text); }

    // A model loaded on this thread from the description (and LOD descriptions).
    SkinModelCal* Load(const std::string& file, const std::vector<std::string>& lods = {})
    {
        auto* model = static_cast<SkinModelCal*>(manager->CreateResource("SkinModel", file.c_str()));
        model->Set("File", SValue::FromString(file.c_str()));
        for (std::size_t i = 0; i < lods.size(); ++i)
            model->Set(("Lod" + std::to_string(i + 1) + "File").c_str(), SValue::FromString(lods[i].c_str()));
        model->onLoad();
        return model;
    }
    // Writes the chain of the shape into base/<name>/ with the description <name>/<name>.txt, and
    // answers the description's path.
    std::string WriteChainModel(const std::string& name, const ChainShape& shape)
    {
        WriteChain(folder.Path() / "base" / name, shape);
        Write(name + "/" + name + ".txt", ChainDescription());
        return name + "/" + name + ".txt";
    }

    // Gives the model a plain material, so that its instances draw.
    void GiveMaterial(SkinModelCal* model)
    {
        Resource* material = materials->CreateResource("Material", "skin");
        material->onLoad();
        model->Set("Material", SValue::FromObject(material));
    }
    SkinModelInstanceCal* Instance(SkinModelCal* model)
    {
        auto* instance = static_cast<SkinModelInstanceCal*>(model->GetInstance());
        instance->onLoad();
        return instance;
    }
    // An instance held by a visible entity, active, as a scene would have it.
    SkinModelInstanceCal* Attached(SkinModelCal* model)
    {
        entity = static_cast<HostEntity*>(root->FindChild("SkinHostEntity")->Create());
        entity->Set("Model", SValue::FromObject(model));
        auto* instance = dynamic_cast<SkinModelInstanceCal*>(entity->m_Model);
        EXPECT_NE(instance, nullptr);
        if (instance == nullptr)
            return nullptr;
        if (!instance->IsLoaded())
            instance->onLoad();
        instance->onAttach(entity);
        instance->SetActive(true);
        return instance;
    }

    Keystone::Test::TempFolder folder{"base", "base/chain"};
    Keystone::Test::ScopedPluginTree tree;
    Keystone::Test::LogCapture log;
    Plugins* root = nullptr;
    Renderer* renderer = nullptr;
    IXML* xml = nullptr;
    FileSystem* files = nullptr;
    RecordingScripts* scripts = nullptr;
    SkinModelManager* manager = nullptr;
    MaterialManager* materials = nullptr;
    HostEntity* entity = nullptr;
};

} // namespace SkinTest
