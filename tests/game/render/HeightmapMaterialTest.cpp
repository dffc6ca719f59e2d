/*
 * Checks how the terrain material turns its layers, the current map, lights, fog, shadow inputs
 * and shader quality into constants and feature bits on a recording device. The fixture swaps in a
 * map that owns a terrain, and the terrain's current block decides how Render behaves. Most tests
 * go through DrawBlock, which sets up the pass without a block and then draws one block, whose
 * part number is a bit mask of layers. Results are read from the uploads, the bound shader keys
 * and the parts the box received. Shadow inputs are static, so they are reset after each test.
 */
#include <gtest/gtest.h>

#include "engine/render/image/PixelFormat.h"

#include <string>
#include <vector>

#include "game/map/FiredHeightmap.h"
#include "game/map/Map.h"
#include "game/render/HeightmapMaterial.h"
#include "tests/game/render/GameMaterialFixture.h"

namespace Keystone::Test
{
namespace
{

// A map that carries the terrain material the way levels bind it.
class TerrainTestMap : public Map
{
    KS_PLUGIN_CLASS(TerrainTestMap, "TerrainTestMap")
    KS_PROTOTYPE(TerrainTestMap)

public:
    // The base attributes are declared first, then Material is added with a setter, so that
    // assigning it runs SetMaterialCB instead of a plain store.
    void Declare(const char* key) override
    {
        Map::Declare(key);
        Declarator d(this, key);
        d.Attr("Material", &TerrainTestMap::m_Material, nullptr, &TerrainTestMap::SetMaterialCB);
    }
    // Hands the member and the attribute name to BindInstance, which does the binding. The colour
    // rebuild test relies on this link between map and material.
    void SetMaterialCB(const SValue& value, uint32_t index)
    {
        BindInstance(this, m_Material, "Material", value, index);
    }

private:
    ResourceInstance* m_Material = nullptr;
};

// AddMaterialClasses and MakeShaders replace the base versions, so the grass, particle and water
// materials are absent here. AddPlugins extends the base version, because the network manager,
// actor, map and config are still needed.
class HeightmapMaterialTest : public GameMaterialFixture
{
protected:
    void TearDown() override
    {
        // The inputs belong to the class, not to a material, and may point at textures of this
        // test. They are cleared before the base tears the fixture down, so the next test does not
        // start with them.
        HeightmapMaterial::SetShadowInputs({});
        GameMaterialFixture::TearDown();
    }

    void AddMaterialClasses() override
    {
        CreatePlugin<HeightmapMaterial>(materials);
        CreatePlugin<HeightmapMaterialInstance>(materials);
    }
    void AddPlugins() override
    {
        GameMaterialFixture::AddPlugins();
        // Registers the class that MakeMap looks up by name, so it has to happen before the map is
        // made.
        tree.Create<TerrainTestMap>();
    }
    void MakeShaders() override
    {
        // The pointers are kept because the tests read the bound keys and variants from them, and
        // one test deletes the shaders.
        vertexShader = MakeShader(HeightmapMaterial::kVertexShaderName, Shader::SHADER_VERTEX);
        pixelShader = MakeShader(HeightmapMaterial::kPixelShaderName, Shader::SHADER_PIXEL);
    }
    // The map with its terrain laid out before it joins the scene.
    Map* MakeMap() override
    {
        auto* terrainMap = static_cast<TerrainTestMap*>(tree.Root()->FindChild("TerrainTestMap")->Create());
        // The terrain comes from the map, and the tests reach it through this pointer to choose
        // the current block and read the dirty flag.
        terrain = terrainMap->_EnsureTerrain();
        terrain->_SetLayout(256, 256, 16);
        return terrainMap;
    }

