#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/kernel/Random.h"
#include "game/ai/AIManager.h"
#include "game/ai/NavGrid.h"
#include "game/ai/behaviors/AttackBehaviors.h"
#include "tests/game/ai/behaviors/ArmedAITestSupport.h"

namespace Keystone::Test
{

// A skirmish as a level designer sets it up in Lua: a player north of a wall with two gaps and
// pillars, five creatures of different fighting styles and one creature running an AI script
// south of it. Headless and deterministic: a fixed 1/60 s clock, paths searched inline as the
// budget grants them, a seeded random generator, no physics bodies (the wall lives in the
// navigation grid the test makes). The characters have no models, so the test stands in for the
// action selection: an attack requested starts "running" for a third of a second.
class AISkirmishTest : public ArmedAIFixture
{
protected:
    static constexpr int kSeconds = 40;
    static constexpr int kFrames = kSeconds * 60;

    void SetUp() override
    {
        ArmedAIFixture::SetUp();
        std::ifstream in(std::string(KS_TEST_DATA_DIR) + "/../../data/base/scripts/AI.lua");
        std::stringstream lua;
        lua << in.rdbuf();
        ASSERT_FALSE(lua.str().empty());
        scripts->RunNow(lua.str().c_str(), nullptr);
        scripts->RunNow("function LoadCreatureModel() end\nfunction SetCreatureValues() end", nullptr);
        gun = dynamic_cast<Weapon*>(weapons->CreateResource("Weapon", "Gun"));
        ASSERT_NE(gun, nullptr);
        gun->Set("Range", SValue::FromFloat(30.0f));
        BuildGrid();
        ai->Set("PathUpdatesPerSecond", SValue::FromFloat(30.0f));
    }
    void TearDown() override
    {
        NavGrid::Clear();
        ArmedAIFixture::TearDown();
    }

    // A wall along z = 0 from x = -20 to 20 with gaps at x = -12..-10 and 10..12, and pillars on
    // the player's side.
    static void BuildGrid()
    {
        NavGrid::SetScale(1.0f);
        NavGrid::Clear();
        auto block = [](float x, float z)
        {
            const int32_t index = NavGrid::CellIndexAt(x, z);
            if (index >= 0)
                NavGrid::Cells()[index] = NavGrid::kBlocked;
        };
        for (int x = -20; x < 20; ++x)
        {
            const bool gap = (x >= -12 && x < -10) || (x >= 10 && x < 12);
            if (!gap)
            {
                block(float(x) + 0.5f, 0.5f);
                block(float(x) + 0.5f, -0.5f);
            }
        }
        for (float px : {-5.0f, 5.0f})
            for (float dx = -1; dx <= 1; ++dx)
                for (float dz = -1; dz <= 1; ++dz)
                    block(px + dx, 5.0f + dz);
    }

    struct Track
    {
        Character* c = nullptr;
        std::vector<float> crossings;  // x where it passed z = 0 northwards
        uint64_t requested = 0;        // every type it requested
        float nearest = 1e9f;          // nearest approach to the player
        float nearestAfterShot = 1e9f; // ... once it had fired
        bool fired = false;
        bool strafed = false;           // a ranged attack in its strafing phase
        std::map<int32_t, int> running; // stand-in: frames left per attack type
    };

    std::string LevelScript() const
    {
        return "hero = gSceneManager.Create('Hero', 'Character')\n"
               "hero.CreatureType = 'Player_English'\n"
               "hero.TeamID = 1\n"
               "hero.Pos = Vector3(0, 0, 10)\n"
               "function Creature(name, id, x, z, aiType)\n"
               "  local c = gSceneManager.Create(name, 'Character')\n"
               "  c.NetworkID = id\n"
               "  c.TeamID = 0\n"
               "  c.Pos = Vector3(x, 0, z)\n"
               "  c.AwarenessRadius = 60\n"
               "  c.ShootRange = 10\n"
               "  c.Speed = 3\n"
               "  c.AIType = aiType\n"
               "  return c\n"
               "end\n"
               "AI.Script[7] = [[\n"
               "  sleep 1\n"
               "  push Goto(4, -6, 0, 12) until Done\n"
               "  target Hero\n"
               "  on OnTakenDamage\n"
               "    set FleeFromTarget(0)\n"
               "  end\n"
               "  run AttackTarget(6, 3, 2)\n"
               "]]\n"
               "runner = Creature('Runner', 9, -4, -10, 'Melee - Running')\n"
               "evader = Creature('Evader', 10, 4, -10, 'Melee - Evading')\n"
               "gunner = Creature('Gunner', 11, 0, -14, 'Ranged - Waves')\n"
               "boom = Creature('Boom', 12, -22, -10, 'Kamikaze')\n"
               "holder = Creature('Holder', 13, 22, -10, 'Hold ground ranged')\n"
               "scripted = Creature('Scripted', 14, 2, -16, 'Scripted')\n"
               "scripted.CreatureType = 7\n";
    }

