// The tree of the material and light tests without a device: a renderer that records the
// constants and shaders the materials hand it (shader model and quality set by the test), shader
// resources under the built-in names that record their binds and variant requests, a texture
// resource that is ready when the test says so, the material and light managers, and a stand-in
// entity with an "Active" attribute that lights attach to.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "engine/kernel/CreatePlugin.h"
#include "engine/render/BasicMaterial.h"
#include "engine/render/BlinnMaterial.h"
#include "engine/render/Light.h"
#include "engine/render/Material.h"
#include "engine/render/Renderer.h"
#include "engine/render/Shader.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/Texture.h"
#include "engine/render/texture/RenderTextureResource.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/EntityResource.h"
#include "tests/support/BindInstance.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{

class MaterialRecorder : public Renderer
{
    KS_PLUGIN_CLASS(MaterialRecorder, "Renderer")

public:
    struct Upload
    {
        int32_t stage;
        int32_t reg;
        std::vector<float> values;
    };

    void SetShaderConstantsF(int32_t stage, int32_t reg, const float* data, uint32_t count) override
    {
        floats.push_back({stage, reg, std::vector<float>(data, data + count * 4)});
    }
    void SetShaderConstantsI(int32_t stage, int32_t reg, const int32_t* data, uint32_t count) override
    {
        std::vector<float> values;
        for (uint32_t i = 0; i < count * 4; ++i)
            values.push_back(static_cast<float>(data[i]));
        ints.push_back({stage, reg, values});
    }
    void SetShaderConstants(int32_t stage, int32_t reg, const void* data, uint32_t bytes) override
    {
        const auto* values = static_cast<const float*>(data);
        floats.push_back({stage, reg, std::vector<float>(values, values + bytes / 4)});
    }
    // The latest float (integer) upload that starts at the register of the stage, or null.
    const Upload* Find(int32_t stage, int32_t reg) const { return Latest(floats, stage, reg); }
    const Upload* FindInt(int32_t stage, int32_t reg) const { return Latest(ints, stage, reg); }
    void SetModel(uint8_t model)
    {
        GetCaps()->shaderModel = model;
        GetCaps()->extendedVertexConstants = true;
    }
    void ClearRecords()
    {
        floats.clear();
        ints.clear();
    }

    std::vector<Upload> floats;
    std::vector<Upload> ints;

private:
    static const Upload* Latest(const std::vector<Upload>& uploads, int32_t stage, int32_t reg)
    {
        for (auto it = uploads.rbegin(); it != uploads.rend(); ++it)
            if (it->stage == stage && it->reg == reg)
                return &*it;
        return nullptr;
    }
};

// A shader that keeps its last bound key and the distinct variants requested.
class RecordingShader : public Shader
{
    KS_PLUGIN_CLASS(RecordingShader, "Shader")
    KS_PROTOTYPE(RecordingShader)

public:
    bool Bind(const ShaderFeatureKey& key, const char* const* featureNames) override
    {
        bound = key;
        names = featureNames;
        ++binds;
        return true;
    }
    bool RequestVariant(const ShaderFeatureKey& key, const char* const*, const ShaderVariantKey* variantKey) override
    {
        ShaderFeatureKey masked = key;
        if (GetType() == SHADER_PIXEL)
            masked.vertexElements &= kPixelShaderElementMask;
        const int32_t table = variantKey != nullptr ? GetVariantTableIndex(*variantKey) : 0;
        return variants.insert({table, masked}).second;
    }

    ShaderFeatureKey bound;
    const char* const* names = nullptr;
    int binds = 0;
    std::set<std::pair<int32_t, ShaderFeatureKey>> variants;
};

// A texture resource whose readiness, format and kind the test sets.
class FakeTexture : public Texture
{
    KS_PLUGIN_CLASS(FakeTexture, "FakeTexture")
    KS_PROTOTYPE(FakeTexture)

public:
    void MakeReady(uint8_t format = 1, uint8_t type = 0)
    {
        m_Ready = true;
        m_Format = format;
        m_Type = type;
    }
};

// A stand-in entity: a loadable with a world matrix, an "Active" attribute, shown ("Visible": a
// skinned body animates only on a visible owner) and one attached resource instance ("Body").
class SceneHost : public ILoadable, public IAttachHost
{
    KS_PLUGIN_CLASS(SceneHost, "SceneHost")
    KS_PROTOTYPE(SceneHost)

public:
    IAttachHost* AsAttachHost() override { return this; }
    SceneHost() { m_KindFlags |= KIND_ENTITY; }
    void Declare(const char* key) override
    {
        ILoadable::Declare(key);
        Declarator d(this, key);
        d.Attr("Active", &SceneHost::m_Active, true);
        d.Attr("Visible", &SceneHost::m_Visible, true);
        d.Attr("Body", &SceneHost::m_Body, nullptr, &SceneHost::SetBodyCB);
    }
    void SetBodyCB(const SValue& value, uint32_t index) { BindInstance(this, m_Body, "Body", value, index); }
    const Matrix4& GetWorldMatrix() const override { return world; }
    bool IsTransformChanged() const override { return true; }
    bool IsInScene() const override { return true; }

    EntityResourceInstance* GetBody() const { return m_Body; }
    LightInstance* GetLight() const { return dynamic_cast<LightInstance*>(m_Body); }
    // Binds a fresh instance of the master, loads it and attaches it here.
    EntityResourceInstance* Attach(Resource* master)
    {
        Set("Body", SValue::FromObject(master));
        if (m_Body != nullptr)
        {
            m_Body->onLoad();
            m_Body->onAttach(this);
            m_Body->Update();
        }
        return m_Body;
    }
    // Detaches and deletes the host with its instance.
    void Remove()
    {
        if (m_Body != nullptr)
            m_Body->onDetach(this);
        Delete();
    }

