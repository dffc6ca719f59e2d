// A game particle effect drawn by the game renderer's own frame on the headless GL device
// (llvmpipe through EGL) with the base folder's particle shaders: an additive fire that rises
// from its base, yellow where it is young and red where it is old. The pictures are saved under
// the build folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/particles/ParticleManager.h"
#include "engine/render/Material.h"
#include "engine/render/dx9/DynamicTexturesDX.h"
#include "engine/render/dx9/RenderTextureDX.h"
#include "engine/render/dx9/TextureDX.h"
#include "engine/render/image/ImageBlitter.h"
#include "engine/render/image/ImageManager.h"
#include "engine/render/image/TextureImage.h"
#include "engine/render/texture/TextureResources.h"
#include "game/render/FiredParticle.h"
#include "game/render/ParticleMaterial.h"
#include "tests/game/GamePictureSupport.h"
#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{
namespace
{

constexpr uint16_t kSize = 128;

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ParticlePictureTest : public GameSceneFixture
{
protected:
    void WriteData() override
    {
        const std::filesystem::path data =
            std::filesystem::path(KS_TEST_DATA_DIR) / ".." / ".." / "data" / "base";
        for (const char* folder : {"resources", "shaders", "textures"})
            for (const auto& entry : std::filesystem::recursive_directory_iterator(data / folder))
                if (entry.is_regular_file())
                    WriteFile(std::filesystem::relative(entry.path(), data).generic_string(), ReadText(entry.path()));
    }

    void CreateMorePlugins() override
    {
        GameSceneFixture::CreateMorePlugins();
        if (PluginNode* scenePrototype = Plugins::Get("Scene"))
            CreatePlugin<GameCamera>(scenePrototype);
        CreatePlugin<Renderer>(root);
        CreatePlugin<ShaderConstantBuffer>(root);
        auto* materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
        CreatePlugin<ParticleMaterial>(materials);
        CreatePlugin<ParticleMaterialInstance>(materials);
        renderer = CreatePlugin<RendererTundra>(root);
        CreatePlugin<TextureImage>(root);
        CreatePlugin<ImageBlitter>(root);
        CreatePlugin<ImageManager>(root);
        TextureManager* textures = CreatePlugin<TextureManager>(root);
        CreatePlugin<DX9::TextureDX>(textures);
        CreatePlugin<DX9::RenderTextureDX>(textures);
        CreatePlugin<DX9::ColorTextureDX>(textures);
        CreatePlugin<DX9::DynamicTextureDX>(textures);
        particles = CreatePlugin<ParticleManager>(root);
        CreatePlugin<FiredParticle>(particles);
        CreatePlugin<FiredParticleInstance>(particles);
    }

    void SetUp() override
    {
        GameSceneFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(StartPictureDevice(renderer, kSize, "ks-particle-picture-shadercache.bin"));
        // Looking north at the fire from 8 units away, level with its middle.
        camera = Make<GameCamera>("GameCamera", "GameCam");
        PlacePictureCamera(camera, scene, game, 0.0f, Vector3{0.0f, 1.5f, -8.0f});
        camera->Update();
    }

    void TearDown() override
    {
        if (fire != nullptr)
            fire->SetActive(false);
        GameSceneFixture::TearDown();
    }

    // An additive, unlit particle material without a texture: the quads show their vertex colour.
    Resource* Additive()
    {
        auto* materials = dynamic_cast<ResourceManager*>(Plugins::Get(MaterialManager::ClassKey));
        Resource* material = materials->CreateResource(ParticleMaterial::ClassKey, "FX/Fire");
        material->Set("BlendMode", SValue::FromEnum(2));
        material->Set("Lighting", SValue::FromBool(false));
        material->Set("Fog", SValue::FromBool(false));
        material->RequestLoad();
        return material;
    }

    // A fire rising 1.5 units a second for two seconds from the origin, its colour from start to end
    // over its life, stepped for two seconds and drawn by the game's frame.
    std::vector<Rgba> Fire(const char* picture, const Vector4& start, const Vector4& mid, const Vector4& end)
    {
        auto* effect = dynamic_cast<FiredParticle*>(particles->CreateResource(FiredParticle::ClassKey, picture));
        effect->Set("MaxParticles", SValue::FromInt(400));
        effect->Set("EmitRate", SValue::FromFloat(60));
        effect->Set("Alpha", SValue::FromVector2({0.4f, 0.4f})); // overlapping quads add up: keep them below white
        effect->Set("LifeTime", SValue::FromVector2({2, 2}));
        effect->Set("InitialSpeed", SValue::FromVector3({0, 1.5f, 0}));
        effect->Set("EmitterSize", SValue::FromVector3({0.4f, 0, 0}));
        effect->Set("Size", SValue::FromVector2({0.5f, 0.5f}));
        effect->Set("StartColor", SValue::FromVector4(start));
        effect->Set("MidColor", SValue::FromVector4(mid));
        effect->Set("EndColor", SValue::FromVector4(end));
        effect->Set("Material", SValue::FromObject(Additive()));
        EXPECT_TRUE(effect->onLoad());
        if (fire != nullptr)
            fire->SetActive(false);
        fire = dynamic_cast<FiredParticleInstance*>(effect->GetInstance());
        EXPECT_TRUE(fire->onLoad());
        for (int frame = 0; frame < 120; ++frame)
            fire->Simulate(1.0f / 60.0f, Vector3{});
        fire->SetActive(true);
        RendererTundra::SetStage(0, 0);
        renderer->SetClearColor(0xFF000000u);
        for (int round = 0; round < 4; ++round)
        {
            renderer->Update();
            for (int i = 0; i < 4; ++i)
            {
                RunLoads();
                renderer->ProcessMainThreadCalls(true);
                Frame();
            }
        }
        renderer->Update();
        return ReadBackBuffer(renderer, picture);
    }

    Rgba At(const std::vector<Rgba>& pixels, const Vector3& world) const
    {
        return PictureAt(pixels, kSize, *camera, world);
    }

    RendererTundra* renderer = nullptr;
    ParticleManager* particles = nullptr;
    GameCamera* camera = nullptr;
    FiredParticleInstance* fire = nullptr;
};

TEST_F(ParticlePictureTest, AnAdditiveFireIsYellowAtItsBaseAndRedAtItsTop)
{
    const std::vector<Rgba> pixels = Fire("particles-fire", {1, 1, 0, 1}, {1, 0.5f, 0, 1}, {1, 0, 0, 1});
    const Rgba base = At(pixels, {0, 0.2f, 0});
    const Rgba top = At(pixels, {0, 2.7f, 0});
    EXPECT_GT(int(base.r), 120) << base;
    EXPECT_GT(int(base.g), 120) << base; // yellow
    EXPECT_GT(int(top.r), 120) << top;
    EXPECT_LT(int(top.g) + 60, int(base.g)) << top << " against " << base; // red
    // Beside the fire the clear colour shows.
    EXPECT_LT(Brightness(At(pixels, {3, 1.5f, 0})), 30);
}

TEST_F(ParticlePictureTest, WithoutAGradientTheFireIsOneColour)
{
    const Vector4 red{1, 0, 0, 1};
    const std::vector<Rgba> pixels = Fire("particles-fire-one-colour", red, red, red);
    const Rgba base = At(pixels, {0, 0.2f, 0});
    const Rgba top = At(pixels, {0, 2.7f, 0});
    EXPECT_GT(int(base.r), 120) << base;
    EXPECT_LT(int(base.g), 40) << base;
    EXPECT_LT(int(top.g), 40) << top;
}

} // namespace
} // namespace Keystone::Test
