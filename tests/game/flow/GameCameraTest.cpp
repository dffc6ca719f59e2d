#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/kernel/Input.h"
#include "engine/scene/GameCamera.h"
#include "game/flow/CameraPath.h"
#include "game/flow/GameCameraMath.h"
#include "game/flow/GameCameras.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/GUINotice.h"
#include "engine/kernel/Random.h"
#include "game/map/Map.h"
#include "platform/window/WindowEvent.h"
#include "tests/engine/kernel/KernelTestAccess.h"
#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{

namespace
{

// The HUD's notice line, where the game's notices land.
GUINotice& TestNotice()
{
    return *Game::Get()->GetGUI()->GetNotice();
}

// Counts the game events a client sends.
class EventRecorder : public NetworkManager
{
    KS_PLUGIN_CLASS(EventRecorder, "NetworkManager")

public:
    void SendGameEvent(int32_t event, uint64_t argument) override { events.push_back({event, argument}); }
    std::vector<std::pair<int32_t, uint64_t>> events;
};

constexpr float kCameraFrame = 1.0f / 60.0f;

} // namespace

// The game's cameras as the game's start makes them: GameCam, its player-following default
// node and the path-flying node, stepped at 60 frames per second.
class GameCameraTest : public GameSceneFixture
{
protected:
    void CreateMorePlugins() override
    {
        GameSceneFixture::CreateMorePlugins();
        recorder = CreatePlugin<EventRecorder>(root);
        network = recorder;
        CreatePlugin<CameraNode>(sceneManager);
        CreatePlugin<GameCameraTundra>(sceneManager);
        CreatePlugin<GameCameraNodeTundra>(sceneManager);
        CreatePlugin<UltraCameraNodeTundra>(sceneManager);
        input = CreatePlugin<Input>(root);
    }
    void SetUp() override
    {
        GameSceneFixture::SetUp();
        Game::SetFixedFrameSeconds(kCameraFrame);
        camera = dynamic_cast<GameCameraTundra*>(game->GetGameCamera());
        ASSERT_NE(camera, nullptr);
        follow = dynamic_cast<GameCameraNodeTundra*>(camera->GetDefaultNode());
        ASSERT_NE(follow, nullptr);
        ultra = dynamic_cast<UltraCameraNodeTundra*>(Plugins::Get("UltraCameraNode"));
        ASSERT_NE(ultra, nullptr);
        camera->SetCameraActive(true);
        overview = Make<CameraNode>("CameraNode", "Overview");
        overview->SetPosValue(Vector3{10.0f, 20.0f, 30.0f});
        overview->SetRotValue(QuaternionFromEulerDegrees(0.0f, 90.0f, 0.0f));
        scene->AddObject(overview);
        Frame();
    }
    void TearDown() override
    {
        Game::SetFixedFrameSeconds(0.0f);
        network->SetSession(false, false);
        game->Set("GameType", SValue::FromInt(0));
        for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
            game->GetPlayerSlot(i) = PlayerSlot();
        GameSceneFixture::TearDown();
    }
    void SetCamera(const char* name, float rate)
    {
        const SValue args[2] = {SValue::FromString(name), SValue::FromFloat(rate)};
        Scriptable::CallFunction(camera, "SetCamera", 2, args);
    }
    void Steps(int frames)
    {
        for (int i = 0; i < frames; ++i)
            camera->UpdateCamera();
    }

    // A key going down and up again, one input update each, as the window gives it.
    void TapKey(int32_t key)
    {
        for (const auto type : {Platform::WindowEventType::KeyDown, Platform::WindowEventType::KeyUp})
        {
            Platform::WindowEvent event;
            event.type = type;
            event.key = key;
            InputTestAccess::WindowHook(*input, event);
            input->Update();
            Steps(1);
        }
    }

    EventRecorder* recorder = nullptr;
    Input* input = nullptr;
    GameCameraTundra* camera = nullptr;
    GameCameraNodeTundra* follow = nullptr;
    UltraCameraNodeTundra* ultra = nullptr;
    CameraNode* overview = nullptr;
};

