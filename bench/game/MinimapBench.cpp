// One frame of the minimap at 1920 x 1080 with its screen-edge indicators: the map picture, 60
// pickups, 40 survival enemies, four players and the markers of three running objectives (nine),
// then twelve indicators over the screen (three teammates and nine objective targets, six of them
// with health bars). Against it, the same vertices in the same batches sent straight to the
// immediate renderer (recorded from one drawing of the panel), on the API-free renderer.
//
// Limits: at most 1.0 ms of processor time a frame; within 2 times the straight batches; the
// icons in one draw and the indicators in three (a draw count per frame, checked as counters).
#include "bench/support/BenchGameWorld.h"
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Renderer.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/scene/GameCamera.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/actors/Character.h"
#include "game/flow/Game.h"
#include "game/flow/Objective.h"
#include "game/flow/ObjectiveSystem.h"
#include "game/flow/SurvivalSystem.h"
#include "game/frontend/GUIMinimap.h"
#include "game/map/Map.h"
#include "game/map/MapActor.h"
#include "game/map/Pickup.h"

using namespace Keystone;

namespace
{

constexpr double kFrameLimitMs = 1.0;
constexpr double kRatioLimit = 2.0;

// The API-free renderer, noting each draw's vertices while it records (the straight side replays
// them) and counting draws.
class MinimapBenchRenderer : public Renderer
{
    KS_PLUGIN_CLASS(MinimapBenchRenderer, "Renderer")

public:
    struct Batch
    {
        int32_t primitive = 0;
        BaseTexture* texture = nullptr;
        std::vector<ImmediateRenderer::Vertex> vertices;
    };

    void Draw(uint32_t vertexCount, uint32_t) override
    {
        ++draws;
        if (!recording)
            return;
        const ImmediateRenderer* immediate = ImmediateRenderer::Get();
        Batch batch;
        batch.primitive = GetState().primitiveType;
        batch.texture = GetState().textures[0];
        batch.vertices.assign(immediate->GetStaging(), immediate->GetStaging() + vertexCount);
        batches.push_back(std::move(batch));
    }

    bool recording = false;
    int draws = 0;
    std::vector<Batch> batches;
};

class MinimapWorld
{
public:
    MinimapWorld() : m_World("minimap")
    {
        Map::SetNavGridHooks({[](const char*) { return false; }, [] {}, [] {}});
        m_World.AddGame();
        m_World.AddMap();
        Plugins* root = m_World.Root();
        CreatePlugin<Renderer>(root);
        m_Renderer = CreatePlugin<MinimapBenchRenderer>(root);
        // Textures by name (the map's picture, the panel's frame and icons; their files are not
        // there, so the quads go untextured, as on a device that has not loaded them yet).
        CreatePlugin<Texture>(CreatePlugin<TextureManager>(root));
        CreatePlugin<Character>(root);
        CreatePlugin<MapActor>(root);
        CreatePlugin<PickupeableActor>(root);
        CreatePlugin<Objective>(root);
        CreatePlugin<SurvivalSystem>(root);
        m_Objectives = CreatePlugin<ObjectiveSystem>(root);
        CreatePlugin<GameCamera>(m_World.Scenes());
        std::filesystem::create_directories(m_World.BaseFolder() / "scripts");
        std::ofstream(m_World.BaseFolder() / "scripts" / "survival_system.script")
            << "Survival = {} function Survival.Initialize(n) end";
        m_World.Start(0);
        m_World.EnterGame(1.0f / 60.0f);
        m_Renderer->SetAppliedWindowState(1920, 1080, 0, false);
        Game* game = m_World.GetGame();

        Add("Map", "Map", Vector3{});
        m_Survival = static_cast<SurvivalSystem*>(Add("SurvivalSystem", "Survival", Vector3{}));
        auto* camera = static_cast<GameCamera*>(Add("GameCamera", "GameCam", Vector3{0, 30, -30}));
        Frames(2);
        game->SetGameCamera(camera);
        camera->Update();
        for (int i = 0; i < 4; ++i)
        {
            auto* c = static_cast<Character*>(Add("Character", Format("Player%d", i), Vector3{float(i) * 40.0f, 0, 15}));
            c->SetCreatureType(96 + i);
            c->Set("TeamID", SValue::FromInt(1));
            PlayerSlot& slot = game->GetPlayerSlot(i);
            slot.character = c;
            slot.characterType = 96 + i;
            slot.team = 1;
        }
        game->CountPlayers();
        for (int i = 0; i < 40; ++i)
        {
            auto* c = static_cast<Character*>(
                Add("Character", Format("Enemy%d", i), Vector3{float(i % 8) * 12.0f - 40.0f, 0, float(i / 8) * 30.0f}));
            c->SetCreatureType(5);
            c->SetSurvivalCreature(true);
        }
        for (int i = 0; i < 60; ++i)
        {
            Entity* pickup = Add("PickupeableActor", Format("Pickup%d", i),
                                 Vector3{float(i % 10) * 20.0f - 90.0f, 0, float(i / 10) * 25.0f - 60.0f});
            pickup->Set("ItemType", SValue::FromInt(i % 3 == 0 ? 7 : 1));
        }
        std::vector<std::string> targets;
        for (int i = 0; i < 6; ++i)
        {
            Entity* prop = Add("MapActor", Format("Prop%d", i), Vector3{float(i) * 150.0f - 300.0f, 0, 400.0f});
            prop->Set("InitialHealth", SValue::FromFloat(100.0f));
            targets.push_back(prop->GetName().c_str());
        }
        for (int i = 0; i < 3; ++i)
            Add("Entity", Format("Area%d", i), Vector3{-400.0f, 0, float(i) * 100.0f});
        AddObjective("Destroy", OBJECTIVE_DESTROY, "MapActors", {targets[0], targets[1], targets[2], targets[3]});
        AddObjective("Protect", OBJECTIVE_PROTECT, "MapActors", {targets[4], targets[5]});
        AddObjective("Hold", OBJECTIVE_HOLD_AREA, "Areas", {"Area0", "Area1", "Area2"});
        Frames(2);
        m_Objectives->SelectObjectives();
        for (Objective* o : m_Added)
            o->SetEnabled(true);

        m_Screen = new GUIScreen("Screen");
        auto* area = new GUIBase("Game GUI");
        area->m_Size = Vector2{1920.0f, 1080.0f};
        m_Screen->AddChild(area);
        m_Panel = new GUIMinimap("Minimap");
        area->AddChild(m_Panel);
        m_Screen->Update();

        // One drawing recorded for the straight side.
        m_Renderer->recording = true;
        m_Panel->Draw();
        m_Renderer->recording = false;
    }

