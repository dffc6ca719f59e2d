// Where the screen-edge indicators stand, how large, how opaque and which way their arrows turn,
// on a 1000 x 500 screen seen through a view-projection that maps world x and y straight to the
// normalised device square (so a world point's x, y are its device coordinates).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/render/RenderTypes.h"
#include "engine/scene/GameCamera.h"
#include "game/actors/Player.h"
#include "game/frontend/GUIScreenEdgeIndicators.h"
#include "game/frontend/HUDDrawing.h"
#include "tests/game/frontend/HUDTestSupport.h"

namespace Keystone::Test
{
namespace
{

constexpr float kEdgeWidth = 1000.0f;
constexpr float kEdgeHeight = 500.0f;
constexpr float kEdgePiValue = 3.14159265f;

IndicatorPlacement PlaceOne(const Vector3& target, const Vector3& reference = Vector3{0, 0, 0})
{
    IndicatorTarget t;
    t.WorldPosition = target;
    return GUIScreenEdgeIndicators::Place(Matrix4{}, {t}, reference, kEdgeWidth, kEdgeHeight).front();
}

TEST(ScreenEdgeIndicatorsTest, ATargetFadesInAsItLeavesTheView)
{
    // Inside the view: invisible; 0.1 beyond its edge: 0.4; from 0.25 beyond: opaque (1 or more,
    // the colour's packing clamps it).
    const struct
    {
        float x, y, alpha;
    } cases[] = {{0.5f, 0.0f, 0.0f}, {1.0f, -0.3f, 0.0f}, {1.1f, 0.0f, 0.4f}, {0.0f, -1.1f, 0.4f}, {1.25f, 0.0f, 1.0f},
                 {3.0f, 0.0f, 4.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR(PlaceOne(Vector3{c.x, c.y, 0.0f}).EdgeAlpha, c.alpha, 1e-4f) << c.x << ", " << c.y;
}

TEST(ScreenEdgeIndicatorsTest, NearTargetsGetLargerIconsWithinTheirLimits)
{
    // 64 x 40 / distance, within 48 to 64 (distance along z keeps the screen point).
    const struct
    {
        float distance, size;
    } cases[] = {{80.0f, 48.0f}, {50.0f, 51.2f}, {40.0f, 64.0f}, {20.0f, 64.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR(PlaceOne(Vector3{0.0f, 0.0f, c.distance}).IconSize, c.size, 1e-3f) << c.distance;
}

TEST(ScreenEdgeIndicatorsTest, TheIndicatorStandsWhereTheDirectionLeavesTheScreenAndPointsThere)
{
    // Straight right: at the right edge, moved in by 0.75 of the icon, arrow turned -pi/2.
    const IndicatorPlacement right = PlaceOne(Vector3{60.0f, 0.0f, 0.0f});
    EXPECT_NEAR(right.ScreenX, kEdgeWidth - 0.75f * 48.0f, 1e-2f);
    EXPECT_NEAR(right.ScreenY, kEdgeHeight * 0.5f, 1e-2f);
    EXPECT_NEAR(right.ArrowAngle, -kEdgePiValue * 0.5f, 1e-4f);
    // Straight up (device y up is the screen's top): arrow unturned; straight down: -pi.
    const IndicatorPlacement up = PlaceOne(Vector3{0.0f, 60.0f, 0.0f});
    EXPECT_NEAR(up.ScreenY, 0.75f * 48.0f, 1e-2f);
    EXPECT_NEAR(up.ArrowAngle, 0.0f, 1e-4f);
    const IndicatorPlacement down = PlaceOne(Vector3{0.0f, -60.0f, 0.0f});
    EXPECT_NEAR(down.ScreenY, kEdgeHeight - 0.75f * 48.0f, 1e-2f);
    EXPECT_NEAR(std::fabs(down.ArrowAngle), kEdgePiValue, 1e-4f);
    // Near a corner both coordinates are clamped, so the icon stays whole.
    const IndicatorPlacement corner = PlaceOne(Vector3{-60.0f, 0.95f, 0.0f}, Vector3{0.0f, 0.95f, 0.0f});
    EXPECT_NEAR(corner.ScreenX, 0.75f * 48.0f, 1e-2f);
    EXPECT_NEAR(corner.ScreenY, 0.75f * 48.0f, 1e-2f);
    // A target at the reference itself stays at the reference's screen point.
    const IndicatorPlacement here = PlaceOne(Vector3{0.2f, 0.1f, 0.0f}, Vector3{0.2f, 0.1f, 0.0f});
    EXPECT_NEAR(here.ScreenX, 600.0f, 1e-2f);
    EXPECT_NEAR(here.ScreenY, 225.0f, 1e-2f);
}

TEST(ScreenEdgeIndicatorsTest, TheEdgePointIsTheFirstEdgeTheLineCrosses)
{
    // From the centre to the right, the right edge; from the centre up-left, the top edge first.
    Vector2 point = GUIScreenEdgeIndicators::FindScreenEdgePoint(100.0f, 50.0f, Vector2{0.5f, 0.5f}, Vector2{0.6f, 0.5f});
    EXPECT_NEAR(point.x, 100.0f, 1e-3f);
    EXPECT_NEAR(point.y, 25.0f, 1e-3f);
    point = GUIScreenEdgeIndicators::FindScreenEdgePoint(100.0f, 50.0f, Vector2{0.5f, 0.5f}, Vector2{0.49f, 0.4f});
    EXPECT_NEAR(point.y, 0.0f, 1e-3f);
    EXPECT_NEAR(point.x, 45.0f, 1e-3f);
    // No direction: the start.
    point = GUIScreenEdgeIndicators::FindScreenEdgePoint(100.0f, 50.0f, Vector2{0.3f, 0.2f}, Vector2{0.3f, 0.2f});
    EXPECT_NEAR(point.x, 30.0f, 1e-3f);
    EXPECT_NEAR(point.y, 10.0f, 1e-3f);
}

TEST(ScreenEdgeIndicatorsTest, SegmentsCrossOnlyBetweenTheirEnds)
{
    Vector2 at{};
    EXPECT_TRUE(GUIScreenEdgeIndicators::IntersectSegments({0, 0}, {10, 10}, {0, 10}, {10, 0}, at));
    EXPECT_NEAR(at.x, 5.0f, 1e-4f);
    EXPECT_NEAR(at.y, 5.0f, 1e-4f);
    // Parallel, too short, degenerate or sharing an end: none.
    EXPECT_FALSE(GUIScreenEdgeIndicators::IntersectSegments({0, 0}, {10, 0}, {0, 1}, {10, 1}, at));
    EXPECT_FALSE(GUIScreenEdgeIndicators::IntersectSegments({0, 0}, {4, 4}, {0, 10}, {10, 0}, at));
    EXPECT_FALSE(GUIScreenEdgeIndicators::IntersectSegments({0, 0}, {0, 0}, {0, 10}, {10, 0}, at));
    EXPECT_FALSE(GUIScreenEdgeIndicators::IntersectSegments({0, 0}, {10, 10}, {0, 0}, {10, 0}, at));
}

// The running game's targets and the pass drawn over the screen (the API-free renderer: its state
// and the immediate renderer's last batch are read back).
class ScreenEdgeIndicatorsGameTest : public HUDGameFixture
{
protected:
    // The game camera, joined.
    void AddGameCamera()
    {
        auto* camera = Make<GameCamera>("GameCamera", "GameCam");
        scene->AddObject(camera);
        Frame();
        game->SetGameCamera(camera);
    }
};

TEST_F(ScreenEdgeIndicatorsGameTest, TeammatesOfTheLocalSideAndObjectiveTargetsAreCollected)
{
    AddPlayerOf(0, 96, Vector3{0, 0, 0});
    AddPlayerOf(1, 97, Vector3{10, 0, 0});
    AddPlayerOf(2, 98, Vector3{20, 0, 0}, 2); // another side
    // A plain map actor healed past its initial health, a subclass of one, a creature kept alive
    // by a "Keep alive" objective and the same by a "Safekeep creatures" one.
    auto* barn = Make<MapActor>("MapActor", "Barn");
    barn->Set("InitialHealth", SValue::FromFloat(100.0f));
    barn->Set("Pos", SValue::FromVector3(Vector3{0, 0, 50}));
    scene->AddObject(barn);
    auto* box = Make<PickupsBox>("PickupsBox", "Box");
    scene->AddObject(box);
    Frame();
    barn->Set("Health", SValue::FromFloat(150.0f));
    auto* spawner = Make<CreatureSpawner>("CreatureSpawner", "Herd");
    spawner->Set("CreatureType", SValue::FromInt(4));
    scene->AddObject(spawner);
    Frame();
    Character* cow = JoinCreature("Character", "Cow", 4, 90, Vector3{0, 0, -50});
    spawner->AddCreature(cow);
    AddRunningObjective("Protect", OBJECTIVE_PROTECT, 60,
                        [&](Objective* o)
                        {
                            o->Set("MapActors", SValue::FromObject(barn), 0);
                            o->Set("MapActors", SValue::FromObject(box), 1);
                        });
    // (Without areas or spawners to finish they would end at once: a long time and stay keep
    // them running.)
    const auto kept = [&](Objective* o)
    {
        o->Set("KeepAliveSpawners", SValue::FromObject(spawner), 0);
        o->Set("StayTime", SValue::FromFloat(1000.0f));
        o->Set("Time", SValue::FromFloat(1000.0f));
    };
    AddRunningObjective("Keep", OBJECTIVE_KEEP_ALIVE, 61, kept);
    AddRunningObjective("Safe", OBJECTIVE_SAFEKEEP, 62, kept);
    ASSERT_EQ(objectives->GetActiveObjectiveCount(), 3);

    const std::vector<IndicatorTarget> targets = GUIScreenEdgeIndicators::CollectTargets();
    ASSERT_EQ(targets.size(), 5u);
    // The teammate on the local side only (not the local player, not the other side), in its
    // player colour, without a bar.
    EXPECT_EQ(targets[0].IconIndex, 97 + 32);
    EXPECT_EQ(targets[0].Tint, Player::PlayerColour(97));
    EXPECT_EQ(targets[0].HealthFraction, -1.0f);
    // The protected barn: yellow, its bar full (not past it); the box, a subclass, no bar.
    EXPECT_EQ(targets[1].Tint, (Vector4{1, 1, 0, 1}));
    EXPECT_EQ(targets[1].HealthFraction, 1.0f);
    EXPECT_EQ(targets[2].HealthFraction, -1.0f);
    // The kept creature has its bar, save under "Safekeep creatures".
    EXPECT_EQ(targets[3].HealthFraction, 1.0f);
    EXPECT_EQ(targets[3].IconIndex, 4);
    EXPECT_EQ(targets[4].HealthFraction, -1.0f);
    EXPECT_EQ(targets[4].Tint, (Vector4{1, 1, 1, 1}));
}

TEST_F(ScreenEdgeIndicatorsGameTest, WithoutTheGameCameraThePassDrawsNothingAndLeavesTheScissor)
{
    AddPlayerOf(0, 96, Vector3{0, 0, 0});
    AddPlayerOf(1, 97, Vector3{10, 0, 0});
    game->SetGameCamera(nullptr);
    renderer->SetScissor(true, 1, 2, 30, 40);
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    ASSERT_NE(immediate, nullptr);
    const uint32_t written = immediate->GetWritePosition();
    GUIScreenEdgeIndicators::DrawPass(Vector3{0, 0, 0});
    EXPECT_EQ(immediate->GetWritePosition(), written);
    EXPECT_TRUE(renderer->GetState().scissorEnabled);
    EXPECT_EQ(renderer->GetState().scissor[2], 30);
}

TEST_F(ScreenEdgeIndicatorsGameTest, ThePassPutsBackTheScissorTheCullOverrideAndTheDepth)
{
    AddPlayerOf(0, 96, Vector3{0, 0, 0});
    AddPlayerOf(1, 97, Vector3{10, 0, 0});
    AddGameCamera();
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    ASSERT_NE(immediate, nullptr);
    for (const int32_t cull : {-1, 2})
    {
        // The minimap's clip in force, and whatever cull override the frame had.
        renderer->Set("ForceCullMode", SValue::FromInt(cull));
        renderer->SetScissor(true, 5, 6, 70, 80);
        const uint32_t written = immediate->GetWritePosition();
        GUIScreenEdgeIndicators::DrawPass(Vector3{0, 0, 0});
        EXPECT_NE(immediate->GetWritePosition(), written) << "nothing drawn";
        EXPECT_EQ(static_cast<Scriptable*>(renderer)->Get("ForceCullMode").ToInt(), cull);
        const PipelineState& state = renderer->GetState();
        EXPECT_TRUE(state.scissorEnabled);
        EXPECT_EQ((std::vector<int32_t>{state.scissor[0], state.scissor[1], state.scissor[2], state.scissor[3]}),
                  (std::vector<int32_t>{5, 6, 70, 80}));
        EXPECT_EQ(HudQuadDepth(), 0.5f);
    }
    // Without a clip before, none after.
    renderer->SetScissor(false, 0, 0, 0, 0);
    GUIScreenEdgeIndicators::DrawPass(Vector3{0, 0, 0});
    EXPECT_FALSE(renderer->GetState().scissorEnabled);
}

TEST_F(ScreenEdgeIndicatorsGameTest, HealthBarsDrawTheirFractionWithinZeroAndOne)
{
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    ASSERT_NE(immediate, nullptr);
    const struct
    {
        float fraction, width;
    } cases[] = {{0.5f, 24.0f}, {1.5f, 48.0f}, {-0.5f, 0.0f}};
    for (const auto& c : cases)
    {
        // 60 units away: a 48-pixel icon; the bars are the last batch: background, filling, frame.
        IndicatorTarget target;
        target.WorldPosition = Vector3{60.0f, 0.0f, 0.0f};
        target.HealthFraction = c.fraction;
        GUIScreenEdgeIndicators::DrawScreenEdgeIndicators(Matrix4{}, {target}, Vector3{0, 0, 0});
        ASSERT_EQ(immediate->GetVertexCount(), 18u);
        const ImmediateRenderer::Vertex* v = immediate->GetStaging();
        EXPECT_NEAR(v[7].x - v[6].x, c.width, 1e-3f) << c.fraction;
        EXPECT_NEAR(v[1].x - v[0].x, 48.0f, 1e-3f);
        EXPECT_NEAR(v[7].u0 - v[6].u0, c.width / 48.0f / 4.0f, 1e-5f) << c.fraction;
        EXPECT_EQ(v[6].z, 0.55f);
        EXPECT_EQ(v[12].z, 0.6f);
    }
}

} // namespace
} // namespace Keystone::Test