// The game's cameras start from their classes' start values: a 45-degree view reaching 1000
// units, not the plain camera's 30 degrees and 100 units (which drew the player twice as close
// and near the top of the screen), and the view the game camera takes from its node keeps them.
TEST_F(GameCameraTest, TheGameCamerasStartWithTheirClassesViewAndReach)
{
    for (const Camera* c : {static_cast<const Camera*>(camera), static_cast<const Camera*>(follow),
                            static_cast<const Camera*>(ultra)})
    {
        EXPECT_FLOAT_EQ(c->GetFov(), 45.0f) << c->GetClassName();
        EXPECT_FLOAT_EQ(c->GetZFar(), 1000.0f) << c->GetClassName();
    }
    Steps(3);
    EXPECT_FLOAT_EQ(camera->GetFov(), 45.0f);
}

TEST_F(GameCameraTest, ARateOfZeroSwitchesAtOnceAndARateOfOneBlendsOverASecond)
{
    SetCamera("Overview", 0.0f);
    EXPECT_EQ(camera->GetCameraNode(), overview);
    Steps(1);
    EXPECT_EQ(camera->GetPos(), overview->GetPos());
    EXPECT_FLOAT_EQ(camera->GetBlend(), 1.0f);

    SetCamera("", 0.0f);
    Steps(1);
    SetCamera("Overview", 1.0f);
    EXPECT_FLOAT_EQ(camera->GetBlend(), 0.0f);
    Steps(2);
    EXPECT_NE(camera->GetPos(), overview->GetPos());
    Steps(56);
    EXPECT_LT(camera->GetBlend(), 1.0f);
    Steps(2);
    EXPECT_NEAR(camera->GetBlend(), 1.0f, 1e-5f);
    Steps(1);
    EXPECT_EQ(camera->GetPos(), overview->GetPos());
    EXPECT_NEAR(camera->GetForward().y, -1.0f, 1e-4f); // the overview looks straight down
}

TEST_F(GameCameraTest, AnUnknownNameReturnsToThePlayerFollowingNode)
{
    SetCamera("Overview", 2.0f);
    EXPECT_TRUE(overview->IsCameraActive());
    SetCamera("Nowhere", 2.0f);
    EXPECT_EQ(camera->GetCameraNode(), follow);
    EXPECT_FALSE(overview->IsCameraActive());
    EXPECT_TRUE(follow->IsCameraActive());
}

TEST_F(GameCameraTest, SetRotationTurnsTheFollowingViewToNinetyInItsTime)
{
    SetCamera("", 0.0f);
    const SValue angle[1] = {SValue::FromFloat(90.0f)};
    Scriptable::CallFunction(camera, "SetRotation", 1, angle);
    ASSERT_TRUE(follow->IsTurning());
    Steps(25);
    EXPECT_GT(follow->GetNodeRotation(), 0.0f);
    EXPECT_LT(follow->GetNodeRotation(), 90.0f);
    Steps(27); // past 0.85 s
    EXPECT_FALSE(follow->IsTurning());
    EXPECT_EQ(follow->GetNodeRotation(), 90.0f);
    // The view is turned a quarter: it looks down along +x.
    EXPECT_GT(camera->GetForward().x, 0.5f);
    EXPECT_NEAR(camera->GetForward().z, 0.0f, 1e-3f);
}

