// An area trigger's ground ring as the game draws it on the headless GL device (llvmpipe through
// EGL): the trigger's own update queues the ring over its area every frame, red while it waits
// for the player and green once the player stands inside, and the game renderer lays it on the
// flat level's ground. The pictures are saved under the build folder; the checks look at the
// ring's middle, just inside its edge and just beyond it, so a swapped colour, a ring that is not
// drawn or one drawn off its area fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "game/flow/Area.h"
#include "game/render/ParticleMaterial.h"
#include "tests/game/render/gl/FlatLevelFixture.h"

namespace Keystone::Test
{
namespace
{

// The trigger's place (where the camera looks) and radius: the ring covers 3 units each way.
const Vector3 kAreaRingCentre{0.0f, 0.0f, -11.0f};
constexpr float kAreaRingRadius = 3.0f;

class AreaRingPictureTest : public FlatLevelFixture
{
protected:
    void CreateMorePlugins() override
    {
        FlatLevelFixture::CreateMorePlugins();
        CreatePlugin<ParticleMaterial>(materials);
        CreatePlugin<ParticleMaterialInstance>(materials);
        CreatePlugin<AreaTrigger>(sceneManager);
    }

    void TearDown() override
    {
        game->GetPlayerSlot(0).character = nullptr;
        game->GetPlayerSlot(0).characterType = PlayerSlot::kEmpty;
        game->CountPlayers();
        FlatLevelFixture::TearDown();
    }

    // The level in play, the ring's material under the name the trigger looks for (untextured,
    // unlit, blended by alpha: the ring shows the colour the trigger gives it), the trigger
    // around the centre with its ring switched on, and the player in slot 0 far outside it.
    void BuildRingLevel()
    {
        BuildFlatLevel();
        if (HasFatalFailure())
            return;
        Resource* round = materials->CreateResource(ParticleMaterial::ClassKey, "GUI/Area_Trigger_Round");
        ASSERT_NE(round, nullptr);
        round->Set("BlendMode", SValue::FromEnum(1));
        round->Set("Lighting", SValue::FromBool(false));
        round->Set("Fog", SValue::FromBool(false));
        round->RequestLoad();
        Settle();

        game->SetState(Game::GS_GAME);
        trigger = Make<AreaTrigger>("AreaTrigger", "Ringed");
        trigger->Set("Pos", SValue::FromVector3(kAreaRingCentre));
        trigger->Set("Radius", SValue::FromFloat(kAreaRingRadius));
        trigger->Set("ConditionToCheck", SValue::FromInt(AREA_CONDITION_1_PLAYER));
        trigger->Set("EnableGroundMesh", SValue::FromBool(true));
        scene->AddObject(trigger);
        Frame();
        trigger->SetEnabled(true);

        player = Make<Character>("Character", "Player0");
        player->Set("CreatureType", SValue::FromInt(96));
        player->Set("NetworkID", SValue::FromInt(611));
        player->SetPosValue(Vector3{20.0f, 0.0f, 10.0f});
        scene->AddObject(player);
        Frame();
        PlayerSlot& slot = game->GetPlayerSlot(0);
        slot.character = player;
        slot.characterType = PlayerSlot::kFirstPlayer;
        game->CountPlayers();
    }

    // The player put at the place, then the game's frames (each running the trigger's update,
    // which queues the ring); the last frame's picture saved under the name.
    std::vector<Rgba> DrawWithPlayerAt(const Vector3& at, const char* picture)
    {
        player->SetPosValue(at);
        return DrawFrames(picture);
    }

    AreaTrigger* trigger = nullptr;
    Character* player = nullptr;
};

bool AreaRingAlike(const Rgba& a, const Rgba& b)
{
    return std::abs(int(a.r) - int(b.r)) <= 12 && std::abs(int(a.g) - int(b.g)) <= 12 &&
           std::abs(int(a.b) - int(b.b)) <= 12;
}

// Red with the player outside, green with the player inside, on the trigger's area and only there;
// with the ring switched off the ground is bare where it lay.
TEST_F(AreaRingPictureTest, TheRingIsRedWithThePlayerOutsideAndGreenInside)
{
    BuildRingLevel();
    if (HasFatalFailure())
        return;
    // Points on the ground: the ring's middle, just inside its edge and just beyond it, each way.
    const Vector3 middle = kAreaRingCentre;
    std::vector<Vector3> inside{middle};
    std::vector<Vector3> beyond;
    for (const Vector3& way : {Vector3{1.0f, 0.0f, 0.0f}, Vector3{-1.0f, 0.0f, 0.0f}, Vector3{0.0f, 0.0f, 1.0f},
                               Vector3{0.0f, 0.0f, -1.0f}})
    {
        inside.push_back(kAreaRingCentre + way * (kAreaRingRadius - 0.6f));
        beyond.push_back(kAreaRingCentre + way * (kAreaRingRadius + 1.5f));
    }

    const std::vector<Rgba> waiting = DrawWithPlayerAt(Vector3{20.0f, 0.0f, 10.0f}, "area-ring-player-outside");
    EXPECT_FALSE(trigger->IsActivated());
    const std::vector<Rgba> triggered = DrawWithPlayerAt(kAreaRingCentre + Vector3{1.0f, 0.0f, -1.0f}, "area-ring-player-inside");
    EXPECT_TRUE(trigger->IsActivated());
    trigger->Set("EnableGroundMesh", SValue::FromBool(false));
    const std::vector<Rgba> bare = DrawWithPlayerAt(kAreaRingCentre + Vector3{1.0f, 0.0f, -1.0f}, "area-ring-switched-off");

    for (const Vector3& on : inside)
    {
        const Rgba red = At(waiting, on);
        EXPECT_GT(int(red.r), int(red.g) + 60) << red << " at " << on.x << ", " << on.z;
        EXPECT_GT(int(red.r), int(red.b) + 60) << red << " at " << on.x << ", " << on.z;
        const Rgba green = At(triggered, on);
        EXPECT_GT(int(green.g), int(green.r) + 60) << green << " at " << on.x << ", " << on.z;
        EXPECT_GT(int(green.g), int(green.b) + 60) << green << " at " << on.x << ", " << on.z;
        // Switched off: the bare sand, neither of the ring's colours.
        const Rgba sand = At(bare, on);
        EXPECT_FALSE(AreaRingAlike(sand, red)) << sand;
        EXPECT_FALSE(AreaRingAlike(sand, green)) << sand;
    }
    // Beyond the ring's edge the ground is as bare as with the ring off, whatever its colour.
    for (const Vector3& off : beyond)
    {
        const Rgba sand = At(bare, off);
        EXPECT_TRUE(AreaRingAlike(At(waiting, off), sand)) << At(waiting, off) << " against " << sand;
        EXPECT_TRUE(AreaRingAlike(At(triggered, off), sand)) << At(triggered, off) << " against " << sand;
    }
    EXPECT_TRUE(AreaRingAlike(At(bare, middle), At(bare, beyond[0]))) << "no ring left where it lay";
}

} // namespace
} // namespace Keystone::Test
