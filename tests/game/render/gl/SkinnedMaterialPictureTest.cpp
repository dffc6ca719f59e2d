// A skinned character drawn by the game material on the headless GL device (llvmpipe through
// EGL): the demo's hero, seen from its side, standing at rest and with its right arm raised by
// the attack animation. The device's skinning (the one-bone skinned layout, its palette in the
// bone registers) must put every box where the processor's skinning of the same pose puts it.
// The pictures are saved under the build folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/geometry/SkinModel.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/geometry/SkinModelManager.h"
#include "engine/render/dx9/DynamicTexturesDX.h"
#include "game/render/FiredMaterial.h"
#include "tests/engine/render/lit/LitScene.h"

namespace Keystone::Test
{
namespace
{

namespace fs = std::filesystem;

const fs::path kSkinPictureData = fs::path(KS_TEST_DATA_DIR) / ".." / ".." / "data" / "base";

std::string SkinPictureShaderText(const char* name)
{
    std::ifstream in(kSkinPictureData / "shaders" / (std::string(name) + ".cgfx"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where the hero stands, and the camera beside it 3.5 m away on the side the sun and the lamp
// light.
const Vector3 kHeroFeet{-3.0f, 0.0f, -5.0f};
const Vector3 kSideEye{-6.5f, 1.1f, -5.0f};

class SkinnedMaterialPictureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scene.addPlugins = [this](Plugins* root)
        {
            PluginNode* materials = Plugins::Get(MaterialManager::ClassKey);
            CreatePlugin<FiredMaterial>(materials);
            CreatePlugin<FiredMaterialInstance>(materials);
            CreatePlugin<DX9::ColorTextureDX>(Plugins::Get(TextureManager::ClassKey));
            skins = CreatePlugin<SkinModelManager>(root);
            CreatePlugin<SkinModelCal>(skins);
            CreatePlugin<SkinModelInstanceCal>(skins);
        };
        scene.Start();
        ShaderManager* shaders = ShaderManager::Get();
        for (auto [name, type] : {std::pair{FiredMaterial::kVertexShaderName, Shader::SHADER_VERTEX},
                                  std::pair{FiredMaterial::kPixelShaderName, Shader::SHADER_PIXEL}})
        {
            auto* shader = dynamic_cast<Shader*>(shaders->CreateResource("Shader", name));
            ASSERT_NE(shader, nullptr);
            shader->SetType(type);
            shader->SetSource(SkinPictureShaderText(name).c_str());
        }
        for (const auto& [name, colour] : {std::pair{"_colorTex/white", Vector4{1, 1, 1, 1}},
                                           std::pair{"_colorTex/black", Vector4{0, 0, 0, 1}},
                                           std::pair{"_colorTex/normal", Vector4{0.5f, 0.5f, 1, 1}}})
        {
            auto* texture = scene.Make<Resource>(scene.textures, "ColorTexture", name);
            texture->Set("Color", SValue::FromVector4(colour));
            scene.Load(texture);
        }
        scene.renderer->Set("FogEnabled", SValue::FromBool(false));

        // The demo's hero as the game ships it, in the scene's base folder (the working folder's).
        const fs::path heroFolder = fs::current_path() / "base" / "models" / "hero";
        fs::create_directories(heroFolder);
        for (const auto& entry : fs::directory_iterator(kSkinPictureData / "models" / "demo_hero"))
            fs::copy_file(entry.path(), heroFolder / entry.path().filename());

        material = scene.Make<FiredMaterial>(scene.materials, "FiredMaterial", "heroBlue");
        material->Set("Diffuse", SValue::FromVector4({0.15f, 0.3f, 1.0f, 1.0f}));
        material->Set("Specular", SValue::FromVector4({0, 0, 0, 8}));
        material->Set("RimColor", SValue::FromVector3({0, 0, 0}));
        scene.Load(material);
        model = scene.Make<SkinModelCal>(skins, "SkinModel", "hero");
        model->Set("File", SValue::FromString("models/hero/hero.txt"));
        model->Set("Material", SValue::FromObject(material));
        scene.Load(model);
        ASSERT_TRUE(model->HasLod(0));
        hero = dynamic_cast<SkinModelInstanceCal*>(scene.Place(model, LitScene::Translation(kHeroFeet))->GetBody());
        ASSERT_NE(hero, nullptr);
        hero->SetActive(true);

        scene.camera.Place(kSideEye, LookAlong(kSideEye, kHeroFeet + Vector3{0, 0.9f, 0} - kSideEye));
        scene.camera.Update();
    }

    void TearDown() override { scene.Stop(); }

    // The hero posed `seconds` into the named animation, drawn by the device's skinning or the
    // processor's; the picture.
    std::vector<Rgba> Draw(const char* animation, float seconds, bool software, const std::string& picture)
    {
        skins->Set("ForceSoftwareSkinning", SValue::FromBool(software));
        const int id = hero->GetAnim(animation);
        EXPECT_GE(id, 0) << animation;
        hero->StopAllAnims(0.0f, 0.0f);
        hero->_UpdateAnimation(0.0f);
        hero->PlayAnim(id, 0.0f, 1, 0.0f);
        hero->_UpdateAnimation(0.0f); // a new channel starts at 0
        hero->_UpdateAnimation(seconds - hero->GetAnimTime(id));
        EXPECT_NEAR(hero->GetAnimTime(id), seconds, 1e-4f);
        EXPECT_TRUE(hero->IsPaletteValid());
        for (int i = 0; i < 6; ++i)
            scene.Frame(false);
        return scene.ReadBack(picture);
    }

    // The pixels the hero covers: those that differ from the picture without it.
    std::vector<bool> Body(const std::vector<Rgba>& pixels) const
    {
        std::vector<bool> body(pixels.size());
        for (std::size_t i = 0; i < pixels.size(); ++i)
        {
            const Rgba& p = pixels[i];
            const Rgba& q = empty[i];
            body[i] = std::abs(int(p.r) - int(q.r)) + std::abs(int(p.g) - int(q.g)) + std::abs(int(p.b) - int(q.b)) > 60;
        }
        return body;
    }
    static int Count(const std::vector<bool>& body)
    {
        int count = 0;
        for (bool b : body)
            count += b ? 1 : 0;
        return count;
    }
    static int Different(const std::vector<bool>& a, const std::vector<bool>& b)
    {
        int different = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            different += a[i] != b[i] ? 1 : 0;
        return different;
    }

    LitScene scene;
    std::vector<Rgba> empty; // the scene without the hero
    SkinModelManager* skins = nullptr;
    FiredMaterial* material = nullptr;
    SkinModelCal* model = nullptr;
    SkinModelInstanceCal* hero = nullptr;
};

// Pixels on the silhouette's edge may fall either way between the two paths' rounding.
constexpr int kSkinPathTolerance = 40;

TEST_F(SkinnedMaterialPictureTest, TheHeroDrawnByTheDeviceStandsAndRaisesItsArmAsTheProcessorDrawsIt)
{
    hero->SetActive(false);
    for (int i = 0; i < 2; ++i)
        scene.Frame(false);
    empty = scene.ReadBack("skinned-material-empty");
    hero->SetActive(true);
    // Before any action has played an animation the device still draws the figure, at rest.
    skins->Set("ForceSoftwareSkinning", SValue::FromBool(false));
    EXPECT_TRUE(hero->GetChannels().empty());
    for (int i = 0; i < 6; ++i)
        scene.Frame(false);
    const std::vector<Rgba> unanimated = scene.ReadBack("skinned-material-unanimated");

    const std::vector<Rgba> restPixels = Draw("idle", 0.0f, false, "skinned-material-rest");
    const std::vector<bool> rest = Body(restPixels);
    const std::vector<bool> restCpu = Body(Draw("idle", 0.0f, true, "skinned-material-rest-cpu"));
    const std::vector<bool> raised = Body(Draw("attack", 0.15f, false, "skinned-material-attack"));
    const std::vector<bool> raisedCpu = Body(Draw("attack", 0.15f, true, "skinned-material-attack-cpu"));

    EXPECT_LE(Different(Body(unanimated), rest), kSkinPathTolerance);
    // The whole figure shows (seen from its side, about 500 pixels), where it stands.
    EXPECT_GT(Count(rest), 350);
    EXPECT_GT(Count(raised), 350);
    const auto [chestX, chestY] = scene.PixelOf(kHeroFeet + Vector3{0, 1.25f, 0});
    EXPECT_TRUE(rest[std::size_t(chestY) * LitScene::kSize + chestX]) << "no body at the chest";
    // Lit by the sun on this side: the material's blue, well above its ambient share.
    const Rgba chest = restPixels[std::size_t(chestY) * LitScene::kSize + chestX];
    EXPECT_GT(int(chest.b), 120) << chest;
    EXPECT_GT(int(chest.b), int(chest.r) + 50) << chest;
    // The arm raised to the level: the pose moves the silhouette...
    EXPECT_GT(Different(rest, raised), 150);
    // ...and the device's palette skinning puts it where the processor's does.
    EXPECT_LE(Different(rest, restCpu), kSkinPathTolerance);
    EXPECT_LE(Different(raised, raisedCpu), kSkinPathTolerance);
}

} // namespace
} // namespace Keystone::Test
