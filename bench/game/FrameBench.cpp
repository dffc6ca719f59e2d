// A whole frame as a player meets it: the game started inside this process with its own plugin
// set (the game renderer drawing on the recording device, so the renderer's CPU side runs in
// full: culling, sorting, draw lists and the device calls, none executed), the demo mission
// loaded from a copy of the shipped data as a designer's script line loads it (its ".hmap"
// terrain and navigation grid). On it: 300 creatures of the demo's three types, 150 walkers, 100
// fast runners and 50 heavy brutes (their skinned models and claws from the definitions), with
// mixed AI types (wanderers, chasers running and
// evading, ranged, kamikazes, ground holders), four players standing their ground and firing,
// two with the pistol of the weapon definitions, two with a homing projectile weapon, 2,000
// live effects from templates (a particle system, a point light and a sound each), and 50 props
// burning on hot ground. The creatures and players are made too tough to die, so the fight
// keeps its size for the whole measure.
//
// One frame is the game's own update as the running game makes it: every plugin of the tree's
// lifecycle list in its order (what Plugins::Update does). 600 frames per repetition after a
// warm-up of three seconds of play, then of play until no shader variant has compiled for two
// seconds (the compilers' threads would otherwise share the cores with the first repetitions,
// which would draw fewer parts). The share of each step (AI, actions, scene, physics, shots,
// effects, animation, render lists, the rest) is printed from frames of their own after the
// measure, each plugin and marked step timed: those clocks are read thousands of times a frame
// (every effect is a step), a cost the running game does not pay, so the timed frames go
// without them.
//
// The program fails when the world it measured was smaller than stated: fewer than 300
// creatures (or fewer of a type than its share) or 2,000 effects alive, no creature moved, no
// shot or homing projectile in flight, no prop burning, nothing drawn.
//
// The frame is timed on the main thread's processor clock. The physics step, which the running
// game hands to a thread of the renderer's, stays on the main thread here, so that the whole
// frame's work is counted on one core.
//
// Limits, on one core: the median frame at most 4 ms and the 95th percentile at most 6 ms (a
// third of a 60 Hz frame).
#include "bench/support/BenchProps.h"
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "engine/kernel/Application.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/FrameSteps.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Random.h"
#include "engine/kernel/Scriptable.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Light.h"
#include "engine/render/Shader.h"
#include "engine/resources/ResourceManager.h"
#include "engine/scene/Path.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/actors/Player.h"
#include "game/app/EntryPoint.h"
#include "game/combat/CharacterActions.h"
#include "game/combat/EffectEntity.h"
#include "game/combat/MeshBullet.h"
#include "game/combat/ShootManager.h"
#include "game/combat/actions/ActionTypes.h"
#include "game/flow/Game.h"
#include "game/map/BurnGrid.h"
#include "game/map/MapActor.h"
#include "tests/engine/render/RecordingDevice.h"

using namespace Keystone;

