// A decal on a character's arm, drawn by the game's frame on the headless GL device (llvmpipe
// through EGL): the test's Cal3D arm (a strip of 4 x 9 vertices over a chain of four bones) worn
// by a character, standing up from its feet as its bones pose it, a red decal marking it a third
// of the way up. The arm and the decal are both drawn by the game material's skinned variants
// over the same bone palette (the decal's through its decal variant), seen from the side. The
// mark stays on the arm when the character walks on. The pictures are saved under the build
// folder.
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
constexpr float kArmCameraDistance = 3.0f;
// Where the mark goes: a third of the way up the arm, in the skin's drawing space (its vertices
// as its bones place them, before the mirror and its world matrix).
const Vector3 kArmMark{0.0f, 0.5f, 0.0f};
const Vector3 kArmTop{0.0f, 1.4f, 0.0f};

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

    // An unlit game material of the colour; the decal's blends by alpha through its decal variant.
    Resource* UnlitMaterial(const char* name, const Vector4& colour, bool decal)
    {
        Resource* material = materials->CreateResource("FiredMaterial", name);
        EXPECT_NE(material, nullptr);
        if (material == nullptr)
            return nullptr;
        material->Set("Diffuse", SValue::FromVector4(colour));
        material->Set("Lighting", SValue::FromBool(false));
        material->Set("Fog", SValue::FromBool(false));
        if (decal)
        {
            material->Set("AlphaBlend", SValue::FromInt(1));
            material->Set("Decals", SValue::FromBool(true));
        }
        material->RequestLoad();
        Settle();
        return material;
    }

    // The arm's skin: white.
    Resource* ArmSkinMaterial() { return UnlitMaterial("ArmSkin", {1.0f, 1.0f, 1.0f, 1.0f}, false); }

    // The decal's paint: red.
    Resource* ArmPaint() { return UnlitMaterial("ArmPaint", {0.9f, 0.05f, 0.05f, 1.0f}, true); }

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

    // The game camera a little above the mark, three units in front of the arm's face (the arm
    // stands in the skin's x-y plane), looking back along z: east is to the left of the picture.
    void LookAtArm(Character* c)
    {
        camera = Make<GameCamera>("GameCamera", "GameCam");
        const Vector3 mark = ArmToWorld(c, kArmMark);
        PlacePictureCamera(camera, scene, game, 0.0f,
                           Vector3{mark.x + 0.5f, mark.y + 0.3f, mark.z + kArmCameraDistance});
        // Turned round to look back along z at the arm's face.
        camera->SetRotValue(QuaternionFromEulerDegrees(180.0f, 0.0f, 0.0f));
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

// Without a decal the arm is white where the mark goes and black beside it: the pictures below
// tell a mark from the bare arm.
TEST_F(SkinDecalPictureTest, TheBareArmIsWhiteWhereTheMarkGoes)
{
    Character* c = Bearer(Vector3{0.0f, 0.0f, 0.0f});
    ASSERT_NE(c->GetSkinModel(), nullptr);
    LookAtArm(c);
    const Vector3 mark = ArmToWorld(c, kArmMark);
    const std::vector<Rgba> bare = DrawLevelFrames("arm-bare");
    const Rgba at = ArmAt(bare, mark);
    EXPECT_GT(Brightness(at), 3 * 200) << at;
    EXPECT_LT(Brightness(ArmAt(bare, mark + Vector3{-1.0f, 0.0f, 0.0f})), 30);
}

// The mark is red a third of the way up, the arm's top keeps its white, and the mark walks east
// with the character.
TEST_F(SkinDecalPictureTest, ADecalMarksTheArmAndStaysOnItAsTheCharacterMoves)
{
    Character* c = Bearer(Vector3{0.0f, 0.0f, 0.0f});
    ASSERT_NE(c->GetSkinModel(), nullptr);
    LookAtArm(c);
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
    const Rgba elsewhere = ArmAt(marked, ArmToWorld(c, kArmTop));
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