TEST_F(GameCameraTest, AShakeFadesInAndOutOverItsTimeAndTwoShakesAdd)
{
    EXPECT_NEAR(CameraShakeEnvelope(1.0f), 0.0f, 1e-6f);
    EXPECT_NEAR(CameraShakeEnvelope(0.5f), 0.8125f, 1e-6f);
    EXPECT_NEAR(CameraShakeEnvelope(0.0f), 0.5f, 1e-6f);

    // Two cameras on the same still node, one shaken once and one twice: twice the offset.
    auto* twin = dynamic_cast<GameCameraTundra*>(Plugins::Get(GameCamera::ClassKey)->Create());
    ASSERT_NE(twin, nullptr);
    twin->SetCameraActive(true);
    SetCamera("Overview", 0.0f);
    twin->SetCamera(overview, 0.0f);
    const SValue one[1] = {SValue::FromFloat(1.0f)};
    Scriptable::CallFunction(camera, "Shake", 1, one);
    Scriptable::CallFunction(twin, "Shake", 1, one);
    Scriptable::CallFunction(twin, "Shake", 1, one);
    Steps(3);
    for (int i = 0; i < 3; ++i)
        twin->UpdateCamera();
    const Vector3 base = overview->GetPos();
    const Vector3 once = camera->GetPos();
    const Vector3 twice = twin->GetPos();
    EXPECT_GT(LengthSquared(Vector3{once.x - base.x, once.y - base.y, once.z - base.z}), 0.0f);
    EXPECT_NEAR(twice.x - base.x, 2.0f * (once.x - base.x), 1e-4f);
    EXPECT_NEAR(twice.y - base.y, 2.0f * (once.y - base.y), 1e-4f);
    // 0.1 s: about six frames, then the camera is still again.
    Steps(2);
    EXPECT_FALSE(camera->GetShakes().empty());
    Steps(2);
    EXPECT_TRUE(camera->GetShakes().empty());
    Steps(1);
    EXPECT_EQ(camera->GetPos(), base);
    twin->SetCamera(nullptr, 0.0f);
    twin->Delete();
}

TEST_F(GameCameraTest, ThePathNodePlacesItsKeysRelativeToTheCharacter)
{
    auto path = std::make_shared<CameraPath>();
    CameraPathKey key;
    key.position = Vector3{100.0f, 0.0f, 0.0f};
    key.fov = 60.0f;
    path->keys.push_back(key);
    path->duration = 1.0f;
    Entity* actor = Make<Entity>("Entity", "Turned");
    actor->SetPosValue(Vector3{5.0f, 0.0f, 0.0f});
    actor->SetRotValue(QuaternionFromEulerDegrees(90.0f, 0.0f, 0.0f));
    scene->AddObject(actor);
    Frame();
    ultra->SetPathInstance(CameraPath::CreateCameraPathInstance(path, nullptr));
    ultra->SetReferenceEntity(actor);
    camera->SetCamera(ultra, 0.0f);
    Steps(1);
    // One unit (the file's centimetres) along the character's right, which faces -z when the
    // character is turned a quarter to the right.
    EXPECT_NEAR(ultra->GetPos().x, 5.0f, 1e-4f);
    EXPECT_NEAR(ultra->GetPos().z, -1.0f, 1e-4f);
    EXPECT_FLOAT_EQ(camera->GetFov(), 60.0f);
    // A key without a field of view (a refused path) keeps the node's.
    path->keys[0].fov = 0.0f;
    ultra->SetPathInstance(CameraPath::CreateCameraPathInstance(path, nullptr));
    Steps(1);
    EXPECT_FLOAT_EQ(ultra->GetFov(), 60.0f);
    ultra->SetPathInstance(nullptr);
    ultra->SetReferenceEntity(nullptr);
    CameraPath::DeleteAllCameraPathInstances();
}

TEST_F(GameCameraTest, AClientTellsTheHostWhomItSpectatesOnceEachChange)
{
    network->SetSession(false, true);
    follow->SetSpectatedPlayer(7);
    follow->SetSpectatedPlayer(7);
    follow->SetSpectatedPlayer(9);
    ASSERT_EQ(recorder->events.size(), 2u);
    EXPECT_EQ(recorder->events[0], (std::pair<int32_t, uint64_t>{15, 7}));
    EXPECT_EQ(recorder->events[1], (std::pair<int32_t, uint64_t>{15, 9}));
    // The host does not tell anybody; its own entry keeps whom it watches, for its respawn.
    network->SetSession(true, true);
    NetworkManager::TableBoardEntry self;
    self.steamID = 77;
    network->SetLocalUserID(77);
    ASSERT_TRUE(network->AddPlayer(self));
    follow->SetSpectatedPlayer(3);
    EXPECT_EQ(recorder->events.size(), 2u);
    EXPECT_EQ(network->GetLocalPlayer()->watching, 3);
    network->SetLocalUserID(0);
}

