// The game's scene fixture with the renderer side of a level the game draws on the headless GL
// device: the base folder's definitions, shaders and textures copied into the scene's base folder
// (with the sun the map places), and the game renderer, the materials the level draws with, the
// lights, images and textures. Shared by the terrain pictures and the mission-frame benchmark.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "engine/render/Light.h"
#include "engine/render/Material.h"
#include "engine/render/dx9/DynamicTexturesDX.h"
#include "engine/render/dx9/RenderTextureDX.h"
#include "engine/render/dx9/TextureDX.h"
#include "engine/render/image/ImageBlitter.h"
#include "engine/render/image/ImageManager.h"
#include "engine/render/image/TextureImage.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/scene/GameCamera.h"
#include "game/map/FiredHeightmap.h"
#include "game/map/Map.h"
#include "game/render/FiredMaterial.h"
#include "game/render/GrassMaterial.h"
#include "game/render/HeightmapMaterial.h"
#include "game/render/RendererTundra.h"
#include "tests/game/GamePictureSupport.h"
#include "tests/game/GameTestSupport.h"
#include "tests/support/ToolTerrain.h"

namespace Keystone::Test
{

inline std::string ReadGameDataFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class GameLevelFixture : public GameSceneFixture
{
protected:
    // baseData: the game's data/base folder in the source tree.
    explicit GameLevelFixture(std::filesystem::path baseData) : m_BaseData(std::move(baseData)) {}

    // The base folder's definitions, shaders and textures, and the sun the map places.
    void WriteData() override
    {
        for (const char* folder : {"resources", "shaders", "textures"})
            for (const auto& entry : std::filesystem::recursive_directory_iterator(m_BaseData / folder))
                if (entry.is_regular_file())
                    WriteFile(std::filesystem::relative(entry.path(), m_BaseData).generic_string(),
                              ReadGameDataFile(entry.path()));
        WriteFile("resources/Light.xml", "<Light><Att Name=\"Name\" Val=\"light\"/><Att Name=\"TypeName\" "
                                         "Val=\"Light\"/><Att Name=\"Type\" Val=\"0\"/></Light>\n");
    }

    // The game renderer (a fixture may file one of its own under the renderer's key).
    virtual RendererTundra* CreateGameRenderer() { return CreatePlugin<RendererTundra>(root); }

    void CreateMorePlugins() override
    {
        GameSceneFixture::CreateMorePlugins();
        if (PluginNode* scenePrototype = Plugins::Get("Scene"))
            CreatePlugin<GameCamera>(scenePrototype);
        CreatePlugin<Renderer>(root);
        CreatePlugin<ShaderConstantBuffer>(root);
        materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
        CreatePlugin<HeightmapMaterial>(materials);
        CreatePlugin<HeightmapMaterialInstance>(materials);
        CreatePlugin<FiredMaterial>(materials);
        CreatePlugin<FiredMaterialInstance>(materials);
        CreatePlugin<GrassMaterial>(materials);
        renderer = CreateGameRenderer();
        lights = CreatePlugin<LightManager>(root);
        CreatePlugin<TextureImage>(root);
        CreatePlugin<ImageBlitter>(root);
        CreatePlugin<ImageManager>(root);
        TextureManager* textures = CreatePlugin<TextureManager>(root);
        CreatePlugin<DX9::TextureDX>(textures);
        CreatePlugin<DX9::RenderTextureDX>(textures);
        CreatePlugin<DX9::ColorTextureDX>(textures);
        CreatePlugin<DX9::DynamicTextureDX>(textures);
    }

    // The level's map leaves the scene before the tree ends.
    void TearDown() override
    {
        if (map != nullptr)
        {
            scene->RemoveObject(map);
            Frame();
        }
        FiredHeightmap::ResetCullTable();
        GameSceneFixture::TearDown();
    }

    // Loads what is queued, runs the device's main-thread work and one frame of the managers.
    void Settle()
    {
        for (int i = 0; i < 4; ++i)
        {
            RunLoads();
            renderer->ProcessMainThreadCalls(true);
            Frame();
            if (map != nullptr)
                map->GetTerrain()->Update();
        }
    }

    // The terrain tool's level of the name (side vertices a side, heights from low to high by the
    // height function, splat layers by the layer function; see RunToolTerrain), and the scene
    // saved under the name, whose file the terrain reads. Empty when done, else what failed.
    std::string RunTerrainTool(const char* name, uint32_t side, float low, float high, ToolTerrainHeight height,
                               ToolTerrainLayer layer = nullptr)
    {
        const std::string error = RunToolTerrain(BasePath(), name, side, low, high, height, layer);
        if (!error.empty())
            return error;
        return scene->Save(name) ? std::string() : std::string("the scene was not saved");
    }

    // The game's own frames, no stage set by hand: the first ones ask for the shader variants,
    // which are built on the main thread between frames; the last is read back and its picture
    // saved under the name. everyFrame runs before each (what a frame's updates queue).
    std::vector<Rgba> DrawLevelFrames(const char* picture, const std::function<void()>& everyFrame = {})
    {
        RendererTundra::SetStage(0, 0);
        renderer->SetClearColor(0xFF000000u);
        for (int round = 0; round < 4; ++round)
        {
            if (everyFrame)
                everyFrame();
            renderer->Update();
            Settle();
        }
        if (everyFrame)
            everyFrame();
        renderer->Update();
        EXPECT_TRUE(renderer->IsDrawValid());
        return ReadBackBuffer(renderer, picture);
    }

    // A material the base folder defines, asked to load.
    Resource* Definition(const char* name)
    {
        Resource* material = materials != nullptr ? materials->FindResource(name) : nullptr;
        EXPECT_NE(material, nullptr) << name;
        if (material != nullptr)
            material->RequestLoad();
        return material;
    }

    RendererTundra* renderer = nullptr;
    MaterialManager* materials = nullptr;
    LightManager* lights = nullptr;
    Map* map = nullptr;

private:
    std::filesystem::path m_BaseData;
};

} // namespace Keystone::Test
