#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/render/Renderer.h"
#include "engine/scene/Camera.h"
#include "engine/scene/GameCamera.h"
#include "game/flow/GameCameras.h"
#include "game/actors/PlayerController.h"
#include "tests/game/actors/ActorsTestSupport.h"

namespace Keystone::Test
{

namespace
{

struct RunRecord
{
    int32_t type;
    std::vector<double> arguments;
    bool operator==(const RunRecord&) const = default;
};
std::vector<RunRecord> g_Runs;

bool RecordRun(CharacterActions&, int32_t type, const ActionArgs& arguments)
{
    RunRecord record{type, {}};
    for (int32_t i = 0; i < arguments.count; ++i)
        record.arguments.push_back(arguments.values[i].AsDouble());
    g_Runs.push_back(record);
    return true;
}

PadState Stick(int16_t lx, int16_t ly)
{
    PadState state;
    state.thumbLX = lx;
    state.thumbLY = ly;
    return state;
}

PadState Buttons(uint16_t buttons)
{
    PadState state;
    state.buttons = buttons;
    return state;
}

} // namespace

// The local player's input on keyboard, mouse and pads, injected through the input's test
// access; the action runs it asks for are recorded, requests read from its action state.
class PlayerControllerTest : public ActorsSceneFixture
{
protected:
    PlayerControllerTest()
        : ActorsSceneFixture({.skins = true, .players = true, .weapons = true, .input = true})
    {
    }
    void CreateMorePlugins() override
    {
        ActorsSceneFixture::CreateMorePlugins();
        CreatePlugin<Camera>(root);
        CreatePlugin<GameCameraTundra>(root);
        CreatePlugin<GameCameraNodeTundra>(root);
    }
    void SetUp() override
    {
        ActorsSceneFixture::SetUp();
        g_Runs.clear();
        for (int32_t type : {3, 6, 7, 8, 10, 22, 23, 51})
            CharacterActions::SetActionFunction(type, &RecordRun);
        scripts->RunNow("function SetCreatureValues(i) end\nfunction LoadCreatureModel(t, v) end\n", nullptr);
        game->SetLocalPlayer(1, 0);
        player = Make<Player>("Player", "Hero");
        player->Set("CreatureType", SValue::FromInt(96));
        player->Set("NetworkID", SValue::FromInt(1));
        scene->AddObject(player);
        Frame();
        game->GetPlayerSlot(0).character = player;
        game->GetPlayerSlot(0).characterType = PlayerSlot::kFirstPlayer;
        player->SetPlayerSlot(&game->GetPlayerSlot(0));
    }
    void TearDown() override
    {
        if (camera != nullptr)
        {
            game->SetGameCamera(nullptr);
            camera->Delete();
        }
        g_Runs.clear();
        ActorsSceneFixture::TearDown();
    }

    PlayerController& Controller() { return *player->GetPlayerController(); }
    // The controller steps on its own (the action state keeps what it was asked).
    void Step() { Controller().Update(); }
    void Arm()
    {
        auto* gun = weapons->CreateResource("Weapon", "Gun");
        gun->Set("NetworkID", SValue::FromInt(5));
        gun->Set("ClipAmmo", SValue::FromInt(10));
        gun->Set("PickupAmmo", SValue::FromInt(50));
        player->Set("Weapon", SValue::FromObject(gun));
    }
    void Press(int32_t key)
    {
        SendKey(key, true);
        InputFrame();
    }
    void Release(int32_t key)
    {
        SendKey(key, false);
        InputFrame();
    }
    std::vector<RunRecord> Runs(int32_t type) const
    {
        std::vector<RunRecord> runs;
        for (const RunRecord& run : g_Runs)
            if (run.type == type)
                runs.push_back(run);
        return runs;
    }

