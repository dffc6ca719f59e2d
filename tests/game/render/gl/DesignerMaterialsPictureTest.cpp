// A designer's scene drawn by the game renderer's own frame on the headless GL device (llvmpipe
// through EGL): the designer's definitions (tests/data/designer) give a crate, a pool of water,
// a sky dome and a puff of smoke their game and particle materials, and the level script
// (designer_scene.lua) places them over the flat level, then marks the player (standing behind
// a wall) to be seen through walls and lays a freeze overlay over a creature. The pictures are
// saved under the build folder (test-pictures/.../designer-scene*.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "game/render/ParticleMaterial.h"
#include "tests/game/render/gl/FlatLevelFixture.h"
#include "tests/game/render/gl/OccludedSilhouette.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{
namespace
{

// The camera a little above the yard's south edge, looking north and slightly down: the ground
// below the horizon, the sky above it.
const Vector3 kDesignerEye{0.0f, 6.0f, -22.0f};
constexpr float kDesignerPitch = 5.0f;
// The player's figure as the level script places it ("Designer/Figure" at the player's place),
// behind the wall.
const SilhouetteBox kDesignerPlayer{{0.0f, 1.0f, 7.0f}, {1.2f, 2.0f, 1.2f}};

std::string DesignerFile(const char* name)
{
    return ReadGameDataFile(std::filesystem::path(KS_TEST_DATA_DIR) / "designer" / name);
}

float DesignerBlueShare(const Rgba& p)
{
    return float(p.b) / float(std::max(1, p.r + p.g + p.b));
}

class DesignerMaterialsPictureTest : public FlatLevelFixture
{
protected:
    // The base folder's definitions with the designer's beside them.
    void WriteData() override
    {
        FlatLevelFixture::WriteData();
        WriteFile("resources/Material.xml",
                  ReadFile("resources/Material.xml") + DesignerFile("Material.xml"));
        WriteFile("resources/Texture.xml", ReadFile("resources/Texture.xml") + DesignerFile("Texture.xml"));
        WriteFile("resources/Mesh.xml", DesignerFile("Mesh.xml"));
    }

    void CreateMorePlugins() override
    {
        FlatLevelFixture::CreateMorePlugins();
        CreatePlugin<ParticleMaterial>(materials);
        CreatePlugin<ParticleMaterialInstance>(materials);
    }

    void SetUp() override
    {
        FlatLevelFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(BuildFlatLevel());
        Quaternion rotation = QuaternionFromEulerDegrees(0.0f, kDesignerPitch, 0.0f);
        if (QuaternionToMatrix3(rotation).m[2][1] > 0.0f)
            rotation = QuaternionFromEulerDegrees(0.0f, -kDesignerPitch, 0.0f);
        camera->SetRotValue(rotation);
        camera->SetPosValue(kDesignerEye);
        camera->Update();
        // The level map's sky colours and water line.
        map->Set("SkyHorizon", SValue::FromVector3({1.0f, 0.55f, 0.2f}));
        map->Set("SkyZenith", SValue::FromVector3({0.1f, 0.2f, 0.9f}));
        map->Set("WaterLevel", SValue::FromFloat(0.3f));
        scripts->RunNow(DesignerFile("designer_scene.lua").c_str(), nullptr);
        scripts->RunNow("DesignerScene.Build()", nullptr);
        Settle();
    }

    LogCapture log;
};

} // namespace

TEST_F(DesignerMaterialsPictureTest, TheScriptsCrateWaterSkySmokeMarkedPlayerAndFrozenCreatureShow)
{
    const std::vector<Rgba> plain = DrawFrames("designer-scene-plain");

    // The crate's wood, lit by the sun from above, its face away from the sun darker.
    const Rgba top = At(plain, {-6.0f, 2.0f, -2.0f});
    const Rgba shade = At(plain, {-5.0f, 1.0f, -2.2f});
    EXPECT_GT(int(top.r), int(top.b) + 40) << top;
    EXPECT_GT(Brightness(top), Brightness(shade) + 40) << top << " against " << shade;
    // The pool blue over the sand, flat at the level's water line.
    const Rgba pool = At(plain, {5.0f, 0.3f, -3.0f});
    EXPECT_GT(int(pool.b), int(pool.r) + 60) << pool;
    // The sky from the horizon's orange to the zenith's blue.
    const Rgba low = At(plain, kDesignerEye + Vector3{0.0f, 1.0f, 60.0f});
    const Rgba high = At(plain, kDesignerEye + Vector3{0.0f, 22.0f, 60.0f});
    EXPECT_GT(int(low.r), int(low.b) + 80) << low;
    EXPECT_GT(DesignerBlueShare(high), DesignerBlueShare(low) + 0.15f) << high << " against " << low;
    // The smoke's blue over the sand behind it.
    const Rgba smoke = At(plain, {-3.0f, 1.0f, -12.0f});
    EXPECT_GT(DesignerBlueShare(smoke), 0.45f) << smoke;
    const Rgba sand = At(plain, {-0.5f, 0.0f, -10.0f});
    EXPECT_LT(DesignerBlueShare(sand), 0.35f) << sand;
    const Rgba creatureBefore = At(plain, {2.5f, 1.0f, -12.6f});

    scripts->RunNow("DesignerScene.MarkPlayer()", nullptr);
    const std::vector<Rgba> marked = DrawFrames("designer-scene-marked");
    // The player's look is marked to be seen through walls, in the script's colour.
    auto* player = dynamic_cast<Actor*>(scene->FindObject("Player"));
    ASSERT_NE(player, nullptr);
    const FiredMaterialInstance* look = FiredMaterialInstance::ForObject(player->GetResource(0), false);
    ASSERT_NE(look, nullptr);
    EXPECT_TRUE(look->GetRenderOccluded());
    EXPECT_EQ(look->GetRenderOccludedColor(), (Vector3{0.0f, 1.0f, 0.0f}));
    // Through the wall the player's figure shows in green at half alpha over the wall, and
    // nothing else in the yard changes.
    const SilhouetteCount count =
        CountSilhouette(plain, marked, kPictureSize, camera->GetViewProjectionMatrix(), {kDesignerPlayer},
                        {0.0f, 1.0f, 0.0f});
    EXPECT_GT(count.inside, 30);
    EXPECT_EQ(count.tinted, count.inside) << count.firstUntinted;
    EXPECT_EQ(count.stray, 0) << count.firstStray;

    scripts->RunNow("DesignerScene.Freeze(0.5)", nullptr);
    const std::vector<Rgba> frozen = DrawFrames("designer-scene");
    // The creature tinted half way to the freeze look's blue.
    const Rgba creatureAfter = At(frozen, {2.5f, 1.0f, -12.6f});
    EXPECT_GT(DesignerBlueShare(creatureAfter), DesignerBlueShare(creatureBefore) + 0.1f)
        << creatureAfter << " against " << creatureBefore;
    EXPECT_FALSE(log.Contains("ERROR") || log.Contains("LUA:")) << ::testing::PrintToString(log.Lines());
}

} // namespace Keystone::Test