TEST_F(GameCameraTest, ANetworkClientWithoutACharacterWatchesALivingMate)
{
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    network->SetSession(false, true);
    Character* mate = Make<Character>("Character", "Mate");
    mate->Set("NetworkID", SValue::FromInt(44));
    mate->SetPosValue(Vector3{3.0f, 0.0f, 4.0f});
    scene->AddObject(mate);
    Frame();
    game->SetLocalPlayer(99, 0); // the local player has no character
    game->GetPlayerSlot(0).characterType = PlayerSlot::kFirstPlayer;
    game->GetPlayerSlot(1).characterType = PlayerSlot::kFirstPlayer + 1;
    game->GetPlayerSlot(1).character = mate;
    SetCamera("", 0.0f);
    Steps(1);
    EXPECT_EQ(follow->GetLookAt(), (Vector3{3.0f, 0.0f, 4.0f}));
    EXPECT_EQ(follow->GetSpectatedPlayer(), 44);
    EXPECT_EQ(recorder->events.size(), 1u);
    EXPECT_EQ(TestNotice().m_TimeLeft, 1.0f);
    EXPECT_NE(TestNotice().m_Text.find("Player"), std::string::npos);
    // A mate of the table is named.
    NetworkManager::TableBoardEntry entry;
    entry.steamID = 4242;
    entry.name = "Mallory";
    ASSERT_TRUE(network->AddPlayer(entry));
    game->GetPlayerSlot(1).ownerId = 4242;
    Steps(1);
    EXPECT_NE(TestNotice().m_Text.find("Mallory"), std::string::npos) << TestNotice().m_Text;
    game->GetPlayerSlot(1).ownerId = 0;
    network->GetTableBoard().clear();
    game->GetPlayerSlot(1).character = nullptr;
}

// Play starts from one view however many frames the loading screen drew from the start (as many
// as the level's shaders and pictures take): what those frames left in the smoothing (the eased
// tilt, a turn, a shake's clock) is settled as play starts, so the first views of play, and the
// pad's directions read in them, are the same on every run.
TEST_F(GameCameraTest, PlayStartsFromOneViewHoweverManyFramesTheLoadingScreenDrew)
{
    SetCamera("", 0.0f);
    const auto playAfter = [&](int loadingFrames)
    {
        const SValue turn[1] = {SValue::FromFloat(30.0f)};
        Scriptable::CallFunction(camera, "SetRotation", 1, turn);
        const SValue shake[2] = {SValue::FromFloat(1.0f), SValue::FromFloat(5.0f)};
        Scriptable::CallFunction(camera, "Shake", 2, shake);
        Steps(loadingFrames);
        // The game's start zeroes the pose, then starts the camera over; the player's controls
        // read the view before the camera's first step of play.
        camera->SetPosValue(Vector3{});
        camera->SetRotValue(Quaternion{0.0f, 0.0f, 0.0f, 0.0f});
        camera->StartOver();
        // The first frame is drawn from the start's view, not from where the reset left it.
        EXPECT_EQ(camera->GetPos(), follow->GetPos());
        const Matrix4 firstView = camera->GetViewMatrix();
        // A blast early in play shakes the view.
        Scriptable::CallFunction(camera, "Shake", 2, shake);
        Steps(10);
        return std::tuple{firstView, camera->GetPos(), camera->GetRot()};
    };
    const auto [view, pos, rot] = playAfter(3);
    EXPECT_EQ(follow->GetNodeRotation(), 30.0f);
    for (const int frames : {40, 7, 200})
    {
        const auto [firstView, again, turned] = playAfter(frames);
        EXPECT_EQ(0, std::memcmp(&firstView, &view, sizeof view)) << frames << " frames under the loading screen";
        EXPECT_EQ(again, pos) << frames << " frames under the loading screen";
        EXPECT_EQ(std::tie(turned.x, turned.y, turned.z, turned.w), std::tie(rot.x, rot.y, rot.z, rot.w))
            << frames << " frames under the loading screen";
    }
}