    Player* player = nullptr;
    Camera* camera = nullptr;
};

TEST_F(PlayerControllerTest, TheDeadZoneEndsAt8000)
{
    player->SetController(0);
    struct Case
    {
        int16_t lx, ly;
        Vector2 move;
    };
    const Case cases[] = {
        {8000, 0, {0, 0}}, {0, 8000, {0, 0}},   {-8000, -8000, {0, 0}}, {8001, 0, {1, 0}},
        {0, 8001, {0, 1}}, {0, -8001, {0, -1}}, {-32768, 0, {-1, 0}},
    };
    for (const Case& c : cases)
    {
        SetPad(0, Stick(c.lx, c.ly));
        Step();
        EXPECT_NEAR(Controller().GetMoveDirection().x, c.move.x, 1e-5f) << c.lx << "," << c.ly;
        EXPECT_NEAR(Controller().GetMoveDirection().y, c.move.y, 1e-5f) << c.lx << "," << c.ly;
        EXPECT_EQ(Controller().GetDevice(), 0);
    }
}

TEST_F(PlayerControllerTest, SticksFollowTheCamerasGroundAxes)
{
    camera = dynamic_cast<Camera*>(Plugins::Get(Camera::ClassKey)->Create());
    camera->SetRotValue(QuaternionFromEulerDegrees(90.0f, 30.0f, 0.0f)); // looking along +x
    game->SetGameCamera(camera);
    player->SetController(0);
    SetPad(0, Stick(0, 32767));
    Step();
    EXPECT_NEAR(Controller().GetMoveDirection().x, 1.0f, 1e-4f);
    EXPECT_NEAR(Controller().GetMoveDirection().y, 0.0f, 1e-4f);
    SetPad(0, Stick(32767, 0));
    Step();
    EXPECT_NEAR(Controller().GetMoveDirection().x, 0.0f, 1e-4f);
    EXPECT_NEAR(Controller().GetMoveDirection().y, -1.0f, 1e-4f);
}

TEST_F(PlayerControllerTest, TheLeftTriggerPullsTheAimInAndSlowsTheTurn)
{
    player->SetController(0);
    PadState pulled;
    pulled.leftTrigger = 255;
    SetPad(0, pulled);
    Step();
    // The aim follows the facing (+z) with the right stick at rest.
    EXPECT_NEAR(player->GetTargetPos().z, 1.0f, 1e-5f);
    EXPECT_NEAR(player->GetActions().aimTurnFactor, 0.3f, 1e-5f);
    player->GetActions().aimTurnFactor = 1.0f;
    PadState light;
    light.leftTrigger = 51;
    SetPad(0, light);
    Step();
    EXPECT_EQ(player->GetActions().aimTurnFactor, 1.0f);
    EXPECT_NEAR(player->GetTargetPos().z, 0.6f, 1e-5f);
    // The right stick aims.
    PadState aim;
    aim.thumbRX = 32767;
    SetPad(0, aim);
    Step();
    EXPECT_NEAR(player->GetTargetPos().x, 0.5f, 1e-5f);
    EXPECT_NEAR(player->GetTargetPos().z, 0.0f, 1e-5f);
}

TEST_F(PlayerControllerTest, PadButtonsRequestTheirActions)
{
    Arm();
    player->SetController(0);
    CharacterActions& actions = player->GetActions();
    auto requested = [&](int32_t type) { return actions.FindRequestParam(type); };

    SetPad(0, Buttons(PlayerController::kPadRightShoulder));
    Step();
    ASSERT_NE(requested(8), nullptr);
    EXPECT_EQ(requested(8)->GetInt(1), 0);

    // The ultra needs a full charge.
    SetPad(0, Buttons(PlayerController::kPadLeftShoulder));
    Step();
    EXPECT_FALSE(actions.IsRequested(23));
    game->GetPlayerSlot(0).ultraCharge = 100.0f;
    Step();
    ASSERT_NE(requested(23), nullptr);
    EXPECT_NEAR(requested(23)->GetFloat(1), 8.0f, 1e-5f); // 8 x facing z

    SetPad(0, Buttons(PlayerController::kPadB));
    Step();
    EXPECT_NE(requested(6), nullptr);
    SetPad(0, Buttons(PlayerController::kPadA));
    Step();
    EXPECT_NE(requested(3), nullptr);
    SetPad(0, Buttons(PlayerController::kPadReload));
    Step();
    EXPECT_TRUE(actions.IsRequested(22));
    EXPECT_EQ(requested(22), nullptr); // no parameters

    PadState fire;
    fire.rightTrigger = 8;
    SetPad(0, fire);
    Step();
    EXPECT_FALSE(actions.IsRequested(7));
    fire.rightTrigger = 9;
    SetPad(0, fire);
    Step();
    ASSERT_NE(requested(7), nullptr);
    EXPECT_EQ(requested(7)->GetInt(1), 5);

    SetPad(0, Buttons(PlayerController::kPadChangeWeapon));
    Step();
    EXPECT_EQ(Runs(10).size(), 1u);
    // The d-pad: the first held of up, down, left, right.
    const std::pair<uint16_t, double> phrases[] = {
        {PlayerController::kPadUp | PlayerController::kPadRight, 0},
        {PlayerController::kPadDown, 1},
        {PlayerController::kPadLeft | PlayerController::kPadRight, 2},
        {PlayerController::kPadRight, 3}};
    for (const auto& [buttons, phrase] : phrases)
    {
        g_Runs.clear();
        SetPad(0, Buttons(buttons));
        Step();
        ASSERT_EQ(Runs(51).size(), 1u) << buttons;
        EXPECT_EQ(Runs(51)[0].arguments, (std::vector<double>{phrase}));
    }
}

TEST_F(PlayerControllerTest, KeysRunTheirActionsByKind)
{
    player->SetController(PlayerController::kKeyboard);
    struct Case
    {
        int32_t key; // a virtual key, or a mouse button as Config::kMouseButton + b
        bool armed;
        float charge;
        std::vector<RunRecord> runs;
    };
    const Case cases[] = {
        // Both bindings of an action may sit on one key: each runs it.
        {' ', false, 0, {{3, {0.0}}, {3, {0.0}}}},
        {'R', false, 0, {{22, {1, 2, 3}}, {22, {1, 2, 3}}}},
        {'Q', false, 0, {{10, {-1}}, {10, {-1}}}},
        {Config::kMouseButton + 0, false, 0, {}},
        {Config::kMouseButton + 0, true, 0, {{7, {5}}, {7, {5}}}},
        {'F', true, 0, {{8, {5}}}},
        {0x10, false, 0, {}},
        {0x10, false, 100, {{23, {}}, {23, {}}}},
        {Config::kMouseButton + 2, false, 0, {{6, {}}, {6, {}}}},
        {'3', false, 0, {{51, {2}}, {51, {2}}}},
    };
    for (const Case& c : cases)
    {
        if (c.armed && player->GetWeaponInstance() == nullptr)
            Arm();
        game->GetPlayerSlot(0).ultraCharge = c.charge;
        g_Runs.clear();
        if (c.key >= Config::kMouseButton)
        {
            SendMouse(Platform::WindowEventType::MouseDown, c.key - Config::kMouseButton, 10, 10);
            InputFrame();
        }
        else
        {
            Press(c.key);
        }
        Step();
        EXPECT_EQ(g_Runs, c.runs) << "key " << c.key;
        if (c.key >= Config::kMouseButton)
        {
            SendMouse(Platform::WindowEventType::MouseUp, c.key - Config::kMouseButton, 10, 10);
            InputFrame();
        }
        else
        {
            Release(c.key);
        }
        InputFrame();
        EXPECT_EQ(Controller().GetDevice(), PlayerController::kKeyboard);
    }
}

TEST_F(PlayerControllerTest, WalkingKeysMoveAlongTheCameraBasis)
{
    player->SetController(PlayerController::kKeyboard);
    Press('W');
    Press('D');
    Step();
    EXPECT_EQ(Controller().GetMoveDirection(), (Vector2{1, 1}));
    EXPECT_TRUE(player->GetActions().IsRequested(CharacterActions::ACTION_MOVE) ||
                player->GetActions().GetRequestMask() != 0);
    Release('W');
    Release('D');
    Press(0x28); // arrow down
    Step();
    EXPECT_EQ(Controller().GetMoveDirection(), (Vector2{0, -1}));
}

TEST_F(PlayerControllerTest, DevicesSwitchToWhatIsUsed)
{
    player->SetController(PlayerController::kKeyboard);
    // A stick just short of half way leaves the keyboard in charge; half way hands over.
    SetPad(0, Stick(16383, 0));
    Step();
    EXPECT_EQ(Controller().GetDevice(), PlayerController::kKeyboard);
    SetPad(0, Stick(16384, 0));
    Step();
    EXPECT_EQ(Controller().GetDevice(), 0);
    EXPECT_EQ(game->GetGUI()->GetNotice()->m_Text, "Joystick ON");
    EXPECT_EQ(game->GetPlayerSlot(0).inputDevice, 0);
    // W on the keyboard takes it back.
    SetPad(0, PadState{});
    Press('W');
    Step();
    EXPECT_EQ(Controller().GetDevice(), PlayerController::kKeyboard);
    EXPECT_EQ(game->GetGUI()->GetNotice()->m_Text, "Joystick OFF");
    EXPECT_EQ(game->GetPlayerSlot(0).inputDevice, PlayerController::kKeyboard);
}

TEST_F(PlayerControllerTest, UnpluggingTheActivePadFallsBackToTheKeyboardAtOnce)
{
    Arm();
    player->SetController(1);
    PadState state = Buttons(PlayerController::kPadA);
    state.rightTrigger = 255;
    SetPad(1, state, false);
    const uint64_t requests = player->GetActions().GetRequestMask();
    Step();
    EXPECT_EQ(Controller().GetDevice(), PlayerController::kKeyboard);
    EXPECT_EQ(game->GetGUI()->GetNotice()->m_Text, "Joystick disconnected");
    EXPECT_EQ(game->GetPlayerSlot(0).inputDevice, PlayerController::kKeyboard);
    EXPECT_EQ(player->GetActions().GetRequestMask(), requests);
    EXPECT_TRUE(g_Runs.empty());
}

TEST_F(PlayerControllerTest, APressThatPausedOrUnpausedDoesNotPauseAgain)
{
    // The pause screen (or a script) lifts the pause before the next input update; the
    // controller, which runs before that update, sees the same Escape press again: it must
    // leave the game unpaused, whether the press opened the pause or closed it.
    player->SetController(PlayerController::kKeyboard);
    Press(PlayerController::kEscape);
    Step();
    ASSERT_TRUE(game->IsPaused());
    game->SetPausedValue(false);
    Step();
    EXPECT_FALSE(game->IsPaused()) << "the press that opened the pause";
    Release(PlayerController::kEscape);
    Press(PlayerController::kEscape);
    game->SetPausedValue(true);
    game->SetPausedValue(false); // the screen answered this press
    Step();
    EXPECT_FALSE(game->IsPaused()) << "the press that closed the pause";
    // A later press, in a later input update, pauses again.
    Release(PlayerController::kEscape);
    Press(PlayerController::kEscape);
    Step();
    EXPECT_TRUE(game->IsPaused());
}

TEST_F(PlayerControllerTest, EscapeOrStartPauses)
{
    player->SetController(PlayerController::kKeyboard);
    Press(PlayerController::kEscape);
    Step();
    EXPECT_TRUE(game->GetGUI()->IsPauseOpen());
    Release(PlayerController::kEscape);
    game->SetPausedValue(false);
    player->SetController(0);
    SetPad(0, Buttons(PlayerController::kPadStart));
    Step();
    EXPECT_TRUE(game->GetGUI()->IsPauseOpen());
    game->SetPausedValue(false);
    // Held, not pressed again: no new pause.
    SetPad(0, Buttons(PlayerController::kPadStart));
    Step();
    EXPECT_FALSE(game->GetGUI()->IsPauseOpen());
}

TEST_F(PlayerControllerTest, TheFirstFrameAfterAPauseDoesNothing)
{
    Arm(); // a loaded weapon: the player asks for no change of its own
    player->SetController(0);
    SetPad(0, Buttons(PlayerController::kPadChangeWeapon));
    game->SetPaused(true);
    Frame();
    EXPECT_TRUE(player->IsControllerPaused());
    game->SetPaused(false);
    SetPad(0, Buttons(PlayerController::kPadChangeWeapon));
    Frame();
    EXPECT_TRUE(Runs(10).empty());
    EXPECT_FALSE(player->IsControllerPaused());
    SetPad(0, Buttons(PlayerController::kPadChangeWeapon));
    Frame();
    EXPECT_EQ(Runs(10).size(), 1u);
}

// A page over the mission (here the pause menu) takes the keys and buttons in either game type:
// offline the game stands still behind it, online the world runs on, and in both the local
// player stands and fires nothing from what the page takes. A key held from before the page
// walks again once it has gone; the click on the page, still held as it closes, fires only once
// let go and pressed again.
TEST_F(PlayerControllerTest, APageOverTheMissionTakesTheKeysAndButtonsInEitherGameType)
{
    Arm();
    player->SetController(PlayerController::kKeyboard);
    auto walking = [&] {
        const Vector2 m = player->GetActions().moveDirection;
        return m.x * m.x + m.y * m.y > 0.01f;
    };
    auto mouse = [&](bool down) {
        SendMouse(down ? Platform::WindowEventType::MouseDown : Platform::WindowEventType::MouseUp, 0, 640, 360);
        InputFrame();
    };
    for (const int32_t type : {0, Game::kGameTypeNetwork})
    {
        SCOPED_TRACE(type);
        game->Set("GameType", SValue::FromInt(type));
        g_Runs.clear();
        Press('W');
        Frame();
        ASSERT_TRUE(walking());

        game->OpenPauseMenu();
        ASSERT_TRUE(game->GetGUI()->HoldsPlayerControls());
        EXPECT_EQ(game->IsPaused(), type == 0) << "online the world runs on behind the page";
        Frame();
        EXPECT_FALSE(walking()) << "the key held when the page came walks on behind it";
        // Clicks on the page, and one held as the page closes.
        mouse(true);
        Frame();
        mouse(false);
        Frame();
        mouse(true);
        Frame();
        EXPECT_TRUE(Runs(CharacterActions::ACTION_SHOOT).empty()) << "a click on the page fired";
        game->SetPausedValue(false);
        ASSERT_FALSE(game->GetGUI()->HoldsPlayerControls());
        EXPECT_FALSE(game->IsPaused());
        for (int frame = 0; frame < 3; ++frame)
            Frame();
        EXPECT_TRUE(Runs(CharacterActions::ACTION_SHOOT).empty()) << "the click that closed the page fired";
        EXPECT_TRUE(walking()) << "the key held from before the page walks again";
        // Let go and pressed again, the button fires.
        mouse(false);
        Frame();
        mouse(true);
        Frame();
        EXPECT_FALSE(Runs(CharacterActions::ACTION_SHOOT).empty());
        mouse(false);
        Release('W');
        Frame();
        EXPECT_FALSE(walking());
    }
}

// The pad's trigger and buttons pulled while the page shows are the page's until let go; the
// sticks steer as soon as the page has gone.
TEST_F(PlayerControllerTest, APadsTriggerPulledOnThePageFiresOnlyOnceLetGo)
{
    Arm();
    player->SetController(0);
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    game->OpenPauseMenu();
    SetPad(0, PadState{});
    Frame();
    PadState held;
    held.rightTrigger = 255;
    held.buttons = PlayerController::kPadRightShoulder;
    SetPad(0, held);
    Frame();
    EXPECT_TRUE(Controller().IsTriggerHeldForPage());
    EXPECT_TRUE(Controller().IsPadHeldForPage(PlayerController::kPadRightShoulder));
    game->SetPausedValue(false);
    held.thumbLY = 32767;
    SetPad(0, held);
    Frame(); // the first frame after the page does nothing
    // The controller alone from here: what it asks for is read before any selection takes it.
    CharacterActions& actions = player->GetActions();
    actions.StopAll();
    SetPad(0, held);
    Step();
    EXPECT_FALSE(actions.IsRequested(CharacterActions::ACTION_SHOOT));
    EXPECT_FALSE(actions.IsRequested(CharacterActions::ACTION_GRENADE));
    const Vector2 move = Controller().GetMoveDirection();
    EXPECT_GT(move.x * move.x + move.y * move.y, 0.5f) << "the stick steers at once";
    SetPad(0, PadState{});
    Step();
    EXPECT_FALSE(Controller().IsTriggerHeldForPage());
    EXPECT_FALSE(Controller().IsPadHeldForPage(PlayerController::kPadRightShoulder));
    actions.StopAll();
    SetPad(0, held);
    Step();
    EXPECT_TRUE(actions.IsRequested(CharacterActions::ACTION_SHOOT));
    EXPECT_TRUE(actions.IsRequested(CharacterActions::ACTION_GRENADE));
}

TEST_F(PlayerControllerTest, TheMouseAimsAtThePlaneUnderTheCursor)
{
    Renderer::Get()->SetAppliedWindowState(1280, 720, 0, false);
    camera = dynamic_cast<Camera*>(Plugins::Get(Camera::ClassKey)->Create());
    ASSERT_NE(camera, nullptr);
    camera->Set("Fov", SValue::FromFloat(60.0f));
    camera->Set("Aspect", SValue::FromFloat(16.0f / 9.0f));
    camera->SetPosValue(Vector3{2, 10, -10});
    camera->SetRotValue(QuaternionFromEulerDegrees(0.0f, 45.0f, 0.0f));
    camera->Update();
    game->SetGameCamera(camera);
    player->SetController(PlayerController::kKeyboard);
    SendMouse(Platform::WindowEventType::MouseMove, 0, 640, 360);
    InputFrame();
    Step();
    // The centre of the screen looks along the camera's forward axis, down onto the plane at
    // the character's height + 1 + that axis' y.
    const Vector3 forward = Matrix4TransformVector(QuaternionToMatrix4(camera->GetRot()), Vector3{0, 0, 1});
    const float height = player->GetPos().y + 1.0f + forward.y;
    const Vector3 target = player->GetTargetPos();
    EXPECT_NEAR(target.y, height, 1e-3f);
    const float s = (height - 10.0f) / forward.y;
    EXPECT_NEAR(target.x, 2.0f + forward.x * s, 1e-2f);
    EXPECT_NEAR(target.z, -10.0f + forward.z * s, 1e-2f);
    // Walking keys turn the move along the camera's ground axes.
    Press('W');
    Step();
    EXPECT_NEAR(Controller().GetMoveDirection().x, 0.0f, 1e-4f);
    EXPECT_NEAR(Controller().GetMoveDirection().y, 1.0f, 1e-4f);
}

// A tap brings the press and the release into one frame (a touchpad's tap-to-click sends both
// at once): it still fires, reloads or steps once, and the frame after it does nothing.
TEST_F(PlayerControllerTest, ATapPressedAndReleasedInOneFrameRunsItsActionOnce)
{
    player->SetController(PlayerController::kKeyboard);
    Arm();
    struct Case
    {
        int32_t key; // a virtual key, or a mouse button as Config::kMouseButton + b
        std::vector<RunRecord> runs;
    };
    const Case cases[] = {
        {Config::kMouseButton + 0, {{7, {5}}, {7, {5}}}},
        {'R', {{22, {1, 2, 3}}, {22, {1, 2, 3}}}},
        {'W', {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        g_Runs.clear();
        if (c.key >= Config::kMouseButton)
        {
            SendMouse(Platform::WindowEventType::MouseDown, c.key - Config::kMouseButton, 10, 10);
            SendMouse(Platform::WindowEventType::MouseUp, c.key - Config::kMouseButton, 10, 10);
        }
        else
        {
            SendKey(c.key, true);
            SendKey(c.key, false);
        }
        InputFrame();
        Step();
        EXPECT_EQ(g_Runs, c.runs);
        if (c.key == 'W')
            EXPECT_EQ(Controller().GetMoveDirection(), (Vector2{0, 1}));
        g_Runs.clear();
        InputFrame();
        Step();
        EXPECT_TRUE(g_Runs.empty());
        EXPECT_EQ(Controller().GetMoveDirection(), (Vector2{0, 0}));
    }
}

TEST_F(PlayerControllerTest, BindingsComeFromTheConfiguration)
{
    player->SetController(PlayerController::kKeyboard);
    EXPECT_EQ(Controller().GetBindings().size(), 22u);
    EXPECT_EQ(Controller().GetBindings().at(Config::SAY_42), CharacterActions::ACTION_SAY);
    EXPECT_EQ(Controller().GetBindings().at(Config::ULTRA2), CharacterActions::ACTION_ULTRA);
    // The default SHOOT1 is the left mouse button: its state byte is the button's.
    SendMouse(Platform::WindowEventType::MouseDown, 0, 5, 5);
    InputFrame();
    EXPECT_NE(Controller().GetBindingState(Config::SHOOT1) & Input::STATE_DOWN, 0);
    EXPECT_EQ(Controller().GetBindingState(Config::MELEE1) & Input::STATE_DOWN, 0);
    // Rebound.
    config->SetKeyBinding(Config::UP1, 'I');
    Press('I');
    Step();
    EXPECT_EQ(Controller().GetMoveDirection(), (Vector2{0, 1}));
    EXPECT_EQ(PlayerController::GetRequestKind(29), PlayerController::KIND_ULTRA);
    EXPECT_EQ(PlayerController::GetRequestKind(2), PlayerController::KIND_PLAIN);
}

TEST_F(PlayerControllerTest, TheGameCameraFollowsTheLocalPlayer)
{
    auto* follower = dynamic_cast<GameCamera*>(Plugins::Get(GameCamera::ClassKey)->Create());
    ASSERT_NE(follower, nullptr);
    auto* node = dynamic_cast<GameCameraNode*>(Plugins::Get(GameCameraNode::ClassKey)->Create());
    ASSERT_NE(node, nullptr);
    camera = follower;
    game->SetGameCamera(follower);
    follower->SetCameraActive(true);
    follower->SetDefaultNode(node);
    follower->SetCamera(node, 0.0f);
    player->Set("Pos", SValue::FromVector3(Vector3{4, 0, 6}));
    for (int i = 0; i < 30; ++i)
        Frame();
    // The node looks down at the player from 15 up and 15 back (along its view, with the
    // pointer's look-ahead on the ground); the camera has its pose.
    const Vector3 lookAt = node->GetLookAt();
    EXPECT_NEAR(lookAt.y, 0.0f, 1e-3f);
    EXPECT_LT(std::fabs(lookAt.x - 4.0f) + std::fabs(lookAt.z - 6.0f), 8.0f);
    EXPECT_NEAR(follower->GetPos().y, 15.0f, 1e-2f);
    EXPECT_NEAR(follower->GetPos().z, lookAt.z - 15.0f, 1e-2f);
    EXPECT_EQ(follower->GetPos(), node->GetPos());
    follower->SetDefaultNode(nullptr);
    follower->SetCameraNode(nullptr);
    node->Delete();
}

} // namespace Keystone::Test
