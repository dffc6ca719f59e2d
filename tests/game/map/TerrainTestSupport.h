// Terrain files made by the tests: ".hmap" contents of any size (heights and weights from
// functions of the vertex), as raw bytes or written compressed into the base folder, and the
// scene fixture with a map whose terrain loads them.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/render/Material.h"
#include "engine/render/Renderer.h"
#include "game/map/FiredHeightmap.h"
#include "game/render/FiredMaterial.h"
#include "game/render/GrassMaterial.h"
#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{

using HeightFunction = std::function<float(uint32_t x, uint32_t z)>;
using WeightFunction = std::function<Vector4(uint32_t x, uint32_t z)>;

// The uncompressed ".hmap" bytes of a width x height vertex grid.
inline std::vector<uint8_t> HmapBytes(uint32_t width, uint32_t height, const HeightFunction& heightAt,
                                      const WeightFunction& weightAt = nullptr)
{
    std::vector<uint8_t> bytes(12 + std::size_t(width) * height * 20);
    std::memcpy(bytes.data(), "FH01", 4);
    const int32_t sides[2] = {int32_t(width), int32_t(height)};
    std::memcpy(bytes.data() + 4, sides, 8);
    float* heights = reinterpret_cast<float*>(bytes.data() + 12);
    float* weights = heights + std::size_t(width) * height;
    for (uint32_t z = 0; z < height; ++z)
        for (uint32_t x = 0; x < width; ++x)
        {
            const std::size_t i = std::size_t(z) * width + x;
            heights[i] = heightAt ? heightAt(x, z) : 0.0f;
            const Vector4 w = weightAt ? weightAt(x, z) : Vector4{1.0f, 0.0f, 0.0f, 0.0f};
            weights[i * 4 + 0] = w.x;
            weights[i * 4 + 1] = w.y;
            weights[i * 4 + 2] = w.z;
            weights[i * 4 + 3] = w.w;
        }
    return bytes;
}

// A material that records what it is asked to draw (part and the terrain's current block).
class RecordingWaterMaterial : public FiredMaterial
{
    KS_PLUGIN_CLASS(RecordingWaterMaterial, "RecordingWaterMaterial")
    KS_PROTOTYPE(RecordingWaterMaterial)

public:
    // Ready without shaders.
    bool SetupPass(MaterialInstance*) override { return true; }
    void Render(MaterialInstance* instance, IRenderable* renderable, int32_t part) override
    {
        auto* terrain = dynamic_cast<FiredHeightmap*>(renderable);
        draws.push_back({part, terrain != nullptr ? terrain->GetCurrentBlock() : -2});
        // The geometry as it is, without the water shading (no shaders here).
        Material::Render(instance, renderable, part);
    }
    struct Draw
    {
        int32_t part;
        int32_t block;
    };
    std::vector<Draw> draws;
};

// A grass material ready without shaders, recording its pass set-ups and the parts it draws.
class RecordingGrassMaterial : public GrassMaterial
{
    KS_PLUGIN_CLASS(RecordingGrassMaterial, "RecordingGrassMaterial")
    KS_PROTOTYPE(RecordingGrassMaterial)

public:
    bool SetupPass(MaterialInstance*) override
    {
        ++setups;
        return ready;
    }
    void Render(MaterialInstance*, IRenderable* renderable, int32_t part) override
    {
        auto* terrain = dynamic_cast<FiredHeightmap*>(renderable);
        draws.push_back({part, terrain != nullptr ? terrain->GetCurrentBlock() : -2});
        renderable->DrawGeometry(part);
    }
    bool ready = true;
    int32_t setups = 0;
    std::vector<RecordingWaterMaterial::Draw> draws;
};

// The renderer without a device, noting the draws it is asked for.
class CountingRenderer : public Renderer
{
    KS_PLUGIN_CLASS(CountingRenderer, "Renderer")

public:
    struct Call
    {
        uint32_t instances; // 0 for a plain indexed draw
        uint32_t indexCount;
        uint32_t startIndex;
    };
    void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t) override
    {
        calls.push_back({0, indexCount, startIndex});
    }
    void DrawIndexedInstanced(uint32_t instanceCount, uint32_t indexCount, uint32_t startIndex,
                              int32_t) override
    {
        calls.push_back({instanceCount, indexCount, startIndex});
    }
    std::vector<Call> calls;
};

class TerrainFixture : public GameSceneFixture
{
protected:
    void CreateMorePlugins() override
    {
        GameSceneFixture::CreateMorePlugins();
        renderer = CreatePlugin<CountingRenderer>(root);
        materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
        CreatePlugin<FiredMaterial>(materials);
        CreatePlugin<FiredMaterialInstance>(materials);
        CreatePlugin<RecordingWaterMaterial>(materials);
        CreatePlugin<RecordingGrassMaterial>(materials);
        moreManagers.push_back(materials);
    }

    // Names the scene (the terrain reads "scenes/<name>.hmap") and writes its file compressed.
    void WriteHmap(const std::vector<uint8_t>& content, const char* sceneName = "level")
    {
        ASSERT_TRUE(scene->Save(sceneName));
        const std::string path = std::string("scenes/") + sceneName + ".hmap";
        ASSERT_TRUE(files->SaveCompressedBuffer(content.data(), uint32_t(content.size()), path.c_str(), 6));
    }

    // A map (not in the scene) configured and its terrain loaded and taken in.
    Map* LoadTerrain(Vector2 size, int32_t blockSize, int32_t grassDensity = 1)
    {
        Map* map = Make<Map>("Map", "Level");
        maps.push_back(map);
        map->Set("Size", SValue::FromVector2(size));
        map->Set("BlockSize", SValue::FromInt(blockSize));
        map->Set("GrassDensity", SValue::FromInt(grassDensity));
        FiredHeightmap* terrain = map->GetTerrain();
        terrain->RequestLoad();
        RunLoads();
        terrain->Update();
        return map;
    }

    void TearDown() override
    {
        for (Map* map : maps)
            map->Delete();
        Frame();
        FiredHeightmap::ResetCullTable();
        GameSceneFixture::TearDown();
    }

    CountingRenderer* renderer = nullptr;
    MaterialManager* materials = nullptr;
    std::vector<Map*> maps;
};

} // namespace Keystone::Test
