// The HUD's mission panel in the running game: the demo loaded inside the test's process through
// the whole engine the game starts, as a designer's line loads it, the panel found under the
// GUI's root as the game made it, and what it shows read through its description while the
// survival's waves and the Kill objective's walkers fall. (Its drawing is pictured on its own in
// tests/game/frontend/gl.) Kept out of the thread-sanitizer run: the GL driver's own threads are
// not instrumented.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/kernel/Lock.h"
#include "engine/kernel/Plugins.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/app/EntryPoint.h"
#include "game/flow/Config.h"
#include "game/flow/Game.h"
#include "game/flow/Objective.h"
#include "game/flow/ObjectiveSystem.h"
#include "game/flow/SurvivalSystem.h"
#include "game/frontend/GUIMinimap.h"
#include "game/frontend/GUIObjectives.h"
#include "game/frontend/GUIScreenEdgeIndicators.h"
#include "tests/game/app/demo/DemoGameFixture.h"
#include "ui/gui/GUI.h"

namespace Keystone::Test
{
namespace
{

class DemoHUD : public DemoGameFixture
{
protected:
    DemoHUD() : DemoGameFixture(6000) {} // every wait ends long before; a stuck one fails here

    // Up to the menu, then the demo loaded in the game mode; answers once play has begun.
    EngineState Play(int32_t gameMode)
    {
        EngineState state = StartGame("-nosound");
        state.application->SetFrameCapEnabled(false);
        game = Game::Get();
        EXPECT_NE(game, nullptr);
        EXPECT_NE(GUI::Get(), nullptr);
        if (game == nullptr || GUI::Get() == nullptr)
            return state;
        EXPECT_TRUE(RunUntil(state, [&] { return !game->GetMapList().empty(); }));
        // The player's language, as the options page sets it: the objectives' texts with it.
        EXPECT_NE(Config::Get(), nullptr);
        if (Config::Get() != nullptr)
            Config::Get()->SetLanguage(Config::LANGUAGE_ENGLISH);
        ScriptManager::Get()->RunNow(
            ("gGame.GameMode = " + std::to_string(gameMode) + " gGame.Load('demo')").c_str(), nullptr);
        EXPECT_TRUE(RunUntil(state, [&] { return game->GetState() == Game::GS_GAME; }));
        // The panel hangs under the game GUI's root while the game plays.
        GUIBase* gameRoot = GUI::Get()->GetRoot()->FindChild("Game GUI", false);
        EXPECT_NE(gameRoot, nullptr) << "the game GUI's root is not under the GUI's root";
        panel = gameRoot != nullptr ? dynamic_cast<GUIObjectives*>(gameRoot->FindChild("Objectives", false)) : nullptr;
        EXPECT_NE(panel, nullptr) << "the game's HUD has no objectives panel";
        return state;
    }

    void Stop(EngineState& state)
    {
        Quit(state);
    }

    // The hero's blows on every standing creature of the kind; answers how many fell.
    int Fell(bool survivalCreatures)
    {
        Character* hero = game->GetPlayerSlot(0).character;
        if (hero == nullptr)
            return 0;
        std::vector<Character*> standing;
        {
            ScopedLock guard(game->GetActiveCharactersLock());
            for (Character* c : game->GetActiveCharactersLocked())
                if (c != hero && !c->IsDead() && c->IsSurvivalCreature() == survivalCreatures)
                    standing.push_back(c);
        }
        for (Character* c : standing)
            c->ApplyDamage(0, 100000.0f, 0.0f, nullptr, hero->GetNetworkID(), false, false, false, 0.0f);
        return int(standing.size());
    }

    // Walkers standing.
    int Standing()
    {
        int standing = 0;
        ScopedLock guard(game->GetActiveCharactersLock());
        for (Character* c : game->GetActiveCharactersLocked())
            standing += !c->IsDead() && c->GetSpawner() != nullptr ? 1 : 0;
        return standing;
    }

