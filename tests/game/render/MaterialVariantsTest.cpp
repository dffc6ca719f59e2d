// The variant lists the game materials compile ahead: the set operations, the sets a material's
// attributes give (recorded by the shaders' RequestVariant), and every listed variant of a fully
// featured material compiling from the base folder's shader text.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/kernel/JobManager.h"
#include "engine/render/VertexFormats.h"
#include "engine/render/image/PixelFormat.h"
#include "game/render/FiredMaterial.h"
#include "game/render/GrassMaterial.h"
#include "game/render/MaterialVariantSet.h"
#include "tests/game/render/GameMaterialFixture.h"
#include "tests/game/render/GameShaderSupport.h"

namespace Keystone::Test
{
namespace
{

using F = FiredMaterial;
constexpr uint64_t kAny = MaterialVariantSet::kAny;

// Traces AddFlags(flags, required, excluded) on small sets. Each flag bit in turn is joined to the
// masks already there that pass both tests, and the originals stay. From {0}, two free flags give
// 0, fog, vertical and both: four masks.
TEST(MaterialVariantSet, AddFlagsGrowsTheSetOneFlagAtATime)
{
    const uint64_t fog = Bit(F::kPixelFog);
    const uint64_t vertical = Bit(F::kPixelVerticalFog);
    MaterialVariantSet set;
    set.Insert(0);
    set.AddFlags(fog | vertical, kAny, 0);
    EXPECT_EQ(set.GetMasks(), (std::set<uint64_t>{0, fog, vertical, fog | vertical}));

    const uint64_t unlit = Bit(F::kPixelNoLighting);
    const uint64_t sun = Bit(F::kPixelLight0Directional);
    const uint64_t shadow = Bit(F::kPixelShadowMap);
    MaterialVariantSet lit;
    lit.Insert(unlit);
    lit.Insert(sun);
    // Only masks that contain sun take the shadow bit: sun grows to sun | shadow, unlit stays as
    // it is. Shadow on its own is left out because it doesn't contain sun either.
    lit.AddFlags(shadow, sun, 0);
    EXPECT_EQ(lit.GetMasks(), (std::set<uint64_t>{unlit, sun, sun | shadow}));

    // An empty mask always qualifies, and the bit alone only when it passes the tests itself.
    MaterialVariantSet empty;
    empty.Insert(0);
    empty.AddFlags(shadow, sun, 0);
    EXPECT_EQ(empty.GetMasks(), (std::set<uint64_t>{0, shadow}));

    MaterialVariantSet excluded;
    excluded.Insert(unlit);
    // The excluded bit keeps unlit | sun out, yet sun still appears: the added bit alone passes
    // both tests, although the set held neither 0 nor sun before.
    excluded.AddFlags(sun, kAny, unlit);
    EXPECT_EQ(excluded.GetMasks(), (std::set<uint64_t>{unlit, sun}));
}

// Shared helpers for the listing tests. A material gets its attributes first, then Precompile
// records its requests in the variants of the fixture's shaders, and Masks or CompileAll reads
// them back. Materials of one test share these shaders, so requests pile up until variants is
// cleared.
class MaterialVariantsTest : public GameMaterialFixture
{
protected:
    RecordingShader* Vertex() { return ShaderNamed(F::kVertexShaderName); }
    RecordingShader* Pixel() { return ShaderNamed(F::kPixelShaderName); }
    // The masks requested in one table (0 all) for the vertex layout (0 any).
    static std::set<uint64_t> Masks(RecordingShader* shader, uint16_t elements = 0, uint16_t pass = 0xFFFF)
    {
        // The table index isn't looked at, so masks from every table merge and repeats fold into
        // one. The wildcard for pass is 0xFFFF and not 0, because 0 is the colour pass and must
        // stay selectable.
        std::set<uint64_t> out;
        for (const auto& [table, key] : shader->variants)
            if ((elements == 0 || key.vertexElements == elements) && (pass == 0xFFFF || key.renderFlags == pass))
                out.insert(key.materialDefines);
        return out;
    }
    // Compiles every distinct mask of the colour pass (the one every feature is drawn in; the
    // other passes list subsets of it) the shader was asked for in the layout, four at a time.
    static void CompileAll(RecordingShader* shader, int32_t type, const char* name, const char* const* names,
                           uint16_t layout)
    {
        // Pixel keys hold just the layout bits in kPixelShaderElementMask, so the filter must be
        // cut the same way or could miss them. Compiling still takes the full layout.
        const uint16_t elements = type == Shader::SHADER_PIXEL ? layout & kPixelShaderElementMask : layout;
        std::set<std::pair<uint16_t, uint64_t>> seen;
        for (const auto& [table, key] : shader->variants)
            if (key.vertexElements == elements && key.renderFlags == 0)
                seen.insert({key.renderFlags, key.materialDefines});
        // Guards against an empty run: with a layout that was never requested, work would be empty
        // and no compile could fail.
        EXPECT_GT(seen.size(), 4u);
        std::vector<std::pair<uint16_t, uint64_t>> work(seen.begin(), seen.end());
        // Each next++ hands an index to one thread only, so every failures slot has a single
        // writer and needs no lock. The vector gets its full size before the threads start.
        std::atomic<std::size_t> next{0};
        std::vector<std::string> failures(work.size());
        auto worker = [&]
        {
            // A worker stops at its first index past the end. With 6 masks, indexes 0 to 5 are
            // worked on, and the four closing fetches leave next at 10.
            for (std::size_t i = next++; i < work.size(); i = next++)
            {
                Gfx::CompiledShader out;
                const auto result =
                    CompileBaseShader(name, type, layout, names, work[i].second, 3, 2, work[i].first, out);
                if (!result)
                    failures[i] = result.message();
            }
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back(worker);
        // The workers use locals by reference, so all must end before failures is read or the
        // function returns. Failed compiles are then reported on the calling thread.
        for (std::thread& thread : threads)
            thread.join();
        for (const std::string& failure : failures)
            EXPECT_TRUE(failure.empty()) << failure;
    }
    F* Full(const char* name)
    {
        auto* material = MakeMaterial<F>("FiredMaterial", name);
        for (const char* slot : {"Albedo", "NormalMap", "EnvMap", "ReflectionMap", "MaterialMap", "SpecularMap"})
            material->Set(slot, SValue::FromObject(MakeTexture((std::string(name) + slot).c_str())));
        for (const char* flag : {"Decals", "DualAlbedo", "DualNormal", "NormalDislacement"})
            material->Set(flag, SValue::FromBool(true));
        return material;
    }
};

TEST_F(MaterialVariantsTest, ASkyListsItsDomeLitAndUnlitInEveryPass)
{
    auto* sky = MakeMaterial<F>("FiredMaterial", "Sky");
    sky->Set("IsSky", SValue::FromBool(true));
    EXPECT_GT(sky->Precompile(), 0);
    const uint64_t dome = Bit(F::kVertexSkydome);
    const uint64_t unlit = Bit(F::kVertexNoLighting);
    // Two bits could give four masks; the bare 0 must be missing, so no vertex variant is listed
    // without either the dome or the unlit bit.
    for (uint16_t pass : {uint16_t(0), uint16_t(2), uint16_t(4)})
        EXPECT_EQ(Masks(Vertex(), 0, pass), (std::set<uint64_t>{unlit, dome, dome | unlit}));
}

TEST_F(MaterialVariantsTest, GrassListsItsBladesWithAndWithoutShadowAndEveryPixelMix)
{
    auto* grass = MakeMaterial<GrassMaterial>("GrassMaterial", "Grass");
    // Two vertex and sixteen pixel masks in each of the four tables.
    EXPECT_EQ(grass->Precompile(), 4 * (2 + 16));
    const uint16_t blades = VertexFormats::GetVertexTypeFlags(uint32_t(GrassMaterial::kBladeVertexType) |
                                                              (uint32_t(GrassMaterial::kInstanceKind) << 8));
    EXPECT_EQ(Masks(ShaderNamed(GrassMaterial::kVertexShaderName), blades, 0),
              (std::set<uint64_t>{0, Bit(GrassMaterial::kVertexShadowMap)}));
    const std::set<uint64_t> pixel = Masks(ShaderNamed(GrassMaterial::kPixelShaderName), 0, 0);
    // Masks folds the tables together, so the same sixteen masks in four tables count as 16 here,
    // not 64.
    EXPECT_EQ(pixel.size(), 16u);
    EXPECT_EQ(pixel.count(Bit(GrassMaterial::kPixelAlbedoMap) | Bit(GrassMaterial::kPixelFog) |
                          Bit(GrassMaterial::kPixelShadowMap)),
              1u);
    // A second run finds everything requested.
    EXPECT_EQ(grass->Precompile(), 0);
}

TEST_F(MaterialVariantsTest, WithoutItsShadersAMaterialRequestsNothing)
{
    // Only the pixel shader is removed. The vertex shader is still there and must get no request
    // either, since neither half is asked for without the other.
    Pixel()->Delete();
    auto* lost = MakeMaterial<F>("FiredMaterial", "Lost");
    EXPECT_EQ(lost->Precompile(), 0);
    EXPECT_TRUE(Vertex()->variants.empty());
}

TEST_F(MaterialVariantsTest, SkinnedVariantsAreListedForTheSkinnedLayoutOnly)
{
    auto* skin = MakeMaterial<F>("FiredMaterial", "Skin");
    EXPECT_GT(skin->Precompile(), 0);
    const uint16_t skinned = VertexFormats::GetVertexTypeFlags(F::kSkinnedVertexType);
    // Shows that the loop met at least one skinned mask; without it an empty list would pass. The
    // rule runs one way: a skin mask needs the skinned layout, but that layout may have other
    // masks.
    bool any = false;
    for (const auto& [table, key] : Vertex()->variants)
        if ((key.materialDefines & Bit(F::kVertexSkin1Bone)) != 0)
        {
            any = true;
            EXPECT_EQ(key.vertexElements, skinned);
        }
    EXPECT_TRUE(any);
    // A second run finds everything requested.
    EXPECT_EQ(skin->Precompile(), 0);
}

TEST_F(MaterialVariantsTest, WaterListsNoDecalsAndDecalsFollowTheFlag)
{
    auto* water = MakeMaterial<F>("FiredMaterial", "Water");
    water->Set("IsWater", SValue::FromBool(true));
    water->Set("Decals", SValue::FromBool(true));
    water->Precompile();
    for (uint64_t mask : Masks(Pixel()))
        EXPECT_EQ(mask & (Bit(F::kPixelDecal) | Bit(F::kPixelDecalModel)), 0u) << mask;

    Vertex()->variants.clear();
    Pixel()->variants.clear();
    auto* crate = MakeMaterial<F>("FiredMaterial", "Crate");
    crate->Set("Decals", SValue::FromBool(true));
    crate->Precompile();
    EXPECT_TRUE(Masks(Pixel()).count(Bit(F::kPixelDecal) | Bit(F::kPixelFog)));
    EXPECT_TRUE(Masks(Pixel()).count(Bit(F::kPixelDecalModel)));
}

TEST_F(MaterialVariantsTest, ACompressedNormalMapIsListedByItsStoredFormat)
{
    auto* plain = MakeMaterial<F>("FiredMaterial", "Plain");
    FakeTexture* normals = MakeTexture("plainNormals");
    normals->Set("AllowCompression", SValue::FromInt(2)); // asked for, but stored plain
    plain->Set("NormalMap", SValue::FromObject(normals));
    plain->Precompile();
    // This check has to come before the packed material's Precompile, whose masks with the
    // compression bit would land in the same shader.
    for (uint64_t mask : Masks(Pixel()))
        EXPECT_EQ(mask & Bit(F::kPixelNormalMapCompression), 0u);

    auto* packed = MakeMaterial<F>("FiredMaterial", "Packed");
    FakeTexture* compressed = MakeTexture("packedNormals", false);
    compressed->MakeReady(PF_DXT5N);
    packed->Set("NormalMap", SValue::FromObject(compressed));
    packed->Precompile();
    EXPECT_TRUE(Masks(Pixel()).count(Bit(F::kPixelNormalMap) | Bit(F::kPixelNormalMapCompression)));
}

TEST_F(MaterialVariantsTest, ALoadedMaterialQueuesItsWarmUpForTheMainThread)
{
    auto* crate = MakeMaterial<F>("FiredMaterial", "Queued");
    EXPECT_EQ(crate->GetWarmUps(), 0);
    // Without workers to compile on, the list would be compiled here, all of it: none is made.
    renderer->ProcessMainThreadCalls(true);
    // The count tells of warm-ups run, not variants requested: it reaches 1 although the list
    // stays empty.
    EXPECT_EQ(crate->GetWarmUps(), 1);
    EXPECT_TRUE(Vertex()->variants.empty());

    // From here until the end of the test a JobManager exists, which turns the same warm-up into
    // real requests. Creating it earlier would spoil the check above.
    JobManager workers;
    crate->onLoad();
    renderer->ProcessMainThreadCalls(true);
    EXPECT_EQ(crate->GetWarmUps(), 2);
    EXPECT_FALSE(Vertex()->variants.empty());
}

TEST_F(MaterialVariantsTest, EveryListedVariantOfAFullMaterialCompiles)
{
    Full("Full")->Precompile();
    const uint16_t layout = VertexFormats::GetVertexTypeFlags(10);
    CompileAll(Vertex(), Shader::SHADER_VERTEX, F::kVertexShaderName, F::GetVertexFeatureNames(), layout);
    CompileAll(Pixel(), Shader::SHADER_PIXEL, F::kPixelShaderName, F::GetPixelFeatureNames(), layout);
    // The two dropping features only add a test each; with everything else on.
    for (uint64_t drop : {Bit(F::kPixelVanish), Bit(F::kPixelAlphaTest), Bit(F::kPixelVanish) | Bit(F::kPixelAlphaTest)})
    {
        Gfx::CompiledShader out;
        // Bit(25) - 1 sets bits 0 to 24, and the inner mask clears the four named ones. The drop
        // bits are joined last, so they are on whether or not they lie in that range.
        EXPECT_TRUE(CompileBaseShader(F::kPixelShaderName, Shader::SHADER_PIXEL, layout, F::GetPixelFeatureNames(),
                                      drop | ((Bit(25) - 1) & ~(Bit(F::kPixelNoLighting) | Bit(F::kPixelSkydome) |
                                                                  Bit(F::kPixelOccluded) | Bit(F::kPixelBloom))),
                                      3, 2, 0, out));
    }
}

TEST_F(MaterialVariantsTest, EveryListedVariantOfAFullParticleMaterialCompiles)
{
    using P = ParticleMaterial;
    auto* smoke = MakeMaterial<P>("ParticleMaterial", "FullSmoke");
    smoke->Set("Albedo", SValue::FromObject(MakeTexture("smokeAlbedo")));
    smoke->Set("NormalMap", SValue::FromObject(MakeTexture("smokeNormals")));
    smoke->Set("RefractionFactor", SValue::FromFloat(0.1f));
    smoke->Set("BlendMode", SValue::FromInt(3));
    for (const char* flag : {"Shadows", "SoftParticles"})
        smoke->Set(flag, SValue::FromBool(true));
    EXPECT_GT(smoke->Precompile(), 0);
    // Registering the particle mask gives its vertex type, and the flags of that type are the
    // layout CompileAll must find in the recorded keys.
    const uint16_t layout =
        VertexFormats::GetVertexTypeFlags(VertexFormats::RegisterVertexType(P::kParticleVertexMask));
    CompileAll(ShaderNamed(P::kVertexShaderName), Shader::SHADER_VERTEX, P::kVertexShaderName,
               P::GetVertexFeatureNames(), layout);
    CompileAll(ShaderNamed(P::kPixelShaderName), Shader::SHADER_PIXEL, P::kPixelShaderName,
               P::GetPixelFeatureNames(), layout);
    // A volume albedo reads the three-dimensional sampler.
    Gfx::CompiledShader out;
    EXPECT_TRUE(CompileBaseShader(P::kPixelShaderName, Shader::SHADER_PIXEL, layout, P::GetPixelFeatureNames(),
                                  Bit(P::kPixelAlbedoMap) | Bit(P::kPixelAlbedo3D), 3, 2, 0, out));
}

TEST_F(MaterialVariantsTest, AParticleMaterialListsSoftEdgesAtTheHigherQualitiesOnly)
{
    using P = ParticleMaterial;
    auto* smoke = MakeMaterial<P>("ParticleMaterial", "Soft");
    smoke->Set("SoftParticles", SValue::FromBool(true));
    smoke->Precompile();
    // Every mask with the soft bit must belong to pass 0 and to the table for {3, 2}, the pair
    // CompileAll passes as model and quality. Masks without the bit are free to be anywhere.
    for (const auto& [table, key] : ShaderNamed(P::kPixelShaderName)->variants)
        if ((key.materialDefines & Bit(P::kPixelSoftParticles)) != 0)
        {
            EXPECT_EQ(key.renderFlags, 0);
            EXPECT_TRUE(table == GetVariantTableIndex({3, 2})) << table;
        }
}

} // namespace
} // namespace Keystone::Test