namespace
{

namespace fs = std::filesystem;

constexpr float kFrameSeconds = 1.0f / 60.0f;
constexpr int kCreatures = 300;
constexpr int kPlayers = 4;
constexpr int kEffects = 2000;
constexpr int kBurningProps = 50;
constexpr float kHealth = 1.0e6f;
constexpr int kMeasuredFrames = 600;
constexpr int kWarmUpFrames = 180;
constexpr int kStartFrameLimit = 5000; // every wait of the start ends long before
constexpr int kCompileWaitSeconds = 300;
constexpr int kQuietCompileFrames = 120;
constexpr double kMedianLimitMs = 4.0;
constexpr double kP95LimitMs = 6.0;
// Walkers, runners and brutes: half, a third and a sixth of the creatures.
constexpr int32_t kCreatureTypes[] = {5, 5, 5, 6, 6, 9};
constexpr int32_t kTypeKinds[] = {5, 6, 9};
constexpr int32_t kHeroType = 96;
// Wanderers, melee running, melee evading, ranged, kamikaze, hold ground.
constexpr int32_t kAITypes[] = {12, 3, 4, 6, 13, 14};

// The index of a creature type in kTypeKinds; -1 for another.
constexpr int KindOf(int32_t type)
{
    for (std::size_t k = 0; k < std::size(kTypeKinds); ++k)
    {
        if (kTypeKinds[k] == type)
            return int(k);
    }
    return -1;
}

// How many of the creatures AddCreatures gives the type.
constexpr int ShareOf(int32_t type)
{
    int count = 0;
    for (int i = 0; i < kCreatures; ++i)
        count += kCreatureTypes[i % 6] == type ? 1 : 0;
    return count;
}
static_assert(ShareOf(5) + ShareOf(6) + ShareOf(9) == kCreatures, "every creature is of a measured type");

// The steps a frame's time is shared out to: by the plugin that spends it, and by the marked
// steps of the engine's frame steps (the work that runs inside another plugin's update, mostly
// the scene's: the characters' actions, the skinned models' animation, the effect entities and
// the projectiles in flight).
struct Step
{
    const char* name;
    std::vector<const char*> plugins;
    const char* marked; // the frame step's name, or null
};

const std::vector<Step>& Steps()
{
    static const std::vector<Step> steps = {
        {"AI", {"AIManager"}, nullptr},
        {"actions (characters' action steps)", {"ActionsManager"}, "actions"},
        {"scene (entities and characters, without the steps inside)", {"SceneManager"}, nullptr},
        {"physics", {"PhysicManager", "PhysicManagerBullet"}, nullptr},
        {"shots (bullets, projectiles in flight)", {"ShootManager", "WeaponManager"}, "shots"},
        {"effects (effect entities and their parts, managers)",
         {"ParticleManager", "LightManager", "SoundManager", "EntityTemplateManager", "EntityResourceManager"},
         "effects"},
        {"animation (skinned models)", {"SkinModelManager"}, "animation"},
        {"render lists (renderer, recorded device calls)", {"Renderer", "RendererDX", "RendererTundra"}, nullptr},
    };
    return steps;
}

// The clock of the shares: the processor's time stamp counter where there is one, in seconds
// (calibrated against the monotonic clock at start). The marked steps read their clock on entry
// to and exit from every effect, character and shot, thousands of times a frame: a read of the
// monotonic clock (about 60 ns in a virtual machine) would add a twentieth to the frame it
// measures, a read of the counter a few nanoseconds.
#if defined(__x86_64__)
double g_FrameBenchSecondsPerTick = 0.0;

void CalibrateFrameBenchClock()
{
    using Steady = std::chrono::steady_clock;
    const Steady::time_point start = Steady::now();
    const uint64_t first = __rdtsc();
    Steady::time_point now = start;
    while (now - start < std::chrono::milliseconds(50))
        now = Steady::now();
    const uint64_t ticks = __rdtsc() - first;
    g_FrameBenchSecondsPerTick = ticks > 0 ? std::chrono::duration<double>(now - start).count() / double(ticks) : 0.0;
}

double FrameBenchWallSeconds()
{
    return double(__rdtsc()) * g_FrameBenchSecondsPerTick;
}

uint64_t FrameBenchStepNanos()
{
    return uint64_t(double(__rdtsc()) * g_FrameBenchSecondsPerTick * 1e9);
}

void UseFrameBenchClock()
{
    CalibrateFrameBenchClock();
    if (g_FrameBenchSecondsPerTick > 0.0)
        FrameSteps::SetClock(&FrameBenchStepNanos);
}
#else
double FrameBenchWallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void UseFrameBenchClock() {}
#endif

// The marked steps' seconds, summed.
double MarkedSeconds(const std::vector<std::string>& names)
{
    double sum = 0.0;
    for (const std::string& name : names)
        sum += FrameSteps::GetSeconds(name.c_str());
    return sum;
}

// The plain recording of every device call grows without end: emptied between frames, untimed.
void ClearDeviceCalls(std::size_t& draws)
{
    if (Test::RecordingDevice* device = Test::LastRecordingDevice())
    {
        draws += device->CountWith("Draw");
        device->calls.clear();
    }
}

class FrameWorld
{
public:
    FrameWorld()
    {
        MakeFolder();
        SetLogThreshold(kLogError);
        Plugins::ResetForTests();
        Scriptable::ResetRegistryForTests();
        ResourceManager::ResetCountersForTests();
        Test::UseRecordingDevice();
        m_State = StartEngine("-nosound");
        if (m_State.application == nullptr)
            return;

        m_State.application->SetFrameCapEnabled(false);
        m_Game = Game::Get();
        if (m_Game == nullptr || !RunUntil([&] { return !m_Game->GetMapList().empty(); }))
        {
            Fail("the game did not reach its menu");
            return;
        }
        ScriptManager::Get()->RunNow("gGame.Load('demo')", nullptr);
        if (!RunUntil([&] { return m_Game->GetState() == Game::GS_GAME; }))
        {
            Fail("the demo mission did not load");
            return;
        }
        // The simulation steps by a fixed frame, so that every run plays the same fight. The
        // running game steps physics on a thread of the renderer's beside the frame; here the
        // step stays in the physics manager's update, so that the frame is all on one core.
        Game::SetFixedFrameSeconds(kFrameSeconds);
        if (PhysicManager* physics = PhysicManager::Get())
            physics->Set("MultiThreaded", SValue::FromBool(false));
        m_Scene = SceneManager::Get()->GetCurrentScene();
        SeedRandom(49);
        if (!AddPlayers() || !AddCreatures() || !AddEffects() || !AddBurningProps())
            return;
        // The resources the effects ask for load, and the fight starts.
        if (!RunUntil([&] { return AreResourcesLoaded(); }))
        {
            Fail("the effects' resources did not load");
            return;
        }
        if (!ArmSeekers())
        {
            Fail("the players did not take the homing weapon");
            return;
        }
        for (int i = 0; i < kWarmUpFrames; ++i)
            Frame(nullptr);
        // The shader variants the fight first asked for compile on the loader's threads for
        // seconds: measured meanwhile, a repetition would share the cores with them and draw only
        // the parts whose variant was ready (a tenth of the draws of the next ones). The measure
        // starts once every variant is built.
        // A part first drawn once another's variant is ready asks for its own only then: the
        // wait ends after kQuietCompileFrames frames in a row without a compile pending.
        int quietFrames = 0;
        const auto quiet = [&]
        {
            quietFrames = PendingShaderJobs().load() == 0 ? quietFrames + 1 : 0;
            return quietFrames > kQuietCompileFrames;
        };
        if (!RunFramesUntil(quiet))
        {
            Fail("the shader variants did not finish compiling");
            return;
        }
        m_Ready = true;
    }