    ~MinimapWorld()
    {
        delete m_Screen;
        m_World.GetGame()->SetGameCamera(nullptr);
        Map::SetNavGridHooks(Map::DefaultNavGridHooks());
    }

    // The panel's frame; the draws it made.
    int Frame()
    {
        const int before = m_Renderer->draws;
        m_Panel->Draw();
        return m_Renderer->draws - before;
    }

    // The recorded batches sent straight to the immediate renderer; the draws made.
    int Straight()
    {
        ImmediateRenderer* immediate = ImmediateRenderer::Get();
        const uint8_t* shifts = m_Renderer->GetColorShifts(); // red, green, blue, alpha
        const auto channel = [](uint32_t packed, uint8_t shift) { return float((packed >> shift) & 255u) / 255.0f; };
        const int before = m_Renderer->draws;
        for (const MinimapBenchRenderer::Batch& batch : m_Renderer->batches)
        {
            m_Renderer->SetTexture(0, batch.texture);
            immediate->Begin(batch.primitive);
            for (const ImmediateRenderer::Vertex& v : batch.vertices)
            {
                immediate->Color(channel(v.color, shifts[0]), channel(v.color, shifts[1]), channel(v.color, shifts[2]),
                                 channel(v.color, shifts[3]));
                immediate->TexCoord0(v.u0, v.v0);
                immediate->Vertex3(v.x, v.y, v.z);
            }
            immediate->End();
        }
        return m_Renderer->draws - before;
    }

    std::size_t RecordedVertices() const
    {
        std::size_t count = 0;
        for (const auto& batch : m_Renderer->batches)
            count += batch.vertices.size();
        return count;
    }
    std::size_t RecordedBatches() const { return m_Renderer->batches.size(); }

private:
    Entity* Add(const char* key, const std::string& name, const Vector3& pos)
    {
        auto* entity = static_cast<Entity*>(CreateByClassKey(key));
        entity->SetName(name.c_str());
        entity->SetPosValue(pos);
        m_World.MainScene()->AddObject(entity);
        return entity;
    }

    void AddObjective(const char* name, int32_t type, const char* links, const std::vector<std::string>& names)
    {
        auto* o = static_cast<Objective*>(CreateByClassKey("Objective"));
        o->SetName(name);
        o->Set("ObjectiveType", SValue::FromInt(type));
        o->Set("Order", SValue::FromInt(int32_t(m_Added.size()) + 1));
        o->Set("Primary", SValue::FromBool(true));
        o->Set("StayTime", SValue::FromFloat(1e9f));
        o->Set("Time", SValue::FromFloat(1e9f));
        o->Set("NetworkID", SValue::FromInt(2000 + int32_t(m_Added.size())));
        for (std::size_t i = 0; i < names.size(); ++i)
            o->Set(links, SValue::FromString(names[i].c_str()), uint32_t(i));
        m_World.MainScene()->AddObject(o);
        m_Added.push_back(o);
    }

    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            m_World.Loader()->Update();
            m_World.Scenes()->Update();
        }
    }

    KeystoneBench::BenchGameWorld m_World;
    MinimapBenchRenderer* m_Renderer = nullptr;
    ObjectiveSystem* m_Objectives = nullptr;
    SurvivalSystem* m_Survival = nullptr;
    std::vector<Objective*> m_Added;
    GUIScreen* m_Screen = nullptr;
    GUIMinimap* m_Panel = nullptr;
};

void BM_MinimapFrame(benchmark::State& state)
{
    MinimapWorld world;
    int ours = 0;
    int straight = 0;
    KeystoneBench::MeasurePair(
        state, [&] { ours = world.Frame(); }, [&] { straight = world.Straight(); });
    state.counters[KeystoneBench::kOursWork] = double(ours);
    state.counters[KeystoneBench::kBaselineWork] = double(straight);
    state.counters["draws"] = double(ours);
    state.counters["vertices"] = double(world.RecordedVertices());
    state.counters["batches"] = double(world.RecordedBatches());
}

BENCHMARK(BM_MinimapFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    // Draws a frame: the map strip, the icons, the indicators' icons, arrows and bars, the frame.
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {{"minimap and indicators / the same batches sent straight", "BM_MinimapFrame", "ratio",
                       kRatioLimit},
                      {"draws a frame (strip, icons, 3 indicator batches, frame)", "BM_MinimapFrame", "draws", 6.0,
                       "draws"}},
         .frames = {{"minimap and 12 indicators at 1920 x 1080", "BM_MinimapFrame", kFrameLimitMs}}});
}
