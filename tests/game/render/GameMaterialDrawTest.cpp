// The game and particle materials drawing on the recording device: states, features, registers
// and textures each attribute, instance value, layer and light set gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/render/RenderTypes.h"
#include "engine/render/image/PixelFormat.h"
#include "game/render/FiredMaterial.h"
#include "game/render/GameMaterialSupport.h"
#include "game/render/ParticleMaterial.h"
#include "game/render/RendererTundra.h"
#include "tests/game/render/GameMaterialFixture.h"

namespace Keystone::Test
{
namespace
{

using F = FiredMaterial;
using P = ParticleMaterial;

// A box that notes the stencil pass operation standing while it is drawn.
struct StencilProbe : BoxRenderable
{
    // Must be set before the probe is drawn, because DrawGeometry uses it without a check.
    Renderer* renderer = nullptr;
    // Holds one entry per drawn part, in draw order, so it lines up with the `parts` list of the
    // base class.
    std::vector<int32_t> passOps;
    void DrawGeometry(int32_t part) override
    {
        BoxRenderable::DrawGeometry(part);
        // The state is sampled during the draw because the material puts the stencil operations
        // back afterwards, and a check after Render would see only the restored values.
        passOps.push_back(renderer->GetState().stencilPass[0]);
    }
};

// Draws a box with game materials and reads back the results: render state from the renderer,
// feature bits from the bound shaders, and constants from the recorded uploads. Instances the
// tests ask for are collected here and deleted at the end.
class GameMaterialDrawTest : public GameMaterialFixture
{
protected:
    F* Game(const char* name) { return MakeMaterial<F>("FiredMaterial", name); }
    FiredMaterialInstance* InstanceOf(Material* material)
    {
        auto* instance = dynamic_cast<FiredMaterialInstance*>(material->GetInstance());
        // Registering the instance hands its deletion to TearDown, so a test must not delete it
        // itself.
        instances.push_back(instance);
        return instance;
    }
    // Returns the feature bits of the variant bound last on the named shader, so it describes the
    // most recent draw and has to be read before another one.
    uint64_t VertexFeatures(const char* shader = F::kVertexShaderName) { return ShaderNamed(shader)->bound.materialDefines; }
    uint64_t PixelFeatures(const char* shader = F::kPixelShaderName) { return ShaderNamed(shader)->bound.materialDefines; }
    LightInstance* Light(int32_t type, const Vector3& position, const Vector3& colour, float range = 1000.0f)
    {
        // The type needs its namespace here because this helper's own name hides it inside the
        // class.
        Keystone::Light* light = MakeLight(type);
        light->Set("Range", SValue::FromFloat(range));
        light->Set("Color", SValue::FromVector3(colour));
        return HostLight(light, position);
    }
    void TearDown() override
    {
        // Instances go before the base class tears down, while the fixture they were made in is
        // still standing.
        for (ResourceInstance* instance : instances)
            instance->Delete();
        GameMaterialFixture::TearDown();
    }