    ~FrameWorld()
    {
        if (m_State.root != nullptr)
        {
            m_State.application->RequestQuit();
            RunMainLoop(m_State.root, m_State.application);
            ShutdownEngine(m_State.root, false);
        }
        MapActor::SetFireTemplateOverride(nullptr);
        DX9::RendererDX::ResetDeviceFactory();
        Game::SetFixedFrameSeconds(0.0f);
        std::error_code ignored;
        fs::current_path(m_Previous, ignored);
        fs::remove_all(m_Folder, ignored);
    }

    bool IsReady() const { return m_Ready; }
    const std::string& GetError() const { return m_Error; }

    // One frame of play: the players' input (untimed, as the input arrives before the frame),
    // then the tree's update. Without spent, the update is timed whole on the thread's processor
    // clock (a read of which is a system call of microseconds: one pair a frame, not one a
    // plugin), and the frame's seconds are answered. With it, each plugin's update is timed on
    // the shares' clock instead: its seconds go to wall, and the marked steps that ran inside it
    // to marked; the answer is 0.
    struct Spent
    {
        std::map<std::string, double> wall;
        std::map<std::string, double> marked;
    };
    double Frame(Spent* spent)
    {
        Gather();
        Aim();
        const std::vector<PluginNode*>& list = Plugins::GetLifecyclePlugins();
        const std::size_t count = list.size();
        double total = 0.0;
        if (spent == nullptr)
        {
            const double start = KeystoneBench::ThreadSeconds();
            for (std::size_t i = 0; i < count; ++i)
                list[i]->Update();
            total = KeystoneBench::ThreadSeconds() - start;
        }
        else
        {
            m_StepNames = FrameSteps::GetNames();
            m_PluginWall.assign(count, 0.0);
            m_PluginMarked.assign(count, 0.0);
            for (std::size_t i = 0; i < count; ++i)
            {
                const double marked = MarkedSeconds(m_StepNames);
                const double wall = FrameBenchWallSeconds();
                list[i]->Update();
                m_PluginWall[i] = FrameBenchWallSeconds() - wall;
                m_PluginMarked[i] = MarkedSeconds(m_StepNames) - marked;
            }
            for (std::size_t i = 0; i < count; ++i)
            {
                const char* name = list[i]->GetClassName();
                spent->wall[name] += m_PluginWall[i];
                spent->marked[name] += m_PluginMarked[i];
            }
        }
        ClearDeviceCalls(m_Draws);
        Gather();
        Count();
        return total;
    }

