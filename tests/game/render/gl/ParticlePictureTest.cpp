// A game particle effect drawn by the game renderer's own frame on the headless GL device
// (llvmpipe through EGL) with the base folder's particle shaders: an additive fire that rises
// from its base, yellow where it is young and red where it is old. The pictures are saved under
// the build folder. Beside them, effects that take their height from the level's map.
#include <gtest/gtest.h>

#include <vector>

#include "engine/kernel/Random.h"
#include "game/combat/EffectEntity.h"
#include "tests/game/render/gl/ParticlePictureFixture.h"

namespace Keystone::Test
{
namespace
{

class ParticlePictureTest : public ParticlePictureFixture
{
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

TEST_F(ParticlePictureTest, ASwordTrailKeepsItsWidthFromTheSideAndFromAbove)
{
    auto* trails = dynamic_cast<FiredTrails*>(particles->CreateResource(FiredTrails::ClassKey, "Sword"));
    trails->Set("LifeTime", SValue::FromFloat(10));
    trails->Set("Size", SValue::FromVector2({0.5f, 0.5f}));
    trails->Set("StartColor", SValue::FromVector4({0, 1, 0, 1}));
    trails->Set("MidColor", SValue::FromVector4({0, 1, 0, 1}));
    trails->Set("EndColor", SValue::FromVector4({0, 1, 0, 1}));
    trails->Set("Material", SValue::FromObject(Additive()));
    ASSERT_TRUE(trails->onLoad());
    trail = dynamic_cast<FiredTrailsInstance*>(trails->GetInstance());
    ASSERT_TRUE(trail->onLoad());
    // A swing along x at the camera's height, one point every half unit.
    for (int i = 0; i <= 12; ++i)
        trail->Step(1.0f / 60.0f, Vector3{-3.0f + 0.5f * float(i), 1.5f, 0.0f}, Quaternion{});
    trail->SetActive(true);
    const int side = GreenRun(DrawFrames("particles-trail-side"), {0, 1.5f, 0});
    // From above, as far away, looking straight down.
    PlacePictureCamera(camera, scene, game, 89.9f, Vector3{0.0f, 9.5f, 0.0f});
    camera->Update();
    // (Seen from above, ground two units north lies well up the picture.)
    const Vector3 here = Matrix4TransformPoint(camera->GetViewProjectionMatrix(), {0, 1.5f, 0});
    const Vector3 north = Matrix4TransformPoint(camera->GetViewProjectionMatrix(), {0, 1.5f, 2});
    EXPECT_GT((north.y - here.y) * 0.5f * kParticlePictureSize, 10.0f);
    const int above = GreenRun(DrawFrames("particles-trail-above"), {0, 1.5f, 0});
    // Half a unit at eight units under 60 degrees of a 128-pixel picture: about seven pixels.
    EXPECT_GE(side, 5);
    EXPECT_LE(side, 9);
    EXPECT_NEAR(side, above, 1);
}

// One large green spark at the origin in front of the camera, drifting diagonally on the screen.
// Facing the camera (orientation 0, no spin) it is a square on the screen; aligned with its
// motion (orientation 1) one axis follows the diagonal drift and it stands as a diamond.
TEST_F(ParticlePictureTest, ASparkTurnsAlongItsMotionWithOrientationOneAndStaysSquareWithZero)
{
    constexpr float kSparkHalf = 2.5f;
    const Vector3 centre{}; // where an emitter without a host gives birth
    const auto spark = [&](const char* picture, int orientation)
    {
        auto* effect = dynamic_cast<FiredParticle*>(particles->CreateResource(FiredParticle::ClassKey, picture));
        effect->Set("MaxParticles", SValue::FromInt(1));
        effect->Set("EmitRate", SValue::FromFloat(0));
        effect->Set("LifeTime", SValue::FromVector2({100, 100}));
        effect->Set("Size", SValue::FromVector2({2 * kSparkHalf, 2 * kSparkHalf}));
        effect->Set("InitialSpeed", SValue::FromVector3({0.01f, 0.01f, 0}));
        effect->Set("InitialRotSpeed", SValue::FromFloat(0));
        effect->Set("Orientation", SValue::FromEnum(orientation));
        for (const char* colour : {"StartColor", "MidColor", "EndColor"})
            effect->Set(colour, SValue::FromVector4({0, 1, 0, 1}));
        UseEffect(effect);
        fire->Simulate(1.0f / 60.0f, centre);
        fire->SetActive(true);
        return DrawFrames(picture);
    };
    // Inside the square's corner but outside the diamond, and the other way round on its axis.
    const Vector3 corner = centre + Vector3{0.85f * kSparkHalf, 0.85f * kSparkHalf, 0};
    const Vector3 tip = centre + Vector3{1.2f * kSparkHalf, 0, 0};

    const std::vector<Rgba> square = spark("particles-spark-facing", 0);
    EXPECT_GT(int(At(square, centre).g), 128) << At(square, centre);
    EXPECT_GT(int(At(square, corner).g), 128) << At(square, corner);
    EXPECT_LT(int(At(square, tip).g), 40) << At(square, tip);

    const std::vector<Rgba> diamond = spark("particles-spark-along-motion", 1);
    EXPECT_GT(int(At(diamond, centre).g), 128) << At(diamond, centre);
    EXPECT_LT(int(At(diamond, corner).g), 40) << At(diamond, corner);
    EXPECT_GT(int(At(diamond, tip).g), 128) << At(diamond, tip);
}

// The engine's own emitter, drawn by the game's frame through the same additive material: green
// quads rising two units above the point it stands on, nothing below it; switched off before its
// first particle, it draws nothing at all.
TEST_F(ParticlePictureTest, AnEngineEmitterDrawsItsQuadsAboveItsEntityAndNoneWhenDisabled)
{
    const auto rising = [&](const char* picture, bool enabled)
    {
        auto* master = dynamic_cast<Particle*>(particles->CreateResource(Particle::ClassKey, picture));
        master->Set("MaxParticles", SValue::FromInt(200));
        master->Set("EmitRate", SValue::FromFloat(0.02f)); // seconds between particles
        master->Set("Speed", SValue::FromVector3({0, 1, 0}));
        master->Set("LifeTime", SValue::FromVector2({2, 2}));
        master->Set("Size", SValue::FromVector2({0.5f, 0.5f}));
        master->Set("StartColor", SValue::FromVector4({0, 1, 0, 0.5f}));
        master->Set("EndColor", SValue::FromVector4({0, 1, 0, 0.5f}));
        master->Set("Material", SValue::FromObject(Additive()));
        EXPECT_TRUE(master->onLoad());
        if (emitter != nullptr)
            emitter->SetActive(false);
        emitter = dynamic_cast<ParticleInstance*>(master->GetInstance());
        EXPECT_TRUE(emitter->onLoad());
        emitter->SetEmitAccumulator(0.0f); // no burst from a random start: a steady stream
        emitter->SetEnabled(enabled);
        for (int frame = 0; frame < 120; ++frame)
            emitter->Simulate(1.0f / 60.0f);
        emitter->SetActive(true);
        return DrawFrames(picture);
    };
    const std::vector<Rgba> on = rising("particles-engine-emitter", true);
    EXPECT_GT(int(At(on, {0, 1.0f, 0}).g), 100) << At(on, {0, 1.0f, 0});
    EXPECT_LT(int(At(on, {0, -1.0f, 0}).g), 30) << At(on, {0, -1.0f, 0});
    const std::vector<Rgba> off = rising("particles-engine-emitter-disabled", false);
    EXPECT_LT(int(At(off, {0, 1.0f, 0}).g), 30) << At(off, {0, 1.0f, 0});
}

// Effects of a level: their spawn heights from the current map (terrain or water).
class ParticleMapTest : public GameSceneFixture
{
protected:
    void CreateMorePlugins() override
    {
        GameSceneFixture::CreateMorePlugins();
        particles = CreatePlugin<ParticleManager>(root);
        CreatePlugin<FiredParticle>(particles);
        CreatePlugin<FiredParticleInstance>(particles);
    }

