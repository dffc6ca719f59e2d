// Skinned characters: one frame of 300 characters of 2,000 vertices and 40 bones, each playing
// a looping animation with a second one blended over it. Both paths pose the skeleton through
// the instances' mixer; the CPU path then skins every vertex (positions, normals, uvs) and
// writes the faces, as the shared rings receive them; the GPU path only computes the bone
// palettes. Reported: milliseconds per frame of each and their ratio (the two frames timed one
// after the other in every iteration). Limits: the animation update of 300 characters (the GPU
// path's frame) within 4 ms on one core, and no slower than skinning on the CPU.
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include <unistd.h>

#include <cal3d/coremodel.h>
#include <cal3d/hardwaremodel.h>
#include <cal3d/model.h>
#include <cal3d/renderer.h>

#include "engine/geometry/detail/CalFiles.h"
#include "engine/geometry/detail/SkinHardware.h"
#include "engine/geometry/detail/SkinMixer.h"
#include "tests/engine/geometry/SkinTestModels.h"

using namespace Keystone;

namespace
{

constexpr int kCharacters = 300;
constexpr int kBones = 40;
constexpr float kFrame = 1.0f / 60.0f;

struct Crowd
{
    CalCoreModel core{"crowd"};
    std::unique_ptr<CalHardwareModel> hardware;
    std::vector<std::unique_ptr<CalModel>> models;
    std::vector<Detail::SkinMixer*> mixers;
    std::vector<float> times;
    std::vector<float> vertices;
    std::vector<CalIndex> faces;
    std::vector<float> palette;

    Crowd()
    {
        SkinTest::ChainShape shape;
        shape.bones = kBones;
        shape.columns = 20;
        shape.rows = 100; // 2,000 vertices
        shape.height = 2.0f;
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("ks-skin-bench-" + std::to_string(::getpid()));
        SkinTest::WriteChain(folder, shape);
        std::string error;
        auto load = [&](const char* name) { return SkinTest::ReadBytes(folder / name); };
        const std::string skeletonBytes = load("skeleton.csf"), meshBytes = load("mesh.cmf");
        CalCoreSkeletonPtr skeleton = Detail::LoadCalSkeleton(
            reinterpret_cast<const uint8_t*>(skeletonBytes.data()), skeletonBytes.size(), error);
        core.setCoreSkeleton(skeleton.get());
        CalCoreMeshPtr mesh =
            Detail::LoadCalMesh(reinterpret_cast<const uint8_t*>(meshBytes.data()), meshBytes.size(), error);
        for (CalCoreSubmesh* submesh : mesh->getVectorCoreSubmesh())
            submesh->enableTangents(0, true);
        core.addCoreMesh(mesh.get());
        for (const char* name : {"bend.caf", "lift.caf"})
        {
            const std::string bytes = load(name);
            CalCoreAnimationPtr animation = Detail::LoadCalAnimation(
                reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), skeleton.get(), error);
            core.addCoreAnimation(animation.get());
        }
        std::filesystem::remove_all(folder);
        Detail::SkinHardwareBuild build;
        hardware.reset(Detail::BuildHardwareModel(&core, 48, build));
        for (int c = 0; c < kCharacters; ++c)
        {
            auto model = std::make_unique<CalModel>(&core);
            model->attachMesh(0);
            Detail::SkinMixer* mixer = Detail::SkinMixer::Install(model.get());
            for (int animation : {0, 1})
            {
                mixer->AddManualAnimation(animation);
                mixer->SetManualAnimationOn(animation, true);
                mixer->SetManualAnimationCompositionFunction(animation, animation == 0 ? Detail::SkinMixer::kReplace
                                                                                       : Detail::SkinMixer::kAverage);
            }
            mixers.push_back(mixer);
            times.push_back(float(c) * 0.013f);
            models.push_back(std::move(model));
        }
        vertices.resize(2000 * 8 + 64);
        faces.resize(99 * 19 * 2 * 3 + 16);
        palette.resize(48 * 12);
    }