    // What the last measure stood on; empty when the whole world was there.
    std::string Shortfall() const
    {
        if (m_FewestCreatures < kCreatures)
            return Format("only %d creatures were alive", m_FewestCreatures);
        for (std::size_t k = 0; k < std::size(kTypeKinds); ++k)
        {
            if (m_FewestOfType[k] < ShareOf(kTypeKinds[k]))
                return Format("only %d creatures of type %d were alive", m_FewestOfType[k], kTypeKinds[k]);
        }
        if (m_FewestEffects < kEffects)
            return Format("only %d effects were alive", m_FewestEffects);
        if (m_MostShots == 0)
            return "no shot was in flight";
        if (m_MostHoming == 0)
            return "no homing projectile was in flight";
        if (CountBurning() == 0)
            return "no prop burned";
        if (m_Draws == 0)
            return "nothing was drawn";
        return {};
    }

    void ResetCounts()
    {
        m_FewestCreatures = kCreatures * 2;
        for (int& n : m_FewestOfType)
            n = kCreatures * 2;
        m_FewestEffects = kEffects * 2;
        m_MostShots = 0;
        m_MostHoming = 0;
        m_Draws = 0;
        Gather();
        m_Places.clear();
        for (Character* c : m_Creatures)
            m_Places[c->GetNetworkID()] = c->GetPos();
    }

    int CountMoved()
    {
        Gather();
        int moved = 0;
        for (Character* c : m_Creatures)
        {
            auto found = m_Places.find(c->GetNetworkID());
            if (found == m_Places.end())
                continue;
            const Vector3 d = c->GetPos() - found->second;
            moved += d.x * d.x + d.z * d.z > 1e-4f ? 1 : 0;
        }
        return moved;
    }
    int GetMostShots() const { return m_MostShots; }
    int GetMostHoming() const { return m_MostHoming; }
    std::size_t GetDraws() const { return m_Draws; }
    int GetFewestEffects() const { return m_FewestEffects; }

private:
    void Fail(const std::string& what) { m_Error = what; }

    void MakeFolder()
    {
        m_Previous = fs::current_path();
        m_Folder = fs::temp_directory_path() / Format("ks-frame-bench-%d", int(getpid()));
        fs::remove_all(m_Folder);
        fs::create_directories(m_Folder);
        fs::copy(fs::path(KS_DATA_DIR) / "base", m_Folder / "base", fs::copy_options::recursive);
        fs::current_path(m_Folder);
        // The game's user data (settings, statistics) stays in the scratch folder; the window
        // is an off-screen one and the sound, left out, would not probe the drivers anyway.
        setenv("XDG_DATA_HOME", (m_Folder / "xdg").c_str(), 1);
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("ALSOFT_DRIVERS", "null", 0);
    }

    template <class Test>
    bool RunUntil(Test test)
    {
        for (int frame = 0; frame < kStartFrameLimit; ++frame)
        {
            if (test())
                return true;
            m_State.root->Update();
            ClearDeviceCalls(m_Draws);
        }
        return test();
    }

    // Frames of the fight (not the bare tree's update: the players keep firing) until the test
    // holds, for at most kCompileWaitSeconds (the compilers' pace is the machine's, not ours).
    template <class Test>
    bool RunFramesUntil(Test test)
    {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(kCompileWaitSeconds))
        {
            if (test())
                return true;
            Frame(nullptr);
        }
        return test();
    }

