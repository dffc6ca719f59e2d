// The demo's creatures come for a hero who waits for them: the mission loaded as a designer's
// line loads it, the hero left standing at the start with nobody at the controls, the frames
// stepped at 1/60 s of the clock and played at twice that (the game's own time factor, so that
// the long walk from the spawners takes half the frames). The walkers and the runners of the Kill
// objective's spawners and the brutes of the Hold objective's (woken at once here) each set off
// from their spawners, out in the field, towards the hero, and the first to arrive strike it.
// The hero's health is put back after every blow, so that it stands through them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "engine/kernel/Application.h"
#include "engine/kernel/Lock.h"
#include "engine/kernel/Timer.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/app/EntryPoint.h"
#include "game/flow/Game.h"
#include "tests/game/app/demo/DemoGameFixture.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{
namespace
{

// The runners, the quickest, reach the start about 25 s of game time into the mission (some 750
// frames here); every wait ends long before.
constexpr int kChaseFrameLimit = 1500;
// Game seconds a frame of 1/60 s stands for; characters step at most 0.033 s a frame.
constexpr float kChaseTimeFactor = 2.0f;
// How much nearer to the hero than where it was made every type comes, at least.
constexpr float kChaseCloser = 15.0f;

class DemoChase : public DemoGameFixture
{
protected:
    DemoChase() : DemoGameFixture(kChaseFrameLimit) {}
};

float GroundDistance(const Vector3& a, const Vector3& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.z - b.z) * (a.z - b.z));
}

TEST_F(DemoChase, EveryCreatureTypeOfTheMissionSetsOffForAStandingHeroAndTheFirstStrikeIt)
{
    LogCapture log;
    EngineState state;
    ASSERT_NO_FATAL_FAILURE(StartDemo(state));
    // Nothing is read from the frames: one in four is drawn, the rest run as in a minimised
    // window.
    PlayOnSteppedClock(state, 4);
    Game* game = Game::Get();
    ScriptManager* scripts = ScriptManager::Get();
    state.application->SetTimeFactor(kChaseTimeFactor);
    ASSERT_TRUE(RunUntil(state, [&] { return !game->IsPaused(); }));
    Character* hero = game->GetPlayerSlot(0).character;
    ASSERT_NE(hero, nullptr);
    const Vector3 start = hero->GetPos();
    const float fullHealth = hero->GetHealth();
    ASSERT_GT(fullHealth, 0.0f);
    // The brutes come with the Hold objective; their spawner is woken at the start here.
    scripts->RunNow("gSceneManager.Find('DemoSpawnerC').Enabled = true", nullptr);

    // Per creature type: the distance its first creature was seen at, the nearest any came.
    struct Approach
    {
        float first = -1.0f;
        float nearest = std::numeric_limits<float>::max();
    };
    std::map<int32_t, Approach> approaches;
    int blows = 0;
    auto closedInByAll = [&]
    {
        if (approaches.size() < 3)
            return false;
        for (const auto& [type, approach] : approaches)
            if (approach.nearest > approach.first - kChaseCloser)
                return false;
        return true;
    };
    float nearestOfAll = std::numeric_limits<float>::max();
    const bool came = RunUntil(state,
                               [&]
                               {
                                   if (game->GetState() != Game::GS_GAME || hero->IsDead())
                                       return true;
                                   {
                                       ScopedLock guard(game->GetActiveCharactersLock());
                                       for (const Character* c : game->GetActiveCharactersLocked())
                                       {
                                           if (c->GetSpawner() == nullptr || c->IsDead() || c->IsDeleted())
                                               continue;
                                           Approach& a = approaches[c->GetCreatureType()];
                                           const float d = GroundDistance(c->GetPos(), hero->GetPos());
                                           if (a.first < 0.0f)
                                               a.first = d;
                                           a.nearest = std::min(a.nearest, d);
                                           nearestOfAll = std::min(nearestOfAll, d);
                                       }
                                   }
                                   // A blow landed since the last frame: counted, and healed.
                                   if (hero->GetHealth() < fullHealth)
                                   {
                                       ++blows;
                                       hero->SetHealth(fullHealth, fullHealth);
                                   }
                                   return closedInByAll() && blows >= 2;
                               });
    std::string seen;
    for (const auto& [type, approach] : approaches)
        seen += " type " + std::to_string(type) + ": first at " + std::to_string(approach.first) +
                ", nearest " + std::to_string(approach.nearest) + ";";
    EXPECT_TRUE(came) << "blows " << blows << "," << seen;
    EXPECT_EQ(game->GetState(), Game::GS_GAME);
    EXPECT_FALSE(hero->IsDead());
    // Every type of the mission was made far out in the field and came towards the hero.
    for (const int32_t type : {5, 6, 9})
    {
        ASSERT_EQ(approaches.count(type), 1u) << "no creature of type " << type << " was made";
        EXPECT_GT(approaches[type].first, 40.0f) << type;
        EXPECT_LT(approaches[type].nearest, approaches[type].first - kChaseCloser) << type << ":" << seen;
    }
    // The first arrived within reach and struck, more than once.
    EXPECT_LT(nearestOfAll, 3.5f) << seen;
    EXPECT_GE(blows, 2);
    // The hero stood where it started (only the blows' push moves it).
    EXPECT_LT(GroundDistance(hero->GetPos(), start), 6.0f);

    state.application->SetTimeFactor(1.0f);
    Quit(state);
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("LUA"), std::string::npos) << line;
}

} // namespace
} // namespace Keystone::Test
