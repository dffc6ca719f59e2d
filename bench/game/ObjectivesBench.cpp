// One frame of the mission logic: eight objectives (a Kill over four spawners, a Hold area over
// four triggers, a Safekeep leading 20 creatures, and five more Hold areas) stepped with the
// objective system, and the survival system's count of 300 survival creatures under the game's
// lock A. Against it, a plain loop over the same flags and positions: the spawners' finalized
// flags and killed counts, the areas' positions, the kept creatures and the 300 dead/survival
// flags. Both count the live survival creatures.
//
// Limits: at most 0.2 ms a frame at the 95th percentile; within 3 times the plain loop.
#include "bench/support/BenchGameWorld.h"
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Plugins.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/actors/Character.h"
#include "game/flow/CreatureSpawner.h"
#include "game/flow/Game.h"
#include "game/flow/Objective.h"
#include "game/flow/ObjectiveSystem.h"
#include "game/flow/SurvivalSystem.h"

using namespace Keystone;

namespace
{

constexpr int kCreatures = 300;
// These go to spawner 8 and the next 40 creatures to spawners 0 to 7, so kKept + 40 must not
// exceed kCreatures. With 20 the highest index handed out is 59 of 299.
constexpr int kKept = 20;
constexpr float kFrame = 1.0f / 60.0f;
constexpr double kFrameLimitMs = 0.2;

// Holds the real side of the comparison. The constructor does all the building and warming up, so
// that Frame() contains nothing but the mission logic. The creatures, spawners, areas and
// objectives are added to the main scene and the vectors keep plain pointers to them; the survival
// system is not added, so the destructor deletes it.
class MissionWorld
{
public:
    MissionWorld() : m_World("objectives")
    {
        m_World.AddGame();
        CreatePlugin<Character>(m_World.Root());
        CreatePlugin<CreatureSpawner>(m_World.Root());
        CreatePlugin<Objective>(m_World.Root());
        CreatePlugin<SurvivalSystem>(m_World.Root());
        m_System = CreatePlugin<ObjectiveSystem>(m_World.Root());
        m_World.Start();
        m_World.EnterGame(kFrame);
        Scene* scene = m_World.MainScene();
        for (int i = 0; i < kCreatures; ++i)
        {
            auto* c = static_cast<Character*>(CreateByClassKey("Character"));
            c->SetName(Format("C%d", i));
            c->SetCreatureType(22);
            // Rows of 20, three units apart: creature 0 stands at (0, 0) and creature 299 at x =
            // 57, z = 42.
            c->SetPosValue(Vector3{float(i % 20) * 3.0f, 0.0f, float(i / 20) * 3.0f});
            scene->AddObject(c);
            m_Characters.push_back(c);
        }
        // Nine spawners, S0 to S8. The objectives below refer to spawners and areas by these
        // names, so a change to the format strings must be carried over to the AddObjective calls.
        for (int i = 0; i < 9; ++i)
        {
            auto* s = static_cast<CreatureSpawner*>(CreateByClassKey("CreatureSpawner"));
            s->SetName(Format("S%d", i));
            scene->AddObject(s);
            m_Spawners.push_back(s);
        }
        for (int i = 0; i < 4; ++i)
        {
            auto* area = static_cast<Entity*>(CreateByClassKey("Entity"));
            area->SetName(Format("A%d", i));
            area->SetPosValue(Vector3{float(i) * 10.0f, 0.0f, 0.0f});
            scene->AddObject(area);
            m_Areas.push_back(area);
        }
        Frames(3);
        // Marks the creatures whose index is not a multiple of 3, which is 200 of the 300.
        // PlainMission uses the same rule, and the two counts match only while both do.
        for (int i = 0; i < kCreatures; ++i)
            m_Characters[static_cast<std::size_t>(i)]->SetSurvivalCreature(i % 3 != 0);
        // The Safekeep's spawner leads 20 creatures; each Kill spawner holds a few.
        for (int i = 0; i < kKept; ++i)
            m_Spawners[8]->AddCreature(m_Characters[static_cast<std::size_t>(i)]);
        // Five creatures each, starting after the kept ones so that no creature belongs to two
        // spawners: spawner 0 gets 20 to 24, spawner 7 gets 55 to 59.
        for (int s = 0; s < 8; ++s)
            for (int i = 0; i < 5; ++i)
                m_Spawners[static_cast<std::size_t>(s)]->AddCreature(m_Characters[static_cast<std::size_t>(kKept + s * 5 + i)]);
        // The order matters to PlainMission::Frame, which picks its work by position in this list:
        // 0 is Kill, 1 is Hold, 2 is Keep.
        AddObjective("Kill", OBJECTIVE_KILL, {"S0", "S1", "S2", "S3"}, {}, "");
        AddObjective("Hold", OBJECTIVE_HOLD_AREA, {}, {"A0", "A1", "A2", "A3"}, "");
        AddObjective("Keep", OBJECTIVE_SAFEKEEP, {}, {"A0"}, "S8");
        for (int i = 0; i < 5; ++i)
            AddObjective(Format("Hold%d", i), OBJECTIVE_HOLD_AREA, {}, {"A0", "A1", "A2", "A3"}, "");
        Frames(2);
        m_Survival = static_cast<SurvivalSystem*>(CreateByClassKey("SurvivalSystem"));
        m_Survival->SetName("Survival");
        // Every objective is enabled before the first one is updated. That first update runs here,
        // outside the timing, so work done only on an objective's first step is not measured.
        for (Objective* o : m_Objectives)
            o->SetEnabled(true);
        for (Objective* o : m_Objectives)
            o->Update();
    }