    // The height a particle of the emitter type is born at, the emitter at the origin.
    float BirthHeight(const char* name, int32_t emitterType)
    {
        auto* effect = dynamic_cast<FiredParticle*>(particles->CreateResource(FiredParticle::ClassKey, name));
        effect->Set("EmitRate", SValue::FromFloat(0));
        effect->Set("MaxParticles", SValue::FromInt(1));
        effect->Set("EmitterType", SValue::FromEnum(emitterType));
        effect->Set("EmitterSize", SValue::FromVector3({0, 5, 0})); // the box alone scatters heights
        EXPECT_TRUE(effect->onLoad());
        auto* instance = dynamic_cast<FiredParticleInstance*>(effect->GetInstance());
        EXPECT_TRUE(instance->onLoad());
        instance->Simulate(1.0f / 60.0f, Vector3{});
        const float y = instance->GetRecord(0)->position[1];
        instance->Release();
        return y;
    }

    ParticleManager* particles = nullptr;
};

TEST_F(ParticleMapTest, TerrainAndWaterEmittersTakeTheMapsHeights)
{
    SeedRandom(3);
    // Without a map both keep the box height.
    EXPECT_NE(BirthHeight("NoMapWater", 2), 3.5f);
    auto* map = Make<Map>("Map", "Level");
    map->Set("WaterLevel", SValue::FromFloat(3.5f));
    scene->AddObject(map);
    Frame();
    ASSERT_EQ(Map::GetCurrentMap(), map);
    EXPECT_EQ(BirthHeight("Water", 2), 3.5f);
    EXPECT_EQ(BirthHeight("Terrain", 1), Map::GetTerrainHeight(0.0f, 0.0f));
    EXPECT_NE(BirthHeight("Box", 0), Map::GetTerrainHeight(0.0f, 0.0f));
}

TEST_F(ParticleMapTest, DetachingAMeshEffectStopsItsEntitiesAtOnce)
{
    Resource* chunk = userData->CreateResource("EffectEntityTemplate", "Chunk");
    ASSERT_NE(chunk, nullptr);
    auto* effect = dynamic_cast<FiredParticle*>(particles->CreateResource(FiredParticle::ClassKey, "Debris"));
    effect->Set("EmitRate", SValue::FromFloat(0));
    effect->Set("MaxParticles", SValue::FromInt(3));
    effect->Set("LifeTime", SValue::FromVector2({100, 100}));
    effect->Set("MeshEffect", SValue::FromObject(chunk));
    ASSERT_TRUE(effect->onLoad());
    auto* instance = dynamic_cast<FiredParticleInstance*>(effect->GetInstance());
    ASSERT_TRUE(instance->onLoad());
    instance->Simulate(1.0f / 60.0f, Vector3{});
    std::vector<EffectEntity*> spawned;
    for (uint32_t slot = 0; slot < 3; ++slot)
        if (EffectEntity* e = instance->GetEffectEntity(slot))
        {
            e->AddRef();
            spawned.push_back(e);
        }
    ASSERT_EQ(spawned.size(), 3u);
    Frame();
    for (EffectEntity* e : spawned)
    {
        EXPECT_TRUE(e->IsInScene());
        EXPECT_LT(e->GetLifeTime(), 0.0f); // no end of their own
    }
    instance->onDetach(nullptr);
    for (uint32_t slot = 0; slot < 3; ++slot)
        EXPECT_EQ(instance->GetEffectEntity(slot), nullptr);
    EXPECT_EQ(instance->CountAlive(), 0u);
    // Stopped without a fade: their life ends now.
    for (EffectEntity* e : spawned)
    {
        EXPECT_EQ(e->GetLifeTime(), 0.0f);
        e->Release();
    }
    instance->Release();
}

} // namespace
} // namespace Keystone::Test
