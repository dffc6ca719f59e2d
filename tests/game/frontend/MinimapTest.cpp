// The minimap's view and icons in the running game: where world points land on a 100 x 100
// panel, turned with the camera; which markers, enemies, pickups and players get an icon, in
// which cell and whether they stay pinned inside the panel; the view's centre; the panel's layout
// and its indifference to input.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/render/ImmediateRenderer.h"
#include "engine/render/texture/TextureResources.h"
#include "game/frontend/GUIMinimap.h"
#include "tests/game/frontend/HUDTestSupport.h"

namespace Keystone::Test
{
namespace
{

constexpr GUIArea kPanel{0.0f, 0.0f, 100.0f, 100.0f};

TEST(MinimapViewTest, WorldPointsLandOnThePanelTurnedWithTheCamera)
{
    // 500 units across 100 pixels: 5 pixels a unit, +z up; a camera turned by 90 degrees puts +x
    // straight up.
    const struct
    {
        Vector3 centre;
        float yaw;
        Vector3 world;
        float x, y;
    } cases[] = {
        {{0, 0, 0}, 0.0f, {10, 0, 0}, 100.0f, 50.0f},
        {{0, 0, 0}, 0.0f, {0, 0, 10}, 50.0f, 0.0f},
        {{0, 0, 0}, 0.0f, {0, 7, 0}, 50.0f, 50.0f}, // height ignored
        {{0, 0, 0}, 90.0f, {10, 0, 0}, 50.0f, 0.0f},
        {{0, 0, 0}, 90.0f, {0, 0, 10}, 0.0f, 50.0f},
        {{0, 0, 0}, -90.0f, {10, 0, 0}, 50.0f, 100.0f},
        {{5, 0, 5}, 0.0f, {15, 0, 5}, 100.0f, 50.0f},
    };
    for (const auto& c : cases)
    {
        const Vector2 at = MinimapView::Make(c.centre, c.yaw, kPanel).ToScreen(c.world);
        EXPECT_NEAR(at.x, c.x, 1e-3f) << c.yaw << " " << c.world.x << "," << c.world.z;
        EXPECT_NEAR(at.y, c.y, 1e-3f) << c.yaw << " " << c.world.x << "," << c.world.z;
    }
    // The panel's own place and size move and scale the picture.
    const Vector2 at = MinimapView::Make({}, 0.0f, GUIArea{200, 100, 50, 200}).ToScreen({10, 0, 10});
    EXPECT_NEAR(at.x, 225.0f + 100.0f, 1e-3f);
    EXPECT_NEAR(at.y, 200.0f - 25.0f, 1e-3f);
}

TEST(MinimapViewTest, PlayerIconsTakeTheirCellsByCharacterId)
{
    const struct
    {
        int32_t id, column, row;
    } cases[] = {{96, 0, 1}, {99, 3, 1}, {103, 7, 1}, {104, 0, 2}};
    for (const auto& c : cases)
    {
        int32_t column = -1, row = -1;
        GUIMinimap::PlayerIconCell(c.id, column, row);
        EXPECT_EQ(column, c.column) << c.id;
        EXPECT_EQ(row, c.row) << c.id;
    }
}

TEST(MinimapPanelTest, HangsInTheBottomRightCornerClipsItsChildAndLetsEveryEventPass)
{
    GUIScreen screen("Screen");
    screen.m_Size = Vector2{800, 600};
    GUIBase* area = new GUIBase("Area");
    area->m_Size = Vector2{800, 600};
    screen.AddChild(area);
    auto* panel = new GUIMinimap("Minimap");
    area->AddChild(panel);
    screen.Update();
    // 133 x 132 until the frame picture is known, 20 pixels in from the corner.
    EXPECT_EQ(panel->m_WorldSize.x, 133.0f);
    EXPECT_EQ(panel->m_WorldSize.y, 132.0f);
    EXPECT_EQ(panel->m_WorldPos.x, 800.0f - 20.0f - 133.0f);
    EXPECT_EQ(panel->m_WorldPos.y, 600.0f - 20.0f - 132.0f);
    EXPECT_NE(panel->m_Flags & GUIBase::GUI_CLIP_CHILDREN, 0u);
    ASSERT_EQ(panel->GetChildren().size(), 1u);
    EXPECT_EQ(panel->GetChildren().front()->GetName(), "Minimap");
    EXPECT_EQ(panel->GetChildren().front()->m_WorldPos.x, panel->m_ClientRect.x);
    // A click in its middle, or any other event, reaches the elements under it.
    const uint32_t middle = uint32_t(int32_t(panel->m_WorldPos.x + 60.0f)) |
                            (uint32_t(int32_t(panel->m_WorldPos.y + 60.0f)) << 16);
    for (int32_t event = GUIBase::GUI_MOUSE_DOWN; event <= GUIBase::GUI_CHAR; ++event)
        EXPECT_EQ(panel->OnInput(event, 0, middle), 0) << event;
    EXPECT_EQ(panel->OnInput(GUIBase::GUI_QUERY_TOPMOST, 0, middle), 0);
}

class MinimapTest : public HUDGameFixture
{
protected:
    // The icons of the running game on the 100 x 100 panel at the origin, seen from the view centre.
    std::vector<MinimapIcon> Icons(float yaw = 0.0f)
    {
        std::vector<MinimapIcon> icons;
        GUIMinimap::CollectIcons(MinimapView::Make(GUIMinimap::ViewCentre(), yaw, kPanel), kPanel, icons);
        return icons;
    }
    // The icons in the cell.
    static std::vector<MinimapIcon> InCell(const std::vector<MinimapIcon>& icons, int32_t column, int32_t row)
    {
        std::vector<MinimapIcon> found;
        std::copy_if(icons.begin(), icons.end(), std::back_inserter(found),
                     [&](const MinimapIcon& icon) { return icon.Column == column && icon.Row == row; });
        return found;
    }
};

// Until its frame picture is on the device the panel draws no frame: drawn untextured, the frame
// showed as a white box in the corner for the first frames of play.
TEST_F(MinimapTest, NoFrameIsDrawnBeforeItsPictureIsReady)
{
    JoinMap();
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    ASSERT_NE(immediate, nullptr);
    auto* panel = new GUIMinimap("Framed minimap");
    panel->m_WorldPos = Vector2{500.0f, 300.0f};
    panel->m_WorldSize = Vector2{133.0f, 132.0f};
    TextureResourceBase* frame = panel->GetFrameTexture();
    ASSERT_TRUE(frame == nullptr || !frame->IsReady());
    panel->Draw();
    // The last batch drawn, if any, is not a quad over the panel and its border.
    bool frameQuad = false;
    for (uint32_t i = 0; i < immediate->GetVertexCount(); ++i)
        frameQuad = frameQuad || (immediate->GetStaging()[i].x <= 490.0f && immediate->GetStaging()[i].y <= 290.0f);
    EXPECT_FALSE(frameQuad);
    delete panel;
}

TEST_F(MinimapTest, PickupsShowByTheirTypeAndStateUnpinned)
{
    AddPlayerOf(0, 96, Vector3{0, 0, 0});
    AddPickup("Ammo", 1, Vector3{10, 0, 0});
    AddPickup("Gun", 7, Vector3{0, 0, 10});
    AddPickup("Ultra", 5, Vector3{-10, 0, 0});
    AddPickup("Taken", 1, Vector3{0, 0, -10}, false);
    AddPickup("Far", 1, Vector3{1000, 0, 0});
    auto* box = Make<PickupsBox>("PickupsBox", "Box");
    box->Set("InitialState", SValue::FromBool(true));
    box->Set("Pos", SValue::FromVector3(Vector3{-10, 0, -10}));
    scene->AddObject(box);
    Frame();
    box->SetEnabledValue(true);

    std::vector<MinimapIcon> icons = Icons();
    // A weapon in its own cell, 50 pixels above the centre; any other shown pickup and the box in
    // the pickups' cell; the ultra charge and the disabled pickup nowhere.
    std::vector<MinimapIcon> weapons = InCell(icons, 4, 0);
    ASSERT_EQ(weapons.size(), 1u);
    EXPECT_NEAR(weapons[0].X, 50.0f, 1e-3f);
    EXPECT_NEAR(weapons[0].Y, 0.0f, 1e-3f);
    std::vector<MinimapIcon> others = InCell(icons, 6, 0);
    ASSERT_EQ(others.size(), 3u);
    EXPECT_NEAR(others[0].X, 100.0f, 1e-3f);
    EXPECT_NEAR(others[0].Y, 50.0f, 1e-3f);
    // Far away: left where it falls, for the panel's scissor to cut.
    EXPECT_NEAR(others[1].X, 50.0f + 5000.0f, 1e-2f);
    EXPECT_NEAR(others[2].X, 0.0f, 1e-3f);
    EXPECT_NEAR(others[2].Y, 100.0f, 1e-3f);
    // The local player last, at the centre, in its cell.
    EXPECT_EQ(icons.back().Column, 0);
    EXPECT_EQ(icons.back().Row, 1);
    EXPECT_EQ(icons.back().X, 50.0f);
    EXPECT_EQ(icons.back().Y, 50.0f);

    // A disabled box, then a broken one, shows nothing.
    box->SetEnabledValue(false);
    EXPECT_EQ(InCell(Icons(), 6, 0).size(), 2u);
    box->SetEnabledValue(true);
    box->Set("Health", SValue::FromFloat(0.0f));
    EXPECT_TRUE(box->IsBroken());
    EXPECT_EQ(InCell(Icons(), 6, 0).size(), 2u);
}

TEST_F(MinimapTest, MarkersAndOtherPlayersStayPinnedInsideThePanelAlongEachAxis)
{
    JoinMap();
    AddPlayerOf(0, 96, Vector3{0, 0, 0});
    AddPlayerOf(2, 103, Vector3{0, 0, -1000});
    auto* target = Make<MapActor>("MapActor", "Barn");
    target->Set("Pos", SValue::FromVector3(Vector3{1000, 0, 4}));
    scene->AddObject(target);
    Frame();
    Objective* destroy = AddRunningObjective("Destroy", OBJECTIVE_DESTROY, 50, [&](Objective* o)
                                             { o->Set("MapActors", SValue::FromObject(target), 0); });
    ASSERT_EQ(objectives->GetActiveObjectiveCount(), 1);
    ASSERT_EQ(destroy->GetMarkerCount(), 1);
    AddPickup("There", 1, Vector3{1000, 0, 4});

    const std::vector<MinimapIcon> icons = Icons();
    // The marker first, in the objective's colour, slid along the right border (8 pixels in),
    // keeping its height (4 units above: 20 pixels).
    ASSERT_GE(icons.size(), 4u);
    EXPECT_EQ(icons[0].Column, 5);
    EXPECT_EQ(icons[0].Row, 0);
    EXPECT_EQ(icons[0].Colour.x, 1.0f);
    EXPECT_EQ(icons[0].Colour.y, 0.0f);
    EXPECT_NEAR(icons[0].X, 92.0f, 1e-3f);
    EXPECT_NEAR(icons[0].Y, 30.0f, 1e-3f);
    // The pickup at the same place is not pinned.
    ASSERT_EQ(InCell(icons, 6, 0).size(), 1u);
    EXPECT_GT(InCell(icons, 6, 0)[0].X, 100.0f);
    // The other player below: pinned to the bottom border, its id's cell.
    const std::vector<MinimapIcon> mate = InCell(icons, 7, 1);
    ASSERT_EQ(mate.size(), 1u);
    EXPECT_NEAR(mate[0].X, 50.0f, 1e-3f);
    EXPECT_NEAR(mate[0].Y, 92.0f, 1e-3f);
    // Turned by 90 degrees the marker (+x) goes up: pinned to the top border.
    const std::vector<MinimapIcon> turned = Icons(90.0f);
    EXPECT_NEAR(turned[0].Y, 8.0f, 1e-3f);
}

TEST_F(MinimapTest, SurvivalEnemiesShowWhileAliveOnlyInASurvivalLevel)
{
    AddPlayerOf(0, 96, Vector3{0, 0, 0});
    Character* walker = JoinCreature("Character", "Walker", 5, 77, Vector3{0, 0, 20});
    walker->SetSurvivalCreature(true);
    JoinCreature("Character", "Placed", 5, 78, Vector3{0, 0, -20});
    // No survival system in the level: no enemy icons.
    EXPECT_TRUE(InCell(Icons(), 5, 0).empty());

    WriteFile("scripts/survival_system.script", "Survival = {} function Survival.Initialize(n) end");
    auto* survival = Make<SurvivalSystem>("SurvivalSystem", "Survival");
    scene->AddObject(survival);
    Frame();
    ASSERT_EQ(SurvivalSystem::Get(), survival);
    std::vector<MinimapIcon> enemies = InCell(Icons(), 5, 0);
    // The survival's creature, in red, 20 units up: pinned 8 pixels below the top; the creature
    // the level placed is no wave's.
    ASSERT_EQ(enemies.size(), 1u);
    EXPECT_EQ(enemies[0].Colour.x, 1.0f);
    EXPECT_EQ(enemies[0].Colour.y, 0.0f);
    EXPECT_NEAR(enemies[0].Y, 8.0f, 1e-3f);
    // Dead: gone at once, though the game still lists it.
    walker->ApplyDamage(0, 1000.0f, 0.0f, nullptr, 0, false, false, false, 0.0f);
    ASSERT_TRUE(walker->IsDead());
    EXPECT_TRUE(InCell(Icons(), 5, 0).empty());
}

TEST_F(MinimapTest, TheViewFollowsTheLocalPlayerThenItsLastKnownPlaceThenTheOrigin)
{
    Character* hero = AddPlayerOf(0, 96, Vector3{30, 0, 40});
    EXPECT_EQ(GUIMinimap::ViewCentre(), (Vector3{30, 0, 40}));
    game->UpdatePartyPosition();
    // Gone: the view stays where the game last saw it.
    hero->SetPosValue(Vector3{60, 0, 60});
    game->GetPlayerSlot(0).character = nullptr;
    EXPECT_EQ(GUIMinimap::ViewCentre(), (Vector3{30, 0, 40}));
    // Nothing known: the world's origin.
    game->ResetPartyTracking();
    EXPECT_EQ(GUIMinimap::ViewCentre(), (Vector3{0, 0, 0}));
}

TEST_F(MinimapTest, TheCamerasYawTurnsTheView)
{
    // The fixture's active camera, unturned, then turned a quarter about the vertical.
    EXPECT_NEAR(GUIMinimap::CameraYaw(), 0.0f, 1e-4f);
    Entity* camera = scene->GetCamera();
    ASSERT_NE(camera, nullptr);
    camera->SetRotValue(QuaternionFromEulerDegrees(90.0f, 0.0f, 0.0f));
    EXPECT_NEAR(GUIMinimap::CameraYaw(), 90.0f, 1e-3f);
    camera->SetRotValue(QuaternionFromEulerDegrees(-135.0f, 30.0f, 0.0f));
    EXPECT_NEAR(camera->GetYawAngle(), -135.0f, 1e-3f);
}

} // namespace
} // namespace Keystone::Test