    // Passing false for load leaves the material unloaded, which the readiness test uses.
    HeightmapMaterial* MakeTerrainMaterial(const char* name = "terrain", bool load = true)
    {
        return MakeMaterial<HeightmapMaterial>("HeightmapMaterial", name, load);
    }
    // Made unready first, then marked ready with the wanted format, since the stored format later
    // picks between the plain and the compressed normal map feature.
    FakeTexture* Texture(const char* name, uint8_t format = 1)
    {
        FakeTexture* texture = MakeTexture(name, false);
        texture->MakeReady(format);
        return texture;
    }
    // Binds a ready albedo to every layer.
    void WithAlbedos(HeightmapMaterial* material)
    {
        for (int k = 0; k < 4; ++k)
        {
            const std::string name = "albedo" + std::to_string(k);
            material->Set(("Albedo" + std::to_string(k)).c_str(), SValue::FromObject(Texture(name.c_str())));
        }
    }
    // Draws one block the way the terrain does: the pass once, then the block's part.
    void DrawBlock(HeightmapMaterial* material, int32_t part)
    {
        // The pass is set up with no block selected. Selecting a block afterwards makes Render
        // draw the given part with that setup. Left at -1, Render would set up the pass itself and
        // draw part 255. A failed ASSERT leaves this helper but not the calling test.
        terrain->SetCurrentBlock(-1);
        ASSERT_TRUE(material->SetupPass(nullptr));
        terrain->SetCurrentBlock(7);
        material->Render(nullptr, &box, part);
    }
    // Reads the key of the latest bind, so it says something about a draw only after that draw.
    uint64_t PixelFeatures() const { return pixelShader->bound.materialDefines; }
    uint64_t VertexFeatures() const { return vertexShader->bound.materialDefines; }

