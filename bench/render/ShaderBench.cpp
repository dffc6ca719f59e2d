// Shader variants: the time to compile one variant from HLSL to a device shader (compiler, GLSL
// translation and the driver's compile; median of the repetitions), and 200 variants of the Blinn
// pixel shader made from the shader cache against compiling them (one of each in every iteration).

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

// 200 variants made from the shader cache against compiling them, one of each in every iteration
// (see MeasurePair), on the same tree: each side first releases every variant (outside its
// timing), so each starts from none, as before its own first use. Wall time, since the driver's
// compile may run on threads of its own. Each side counts the variants it made.
void CacheLoadVsCompile(benchmark::State& state)
{
    Tree t;
    t.CompileAll();
    int32_t entries = 0;
    const std::vector<uint8_t> image = DX9::BuildShaderCache({t.blinn}, 0, &entries);
    double loaded = 0.0, compiled = 0.0;
    KeystoneBench::MeasurePair(
        state,
        [&]
        {
            t.blinn->ReleaseVariants();
            const auto start = Clock::now();
            DX9::ReadShaderCache(image.data(), image.size(), 0, [&](std::string_view) { return t.blinn; });
            t.tree.renderer->ProcessMainThreadCalls(true);
            const double spent = std::chrono::duration<double>(Clock::now() - start).count();
            loaded += double(entries);
            return spent;
        },
        [&]
        {
            t.blinn->ReleaseVariants();
            const auto start = Clock::now();
            t.CompileAll();
            const double spent = std::chrono::duration<double>(Clock::now() - start).count();
            compiled += kCachedVariants;
            return spent;
        });
    state.counters[KeystoneBench::kOursWork] = loaded;
    state.counters[KeystoneBench::kBaselineWork] = compiled;
    state.SetItemsProcessed(int64_t(state.iterations()) * entries);
}

} // namespace

// The single compile's figure is the median of kMinRepetitions repetitions. The pair runs two
// iterations a repetition, so that each side goes first once in every one.
BENCHMARK(VariantCompile)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(KeystoneBench::kMinRepetitions);
BENCHMARK(CacheLoadVsCompile)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(KeystoneBench::kMinRepetitions);

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(argc, argv,
                                       {.counters = {{"cache load of 200 variants against compiling them",
                                                      "CacheLoadVsCompile", "ratio", 0.5}}});
}
