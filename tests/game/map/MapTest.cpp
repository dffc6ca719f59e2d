#include <gtest/gtest.h>

#include "engine/kernel/Format.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/ColorCorrection.h"
#include "engine/render/image/TextureImage.h"
#include "engine/render/texture/DynamicTextures.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/scene/Camera.h"
#include "game/ai/NavGrid.h"
#include "game/map/Map.h"
#include "game/net/NetworkManager.h"
#include "game/render/FiredPostProcess.h"
#include "game/render/RendererTundra.h"
#include "tests/game/map/TerrainTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{

class MapTest : public PluginTreeFixture
{
protected:
    void SetUp() override
    {
        Map::ClearRegistry();
        network = tree.Create<NetworkManager>();
        tree.Create<GameActor>();
        tree.Create<Map>();
        tree.Start();
    }
    void TearDown() override
    {
        Map::ClearRegistry();
        for (GameActor* actor : actors)
            actor->Delete();
        PluginTreeFixture::TearDown();
    }
    GameActor* MakeActor(const char* name, int32_t id)
    {
        auto* actor = dynamic_cast<GameActor*>(CreateByClassKey("GameActor"));
        actor->SetName(name);
        actor->SetNetworkID(id);
        actors.push_back(actor);
        return actor;
    }

    NetworkManager* network = nullptr;
    std::vector<GameActor*> actors;
};

TEST_F(MapTest, ADuplicatedIdIsLoggedAndBothStayListed)
{
    LogCapture log;
    GameActor* first = MakeActor("Barrel", 4);
    GameActor* second = MakeActor("Crate", 4);
    EXPECT_TRUE(Map::RegisterGameActor(first));
    EXPECT_TRUE(Map::RegisterGameActor(first)); // the same actor again changes nothing
    EXPECT_FALSE(Map::RegisterGameActor(second));
    EXPECT_TRUE(log.Contains("Keystone::Map::RegisterGameActor(1236)->FATAL ERROR: Duplicated network id 4 (Barrel - Crate)"));
    // The newer actor wins the id; the older one is still listed (restarted and stopped with the rest).
    EXPECT_EQ(Map::CopyGameActors(), (std::vector<GameActor*>{first, second}));
    EXPECT_EQ(Map::FindGameActor(4), second);
}

TEST_F(MapTest, ActorsWithoutAnIdTakeTheNextOne)
{
    network->SetNextNetworkID(10);
    GameActor* actor = MakeActor("Crate", 0);
    EXPECT_TRUE(Map::RegisterGameActor(actor));
    EXPECT_EQ(actor->GetNetworkID(), 10);
    EXPECT_EQ(network->GetNextNetworkID(), 11u);
}

// While a scene loads, the loader thread reads the level's ids as the main thread joins the actors
// read so far: an actor without an id waits, listed, until the load is over and then takes the
// next id above every level id read, in the order the actors joined; one that leaves meanwhile
// takes none.
TEST_F(MapTest, ActorsWithoutAnIdJoiningDuringASceneLoadAreNumberedInOrderAfterIt)
{
    Plugins* root = Plugins::GetRoot();
    ASSERT_NE(root, nullptr);
    network->SetNextNetworkID(1);
    root->BeginSceneLoad();
    GameActor* crate = MakeActor("Crate", 0);
    GameActor* gone = MakeActor("Gone", 0);
    GameActor* barrel = MakeActor("Barrel", 0);
    EXPECT_TRUE(Map::RegisterGameActor(crate));
    EXPECT_TRUE(Map::RegisterGameActor(gone));
    EXPECT_TRUE(Map::RegisterGameActor(barrel));
    EXPECT_EQ(crate->GetNetworkID(), 0);
    EXPECT_EQ(barrel->GetNetworkID(), 0);
    EXPECT_EQ(Map::CopyGameActors(), (std::vector<GameActor*>{crate, gone, barrel}));
    Map::UnregisterGameActor(gone);
    GameActor* spawner = MakeActor("Spawner", 40); // read later in the level's file
    EXPECT_TRUE(Map::RegisterGameActor(spawner));
    Map::NumberWaitingActors(); // still loading: nothing yet
    EXPECT_EQ(crate->GetNetworkID(), 0);
    root->EndSceneLoad();
    Map::NumberWaitingActors();
    EXPECT_EQ(crate->GetNetworkID(), 41);
    EXPECT_EQ(barrel->GetNetworkID(), 42);
    EXPECT_EQ(gone->GetNetworkID(), 0);
    EXPECT_EQ(Map::FindGameActor(41), crate);
    EXPECT_EQ(Map::FindGameActor(42), barrel);
    EXPECT_EQ(network->GetNextNetworkID(), 43u);
}

