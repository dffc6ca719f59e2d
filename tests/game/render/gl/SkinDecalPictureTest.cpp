// A decal on a character's arm, drawn by the game's frame on the headless GL device (llvmpipe
// through EGL): the test's Cal3D arm (a strip of 4 x 9 vertices over a chain of four bones) worn
// by a character, a red decal marking it a third of the way up, the arm drawn by the engine's
// skinned path through a plain material and the decal through the game material's decal
// variant over the same bone palette. The mark stays on the arm when the character walks on.
// The pictures are saved under the build folder. The arm goes through the engine's plain
// material because the game material does not draw skinned vertices yet; the decal has no such
// choice (its sphere is the game material's), so its test waits for that, disabled.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "engine/geometry/SkinModel.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/geometry/SkinModelManager.h"
#include "game/actors/Character.h"
#include "game/combat/ShootManager.h"
#include "game/flow/Config.h"
#include "game/map/FiredDecal.h"
#include "tests/engine/geometry/SkinTestModels.h"
#include "tests/game/DecalTestSupport.h"
#include "tests/game/GamePictureSupport.h"
#include "tests/game/render/gl/GameLevelFixture.h"

namespace Keystone::Test
{
namespace
{

constexpr uint16_t kArmPictureSize = 128;
constexpr int kArmBend = 1; // the test model's second animation
// Where the mark goes: a third of the way along the arm, in the skin's drawing space.
const Vector3 kArmMark{0.0f, 0.0f, 0.5f};

class SkinDecalPictureTest : public GameLevelFixture
{
protected:
    SkinDecalPictureTest() : GameLevelFixture(std::filesystem::path(KS_TEST_DATA_DIR) / ".." / ".." / "data" / "base") {}

    void WriteData() override
    {
        GameLevelFixture::WriteData();
        SkinTest::ChainShape arm;
        arm.bones = 4;
        arm.columns = 4;
        arm.rows = 9;
        arm.height = 1.6f;
        SkinTest::WriteChain(BasePath() / "arm", arm);
        WriteFile("arm/arm.txt", SkinTest::ChainDescription());
        WriteFile("resources/SkinModel.xml", ObjectElement("SkinModel", "Arm", "SkinModel", Att("File", "arm/arm.txt")));
    }

    void CreateMorePlugins() override
    {
        GameLevelFixture::CreateMorePlugins();
        skins = CreatePlugin<SkinModelManager>(root);
        CreatePlugin<SkinModelCal>(skins);
        CreatePlugin<SkinModelInstanceCal>(skins);
        moreManagers.push_back(skins);
        CreateDecalPlugins(root);
    }

    void SetUp() override
    {
        GameSceneFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(StartPictureDevice(renderer, kArmPictureSize, "ks-arm-picture-shadercache.bin"));
        Game::SetFixedFrameSeconds(0.1f);
        StartPlayWithoutPhysics();
        // What the game's creature script gives every character that joins.
        scripts->RunNow("function SetCreatureValues(i) end\nfunction LoadCreatureModel(t, v) end\n", nullptr);
    }

    void TearDown() override
    {
        Game::SetFixedFrameSeconds(0.0f);
        GameLevelFixture::TearDown();
    }

    // The arm's plain material (the engine's skinned drawing shows it white), loaded.
    Resource* ArmSkinMaterial()
    {
        Resource* material = materials->CreateResource("Material", "ArmSkin");
        EXPECT_NE(material, nullptr);
        if (material != nullptr)
            material->RequestLoad();
        Settle();
        return material;
    }

    // The decal's game material: unlit red, blended by alpha, its decal variant.
    Resource* ArmPaint()
    {
        Resource* material = materials->CreateResource("FiredMaterial", "ArmPaint");
        EXPECT_NE(material, nullptr);
        if (material == nullptr)
            return nullptr;
        material->Set("Diffuse", SValue::FromVector4({0.9f, 0.05f, 0.05f, 1.0f}));
        material->Set("Lighting", SValue::FromBool(false));
        material->Set("Fog", SValue::FromBool(false));
        material->Set("AlphaBlend", SValue::FromInt(1));
        material->Set("Decals", SValue::FromBool(true));
        material->RequestLoad();
        Settle();
        return material;
    }

    // A character wearing the arm at the place, the arm's instance loaded and posed.
    Character* Bearer(const Vector3& at)
    {
        Character* c = JoinCreature<Character>("Character", "ArmBearer", 22, 40, at);
        Resource* master = skins->FindResource("Arm");
        EXPECT_NE(master, nullptr);
        if (master == nullptr)
            return c;
        master->Set("Material", SValue::FromObject(ArmSkinMaterial()));
        master->RequestLoad();
        RunLoads();
        c->Set("Model", SValue::FromObject(master));
        for (int i = 0; i < 20 && (c->GetSkinModel() == nullptr || !c->GetSkinModel()->IsLoaded()); ++i)
            Settle();
        EXPECT_TRUE(c->GetSkinModel() != nullptr && c->GetSkinModel()->IsLoaded());
        // Posed by its animation's first key (the frame clock stands still): the rest pose.
        if (c->GetSkinModel() != nullptr)
            c->GetSkinModel()->PlayAnim(kArmBend, 0.0f, 1, 0.0f);
        Settle();
        return c;
    }

