#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/scene/GameCamera.h"
#include "game/flow/CameraPath.h"
#include "game/flow/GameCameraMath.h"
#include "game/flow/GameCameras.h"
#include "game/frontend/GameGUI.h"
#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{

namespace
{

// Counts the game events a client sends.
class EventRecorder : public NetworkManager
{
    KS_PLUGIN_CLASS(EventRecorder, "NetworkManager")

public:
    void SendGameEvent(int32_t event, uint64_t argument) override { events.push_back({event, argument}); }
    std::vector<std::pair<int32_t, uint64_t>> events;
};

constexpr float kFrame = 1.0f / 60.0f;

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
    }
    void SetUp() override
    {
        GameSceneFixture::SetUp();
        Game::SetFixedFrameSeconds(kFrame);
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
        GameGUI::Get().Reset();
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

    EventRecorder* recorder = nullptr;
    GameCameraTundra* camera = nullptr;
    GameCameraNodeTundra* follow = nullptr;
    UltraCameraNodeTundra* ultra = nullptr;
    CameraNode* overview = nullptr;
};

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
    // The host does not tell anybody.
    network->SetSession(true, true);
    follow->SetSpectatedPlayer(3);
    EXPECT_EQ(recorder->events.size(), 2u);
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
    EXPECT_EQ(GameGUI::Get().GetNoticeSeconds(), 1.0f);
    EXPECT_NE(GameGUI::Get().GetNotice().find("Player"), std::string::npos);
    game->GetPlayerSlot(1).character = nullptr;
}

} // namespace Keystone::Test
