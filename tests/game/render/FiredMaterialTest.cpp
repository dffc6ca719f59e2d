/*
 * Checks how game materials hand out per-model instances and what a water surface sends to the
 * renderer. The first fixture builds a plugin tree, registers the material and model classes, and
 * makes resources by class key. Its tests change instances by setter, by attribute or through the
 * fade and blend helpers, then read the result back. Instances gathered along the way are deleted
 * before the managers shut down. The water tests draw on a recording renderer and compare shader
 * feature bits, uploaded registers and render state.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/kernel/CreatePlugin.h"
#include "engine/render/Material.h"
#include "engine/render/MaterialSlots.h"
#include "engine/resources/Resource.h"
#include "game/combat/actions/ActionEffects.h"
#include "game/render/FiredMaterial.h"
#include "tests/game/render/GameMaterialFixture.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{
namespace
{

// A model resource and its instance, each with the "Material" slot meshes and skinned models
// carry: the resource's is the default its instances start from.
class SlotModelInstance : public ResourceInstance
{
    // SlotModel::GetInstanceClassKey returns this same string, so the two have to change together.
    KS_PLUGIN_CLASS(SlotModelInstance, "SlotModelInstance")
    KS_PROTOTYPE(SlotModelInstance)

public:
    void Declare(const char* key) override
    {
        ResourceInstance::Declare(key);
        Declarator d(this, key);
        // Assignments arrive through SetMaterialCB, so the tests fill the slot the same way a
        // script or definition would.
        d.Attr("Material", &SlotModelInstance::m_Material, nullptr, &SlotModelInstance::SetMaterialCB);
    }
    void SetMaterialCB(const SValue& value, uint32_t index)
    {
        BindSlot(this, m_Material, "Material", value, index);
    }
    // Gives the instance's own slot. It stays null while the model merely relies on its resource's
    // material, which lets a test see that a refused fade left nothing behind.
    ILoadable* GetMaterial() const { return m_Material; }

private:
    ILoadable* m_Material = nullptr;
};

class SlotModel : public Resource
{
    KS_PLUGIN_CLASS(SlotModel, "SlotModel")
    KS_PROTOTYPE(SlotModel)

public:
    // Names the class whose prototype supplies the instances, which is why SetUp creates both
    // SlotModel and SlotModelInstance.
    const char* GetInstanceClassKey() const override { return "SlotModelInstance"; }
    void Declare(const char* key) override
    {
        Resource::Declare(key);
        Declarator d(this, key);
        d.Attr("Material", &SlotModel::m_Material, nullptr, &SlotModel::SetMaterialCB);
    }
    void SetMaterialCB(const SValue& value, uint32_t index)
    {
        BindSlot(this, m_Material, "Material", value, index);
    }

private:
    ILoadable* m_Material = nullptr;
};

class FiredMaterialTest : public ::testing::Test
{
protected:
    // The manager comes first because the classes are created under it. Register and init run on
    // the finished tree, so a class needed by a new test belongs with the other CreatePlugin
    // calls.
    void SetUp() override
    {
        materials = tree.Create<MaterialManager>();
        CreatePlugin<Material>(materials);
        CreatePlugin<FiredMaterial>(materials);
        CreatePlugin<FiredMaterialInstance>(materials);
        CreatePlugin<SlotModel>(materials);
        CreatePlugin<SlotModelInstance>(materials);
        // Closes the set of classes: further prototypes have to be created above this call.
        Scriptable::CloseRegistration();
        tree.Root()->onRegister();
        tree.Root()->onInit();
    }

    // Shuts down in the reverse sense of SetUp: the instances, then the material manager, then the
    // whole tree, which is swept last.
    void TearDown() override
    {
        // Instances go while the resources they came from still exist. One listed twice would be
        // deleted twice, so a helper records an instance once, when it takes it.
        for (ResourceInstance* instance : instances)
            instance->Delete();
        materials->onPreUninit();
        tree.Root()->onPreUninit();
        tree.Root()->onUninit();
        tree.Root()->onAllPluginsUninit();
        tree.Sweep();
    }

    // The key picks the class, "FiredMaterial" for a game material or "Material" for a plain one.
    // The name is what the actions' helpers later look the resource up by.
    Material* MakeMaterial(const char* key, const char* name)
    {
        return dynamic_cast<Material*>(materials->CreateResource(key, name));
    }
    // A model whose resource draws with the given material (none for null).
    SlotModelInstance* MakeModel(const char* name, Scriptable* material)
    {
        auto* model = dynamic_cast<SlotModel*>(materials->CreateResource("SlotModel", name));
        // The material goes on the resource, not on the instance, so the instance starts with an
        // empty slot of its own.
        model->Set("Material", SValue::FromObject(material));
        auto* instance = dynamic_cast<SlotModelInstance*>(model->GetInstance());
        instances.push_back(instance);
        return instance;
    }
    // The cast gives null when the material's instances are not game instances. Such a result is
    // not recorded, since TearDown calls Delete on what the list holds.
    FiredMaterialInstance* Instance(Material* material)
    {
        auto* instance = dynamic_cast<FiredMaterialInstance*>(material->GetInstance());
        if (instance != nullptr)
            instances.push_back(instance);
        return instance;
    }

    ScopedPluginTree tree;
    // Borrowed from the tree, which created it and sweeps it.
    MaterialManager* materials = nullptr;
    std::vector<ResourceInstance*> instances;
};

TEST_F(FiredMaterialTest, AGameMaterialMakesGameInstancesWithTheirDefaults)
{
    FiredMaterialInstance* instance = Instance(MakeMaterial("FiredMaterial", "skin"));
    ASSERT_NE(instance, nullptr);
    // A fresh instance must leave the material's look alone: alpha 1, a white tint, and an overlay
    // factor of 0 with no overlay material.
    EXPECT_EQ(instance->GetAlpha(), 1.0f);
    EXPECT_EQ(instance->Get("BloomFactor").ToFloat(), 1.0f);
    EXPECT_EQ(instance->GetBlendFactor(), 0.0f);
    EXPECT_EQ(instance->GetBlendMaterial(), nullptr);
    EXPECT_EQ(instance->Get("Color").ToVector4(), (Vector4{1, 1, 1, 1}));
    EXPECT_FALSE(instance->GetRenderOccluded());
    EXPECT_EQ(instance->Get("RenderOccludedColor").ToVector3(), (Vector3{0, 1, 0}));
    EXPECT_EQ(instance->GetColorMaskColor(), (Vector4{0, 0, 0, 0}));
    EXPECT_EQ(instance->GetDecalRadius(), 0.0f);
    EXPECT_FALSE(instance->IsModelDecal());
}

TEST_F(FiredMaterialTest, TheOverlayHoldsAnInstanceOfTheMaterialGivenAndClearsWithNone)
{
    FiredMaterialInstance* instance = Instance(MakeMaterial("FiredMaterial", "skin"));
    Material* burnt = MakeMaterial("FiredMaterial", "burnt");
    // A plain material on purpose: the overlay takes one as readily as a game material.
    Material* frozen = MakeMaterial("Material", "frozen");
    ASSERT_NE(instance, nullptr);

    instance->SetBlendMaterial(burnt);
    instance->SetBlendFactor(0.25f);
    ASSERT_NE(instance->GetBlendMaterial(), nullptr);
    // GetBlendMaster gives the resource the overlay was made from, while GetBlendMaterial gives
    // the overlay instance itself.
    EXPECT_EQ(instance->GetBlendMaster(), burnt);
    // SetBlendFactor and the "Factor" attribute share one value, and 0.25 is exact in binary, so
    // plain equality is enough.
    EXPECT_EQ(instance->Get("Factor").ToFloat(), 0.25f);

    // An assignment by attribute, as scripts and definitions make it, replaces the overlay.
    instance->Set("BlendMaterial", SValue::FromObject(frozen));
    EXPECT_EQ(instance->GetBlendMaster(), frozen);

    // Null drops the overlay instance and its master together, so neither getter may keep a stale
    // pointer.
    instance->SetBlendMaterial(nullptr);
    EXPECT_EQ(instance->GetBlendMaterial(), nullptr);
    EXPECT_EQ(instance->GetBlendMaster(), nullptr);
}

// The burning, frozen and electrified looks and the warp's dissolve set the overlay through the
// actions' helpers: they must reach the game instance's own attributes.
TEST_F(FiredMaterialTest, TheActionsBlendLookReachesTheGameInstance)
{
    FiredMaterialInstance* instance = Instance(MakeMaterial("FiredMaterial", "hero"));
    // The helper is given a name, not a pointer, so a material with exactly this name has to exist
    // before the call.
    Material* burning = MakeMaterial("FiredMaterial", "FX/Character_fx/Onfire");
    ASSERT_NE(instance, nullptr);
    ASSERT_NE(burning, nullptr);
    Actions::SetBlendMaterial(instance, "FX/Character_fx/Onfire");
    Actions::SetBlendFactor(instance, 0.4f);
    EXPECT_EQ(instance->GetBlendMaster(), burning);
    EXPECT_FLOAT_EQ(instance->GetBlendFactor(), 0.4f);
    Actions::SetBlendFactor(instance, 0.0f);
    Actions::SetBlendMaterial(instance, "");
    EXPECT_EQ(instance->GetBlendFactor(), 0.0f);
    EXPECT_EQ(instance->GetBlendMaterial(), nullptr);
}

TEST_F(FiredMaterialTest, AModelWithoutAGameInstanceTakesItsResourcesMaterialToFade)
{
    Material* skin = MakeMaterial("FiredMaterial", "skin");
    SlotModelInstance* hero = MakeModel("hero", skin);
    // With false the lookup makes nothing. It returns null here although the resource has a game
    // material, because the model has no instance of its own yet.
    EXPECT_EQ(FiredMaterialInstance::ForObject(hero, false), nullptr);

    // The first fade has to create an instance of the resource's material and put it in the
    // model's slot before it can set the alpha.
    ASSERT_TRUE(FiredMaterialInstance::FadeModel(hero, 0.5f));
    FiredMaterialInstance* material = FiredMaterialInstance::ForObject(hero, false);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetMaterial(), skin);
    EXPECT_EQ(material->GetAlpha(), 0.5f);

    // Back to full: the same instance, not another copy.
    ASSERT_TRUE(FiredMaterialInstance::FadeModel(hero, 1.0f));
    // Compared by pointer: a second fade that made a new instance would lose whatever had been set
    // on the first.
    EXPECT_EQ(FiredMaterialInstance::ForObject(hero, false), material);
    EXPECT_EQ(material->GetAlpha(), 1.0f);
}

TEST_F(FiredMaterialTest, KeepingTheLowerAlphaOnlyEverDims)
{
    SlotModelInstance* halo = MakeModel("halo", MakeMaterial("FiredMaterial", "glow"));
    // The third argument keeps the lower alpha: from 1 the first call gives 0.3, and the second,
    // asking for 0.8, leaves 0.3.
    ASSERT_TRUE(FiredMaterialInstance::FadeModel(halo, 0.3f, true));
    ASSERT_TRUE(FiredMaterialInstance::FadeModel(halo, 0.8f, true));
    EXPECT_EQ(FiredMaterialInstance::ForObject(halo, false)->GetAlpha(), 0.3f);
}

TEST_F(FiredMaterialTest, ObjectsWithoutAGameMaterialAreLeftAsTheyAre)
{
    // A plain material, no material at all, and an object without a material slot.
    SlotModelInstance* plain = MakeModel("plain", MakeMaterial("Material", "flat"));
    SlotModelInstance* bare = MakeModel("bare", nullptr);
    EXPECT_FALSE(FiredMaterialInstance::FadeModel(plain, 0.5f));
    // The refused fade must not leave an instance of the plain material in the model's slot.
    EXPECT_EQ(plain->GetMaterial(), nullptr);
    EXPECT_FALSE(FiredMaterialInstance::FadeModel(bare, 0.5f));
    EXPECT_FALSE(FiredMaterialInstance::FadeModel(nullptr, 0.5f));
    Material* skin = MakeMaterial("FiredMaterial", "skin");
    // A material is itself a scriptable object but has no "Material" slot, so it stands for the
    // object that cannot be faded.
    EXPECT_FALSE(FiredMaterialInstance::FadeModel(skin, 0.5f));
}

using F = FiredMaterial;

// The water surface on the recording device.
class FiredWaterTest : public GameMaterialFixture
{
protected:
    FiredMaterial* Water(const char* name = "Water")
    {
        auto* water = MakeMaterial<FiredMaterial>("FiredMaterial", name);
        water->Set("IsWater", SValue::FromBool(true));
        // Channels that differ from one another, so a swapped or untinted component shows in the
        // uploaded colour.
        water->Set("Diffuse", SValue::FromVector4({0.2f, 0.4f, 0.8f, 1.0f}));
        return water;
    }
    // Reads the feature bits the shader was bound with, so it belongs after a Render call.
    uint64_t VertexFeatures() { return ShaderNamed(F::kVertexShaderName)->bound.materialDefines; }
    uint64_t PixelFeatures() { return ShaderNamed(F::kPixelShaderName)->bound.materialDefines; }
    std::vector<float> Uploaded(int32_t stage, int32_t reg) { return Register(stage, reg); }
};

TEST_F(FiredWaterTest, TheSurfaceLiesAtTheMapsWaterLevelInItsTintedColour)
{
    FiredMaterial* water = Water();
    map->Set("WaterLevel", SValue::FromFloat(-2.5f));
    map->Set("Size", SValue::FromVector2({128, 64}));
    map->Set("HemiSphereSky", SValue::FromVector3({0.4f, 0.4f, 0.8f}));
    map->Set("HemiSphereGround", SValue::FromVector3({0.2f, 0.2f, 0.0f}));
    water->Set("HemiSphereFactor", SValue::FromFloat(0.5f));
    auto* instance = dynamic_cast<FiredMaterialInstance*>(water->GetInstance());
    ASSERT_NE(instance, nullptr);
    instance->SetColor({0.5f, 1.0f, 1.0f, 1.0f});

    instance->Render(&box, 0);
    EXPECT_EQ(box.parts, (std::vector<int32_t>{0}));
    // Whole masks are compared, so an unexpected extra feature fails the test as surely as a
    // missing one.
    EXPECT_EQ(VertexFeatures(), Bit(F::kVertexIsWater));
    EXPECT_EQ(PixelFeatures(), Bit(F::kPixelIsWater));
    // The water level comes first, then the map's size in x and y, with the last component 0.
    EXPECT_EQ(Uploaded(kStageVertex, F::kVertexWater), (std::vector<float>{-2.5f, 128, 64, 0}));
    // The material's diffuse times the instance's colour, by component: 0.2 x 0.5 = 0.1, while 0.4
    // and 0.8 are multiplied by 1.
    EXPECT_EQ(Uploaded(kStagePixel, F::kPixelDiffuse), (std::vector<float>{0.1f, 0.4f, 0.8f, 1.0f}));
    // The map's hemisphere colours as they stand, the material's factor beside them.
    const MaterialRecorder::Upload* hemisphere = renderer->Find(kStagePixel, F::kPixelHemisphereGround);
    ASSERT_NE(hemisphere, nullptr);
    // One upload covers two registers: the ground colour with the alpha in its fourth component,
    // then the sky colour with 0.
    EXPECT_EQ(hemisphere->values, (std::vector<float>{0.2f, 0.2f, 0.0f, 1.0f, 0.4f, 0.4f, 0.8f, 0}));
    ASSERT_EQ(Uploaded(kStagePixel, F::kPixelFactors).size(), 4u);
    // The factor travels in the third component, not multiplied into the hemisphere colours.
    EXPECT_EQ(Uploaded(kStagePixel, F::kPixelFactors)[2], 0.5f);
    EXPECT_EQ(renderer->GetState().blendMode, kBlendReplace);
    EXPECT_TRUE(renderer->GetState().depthWrite);
    // Taken straight from the resource, so the test deletes it itself.
    instance->Delete();
}

TEST_F(FiredWaterTest, AFadedSurfaceBlendsAndLeavesTheDepthAlone)
{
    FiredMaterial* water = Water();
    water->Set("AlphaBlend", SValue::FromInt(2));
    water->Set("DepthWrite", SValue::FromBool(false));
    auto* instance = dynamic_cast<FiredMaterialInstance*>(water->GetInstance());
    ASSERT_NE(instance, nullptr);
    instance->SetAlpha(0.5f);
    instance->Render(&box, 0);
    // The instance's alpha of 0.5 takes the fourth component of the ground colour, where an
    // unfaded surface sends 1.
    EXPECT_EQ(Uploaded(kStagePixel, F::kPixelHemisphereGround)[3], 0.5f);
    EXPECT_EQ(renderer->GetState().blendMode, kBlendBlend);
    EXPECT_FALSE(renderer->GetState().depthWrite);
    // Water never vanishes: it fades by blending or not at all.
    EXPECT_EQ(PixelFeatures() & Bit(F::kPixelVanish), 0u);
    instance->Delete();
}

TEST_F(FiredWaterTest, TheSunLightsTheSurfaceUnlessLightingIsOffOrThePassWritesNoColour)
{
    FiredMaterial* water = Water();
    LightInstance* sun = AttachLight(LIGHT_DIRECTIONAL, {0, 50, 0});
    ASSERT_NE(sun, nullptr);
    // Null in place of an instance: the material draws with its own settings alone.
    water->Render(nullptr, &box, 0);
    EXPECT_EQ(VertexFeatures(), Bit(F::kVertexIsWater) | Bit(F::kVertexLight0Directional));
    EXPECT_EQ(PixelFeatures(), Bit(F::kPixelIsWater) | Bit(F::kPixelLight0Directional));
    ASSERT_NE(renderer->Find(kStagePixel, F::kPixelAmbientLight), nullptr);
    // Twelve floats are three registers of four.
    EXPECT_EQ(renderer->Find(kStagePixel, F::kPixelAmbientLight)->values.size(), 12u); // with the sun's
    ASSERT_NE(renderer->Find(kStageVertex, F::kVertexSunDirection), nullptr);

    // The sun stays attached, so the missing light bit below comes from the colour mask alone.
    renderer->SetColorWrite(0);
    water->Render(nullptr, &box, 0);
    EXPECT_EQ(PixelFeatures(), Bit(F::kPixelIsWater) | Bit(F::kPixelNoLighting));
    // Colour writing has to be back on, or the next draw would be unlit for the previous reason
    // and prove nothing about "Lighting".
    renderer->SetColorWrite(1);
    water->Set("Lighting", SValue::FromBool(false));
    renderer->Set("FogEnabled", SValue::FromBool(true));
    water->Render(nullptr, &box, 0);
    EXPECT_EQ(VertexFeatures(), Bit(F::kVertexIsWater) | Bit(F::kVertexNoLighting));
    // Fog adds a bit to the pixel shader's features, while the vertex shader's stay as they were.
    EXPECT_EQ(PixelFeatures(), Bit(F::kPixelIsWater) | Bit(F::kPixelNoLighting) | Bit(F::kPixelFog));
}

TEST_F(FiredWaterTest, TheSurfaceBindsTheSceneBehindItAndIsDrawnFromBothSidesWhenTwoSided)
{
    // Made before the draw so that there is a texture of this name to bind.
    MakeTexture("PP/ColorDepth");
    FiredMaterial* water = Water();
    water->Set("TwoSided", SValue::FromBool(true));
    water->Render(nullptr, &box, 0);
    EXPECT_NE(renderer->GetTexture(F::kColorDepthUnit), nullptr);
    EXPECT_EQ(renderer->GetState().cullMode, 0);
    water->Set("TwoSided", SValue::FromBool(false));
    water->Render(nullptr, &box, 0);
    EXPECT_EQ(renderer->GetState().cullMode, 2);
    // The position in the name table matters: a name inserted ahead of these two would shift them
    // and fail here.
    EXPECT_EQ(std::string(F::GetPixelFeatureNames()[9]), "IS_WATER");
    EXPECT_EQ(std::string(F::GetVertexFeatureNames()[3]), "IS_WATER");
}

} // namespace
} // namespace Keystone::Test