    // The hero's blow on one standing walker; whether one fell.
    bool FellOne()
    {
        Character* hero = game->GetPlayerSlot(0).character;
        if (hero == nullptr)
            return false;
        Character* walker = nullptr;
        {
            ScopedLock guard(game->GetActiveCharactersLock());
            for (Character* c : game->GetActiveCharactersLocked())
                if (c != hero && !c->IsDead() && c->GetSpawner() != nullptr)
                {
                    walker = c;
                    break;
                }
        }
        if (walker == nullptr)
            return false;
        walker->ApplyDamage(0, 100000.0f, 0.0f, nullptr, hero->GetNetworkID(), false, false, false, 0.0f);
        return true;
    }

    Game* game = nullptr;
    GUIObjectives* panel = nullptr;
};

TEST_F(DemoHUD, TheSurvivalBannerShowsTheWaveTitleAndFollowsTheWaves)
{
    EngineState state = Play(Game::GM_SURVIVAL);
    ASSERT_NE(panel, nullptr);
    SurvivalSystem* survival = SurvivalSystem::Get();
    ASSERT_NE(survival, nullptr);

    // The first wave's title in the survival's banner, fading in as it is drawn; no clock in an
    // untimed survival, no objective.
    ASSERT_TRUE(RunUntil(state, [&] { return survival->GetTitle() == "Wave 1"; }));
    const ObjectiveDisplayInfo info = GUIObjectives::Describe();
    EXPECT_EQ(info.Kind, GUIObjectives::kKindSurvival);
    EXPECT_EQ(info.Text, "Wave 1");
    EXPECT_EQ(info.Objective, nullptr);
    EXPECT_LE(info.Timer, -1.0f);
    EXPECT_TRUE(info.RemainingByType.empty());
    EXPECT_TRUE(RunUntil(state, [&] { return panel->GetBannerAlpha() > 0.9f; })) << "the banner is not drawn";

    // The first wave falls: the next one's title takes the banner.
    int frames = 0;
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             if (survival->GetTitle() == "Wave 2")
                                 return true;
                             if (++frames % 10 == 0)
                                 Fell(true);
                             return false;
                         }))
        << "the second wave never came, state " << survival->GetState();
    EXPECT_EQ(GUIObjectives::Describe().Text, "Wave 2");
    Stop(state);
}

TEST_F(DemoHUD, TheKillObjectivesBannerAndCountersFollowTheKills)
{
    EngineState state = Play(Game::GM_COOPERATIVE);
    ASSERT_NE(panel, nullptr);
    // Before the objective starts (its delay of 2 s) the banner has nothing to say: the level's
    // survival system stays idle in a campaign game and gives it no title.
    EXPECT_EQ(GUIObjectives::Describe().Kind, GUIObjectives::kKindNone);
    ObjectiveSystem* objectives = ObjectiveSystem::Get();
    ASSERT_NE(objectives, nullptr);
    ASSERT_TRUE(RunUntil(state, [&] { return objectives->GetActiveObjective(0) != nullptr; }));

    // The running Kill objective: its localised text, and the creatures of both spawners to kill
    // (six each in all) in a counter row per type: the walkers (5) and the runners (6).
    ObjectiveDisplayInfo info = GUIObjectives::Describe();
    EXPECT_EQ(info.Kind, GUIObjectives::kKindKill);
    EXPECT_EQ(info.Text, "Kill every creature\n");
    EXPECT_EQ(info.Objective, objectives->GetActiveObjective(0));
    EXPECT_LE(info.Timer, -1.0f);
    EXPECT_TRUE(info.ShowCounters);
    EXPECT_FALSE(info.IsBoss);
    EXPECT_EQ(info.RemainingByType, (std::map<int32_t, int32_t>{{5, 6}, {6, 6}}));

    // Kills bring the count down.
    int fallen = 0;
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             fallen += Fell(false);
                             return fallen >= 3;
                         }));
    state.root->Update();
    info = GUIObjectives::Describe();
    EXPECT_EQ(info.RemainingByType.size(), 2u);
    EXPECT_EQ(info.RemainingByType[5] + info.RemainingByType[6], 12 - fallen);
    // The kills fell within the combo time: the local player's chain, for the combo counter.
    EXPECT_GE(info.ComboCount, 1);
    EXPECT_EQ(info.ComboCount, game->GetPlayerSlot(game->GetLocalPlayerSlot()).killCombo);
    EXPECT_LT(info.ComboAge, info.ComboTime);
    Stop(state);
}