// The first registration after the load numbers the waiting actors before itself.
TEST_F(MapTest, TheFirstRegistrationAfterALoadNumbersTheWaitingActorsFirst)
{
    Plugins* root = Plugins::GetRoot();
    ASSERT_NE(root, nullptr);
    network->SetNextNetworkID(20);
    root->BeginSceneLoad();
    GameActor* crate = MakeActor("Crate", 0);
    EXPECT_TRUE(Map::RegisterGameActor(crate));
    root->EndSceneLoad();
    GameActor* later = MakeActor("Later", 0);
    EXPECT_TRUE(Map::RegisterGameActor(later));
    EXPECT_EQ(crate->GetNetworkID(), 20);
    EXPECT_EQ(later->GetNetworkID(), 21);
}

TEST_F(MapTest, UnregisteringFreesTheIdEvenAfterTheActorChangedIt)
{
    GameActor* actor = MakeActor("Crate", 3);
    Map::RegisterGameActor(actor);
    actor->SetNetworkID(8);
    Map::UnregisterGameActor(actor);
    EXPECT_TRUE(Map::CopyGameActors().empty());
    EXPECT_EQ(Map::FindGameActor(3), nullptr);
    GameActor* other = MakeActor("Barrel", 3);
    EXPECT_TRUE(Map::RegisterGameActor(other));
}

TEST_F(MapTest, ActorsJoinTheMapsRegistryThroughTheirInterface)
{
    EXPECT_NE(IGameActorRegistry::Get(), nullptr); // installed by the map's class
    GameActor* actor = MakeActor("Crate", 2);
    EXPECT_TRUE(IGameActorRegistry::Get()->RegisterGameActor(actor));
    EXPECT_EQ(Map::FindGameActor(2), actor);
    IGameActorRegistry::Get()->UnregisterGameActor(actor);
    EXPECT_EQ(Map::FindGameActor(2), nullptr);
}

} // namespace Keystone::Test

// ---------------------------------------------------------------------------------------------
// The level actor

namespace Keystone::Test
{

namespace
{
std::vector<std::string> g_NavEvents;
bool LoadNav(const char* scene)
{
    g_NavEvents.push_back(std::string("load ") + scene);
    return true;
}
void ResetNavSearch()
{
    g_NavEvents.push_back("reset");
}
void SpendPathBudget()
{
    g_NavEvents.push_back("budget");
}

// A terrain material with its four layer colours.
class LayeredMaterial : public Material
{
    KS_PLUGIN_CLASS(LayeredMaterial, "LayeredMaterial")
    KS_PROTOTYPE(LayeredMaterial)

public:
    void Declare(const char* key) override
    {
        Material::Declare(key);
        Declarator d(this, key);
        d.Attr("FixedColors", &LayeredMaterial::m_FixedColors, Vector4{1, 1, 1, 1});
    }
    Vector4 m_FixedColors[4];
};

// An actor that notes, when restarted, whether physics was on.
class PhysicsWitness : public GameActor
{
    KS_PLUGIN_CLASS(PhysicsWitness, "PhysicsWitness")
    KS_PROTOTYPE(PhysicsWitness)

public:
    void Restart() override
    {
        g_NavEvents.push_back(PhysicManager::Get()->IsEnabled() ? "restart with physics"
                                                                : "restart without physics");
    }
};
} // namespace

class MapLevelTest : public TerrainFixture
{
protected:
    void CreateMorePlugins() override
    {
        TerrainFixture::CreateMorePlugins();
        textures = CreatePlugin<TextureManager>(root);
        CreatePlugin<Camera>(sceneManager);
        CreatePlugin<PhysicsWitness>(root);
        post = CreatePlugin<FiredPostProcess>(root);
        CreatePlugin<LayeredMaterial>(materials);
        CreatePlugin<ColorCorrection>(userData);
    }
    void SetUp() override
    {
        g_NavEvents.clear();
        Map::SetNavGridHooks({&LoadNav, &ResetNavSearch, &SpendPathBudget});
        TerrainFixture::SetUp();
    }
    void TearDown() override
    {
        if (game != nullptr)
            game->SetGameCamera(nullptr);
        TerrainFixture::TearDown();
        Map::SetNavGridHooks(Map::DefaultNavGridHooks());
    }
    Map* AddMap(const char* name)
    {
        Map* map = Make<Map>("Map", name);
        scene->AddObject(map);
        Frame();
        return map;
    }
    Camera* MakeGameCamera(float zFar)
    {
        auto* camera = Join<Camera>("Camera", "GameCam");
        camera->SetzFarValue(zFar);
        game->SetGameCamera(camera);
        return camera;
    }

