#include <gtest/gtest.h>

#include <cmath>

#include "engine/kernel/Application.h"
#include "engine/kernel/Input.h"
#include "engine/render/Renderer.h"
#include "engine/scene/Camera.h"
#include "engine/scene/EditorCamera.h"
#include "engine/scene/GameCamera.h"
#include "tests/support/PluginTree.h"

using namespace Keystone;
using namespace Keystone::Test;

namespace
{

struct FakeCounter
{
    int64_t ticks = 0;
    static int64_t Read(void* self) { return static_cast<FakeCounter*>(self)->ticks; }
};

Vector4 Transform(const Matrix4& m, const Vector3& p)
{
    Vector4 out;
    out.x = p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0];
    out.y = p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1];
    out.z = p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2];
    out.w = p.x * m[0][3] + p.y * m[1][3] + p.z * m[2][3] + m[3][3];
    return out;
}

void ExpectNear(const Vector3& a, const Vector3& b, float tolerance = 1e-4f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// A box given by its minimum and maximum corner, as its eight corners.
struct Box
{
    Vector3 corners[8];
    Box(const Vector3& minimum, const Vector3& maximum) { ComputeBoxCorners(minimum, maximum, corners); }
};

// A tree with the renderer (render size 1280 x 720, windowed), the input, an application on a
// fake counter and every camera prototype.
class CameraTest : public PluginTreeFixture
{
protected:
    void SetUp() override
    {
        application = tree.Create<Application>();
        input = tree.Create<Input>();
        renderer = tree.Create<Renderer>();
        tree.Create<Camera>();
        tree.Create<EditorCamera>();
        tree.Create<GameCamera>();
        tree.Create<CameraNode>();
        tree.Create<GameCameraNode>();
        tree.Create<UltraCameraNode>();
        Scriptable::CloseRegistration();
        application->SetClock({&FakeCounter::Read, &counter, 1000000});
        application->onInit();
        renderer->onInit();
        renderer->SetAppliedWindowState(1280, 720, 0, false);
        Camera::SetFrustumPlaneMask(Camera::kAllPlanes);
    }

    void TearDown() override
    {
        for (Camera* camera : made)
            camera->Delete();
        made.clear();
        Camera::SetFrustumPlaneMask(Camera::kAllPlanes);
        renderer->onUninit();
        PluginTreeFixture::TearDown();
    }

    template <class T = Camera>
    T* Make()
    {
        auto* camera = dynamic_cast<T*>(Plugins::Get(T::ClassKey)->Create());
        made.push_back(camera);
        return camera;
    }

    // A perspective camera at the origin looking down +Z: Fov 90, Aspect 1, clip 1..101.
    Camera* MakeLookingDownZ()
    {
        Camera* camera = Make();
        camera->Set("Fov", SValue::FromFloat(90.0f));
        camera->Set("Aspect", SValue::FromFloat(1.0f));
        camera->Set("zNear", SValue::FromFloat(1.0f));
        camera->Set("zFar", SValue::FromFloat(101.0f));
        camera->Update();
        return camera;
    }

    // The application's frame time becomes the given length.
    void Step(int64_t microseconds)
    {
        counter.ticks += microseconds;
        application->GetTimer()->Update();
    }

    FakeCounter counter;
    Application* application = nullptr;
    Input* input = nullptr;
    Renderer* renderer = nullptr;
    std::vector<Camera*> made;
};

} // namespace

// --- Projection ---------------------------------------------------------------------------------

TEST_F(CameraTest, DefaultsAndRendererRegistration)
{
    Camera* camera = Make();
    EXPECT_FLOAT_EQ(camera->Get("Fov").ToFloat(), 30.0f);
    EXPECT_FLOAT_EQ(camera->Get("Aspect").ToFloat(), 0.0f);
    EXPECT_FLOAT_EQ(camera->Get("zNear").ToFloat(), 0.1f);
    EXPECT_FLOAT_EQ(camera->Get("zFar").ToFloat(), 100.0f);
    EXPECT_STREQ(camera->GetClassName(), "Camera");
    EXPECT_STREQ(camera->GetDescription(), "Camera");
    // Always active, whatever the defaults the node's initialisation wrote.
    EXPECT_EQ(camera->GetActivationType(), Entity::ACTIVATION_ALWAYS_ACTIVE);
    EXPECT_TRUE(camera->IsActive());
    EXPECT_FALSE(camera->IsCameraActive());
    EXPECT_TRUE(camera->IsProjectionDirty());
    EXPECT_EQ(renderer->GetDeviceObjectCount(), 1u);
    camera->onUninit();
    EXPECT_EQ(renderer->GetDeviceObjectCount(), 0u);
    // Deleting a camera that is still initialised unregisters it as well.
    Make();
    EXPECT_EQ(renderer->GetDeviceObjectCount(), 1u);
    made.back()->Delete();
    made.pop_back();
    EXPECT_EQ(renderer->GetDeviceObjectCount(), 0u);
}