    // The hero of slot 0 stands where the level put it; three more join beside it. None reads
    // an input device: the program aims and pulls their triggers.
    bool AddPlayers()
    {
        Character* first = m_Game->GetPlayerSlot(0).character;
        if (first == nullptr)
        {
            Fail("the demo mission has no player");
            return false;
        }
        m_Centre = first->GetPos();
        for (int i = 1; i < kPlayers; ++i)
        {
            PlayerSlot& slot = m_Game->GetPlayerSlot(i);
            slot.characterType = kHeroType;
            slot.team = m_Game->GetPlayerSlot(0).team;
            slot.inputDevice = 5;
            const float a = float(i) * 1.5707964f;
            m_Game->SpawnPlayerCharacter(m_Centre + Vector3{2.0f * std::sin(a), 0.0f, 2.0f * std::cos(a)}, i, 0);
        }
        // The four stand through the fight: the creatures chase and strike the players, and a
        // fallen player would leave the frame with fewer shooters (and no homing weapon to arm).
        for (int i = 0; i < kPlayers; ++i)
            if (Character* hero = m_Game->GetPlayerSlot(i).character)
                hero->Set("Invulnerable", SValue::FromBool(true));
        // Two carry the homing projectile weapon: a mesh projectile that turns toward the aim.
        auto* weapons = dynamic_cast<ResourceManager*>(Plugins::Get("WeaponManager"));
        ResourceManager* templates = EffectTemplates();
        Resource* seeker = weapons != nullptr ? weapons->CreateResource("Weapon", "FrameSeeker") : nullptr;
        Resource* spark = templates != nullptr ? MakeTemplate(templates, "FrameSpark", 1.0e6f) : nullptr;
        if (seeker == nullptr || spark == nullptr)
        {
            Fail(seeker == nullptr ? "the homing weapon could not be made"
                                   : "the homing weapon's projectile template could not be made");
            return false;
        }
        seeker->Set("WeaponType", SValue::FromString("Mesh"));
        seeker->Set("NetworkID", SValue::FromInt(90));
        seeker->Set("RateOfFire", SValue::FromFloat(300.0f));
        seeker->Set("Damage", SValue::FromFloat(5.0f));
        seeker->Set("Range", SValue::FromFloat(30.0f));
        seeker->Set("MeshTemplate", SValue::FromObject(spark));
        seeker->Set("MeshVelocityType", SValue::FromString("Target"));
        seeker->Set("MeshSpeed", SValue::FromVector3(Vector3{0.0f, 2.0f, 12.0f}));
        seeker->Set("MeshAccel", SValue::FromVector3(Vector3{}));
        seeker->Set("MeshOrientSpeed", SValue::FromFloat(0.2f));
        seeker->Set("MeshRadius", SValue::FromFloat(0.3f));
        seeker->Set("MeshLifeTime", SValue::FromFloat(3.0f));
        // Through the creatures they strike, ended by the map or their time: a volley in flight.
        seeker->Set("MeshDieOnCollision", SValue::FromString("Only Map"));
        seeker->Set("MeshImpactsResistance", SValue::FromInt(-1));
        m_Seeker = seeker;
        for (int i = 0; i < kPlayers; ++i)
        {
            Character* hero = m_Game->GetPlayerSlot(i).character;
            if (hero == nullptr)
            {
                Fail("a player did not spawn");
                return false;
            }
            if (auto* player = dynamic_cast<Player*>(hero))
                player->SetController(5);
        }
        return true;
    }

    // Two players take the homing weapon, once their type's set-up gave them the pistol.
    bool ArmSeekers()
    {
        for (int i = 2; i < kPlayers; ++i)
        {
            Character* hero = m_Game->GetPlayerSlot(i).character;
            if (hero == nullptr)
                return false;
            hero->Set("Weapon", SValue::FromObject(m_Seeker));
            if (hero->GetWeaponResource() != m_Seeker)
                return false;
        }
        return true;
    }

    // The creatures in a ring of 8 to 40 units around the players, as the level's spawners make
    // them; the AI type turns one step further every six creatures, so that each creature type
    // meets every AI type and each AI type keeps its sixth.
    bool AddCreatures()
    {
        for (int i = 0; i < kCreatures; ++i)
        {
            const float a = float(Random() % 6283) * 0.001f;
            const float r = 8.0f + float(Random() % 3200) * 0.01f;
            const Vector3 at = m_Centre + Vector3{r * std::sin(a), 0.0f, r * std::cos(a)};
            const int32_t type = kCreatureTypes[i % 6];
            Character* c = m_Game->SpawnCreature(at, float(Random() % 360), type, 0, 0);
            if (c == nullptr)
            {
                Fail(Format("a creature of type %d did not spawn", type));
                return false;
            }
            c->Set("AIType", SValue::FromInt(kAITypes[(i + i / 6) % 6]));
        }
        return true;
    }

    // Where the game files its effect templates: under the user-data manager, as the user-data
    // definitions declare them (the entity template manager keeps the actor templates only).
    static ResourceManager* EffectTemplates()
    {
        return dynamic_cast<ResourceManager*>(Plugins::Get("UserDataManager"));
    }