TEST_F(GameCameraTest, BelowATimeFactorOfOneHundredthThePoseIsHeld)
{
    Application application;
    SetCamera("Overview", 0.0f);
    Steps(1);
    ASSERT_EQ(camera->GetPos(), overview->GetPos());
    const SValue shake[2] = {SValue::FromFloat(1.0f), SValue::FromFloat(0.1f)};
    Scriptable::CallFunction(camera, "Shake", 2, shake);
    application.SetTimeFactor(0.005f);
    overview->SetPosValue(Vector3{50.0f, 20.0f, 30.0f});
    Steps(30);
    EXPECT_EQ(camera->GetPos(), (Vector3{10.0f, 20.0f, 30.0f}));
    // Back at full speed the camera takes the node's new place, shaken on top of it.
    application.SetTimeFactor(1.0f);
    Steps(1);
    EXPECT_NEAR(camera->GetPos().x, 50.0f, 1.0f);
    Steps(10);
    EXPECT_EQ(camera->GetPos(), (Vector3{50.0f, 20.0f, 30.0f}));
}

TEST_F(GameCameraTest, TheFirstPersonViewTakesTheMapsOwnDistancesAndFieldOfView)
{
    auto* map = Make<Map>("Map", "Level");
    map->Set("OrigCameraHeight", SValue::FromFloat(15.0f));
    map->Set("OrigCameraOffset", SValue::FromFloat(15.0f));
    map->Set("CameraHeight", SValue::FromFloat(3.0f));
    map->Set("CameraOffset", SValue::FromFloat(4.0f));
    map->Set("CameraFov", SValue::FromFloat(70.0f));
    scene->AddObject(map);
    Frame();
    SetCamera("", 0.0f);
    const auto distance = [&]
    {
        const Vector3 at = follow->GetLookAt();
        const Vector3 p = camera->GetPos();
        return std::sqrt(LengthSquared(Vector3{p.x - at.x, p.y - at.y, p.z - at.z}));
    };
    // A few frames each: the view turns to a new pitch by 95 % a frame.
    Steps(10);
    EXPECT_NEAR(distance(), std::sqrt(450.0f), 1e-2f);
    EXPECT_EQ(camera->GetFov(), follow->GetFov());
    map->Set("EnabledFP", SValue::FromBool(true));
    Steps(10);
    EXPECT_NEAR(distance(), 5.0f, 1e-2f);
    EXPECT_EQ(camera->GetFov(), 70.0f);
    // Its pitch is the height over the offset: 3 down for every 4 along.
    EXPECT_NEAR(camera->GetForward().y, -0.6f, 1e-2f);
    map->Set("EnabledFP", SValue::FromBool(false));
    // A few frames each: the view turns to a new pitch by 95 % a frame.
    Steps(10);
    EXPECT_NEAR(distance(), std::sqrt(450.0f), 1e-2f);
}

TEST_F(GameCameraTest, SpaceCyclesThroughTheLivingMatesTellingTheHostEachTime)
{
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    network->SetSession(false, true);
    game->SetLocalPlayer(99, 0); // the local player has no character
    game->GetPlayerSlot(0).characterType = PlayerSlot::kFirstPlayer;
    const Vector3 places[2] = {{3.0f, 0.0f, 4.0f}, {-6.0f, 0.0f, 1.0f}};
    for (int32_t i = 0; i < 2; ++i)
    {
        Character* mate = Make<Character>("Character", i == 0 ? "MateA" : "MateB");
        mate->Set("NetworkID", SValue::FromInt(44 + i));
        mate->SetPosValue(places[i]);
        scene->AddObject(mate);
        game->GetPlayerSlot(1 + i).characterType = PlayerSlot::kFirstPlayer + 1 + i;
        game->GetPlayerSlot(1 + i).character = mate;
    }
    Frame();
    SetCamera("", 0.0f);
    Steps(1);
    EXPECT_EQ(follow->GetSpectatedPlayer(), 44);
    EXPECT_EQ(follow->GetLookAt(), places[0]);
    TapKey(0x20);
    EXPECT_EQ(follow->GetSpectatedPlayer(), 45);
    EXPECT_EQ(follow->GetLookAt(), places[1]);
    TapKey(0x20);
    EXPECT_EQ(follow->GetSpectatedPlayer(), 44);
    Steps(3); // no key: the same mate, nothing more sent
    EXPECT_EQ(follow->GetSpectatedPlayer(), 44);
    ASSERT_EQ(recorder->events.size(), 3u);
    for (const auto& [event, argument] : recorder->events)
        EXPECT_EQ(event, 15);
    EXPECT_EQ(recorder->events[1].second, 45u);
    for (int32_t i = 1; i <= 2; ++i)
        game->GetPlayerSlot(i).character = nullptr;
}