    TextureManager* textures = nullptr;
    FiredPostProcess* post = nullptr;
};

TEST_F(MapLevelTest, SizeAndBlockSizeAreKeptInRange)
{
    Map* map = Make<Map>("Map", "Level");
    maps.push_back(map);
    map->Set("Size", SValue::FromVector2({10, 5000}));
    EXPECT_EQ(map->GetTerrainSize(), (Vector2{32, 1024}));
    map->Set("Size", SValue::FromVector2({32, 1024}));
    EXPECT_EQ(map->GetTerrainSize(), (Vector2{32, 1024}));
    LogCapture log;
    const std::pair<int32_t, int32_t> blocks[] = {{1, 4}, {500, 128}, {32, 32}, {12, 8}};
    for (const auto& [requested, stored] : blocks)
    {
        map->Set("BlockSize", SValue::FromInt(requested));
        EXPECT_EQ(map->Get("BlockSize").AsInt(), stored) << requested;
    }
    EXPECT_TRUE(log.Contains("Block size 12 is not a power of two: 8 is used"));
    EXPECT_FALSE(log.Contains("Block size 500"));
    map->Set("MakeMinimap", SValue::FromBool(true));
    EXPECT_FALSE(map->Get("MakeMinimap").AsBool());
    // Values as a scene file gives them: text.
    map->Set("Size", SValue::FromString(SValue::FromVector2({100, 5000}).ToSaveString().c_str()));
    EXPECT_EQ(map->GetTerrainSize(), (Vector2{100, 1024}));
    map->Set("BlockSize", SValue::FromString("64"));
    EXPECT_EQ(map->GetBlockSize(), 64);
    map->Set("FogParams", SValue::FromString(SValue::FromVector2({120, 360}).ToSaveString().c_str()));
    EXPECT_EQ(map->GetFogParams(), (Vector2{120, 360}));
    EXPECT_STREQ(map->GetDescription(), "Map Entity");
    // The entity settings that mean nothing for a map are not in its table.
    EXPECT_EQ(Scriptable::FindAttribute(map, "Pos"), nullptr);
    EXPECT_EQ(Scriptable::FindAttribute(map, "OnUpdate"), nullptr);
    EXPECT_NE(Scriptable::FindAttribute(map, "WaterLevel"), nullptr);
    EXPECT_EQ(map->Get("WaterLevel").AsFloat(), -1.0f);
}

TEST_F(MapLevelTest, TheFarPlaneEasesTowardsItsTargetAndTheFogFollows)
{
    Map* map = AddMap("Level");
    ASSERT_TRUE(map->IsActiveLevel());
    Camera* camera = MakeGameCamera(100.0f);
    map->Set("OverrideFarPlane", SValue::FromFloat(0.0f)); // stands for 400
    map->Update();
    EXPECT_FLOAT_EQ(camera->GetZFar(), 130.0f);
    map->Update();
    EXPECT_FLOAT_EQ(camera->GetZFar(), 157.0f);
    map->Set("OverrideFarPlane", SValue::FromFloat(300.0f));
    camera->SetzFarValue(300.0f);
    map->Set("FogParams", SValue::FromVector2({200, 400}));
    map->Update();
    EXPECT_FLOAT_EQ(camera->GetZFar(), 300.0f);
    EXPECT_FLOAT_EQ(renderer->GetFogOptions().y, 270.0f);
    EXPECT_FLOAT_EQ(renderer->GetFogOptions().x, 135.0f);
    // A fog end at or below 0 starts the fog where it ends (no division by it).
    map->Set("FogParams", SValue::FromVector2({50, -10}));
    map->Update();
    EXPECT_EQ(renderer->GetFogOptions().x, -10.0f);
    EXPECT_EQ(renderer->GetFogOptions().y, -10.0f);
    map->Set("FogParams", SValue::FromVector2({50, 0}));
    map->Update();
    EXPECT_EQ(renderer->GetFogOptions().x, 0.0f);
    // Under the loading screen it stands at its target at once, whatever frames came before.
    map->Set("OverrideFarPlane", SValue::FromFloat(0.0f));
    game->SetState(Game::GS_LOADING);
    map->Update();
    EXPECT_EQ(camera->GetZFar(), 400.0f);
    game->SetState(Game::GS_NONE);
}

TEST_F(MapLevelTest, ASecondMapStandsAsideButReloadsTheNavigationGrid)
{
    ASSERT_TRUE(scene->Save("farm"));
    const uint32_t counter = Map::GetMinimapCounter();
    Map* first = AddMap("Level");
    EXPECT_EQ(game->GetCurrentMap(), first);
    EXPECT_EQ(first->GetName(), "Map");
    EXPECT_TRUE(first->IsNavGridLoaded());
    EXPECT_NE(renderer->GetDefaultRenderScene(), nullptr);
    // Its minimap texture, named by the process-wide count.
    auto* minimap = dynamic_cast<ResourceInstance*>(first->GetMinimap());
    ASSERT_NE(minimap, nullptr);
    EXPECT_EQ(minimap->GetMaster()->GetName(), Format("_fjord/minimap_%u", counter));
    EXPECT_EQ(minimap->GetMaster()->Get("FileName").ToString(), "minimaps/farm.tga");
    EXPECT_FALSE(minimap->GetMaster()->IsStoreable());
    // The sun and the sky joined, never to be saved.
    Entity* sun = scene->FindObject("SunLight");
    ASSERT_NE(sun, nullptr);
    EXPECT_FALSE(sun->IsStoreable());
    EXPECT_NE(scene->FindObject("Sky"), nullptr);
    first->Set("LightAngle", SValue::FromVector2({0.5f, 0.0f}));
    EXPECT_EQ(sun->GetRot(), Map::SunRotation({0.5f, 0.0f}));

    g_NavEvents.clear();
    Map* second = Make<Map>("Map", "Other");
    scene->AddObject(second);
    EXPECT_FALSE(second->IsActiveLevel()); // not yet joined
    Frame();
    Frame(); // joined, stood aside, left and ended
    EXPECT_EQ(game->GetCurrentMap(), first);
    EXPECT_EQ(renderer->GetDefaultRenderScene()->GetObjectCount(), 1u); // the first map only
    EXPECT_EQ(scene->FindObject("Other"), nullptr);                     // it took itself out again
    EXPECT_EQ(g_NavEvents, (std::vector<std::string>{"load farm"}));
    EXPECT_EQ(Map::GetMinimapCounter(), counter + 1);

    // The next level's map counts on.
    scene->RemoveObject(first);
    Frame();
    EXPECT_EQ(game->GetCurrentMap(), nullptr);
    EXPECT_EQ(textures->FindResource(Format("_fjord/minimap_%u", counter)), nullptr);
    Map* next = AddMap("Next");
    auto* nextMinimap = dynamic_cast<ResourceInstance*>(next->GetMinimap());
    ASSERT_NE(nextMinimap, nullptr);
    EXPECT_EQ(nextMinimap->GetMaster()->GetName(), Format("_fjord/minimap_%u", counter + 1));
}

TEST_F(MapLevelTest, RestartRunsInItsOrder)
{
    Map* map = AddMap("Level");
    AddGameActor<PhysicsWitness>("PhysicsWitness", "Crate", 0);
    Map::AddEffectZone(EffectZone{});
    physics->Set("Enabled", SValue::FromBool(true));
    g_NavEvents.clear();
    map->Restart();
    EXPECT_EQ(g_NavEvents, (std::vector<std::string>{"budget", "restart without physics"}));
    EXPECT_TRUE(physics->IsEnabled());
    EXPECT_TRUE(Map::GetEffectZones().empty());
    // While a grid is loaded the path search's cache is reset every frame.
    g_NavEvents.clear();
    map->Update();
    EXPECT_EQ(g_NavEvents, (std::vector<std::string>{"reset"}));
}

// The map's own grid loading: the scene's file through the file system, or an open grid.
class MapNavGridTest : public MapLevelTest
{
protected:
    void SetUp() override
    {
        MapLevelTest::SetUp();
        Map::SetNavGridHooks(Map::DefaultNavGridHooks());
        NavGrid::Clear();
    }
    void TearDown() override
    {
        MapLevelTest::TearDown();
        NavGrid::Clear();
        NavGrid::SetScale(1.0f);
    }
};

TEST_F(MapNavGridTest, EnteringTheLevelLoadsTheScenesGrid)
{
    std::string cells(NavGrid::kCellCount, '\x03');
    cells[7 * 512 + 9] = char(NavGrid::kBlocked);
    WriteFile("navmaps/harbour.bin", cells);
    ASSERT_TRUE(scene->Save("harbour"));
    NavGrid::SetScale(2.0f); // a level always starts at one unit a cell
    Map* map = AddMap("Level");
    EXPECT_TRUE(map->IsNavGridLoaded());
    EXPECT_EQ(NavGrid::GetCellSize(), 1.0f);
    EXPECT_EQ(NavGrid::GetCellsPerUnit(), 1.0f);
    EXPECT_EQ(NavGrid::Cells()[0], 3);
    EXPECT_EQ(NavGrid::Cells()[7 * 512 + 9], NavGrid::kBlocked);
}

TEST_F(MapNavGridTest, ASceneWithoutAGridGetsAnOpenOneAndAWarning)
{
    ASSERT_TRUE(scene->Save("meadow"));
    NavGrid::Cells()[100] = 9; // left from an earlier level
    LogCapture log;
    Map* map = AddMap("Level");
    EXPECT_FALSE(map->IsNavGridLoaded());
    EXPECT_EQ(NavGrid::Cells()[100], 0);
    EXPECT_TRUE(log.Contains("meadow"));
}

TEST_F(MapLevelTest, ALevelScriptSetsFogAndWaterThenRestarts)
{
    Map* map = AddMap("Level");
    AddGameActor<PhysicsWitness>("PhysicsWitness", "Crate", 0);
    g_NavEvents.clear();
    scripts->RunNow("this.FogColor = Vector3(0.25, 0.5, 0.75)\n"
                    "this.FogParams = Vector2(50, 150)\n"
                    "this.EnableWater = true\n"
                    "this.WaterLevel = 2.5\n"
                    "this.Restart()\n",
                    map);
    EXPECT_EQ(renderer->GetFogColor(), (Vector4{0.25f, 0.5f, 0.75f, 0.0f}));
    EXPECT_EQ(map->GetFogParams(), (Vector2{50, 150}));
    EXPECT_TRUE(map->IsWaterEnabled());
    EXPECT_EQ(map->GetWaterLevel(), 2.5f);
    EXPECT_EQ(g_NavEvents, (std::vector<std::string>{"budget", "restart without physics"}));
}

TEST_F(MapLevelTest, TheMapDrawsByRenderStage)
{
    WriteHmap(HmapBytes(33, 33, [](uint32_t x, uint32_t) { return x < 16 ? -4.0f : 1.0f; }));
    Map* map = AddMap("Level");
    map->Set("Size", SValue::FromVector2({32, 32}));
    map->GetTerrain()->RequestReload();
    RunLoads();
    Frame();
    map->Update();
    ASSERT_EQ(map->GetTerrain()->GetDimX(), 32u);
    AddCamera();
    Frame();
    auto* water =
        dynamic_cast<RecordingWaterMaterial*>(materials->CreateResource("RecordingWaterMaterial", "Water"));
    water->Set("IsWater", SValue::FromBool(true));
    auto* ground =
        dynamic_cast<RecordingWaterMaterial*>(materials->CreateResource("RecordingWaterMaterial", "Ground"));
    map->Set("WaterMaterial", SValue::FromObject(water));
    map->Set("Material", SValue::FromObject(ground));
    map->Set("EnableWater", SValue::FromBool(true));
    auto* grass =
        dynamic_cast<RecordingGrassMaterial*>(materials->CreateResource("RecordingGrassMaterial", "Grass"));
    map->Set("GrassMaterial", SValue::FromObject(grass));
    RendererTundra::CullActiveTerrain();
    struct Case
    {
        uint32_t stage;
        int32_t pass;
        std::size_t groundDraws;
        std::size_t waterDraws;
        std::size_t grassDraws;
    };
    // Stage 1 draws the four blocks (copying the cull table); stage 8 of the colour pass the
    // water on the two low blocks; stage 2 of the colour pass the grass of the four blocks;
    // other stages and passes draw none of them.
    const Case cases[] = {
        {1, 1, 4, 0, 0}, {8, 1, 0, 2, 0}, {8, 2, 0, 0, 0}, {2, 1, 0, 0, 4}, {2, 2, 0, 0, 0}};
    for (const Case& c : cases)
    {
        ground->draws.clear();
        water->draws.clear();
        grass->draws.clear();
        RendererTundra::SetStage(c.stage, c.pass);
        map->Render();
        EXPECT_EQ(ground->draws.size(), c.groundDraws) << c.stage;
        EXPECT_EQ(water->draws.size(), c.waterDraws) << c.stage;
        EXPECT_EQ(grass->draws.size(), c.grassDraws) << c.stage;
    }
    RendererTundra::SetStage(0, 0);
    // One draw a visible block, its part the block's layer mask (1 when it has none).
    ground->draws.clear();
    RendererTundra::CullActiveTerrain();
    RendererTundra::SetStage(1, 1);
    map->Render();
    RendererTundra::SetStage(0, 0);
    ASSERT_EQ(ground->draws.size(), 4u);
    EXPECT_EQ(ground->draws[0].block, 0);
    EXPECT_EQ(ground->draws[0].part, 1);
    EXPECT_EQ(Map::GetTerrainHeight(-10.0f, 0.0f), -4.0f);
    EXPECT_EQ(Map::GetTerrainNormal(-10.0f, 0.0f), (Vector3{0, 1, 0}));
}

TEST_F(MapLevelTest, TheColourCorrectionFollowsTheActiveMapsPreset)
{
    const uint32_t before = post->GetColorCorrectionBuilds();
    Map* map = AddMap("Level"); // joining rebuilds it
    EXPECT_EQ(post->GetColorCorrectionBuilds(), before + 1);
    EXPECT_EQ(post->GetColorCorrectionTable().size(), 32u * 32u * 32u * 4u);
    Resource* preset = userData->CreateResource("ColorCorrection", "Dusk");
    ASSERT_NE(preset, nullptr);
    preset->Set("BloomIntensity", SValue::FromFloat(2.5f));
    map->Set("ColorCorrectionPreset", SValue::FromObject(preset));
    EXPECT_EQ(map->GetColorCorrectionPreset(), preset);
    EXPECT_EQ(post->GetBloomIntensity(), 2.5f);
    // Anything but an object binds none.
    map->Set("ColorCorrectionPreset", SValue::FromInt(3));
    EXPECT_EQ(map->GetColorCorrectionPreset(), nullptr);
    // Without a preset the bloom keeps the values the last one gave.
    EXPECT_EQ(post->GetBloomIntensity(), 2.5f);
}

TEST_F(MapLevelTest, TheTerrainsTexturesShowItsWeightsAndColours)
{
    // Four different weights, so that a channel standing for the wrong layer shows.
    WriteHmap(HmapBytes(33, 33, nullptr, [](uint32_t, uint32_t) { return Vector4{0.2f, 0.4f, 0.6f, 0.8f}; }));
    Map* map = AddMap("Level");
    map->Set("Size", SValue::FromVector2({32, 32}));
    FiredHeightmap* terrain = map->GetTerrain();
    terrain->RequestReload();
    RunLoads();
    Frame();
    map->Update();
    ASSERT_EQ(terrain->GetDimX(), 32u);
    DynamicTexture* splat = terrain->GetSplatTexture();
    DynamicTexture* colours = terrain->GetColorTexture();
    ASSERT_NE(splat, nullptr);
    ASSERT_NE(colours, nullptr);
    const std::string splatName = splat->GetName().ToStdString();
    const std::string number = splatName.substr(std::string("FiredHeightmap/tMat_").size());
    EXPECT_EQ(splatName, "FiredHeightmap/tMat_" + number);
    EXPECT_EQ(colours->GetName().ToStdString(), "FiredHeightmap/tMatColors_" + number);
    EXPECT_FALSE(splat->IsStoreable());
    EXPECT_TRUE(splat->IsKeptLoaded());
    ASSERT_NE(splat->GetCpuImage(), nullptr);
    EXPECT_EQ(splat->GetCpuImage()->GetWidth(), 32u);
    // The shader reads layer k from channel r, g, b, a of the texture (whatever byte order the
    // texture keeps its image in).
    struct Channels
    {
        int r, g, b, a;
    };
    auto channels = [](const DynamicTexture* texture)
    {
        const TextureImage* image = texture->GetCpuImage();
        const uint8_t* p = image->GetData();
        EXPECT_TRUE(image->GetFormat() == PF_BGRA || image->GetFormat() == PF_RGBA);
        return image->GetFormat() == PF_BGRA ? Channels{p[2], p[1], p[0], p[3]} : Channels{p[0], p[1], p[2], p[3]};
    };
    const Channels layers = channels(splat);
    EXPECT_EQ(layers.r, 51);
    EXPECT_EQ(layers.g, 102);
    EXPECT_EQ(layers.b, 153);
    EXPECT_EQ(layers.a, 204);
    // A material with layer colours: the colours are rebuilt on the next step.
    auto* layered = dynamic_cast<LayeredMaterial*>(materials->CreateResource("LayeredMaterial", "Ground"));
    ASSERT_NE(layered, nullptr);
    layered->Set("FixedColors", SValue::FromVector4({0, 0, 1, 1}), 1);
    map->Set("Material", SValue::FromObject(layered));
    EXPECT_TRUE(terrain->AreColorsDirty());
    terrain->Update();
    EXPECT_FALSE(terrain->AreColorsDirty());
    // Layer 1 blue, the others white: red and green keep 1 - 0.4 x 0.4 x 0.2 of white, blue all.
    const Channels colour = channels(colours);
    EXPECT_NEAR(colour.r, 247, 1);
    EXPECT_NEAR(colour.g, 247, 1);
    EXPECT_EQ(colour.b, 255);
    EXPECT_EQ(colour.a, 255);
    EXPECT_EQ(terrain->GetGrid()->layerMask[0], 15u);
    // Leaving the scene takes both textures out of the manager.
    scene->RemoveObject(map);
    Frame();
    Frame();
    EXPECT_EQ(textures->FindResource(splatName.c_str()), nullptr);
    EXPECT_EQ(terrain->GetSplatTexture(), nullptr);
}

} // namespace Keystone::Test
