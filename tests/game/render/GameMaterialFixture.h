// The game's materials on the recording device: the engine's material fixture with the game's
// material classes and shaders, a current map (water level, hemisphere colours), fog off, and
// lights whose range reaches over the whole test level.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "game/actors/GameActor.h"
#include "game/flow/Config.h"
#include "game/map/Map.h"
#include "game/net/NetworkManager.h"
#include "game/render/FiredMaterial.h"
#include "game/render/GrassMaterial.h"
#include "game/render/ParticleMaterial.h"
#include "tests/engine/render/MaterialTestSupport.h"
#include "tests/game/render/FeatureBits.h"

namespace Keystone::Test
{

class GameMaterialFixture : public MaterialFixture
{
protected:
    void SetUp() override
    {
        MaterialFixture::SetUp();
        renderer->Set("FogEnabled", SValue::FromBool(false));
        map = MakeMap();
        map->onAddToScene(nullptr);
        ASSERT_EQ(Map::GetCurrentMap(), map);
    }

    void TearDown() override
    {
        map->onRemoveFromScene(nullptr);
        map->Delete();
        MaterialFixture::TearDown();
    }

    void AddMaterialClasses() override
    {
        CreatePlugin<FiredMaterial>(materials);
        CreatePlugin<FiredMaterialInstance>(materials);
        CreatePlugin<GrassMaterial>(materials);
        CreatePlugin<ParticleMaterial>(materials);
        CreatePlugin<ParticleMaterialInstance>(materials);
    }
    void AddTextureClasses() override {}
    void AddPlugins() override
    {
        tree.Create<NetworkManager>();
        tree.Create<GameActor>();
        tree.Create<Map>();
        config = tree.Create<Config>();
    }
    void MakeShaders() override
    {
        for (const char* name :
             {FiredMaterial::kVertexShaderName, GrassMaterial::kVertexShaderName, ParticleMaterial::kVertexShaderName})
            MakeShader(name, Shader::SHADER_VERTEX);
        for (const char* name :
             {FiredMaterial::kPixelShaderName, GrassMaterial::kPixelShaderName, ParticleMaterial::kPixelShaderName})
            MakeShader(name, Shader::SHADER_PIXEL);
    }
    // The current map, made once the tree has started and added to the scene by SetUp.
    virtual Map* MakeMap() { return static_cast<Map*>(tree.Root()->FindChild("Map")->Create()); }

    LightInstance* AttachLight(int32_t type, const Vector3& position)
    {
        Light* light = MakeLight(type);
        light->Set("Range", SValue::FromFloat(1000.0f));
        return HostLight(light, position);
    }

    // The four floats of a register as the latest upload covering it left them (empty: never).
    std::vector<float> Register(int32_t stage, int32_t reg) const
    {
        for (auto it = renderer->floats.rbegin(); it != renderer->floats.rend(); ++it)
        {
            const int32_t count = static_cast<int32_t>(it->values.size() / 4);
            if (it->stage == stage && reg >= it->reg && reg < it->reg + count)
                return {it->values.begin() + (reg - it->reg) * 4, it->values.begin() + (reg - it->reg) * 4 + 4};
        }
        return {};
    }

    Map* map = nullptr;
    Config* config = nullptr;
    BoxRenderable box;
};

} // namespace Keystone::Test
