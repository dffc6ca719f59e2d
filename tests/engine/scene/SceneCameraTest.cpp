#include "tests/engine/scene/SceneTestSupport.h"

#include "engine/render/RenderScene.h"
#include "engine/scene/Camera.h"
#include "engine/scene/GameCamera.h"

namespace Keystone::Test
{
namespace
{

// The scene fixture with the real cameras: Camera under the scene, the game's cameras under
// the scene manager.
class SceneCameraTest : public SceneFixture
{
protected:
    void CreateMorePlugins() override
    {
        CreatePlugin<Camera>(Plugins::Get("Scene"));
        CreatePlugin<GameCamera>(sceneManager);
        CreatePlugin<CameraNode>(sceneManager);
        CreatePlugin<GameCameraNode>(sceneManager);
    }

    void TearDown() override
    {
        Camera::SetFrustumPlaneMask(Camera::kAllPlanes);
        SceneFixture::TearDown();
    }

    // A camera at the origin looking down +Z (Fov 90, Aspect 1, clip 1..101), joined.
    Camera* JoinCamera(const char* name)
    {
        auto* camera = Make<Camera>("Camera", name);
        camera->Set("Fov", SValue::FromFloat(90.0f));
        camera->Set("Aspect", SValue::FromFloat(1.0f));
        camera->Set("zNear", SValue::FromFloat(1.0f));
        camera->Set("zFar", SValue::FromFloat(101.0f));
        scene->AddObject(camera);
        Frame();
        return camera;
    }

    // An entity with a 2 x 2 x 2 box at the position, joined.
    Entity* JoinBox(const char* name, const Vector3& pos)
    {
        Entity* entity = Make<Entity>("Entity", name);
        entity->SetBoundingBoxTypeValue(Entity::BOUNDINGBOX_MANUAL);
        entity->Set("BoundingBox", SValue::FromVector3(Vector3{-1, -1, -1}), 0);
        entity->Set("BoundingBox", SValue::FromVector3(Vector3{1, 1, 1}), 1);
        entity->SetPosValue(pos);
        scene->AddObject(entity);
        Frame();
        return entity;
    }
};

} // namespace

TEST_F(SceneCameraTest, TheCameraAttributeMakesARealCameraActive)
{
    Camera* first = JoinCamera("First");
    Camera* second = JoinCamera("Second");
    const Scriptable::Attribute& slot = sceneManager->FindDynamicAttribute("Camera");
    sceneManager->SetDynamicValue(slot.serial, SValue::FromObject(first), 0);
    EXPECT_EQ(scene->GetCamera(), first);
    EXPECT_TRUE(first->IsCameraActive());
    const Scriptable::Attribute& current = sceneManager->FindDynamicAttribute("Camera");
    EXPECT_EQ(sceneManager->GetDynamicValue(current.serial, 0).AsObject(), first);
    sceneManager->SetDynamicValue(current.serial, SValue::FromObject(second), 0);
    EXPECT_FALSE(first->IsCameraActive());
    EXPECT_TRUE(second->IsCameraActive());
    // A camera that leaves the scene stops being its camera.
    scene->RemoveObject(second);
    Frame();
    EXPECT_EQ(scene->GetCamera(), nullptr);
}

TEST_F(SceneCameraTest, TheSceneSeesThroughTheActiveCamera)
{
    Camera* camera = JoinCamera("Eye");
    scene->SetActiveCamera(camera);
    Entity* ahead = JoinBox("Ahead", Vector3{0, 0, 20});
    Entity* behind = JoinBox("Behind", Vector3{0, 0, -20});
    Entity* above = JoinBox("Above", Vector3{0, 60, 20});
    Frame();
    EXPECT_TRUE(ahead->IsVisible());
    EXPECT_TRUE(ahead->IsActive()); // "Visibility" activation follows
    EXPECT_FALSE(behind->IsVisible());
    EXPECT_FALSE(behind->IsActive());
    EXPECT_FALSE(above->IsVisible());
    // Without the top and bottom planes the box above counts as seen.
    Camera::SetFrustumPlaneMask(Camera::kSidePlanes);
    Frame();
    EXPECT_TRUE(above->IsVisible());
    // The camera's own (empty) box is never seen, yet it stays active and keeps updating.
    EXPECT_TRUE(camera->IsActive());
    // Turned round, the camera sees the other box.
    camera->SetRotValue(QuaternionFromEulerDegrees(180.0f, 0.0f, 0.0f));
    Frame();
    Frame();
    EXPECT_TRUE(behind->IsVisible());
    EXPECT_FALSE(ahead->IsVisible());
}

TEST_F(SceneCameraTest, TheRenderSceneDrawsThroughTheActiveCamera)
{
    ICameraSource* source = RenderScene::GetCameraSource();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->AcquireCamera(), nullptr); // no camera yet
    source->ReleaseCamera();
    Camera* camera = JoinCamera("Eye");
    scene->SetActiveCamera(camera);
    EXPECT_EQ(source->AcquireCamera(), static_cast<ICamera*>(camera));
    source->ReleaseCamera();
    // An entity that is not a camera gives the render scene nothing to draw through.
    Entity* plain = JoinBox("Plain", Vector3{});
    scene->SetActiveCamera(plain);
    EXPECT_EQ(source->AcquireCamera(), nullptr);
    source->ReleaseCamera();
    scene->SetActiveCamera(nullptr);
}