TEST_F(DemoHUD, TheKillObjectivesCreaturesGetScreenEdgeIndicatorsWhenShownThere)
{
    EngineState state = Play(Game::GM_COOPERATIVE);
    // The minimap draws the indicators after its own contents.
    EXPECT_NE(dynamic_cast<GUIMinimap*>(GUI::Get()->GetRoot()->FindChild("Minimap", true)), nullptr)
        << "the game's HUD has no minimap";
    ObjectiveSystem* objectives = ObjectiveSystem::Get();
    ASSERT_NE(objectives, nullptr);
    ASSERT_TRUE(RunUntil(state, [&] { return objectives->GetActiveObjective(0) != nullptr; }));
    ASSERT_TRUE(RunUntil(state, [&] { return objectives->GetActiveObjective(0)->GetMarkerCount() > 0; }));
    // Counted in the banner's rows: a lone player has no teammate, the creatures no indicator.
    EXPECT_TRUE(GUIScreenEdgeIndicators::CollectTargets().empty());

    // Shown at the screen's edges instead: one red-arrowed indicator per creature standing, with
    // its type's icon (the walkers' 5, the runners' 6) and a full health bar.
    objectives->GetActiveObjective(0)->Set("ShowInGUI", SValue::FromBool(true));
    EXPECT_FALSE(GUIObjectives::Describe().ShowCounters);
    const std::vector<IndicatorTarget> targets = GUIScreenEdgeIndicators::CollectTargets();
    ASSERT_EQ(int(targets.size()), objectives->GetActiveObjective(0)->GetMarkerCount());
    for (const IndicatorTarget& target : targets)
    {
        EXPECT_TRUE(target.IconIndex == 5 + 27 || target.IconIndex == 6 + 27) << target.IconIndex;
        EXPECT_EQ(target.Tint.x, 1.0f);
        EXPECT_EQ(target.Tint.y, 0.0f);
        EXPECT_FLOAT_EQ(target.HealthFraction, 1.0f);
    }
    Stop(state);
}

