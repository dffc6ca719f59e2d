// Geometry: a 100,000-triangle OBJ file imported the way a mesh resource imports it (the text
// check, the library's import with the same steps, the vertex and index arrays) against the
// library's import alone on the same bytes, both timed in every iteration with their order
// alternating after a warm run of each (the first imports pay for cold caches and the heap's
// growth); both must end with the same number of triangles. And the tangent-space step over a
// sphere.
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "engine/geometry/MeshGenerator.h"
#include "engine/geometry/ObjCheck.h"
#include "engine/geometry/ObjImport.h"
#include "engine/geometry/TangentSpace.h"

using namespace Keystone;

namespace
{

// A 224 x 224 grid of quads split in two: 100,352 triangles with UVs and normals.
const std::string& GridObj()
{
    static const std::string text = []
    {
        constexpr int n = 224;
        std::string out;
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
                out += "v " + std::to_string(i) + " " + std::to_string((i * j) % 7) + " " + std::to_string(j) +
                       "\nvt " + std::to_string(i / float(n)) + " " + std::to_string(j / float(n)) + "\n";
        out += "vn 0 1 0\n";
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
            {
                const int a = j * (n + 1) + i + 1, b = a + 1, c = a + n + 1, d = c + 1;
                auto corner = [](int v) { return std::to_string(v) + "/" + std::to_string(v) + "/1"; };
                out += "f " + corner(a) + " " + corner(c) + " " + corner(b) + "\nf " + corner(b) + " " + corner(c) +
                       " " + corner(d) + "\n";
            }
        return out;
    }();
    return text;
}

constexpr unsigned kLibraryFlags = aiProcess_CalcTangentSpace | aiProcess_MakeLeftHanded | aiProcess_Triangulate |
                                   aiProcess_RemoveComponent | aiProcess_GenSmoothNormals |
                                   aiProcess_SplitLargeMeshes | aiProcess_RemoveRedundantMaterials |
                                   aiProcess_FixInfacingNormals | aiProcess_SortByPType | aiProcess_FlipUVs |
                                   aiProcess_FlipWindingOrder | aiProcess_ValidateDataStructure;

// Triangles of one import through the engine.
double EngineImport(const std::string& text)
{
    MeshData mesh;
    std::string error;
    if (!ImportObjMesh(text.data(), text.size(), {}, mesh, error))
        return 0.0;
    return double(mesh.indices.size() / 3);
}

// Triangles of one import by the library alone.
double LibraryImport(const std::string& text)
{
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFileFromMemory(text.data(), text.size(), kLibraryFlags, "obj");
    double triangles = 0.0;
    for (unsigned m = 0; scene != nullptr && m < scene->mNumMeshes; ++m)
        triangles += double(scene->mMeshes[m]->mNumFaces);
    return triangles;
}

void BM_MeshImport(benchmark::State& state)
{
    const std::string& text = GridObj();
    double ours = EngineImport(text), library = LibraryImport(text);
    KeystoneBench::MeasurePair(
        state, [&] { ours = EngineImport(text); }, [&] { library = LibraryImport(text); });
    state.counters[KeystoneBench::kOursWork] = ours;
    state.counters[KeystoneBench::kBaselineWork] = library;
}

// The engine's own share of the import: the strict text check every file passes first.
void BM_ObjCheck(benchmark::State& state)
{
    const std::string& text = GridObj();
    for (auto _ : state)
    {
        std::string error;
        benchmark::DoNotOptimize(CheckObjText(text.data(), text.size(), error));
    }
    state.SetBytesProcessed(int64_t(text.size()) * state.iterations());
}

void BM_TangentSpace(benchmark::State& state)
{
    // A level-5 sphere: 8,192 triangles of three vertices each, welded on the way.
    std::unique_ptr<GeneratedMesh> sphere(MeshGenerator::CreateSphere(1.0f, 5, MeshGenSolid));
    std::vector<TangentVertex> out;
    std::vector<uint32_t> indices;
    for (auto _ : state)
    {
        BuildTangentSpace(sphere->positions, sphere->uvs, sphere->indices, true, out, indices);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["triangles/s"] = benchmark::Counter(double(sphere->indices.size() / 3) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}

// Ten pairs or more a repetition: a lone pair moves with the heap and the neighbours by 30 %.
BENCHMARK(BM_MeshImport)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(KeystoneBench::kMinRepetitions)
    ->MinTime(2.0)
    ->UseManualTime();
BENCHMARK(BM_ObjCheck)->Unit(benchmark::kMillisecond)->Repetitions(KeystoneBench::kMinRepetitions);
BENCHMARK(BM_TangentSpace)->Unit(benchmark::kMillisecond)->Repetitions(KeystoneBench::kMinRepetitions);

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {
             {"100,000-triangle OBJ through the engine / the import library alone", "BM_MeshImport", "ratio", 1.3},
         }});
}
