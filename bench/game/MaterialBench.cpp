// The game material drawing 1,000 mesh parts a frame (the sun, 8 point lights in reach, a normal
// map, fog and both shadow maps) against the engine's Blinn material drawing the same parts under
// the same lights, both sides in every iteration on the headless device. Limits: within 1.5x of
// Blinn, and at most 2 ms of main-thread processor time a frame (95th percentile).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "bench/support/BenchSupport.h"
#include "engine/render/dx9/DynamicTexturesDX.h"
#include "game/render/FiredMaterial.h"
#include "game/render/HeightmapMaterial.h"
#include "tests/engine/render/RecordingDevice.h"
#include "tests/engine/render/lit/LitScene.h"

using namespace Keystone;
using namespace Keystone::Test;

namespace
{

constexpr int kParts = 1000;
// Layers of their own: the lit scene's boxes stand in layer 1 and would be drawn by one side only.
constexpr int32_t kFiredLayer = 2;
constexpr int32_t kBlinnLayer = 512;

std::string BaseShaderText(const char* name)
{
    std::ifstream in(std::string(KS_SOURCE_DIR) + "/data/base/shaders/" + name + ".cgfx", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Crates
{
    LitScene scene;

    void Build()
    {
        scene.addPlugins = [](Plugins*)
        {
            PluginNode* materials = Plugins::Get(MaterialManager::ClassKey);
            CreatePlugin<FiredMaterial>(materials);
            CreatePlugin<FiredMaterialInstance>(materials);
            CreatePlugin<DX9::ColorTextureDX>(Plugins::Get(TextureManager::ClassKey));
        };
        scene.Start(180);
        for (auto [name, type] : {std::pair{FiredMaterial::kVertexShaderName, Shader::SHADER_VERTEX},
                                  std::pair{FiredMaterial::kPixelShaderName, Shader::SHADER_PIXEL}})
        {
            auto* shader = dynamic_cast<Shader*>(ShaderManager::Get()->CreateResource("Shader", name));
            shader->SetType(type);
            shader->SetSource(BaseShaderText(name).c_str());
        }
        auto* normals = scene.Make<Resource>(scene.textures, "ColorTexture", "flatNormals");
        normals->Set("Color", SValue::FromVector4({0.5f, 0.5f, 1, 1}));
        scene.Load(normals);
        auto* fired = scene.Make<FiredMaterial>(scene.materials, "FiredMaterial", "crate");
        fired->Set("NormalMap", SValue::FromObject(normals));
        scene.Load(fired);
        Resource* blinn = scene.materials->FindResource("litChecker");

        // Both shadow maps, as the renderer hands them over after its shadow pass.
        TerrainShadowInputs shadows;
        shadows.enabled = true;
        shadows.splits = true;
        for (int i = 0; i < 2; ++i)
        {
            auto* map = scene.Make<DX9::RenderTextureDX>(scene.textures, "RenderTexture", i == 0 ? "near" : "far");
            map->Set("SizeType", SValue::FromInt(0));
            map->Set("Width", SValue::FromFloat(256));
            map->Set("Height", SValue::FromFloat(256));
            map->Set("Format", SValue::FromInt(RTF_Float_32));
            scene.Load(map);
            shadows.maps[i] = map;
        }
        HeightmapMaterial::SetShadowInputs(shadows);

        // Seven lamps more beside the scene's own: eight point lights reach every crate.
        for (int i = 0; i < 7; ++i)
        {
            auto* lamp = scene.Make<Light>(scene.lights, "Light", ("lamp" + std::to_string(i)).c_str());
            lamp->Set("Type", SValue::FromInt(LIGHT_POINT));
            lamp->Set("Range", SValue::FromFloat(100));
            scene.Place(lamp, LitScene::Translation({float(i) - 3, 3, float(i % 3) - 1}));
        }
        scene.renderer->Set("FogEnabled", SValue::FromBool(true));
        for (auto [material, mask, name] : {std::tuple{static_cast<Resource*>(fired), kFiredLayer, "firedCrate"},
                                            std::tuple{blinn, kBlinnLayer, "blinnCrate"}})
        {
            auto* box = scene.Make<MeshPrimitive>(scene.meshes, "MeshPrimitive", name);
            box->Set("Shape", SValue::FromInt(MeshPrimitive::Box));
            box->Set("Size", SValue::FromVector3({0.2f, 0.2f, 0.2f}));
            box->Set("Material", SValue::FromObject(material));
            box->Set("RenderMask", SValue::FromInt(mask));
            scene.Load(box);
            for (int i = 0; i < kParts; ++i)
                scene.Place(box, LitScene::Translation({float(i % 40) * 0.25f - 5, 0.3f, float(i / 40) * 0.25f - 3}));
        }
        // Warm-up frames build the variants both sides draw with.
        for (int i = 0; i < 6; ++i)
        {
            Draw(kFiredLayer);
            Draw(kBlinnLayer);
            scene.renderer->ProcessMainThreadCalls(true);
        }
    }

    // One frame of the layer; the draws the device took.
    uint64_t Draw(int32_t layer)
    {
        DX9::RendererDX* renderer = scene.renderer;
        const uint64_t before = renderer->GetDeviceDrawCount();
        renderer->SetRenderTarget(Renderer::kBackBufferTarget, 0, 0);
        renderer->SetDepthTarget(Renderer::kBackBufferTarget, 0);
        renderer->ClearTarget(0);
        renderer->Clear(true, true);
        renderer->SetMask(layer);
        renderer->GetDefaultRenderScene()->Render(&scene.camera);
        return renderer->GetDeviceDrawCount() - before;
    }
};

void GameMaterialAgainstBlinn(benchmark::State& state)
{
    Crates crates;
    crates.Build();
    // A side whose draws were refused (a variant missing or failed) would look fast: each side's
    // device draws a frame are its work, and both must draw every crate.
    const uint64_t firedDraws = crates.Draw(kFiredLayer);
    const uint64_t blinnDraws = crates.Draw(kBlinnLayer);
    if (firedDraws < uint64_t(kParts) || blinnDraws < uint64_t(kParts))
        state.SkipWithError(("crates drawn: " + std::to_string(firedDraws) + " game material, " +
                             std::to_string(blinnDraws) + " Blinn, of " + std::to_string(kParts))
                                .c_str());
    KeystoneBench::MeasurePair(
        state, [&] { crates.Draw(kFiredLayer); }, [&] { crates.Draw(kBlinnLayer); });
    state.counters[KeystoneBench::kOursWork] = double(firedDraws);
    state.counters[KeystoneBench::kBaselineWork] = double(blinnDraws);
    state.SetLabel("1,000 parts: game material against Blinn, sun, 8 lamps, normal map, fog, shadow maps");
    crates.scene.Stop();
}
BENCHMARK(GameMaterialAgainstBlinn)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(0.5)
    ->Repetitions(KeystoneBench::kMinRepetitions);

// The same frames with the device calls recorded: our side's main-thread time alone. The record of
// calls is the device's memory: emptied between frames, outside the time.
void GameMaterialRecorded(benchmark::State& state)
{
    UseRecordingDevice();
    {
        Crates crates;
        crates.Build();
        RecordingDevice* device = LastRecordingDevice();
        const uint64_t firedDraws = crates.Draw(kFiredLayer);
        if (firedDraws < uint64_t(kParts))
            state.SkipWithError(("crates drawn: " + std::to_string(firedDraws) + " of " + std::to_string(kParts)).c_str());
        KeystoneBench::FrameTimes frames;
        for (auto _ : state)
        {
            device->calls.clear();
            const double start = KeystoneBench::ThreadSeconds();
            crates.Draw(kFiredLayer);
            crates.scene.renderer->ProcessMainThreadCalls(true);
            const double spent = KeystoneBench::ThreadSeconds() - start;
            state.SetIterationTime(spent);
            frames.Add(spent);
        }
        frames.Report(state);
        state.counters[KeystoneBench::kWork] = double(firedDraws);
        state.SetLabel("1,000 game-material parts, device calls recorded");
        crates.scene.Stop();
    }
    DX9::RendererDX::ResetDeviceFactory();
}
BENCHMARK(GameMaterialRecorded)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(0.5)
    ->Repetitions(KeystoneBench::kMinRepetitions);

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {{"1,000 parts through the game material against the Blinn material", "GameMaterialAgainstBlinn",
                       "ratio", 1.5}},
         .frames = {{"1,000 game-material parts a frame, main-thread processor time (device calls recorded)",
                     "GameMaterialRecorded", 2.0}}});
}
