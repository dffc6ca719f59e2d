// Shader variants: the time to compile one variant from HLSL to a device shader (compiler, GLSL
// translation and the driver's compile; median of the repetitions), and 200 variants of the Blinn
// pixel shader made from the shader cache against compiling them.

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "engine/render/VertexFormats.h"
#include "tests/engine/render/ShaderTree.h"

using namespace Keystone;

namespace
{

using Clock = std::chrono::steady_clock;

constexpr int kCachedVariants = 200;

// Feature masks of distinct variants: a light-0 kind and every combination of eight other bits.
uint64_t VariantFlags(int index)
{
    const uint64_t light = uint64_t{1} << (index % 3);
    const uint64_t extras[8] = {13, 14, 15, 16, 17, 19, 21, 22};
    uint64_t flags = light;
    const int combination = index / 3 + 1;
    for (int bit = 0; bit < 8; ++bit)
        if ((combination & (1 << bit)) != 0)
            flags |= uint64_t{1} << extras[bit];
    return flags;
}

struct Tree
{
    Test::ShaderTree tree;
    DX9::ShaderDX* blinn = nullptr;
    ShaderVariantKey key;

    Tree()
    {
        tree.Start("bench", true, false);
        tree.InitAll();
        blinn = dynamic_cast<DX9::ShaderDX*>(tree.shaders->FindResource("internal/blinnPS"));
        key = tree.shaders->GetCurrentVariantKey();
    }
    ~Tree() { tree.Stop(); }

    void CompileAll()
    {
        for (int i = 0; i < kCachedVariants; ++i)
        {
            ShaderFeatureKey feature;
            feature.materialDefines = VariantFlags(i);
            blinn->RequestVariant(feature, GetBlinnMaterialPixelDefineNames(), &key);
        }
        tree.renderer->ProcessMainThreadCalls(true);
    }
};

void VariantCompile(benchmark::State& state)
{
    Tree t;
    ShaderFeatureKey feature;
    feature.vertexElements = VertexFormats::GetVertexTypeFlags(4);
    feature.materialDefines = VariantFlags(7);
    for (auto _ : state)
    {
        t.blinn->ReleaseVariants();
        const auto start = Clock::now();
        t.blinn->RequestVariant(feature, GetBlinnMaterialPixelDefineNames(), &t.key);
        t.tree.renderer->ProcessMainThreadCalls(true);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

void CompileVariants(benchmark::State& state)
{
    Tree t;
    for (auto _ : state)
    {
        t.blinn->ReleaseVariants();
        const auto start = Clock::now();
        t.CompileAll();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCachedVariants);
}

void LoadVariantsFromCache(benchmark::State& state)
{
    Tree t;
    t.CompileAll();
    int32_t entries = 0;
    const std::vector<uint8_t> image = DX9::BuildShaderCache({t.blinn}, 0, &entries);
    for (auto _ : state)
    {
        t.blinn->ReleaseVariants();
        const auto start = Clock::now();
        DX9::ReadShaderCache(image.data(), image.size(), 0, [&](std::string_view) { return t.blinn; });
        t.tree.renderer->ProcessMainThreadCalls(true);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * entries);
}

} // namespace

// Every side of the ratio runs kMinRepetitions times; the ratio is that of the medians.
BENCHMARK(VariantCompile)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(KeystoneBench::kMinRepetitions);
BENCHMARK(CompileVariants)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(KeystoneBench::kMinRepetitions);
BENCHMARK(LoadVariantsFromCache)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(KeystoneBench::kMinRepetitions);

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(argc, argv,
                                       {.ratios = {{"cache load of 200 variants against compiling them",
                                                    "LoadVariantsFromCache", "CompileVariants", 0.5}}});
}