    // One template: a particle system, a point light of 3 units and a sound (m_Parts after the call).
    Resource* MakeTemplate(ResourceManager* templates, const char* name, float lifeTime)
    {
        auto* particles = dynamic_cast<ResourceManager*>(Plugins::Get("ParticleManager"));
        auto* lights = dynamic_cast<ResourceManager*>(Plugins::Get("LightManager"));
        auto* sounds = dynamic_cast<ResourceManager*>(Plugins::Get("SoundManager"));
        if (particles == nullptr || lights == nullptr || sounds == nullptr)
        {
            const char* missing = particles == nullptr ? "ParticleManager"
                                  : lights == nullptr  ? "LightManager"
                                                       : "SoundManager";
            std::fprintf(stderr, "effect template %s: no %s\n", name, missing);
            return nullptr;
        }
        Resource* made = templates->CreateResource("EffectEntityTemplate", name);
        if (made == nullptr)
        {
            std::fprintf(stderr, "effect template %s: the manager makes no \"EffectEntityTemplate\"\n", name);
            return nullptr;
        }
        made->Set("LifeTime", SValue::FromFloat(lifeTime));
        Resource* system = particles->CreateResource("ShaderParticle", Format("%s/Particles", name));
        system->Set("NumParticles", SValue::FromInt(32));
        Resource* light = lights->CreateResource("Light", Format("%s/Light", name));
        light->Set("Type", SValue::FromInt(LIGHT_POINT)); // a light of its surroundings, not a sun
        light->Set("Color", SValue::FromVector3(Vector3{1.0f, 0.6f, 0.2f}));
        light->Set("Range", SValue::FromFloat(3.0f));
        Resource* sound = sounds->CreateResource("Sound", Format("%s/Sound", name));
        Resource* parts[] = {system, light, sound};
        for (uint32_t r = 0; r < 3; ++r)
            made->Set("Resource", SValue::FromObject(parts[r]), r);
        m_Parts.assign(std::begin(parts), std::end(parts));
        return made;
    }

    // Fires, torches and glows over the fight: 2,000 lasting effects of one template.
    bool AddEffects()
    {
        ResourceManager* templates = EffectTemplates();
        Resource* glow = templates != nullptr ? MakeTemplate(templates, "FrameGlow", 1.0e6f) : nullptr;
        if (glow == nullptr)
        {
            Fail("the effect template could not be made");
            return false;
        }
        m_Resources = m_Parts; // loaded before the measure: its effects live from the start
        for (int i = 0; i < kEffects; ++i)
        {
            EffectEntity* effect = SpawnEffect(glow, "FX/FrameGlow");
            if (effect == nullptr)
            {
                Fail("an effect did not spawn");
                return false;
            }
            effect->SetPosValue(m_Centre + Vector3{float(i % 50) - 25.0f, 1.0f, float(i / 50) - 20.0f});
        }
        return true;
    }

    // Fences on hot ground: their burn step lights the points of their burn path.
    bool AddBurningProps()
    {
        auto* paths = dynamic_cast<ResourceManager*>(Plugins::Get("PathManager"));
        auto* materials = dynamic_cast<ResourceManager*>(Plugins::Get("MaterialManager"));
        auto* path = paths != nullptr ? dynamic_cast<Path*>(paths->CreateResource("Path", "Frame/Fence")) : nullptr;
        Resource* burned = materials != nullptr ? materials->CreateResource("Material", "Frame/Burned") : nullptr;
        ResourceManager* templates = EffectTemplates();
        // The fire a lit burn point spawns (the game's own "FX/MapActorFire" is not in the
        // demo's data); each flame lives 5 to 10 seconds, then spreads.
        Resource* fire = templates != nullptr ? MakeTemplate(templates, "FrameFire", 1.0e6f) : nullptr;
        if (path == nullptr || burned == nullptr || fire == nullptr)
        {
            Fail("the props' burn path could not be made");
            return false;
        }
        path->SetPoints(KeystoneBench::FenceBurnPoints());
        MapActor::SetFireTemplateOverride(fire);
        for (int i = 0; i < kBurningProps; ++i)
        {
            const Vector3 at = m_Centre + Vector3{-45.0f + 9.0f * float(i % 10), 0.0f, -45.0f + 18.0f * float(i / 10)};
            MapActor* prop = KeystoneBench::MakeFence(at, path, burned);
            prop->SetName(Format("FrameFence%d", i));
            m_Scene->AddObject(prop);
            m_Props.push_back(prop);
            if (uint8_t* cell = BurnGrid::GetBurnGridCell(at.x, at.z))
                *cell = 125;
        }
        return true;
    }