// As a designer scripts the demo's Kill objective: a health pickup dropped 10 units along +x from
// the hero shows on the minimap where the view puts it; the hero's blows lower the counter row
// and chain a combo; the last creature's fall completes the objective, and with the ring held the
// mission is won.
TEST_F(DemoHUD, AScriptedKillMissionShowsOnTheMinimapAndThePanelUntilItIsWon)
{
    EngineState state = Play(Game::GM_COOPERATIVE);
    ASSERT_NE(panel, nullptr);
    auto* minimap = dynamic_cast<GUIMinimap*>(GUI::Get()->GetRoot()->FindChild("Minimap", true));
    ASSERT_NE(minimap, nullptr);
    ObjectiveSystem* objectives = ObjectiveSystem::Get();
    ASSERT_NE(objectives, nullptr);
    ASSERT_TRUE(RunUntil(state, [&] { return objectives->GetActiveObjective(0) != nullptr; }));
    Character* hero = game->GetPlayerSlot(game->GetLocalPlayerSlot()).character;
    ASSERT_NE(hero, nullptr);

    const Vector3 at = hero->GetPos() + Vector3{10.0f, 0.0f, 0.0f};
    ScriptManager::Get()->RunNow(("DroppedForMap = gGame.SpawnDrop(Vector3(" + std::to_string(at.x) + ", " +
                                  std::to_string(at.y) + ", " + std::to_string(at.z) + "), 'HP+20', 0, 1)")
                                     .c_str(),
                                 nullptr);
    for (int i = 0; i < 3; ++i)
        state.root->Update();
    // Its icon (the pickups' cell) 10 x 500 / panel width pixels from the local player's, the way
    // the camera's yaw turns it.
    const GUIArea client = minimap->m_ClientRect;
    const MinimapView view = MinimapView::Make(GUIMinimap::ViewCentre(), GUIMinimap::CameraYaw(), client);
    std::vector<MinimapIcon> icons;
    GUIMinimap::CollectIcons(view, minimap->m_ClipRect, icons);
    ASSERT_FALSE(icons.empty());
    const MinimapIcon& local = icons.back();
    EXPECT_EQ(local.X, client.x + client.w * 0.5f);
    const Vector2 expected = view.ToScreen(at);
    const auto dropped = std::find_if(icons.begin(), icons.end(), [&](const MinimapIcon& icon)
                                      { return icon.Column == 6 && std::hypot(icon.X - expected.x, icon.Y - expected.y) < 2.0f; });
    EXPECT_NE(dropped, icons.end()) << "no pickup icon at " << expected.x << ", " << expected.y;
    EXPECT_NEAR(std::hypot(expected.x - local.X, expected.y - local.Y), 10.0f * 500.0f / client.w, 2.0f);

    // Three creatures fall to the hero in a row, once three stand: the rows count them, the combo
    // says "3x".
    ASSERT_TRUE(RunUntil(state, [&] { return Standing() >= 3; }));
    auto remaining = []
    {
        std::map<int32_t, int32_t> rows = GUIObjectives::Describe().RemainingByType;
        return rows[5] + rows[6];
    };
    const int32_t before = remaining();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(FellOne());
    state.root->Update();
    ObjectiveDisplayInfo info = GUIObjectives::Describe();
    EXPECT_EQ(remaining(), before - 3);
    EXPECT_EQ(info.ComboCount + 1, 3);
    // Every creature of both spawners falls: the objective completes. The hero, by the start,
    // stands in the ring of the Hold objective that follows (its hold shortened to two seconds
    // here) while its brutes fall too, and the mission is won.
    ScriptManager::Get()->RunNow("gSceneManager.Find('DemoHold').StayTime = 2", nullptr);
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             FellOne();
                             return objectives->IsWon();
                         }));
    Stop(state);
}

