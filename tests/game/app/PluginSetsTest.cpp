#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/geometry/SkinModel.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/geometry/SkinModelManager.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/CommandLine.h"
#include "engine/kernel/Plugins.h"
#include "engine/audio/SoundManager.h"
#include "engine/particles/dx9/ShaderParticleDX.h"
#include "engine/physics/PhysicManagerBullet.h"
#include "engine/render/PostProcess.h"
#include "engine/scene/EditorCamera.h"
#include "engine/scene/GameCamera.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/scene/SceneTree.h"
#include "game/app/CameraListener.h"
#include "game/app/EntryPoint.h"
#include "ui/fonts/Font.h"
#include "ui/gui/GUI.h"

using namespace Keystone;

namespace
{

class PluginSetsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Plugins::ResetForTests();
        Scriptable::ResetRegistryForTests();
    }
    void TearDown() override
    {
        SetCommandLine("");
        Plugins::ResetForTests();
        Scriptable::ResetRegistryForTests();
    }

    // Runs the frame loop until the quit it asks for, then shuts the engine down.
    static void QuitAndShutDown(EngineState& state)
    {
        state.application->SetFrameCapEnabled(false);
        state.application->RequestQuit();
        RunMainLoop(state.root, state.application);
        ShutdownEngine(state.root, false);
    }

    static std::vector<std::string> ChildKeys(const char* key)
    {
        std::vector<std::string> keys;
        if (PluginNode* node = Plugins::Get(key))
        {
            for (const auto& [childKey, child] : node->GetChildren())
                keys.push_back(childKey);
        }
        return keys;
    }
};

} // namespace

TEST_F(PluginSetsTest, SceneFamiliesStandInTheTreeAndTheMainSceneIsMade)
{
    EngineState state = StartEngine("");
    ASSERT_NE(state.root, nullptr);
    EXPECT_EQ(ChildKeys("Scene"), (std::vector<std::string>{"Actor", "Camera", "Entity", "SceneTree"}));
    // The game files its effect and map actor templates beside the engine's templates.
    EXPECT_EQ(ChildKeys("EntityTemplateManager"),
              (std::vector<std::string>{"ActorTemplate", "ActorTemplateInstance", "EffectEntityTemplate",
                                        "EffectEntityTemplateInstance", "EntityTemplate", "EntityTemplateInstance",
                                        "MapActorTemplate", "MapActorTemplateInstance"}));
    EXPECT_EQ(ChildKeys("PathManager"), (std::vector<std::string>{"Path", "PathInstance"}));
    EXPECT_EQ(ChildKeys("HeightmapManager"), (std::vector<std::string>{"Heightmap", "HeightmapInstance"}));
    EXPECT_EQ(ChildKeys("UserDataManager"),
              (std::vector<std::string>{"ColorCorrection", "StringResource", "UserData", "UserDataInstance"}));
    EXPECT_EQ(ChildKeys("ColorCorrection"), (std::vector<std::string>{"ColorCorrectionInstance"}));
    EXPECT_EQ(ChildKeys("ParticleManager"),
              (std::vector<std::string>{"FiredParticle", "FiredParticleInstance", "FiredTrails", "FiredTrailsInstance",
                                        "Particle", "ParticleInstance", "ShaderParticle",
                                        "ShaderParticleInstance"}));
    EXPECT_NE(dynamic_cast<DX9::ShaderParticleDX*>(Plugins::Get("ShaderParticle")), nullptr);
    EXPECT_NE(dynamic_cast<DX9::ShaderParticleInstanceDX*>(Plugins::Get("ShaderParticleInstance")), nullptr);
    EXPECT_NE(PostProcess::Get(), nullptr);
    EXPECT_NE(Plugins::Get("HeightmapMaterialInstance"), nullptr);
    ASSERT_NE(SceneManager::Get(), nullptr);
    EXPECT_NE(SceneManager::Get()->GetMainScene(), nullptr);
    EXPECT_EQ(SceneManager::Get()->GetMainScene(), SceneManager::Get()->GetCurrentScene());

    QuitAndShutDown(state);
}