    bool AreResourcesLoaded() const
    {
        for (Resource* resource : m_Resources)
        {
            if (!resource->IsLoaded())
                return false;
        }
        return true;
    }

    // The creatures and players in the scene now (a character that died and left is gone from
    // it, so no pointer is kept from one frame to the next); all of them are kept at full
    // health, so that the fight keeps its size.
    void Gather()
    {
        m_Creatures.clear();
        m_Players.clear();
        for (int& n : m_TypeCounts)
            n = 0;
        for (Entity* e : m_Scene->GetObjects())
        {
            auto* c = dynamic_cast<Character*>(e);
            if (c == nullptr || c->IsDeleted() || c->IsDead())
                continue;
            if (c->GetHealth() < kHealth * 0.5f)
                c->Set("Health", SValue::FromFloat(kHealth));
            if (dynamic_cast<Player*>(c) != nullptr)
                m_Players.push_back(c);
            else if (const int kind = KindOf(c->GetCreatureType()); kind >= 0)
            {
                m_Creatures.push_back(c);
                ++m_TypeCounts[kind];
            }
        }
    }

    // The players turn to the nearest creature and fire.
    void Aim()
    {
        for (Character* hero : m_Players)
        {
            const Vector2 p = hero->GetGroundPos();
            Vector2 best{0.0f, 1.0f};
            float bestD2 = 1e30f;
            for (Character* c : m_Creatures)
            {
                const Vector2 d = c->GetGroundPos() - p;
                const float d2 = d.x * d.x + d.y * d.y;
                if (d2 < bestD2 && d2 > 1e-6f)
                {
                    bestD2 = d2;
                    best = d;
                }
            }
            CharacterActions& actions = hero->GetActions();
            actions.moveDirection = Vector2{};
            actions.facing = best;
            if (auto* player = dynamic_cast<Player*>(hero))
                player->SetTargetPos(Vector3{best.x, 0.0f, best.y});
            ActionParam param;
            param.SetFloat(0, hero->GetYaw());
            Resource* weapon = hero->GetWeaponResource();
            param.SetInt(1, weapon != nullptr ? weapon->Get("NetworkID").ToInt() : 0);
            actions.Request(CharacterActions::ACTION_SHOOT, &param);
        }
    }

    // What is in the world after a frame.
    void Count()
    {
        const int creatures = int(m_Creatures.size());
        m_FewestCreatures = std::min(m_FewestCreatures, creatures);
        for (std::size_t k = 0; k < std::size(kTypeKinds); ++k)
            m_FewestOfType[k] = std::min(m_FewestOfType[k], m_TypeCounts[k]);
        int effects = 0, homing = 0;
        for (Entity* e : m_Scene->GetVolatileObjects())
        {
            if (dynamic_cast<MeshBullet*>(e) != nullptr)
                ++homing;
            else if (dynamic_cast<EffectEntity*>(e) != nullptr)
                ++effects;
        }
        m_FewestEffects = std::min(m_FewestEffects, effects);
        m_MostHoming = std::max(m_MostHoming, homing);
        int shots = 0;
        if (auto* manager = dynamic_cast<ShootManager*>(Plugins::Get("ShootManager")))
        {
            for (uint32_t slot = 0; slot < ShootManager::kBulletCount; ++slot)
                shots += manager->IsBulletLive(slot) ? 1 : 0;
        }
        m_MostShots = std::max(m_MostShots, shots);
    }

public:
    int CountBurning() const
    {
        int burning = 0;
        for (MapActor* prop : m_Props)
            burning += prop->IsBurnPointLit(0) || prop->IsFullyBurned() ? 1 : 0;
        return burning;
    }

private:

    fs::path m_Previous;
    fs::path m_Folder;
    EngineState m_State;
    Game* m_Game = nullptr;
    Scene* m_Scene = nullptr;
    Vector3 m_Centre;
    Resource* m_Seeker = nullptr;
    bool m_Ready = false;
    std::string m_Error = "the game did not start";
    std::vector<Character*> m_Players;
    std::vector<Character*> m_Creatures;
    std::vector<MapActor*> m_Props;
    std::vector<Resource*> m_Resources;
    std::vector<Resource*> m_Parts;
    std::map<int32_t, Vector3> m_Places; // by network id
    std::vector<std::string> m_StepNames;
    std::vector<double> m_PluginWall;
    std::vector<double> m_PluginMarked;
    int m_FewestCreatures = 0;
    int m_TypeCounts[std::size(kTypeKinds)] = {};
    int m_FewestOfType[std::size(kTypeKinds)] = {};
    int m_FewestEffects = 0;
    int m_MostShots = 0;
    int m_MostHoming = 0;
    std::size_t m_Draws = 0;
};