// The base folder's example level script drives the cameras and the notices as a designer
// writes it.
TEST_F(GameCameraTest, TheExampleLevelScriptBlendsShakesReturnsAndAnnounces)
{
    const std::filesystem::path file =
        std::filesystem::path(KS_TEST_DATA_DIR) / ".." / ".." / "data" / "base" / "scripts" / "camera_tour.lua";
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in.good()) << file;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    scripts->RunNow(text.c_str(), nullptr);

    // Half a second's blend to the overview, then held there.
    scripts->RunNow("CameraTour.ShowOverview()", nullptr);
    EXPECT_EQ(camera->GetCameraNode(), overview);
    Steps(15);
    EXPECT_NE(camera->GetPos(), overview->GetPos());
    Steps(16);
    EXPECT_EQ(camera->GetPos(), overview->GetPos());

    // A shake moves the view off the node for its tenth of a second only.
    scripts->RunNow("CameraTour.Quake()", nullptr);
    Steps(2);
    EXPECT_NE(camera->GetPos(), overview->GetPos());
    Steps(6);
    EXPECT_EQ(camera->GetPos(), overview->GetPos());

    // Back to the following view.
    scripts->RunNow("CameraTour.FollowPlayers()", nullptr);
    EXPECT_EQ(camera->GetCameraNode(), follow);
    Steps(1);
    EXPECT_EQ(camera->GetPos(), follow->GetPos());

    // A player's line reaches the HUD with the player's style.
    Character* hero = Make<Character>("Character", "Hero");
    PlayerSlot& slot = game->GetPlayerSlot(0);
    slot.characterType = 100;
    slot.character = hero;
    game->CountPlayers();
    scripts->RunNow("CameraTour.Announce('Hold the bridge')", nullptr);
    EXPECT_EQ(TestNotice().m_Text, "Hold the bridge");
    EXPECT_EQ(TestNotice().m_TimeLeft, 3.0f);
    EXPECT_EQ(TestNotice().m_Style, 7);
    slot.character = nullptr;
    hero->Delete();
}

// --- Character camera paths ------------------------------------------------------------------------

TEST_F(GameCameraTest, CharacterPathFilesFollowTheTableByTypeAndStage)
{
    struct Case
    {
        int32_t stage;
        int32_t type;
        const char* file;
    };
    const Case cases[] = {
        {0, 96, "models/comunista/MissionFail.cam"},
        {1, 98, "models/Ingles/MissionEnd.cam"},
        {2, 97, "models/americano/Attack_power_A_Cam.cam"},
        {7, 103, "models/Vampire/Attack_power_A_Cam.cam"},
        {2, 104, "models/Santa/Attack_power_A_cam.cam"},
        {0, 28, "models/Boss_Marte/spawn.cam"},
        {2, 28, "models/Boss_Marte/change_stage_2.cam"},
        {5, 28, "models/Boss_Marte/death.cam"},
        {1, 30, "models/Boss_Cemetery/Death_Cam.cam"},
        {0, 35, "models/Boss_Farm/Spawn_A.cam"},
        {1, 35, ""},
        {0, 50, ""},
        {-1, 96, ""},
    };
    for (const Case& k : cases)
        EXPECT_EQ(Game::CharacterCameraPathFile(k.stage, k.type), k.file) << k.stage << " " << k.type;
}