TEST_F(PluginSetsTest, TheGameSceneStandsInTheScenePlaceWithTheEngineSceneChildren)
{
    EngineState state = StartEngine("");
    ASSERT_NE(state.root, nullptr);
    ASSERT_NE(Plugins::Get("Scene"), nullptr);
    EXPECT_STREQ(Plugins::Get("Scene")->GetDescription(), "SceneTundra");
    EXPECT_EQ(ChildKeys("Scene"), (std::vector<std::string>{"Actor", "Camera", "Entity", "SceneTree"}));
    EXPECT_STREQ(SceneManager::Get()->GetMainScene()->GetDescription(), "SceneTundra");
    ASSERT_NE(SceneManager::Get()->GetMainScene()->GetSceneTree(), nullptr);
    EXPECT_STREQ(SceneManager::Get()->GetMainScene()->GetSceneTree()->GetDescription(), "FiredSceneGrid");
    for (const char* key : {"Game", "GameActor", "NetworkManager"})
        EXPECT_NE(Plugins::Get(key), nullptr) << key;
    const std::vector<std::string> underSceneManager = ChildKeys("SceneManager");
    EXPECT_NE(std::find(underSceneManager.begin(), underSceneManager.end(), "Map"), underSceneManager.end());

    QuitAndShutDown(state);
}

TEST_F(PluginSetsTest, TheBulletPhysicsManagerStandsInThePhysicsPlace)
{
    EngineState state = StartEngine("");
    ASSERT_NE(state.root, nullptr);
    auto* physics = dynamic_cast<PhysicManagerBullet*>(Plugins::Get("PhysicManager"));
    ASSERT_NE(physics, nullptr);
    EXPECT_EQ(PhysicManager::Get(), physics);
    EXPECT_EQ(ChildKeys("PhysicManager"),
              (std::vector<std::string>{"PhysicBody", "PhysicBodyInstance", "PhysicCharacter",
                                        "PhysicCharacterInstance", "PhysicGhostObject",
                                        "PhysicGhostObjectInstance", "PhysicRigidBody"}));
    // Each key holds the Bullet class.
    for (const char* key : {"PhysicCharacter", "PhysicCharacterInstance", "PhysicGhostObject",
                            "PhysicGhostObjectInstance", "PhysicRigidBody"})
    {
        PluginNode* node = Plugins::Get(key);
        ASSERT_NE(node, nullptr) << key;
        EXPECT_EQ(std::string(node->GetDescription()).find("Bullet") != std::string::npos, true) << key;
    }
    EXPECT_NE(physics->GetWorld(), nullptr); // made once every plugin is up
    EXPECT_EQ(PhysicManager::GetCollisionGroupName(0), "Static");
    EXPECT_EQ(PhysicManager::FindCollisionGroup("Player"), 3); // the game's groups follow
    EXPECT_EQ(PhysicManager::FindCollisionGroup("Shield"), 9);
    EXPECT_TRUE(physics->HasMeshGeometrySource()) << "triangle meshes read the mesh resources";

    QuitAndShutDown(state);
}

