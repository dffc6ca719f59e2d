#include <gtest/gtest.h>

#include <vector>

#include "engine/kernel/CreatePlugin.h"
#include "engine/render/Material.h"
#include "engine/render/MaterialSlots.h"
#include "engine/resources/Resource.h"
#include "game/render/FiredMaterial.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{
namespace
{

// A model resource and its instance, each with the "Material" slot meshes and skinned models
// carry: the resource's is the default its instances start from.
class SlotModelInstance : public ResourceInstance
{
    KS_PLUGIN_CLASS(SlotModelInstance, "SlotModelInstance")
    KS_PROTOTYPE(SlotModelInstance)

public:
    void Declare(const char* key) override
    {
        ResourceInstance::Declare(key);
        Declarator d(this, key);
        d.Attr("Material", &SlotModelInstance::m_Material, nullptr, &SlotModelInstance::SetMaterialCB);
    }
    void SetMaterialCB(const SValue& value, uint32_t index)
    {
        BindSlot(this, m_Material, "Material", value, index);
    }
    ILoadable* GetMaterial() const { return m_Material; }

private:
    ILoadable* m_Material = nullptr;
};

class SlotModel : public Resource
{
    KS_PLUGIN_CLASS(SlotModel, "SlotModel")
    KS_PROTOTYPE(SlotModel)

public:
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
    void SetUp() override
    {
        materials = tree.Create<MaterialManager>();
        CreatePlugin<Material>(materials);
        CreatePlugin<FiredMaterial>(materials);
        CreatePlugin<FiredMaterialInstance>(materials);
        CreatePlugin<SlotModel>(materials);
        CreatePlugin<SlotModelInstance>(materials);
        Scriptable::CloseRegistration();
        tree.Root()->onRegister();
        tree.Root()->onInit();
    }

    void TearDown() override
    {
        for (ResourceInstance* instance : instances)
            instance->Delete();
        materials->onPreUninit();
        tree.Root()->onPreUninit();
        tree.Root()->onUninit();
        tree.Root()->onAllPluginsUninit();
        tree.Sweep();
    }

    Material* MakeMaterial(const char* key, const char* name)
    {
        return dynamic_cast<Material*>(materials->CreateResource(key, name));
    }
    // A model whose resource draws with the given material (none for null).
    SlotModelInstance* MakeModel(const char* name, Scriptable* material)
    {
        auto* model = dynamic_cast<SlotModel*>(materials->CreateResource("SlotModel", name));
        model->Set("Material", SValue::FromObject(material));
        auto* instance = dynamic_cast<SlotModelInstance*>(model->GetInstance());
        instances.push_back(instance);
        return instance;
    }
    FiredMaterialInstance* Instance(Material* material)
    {
        auto* instance = dynamic_cast<FiredMaterialInstance*>(material->GetInstance());
        if (instance != nullptr)
            instances.push_back(instance);
        return instance;
    }

    ScopedPluginTree tree;
    MaterialManager* materials = nullptr;
    std::vector<ResourceInstance*> instances;
};

TEST_F(FiredMaterialTest, AGameMaterialMakesGameInstancesWithTheirDefaults)
{
    FiredMaterialInstance* instance = Instance(MakeMaterial("FiredMaterial", "skin"));
    ASSERT_NE(instance, nullptr);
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
    Material* frozen = MakeMaterial("Material", "frozen");
    ASSERT_NE(instance, nullptr);

    instance->SetBlendMaterial(burnt);
    instance->SetBlendFactor(0.25f);
    ASSERT_NE(instance->GetBlendMaterial(), nullptr);
    EXPECT_EQ(instance->GetBlendMaster(), burnt);
    EXPECT_EQ(instance->Get("Factor").ToFloat(), 0.25f);

    // An assignment by attribute, as scripts and definitions make it, replaces the overlay.
    instance->Set("BlendMaterial", SValue::FromObject(frozen));
    EXPECT_EQ(instance->GetBlendMaster(), frozen);

    instance->SetBlendMaterial(nullptr);
    EXPECT_EQ(instance->GetBlendMaterial(), nullptr);
    EXPECT_EQ(instance->GetBlendMaster(), nullptr);
}

TEST_F(FiredMaterialTest, AModelWithoutAGameInstanceTakesItsResourcesMaterialToFade)
{
    Material* skin = MakeMaterial("FiredMaterial", "skin");
    SlotModelInstance* hero = MakeModel("hero", skin);
    EXPECT_EQ(FiredMaterialInstance::ForObject(hero, false), nullptr);

    ASSERT_TRUE(FiredMaterialInstance::FadeModel(hero, 0.5f));
    FiredMaterialInstance* material = FiredMaterialInstance::ForObject(hero, false);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetMaterial(), skin);
    EXPECT_EQ(material->GetAlpha(), 0.5f);

    // Back to full: the same instance, not another copy.
    ASSERT_TRUE(FiredMaterialInstance::FadeModel(hero, 1.0f));
    EXPECT_EQ(FiredMaterialInstance::ForObject(hero, false), material);
    EXPECT_EQ(material->GetAlpha(), 1.0f);
}

TEST_F(FiredMaterialTest, KeepingTheLowerAlphaOnlyEverDims)
{
    SlotModelInstance* halo = MakeModel("halo", MakeMaterial("FiredMaterial", "glow"));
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
    EXPECT_EQ(plain->GetMaterial(), nullptr);
    EXPECT_FALSE(FiredMaterialInstance::FadeModel(bare, 0.5f));
    EXPECT_FALSE(FiredMaterialInstance::FadeModel(nullptr, 0.5f));
    Material* skin = MakeMaterial("FiredMaterial", "skin");
    EXPECT_FALSE(FiredMaterialInstance::FadeModel(skin, 0.5f));
}

} // namespace
} // namespace Keystone::Test