    // The body runs before the members are destroyed, so the survival system is deleted while
    // m_World still exists.
    ~MissionWorld()
    {
        if (m_Survival != nullptr)
            m_Survival->Delete();
    }

    // Sets all properties before the objective joins the scene. Spawners and areas are written one
    // array element at a time, by index; an empty list or an empty keeper leaves its property
    // untouched.
    void AddObjective(const std::string& name, int32_t type, std::vector<std::string> spawners,
                      std::vector<std::string> areas, const std::string& keeper)
    {
        auto* o = static_cast<Objective*>(CreateByClassKey("Objective"));
        o->SetName(name.c_str());
        o->Set("ObjectiveType", SValue::FromInt(type));
        // Counted in seconds, 1e9 would take 6e10 frames of kFrame to reach, far more than a run
        // steps.
        o->Set("StayTime", SValue::FromFloat(1e9f));
        // Taken before the push_back below, so the eight objectives get the distinct ids 1000 to
        // 1007.
        o->Set("NetworkID", SValue::FromInt(1000 + int32_t(m_Objectives.size())));
        for (std::size_t i = 0; i < spawners.size(); ++i)
            o->Set("Spawners", SValue::FromString(spawners[i].c_str()), uint32_t(i));
        for (std::size_t i = 0; i < areas.size(); ++i)
            o->Set("Areas", SValue::FromString(areas[i].c_str()), uint32_t(i));
        if (!keeper.empty())
            o->Set("KeepAliveSpawners", SValue::FromString(keeper.c_str()), 0);
        m_World.MainScene()->AddObject(o);
        m_Objectives.push_back(o);
    }

    // Steps the whole scene and is used only while building; the timed Frame() leaves the scene
    // alone.
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
            m_World.Scenes()->Update();
    }

    // The mission logic's frame; the live survival creatures.
    int Frame()
    {
        for (Objective* o : m_Objectives)
            o->Update();
        m_System->Update();
        return m_Survival->CountSurvivalEnemies();
    }

