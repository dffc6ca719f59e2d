// What the pictures of particle effects share: the game's scene with the renderer, the particle
// materials and the particle manager's classes, the headless GL device (llvmpipe through EGL)
// and a game camera looking north at the origin from 8 units away, level with 1.5 units up; an
// additive, unlit particle material; the game's frames read back and saved under the build folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/particles/Particle.h"
#include "engine/particles/ParticleManager.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Material.h"
#include "engine/render/dx9/DynamicTexturesDX.h"
#include "engine/render/dx9/RenderTextureDX.h"
#include "engine/render/dx9/TextureDX.h"
#include "engine/render/image/ImageBlitter.h"
#include "engine/render/image/ImageManager.h"
#include "engine/render/image/TextureImage.h"
#include "engine/render/texture/TextureResources.h"
#include "game/render/FiredParticle.h"
#include "game/render/FiredTrails.h"
#include "game/render/ParticleMaterial.h"
#include "tests/game/GamePictureSupport.h"
#include "tests/game/GameTestSupport.h"
#include "tests/game/render/gl/GameLevelFixture.h"

namespace Keystone::Test
{

inline constexpr uint16_t kParticlePictureSize = 128;

// The level fixture (the base folder's definitions, shaders and textures, the game renderer and
// its materials) with the particle materials and the particle manager's classes.
class ParticlePictureFixture : public GameLevelFixture
{
protected:
    ParticlePictureFixture() : GameLevelFixture(std::filesystem::path(KS_TEST_DATA_DIR) / ".." / ".." / "data" / "base") {}

    void CreateMorePlugins() override
    {
        GameLevelFixture::CreateMorePlugins();
        CreatePlugin<ParticleMaterial>(materials);
        CreatePlugin<ParticleMaterialInstance>(materials);
        particles = CreatePlugin<ParticleManager>(root);
        CreatePlugin<FiredParticle>(particles);
        CreatePlugin<FiredParticleInstance>(particles);
        CreatePlugin<FiredTrails>(particles);
        CreatePlugin<FiredTrailsInstance>(particles);
        CreatePlugin<Particle>(particles);
        CreatePlugin<ParticleInstance>(particles);
        CreatePlugin<ImmediateRenderer>(root);
    }

    void SetUp() override
    {
        GameSceneFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(StartPictureDevice(renderer, kParticlePictureSize, "ks-particle-picture-shadercache.bin"));
        // Looking north at the fire from 8 units away, level with its middle.
        camera = Make<GameCamera>("GameCamera", "GameCam");
        PlacePictureCamera(camera, scene, game, 0.0f, Vector3{0.0f, 1.5f, -8.0f});
        camera->Update();
    }

    void TearDown() override
    {
        if (emitter != nullptr)
            emitter->SetActive(false);
        if (fire != nullptr)
            fire->SetActive(false);
        if (trail != nullptr)
            trail->SetActive(false);
        GameLevelFixture::TearDown();
    }

    // An additive, unlit particle material without a texture: the quads show their vertex colour.
    Resource* Additive()
    {
        Resource* material = materials->CreateResource(ParticleMaterial::ClassKey, "FX/Fire");
        material->Set("BlendMode", SValue::FromEnum(2));
        material->Set("Lighting", SValue::FromBool(false));
        material->Set("Fog", SValue::FromBool(false));
        material->RequestLoad();
        return material;
    }

    // The effect drawn through the additive material, loaded; its loaded instance takes the
    // place of the one drawn before.
    void UseEffect(FiredParticle* effect)
    {
        effect->Set("Material", SValue::FromObject(Additive()));
        EXPECT_TRUE(effect->onLoad());
        if (fire != nullptr)
            fire->SetActive(false);
        fire = dynamic_cast<FiredParticleInstance*>(effect->GetInstance());
        EXPECT_TRUE(fire->onLoad());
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
        UseEffect(effect);
        for (int frame = 0; frame < 120; ++frame)
            fire->Simulate(1.0f / 60.0f, Vector3{});
        fire->SetActive(true);
        return DrawFrames(picture);
    }

    // The game's frames until the shader variants are built; the last is read back and saved.
    // Without stepScene only the renderer runs: the scene's objects stay as they are.
    std::vector<Rgba> DrawFrames(const char* picture, bool stepScene = true)
    {
        RendererTundra::SetStage(0, 0);
        renderer->SetClearColor(0xFF000000u);
        for (int round = 0; round < 4; ++round)
        {
            renderer->Update();
            for (int i = 0; i < 4; ++i)
            {
                RunLoads();
                renderer->ProcessMainThreadCalls(true);
                if (stepScene)
                    Frame();
            }
        }
        renderer->Update();
        return ReadBackBuffer(renderer, picture);
    }

    Rgba At(const std::vector<Rgba>& pixels, const Vector3& world) const
    {
        return PictureAt(pixels, kParticlePictureSize, *camera, world);
    }

    // Rows of the picture's column through the world point whose green is above half.
    int GreenRun(const std::vector<Rgba>& pixels, const Vector3& world) const
    {
        const Vector3 ndc = Matrix4TransformPoint(camera->GetViewProjectionMatrix(), world);
        const int column = std::clamp(int((ndc.x + 1.0f) * 0.5f * kParticlePictureSize), 0, kParticlePictureSize - 1);
        int rows = 0;
        for (int row = 0; row < kParticlePictureSize; ++row)
            rows += pixels[size_t(row) * kParticlePictureSize + size_t(column)].g > 128 ? 1 : 0;
        return rows;
    }

    FiredTrailsInstance* trail = nullptr;
    ParticleManager* particles = nullptr;
    GameCamera* camera = nullptr;
    FiredParticleInstance* fire = nullptr;
    ParticleInstance* emitter = nullptr;
};

} // namespace Keystone::Test