TEST_F(CameraTest, PerspectiveProjectionTable)
{
    Camera* camera = Make();
    camera->Set("Fov", SValue::FromFloat(90.0f));
    camera->Set("Aspect", SValue::FromFloat(2.0f));
    camera->Set("zNear", SValue::FromFloat(1.0f));
    camera->Set("zFar", SValue::FromFloat(101.0f));
    camera->Update();
    EXPECT_FALSE(camera->IsProjectionDirty());
    const Matrix4& p = camera->GetProjectionMatrix();
    const float expected[4][4] = {{0.5f, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1.01f, 1}, {0, 0, -1.01f, 0}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(p[r][c], expected[r][c], 1e-6f) << "element " << r << "," << c;
    // Depth 0 at zNear and 1 at zFar, w = view z.
    const Vector4 nearPoint = Transform(p, Vector3{0, 0, 1});
    const Vector4 farPoint = Transform(p, Vector3{0, 0, 101});
    EXPECT_NEAR(nearPoint.z / nearPoint.w, 0.0f, 1e-6f);
    EXPECT_NEAR(farPoint.z / farPoint.w, 1.0f, 1e-6f);
}

TEST_F(CameraTest, AspectZeroComesFromTheWindowOrTheDisplay)
{
    Renderer::SetDisplayModesForTests({{1024, 768}, {1920, 1200}});
    struct Case
    {
        uint16_t width, height;
        bool fullscreen;
        float aspect;
    } cases[] = {
        {1280, 720, false, 1280.0f / 720.0f}, // windowed: the render size
        {800, 600, false, 800.0f / 600.0f},
        {1280, 720, true, 1.6f}, // full screen: the display's largest mode
    };
    Camera* camera = Make();
    for (const Case& c : cases)
    {
        renderer->SetAppliedWindowState(c.width, c.height, 0, c.fullscreen);
        camera->OnResetRequested(); // the renderer's notice of a changed render size
        EXPECT_TRUE(camera->IsProjectionDirty());
        camera->Update();
        const Matrix4& p = camera->GetProjectionMatrix();
        EXPECT_NEAR(p[0][0], p[1][1] / c.aspect, 1e-5f) << c.width << "x" << c.height << " full " << c.fullscreen;
    }
    Renderer::SetDisplayModesForTests({});
}

TEST_F(CameraTest, SettersMarkTheProjectionOnlyOnChange)
{
    Camera* camera = Make();
    camera->Update();
    camera->Set("Fov", SValue::FromFloat(30.0f)); // its current value
    EXPECT_FALSE(camera->IsProjectionDirty());
    camera->Set("zFar", SValue::FromInt(200)); // converted
    EXPECT_TRUE(camera->IsProjectionDirty());
    EXPECT_FLOAT_EQ(camera->GetZFar(), 200.0f);
    camera->Update();
    camera->Set("Aspect", SValue::FromFloat(-1.0f));
    EXPECT_FLOAT_EQ(camera->GetAspect(), 0.0f); // a negative aspect means "from the display"
    EXPECT_FALSE(camera->IsProjectionDirty());  // and 0 is what it held
    camera->SetFovValue(60.0f);
    EXPECT_TRUE(camera->IsProjectionDirty());
}

TEST_F(CameraTest, OrthographicVolumes)
{
    Camera* camera = Make();
    camera->Set("Fov", SValue::FromFloat(0.0f));
    camera->Set("zNear", SValue::FromFloat(0.0f));
    camera->Set("zFar", SValue::FromFloat(10.0f));
    camera->SetOrthographicSize(640.0f, 480.0f);
    camera->Update();
    ASSERT_TRUE(camera->IsOrthographic());
    // Not centred: 0..640 to the right and 0..480 down, as pixels.
    const Matrix4& p = camera->GetProjectionMatrix();
    EXPECT_NEAR(p[0][0], 2.0f / 640.0f, 1e-7f);
    EXPECT_NEAR(p[1][1], -2.0f / 480.0f, 1e-7f);
    EXPECT_NEAR(p[2][2], 0.1f, 1e-7f);
    EXPECT_FLOAT_EQ(p[3][3], 1.0f);
    Vector4 topLeft = Transform(p, Vector3{0, 0, 0});
    Vector4 bottomRight = Transform(p, Vector3{640, 480, 10});
    EXPECT_NEAR(topLeft.x, -1.0f, 1e-6f);
    EXPECT_NEAR(topLeft.y, 1.0f, 1e-6f);
    EXPECT_NEAR(topLeft.z, 0.0f, 1e-6f);
    EXPECT_NEAR(bottomRight.x, 1.0f, 1e-5f);
    EXPECT_NEAR(bottomRight.y, -1.0f, 1e-5f);
    EXPECT_NEAR(bottomRight.z, 1.0f, 1e-6f);
    // Centred, with an offset added to the translation.
    camera->SetCentered(true);
    camera->SetOrthographicOffset(0.25f, -0.5f);
    camera->Update();
    const Vector4 centre = Transform(camera->GetProjectionMatrix(), Vector3{0, 0, 5});
    EXPECT_NEAR(centre.x, 0.25f, 1e-6f);
    EXPECT_NEAR(centre.y, -0.5f, 1e-6f);
    EXPECT_NEAR(centre.z, 0.5f, 1e-6f);
    // Every plane of the orthographic volume faces inwards as well.
    camera->SetOrthographicOffset(0.0f, 0.0f);
    camera->Update();
    for (int i = 0; i < Camera::kPlaneCount; ++i)
    {
        const Vector4& plane = camera->GetPlane(i);
        EXPECT_GT(plane.z * 5.0f + plane.w, 0.0f) << "plane " << i;
    }
    EXPECT_TRUE(camera->IsBoxVisible(Box({-1, -1, 4}, {1, 1, 6}).corners));
    EXPECT_FALSE(camera->IsBoxVisible(Box({400, -1, 4}, {500, 1, 6}).corners)); // right of 320
    EXPECT_FALSE(camera->IsBoxVisible(Box({-1, -1, 11}, {1, 1, 12}).corners)); // beyond zFar
}

// --- View and frustum ------------------------------------------------------------------------------

TEST_F(CameraTest, PlanesFaceIntoTheFrustum)
{
    Camera* camera = MakeLookingDownZ();
    // The view of a camera at the origin without rotation is the identity.
    EXPECT_EQ(camera->GetViewMatrix(), Matrix4::Identity());
    const Vector3 inside{0.5f, -0.5f, 50.0f};
    for (int i = 0; i < Camera::kPlaneCount; ++i)
    {
        const Vector4& plane = camera->GetPlane(i);
        EXPECT_NEAR(std::sqrt(plane.x * plane.x + plane.y * plane.y + plane.z * plane.z), 1.0f, 1e-5f);
        EXPECT_GT(plane.x * inside.x + plane.y * inside.y + plane.z * inside.z + plane.w, 0.0f) << "plane " << i;
    }
    // Near faces +Z at z = 1, far faces -Z at z = 101, and the sides lean at 45 degrees.
    EXPECT_NEAR(camera->GetPlane(Camera::PLANE_NEAR).z, 1.0f, 1e-4f);
    EXPECT_NEAR(camera->GetPlane(Camera::PLANE_FAR).z, -1.0f, 1e-4f);
    EXPECT_NEAR(camera->GetPlane(Camera::PLANE_FAR).w, 101.0f, 1e-2f);
    EXPECT_NEAR(camera->GetPlane(Camera::PLANE_LEFT).x, std::sqrt(0.5f), 1e-4f);
    EXPECT_NEAR(camera->GetPlane(Camera::PLANE_TOP).y, -std::sqrt(0.5f), 1e-4f);
}

TEST_F(CameraTest, BoxVisibilityAndThePlaneMask)
{
    Camera* camera = MakeLookingDownZ();
    const Box ahead({-1, -1, 10}, {1, 1, 12});
    const Box behindNear({-1, -1, 0.2f}, {1, 1, 0.5f}); // between the eye and zNear
    const Box behindEye({-1, -1, -5}, {1, 1, -2});
    const Box aroundCamera({-2, -2, -2}, {2, 2, 2});
    const Box aboveTop({-1, 50, 10}, {1, 60, 12});      // inside near, far, left and right
    const Box leftOfLeft({-60, -1, 10}, {-50, 1, 12});
    const Box straddlingNear({-1, -1, 0.5f}, {1, 1, 1.5f});

    struct Case
    {
        const char* name;
        const Box& box;
        uint8_t mask;
        bool visible;
    } cases[] = {
        {"ahead", ahead, 255, true},
        {"behind near", behindNear, 255, false},
        {"behind eye", behindEye, 255, false},
        {"around camera", aroundCamera, 255, true},
        {"above top", aboveTop, 255, false},
        {"above top, mask 207", aboveTop, Camera::kSidePlanes, true},
        {"left of left, mask 207", leftOfLeft, Camera::kSidePlanes, false},
        {"behind near, mask 207", behindNear, Camera::kSidePlanes, false},
        {"behind near, mask 0", behindNear, 0, true},
        {"behind eye, mask 0", behindEye, 0, true},
        {"straddling the near plane", straddlingNear, 255, true},
    };
    for (const Case& c : cases)
    {
        Camera::SetFrustumPlaneMask(c.mask);
        EXPECT_EQ(camera->IsBoxVisible(c.box.corners), c.visible) << c.name;
        // The render scene asks through its own interface and gets the same answer.
        EXPECT_EQ(static_cast<const ICamera*>(camera)->IsBoxVisible(c.box.corners), c.visible) << c.name;
    }
}

TEST_F(CameraTest, ViewFollowsTheTransformAndUnprojectionRoundTrips)
{
    Camera* camera = MakeLookingDownZ();
    camera->SetPosValue(Vector3{3, 2, -5});
    camera->SetRotValue(QuaternionFromEulerDegrees(30.0f, 10.0f, 0.0f));
    camera->Update();
    // The view undoes the camera's placement: its own position goes to the origin.
    ExpectNear(Matrix4TransformPoint(camera->GetViewMatrix(), Vector3{3, 2, -5}), Vector3{});
    const Matrix4 expected = Matrix4Multiply(camera->GetViewMatrix(), camera->GetProjectionMatrix());
    EXPECT_EQ(camera->GetViewProjectionMatrix(), expected);

    // A pixel unprojects to a point on the far plane that projects back onto that pixel.
    const float pixels[][2] = {{640, 360}, {0, 0}, {1280, 720}, {100, 650}};
    for (const auto& pixel : pixels)
    {
        Vector3 world;
        ASSERT_TRUE(camera->UnprojectPoint(pixel[0], pixel[1], 1280, 720, world));
        const Vector4 clip = Transform(camera->GetViewProjectionMatrix(), world);
        EXPECT_NEAR((clip.x / clip.w + 1.0f) * 0.5f * 1280.0f, pixel[0], 1e-2f);
        EXPECT_NEAR((1.0f - clip.y / clip.w) * 0.5f * 720.0f, pixel[1], 1e-2f);
        EXPECT_NEAR(clip.z / clip.w, 1.0f, 1e-4f);
    }
    // The centre of the screen lies straight ahead, zFar away.
    Vector3 centre;
    ASSERT_TRUE(camera->UnprojectPoint(640, 360, 1280, 720, centre));
    const Matrix4 rotation = QuaternionToMatrix4(camera->GetRot());
    ExpectNear(centre, Vector3{3 + 101 * rotation[2][0], 2 + 101 * rotation[2][1], -5 + 101 * rotation[2][2]}, 1e-2f);
    // The mouse of a fresh input stands at the top-left pixel of the render size.
    Vector3 mouse, corner;
    ASSERT_TRUE(camera->UnprojectMouse(mouse));
    ASSERT_TRUE(camera->UnprojectPoint(0, 0, 1280, 720, corner));
    ExpectNear(mouse, corner, 1e-3f);
}

TEST_F(CameraTest, AScaledRotationIsNormalisedBeforeTheViewIsBuilt)
{
    Camera* camera = MakeLookingDownZ();
    const Quaternion turn = QuaternionFromEulerDegrees(90.0f, 0.0f, 0.0f);
    camera->SetPosValue(Vector3{0, 0, -10});
    camera->SetRotValue(Quaternion{turn.x * 2, turn.y * 2, turn.z * 2, turn.w * 2}); // the same turn, scaled
    camera->Update();
    EXPECT_NEAR(camera->GetRot().y, turn.y, 1e-6f);
    EXPECT_NEAR(camera->GetRot().w, turn.w, 1e-6f);
    // The view is the inverse of the unit turn: a point one unit along the camera's forward axis
    // lands one unit in front of it.
    const Matrix4 rotation = QuaternionToMatrix4(turn);
    const Vector3 ahead{rotation[2][0], rotation[2][1], -10 + rotation[2][2]};
    ExpectNear(Matrix4TransformPoint(camera->GetViewMatrix(), ahead), Vector3{0, 0, 1});
    // A zero rotation stays as it is (its matrix is the identity).
    camera->SetRotValue(Quaternion{0, 0, 0, 0});
    camera->Update();
    EXPECT_EQ(camera->GetRot(), (Quaternion{0, 0, 0, 0}));
    ExpectNear(Matrix4TransformPoint(camera->GetViewMatrix(), Vector3{0, 0, -9}), Vector3{0, 0, 1});
}

// --- Editor camera -----------------------------------------------------------------------------------

TEST_F(CameraTest, EditorCameraDefaults)
{
    auto* camera = Make<EditorCamera>();
    EXPECT_STREQ(camera->GetClassName(), "EditorCamera");
    EXPECT_FLOAT_EQ(camera->GetFov(), 45.0f);
    EXPECT_FLOAT_EQ(camera->GetZFar(), 1000.0f);
    EXPECT_FLOAT_EQ(camera->Get("Speed").ToFloat(), 10.0f);
    EXPECT_FLOAT_EQ(camera->Get("MouseSensibility").ToFloat(), 45.0f);
    EXPECT_EQ(camera->GetYaw(), 0.0f);
    EXPECT_EQ(camera->GetPitch(), 0.0f);
}

TEST_F(CameraTest, InactiveEditorCameraDoesNothing)
{
    auto* camera = Make<EditorCamera>();
    input->m_PadConnected[0] = true;
    input->m_Pads[0].current.rightTrigger = 255;
    Step(33333);
    camera->Update();
    EXPECT_FLOAT_EQ(camera->GetSpeed(), 10.0f);
    EXPECT_TRUE(camera->IsProjectionDirty());         // not even the camera's update ran
    EXPECT_EQ(camera->GetDirtyFlags(), Entity::kDirtyAll); // nor the entity's
}

TEST_F(CameraTest, EditorCameraStickDeadZone)
{
    auto* camera = Make<EditorCamera>();
    camera->SetCameraActive(true);
    input->m_PadConnected[0] = true;
    Step(33333);
    camera->Update();
    const Vector3 pos = camera->GetPos();
    const Quaternion rot = camera->GetRot();
    for (int16_t v : {int16_t(20000), int16_t(-20000), int16_t(150), int16_t(-19999)})
    {
        PadState& pad = input->m_Pads[0].current;
        pad.thumbLX = pad.thumbLY = pad.thumbRX = pad.thumbRY = v;
        camera->Update();
        EXPECT_EQ(camera->GetPos(), pos) << v;
        EXPECT_EQ(camera->GetRot(), rot) << v;
        EXPECT_EQ(camera->GetYaw(), 0.0f) << v;
    }
}

TEST_F(CameraTest, EditorCameraTurnsAndFlies)
{
    auto* camera = Make<EditorCamera>();
    camera->SetCameraActive(true);
    input->m_PadConnected[0] = true;
    PadState& pad = input->m_Pads[0].current;
    Step(20000); // 0.02 s
    pad.thumbRX = 30000;
    pad.thumbRY = -30000; // down on the stick pitches up (pitch grows)
    camera->Update();
    EXPECT_NEAR(camera->GetYaw(), 30000 * 0.02f * 0.0025f, 1e-4f);
    EXPECT_NEAR(camera->GetPitch(), 30000 * 0.02f * 0.0025f, 1e-4f);
    const Quaternion expected = QuaternionFromEulerDegrees(camera->GetYaw(), camera->GetPitch(), 0.0f);
    EXPECT_NEAR(camera->GetRot().y, expected.y, 1e-6f);
    EXPECT_NEAR(camera->GetRot().w, expected.w, 1e-6f);

    // Pitch is held within +-85 degrees.
    for (int i = 0; i < 1000; ++i)
        camera->Update();
    EXPECT_FLOAT_EQ(camera->GetPitch(), 85.0f);

    // Forward along the camera's own +Z, by y x Speed x step x 0.0001.
    pad = PadState{};
    pad.thumbLY = 32767;
    const Vector3 before = camera->GetPos();
    const Matrix4 rotation = QuaternionToMatrix4(camera->GetRot());
    camera->Update();
    const float distance = 32767 * 10.0f * 0.02f * 0.0001f;
    ExpectNear(camera->GetPos() - before, Vector3{rotation[2][0], rotation[2][1], rotation[2][2]} * distance);
    // The view moved with it.
    ExpectNear(Matrix4TransformPoint(camera->GetViewMatrix(), camera->GetPos()), Vector3{});

    // Up on the d-pad (or the right shoulder) rises by Speed x step; the frame time is capped.
    pad = PadState{};
    pad.buttons = 0x0001;
    Step(500000);
    const float y = camera->GetPos().y;
    camera->Update();
    EXPECT_NEAR(camera->GetPos().y - y, 10.0f * 0.033333335f, 1e-4f);
    pad.buttons = 0x0100; // left shoulder sinks
    camera->Update();
    EXPECT_NEAR(camera->GetPos().y, y, 1e-4f);
}

TEST_F(CameraTest, EditorCameraSpeedRamp)
{
    auto* camera = Make<EditorCamera>();
    camera->SetCameraActive(true);
    input->m_PadConnected[0] = true;
    PadState& pad = input->m_Pads[0].current;
    pad.rightTrigger = 128; // not above the threshold
    camera->Update();
    EXPECT_FLOAT_EQ(camera->GetSpeed(), 10.0f);
    pad.rightTrigger = 129;
    camera->Update();
    EXPECT_FLOAT_EQ(camera->GetSpeed(), 11.0f);
    for (int i = 0; i < 500; ++i)
        camera->Update();
    EXPECT_FLOAT_EQ(camera->GetSpeed(), 400.0f);
    pad.rightTrigger = 0;
    pad.leftTrigger = 255;
    for (int i = 0; i < 500; ++i)
        camera->Update();
    EXPECT_FLOAT_EQ(camera->GetSpeed(), 0.2f);
    // Clamped without a pad as well.
    input->m_PadConnected[0] = false;
    camera->Set("Speed", SValue::FromFloat(1000.0f));
    camera->Update();
    EXPECT_FLOAT_EQ(camera->GetSpeed(), 400.0f);
}

TEST_F(CameraTest, EditorCameraAspectFollowsTheDisplayMode)
{
    Renderer::SetDisplayModesForTests({{1920, 1200}});
    auto* camera = Make<EditorCamera>();
    camera->SetCameraActive(true);
    renderer->SetAppliedWindowState(1280, 720, 0, true);
    camera->Update();
    EXPECT_FLOAT_EQ(camera->GetAspect(), 1.6f);
    renderer->SetAppliedWindowState(1280, 720, 0, false);
    camera->Update();
    EXPECT_FLOAT_EQ(camera->GetAspect(), 0.0f);
    Renderer::SetDisplayModesForTests({});
}

// --- Game cameras ---------------------------------------------------------------------------------------

TEST_F(CameraTest, CameraNodeAttributes)
{
    auto* node = Make<GameCameraNode>();
    // The node's own "Active" answers by name, not the entity's.
    EXPECT_TRUE(node->Get("Active").ToBool());
    EXPECT_TRUE(node->IsNodeActive());
    node->Set("Active", SValue::FromBool(false));
    EXPECT_FALSE(node->IsNodeActive());
    EXPECT_TRUE(node->IsActive()); // the entity's flag is untouched
    EXPECT_FALSE(node->Get("KeepPlayersWithin").ToBool());
    EXPECT_FALSE(node->Get("UsePartyDistance").ToBool());
    EXPECT_FLOAT_EQ(node->Get("GameAreaSize").ToFloat(), 0.7f);
    EXPECT_FALSE(node->Get("Debug").ToBool());
    EXPECT_FLOAT_EQ(node->Get("Rotation").ToFloat(), 0.0f);
    EXPECT_FLOAT_EQ(node->Get("JoyDumpingFactor").ToFloat(), 9.0f);
    EXPECT_EQ(node->Get("JoyScaleBox").ToVector2(), (Vector2{0.3f, 0.5f}));
    EXPECT_FLOAT_EQ(node->Get("JoyForwardOffsetFactor").ToFloat(), -3.0f);
    EXPECT_FLOAT_EQ(node->Get("MouseForwardOffset").ToFloat(), -4.0f);
    // "Rotation" starts a one-second turn to the value; the game's node carries it out.
    node->Set("Rotation", SValue::FromFloat(45.0f));
    EXPECT_TRUE(node->IsTurning());
    EXPECT_FLOAT_EQ(node->GetTurnTarget(), 45.0f);
    EXPECT_FLOAT_EQ(node->GetNodeRotation(), 0.0f);
    node->Set("Debug", SValue::FromBool(true));
    EXPECT_TRUE(node->IsDebug());

    auto* ultra = Make<UltraCameraNode>();
    EXPECT_STREQ(ultra->GetClassName(), "UltraCameraNode");
    EXPECT_TRUE(ultra->Get("Active").ToBool());
}

TEST_F(CameraTest, GameCameraAnswersWithItsNodesAttributes)
{
    auto* camera = Make<GameCamera>();
    auto* node = Make<GameCameraNode>();
    EXPECT_TRUE(camera->HasDynamicAttributes());
    // Without a node nothing is found.
    EXPECT_EQ(camera->FindDynamicAttribute("GameAreaSize").type, VT_VOID);
    EXPECT_EQ(Scriptable::CallFunction(camera, "GetCameraNode").AsObject(), nullptr);

    camera->SetCameraNode(node);
    EXPECT_EQ(Scriptable::CallFunction(camera, "GetCameraNode").AsObject(), node);
    const Scriptable::Attribute& area = camera->FindDynamicAttribute("GameAreaSize");
    ASSERT_EQ(area.type, VT_FLOAT);
    EXPECT_EQ(&camera->GetDynamicAttribute(area.serial), &area);
    EXPECT_FLOAT_EQ(camera->GetDynamicValue(area.serial, 0).ToFloat(), 0.7f);
    camera->SetDynamicValue(area.serial, SValue::FromFloat(0.9f), 0);
    EXPECT_FLOAT_EQ(node->GetGameAreaSize(), 0.9f);
    const Scriptable::Attribute& rotation = camera->FindDynamicAttribute("Rotation");
    camera->SetDynamicValue(rotation.serial, SValue::FromFloat(90.0f), 0); // through the node's setter
    EXPECT_FLOAT_EQ(node->GetTurnTarget(), 90.0f);
    // A value of another type than the attribute's is ignored.
    camera->SetDynamicValue(area.serial, SValue::FromString("wide"), 0);
    EXPECT_FLOAT_EQ(node->GetGameAreaSize(), 0.9f);

    // "SetRotation" turns the current node, over 0.85 s without a second argument.
    const SValue angle[1] = {SValue::FromFloat(30.0f)};
    Scriptable::CallFunction(camera, "SetRotation", 1, angle);
    EXPECT_FLOAT_EQ(node->GetTurnTarget(), 30.0f);
    // "Shake" adds a shake of 0.1 s unless told; one of no duration is not added.
    const SValue strength[1] = {SValue::FromFloat(1.0f)};
    Scriptable::CallFunction(camera, "Shake", 1, strength);
    ASSERT_EQ(camera->GetShakes().size(), 1u);
    EXPECT_FLOAT_EQ(camera->GetShakes()[0].duration, 0.1f);
    EXPECT_FLOAT_EQ(camera->GetShakes()[0].timeLeft, 0.1f);
    const SValue none[2] = {SValue::FromFloat(1.0f), SValue::FromFloat(0.0f)};
    Scriptable::CallFunction(camera, "Shake", 2, none);
    EXPECT_EQ(camera->GetShakes().size(), 1u);
    // Without a node or a default one nothing is found.
    camera->SetCameraNode(nullptr);
    EXPECT_EQ(camera->FindDynamicAttribute("GameAreaSize").type, VT_VOID);
    // With a default node, a lost node gives way to it at once.
    camera->SetDefaultNode(node);
    EXPECT_EQ(camera->FindDynamicAttribute("GameAreaSize").type, VT_FLOAT);
    EXPECT_EQ(camera->GetCameraNode(), node);
    EXPECT_FLOAT_EQ(camera->GetBlend(), 1.0f);
    EXPECT_FLOAT_EQ(camera->GetBlendRate(), 0.0f);
    camera->SetDefaultNode(nullptr);
    camera->SetCameraNode(nullptr);
}