    RecordingShader* vertexShader = nullptr;
    RecordingShader* pixelShader = nullptr;
    FiredHeightmap* terrain = nullptr;
};

using H = HeightmapMaterial;

TEST_F(HeightmapMaterialTest, ABlockWithoutLayersDrawsPartOneWithLayerZeroOnly)
{
    auto* material = MakeTerrainMaterial();
    WithAlbedos(material);
    // Part 0 names no layer. The material falls back to part 1, whose single bit stands for layer
    // 0.
    DrawBlock(material, 0);
    EXPECT_EQ(box.parts, (std::vector<int32_t>{1}));
    EXPECT_NE(PixelFeatures() & Bit(H::PixelLayer(0)), 0u);
    for (int k = 1; k < 4; ++k)
        EXPECT_EQ(PixelFeatures() & Bit(H::PixelLayer(k)), 0u) << k;
    // A block of layers 1 and 3.
    DrawBlock(material, 10);
    // In binary 10 is 1010, so bits 1 and 3 are set and the part passes through unchanged.
    EXPECT_EQ(box.parts.back(), 10);
    // Masks down to the four plain layer bits, so lighting or other features do not disturb the
    // comparison.
    EXPECT_EQ(PixelFeatures() & (Bit(H::PixelLayer(0)) | Bit(H::PixelLayer(1)) | Bit(H::PixelLayer(2)) |
                                 Bit(H::PixelLayer(3))),
              Bit(H::PixelLayer(1)) | Bit(H::PixelLayer(3)));
}

TEST_F(HeightmapMaterialTest, WithoutACurrentBlockRenderSetsThePassUpAndDrawsEveryLayer)
{
    auto* material = MakeTerrainMaterial();
    material->Set("Albedo2", SValue::FromObject(Texture("rock")));
    // Asks for part 1, but with no current block that number is not used and the box gets 255. Of
    // the layers in that mask, the one with a ready albedo shows in the key.
    material->Render(nullptr, &box, 1);
    EXPECT_EQ(box.parts, (std::vector<int32_t>{255}));
    // Only the bound, ready layer shows.
    EXPECT_EQ(PixelFeatures() & 0x3FFCu, Bit(H::PixelLayer(2)));
    // SetupPass was not called by the test, so this upload proves that Render ran the pass setup.
    EXPECT_NE(renderer->Find(kStageVertex, H::kVertexUV), nullptr);
}

TEST_F(HeightmapMaterialTest, TheConstantsGoToTheirRegisters)
{
    lights->SetAmbient({0.5f, 0.5f, 0.5f});
    auto* material = MakeTerrainMaterial();
    material->Set("Diffuse", SValue::FromVector4({0.1f, 0.2f, 0.3f, 0.4f}));
    material->Set("Ambient", SValue::FromVector3({1, 2, 3}));
    material->Set("Emissive", SValue::FromVector3({0, 0, 1}));
    material->Set("BumpFactor2", SValue::FromFloat(3));
    material->Set("UVOffset", SValue::FromVector2({1, 2}));
    material->Set("UVScale", SValue::FromVector2({3, 4}));
    map->Set("WaterLevel", SValue::FromFloat(-2));
    ASSERT_TRUE(material->SetupPass(nullptr));
    EXPECT_EQ(renderer->Find(kStagePixel, H::kPixelDiffuse)->values,
              (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
    // Each channel is the emissive colour plus scene ambient times material ambient: 0 + 0.5 * 1 =
    // 0.5, 0 + 0.5 * 2 = 1 and 1 + 0.5 * 3 = 2.5. The fourth float is 1.
    EXPECT_EQ(renderer->Find(kStagePixel, H::kPixelEmissive)->values,
              (std::vector<float>{0.5f, 1.0f, 2.5f, 1.0f}));
    // One register holds the factors of all four layers. Layer 2 was set to 3 and the others keep
    // their default of 1.
    EXPECT_EQ(renderer->Find(kStagePixel, H::kPixelBumpFactors)->values, (std::vector<float>{1, 1, 3, 1}));
    // Offset and scale share a register, offset in the first two floats and scale in the last two.
    EXPECT_EQ(renderer->Find(kStageVertex, H::kVertexUV)->values, (std::vector<float>{1, 2, 3, 4}));
    // This value comes from the current map, not from the material.
    EXPECT_EQ(renderer->Find(kStageVertex, H::kVertexTerrain)->values[0], -2.0f);
    const auto* hemisphere = renderer->Find(kStageVertex, H::kVertexHemisphereSky);
    ASSERT_NE(hemisphere, nullptr);
    // Two registers go up in one call, and the factor checked next sits in the last float of the
    // first one.
    ASSERT_EQ(hemisphere->values.size(), 8u);
    EXPECT_EQ(hemisphere->values[3], 0.25f); // "HemiSphereFactor"
    EXPECT_NE(renderer->Find(kStageVertex, H::kVertexSpecular), nullptr);
}

TEST_F(HeightmapMaterialTest, TheRimBlockAndTheNormalMapsFollowTheQuality)
{
    // At quality 0 the rim is worked out in the vertex shader and normal maps are dropped. At 1
    // and 2 the rim moves to the pixel shader and normal maps come on.
    const struct
    {
        int32_t quality;
        int32_t stage;
        int32_t reg;
        bool vertexRim;
        bool normals;
    } cases[] = {{0, kStageVertex, H::kVertexRimBlock, true, false},
                 {1, kStagePixel, H::kPixelRimBlock, false, true},
                 {2, kStagePixel, H::kPixelRimBlock, false, true}};
    auto* material = MakeTerrainMaterial();
    WithAlbedos(material);
    // Layer 1 gets a plain normal map, layer 2 a compressed one and layer 0 none, so a single draw
    // covers all three layer forms.
    material->Set("NormalMap1", SValue::FromObject(Texture("normal1")));
    material->Set("NormalMap2", SValue::FromObject(Texture("normal2", 5))); // compressed layout
    material->Set("RimOffset3", SValue::FromFloat(0.75f));
    material->Set("RimColor1", SValue::FromVector4({0.5f, 0.25f, 1, 1}));
    material->Set("RimPower1", SValue::FromFloat(8));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.quality);
        shaders->SetQuality(c.quality);
        // Without this, the vertex upload from quality 0 would still be found at quality 1 and
        // break the check that the other stage got nothing.
        renderer->ClearRecords();
        DrawBlock(material, 15);
        const auto* rim = renderer->Find(c.stage, c.reg);
        ASSERT_NE(rim, nullptr);
        // Five registers: one with the four layer offsets, then one per layer with its colour and
        // power.
        ASSERT_EQ(rim->values.size(), 20u);
        EXPECT_EQ(rim->values[3], 0.75f);
        // Layer 1 has the third register, floats 8 to 11. Its last float carries the rim power 8
        // in place of the colour's fourth component, which was 1.
        EXPECT_EQ((std::vector<float>(rim->values.begin() + 8, rim->values.begin() + 12)),
                  (std::vector<float>{0.5f, 0.25f, 1, 8}));
        EXPECT_EQ(renderer->Find(c.vertexRim ? kStagePixel : kStageVertex,
                                 c.vertexRim ? H::kPixelRimBlock : H::kVertexRimBlock),
                  nullptr);
        EXPECT_EQ((VertexFeatures() & Bit(H::kVertexRim)) != 0, c.vertexRim);
        EXPECT_EQ((PixelFeatures() & Bit(H::kPixelRim)) != 0, !c.vertexRim);
        // A layer shows in one form at a time: the normal map bit replaces the plain bit, and at
        // quality 0 the layer drops back to the plain one.
        EXPECT_EQ((PixelFeatures() & Bit(H::PixelLayerN(1))) != 0, c.normals);
        EXPECT_EQ((PixelFeatures() & Bit(H::PixelLayer(1))) != 0, !c.normals);
        EXPECT_EQ((PixelFeatures() & Bit(H::PixelLayerNC(2))) != 0, c.normals);
        EXPECT_EQ(PixelFeatures() & Bit(H::PixelLayerN(2)), 0u);
        EXPECT_NE(PixelFeatures() & Bit(H::PixelLayer(0)), 0u);
    }
}

TEST_F(HeightmapMaterialTest, FogFalseSetsNeitherFogFeature)
{
    renderer->Set("FogEnabled", SValue::FromBool(true));
    renderer->Set("VerticalFogEnabled", SValue::FromBool(true));
    auto* material = MakeTerrainMaterial();
    // Fog has not been set on the material yet, so this draw also shows that it is on by default.
    DrawBlock(material, 1);
    EXPECT_EQ(PixelFeatures() & (Bit(H::kPixelFog) | Bit(H::kPixelVerticalFog)),
              Bit(H::kPixelFog) | Bit(H::kPixelVerticalFog));
    material->Set("Fog", SValue::FromBool(false));
    // The key is read from the latest bind, so the changed attribute shows after another draw.
    DrawBlock(material, 1);
    EXPECT_EQ(PixelFeatures() & (Bit(H::kPixelFog) | Bit(H::kPixelVerticalFog)), 0u);
}

TEST_F(HeightmapMaterialTest, FixedColorsOfTheMapsMaterialMarkTheTerrainColoursForRebuild)
{
    auto* other = MakeTerrainMaterial("other");
    auto* material = MakeTerrainMaterial();
    // Ties one of the two materials to the map. The other one must then be able to change its
    // colours without touching the terrain.
    map->Set("Material", SValue::FromObject(material));
    // The last argument is the index into the array attribute, here the colour of layer 2.
    other->Set("FixedColors", SValue::FromVector4({1, 0, 0, 1}), 2);
    EXPECT_FALSE(terrain->AreColorsDirty());
    material->Set("FixedColors", SValue::FromVector4({0, 1, 0, 1}), 2);
    EXPECT_TRUE(terrain->AreColorsDirty());
    EXPECT_EQ(material->GetFixedColor(2).y, 1.0f);
    // Entries 1 and 0 were not written, so these two lines read defaults and show that setting
    // index 2 left its neighbours alone.
    EXPECT_EQ(material->GetFixedColor(1).y, 1.0f);
    EXPECT_EQ(material->GetFixedColor(0).x, 1.0f);
}

TEST_F(HeightmapMaterialTest, LightsGoFromVertexRegister159WithTheirCountInIntegerRegisterZeroOrC158)
{
    LightInstance* sun = AttachLight(LIGHT_DIRECTIONAL, {0, 50, 0});
    // The farther point light is attached first, so the order in the records has to come from
    // sorting and not from attachment.
    AttachLight(LIGHT_POINT, {3, 0, 0});
    AttachLight(LIGHT_POINT, {1, 0, 0});
    AttachLight(LIGHT_SPOT, {0, 2, 0});
    AttachLight(LIGHT_FILL, {0, 0, 1});
    ASSERT_NE(sun, nullptr);
    auto* material = MakeTerrainMaterial();
    for (bool integers : {true, false})
    {
        SCOPED_TRACE(integers);
        // Switches the device between the two ways of passing the light count: an integer
        // register, or a float register when integer constants are missing.
        renderer->GetCaps()->integerConstants = integers;
        renderer->ClearRecords();
        DrawBlock(material, 1);
        // The directional light has registers and feature bits of its own, so it is absent from
        // the records and from the count.
        EXPECT_NE(VertexFeatures() & Bit(H::kVertexLight0Directional), 0u);
        EXPECT_NE(PixelFeatures() & Bit(H::kPixelLight0Directional), 0u);
        ASSERT_NE(renderer->Find(kStageVertex, H::kVertexSunDirection), nullptr);
        ASSERT_NE(renderer->Find(kStageVertex, H::kVertexSunColor), nullptr);
        ASSERT_NE(renderer->Find(kStagePixel, H::kPixelSunColor), nullptr);
        // Each record is 12 floats, so three lights give 36, and a record starts with the light's
        // position.
        const auto* records = renderer->Find(kStageVertex, H::kVertexLights);
        ASSERT_NE(records, nullptr);
        // The two point lights nearest first, then the fill light; the spot light is skipped.
        ASSERT_EQ(records->values.size(), 36u);
        EXPECT_EQ(records->values[0], 1.0f);
        EXPECT_EQ(records->values[12], 3.0f);
        // Float 26 is 24 + 2, the z of the third record, and matches the fill light at (0, 0, 1).
        // It comes after the point light at distance 3 although it is nearer, so kind goes before
        // distance.
        EXPECT_EQ(records->values[26], 1.0f);
        const auto* count = renderer->Find(kStageVertex, H::kVertexLightCount);
        if (integers)
        {
            // The count goes up exactly once, and the float register must stay unwritten, as
            // checked below.
            ASSERT_EQ(renderer->ints.size(), 1u);
            EXPECT_EQ(renderer->ints[0].stage, kStageVertex);
            EXPECT_EQ(renderer->ints[0].reg, 0);
            EXPECT_EQ(renderer->ints[0].values[0], 3.0f);
            EXPECT_EQ(count, nullptr);
        }
        else
        {
            EXPECT_TRUE(renderer->ints.empty());
            ASSERT_NE(count, nullptr);
            EXPECT_EQ(count->values[0], 3.0f);
        }
    }
}

TEST_F(HeightmapMaterialTest, PassesOtherThanColourDrawUnlitWithoutConstants)
{
    auto* material = MakeTerrainMaterial();
    // With colour writes off, as in a depth pass, the material has nothing to light.
    renderer->SetColorWrite(0);
    DrawBlock(material, 3);
    EXPECT_EQ(box.parts, (std::vector<int32_t>{3}));
    EXPECT_NE(VertexFeatures() & Bit(H::kVertexNoLighting), 0u);
    EXPECT_NE(PixelFeatures() & Bit(H::kPixelNoLighting), 0u);
    // The records were not cleared in this test, so not a single float upload may have happened
    // since the fixture was set up.
    EXPECT_TRUE(renderer->floats.empty());
    EXPECT_FALSE(renderer->GetFixedFunction().fog);
}

TEST_F(HeightmapMaterialTest, ShadowMapsGoToStagesTwelveAndThirteenWithTheirMatrices)
{
    auto* material = MakeTerrainMaterial();
    TerrainShadowInputs inputs;
    inputs.enabled = true;
    inputs.splits = true;
    inputs.maps[0] = Texture("shadow0");
    inputs.maps[1] = Texture("shadow1");
    // Marks the x translation with 7, so its place in the uploaded matrix can be recognised.
    inputs.viewProjection[0].m[3][0] = 7;
    HeightmapMaterial::SetShadowInputs(inputs);
    DrawBlock(material, 1);
    EXPECT_NE(VertexFeatures() & Bit(H::kVertexShadowMap), 0u);
    EXPECT_EQ(PixelFeatures() & (Bit(H::kPixelShadowMap) | Bit(H::kPixelShadowSplits)),
              Bit(H::kPixelShadowMap) | Bit(H::kPixelShadowSplits));
    const auto* first = renderer->Find(kStageVertex, H::kVertexShadowMatrix0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->values[3], 7.0f); // transposed: the translation ends the first row
    EXPECT_NE(renderer->Find(kStageVertex, H::kVertexShadowMatrix1), nullptr);
    // Shader model 2 has no shadow maps.
    renderer->SetModel(2);
    // The shadow inputs are still enabled, so the change of shader model alone turns the feature
    // off.
    DrawBlock(material, 1);
    EXPECT_EQ(VertexFeatures() & Bit(H::kVertexShadowMap), 0u);
}

TEST_F(HeightmapMaterialTest, IsReadyNamesTheMissingShader)
{
    // Deleted before the material is made, so that the material cannot find it.
    pixelShader->Delete();
    auto* material = MakeTerrainMaterial("noPixel");
    EXPECT_FALSE(material->isReady());
    EXPECT_TRUE(log.Contains("Keystone::HeightmapMaterial::isReady(128)->ERROR: Pixel Shader is NULL"));
    material->Render(nullptr, &box, 1);
    EXPECT_TRUE(box.parts.empty());
    // Now both shaders are gone, and the log must name the vertex shader.
    vertexShader->Delete();
    auto* bare = MakeTerrainMaterial("noShaders");
    EXPECT_FALSE(bare->isReady());
    EXPECT_TRUE(log.Contains("Keystone::HeightmapMaterial::isReady(128)->ERROR: Vertex Shader is NULL"));
    // Not loaded yet: not ready, and nothing to say.
    auto* unloaded = MakeTerrainMaterial("unloaded", false);
    // The errors above also contain the searched text, so they are cleared before checking that an
    // unloaded material stays silent.
    log.Clear();
    EXPECT_FALSE(unloaded->isReady());
    EXPECT_FALSE(log.Contains("isReady"));
}

TEST_F(HeightmapMaterialTest, WithoutAnActiveMapNothingIsDrawn)
{
    auto* material = MakeTerrainMaterial();
    // Leaving the scene takes away the current map, which the material needs even for the pass
    // setup.
    map->onRemoveFromScene(nullptr);
    EXPECT_FALSE(material->SetupPass(nullptr));
    material->Render(nullptr, &box, 1);
    EXPECT_TRUE(box.parts.empty());
    // Puts the map back because TearDown removes it from the scene once more.
    map->onAddToScene(nullptr);
}

TEST_F(HeightmapMaterialTest, TheWarmUpPreparesTheVariantsOfTheBoundLayers)
{
    auto* material = MakeTerrainMaterial();
    material->Set("Albedo0", SValue::FromObject(Texture("grass")));
    material->Set("Albedo1", SValue::FromObject(Texture("rock")));
    // The stored format decides, not the request: a map asked to be compressed may be stored plain.
    auto* plain = Texture("grassNormal");
    // Sets the request alone. The texture keeps the plain format it was made ready with, so no
    // compressed variant may appear for layer 0.
    plain->Set("AllowCompression", SValue::FromInt(2));
    material->Set("NormalMap0", SValue::FromObject(plain));
    auto* normal = Texture("rockNormal");
    normal->MakeReady(PF_DXT5N);
    material->Set("NormalMap1", SValue::FromObject(normal));
    const int32_t started = material->Precompile();
    EXPECT_GT(started, 0);
    // The return value counts the builds started, and each must appear as one recorded variant in
    // one of the two shaders.
    EXPECT_EQ(static_cast<std::size_t>(started),
              vertexShader->variants.size() + pixelShader->variants.size());
    bool compressed = false;
    bool plainCompressed = false;
    bool unlit = false;
    bool layerTwo = false;
    // Gathers over all pixel variants whether a feature occurs in at least one of them.
    for (const auto& [table, key] : pixelShader->variants)
    {
        compressed |= (key.materialDefines & Bit(H::PixelLayerNC(1))) != 0;
        plainCompressed |= (key.materialDefines & Bit(H::PixelLayerNC(0))) != 0;
        // Compares the whole key, not one bit, as the unlit variant must carry no layers. It is
        // the one drawn when colour writes are off.
        unlit |= key.materialDefines == Bit(H::kPixelNoLighting);
        // Layer 2 has no albedo, so warming up variants for it would be wasted work.
        layerTwo |= (key.materialDefines & Bit(H::PixelLayer(2))) != 0;
    }
    EXPECT_TRUE(compressed);
    EXPECT_FALSE(plainCompressed);
    EXPECT_TRUE(unlit);
    EXPECT_FALSE(layerTwo);
    EXPECT_EQ(material->Precompile(), 0); // every variant asked for already
}

// The name tables are static and need no device, so this is a plain TEST. It has a suite name of
// its own because googletest does not allow TEST and TEST_F to share one.
TEST(HeightmapMaterialNames, FeatureNamesSitAtTheirBits)
{
    const char* const* vertex = HeightmapMaterial::GetVertexFeatureNames();
    EXPECT_STREQ(vertex[HeightmapMaterial::kVertexRim], "VERTEX_RIM");
    // A null entry ends the table. The five vertex features take indices 0 to 4, so a new feature
    // moves this terminator and the number here.
    EXPECT_EQ(vertex[5], nullptr);
    const char* const* pixel = HeightmapMaterial::GetPixelFeatureNames();
    EXPECT_STREQ(pixel[HeightmapMaterial::PixelLayerNC(3)], "LAYER3NC");
    EXPECT_STREQ(pixel[HeightmapMaterial::kPixelShadowSplits], "SHADOW_SPLITS");
    EXPECT_STREQ(pixel[HeightmapMaterial::kPixelWalkableSlopes], "WALKABLE_SLOPES");
    // The pixel table ends in the same way, after indices 0 to 21.
    EXPECT_EQ(pixel[22], nullptr);
}

} // namespace
} // namespace Keystone::Test