TEST_F(PluginSetsTest, CamerasStandWhereTheSetsPutThemAndTheListenerFollowsTheActiveOne)
{
    EngineState state = StartEngine("");
    ASSERT_NE(state.root, nullptr);
    // The application files the editor camera prototype (the game's application inherits it).
    EXPECT_EQ(ChildKeys("Application"), (std::vector<std::string>{"EditorCamera"}));
    EXPECT_NE(dynamic_cast<EditorCamera*>(Plugins::Get("EditorCamera")), nullptr);
    const std::vector<std::string> underManager = ChildKeys("SceneManager");
    for (const char* key : {"GameCamera", "CameraNode", "GameCameraNode", "UltraCameraNode"})
        EXPECT_NE(std::find(underManager.begin(), underManager.end(), key), underManager.end()) << key;

    // The sound listener stands where the scene's active camera looks from.
    IAudioListenerSource* listener = SoundManager::GetListenerSource();
    ASSERT_EQ(listener, GetCameraListener());
    Matrix4 view;
    EXPECT_TRUE(listener->GetListenerViewMatrix(view)); // the game's start made its camera active
    auto* camera = dynamic_cast<EditorCamera*>(Plugins::Get("EditorCamera")->Create());
    ASSERT_NE(camera, nullptr);
    Scene* scene = SceneManager::Get()->GetMainScene();
    scene->SetActiveCamera(camera);
    camera->SetPosValue(Vector3{4, 5, 6});
    camera->Update();
    ASSERT_TRUE(listener->GetListenerViewMatrix(view));
    EXPECT_EQ(view, camera->GetViewMatrix());
    EXPECT_EQ(Matrix4TransformPoint(view, Vector3{4, 5, 6}), Vector3{});
    scene->SetActiveCamera(nullptr);
    camera->Delete();

    QuitAndShutDown(state);
}

TEST_F(PluginSetsTest, MaterialsAndLightsStandInTheTree)
{
    EngineState state = StartEngine("");
    ASSERT_NE(state.root, nullptr);
    const std::vector<std::string> materials = ChildKeys("MaterialManager");
    for (const char* key : {"Material", "BasicMaterial", "BlinnMaterial", "ShaderMaterial",
                            "HeightmapMaterial", "FiredMaterial", "FiredMaterialInstance", "GrassMaterial"})
        EXPECT_NE(std::find(materials.begin(), materials.end(), key), materials.end()) << key;
    EXPECT_EQ(ChildKeys("LightManager"), (std::vector<std::string>{"Light", "LightInstance"}));

    QuitAndShutDown(state);
}

TEST_F(PluginSetsTest, TheGUIAndTheFontsStandInTheTreeWithTheBuiltinFonts)
{
    EngineState state = StartEngine("");
    ASSERT_NE(state.root, nullptr);
    auto* gui = dynamic_cast<GUI*>(Plugins::Get("GUI"));
    ASSERT_NE(gui, nullptr);
    EXPECT_EQ(GUI::Get(), gui);
    EXPECT_NE(gui->GetRoot(), nullptr);
    auto* fonts = dynamic_cast<FontManager*>(Plugins::Get("FontManager"));
    ASSERT_NE(fonts, nullptr);
    EXPECT_EQ(ChildKeys("FontManager"), (std::vector<std::string>{"Font", "FontInstance", "IFontFT"}));
    for (const char* name : FontManager::kBuiltinNames)
        EXPECT_NE(fonts->FindFont(name), nullptr) << name;

    QuitAndShutDown(state);
    EXPECT_EQ(GUI::Get(), nullptr);
}

TEST_F(PluginSetsTest, TheCalSkinnedClassesStandInTheSkinnedModelPrototypes)
{
    EngineState state = StartEngine("");
    ASSERT_NE(state.root, nullptr);
    PluginNode* manager = Plugins::Get("SkinModelManager");
    ASSERT_NE(dynamic_cast<SkinModelManager*>(manager), nullptr);
    EXPECT_EQ(SkinModelManager::Get(), manager);
    EXPECT_EQ(ChildKeys("SkinModelManager"), (std::vector<std::string>{"SkinModel", "SkinModelInstance"}));
    EXPECT_NE(dynamic_cast<SkinModelCal*>(manager->FindChild("SkinModel")), nullptr);
    EXPECT_NE(dynamic_cast<SkinModelInstanceCal*>(manager->FindChild("SkinModelInstance")), nullptr);
    // The entity resource manager stays the process's own.
    EXPECT_NE(EntityResourceManager::Get(), static_cast<EntityResourceManager*>(SkinModelManager::Get()));

    QuitAndShutDown(state);
}