TEST_F(SceneCameraTest, GameCameraFindsItsNodeByName)
{
    auto* node = Make<GameCameraNode>("GameCameraNode", "Overview");
    scene->AddObject(node);
    Entity* other = JoinBox("NotANode", Vector3{});
    ASSERT_NE(other, nullptr);
    auto* camera = dynamic_cast<GameCamera*>(CreateByClassKey("GameCamera"));
    ASSERT_NE(camera, nullptr);
    auto* fallback = Make<GameCameraNode>("GameCameraNode", "Follow");
    camera->SetDefaultNode(fallback);
    const SValue found[2] = {SValue::FromString("Overview"), SValue::FromFloat(2.5f)};
    Scriptable::CallFunction(camera, "SetCamera", 2, found);
    EXPECT_EQ(camera->GetCameraNode(), node);
    EXPECT_TRUE(node->IsCameraActive());
    EXPECT_FLOAT_EQ(camera->GetBlendRate(), 2.5f);
    EXPECT_FLOAT_EQ(camera->GetBlend(), 0.0f);
    // A name nothing has, or an empty one, returns to the default node; the rate defaults to 1.
    const SValue missing[1] = {SValue::FromString("Nowhere")};
    Scriptable::CallFunction(camera, "SetCamera", 1, missing);
    EXPECT_EQ(camera->GetCameraNode(), fallback);
    EXPECT_FALSE(node->IsCameraActive());
    EXPECT_FLOAT_EQ(camera->GetBlendRate(), 1.0f);
    // An entity that is not a node is refused, by name or as an object: the node stays.
    Scriptable::CallFunction(camera, "SetCamera", 2, found);
    const SValue notANode[2] = {SValue::FromString("NotANode"), SValue::FromFloat(1.0f)};
    Scriptable::CallFunction(camera, "SetCamera", 2, notANode);
    EXPECT_EQ(camera->GetCameraNode(), node);
    const SValue asObject[2] = {SValue::FromObject(other), SValue::FromFloat(1.0f)};
    Scriptable::CallFunction(camera, "SetCamera", 2, asObject);
    EXPECT_EQ(camera->GetCameraNode(), node);
    const SValue nodeObject[2] = {SValue::FromObject(fallback), SValue::FromFloat(0.0f)};
    Scriptable::CallFunction(camera, "SetCamera", 2, nodeObject);
    EXPECT_EQ(camera->GetCameraNode(), fallback);
    camera->SetDefaultNode(nullptr);
    camera->SetCameraNode(nullptr);
    fallback->Delete();
    camera->Delete();
}

} // namespace Keystone::Test