TEST_F(GameCameraTest, APathReloadedWhilePlayingLivesOnWithItsRun)
{
    std::string text = "Fps=30\r\n";
    for (int i = 0; i < 30; ++i)
        text += "cam_pos=[" + std::to_string(i * 10) + ",0,100]\r\ncam_target_pos=[0,0,0]\r\nfov=50\r\n";
    WriteFile("models/americano/Attack_power_A_Cam.cam", text);
    Character* hero = Make<Character>("Character", "Hero");
    hero->Set("CreatureType", SValue::FromInt(97));
    std::shared_ptr<CameraPath> first = game->LoadCharacterCameraPath(2, 97);
    ASSERT_NE(first, nullptr);
    EXPECT_FLOAT_EQ(first->duration, 1.0f);
    auto run = CameraPath::CreateCameraPathInstance(first, nullptr);
    ASSERT_TRUE(game->SetCharacterCameraPath(hero, run));
    EXPECT_EQ(camera->GetCameraNode(), ultra);
    EXPECT_FLOAT_EQ(camera->GetBlendRate(), 0.2f);
    EXPECT_EQ(ultra->GetPathInstance(), run);
    // Loaded again: a fresh path in the cache; the run keeps flying the first.
    const CameraPathInstance* playing = run.get();
    const std::weak_ptr<CameraPath> old = first;
    const std::shared_ptr<CameraPath> second = game->LoadCharacterCameraPath(2, 97);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(game->GetCachedCameraPathCount(), 1u);
    run.reset();
    first.reset();
    game->SetGameClock(0);
    for (int i = 0; i < 10; ++i)
    {
        game->SetGameClock(game->GetGameClock() + 16667);
        Steps(1);
    }
    EXPECT_FALSE(old.expired());
    EXPECT_GT(playing->time, 0.1f);
    EXPECT_FLOAT_EQ(ultra->GetFov(), 50.0f);
    // Play starting again stops every run; the node lets go of its own.
    game->StopCharacterCameraPath();
    CameraPath::DeleteAllCameraPathInstances();
    EXPECT_EQ(ultra->GetPathInstance(), nullptr);
    EXPECT_TRUE(old.expired());
    hero->Delete();
}

TEST_F(GameCameraTest, AMissingPathFileGivesNoPathAndIsNotCached)
{
    EXPECT_EQ(game->LoadCharacterCameraPath(2, 99), nullptr);
    EXPECT_EQ(game->LoadCharacterCameraPath(0, 50), nullptr);
    EXPECT_EQ(game->GetCachedCameraPathCount(), 0u);
}

TEST_F(GameCameraTest, ABossDoesNotCutIntoAPlayersPathButAPlayerTakesOverABosss)
{
    auto path = std::make_shared<CameraPath>();
    path->keys.push_back(CameraPathKey{});
    path->duration = 1.0f;
    Character* hero = Make<Character>("Character", "Hero");
    hero->Set("CreatureType", SValue::FromInt(97));
    Character* boss = Make<Character>("Character", "Boss");
    boss->Set("CreatureType", SValue::FromInt(28));
    auto heroRun = CameraPath::CreateCameraPathInstance(path, nullptr);
    auto bossRun = CameraPath::CreateCameraPathInstance(path, nullptr);
    ASSERT_TRUE(game->SetCharacterCameraPath(hero, heroRun));
    EXPECT_FALSE(game->SetCharacterCameraPath(boss, bossRun));
    EXPECT_EQ(game->GetCharacterCameraPath(hero), heroRun.get());
    // The boss ending a path it does not play changes nothing.
    EXPECT_TRUE(game->SetCharacterCameraPath(boss, nullptr));
    EXPECT_EQ(game->GetCharacterCameraPath(hero), heroRun.get());
    ASSERT_TRUE(game->SetCharacterCameraPath(hero, nullptr));
    EXPECT_EQ(camera->GetCameraNode(), follow);
    ASSERT_TRUE(game->SetCharacterCameraPath(boss, bossRun));
    ASSERT_TRUE(game->SetCharacterCameraPath(hero, heroRun));
    EXPECT_TRUE(bossRun->stopped);
    EXPECT_EQ(game->GetCharacterCameraPath(boss), nullptr);
    EXPECT_TRUE(game->UpdateCharacterCameraPath(hero));
    EXPECT_FALSE(game->UpdateCharacterCameraPath(boss));
    // The mission's end lets the run go.
    game->SetState(Game::GS_GAME);
    game->EndMission(true);
    EXPECT_EQ(game->GetCharacterCameraPath(hero), nullptr);
    EXPECT_EQ(ultra->GetPathInstance(), nullptr);
    CameraPath::DeleteAllCameraPathInstances();
    hero->Delete();
    boss->Delete();
}