// The world lives across the repetitions (starting the game and loading the level take seconds)
// and ends before the program does.
std::unique_ptr<FrameWorld> g_World;
FrameWorld::Spent g_Spent;

void BM_WholeFrame(benchmark::State& state)
{
    if (g_World == nullptr)
        g_World = std::make_unique<FrameWorld>();
    FrameWorld& world = *g_World;
    if (!world.IsReady())
    {
        state.SkipWithError(world.GetError().c_str());
        return;
    }
    world.ResetCounts();
    KeystoneBench::FrameTimes frames;
    double process = 0.0;
    for (auto _ : state)
    {
        const double processStart = KeystoneBench::ProcessSeconds();
        const double spent = world.Frame(nullptr);
        process += KeystoneBench::ProcessSeconds() - processStart;
        state.SetIterationTime(spent);
        frames.Add(spent);
    }
    frames.Report(state);
    // Every thread's processor time over the frame, for reading beside the main thread's: what
    // loader, shader and job threads did meanwhile.
    state.counters["process_ms"] =
        process * 1e3 / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const int moved = world.CountMoved();
    state.counters["moved"] = double(moved);
    state.counters["shots"] = double(world.GetMostShots());
    state.counters["homing"] = double(world.GetMostHoming());
    state.counters["effects"] = double(world.GetFewestEffects());
    state.counters["burning"] = double(world.CountBurning());
    state.counters["draws"] = double(world.GetDraws()) / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const std::string shortfall = world.Shortfall();
    if (!shortfall.empty())
        state.SkipWithError(shortfall.c_str());
    else if (moved == 0)
        state.SkipWithError("no creature moved");
}

BENCHMARK(BM_WholeFrame)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kMeasuredFrames)
    ->Repetitions(KeystoneBench::kMinRepetitions)
    ->UseManualTime();

// Each step's share of frames played after the measure, and the plugins outside the named
// steps, on the shares' clock: a plugin's seconds less those of the marked steps that ran inside
// it, and the marked steps' seconds to their own step.
void PrintShares()
{
    if (g_World == nullptr || !g_World->IsReady())
        return;
    UseFrameBenchClock();
    FrameSteps::SetEnabled(true);
    for (int i = 0; i < kMeasuredFrames; ++i)
        g_World->Frame(&g_Spent);
    FrameSteps::SetEnabled(false);
    std::map<std::string, double> rest = g_Spent.wall;
    double total = 0.0;
    for (auto& [plugin, seconds] : rest)
    {
        total += seconds;
        seconds -= std::min(g_Spent.marked[plugin], seconds);
    }
    if (total <= 0.0)
        return;
    std::printf("\nShares of the frame (%zu plugins updated):\n", g_Spent.wall.size());
    for (const Step& step : Steps())
    {
        double seconds = step.marked != nullptr ? FrameSteps::GetSeconds(step.marked) : 0.0;
        for (const char* plugin : step.plugins)
        {
            auto found = rest.find(plugin);
            if (found != rest.end())
            {
                seconds += found->second;
                rest.erase(found);
            }
        }
        std::printf("  %-64s %5.1f %%\n", step.name, 100.0 * seconds / total);
    }
    double other = 0.0;
    std::vector<std::pair<double, std::string>> largest;
    for (const auto& [plugin, seconds] : rest)
    {
        other += seconds;
        largest.emplace_back(seconds, plugin);
    }
    std::sort(largest.rbegin(), largest.rend());
    std::string names;
    for (std::size_t i = 0; i < largest.size() && i < 4; ++i)
        names += Format("%s%s %.1f %%", i == 0 ? "" : ", ", largest[i].second.c_str(), 100.0 * largest[i].first / total);
    std::printf("  %-64s %5.1f %% (%s)\n", "the rest", 100.0 * other / total, names.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const int status = KeystoneBench::RunAndReport(
        argc, argv,
        {.frames = {{"whole frame: demo level, 300 creatures, 4 players firing, 2,000 effects", "BM_WholeFrame",
                     kP95LimitMs, kMedianLimitMs}}});
    PrintShares();
    g_World.reset();
    FrameSteps::SetClock(nullptr);
    return status;
}