    std::vector<ResourceInstance*> instances;
};

TEST_F(GameMaterialDrawTest, TheObjectsAlphaChoosesBetweenSkippingVanishingAndBlending)
{
    F* crate = Game("Crate");
    FiredMaterialInstance* instance = InstanceOf(crate);
    // An alpha this low skips the draw altogether, which is why the part list is still empty after
    // it.
    instance->SetAlpha(0.005f);
    instance->Render(&box, 0);
    EXPECT_TRUE(box.parts.empty());

    instance->SetAlpha(0.5f);
    crate->Set("AlphaBlend", SValue::FromInt(2));
    instance->Render(&box, 0);
    EXPECT_EQ(renderer->GetState().blendMode, kBlendBlend);
    EXPECT_EQ(PixelFeatures() & Bit(F::kPixelVanish), 0u);
    // With blending off, the same half alpha is shown through the vanish feature and the blend
    // mode stays at replace, so the object still counts as opaque for blending.
    crate->Set("AlphaBlend", SValue::FromInt(0));
    instance->Render(&box, 0);
    EXPECT_EQ(renderer->GetState().blendMode, kBlendReplace);
    EXPECT_NE(PixelFeatures() & Bit(F::kPixelVanish), 0u);
    // Two parts for three Render calls: the first, at alpha 0.005, added none.
    EXPECT_EQ(box.parts.size(), 2u);
}

TEST_F(GameMaterialDrawTest, BlendModesFollowAdditiveBlendingAndThePass)
{
    struct Case
    {
        int32_t alphaBlend;
        bool additive;
        uint8_t colourWrite;
        BlendMode expected;
    };
    // With colour write 1, the two attributes pick one of four modes. With colour write 2 the mode
    // is replace whatever they say, and the additive feature is dropped as well. The unlit check
    // after the loop relies on the last case being a colour write 2 pass, so keep one at the end.
    const Case cases[] = {{1, true, 1, kBlendAlphaAdd}, {0, true, 1, kBlendAdd}, {1, false, 1, kBlendBlend},
                          {0, false, 1, kBlendReplace}, {1, true, 2, kBlendReplace}, {0, true, 2, kBlendReplace}};
    F* glow = Game("Glow");
    for (const Case& c : cases)
    {
        glow->Set("AlphaBlend", SValue::FromInt(c.alphaBlend));
        glow->Set("Additive", SValue::FromBool(c.additive));
        renderer->SetColorWrite(c.colourWrite);
        glow->Render(nullptr, &box, 0);
        EXPECT_EQ(renderer->GetState().blendMode, c.expected) << c.alphaBlend << c.additive << int(c.colourWrite);
        EXPECT_EQ((PixelFeatures() & Bit(F::kPixelAdditive)) != 0, c.additive && c.colourWrite == 1);
    }
    // The red-only pass draws unlit and binds only the albedo's fallbacks.
    EXPECT_NE(PixelFeatures() & Bit(F::kPixelNoLighting), 0u);
}

TEST_F(GameMaterialDrawTest, TwoSidedDrawsBothFacesAndOthersCullCounterClockwise)
{
    F* leaf = Game("Leaf");
    leaf->Render(nullptr, &box, 0);
    EXPECT_EQ(renderer->GetState().cullMode, 2);
    leaf->Set("TwoSided", SValue::FromBool(true));
    leaf->Render(nullptr, &box, 0);
    EXPECT_EQ(renderer->GetState().cullMode, 0);
}

TEST_F(GameMaterialDrawTest, TheNearestDirectionalLightIsTheSunAndSixteenOthersAreUploaded)
{
    F* crate = Game("Crate");
    Light(LIGHT_DIRECTIONAL, {0, 0, 90}, {0.1f, 0.1f, 0.1f});
    // The nearer directional light is added second, so taking the first one in the list would give
    // the wrong sun colour.
    Light(LIGHT_DIRECTIONAL, {0, 0, 5}, {0.9f, 0.8f, 0.7f});
    // Besides the sun, 21 lights remain: the far directional one and these twenty. That is more
    // than the sixteen that fit, so the limit is really reached.
    for (int i = 0; i < 20; ++i)
        Light(LIGHT_POINT, {float(i), 2, 0}, {0.5f, 0.5f, 0.5f});
    renderer->GetCaps()->integerConstants = true;
    crate->Render(nullptr, &box, 0);
    EXPECT_NE(VertexFeatures() & Bit(F::kVertexLight0Directional), 0u);
    EXPECT_EQ(Register(kStagePixel, F::kPixelSunColor), (std::vector<float>{0.9f, 0.8f, 0.7f, 0}));
    const MaterialRecorder::Upload* count = renderer->FindInt(kStageVertex, 0);
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->values[0], 16.0f);
    const MaterialRecorder::Upload* records = renderer->Find(kStageVertex, F::kVertexLights);
    ASSERT_NE(records, nullptr);
    // Each light takes twelve floats, so sixteen lights fill 192.
    EXPECT_EQ(records->values.size(), 16u * 12u);
    // The nearest point light first.
    EXPECT_EQ(records->values[0], 0.0f);