    ~Crowd()
    {
        models.clear();
        for (int id = 0; id < core.getCoreAnimationCount(); ++id)
            Detail::FreeAnimationTracks(core.getCoreAnimation(id));
    }

    // What an instance does for one character and frame before drawing: channel times and
    // weights to the mixer, then the model update that poses the skeleton.
    void Animate(int c)
    {
        float& time = times[std::size_t(c)];
        time += kFrame;
        if (time > 1.0f)
            time = 0.0f;
        Detail::SkinMixer* mixer = mixers[std::size_t(c)];
        mixer->SetManualAnimationTime(0, time);
        mixer->SetManualAnimationWeight(0, 0.7f);
        mixer->SetManualAnimationRampValue(0, 0.7f);
        mixer->SetManualAnimationTime(1, time);
        mixer->SetManualAnimationWeight(1, 0.3f);
        models[std::size_t(c)]->update(kFrame);
    }

    void SkinOnCpu(int c)
    {
        CalRenderer* renderer = models[std::size_t(c)]->getRenderer();
        renderer->beginRendering();
        renderer->selectMeshSubmesh(0, 0);
        renderer->getFaces(faces.data());
        renderer->getVerticesNormalsAndTexCoords(vertices.data(), 1);
        renderer->endRendering();
        benchmark::DoNotOptimize(vertices.data());
    }

    void Palettes(int c)
    {
        for (int m = 0; m < hardware->getHardwareMeshCount(); ++m)
            Detail::ComputeBonePalette(hardware.get(), models[std::size_t(c)]->getSkeleton(), m, 48, palette.data());
        benchmark::DoNotOptimize(palette.data());
    }
};

Crowd& TheCrowd()
{
    static Crowd crowd;
    return crowd;
}

// The GPU path's frame against the CPU path's, one of each in every iteration (see MeasurePair),
// over the same crowd: each side moves every character's clock one frame on, as a frame of its
// own would. Each side counts the characters it posed and skinned or paletted.
void BM_CrowdPalettesVsCpuSkinning(benchmark::State& state)
{
    Crowd& crowd = TheCrowd();
    double paletted = 0.0, skinned = 0.0;
    KeystoneBench::MeasurePair(
        state,
        [&]
        {
            for (int c = 0; c < kCharacters; ++c)
            {
                crowd.Animate(c);
                crowd.Palettes(c);
            }
            paletted += kCharacters;
        },
        [&]
        {
            for (int c = 0; c < kCharacters; ++c)
            {
                crowd.Animate(c);
                crowd.SkinOnCpu(c);
            }
            skinned += kCharacters;
        });
    state.counters[KeystoneBench::kOursWork] = paletted;
    state.counters[KeystoneBench::kBaselineWork] = skinned;
    state.counters["characters"] = kCharacters;
}

// The GPU path's frames alone, for the frame budget.
void BM_CrowdGpuPalettes(benchmark::State& state)
{
    Crowd& crowd = TheCrowd();
    KeystoneBench::MeasureFrames(state,
                                 [&]
                                 {
                                     for (int c = 0; c < kCharacters; ++c)
                                     {
                                         crowd.Animate(c);
                                         crowd.Palettes(c);
                                     }
                                 });
    state.counters["characters"] = kCharacters;
}

BENCHMARK(BM_CrowdPalettesVsCpuSkinning)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(KeystoneBench::kMinRepetitions)
    ->UseManualTime();
BENCHMARK(BM_CrowdGpuPalettes)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(KeystoneBench::kMinRepetitions)
    ->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {{"300 characters a frame: GPU palettes / CPU skinning", "BM_CrowdPalettesVsCpuSkinning",
                       "ratio", 1.0}},
         .frames = {{"300 characters, animation update (GPU palettes)", "BM_CrowdGpuPalettes", 4.0}}});
}