    Matrix4 world;
    bool m_Active = true;
    bool m_Visible = true;

private:
    EntityResourceInstance* m_Body = nullptr;
};

// A renderable with a box of its own, drawing nothing but counting the parts asked for.
struct BoxRenderable : IRenderable
{
    Matrix4 world;
    Vector3 corners[8];
    std::vector<int32_t> parts;

    explicit BoxRenderable(const Vector3& minimum = {-1, -1, -1}, const Vector3& maximum = {1, 1, 1})
    {
        const float box[6] = {minimum.x, minimum.y, minimum.z, maximum.x, maximum.y, maximum.z};
        BoxCorners(box, corners);
    }
    const Matrix4* GetWorldMatrix(Matrix4&) override { return &world; }
    void Render() override {}
    void DrawGeometry(int32_t part) override { parts.push_back(part); }
    const Vector3* GetBoundingBox() override { return corners; }
};

// The basic and Blinn materials with their shaders. Fixtures of other materials derive and
// override the hooks: the material and texture classes, further plugins, and the shaders their
// materials load.
class MaterialFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        renderer = tree.Create<MaterialRecorder>();
        tree.Create<ShaderConstantBuffer>();
        materials = tree.Create<MaterialManager>();
        CreatePlugin<Material>(materials);
        AddMaterialClasses();
        lights = tree.Create<LightManager>();
        textures = tree.Create<TextureManager>();
        CreatePlugin<FakeTexture>(textures);
        AddTextureClasses();
        tree.Create<SceneHost>();
        AddPlugins();
        shaders = ShaderManager::Get();
        CreatePlugin<RecordingShader>(shaders);
        Scriptable::CloseRegistration();
        tree.Root()->onRegister();
        tree.Root()->onInit();
        renderer->SetModel(3);
        MakeShaders();
    }

    virtual void AddMaterialClasses()
    {
        CreatePlugin<BasicMaterial>(materials);
        CreatePlugin<BlinnMaterial>(materials);
    }
    virtual void AddTextureClasses() { CreatePlugin<RenderTextureResource>(textures); }
    // Under the root, after the scene host's class.
    virtual void AddPlugins() {}
    // Runs once the tree has started.
    virtual void MakeShaders()
    {
        for (const char* name : {ShaderManager::kBasicVertexShader, ShaderManager::kBlinnVertexShader})
            MakeShader(name, Shader::SHADER_VERTEX);
        for (const char* name : {ShaderManager::kBasicPixelShader, ShaderManager::kBlinnPixelShader})
            MakeShader(name, Shader::SHADER_PIXEL);
    }

    void TearDown() override
    {
        for (SceneHost* host : hosts)
            host->Remove();
        for (Material* material : made)
            material->onUnload();
        // The materials go first: they hold instances of the shaders.
        materials->onPreUninit();
        // The base shader manager is no lifecycle plugin: its shaders go here.
        shaders->onPreUninit();
        tree.Root()->onPreUninit();
        tree.Root()->onUninit();
        tree.Root()->onAllPluginsUninit();
        tree.Sweep();
    }

    RecordingShader* MakeShader(const char* name, int32_t type)
    {
        auto* shader = dynamic_cast<RecordingShader*>(shaders->CreateResource("Shader", name));
        shader->SetType(type);
        return shader;
    }
    RecordingShader* ShaderNamed(const char* name) { return dynamic_cast<RecordingShader*>(shaders->FindResource(name)); }

    template <class T>
    T* MakeMaterial(const char* key, const char* name, bool load = true)
    {
        auto* material = dynamic_cast<T*>(materials->CreateResource(key, name));
        if (load)
        {
            EXPECT_TRUE(material->onLoad());
            made.push_back(material);
        }
        return material;
    }
    FakeTexture* MakeTexture(const char* name, bool ready = true)
    {
        auto* texture = dynamic_cast<FakeTexture*>(textures->CreateResource("FakeTexture", name));
        if (ready)
            texture->MakeReady();
        return texture;
    }

    // A light of the type attached to a new host at the position; updated once (in use).
    LightInstance* AttachLight(int32_t type, const Vector3& position, const char* name = nullptr)
    {
        return HostLight(MakeLight(type, name), position);
    }
    // A light resource of the type, named "light<n>" unless a name is given.
    Light* MakeLight(int32_t type, const char* name = nullptr)
    {
        static int counter = 0;
        std::string lightName = name != nullptr ? name : "light" + std::to_string(++counter);
        auto* light = dynamic_cast<Light*>(lights->CreateResource("Light", lightName.c_str()));
        light->Set("Type", SValue::FromInt(type));
        return light;
    }
    // An instance of the light attached to a new host at the position; updated once (in use).
    LightInstance* HostLight(Light* light, const Vector3& position)
    {
        auto* host = static_cast<SceneHost*>(tree.Root()->FindChild("SceneHost")->Create());
        Matrix4SetTranslation(host->world, position);
        host->Attach(light);
        hosts.push_back(host);
        return host->GetLight();
    }

    ScopedPluginTree tree;
    LogCapture log;
    MaterialRecorder* renderer = nullptr;
    MaterialManager* materials = nullptr;
    LightManager* lights = nullptr;
    TextureManager* textures = nullptr;
    ShaderManager* shaders = nullptr;
    std::vector<Material*> made;
    std::vector<SceneHost*> hosts;
};

} // namespace Keystone::Test
