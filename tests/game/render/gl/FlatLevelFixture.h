// A flat level the terrain tool made (sand everywhere, 64 units a side, centred on the origin),
// drawn by the game renderer's own frame on the headless GL device, with the game camera looking
// north and down over it from its south edge, the map's sun shining eastwards, and boxes of the
// game material standing on it. Optionally the game's post-process chain behind the frame. Shared
// by the shadow-split and depth-of-field pictures.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/geometry/MeshPrimitive.h"
#include "engine/geometry/MeshResource.h"
#include "engine/render/PostProcess.h"
#include "engine/scene/Actor.h"
#include "engine/scene/Camera.h"
#include "game/flow/Config.h"
#include "game/render/FiredPostProcess.h"
#include "tests/game/GamePictureSupport.h"
#include "tests/game/render/gl/GameLevelFixture.h"

namespace Keystone::Test
{

class FlatLevelFixture : public GameLevelFixture
{
protected:
    static constexpr uint16_t kPictureSize = 192;
    // 65 x 65 vertices one unit apart.
    static constexpr uint32_t kSide = 65;
    static constexpr float kGround = 0.0f;

    FlatLevelFixture() : GameLevelFixture(std::filesystem::path(KS_TEST_DATA_DIR) / ".." / ".." / "data" / "base") {}

    void CreateMorePlugins() override
    {
        GameLevelFixture::CreateMorePlugins();
        // The camera class the game renderer makes its two shadow cameras of, as the game has it.
        if (PluginNode* scenePrototype = Plugins::Get("Scene"))
            CreatePlugin<Camera>(scenePrototype);
        meshes = CreatePlugin<MeshResourceManager>(root);
        config = CreatePlugin<Config>(root);
        if (withPostChain)
        {
            CreatePlugin<PostProcess>(root);
            post = CreatePlugin<FiredPostProcess>(root);
        }
    }

    void SetUp() override
    {
        GameSceneFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(StartPictureDevice(renderer, kPictureSize, "ks-flat-level-shadercache.bin"));
    }

    // The level, the camera and the map lit by the sun, loaded and settled.
    void BuildFlatLevel()
    {
        ASSERT_EQ(RunTerrainTool("flat", kSide, -8.0f, 8.0f, [](float, float) { return kGround; }), "");

        camera = Make<GameCamera>("GameCamera", "GameCam");
        PlacePictureCamera(camera, scene, game, 40.0f, Vector3{0.0f, 14.0f, -28.0f});

        map = Make<Map>("Map", "Level");
        map->Set("Size", SValue::FromVector2({64, 64}));
        map->Set("BlockSize", SValue::FromInt(4));
        map->Set("Material", SValue::FromObject(Definition("Fired/Terrain")));
        map->Set("EnableWater", SValue::FromBool(false));
        map->Set("LightColor", SValue::FromVector3({1.0f, 1.0f, 1.0f}));
        map->Set("Ambient", SValue::FromVector4({0.2f, 0.2f, 0.2f, 1.0f}));
        map->Set("HemiSphereSky", SValue::FromVector3({0.2f, 0.2f, 0.2f}));
        map->Set("HemiSphereGround", SValue::FromVector3({0.1f, 0.1f, 0.1f}));
        map->Set("LightAngle", SValue::FromVector2({0.5f, -0.5f}));
        scene->AddObject(map);
        Settle();
        camera->Update();
        ASSERT_TRUE(map->GetTerrain()->IsLoaded());
    }

    // A game material of the colour, asked to load.
    Resource* Stone(const char* name, const Vector4& diffuse)
    {
        auto* stone = dynamic_cast<Resource*>(materials->CreateResource("FiredMaterial", name));
        EXPECT_NE(stone, nullptr) << name;
        if (stone != nullptr)
        {
            stone->Set("Diffuse", SValue::FromVector4(diffuse));
            stone->RequestLoad();
        }
        return stone;
    }

    // A box of the material and size whose base stands at the point, drawn in the scene and the
    // shadow-map layers.
    void AddBox(const char* name, Resource* material, const Vector3& base, const Vector3& size)
    {
        auto* box = dynamic_cast<MeshPrimitive*>(meshes->CreateResource("MeshPrimitive", name));
        ASSERT_NE(box, nullptr);
        box->Set("Shape", SValue::FromInt(MeshPrimitive::Box));
        box->Set("Size", SValue::FromVector3(size));
        box->Set("Material", SValue::FromObject(material));
        box->Set("RenderMask", SValue::FromInt(RendererTundra::kLayerDefault | RendererTundra::kLayerShadowmap));
        box->RequestLoad();
        auto* actor = Make<Actor>("Actor", name);
        actor->SetPosValue(base + Vector3{0.0f, size.y * 0.5f, 0.0f});
        actor->Set("Resource", SValue::FromObject(box), 0);
        scene->AddObject(actor);
    }

    // The renderer's own frames until every variant is built; the last read back and saved.
    std::vector<Rgba> DrawFrames(const char* picture)
    {
        RendererTundra::SetStage(0, 0);
        for (int round = 0; round < 4; ++round)
        {
            renderer->Update();
            Settle();
        }
        renderer->Update();
        EXPECT_TRUE(renderer->IsDrawValid());
        return ReadBackBuffer(renderer, picture);
    }

    Rgba At(const std::vector<Rgba>& pixels, const Vector3& world) const
    {
        return PictureAt(pixels, kPictureSize, *camera, world);
    }

    // The sum of brightness steps between neighbouring pixels along the picture row through the
    // world point from, up to the column of the world point to: sharp edges make large steps.
    int RowContrast(const std::vector<Rgba>& pixels, const Vector3& from, const Vector3& to) const
    {
        const Vector3 left = Matrix4TransformPoint(camera->GetViewProjectionMatrix(), from);
        const Vector3 right = Matrix4TransformPoint(camera->GetViewProjectionMatrix(), to);
        const int row = std::clamp(int((1.0f - left.y) * 0.5f * kPictureSize), 0, kPictureSize - 1);
        const int first = std::clamp(int((left.x + 1.0f) * 0.5f * kPictureSize), 0, kPictureSize - 2);
        const int last = std::clamp(int((right.x + 1.0f) * 0.5f * kPictureSize), first, kPictureSize - 2);
        int sum = 0;
        for (int x = first; x < last; ++x)
            sum += std::abs(Brightness(pixels[size_t(row) * kPictureSize + size_t(x) + 1]) -
                            Brightness(pixels[size_t(row) * kPictureSize + size_t(x)]));
        return sum;
    }

    // Set before SetUp: the post-process chain's plugins beside the renderer.
    bool withPostChain = false;
    MeshResourceManager* meshes = nullptr;
    Config* config = nullptr;
    FiredPostProcess* post = nullptr;
    GameCamera* camera = nullptr;
};

} // namespace Keystone::Test