    // The action stand-in: what was requested this frame starts running (attacks) and the
    // requests are consumed.
    static void StandIn(Track& t)
    {
        CharacterActions& actions = t.c->GetActions();
        const uint64_t mask = actions.GetRequestMask();
        t.requested |= mask;
        for (int32_t type :
             {ACTION_EVADE, ACTION_CHARGE, ACTION_MELEE, ACTION_SHOOT, ACTION_SHIELD, ACTION_WARP})
        {
            if ((mask & Actions::Bit(type)) != 0 && t.running[type] == 0)
                t.running[type] = 20;
        }
        actions.StopAll();
    }
    static void ApplyRunning(Track& t)
    {
        for (auto& [type, frames] : t.running)
        {
            if (frames > 0)
                --frames;
            t.c->GetActions().SetRunning(type, frames > 0);
        }
    }

    // One whole skirmish; the trace hashes positions and requests every second.
    std::vector<uint64_t> RunSkirmish(std::map<std::string, Track>& tracks, int hurtAtFrame)
    {
        SeedRandom(11);
        game->SetGameClock(0);
        ai->RestartClock();
        scripts->RunNow(LevelScript().c_str(), nullptr);
        Frame();
        scripts->UpdateScripts(0.0f);
        hero = dynamic_cast<Character*>(scene->FindObject("Hero"));
        EXPECT_NE(hero, nullptr);
        if (hero == nullptr)
            return {};
        game->GetPlayerSlot(0).character = hero;
        for (const char* name : {"Runner", "Evader", "Gunner", "Boom", "Holder", "Scripted"})
        {
            auto* c = dynamic_cast<Character*>(scene->FindObject(name));
            EXPECT_NE(c, nullptr) << name;
            if (c == nullptr)
                return {};
            tracks[name].c = c;
        }
        tracks["Gunner"].c->Set("Weapon", SValue::FromObject(gun));
        tracks["Holder"].c->Set("Weapon", SValue::FromObject(gun));
        auto* spawner = Make<CreatureSpawner>("CreatureSpawner", "HolderHome");
        spawner->Set("Pos", SValue::FromVector3({22.0f, 0.0f, -10.0f}));
        spawner->Set("SpawnRadius", SValue::FromFloat(25.0f));
        scene->AddObject(spawner);
        Frame();
        spawner->AddCreature(tracks["Holder"].c);

        std::vector<uint64_t> trace;
        uint64_t hash = 1469598103934665603ull;
        auto mix = [&hash](const void* data, std::size_t size)
        {
            const auto* bytes = static_cast<const uint8_t*>(data);
            for (std::size_t i = 0; i < size; ++i)
                hash = (hash ^ bytes[i]) * 1099511628211ull;
        };
        for (int frame = 1; frame <= kFrames; ++frame)
        {
            game->SetGameClock(static_cast<uint64_t>(double(frame) * double(kDt) * 1e6));
            scripts->UpdateScripts(kDt);
            for (auto& [name, t] : tracks)
                ApplyRunning(t);
            ai->Update();
            for (auto& [name, t] : tracks)
            {
                const uint64_t mask = t.c->GetActions().GetRequestMask();
                mix(&mask, sizeof(mask));
                StandIn(t);
            }
            const std::map<std::string, Vector2> before = Positions(tracks);
            Frame();
            for (auto& [name, t] : tracks)
            {
                const Vector2 was = before.at(name);
                const Vector2 now = t.c->GetGroundPos();
                if (was.y < 0.0f && now.y >= 0.0f)
                    t.crossings.push_back(now.x);
                const Vector2 d = hero->GetGroundPos() - now;
                const float distance = std::sqrt(d.x * d.x + d.y * d.y);
                t.nearest = std::min(t.nearest, distance);
                t.fired = t.fired || (t.requested & Actions::Bit(ACTION_SHOOT)) != 0;
                if (t.fired)
                    t.nearestAfterShot = std::min(t.nearestAfterShot, distance);
                if (auto* ranged =
                        dynamic_cast<BehaviorAttackRanged*>(t.c->GetAIController()->GetTopBehavior()))
                    t.strafed = t.strafed || ranged->phase == 3;
            }
            if (frame == hurtAtFrame)
                tracks["Scripted"].c->SetHealth(tracks["Scripted"].c->GetHealth() - 10.0f, 100.0f);
            if (frame % 60 == 0)
            {
                for (auto& [name, t] : tracks)
                {
                    const int32_t x = static_cast<int32_t>(std::lround(t.c->GetGroundPos().x * 1000.0f));
                    const int32_t z = static_cast<int32_t>(std::lround(t.c->GetGroundPos().y * 1000.0f));
                    mix(&x, sizeof(x));
                    mix(&z, sizeof(z));
                }
                trace.push_back(hash);
            }
        }
        return trace;
    }
    static std::map<std::string, Vector2> Positions(std::map<std::string, Track>& tracks)
    {
        std::map<std::string, Vector2> out;
        for (auto& [name, t] : tracks)
            out[name] = t.c->GetGroundPos();
        return out;
    }
    void Clear(std::map<std::string, Track>& tracks)
    {
        game->GetPlayerSlot(0).character = nullptr;
        for (auto& [name, t] : tracks)
            scene->RemoveObject(t.c);
        scene->RemoveObject(hero);
        if (Entity* spawner = scene->FindObject("HolderHome"))
            scene->RemoveObject(spawner);
        Frame();
        Frame();
        hero = nullptr;
    }