    // Reported as a counter: a value below 8 means some objectives were no longer enabled at the
    // end, so the timed frames covered less work.
    int RunningObjectives() const
    {
        int running = 0;
        for (const Objective* o : m_Objectives)
            running += o->IsEnabled() ? 1 : 0;
        return running;
    }

private:
    KeystoneBench::BenchGameWorld m_World;
    ObjectiveSystem* m_System = nullptr;
    SurvivalSystem* m_Survival = nullptr;
    std::vector<Character*> m_Characters;
    std::vector<CreatureSpawner*> m_Spawners;
    std::vector<Entity*> m_Areas;
    std::vector<Objective*> m_Objectives;
};

// The same flags and positions as plain data.
struct PlainMission
{
    struct Spawner
    {
        bool finalized = false;
        int killed = 0;
        // Indices into PlainMission::creatures.
        std::vector<int> creatures;
    };
    struct Creature
    {
        bool dead = false;
        bool survival = false;
        Vector3 pos;
    };
    std::vector<Spawner> spawners = std::vector<Spawner>(9);
    std::vector<Vector3> areas = std::vector<Vector3>(4);
    std::vector<Creature> creatures = std::vector<Creature>(kCreatures);
    int required[8] = {};
    float stay[8] = {};

    // Repeats the index rules of the MissionWorld constructor; change both together.
    PlainMission()
    {
        for (int i = 0; i < kCreatures; ++i)
            creatures[std::size_t(i)].survival = i % 3 != 0;
        for (int i = 0; i < kKept; ++i)
            spawners[8].creatures.push_back(i);
        for (int s = 0; s < 8; ++s)
            for (int i = 0; i < 5; ++i)
                spawners[std::size_t(s)].creatures.push_back(kKept + s * 5 + i);
        for (int& r : required)
            r = 20;
    }

    int Frame()
    {
        for (int o = 0; o < 8; ++o)
        {
            // Objective 0 reads spawners 0 to 3 and objectives 3 to 7 read spawners 4 to 7.
            // Spawner 8, with the kept creatures, is read only in the branch for objectives 1 and
            // 2.
            const int first = o == 0 ? 0 : 4;
            int left = required[o];
            int finalized = 0;
            if (o == 1 || o == 2)
            {
                int held = 0;
                for (const Vector3& a : areas)
                    held += a.x >= 0.0f ? 0 : 1;
                stay[o] += held == 4 ? kFrame : -kFrame;
                for (int c : spawners[8].creatures)
                    left -= creatures[std::size_t(c)].dead ? 1 : 0;
            }
            else
            {
                for (int s = first; s < first + 4; ++s)
                {
                    finalized += spawners[std::size_t(s)].finalized ? 1 : 0;
                    left -= spawners[std::size_t(s)].killed;
                }
            }
            // Nothing else uses these two results, so without this the compiler could drop the
            // loops that compute them.
            benchmark::DoNotOptimize(left);
            benchmark::DoNotOptimize(finalized);
        }
        int count = 0;
        for (const Creature& c : creatures)
            count += !c.dead && c.survival ? 1 : 0;
        return count;
    }
};

// Both worlds are built before MeasurePair, outside the two timed lambdas. Each lambda overwrites
// its count, so the counters show the last frame's value; the plain side gives 200, as nothing
// here sets a creature dead.
void BM_MissionFrame(benchmark::State& state)
{
    MissionWorld world;
    PlainMission plain;
    int ours = 0;
    int baseline = 0;
    KeystoneBench::MeasurePair(
        state, [&] { ours = world.Frame(); }, [&] { baseline = plain.Frame(); });
    state.counters[KeystoneBench::kOursWork] = double(ours);
    state.counters[KeystoneBench::kBaselineWork] = double(baseline);
    state.counters["running"] = double(world.RunningObjectives());
}

// With manual time the benchmark library takes its durations from the state instead of its own
// clock, so building the world is not counted.
BENCHMARK(BM_MissionFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    // The ratio and the frame time both come from the one benchmark, found by its name, so
    // renaming the function means changing both strings.
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {{"8 objectives and the survival count / plain loop", "BM_MissionFrame", "ratio", 3.0}},
         .frames = {{"8 objectives and the survival count of 300", "BM_MissionFrame", kFrameLimitMs}}});
}