// The scenario as a designer scripts it: the Kill objective over the demo's two spawners; a line
// lays a pickup 10 units along +x and turns the camera a quarter; the walkers are blown up by
// script with the hero as the blasts' owner, so that the kills are the hero's: the row falls by
// each, three in a row chain "3x ", and the objective completes and wins the mission.
TEST_F(DemoHUD, AScriptsBlastsCreditedToTheHeroLowerTheRowChainAComboAndWinTheMission)
{
    EngineState state = Play(Game::GM_COOPERATIVE);
    ASSERT_NE(panel, nullptr);
    ObjectiveSystem* objectives = ObjectiveSystem::Get();
    ScriptManager* scripts = ScriptManager::Get();
    ASSERT_NE(objectives, nullptr);
    ASSERT_TRUE(RunUntil(state, [&] { return objectives->GetActiveObjective(0) != nullptr; }));
    const int32_t local = game->GetLocalPlayerSlot();
    Character* hero = game->GetPlayerSlot(local).character;
    ASSERT_NE(hero, nullptr);

    const float yaw = GUIMinimap::CameraYaw();
    scripts->RunNow("local hero = gGame.GetLocalPlayer()\n"
                    "local at = hero.Pos\n"
                    "ScenarioDrop = gGame.SpawnDrop(Vector3(at.x + 10, at.y, at.z), 'HP+20', 0, 1)\n"
                    "local camera = gGame.GetCamera()\n"
                    "camera.SetRotation(camera.Rotation + 90, 0)\n"
                    // A blast that reaches the creature it is set off on and no other: its reach
                    // is 0.55 units from the centre, and two creatures of a crowd may stand
                    // closer than that. The counted blasts are set off only on a creature with
                    // no other within a unit, by where each stood at the census before.
                    "gWeaponManager.DemoUltraBlast.Range = 0.5\n"
                    "ScenarioBlasts = 0\n"
                    "ScenarioAt = {}\n"
                    "function ScenarioNear(p, within)\n"
                    "  local near = 0\n"
                    "  for _, q in ipairs(ScenarioAt) do\n"
                    "    local dx, dy, dz = q.x - p.x, q.y - p.y, q.z - p.z\n"
                    "    if dx * dx + dy * dy + dz * dz < within * within then near = near + 1 end\n"
                    "  end\n"
                    "  return near - 1\n"
                    "end\n"
                    "function ScenarioAlone()\n"
                    "  local alone = 0\n"
                    "  for _, p in ipairs(ScenarioAt) do\n"
                    "    if ScenarioNear(p, 2) == 0 then alone = alone + 1 end\n"
                    "  end\n"
                    "  return alone\n"
                    "end\n"
                    "function ScenarioCensus()\n"
                    "  ScenarioAt = {}\n"
                    "  gGame.CharactersRunScript('if this.GetSpawner() ~= nil and this.Health > 0 then "
                    "ScenarioAt[#ScenarioAt + 1] = this.Pos end')\n"
                    "end\n"
                    "function ScenarioBlast(most, alone)\n"
                    "  ScenarioCensus()\n"
                    "  gGame.CharactersRunScript('if ScenarioBlasts < ' .. most .. ' and this.GetSpawner() ~= nil and "
                    "this.Health > 0 and (not ' .. tostring(alone) .. ' or ScenarioNear(this.Pos, 1) == 0) then "
                    "ScenarioBlasts = ScenarioBlasts + 1 "
                    "gShootManager.Explode(this.Pos, gWeaponManager.DemoUltraBlast, gGame.GetLocalPlayer()) end')\n"
                    "end\n",
                    nullptr);
    EXPECT_TRUE(scripts->Eval("ScenarioDrop ~= nil", nullptr).ToBool());
    ASSERT_TRUE(RunUntil(state,
                         [&] { return std::fabs(std::fabs(std::remainder(GUIMinimap::CameraYaw() - yaw, 360.0f)) - 90.0f) < 1.0f; }))
        << GUIMinimap::CameraYaw() << " from " << yaw;

    // Three walkers in a row, once three stand two units clear of the others: each the hero's
    // kill. The census runs at the characters' next script update, so the count read is the one
    // taken a frame before; none is left queued, for the blasts take their own.
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             if (scripts->Eval("ScenarioAlone()", nullptr).ToInt() >= 3)
                                 return true;
                             scripts->RunNow("ScenarioCensus()", nullptr);
                             return false;
                         }));
    // Walkers and runners share the row count: the blasts take whichever stand first.
    auto remaining = []
    {
        std::map<int32_t, int32_t> rows = GUIObjectives::Describe().RemainingByType;
        return rows[5] + rows[6];
    };
    const int32_t before = remaining();
    const int32_t kills = game->GetPlayerSlot(local).kills;
    // The characters run the line at the game's next script update.
    scripts->RunNow("ScenarioBlast(3, true)", nullptr);
    ASSERT_TRUE(RunUntil(state, [&] { return scripts->Eval("ScenarioBlasts", nullptr).ToInt() == 3; }));
    state.root->Update();
    ObjectiveDisplayInfo info = GUIObjectives::Describe();
    EXPECT_EQ(remaining(), before - 3);
    EXPECT_EQ(game->GetPlayerSlot(local).kills, kills + 3);
    EXPECT_EQ(info.ComboCount + 1, 3);
    // Every creature of the spawners blown up as they come, the hero standing in the ring of the
    // Hold objective that follows (its hold shortened to two seconds here): the mission is won.
    scripts->RunNow("gSceneManager.Find('DemoHold').StayTime = 2", nullptr);
    int frames = 0;
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             if (++frames % 30 == 0)
                                 scripts->RunNow("ScenarioBlast(1000, false)", nullptr);
                             return objectives->IsWon();
                         }));
    EXPECT_GT(game->GetPlayerSlot(local).kills, kills + 3);
    Stop(state);
}

} // namespace
} // namespace Keystone::Test