    Weapon* gun = nullptr;
    Character* hero = nullptr;
};

TEST_F(AISkirmishTest, CreaturesReachThePlayerAroundTheWallFightInTheirStylesAndRepeatExactly)
{
    constexpr int kHurtAt = 30 * 60;
    std::map<std::string, Track> first;
    const std::vector<uint64_t> trace = RunSkirmish(first, kHurtAt);
    ASSERT_EQ(trace.size(), static_cast<std::size_t>(kSeconds));

    // Every creature came through a gap of the wall, never through the wall itself.
    for (auto& [name, t] : first)
    {
        ASSERT_FALSE(t.crossings.empty()) << name << " never crossed the wall";
        for (float x : t.crossings)
            EXPECT_TRUE(std::fabs(std::fabs(x) - 11.0f) < 2.0f) << name << " crossed at x " << x;
    }
    // Each reached the player: the melee ones within a few units, the gunner within its range.
    for (const char* name : {"Runner", "Evader", "Boom", "Holder", "Scripted"})
        EXPECT_LT(first[name].nearest, 3.0f) << name;
    EXPECT_LT(first["Gunner"].nearest, 10.0f);

    // Each asked for the actions of its style.
    auto asked = [&](const char* name, int32_t type)
    { return (first[name].requested & Actions::Bit(type)) != 0; };
    EXPECT_TRUE(asked("Runner", ACTION_MELEE) || asked("Runner", ACTION_CHARGE));
    EXPECT_TRUE(asked("Evader", ACTION_MELEE) || asked("Evader", ACTION_CHARGE));
    EXPECT_TRUE(asked("Gunner", ACTION_SHOOT));
    EXPECT_TRUE(asked("Boom", ACTION_CHARGE));
    EXPECT_TRUE(asked("Holder", ACTION_MELEE) || asked("Holder", ACTION_SHOOT) ||
                asked("Holder", ACTION_WARP));
    EXPECT_TRUE(asked("Scripted", ACTION_MELEE));

    // The melee creatures stand on different places around the player.
    const Vector2 runner = first["Runner"].c->GetGroundPos();
    const Vector2 evader = first["Evader"].c->GetGroundPos();
    EXPECT_GT(std::hypot(runner.x - evader.x, runner.y - evader.y), 0.5f);

    // The gunner fires, strafes and keeps out of the inner three quarters of its squared range
    // (sqrt(0.75) x 10 = 8.66 units; it backs away once inside, so it may step a little in).
    EXPECT_TRUE(first["Gunner"].fired);
    EXPECT_TRUE(first["Gunner"].strafed);
    EXPECT_GT(first["Gunner"].nearestAfterShot, 8.0f);
    std::fprintf(stderr, "gunner: nearest after its first shot %.3f\n", first["Gunner"].nearestAfterShot);

    // Hurt, the scripted creature flees.
    EXPECT_STREQ(first["Scripted"].c->GetAIController()->GetTopBehavior()->name, "FleeFromTarget");
    const Vector2 s = first["Scripted"].c->GetGroundPos();
    EXPECT_GT(std::hypot(s.x - hero->GetGroundPos().x, s.y - hero->GetGroundPos().y), 5.0f);

    // A second run gives the same trace, second by second.
    Clear(first);
    std::map<std::string, Track> second;
    const std::vector<uint64_t> again = RunSkirmish(second, kHurtAt);
    EXPECT_EQ(again, trace);
}

} // namespace Keystone::Test