    // The world point of a point of the skin's drawing space (mirrored in x before its world matrix).
    static Vector3 ArmToWorld(Character* c, const Vector3& local)
    {
        SkinModelInstance* skin = c->GetSkinModel();
        const Matrix4 mirror = ComposeTransform(Quaternion{}, Vector3{-1.0f, 1.0f, 1.0f}, Vector3{0, 0, 0});
        return Matrix4TransformPoint(
            Matrix4Multiply(mirror, static_cast<TransformableEntityResourceInstance*>(skin)->GetWorldMatrix()), local);
    }

    // The game camera straight above the arm's two places, north up the picture (the arm lies in
    // the skin's x-z plane).
    void LookDown()
    {
        camera = Make<GameCamera>("GameCamera", "GameCam");
        PlacePictureCamera(camera, scene, game, 90.0f, Vector3{0.5f, 4.0f, 0.8f});
        camera->Update();
    }

    Rgba ArmAt(const std::vector<Rgba>& pixels, const Vector3& world) const
    {
        return PictureAt(pixels, kArmPictureSize, *camera, world);
    }

    SkinModelManager* skins = nullptr;
    GameCamera* camera = nullptr;
};

} // namespace

// Without a decal the arm shows the engine's skinned drawing, white where the mark goes and
// black beside it: the pictures below tell a mark from the bare arm.
TEST_F(SkinDecalPictureTest, TheBareArmIsWhiteWhereTheMarkGoes)
{
    Character* c = Bearer(Vector3{0.0f, 0.0f, 0.0f});
    ASSERT_NE(c->GetSkinModel(), nullptr);
    LookDown();
    const Vector3 mark = ArmToWorld(c, kArmMark);
    const std::vector<Rgba> bare = DrawLevelFrames("arm-bare");
    const Rgba at = ArmAt(bare, mark);
    EXPECT_GT(Brightness(at), 3 * 200) << at;
    EXPECT_LT(Brightness(ArmAt(bare, mark + Vector3{-1.0f, 0.0f, 0.0f})), 30);
}

// Disabled until the game material draws skinned vertices: the decal's run goes through its
// decal variant over the arm's bone palette (its indexed draw is made), and that variant, like
// every skinned draw through the game material today, leaves no pixel.
TEST_F(SkinDecalPictureTest, DISABLED_ADecalMarksTheArmAndStaysOnItAsTheCharacterMoves)
{
    Character* c = Bearer(Vector3{0.0f, 0.0f, 0.0f});
    ASSERT_NE(c->GetSkinModel(), nullptr);
    LookDown();
    const Vector3 mark = ArmToWorld(c, kArmMark);
    Resource* paint = ArmPaint();
    auto* decal = Make<FiredDecal>("FiredDecal", "ZTemp/_decal/40_1");
    decal->Set("Radius", SValue::FromFloat(0.3f));
    decal->SetPosValue(mark);
    decal->SetTimes(100.0f, 100.5f);
    decal->SetFollow(true);
    decal->SetTarget(c);
    decal->SetMaterial(paint);
    scene->AddObject(decal);
    Settle();
    ASSERT_EQ(decal->GetTargetSkin(), c->GetSkinModel());
    ASSERT_GT(decal->GetTriangleCount(), 0u);

    const std::vector<Rgba> marked = DrawLevelFrames("arm-decal");
    const Rgba markedAt = ArmAt(marked, mark);
    EXPECT_GT(int(markedAt.r), int(markedAt.g) + 60) << markedAt;
    // The far end of the arm keeps its white.
    const Rgba elsewhere = ArmAt(marked, ArmToWorld(c, Vector3{0.0f, 0.0f, 1.4f}));
    EXPECT_GT(Brightness(elsewhere), 3 * 200) << elsewhere;

    // The character walks a unit east: the mark goes with the arm.
    c->SetPosValue(Vector3{1.0f, 0.0f, 0.0f});
    Settle();
    const Vector3 moved = ArmToWorld(c, kArmMark);
    EXPECT_NEAR(moved.x - mark.x, 1.0f, 0.01f);
    const std::vector<Rgba> walked = DrawLevelFrames("arm-decal-moved");
    const Rgba movedAt = ArmAt(walked, moved);
    EXPECT_GT(int(movedAt.r), int(movedAt.g) + 60) << movedAt;
    EXPECT_LT(Brightness(ArmAt(walked, mark + Vector3{-0.35f, 0.0f, 0.0f})), 30);
}

} // namespace Keystone::Test