    // A device without integer constants reads the count from a float register.
    renderer->GetCaps()->integerConstants = false;
    // The earlier integer upload must be cleared first, or FindInt would still find it and the
    // null check below would fail.
    renderer->ClearRecords();
    crate->Render(nullptr, &box, 0);
    EXPECT_EQ(renderer->FindInt(kStageVertex, 0), nullptr);
    EXPECT_EQ(Register(kStageVertex, F::kVertexLightCount), (std::vector<float>{16, 0, 0, 0}));
}

TEST_F(GameMaterialDrawTest, ASkyTakesTheMapsColoursAndStaysUnlit)
{
    map->Set("SkyZenith", SValue::FromVector3({0.1f, 0.2f, 0.9f}));
    map->Set("SkyHorizon", SValue::FromVector3({0.8f, 0.7f, 0.6f}));
    F* sky = Game("Sky");
    sky->Set("IsSky", SValue::FromBool(true));
    sky->Render(nullptr, &box, 0);
    // Drawing a sky writes to the material itself: lighting is switched off, and the zenith and
    // horizon colours replace its Diffuse and Specular with a fourth component of 0.
    EXPECT_FALSE(sky->Get("Lighting").ToBool());
    EXPECT_EQ(sky->Get("Diffuse").ToVector4(), (Vector4{0.1f, 0.2f, 0.9f, 0}));
    EXPECT_EQ(sky->Get("Specular").ToVector4(), (Vector4{0.8f, 0.7f, 0.6f, 0}));
    // The whole mask is compared, so any extra feature on a sky would fail the test and not just a
    // missing one.
    EXPECT_EQ(VertexFeatures(), Bit(F::kVertexSkydome) | Bit(F::kVertexNoLighting));
    EXPECT_EQ(PixelFeatures(), Bit(F::kPixelSkydome) | Bit(F::kPixelNoLighting));
}

TEST_F(GameMaterialDrawTest, TheOverlayDrawsWithItsFactorAsAlpha)
{
    F* skin = Game("Skin");
    F* frost = Game("Frost");
    FiredMaterialInstance* instance = InstanceOf(skin);
    instance->SetBlendMaterial(frost);
    instance->Render(&box, 0);
    // No blend factor has been set yet, so the overlay is left out and only the base is drawn.
    // With a factor of 0.3 the next Render draws base and overlay, which brings the total to 3.
    EXPECT_EQ(box.parts.size(), 1u);
    instance->SetBlendFactor(0.3f);
    instance->Render(&box, 0);
    EXPECT_EQ(box.parts.size(), 3u);
    EXPECT_EQ(instance->GetBlendMaterial()->GetAlpha(), 0.3f);
}

TEST_F(GameMaterialDrawTest, AnOccludedObjectMarksTheStencilAndIsDrawnAgainInItsColour)
{
    F* hero = Game("Hero");
    FiredMaterialInstance* instance = InstanceOf(hero);
    StencilProbe probe;
    probe.renderer = renderer;
    instance->Render(&probe, 0);
    instance->Set("RenderOccluded", SValue::FromBool(true));
    instance->Set("RenderOccludedColor", SValue::FromVector3({1, 0, 0}));
    instance->Render(&probe, 0);
    ASSERT_EQ(probe.passOps.size(), 2u);
    EXPECT_NE(probe.passOps[0], STENCILOP_REPLACE);
    EXPECT_EQ(probe.passOps[1], STENCILOP_REPLACE);
    // The mark operation must not outlive the draw, or whatever is drawn next would mark the
    // stencil too.
    EXPECT_EQ(renderer->GetState().stencilPass[0], STENCILOP_KEEP);

    // From here the renderer is on the occluded layer, where the same Render call takes the other
    // path: a flat colour, no depth test or depth write, and blending.
    renderer->SetMask(GameMaterial::kOccludedLayer);
    instance->SetAlpha(0.6f);
    instance->Render(&probe, 0);
    EXPECT_EQ(probe.parts.size(), 3u);
    EXPECT_EQ(renderer->GetState().depthFunc, CMP_ALWAYS);
    EXPECT_FALSE(renderer->GetState().depthWrite);
    EXPECT_EQ(renderer->GetState().blendMode, kBlendBlend);
    // The diffuse register holds the occluded colour with a fixed 0.5, while the object's own
    // alpha of 0.6 travels separately in the vertex register, repeated in all four components.
    EXPECT_EQ(Register(kStagePixel, F::kPixelDiffuse), (std::vector<float>{1, 0, 0, 0.5f}));
    EXPECT_EQ(Register(kStageVertex, F::kVertexOccludedAlpha), (std::vector<float>{0.6f, 0.6f, 0.6f, 0.6f}));
    EXPECT_EQ(VertexFeatures(), Bit(F::kVertexOccluded));
    EXPECT_EQ(PixelFeatures(), Bit(F::kPixelOccluded) | Bit(F::kPixelVanish));
    // Nothing to show there without an object, or for one that is not marked.
    EXPECT_FALSE(hero->SetupPass(nullptr));
    instance->Set("RenderOccluded", SValue::FromBool(false));
    instance->Render(&probe, 0);
    // Still three parts, as the unmarked object adds nothing on this layer.
    EXPECT_EQ(probe.parts.size(), 3u);
}

// Under the game's scene stencil a marked object and its overlay (which covers the same pixels)
// write the mark; the scene's operations, which clear marks, stand again after them.
TEST_F(GameMaterialDrawTest, AMarkedObjectAndItsOverlayMarkUnderTheSceneStencilAndHandItBack)
{
    F* skin = Game("Skin");
    FiredMaterialInstance* instance = InstanceOf(skin);
    instance->SetBlendMaterial(Game("Frost"));
    instance->SetBlendFactor(0.5f);
    instance->Set("RenderOccluded", SValue::FromBool(true));
    StencilProbe probe;
    probe.renderer = renderer;
    // The scene's operations have to be in place before the draw, since the test is about what the
    // material hands back when they were not the defaults.
    RendererTundra::ApplySceneStencil(*renderer);
    instance->Render(&probe, 0);
    // Two entries from one Render call, the base and then its overlay. If the scene's operation
    // came back between them, the overlay would clear the mark the base had just written.
    EXPECT_EQ(probe.passOps, (std::vector<int32_t>{STENCILOP_REPLACE, STENCILOP_REPLACE}));
    EXPECT_EQ(renderer->GetState().stencilPass[0], STENCILOP_ZERO);
    EXPECT_EQ(renderer->GetState().stencilFail[0], STENCILOP_KEEP);
    EXPECT_EQ(renderer->GetState().stencilDepthFail[0], STENCILOP_KEEP);
    // Unmarked, neither touches the scene's operations.
    instance->Set("RenderOccluded", SValue::FromBool(false));
    instance->Render(&probe, 0);
    // The first two entries are left from the marked draw. The last two show the scene's zero
    // operation standing while the unmarked pair is drawn.
    EXPECT_EQ(probe.passOps,
              (std::vector<int32_t>{STENCILOP_REPLACE, STENCILOP_REPLACE, STENCILOP_ZERO, STENCILOP_ZERO}));
}

TEST_F(GameMaterialDrawTest, TheMaterialMapNeedsTheHighestQualities)
{
    F* crate = Game("Crate");
    crate->Set("MaterialMap", SValue::FromObject(MakeTexture("crateMaterial")));
    for (int32_t quality : {2, 3})
    {
        // The quality is changed after the material was made and takes effect at the next Render,
        // with no reload in between.
        config->Set("GfxQuality", SValue::FromInt(quality));
        crate->Render(nullptr, &box, 0);
        EXPECT_EQ((PixelFeatures() & Bit(F::kPixelMaterialMap)) != 0, quality > 2) << quality;
    }
}

TEST_F(GameMaterialDrawTest, UnsetAndUnloadedTexturesFallBackToTheBuiltInColours)
{
    // The fallbacks are found by these names, so they have to exist before the draw.
    FakeTexture* white = MakeTexture("_colorTex/white");
    FakeTexture* black = MakeTexture("_colorTex/black");
    FakeTexture* flat = MakeTexture("_colorTex/normal");
    FakeTexture* albedo = MakeTexture("crateAlbedo");
    F* crate = Game("Crate");
    crate->Set("Albedo", SValue::FromObject(albedo));
    // A texture that is set but not ready counts as missing, so the environment unit gets black
    // just as if nothing had been assigned.
    crate->Set("EnvMap", SValue::FromObject(MakeTexture("notYet", false)));
    crate->Render(nullptr, &box, 0);
    EXPECT_EQ(renderer->GetTexture(F::kAlbedoUnit), static_cast<BaseTexture*>(albedo));
    EXPECT_EQ(renderer->GetTexture(F::kNormalUnit), static_cast<BaseTexture*>(flat));
    EXPECT_EQ(renderer->GetTexture(F::kSpecularUnit), static_cast<BaseTexture*>(white));
    EXPECT_EQ(renderer->GetTexture(F::kEnvUnit), static_cast<BaseTexture*>(black));
    EXPECT_EQ(renderer->GetTexture(F::kColorDepthUnit), nullptr);
    // A depth-style pass samples only the alpha's fallback.
    renderer->SetColorWrite(2);
    crate->Render(nullptr, &box, 0);
    // The crate's own albedo is ready, yet this pass binds white in its place. The normal unit is
    // emptied, so nothing from the earlier draw stays bound.
    EXPECT_EQ(renderer->GetTexture(F::kAlbedoUnit), static_cast<BaseTexture*>(white));
    EXPECT_EQ(renderer->GetTexture(F::kNormalUnit), nullptr);
}

TEST_F(GameMaterialDrawTest, ADecalSphereSelectsTheDecalOrModelDecal)
{
    F* wall = Game("Wall");
    FiredMaterialInstance* instance = InstanceOf(wall);
    instance->SetDecal({1, 2, 3}, 0.5f, false);
    instance->Render(&box, 0);
    // The register packs the centre into the first three components and the radius into the
    // fourth.
    EXPECT_EQ(Register(kStageVertex, F::kVertexDecalSphere), (std::vector<float>{1, 2, 3, 0.5f}));
    EXPECT_EQ(Register(kStagePixel, F::kPixelDecalSphere), (std::vector<float>{1, 2, 3, 0.5f}));
    EXPECT_NE(VertexFeatures() & Bit(F::kVertexDecal), 0u);
    EXPECT_NE(PixelFeatures() & Bit(F::kPixelDecal), 0u);
    instance->SetDecal({1, 2, 3}, 0.5f, true);
    instance->Render(&box, 0);
    // Masking with both bits and comparing with one proves they exclude each other here. The
    // particle material differs: its model decal sets both.
    EXPECT_EQ(VertexFeatures() & (Bit(F::kVertexDecal) | Bit(F::kVertexDecalModel)), Bit(F::kVertexDecalModel));
    EXPECT_EQ(PixelFeatures() & (Bit(F::kPixelDecal) | Bit(F::kPixelDecalModel)), Bit(F::kPixelDecalModel));
}

TEST_F(GameMaterialDrawTest, OnlyTheSkinnedLayoutAsksForTheSkinnedVariant)
{
    F* skin = Game("Skin");
    // The casts give the list a single element type. Type 10 sits right next to the skinned type
    // 9, so a range test in place of an exact match would be caught.
    for (uint8_t type : {uint8_t(9), uint8_t(10), uint8_t(4)})
    {
        renderer->SetVertexType(type, 0, 0);
        skin->Render(nullptr, &box, 0);
        EXPECT_EQ((VertexFeatures() & Bit(F::kVertexSkin1Bone)) != 0, type == 9) << int(type);
    }
}

TEST_F(GameMaterialDrawTest, TheCompressedDecodeFollowsTheStoredFormat)
{
    F* crate = Game("Crate");
    FakeTexture* asked = MakeTexture("askedNormals");
    asked->Set("AllowCompression", SValue::FromInt(2));
    crate->Set("NormalMap", SValue::FromObject(asked));
    crate->Render(nullptr, &box, 0);
    // Asking for compression on the texture is not enough to select the decode variant; the normal
    // map is used but read as uncompressed.
    EXPECT_EQ(PixelFeatures() & (Bit(F::kPixelNormalMap) | Bit(F::kPixelNormalMapCompression)), Bit(F::kPixelNormalMap));
    FakeTexture* stored = MakeTexture("storedNormals", false);
    // The texture is made unready and then readied with an explicit format, so the stored format
    // is the one thing that can select the decode.
    stored->MakeReady(PF_DXT5N);
    crate->Set("NormalMap", SValue::FromObject(stored));
    crate->Render(nullptr, &box, 0);
    EXPECT_NE(PixelFeatures() & Bit(F::kPixelNormalMapCompression), 0u);
    // Setting up the pass directly, without a Render, has to choose the same variant.
    crate->SetupPass(nullptr);
    EXPECT_NE(PixelFeatures() & Bit(F::kPixelNormalMapCompression), 0u);
}

TEST_F(GameMaterialDrawTest, AMissingShaderDrawsNothingAndSaysWhich)
{
    // The shader is deleted before the material is made and drawn, so the readiness check finds no
    // vertex shader and the draw stops before the box.
    ShaderNamed(F::kVertexShaderName)->Delete();
    F* lost = Game("Lost");
    lost->Render(nullptr, &box, 0);
    EXPECT_TRUE(box.parts.empty());
    EXPECT_TRUE(log.Contains("Keystone::FiredMaterial::isReady(1)->ERROR: Vertex Shader is NULL"));
}

// --- The particle material ---------------------------------------------------------------------------

class ParticleMaterialDrawTest : public GameMaterialDrawTest
{
protected:
    P* Particle(const char* name) { return MakeMaterial<P>("ParticleMaterial", name); }
    // The game material's helper defaults to its own shader, so the particle tests go through
    // these two to read the particle shaders' bits.
    uint64_t ParticleVertex() { return VertexFeatures(P::kVertexShaderName); }
    uint64_t ParticlePixel() { return PixelFeatures(P::kPixelShaderName); }
};

TEST_F(ParticleMaterialDrawTest, ANewInstanceIsAParticleInstanceAtFullAlpha)
{
    auto* instance = dynamic_cast<ParticleMaterialInstance*>(Particle("Smoke")->GetInstance());
    // The assert comes before the push, so a failed cast never puts a null into the list that
    // TearDown deletes from.
    ASSERT_NE(instance, nullptr);
    instances.push_back(instance);
    EXPECT_EQ(instance->GetAlpha(), 1.0f);
    EXPECT_EQ(instance->GetDecalRadius(), 0.0f);
}

TEST_F(ParticleMaterialDrawTest, BlendModeThreeAddsAndBlends)
{
    P* spark = Particle("Spark");
    // Mode 3 sets the additive and blend bits together and draws with alpha-add, while mode 1
    // keeps only the blend bit.
    spark->Set("BlendMode", SValue::FromInt(3));
    spark->Render(nullptr, &box, 0);
    EXPECT_EQ(ParticlePixel() & (Bit(P::kPixelAdditive) | Bit(P::kPixelBlend)),
              Bit(P::kPixelAdditive) | Bit(P::kPixelBlend));
    EXPECT_EQ(renderer->GetState().blendMode, kBlendAlphaAdd);
    spark->Set("BlendMode", SValue::FromInt(1));
    spark->Render(nullptr, &box, 0);
    EXPECT_EQ(ParticlePixel() & (Bit(P::kPixelAdditive) | Bit(P::kPixelBlend)), Bit(P::kPixelBlend));
}

TEST_F(ParticleMaterialDrawTest, SoftEdgesNeedTheHighestQuality)
{
    // The depth texture is looked up by this name, so it is created first. Below the top quality
    // the unit must stay empty although the texture exists and the attribute is on.
    FakeTexture* depth = MakeTexture("PP/ColorDepth");
    P* smoke = Particle("Smoke");
    smoke->Set("SoftParticles", SValue::FromBool(true));
    for (int32_t quality : {3, 4})
    {
        config->Set("GfxQuality", SValue::FromInt(quality));
        smoke->Render(nullptr, &box, 0);
        EXPECT_EQ((ParticlePixel() & Bit(P::kPixelSoftParticles)) != 0, quality > 3);
        EXPECT_EQ(renderer->GetTexture(P::kColorDepthUnit), quality > 3 ? static_cast<BaseTexture*>(depth) : nullptr);
    }
}

TEST_F(ParticleMaterialDrawTest, DepthTestAndWriteFollowTheirAttributes)
{
    P* smoke = Particle("Smoke");
    smoke->Render(nullptr, &box, 0);
    EXPECT_EQ(renderer->GetState().depthFunc, CMP_LESSEQUAL);
    EXPECT_FALSE(renderer->GetState().depthWrite);
    // Turning the test off changes the comparison to always pass. Depth writes were already off by
    // default.
    smoke->Set("DepthTest", SValue::FromBool(false));
    smoke->Render(nullptr, &box, 0);
    EXPECT_EQ(renderer->GetState().depthFunc, CMP_ALWAYS);
}

TEST_F(ParticleMaterialDrawTest, TheObjectsAlphaScalesTheMaterials)
{
    P* smoke = Particle("Smoke");
    smoke->Set("Alpha", SValue::FromFloat(0.8f));
    auto* instance = dynamic_cast<ParticleMaterialInstance*>(smoke->GetInstance());
    instances.push_back(instance);
    instance->SetAlpha(0.5f);
    instance->Render(&box, 0);
    const std::vector<float> ambient = Register(kStageVertex, P::kVertexAmbient);
    ASSERT_EQ(ambient.size(), 4u);
    // The two alphas multiply, 0.8 times 0.5, and the product lands in the fourth component of the
    // ambient register.
    EXPECT_FLOAT_EQ(ambient[3], 0.4f);
}

TEST_F(ParticleMaterialDrawTest, AModelDecalSetsBothDecalBits)
{
    P* blood = Particle("Blood");
    auto* instance = dynamic_cast<ParticleMaterialInstance*>(blood->GetInstance());
    instances.push_back(instance);
    instance->SetDecal({0, 1, 0}, 2.0f, true);
    instance->Render(&box, 0);
    // Unlike the game material, a model decal here keeps the plain decal bit and adds the model
    // bit to it.
    EXPECT_EQ(ParticlePixel() & (Bit(P::kPixelDecal) | Bit(P::kPixelDecalModel)),
              Bit(P::kPixelDecal) | Bit(P::kPixelDecalModel));
    EXPECT_NE(ParticleVertex() & Bit(P::kVertexDecal), 0u);
    EXPECT_EQ(Register(kStagePixel, P::kPixelDecalSphere), (std::vector<float>{0, 1, 0, 2}));
}

TEST_F(ParticleMaterialDrawTest, LightsSortByKindThenRange)
{
    P* smoke = Particle("Smoke");
    // Both lights share kind and position, so only the range can order them. The longer one is
    // added first, so plain insertion order would put 50 in the checked slot.
    Light(LIGHT_POINT, {0, 0, 0}, {1, 0, 0}, 50.0f);
    Light(LIGHT_POINT, {0, 0, 0}, {0, 1, 0}, 10.0f);
    smoke->Render(nullptr, &box, 0);
    const MaterialRecorder::Upload* records = renderer->Find(kStageVertex, P::kVertexLights);
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(records->values[11], 10.0f); // the shorter range first
}

} // namespace
} // namespace Keystone::Test
