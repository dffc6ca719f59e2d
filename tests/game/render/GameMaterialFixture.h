// The game's water and grass materials on the recording device: a current map (water level,
// hemisphere colours), the light manager with lights the tests attach, textures whose readiness
// the tests set, and recording shaders under the names the materials load.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/actors/GameActor.h"
#include "game/map/Map.h"
#include "game/net/NetworkManager.h"
#include "game/render/FiredMaterial.h"
#include "game/render/GrassMaterial.h"
#include "tests/engine/render/MaterialTestSupport.h"

namespace Keystone::Test
{

class GameMaterialFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        renderer = tree.Create<MaterialRecorder>();
        tree.Create<ShaderConstantBuffer>();
        materials = tree.Create<MaterialManager>();
        CreatePlugin<Material>(materials);
        CreatePlugin<FiredMaterial>(materials);
        CreatePlugin<FiredMaterialInstance>(materials);
        CreatePlugin<GrassMaterial>(materials);
        lights = tree.Create<LightManager>();
        textures = tree.Create<TextureManager>();
        CreatePlugin<FakeTexture>(textures);
        tree.Create<SceneHost>();
        tree.Create<NetworkManager>();
        tree.Create<GameActor>();
        tree.Create<Map>();
        shaders = ShaderManager::Get();
        CreatePlugin<RecordingShader>(shaders);
        Scriptable::CloseRegistration();
        tree.Root()->onRegister();
        tree.Root()->onInit();
        renderer->SetModel(3);
        renderer->Set("FogEnabled", SValue::FromBool(false));
        for (const char* name : {FiredMaterial::kVertexShaderName, GrassMaterial::kVertexShaderName})
            vertexShaders.push_back(MakeShader(name, Shader::SHADER_VERTEX));
        for (const char* name : {FiredMaterial::kPixelShaderName, GrassMaterial::kPixelShaderName})
            pixelShaders.push_back(MakeShader(name, Shader::SHADER_PIXEL));
        map = static_cast<Map*>(tree.Root()->FindChild("Map")->Create());
        map->onAddToScene(nullptr);
        ASSERT_EQ(Map::GetCurrentMap(), map);
    }

    void TearDown() override
    {
        map->onRemoveFromScene(nullptr);
        map->Delete();
        for (SceneHost* host : hosts)
            host->Remove();
        for (Material* material : made)
            material->onUnload();
        materials->onPreUninit();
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
    FakeTexture* Texture(const char* name, bool ready = true)
    {
        auto* texture = dynamic_cast<FakeTexture*>(textures->CreateResource("FakeTexture", name));
        if (ready)
            texture->MakeReady(1);
        return texture;
    }
    LightInstance* AttachLight(int32_t type, const Vector3& position)
    {
        static int counter = 0;
        const std::string name = "gamelight" + std::to_string(++counter);
        auto* light = dynamic_cast<Light*>(lights->CreateResource("Light", name.c_str()));
        light->Set("Type", SValue::FromInt(type));
        light->Set("Range", SValue::FromFloat(1000.0f));
        auto* host = static_cast<SceneHost*>(tree.Root()->FindChild("SceneHost")->Create());
        Matrix4SetTranslation(host->world, position);
        host->Attach(light);
        hosts.push_back(host);
        return host->GetLight();
    }
    RecordingShader* Shader(const char* name)
    {
        return dynamic_cast<RecordingShader*>(shaders->FindResource(name));
    }
    const MaterialRecorder::Upload* Ints(int32_t stage, int32_t reg) const
    {
        for (auto it = renderer->ints.rbegin(); it != renderer->ints.rend(); ++it)
            if (it->stage == stage && it->reg == reg)
                return &*it;
        return nullptr;
    }

    ScopedPluginTree tree;
    LogCapture log;
    MaterialRecorder* renderer = nullptr;
    MaterialManager* materials = nullptr;
    LightManager* lights = nullptr;
    TextureManager* textures = nullptr;
    ShaderManager* shaders = nullptr;
    std::vector<RecordingShader*> vertexShaders;
    std::vector<RecordingShader*> pixelShaders;
    Map* map = nullptr;
    BoxRenderable box;
    std::vector<Material*> made;
    std::vector<SceneHost*> hosts;
};

} // namespace Keystone::Test