// --- Notices -------------------------------------------------------------------------------------------

TEST_F(GameCameraTest, NoticesShowWithTheirStyleAndFiveSecondsUnlessTold)
{
    const SValue text[1] = {SValue::FromString("x")};
    EXPECT_EQ(Scriptable::CallFunction(game, "ShowNotice", 1, text).ToInt(), 1);
    EXPECT_EQ(TestNotice().m_Text, "x");
    EXPECT_EQ(TestNotice().m_TimeLeft, 5.0f);
    EXPECT_EQ(TestNotice().m_Style, 0);
    const SValue enemy[3] = {SValue::FromString("y"), SValue::FromFloat(2.0f), SValue::FromBool(true)};
    EXPECT_EQ(Scriptable::CallFunction(game, "ShowEnemyNotice", 3, enemy).ToInt(), 1);
    EXPECT_EQ(TestNotice().m_Style, 2);
    EXPECT_EQ(TestNotice().m_TimeLeft, 2.0f);
    EXPECT_EQ(Scriptable::CallFunction(game, "ShowNotice", 0, nullptr).ToInt(), 0);
    EXPECT_EQ(Scriptable::CallFunction(game, "ShowHelpObjectives", 0, nullptr).ToInt(), 1);
    EXPECT_EQ(TestNotice().m_Text, "y"); // neither of the last two showed one
}

TEST_F(GameCameraTest, APlayerNoticeTakesTheStyleOfAPlayerWhoMayPlay)
{
    Character* first = Make<Character>("Character", "First");
    Character* second = Make<Character>("Character", "Second");
    // Slots 0 and 2 play (types 97 and 100); slots 1 and 3 are free.
    PlayerSlot& a = game->GetPlayerSlot(0);
    PlayerSlot& b = game->GetPlayerSlot(2);
    a.characterType = 97;
    a.character = first;
    b.characterType = 100;
    b.character = second;
    game->CountPlayers();
    ASSERT_EQ(game->GetPlayerCount(), 2);
    const SValue text[1] = {SValue::FromString("hello")};
    // Both waiting for their respawn: nobody to speak.
    game->SetGameClock(1000);
    a.respawnTimeUs = b.respawnTimeUs = 5000000;
    for (uint32_t seed = 1; seed <= 8; ++seed)
    {
        SeedRandom(seed);
        EXPECT_EQ(Scriptable::CallFunction(game, "ShowPlayerNotice", 1, text).ToInt(), 0);
    }
    EXPECT_EQ(TestNotice().m_Text, "");
    // The 100 player is back: the notice takes style 7, never a free slot's.
    b.respawnTimeUs = 0;
    for (uint32_t seed = 1; seed <= 8; ++seed)
    {
        SeedRandom(seed);
        EXPECT_EQ(Scriptable::CallFunction(game, "ShowPlayerNotice", 1, text).ToInt(), 1);
        EXPECT_EQ(TestNotice().m_Style, 7);
    }
    a.character = b.character = nullptr;
    first->Delete();
    second->Delete();
}

} // namespace Keystone::Test
