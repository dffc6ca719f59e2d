/*
 * Checks which plugins the engine's, the optional and the game's sets put in the tree, under which
 * keys and with which classes. Most tests start the whole engine, look up nodes by key or compare
 * the tree and the creation order with golden files, then quit and shut down. The tests of the
 * leave-out masks call the registration functions directly on a tree of their own, and the
 * graphics-card tests do so in a child process, since a refused card ends the process. The plugin
 * tree, the script registry, the command line and the device overrides are process-wide, so the
 * fixtures reset them around a test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/audio/SoundManager.h"
#include "engine/geometry/SkinModel.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/geometry/SkinModelManager.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/CommandLine.h"
#include "engine/kernel/PluginTreeDump.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Shutdown.h"
#include "engine/particles/dx9/ShaderParticleDX.h"
#include "engine/physics/PhysicManagerBullet.h"
#include "engine/render/PostProcess.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/scene/EditorCamera.h"
#include "engine/scene/GameCamera.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/scene/SceneTree.h"
#include "engine/script/ScriptManager.h"
#include "game/app/CameraListener.h"
#include "game/app/EntryPoint.h"
#include "game/app/PluginSets.h"
#include "game/combat/EffectEntity.h"
#include "platform/audio/AudioDevice.h"
#include "tests/engine/render/RecordingDevice.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"
#include "ui/fonts/Font.h"
#include "ui/gui/GUI.h"

using namespace Keystone;

namespace
{

class PluginSetsTest : public ::testing::Test
{
protected:
    // Cleared before the test as well as after it, so that nothing an earlier test in the same
    // process left in the tree or the registry is counted here.
    void SetUp() override
    {
        Plugins::ResetForTests();
        Scriptable::ResetRegistryForTests();
    }
    void TearDown() override
    {
        // The override would otherwise outlive this test and leave later starts without an audio
        // device. An empty function takes it away.
        Platform::Audio::Device::SetOpenOverride({});
        SetCommandLine("");
        Plugins::ResetForTests();
        Scriptable::ResetRegistryForTests();
    }

    // Runs the frame loop until the quit it asks for, then shuts the engine down.
    static void QuitAndShutDown(EngineState& state)
    {
        state.application->SetFrameCapEnabled(false);
        // The quit is asked for before the loop is entered; without it RunMainLoop would have no
        // reason to return. The false passed to the shut-down leaves out the watchdog.
        state.application->RequestQuit();
        RunMainLoop(state.root, state.application);
        ShutdownEngine(state.root, false);
    }

    // The tree below the root as the golden files write it: "key", or "key (Class)" when the
    // class is named otherwise, two spaces a depth.
    static std::vector<std::string> TreeLines()
    {
        std::vector<std::string> lines;
        for (const PluginTreeEntry& entry : DumpPluginTree(Plugins::GetRoot()))
        {
            // The root has depth 0 and gets no line. Skipping it must come before the indent is
            // worked out, because depth - 1 would be negative and turn into a huge unsigned count.
            // An entry of depth 2 with the key "SkinModel" and the class "SkinModelCal" becomes "
            // SkinModel (SkinModelCal)".
            if (entry.depth == 0)
                continue;
            std::string line(static_cast<std::size_t>(entry.depth - 1) * 2, ' ');
            line += entry.key;
            if (entry.className != entry.key)
                line += " (" + entry.className + ")";
            lines.push_back(line);
        }
        return lines;
    }

    static std::vector<std::string> GoldenLines(const char* name)
    {
        std::ifstream file(std::string(KS_TEST_DATA_DIR) + "/" + name);
        EXPECT_TRUE(file.good()) << name;
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }

    static void ExpectSameLines(const std::vector<std::string>& actual,
                                const std::vector<std::string>& golden)
    {
        const std::size_t count = std::max(actual.size(), golden.size());
        for (std::size_t i = 0; i < count; ++i)
        {
            const std::string got = i < actual.size() ? actual[i] : "<none>";
            const std::string want = i < golden.size() ? golden[i] : "<none>";
            // Stops at the first difference, since one inserted line shifts the rest. The fatal
            // check leaves this helper alone; the calling test goes on and still shuts the engine
            // down.
            ASSERT_EQ(got, want) << "line " << i + 1;
        }
    }

    // A normal start on a machine without an audio device (the back end stays silent).
    static EngineState StartWithoutAudioDevice(const std::string& commandLine)
    {
        // Has to be in place before the engine starts, because the start-up opens the device. A
        // null device stands for a machine that has none, which keeps the result the same on
        // different machines. TearDown removes the override.
        Platform::Audio::Device::SetOpenOverride([] { return std::unique_ptr<Platform::Audio::Device>(); });
        return StartEngine(commandLine);
    }

    // Gives the keys in the order in which GetChildren() yields them. A key that is not in the
    // tree gives an empty list instead of a failure, which still differs from the lists expected
    // below. Where a test compares the whole list, an extra child fails it just as a missing one
    // does.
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
    // The game's effect and map actor templates are user data; the engine's templates stay.
    EXPECT_EQ(ChildKeys("EntityTemplateManager"),
              (std::vector<std::string>{"ActorTemplate", "ActorTemplateInstance", "EntityTemplate",
                                        "EntityTemplateInstance"}));
    EXPECT_EQ(ChildKeys("PathManager"), (std::vector<std::string>{"Path", "PathInstance"}));
    EXPECT_EQ(ChildKeys("HeightmapManager"), (std::vector<std::string>{"Heightmap", "HeightmapInstance"}));
    EXPECT_EQ(
        ChildKeys("UserDataManager"),
        (std::vector<std::string>{"ColorCorrection", "EffectEntityTemplate", "EffectEntityTemplateInstance",
                                  "MapActorTemplate", "MapActorTemplateInstance", "StringResource",
                                  "UserData", "UserDataInstance"}));
    EXPECT_EQ(ChildKeys("ColorCorrection"), (std::vector<std::string>{"ColorCorrectionInstance"}));
    EXPECT_EQ(ChildKeys("ParticleManager"),
              (std::vector<std::string>{"FiredParticle", "FiredParticleInstance", "FiredTrails",
                                        "FiredTrailsInstance", "Particle", "ParticleInstance",
                                        "ShaderParticle", "ShaderParticleInstance"}));
    // Finding the key would not be enough: a plain particle class could stand under it. The casts
    // show that the DX9 classes took the place.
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
    // The key "Scene" is the same whichever class stands there, so the description is what tells
    // the game's scene apart. It is checked on the prototype and again on the main scene, because
    // a main scene made before the replacement would still be of the engine's class.
    EXPECT_STREQ(Plugins::Get("Scene")->GetDescription(), "SceneTundra");
    EXPECT_EQ(ChildKeys("Scene"), (std::vector<std::string>{"Actor", "Camera", "Entity", "SceneTree"}));
    EXPECT_STREQ(SceneManager::Get()->GetMainScene()->GetDescription(), "SceneTundra");
    ASSERT_NE(SceneManager::Get()->GetMainScene()->GetSceneTree(), nullptr);
    EXPECT_STREQ(SceneManager::Get()->GetMainScene()->GetSceneTree()->GetDescription(), "FiredSceneGrid");
    for (const char* key : {"Game", "GameActor", "NetworkManager"})
        EXPECT_NE(Plugins::Get(key), nullptr) << key;
    // Other sets file nodes under the scene manager too, so the list is searched for the one key
    // instead of being compared whole.
    const std::vector<std::string> underSceneManager = ChildKeys("SceneManager");
    EXPECT_NE(std::find(underSceneManager.begin(), underSceneManager.end(), "Map"), underSceneManager.end());

    QuitAndShutDown(state);
}

TEST_F(PluginSetsTest, TheBulletPhysicsManagerStandsInThePhysicsPlace)
{
    EngineState state = StartEngine("");
    ASSERT_NE(state.root, nullptr);
    // The place is checked by key, by class and through PhysicManager::Get(), which must all lead
    // to the same object.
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
        // The keys carry no hint of the back end, so the description is searched for its name.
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
    // A camera of the test's own, made from the prototype, so that the result cannot come from the
    // camera that the game's start had made active.
    auto* camera = dynamic_cast<EditorCamera*>(Plugins::Get("EditorCamera")->Create());
    ASSERT_NE(camera, nullptr);
    Scene* scene = SceneManager::Get()->GetMainScene();
    scene->SetActiveCamera(camera);
    camera->SetPosValue(Vector3{4, 5, 6});
    // The position is set first and the update follows, so that the view matrix read below belongs
    // to the new position.
    camera->Update();
    ASSERT_TRUE(listener->GetListenerViewMatrix(view));
    EXPECT_EQ(view, camera->GetViewMatrix());
    EXPECT_EQ(Matrix4TransformPoint(view, Vector3{4, 5, 6}), Vector3{});
    // The scene lets go of the camera before it is deleted; otherwise the scene and the listener
    // would be left with a dangling pointer.
    scene->SetActiveCamera(nullptr);
    camera->Delete();

    QuitAndShutDown(state);
}

TEST_F(PluginSetsTest, MaterialsAndLightsStandInTheTree)
{
    EngineState state = StartEngine("");
    ASSERT_NE(state.root, nullptr);
    // The material manager is searched for the keys that matter here, while the children of the
    // two game materials and of the light manager are compared as whole lists.
    const std::vector<std::string> materials = ChildKeys("MaterialManager");
    for (const char* key : {"Material", "BasicMaterial", "BlinnMaterial", "ShaderMaterial",
                            "HeightmapMaterial", "FiredMaterial", "GrassMaterial", "ParticleMaterial"})
        EXPECT_NE(std::find(materials.begin(), materials.end(), key), materials.end()) << key;
    // The game materials file their instances under themselves.
    EXPECT_EQ(ChildKeys("FiredMaterial"), (std::vector<std::string>{"FiredMaterialInstance"}));
    EXPECT_EQ(ChildKeys("ParticleMaterial"), (std::vector<std::string>{"ParticleMaterialInstance"}));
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

    // The shut-down ends the GUI and clears its singleton, so the pointers taken above must not be
    // used after this line.
    QuitAndShutDown(state);
    EXPECT_EQ(GUI::Get(), nullptr);
}

TEST_F(PluginSetsTest, TheCalSkinnedClassesStandInTheSkinnedModelPrototypes)
{
    EngineState state = StartEngine("");
    ASSERT_NE(state.root, nullptr);
    PluginNode* manager = Plugins::Get("SkinModelManager");
    // The manager is fetched as a plain node and checked for its class before its children are
    // looked at, because the casts below go through it.
    ASSERT_NE(dynamic_cast<SkinModelManager*>(manager), nullptr);
    EXPECT_EQ(SkinModelManager::Get(), manager);
    EXPECT_EQ(ChildKeys("SkinModelManager"), (std::vector<std::string>{"SkinModel", "SkinModelInstance"}));
    EXPECT_NE(dynamic_cast<SkinModelCal*>(manager->FindChild("SkinModel")), nullptr);
    EXPECT_NE(dynamic_cast<SkinModelInstanceCal*>(manager->FindChild("SkinModelInstance")), nullptr);
    // The entity resource manager stays the process's own.
    EXPECT_NE(EntityResourceManager::Get(), static_cast<EntityResourceManager*>(SkinModelManager::Get()));

    QuitAndShutDown(state);
}

TEST_F(PluginSetsTest, TheStartBuildsTheGoldenTree)
{
    // Started without the -nosound switch but with no device, so the usual sound classes stand in
    // the tree whatever hardware the machine has.
    EngineState state = StartWithoutAudioDevice("");
    ASSERT_NE(state.root, nullptr);
    ExpectSameLines(TreeLines(), GoldenLines("plugin-tree.txt"));
    QuitAndShutDown(state);
}

TEST_F(PluginSetsTest, WithoutSoundTheTreeDiffersOnlyUnderTheSilentSoundManager)
{
    // The switch changes which sound classes are created, so this start has a golden file of its
    // own. The word before the switch takes the place of a program name.
    EngineState state = StartEngine("embertide -nosound");
    ASSERT_NE(state.root, nullptr);
    ExpectSameLines(TreeLines(), GoldenLines("plugin-tree-nosound.txt"));
    QuitAndShutDown(state);
}

TEST_F(PluginSetsTest, TheSetsCreateInTheGoldenOrderCascadesIncluded)
{
    // The trace covers the start-up and nothing else: it begins before the engine exists and ends
    // before the first check, so a failed start does not leave it running. It records a creation
    // as it happens, including those that one plugin causes while it is being made, and so shows
    // an order that the finished tree no longer tells.
    StartPluginCreationTrace();
    EngineState state = StartWithoutAudioDevice("");
    const std::vector<PluginCreation> trace = StopPluginCreationTrace();
    ASSERT_NE(state.root, nullptr);
    // A line reads class, key, parent key. A node that is replaced later keeps its own line, which
    // is why the same text can occur more than once.
    std::vector<std::string> lines;
    for (const PluginCreation& creation : trace)
        lines.push_back(creation.className + " " + creation.key + " " + creation.parentKey);
    ExpectSameLines(lines, GoldenLines("plugin-creation.txt"));
    // Replaced twice each, with the graphics-card test between the renderer's replacements.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "GUI GUI Plugins"), 2);
    QuitAndShutDown(state);
}

TEST_F(PluginSetsTest, ListSingletonsNamesTheSoundBackEndAndTheGameRenderer)
{
    for (const char* commandLine : {"embertide", "embertide -nosound"})
    {
        SCOPED_TRACE(commandLine);
        EngineState state = StartWithoutAudioDevice(commandLine);
        ASSERT_NE(state.root, nullptr);
        // Begins after the start-up, so the log holds what the script call prints and not the
        // lines of the start.
        Keystone::Test::LogCapture log;
        ScriptManager::Get()->Run("ListSingletons()", nullptr, false, 0.0f);
        // Neither run has an audio device, yet the expected sound managers differ: the switch on
        // the command line makes the choice, not the lack of a device.
        const bool silent = std::string(commandLine).find("-nosound") != std::string::npos;
        EXPECT_TRUE(
            log.Contains(silent ? "SoundManager --> SoundManagerBase" : "SoundManager --> SoundManagerKA"));
        EXPECT_TRUE(log.Contains("Renderer --> RendererTundra"));
        QuitAndShutDown(state);
        // Two engines run in one test, so the resets that SetUp and TearDown do between tests are
        // repeated here between the rounds.
        Plugins::ResetForTests();
        Scriptable::ResetRegistryForTests();
    }
}

TEST_F(PluginSetsTest, AnEffectTemplateDeclaredAsUserDataSpawnsItsEffect)
{
    EngineState state = StartWithoutAudioDevice("");
    ASSERT_NE(state.root, nullptr);
    auto* userData = dynamic_cast<ResourceManager*>(Plugins::Get("UserDataManager"));
    ASSERT_NE(userData, nullptr);
    // The template is declared through the user data manager, because that is where the game's
    // template classes are filed; SpawnEffect then takes the resource and builds the entity from
    // it.
    Resource* fx = userData->CreateResource("EffectEntityTemplate", "FX/Test");
    ASSERT_NE(fx, nullptr);
    EffectEntity* effect = SpawnEffect(fx, "FX/Test");
    ASSERT_NE(effect, nullptr);
    EXPECT_STREQ(effect->GetClassName(), "EffectEntity");
    effect->Delete();
    // The engine's template manager makes no game templates.
    auto* templates = dynamic_cast<ResourceManager*>(Plugins::Get("EntityTemplateManager"));
    ASSERT_NE(templates, nullptr);
    // The same class name is refused here, which shows that the game's templates were moved and
    // not merely added in a second place.
    EXPECT_EQ(templates->CreateResource("EffectEntityTemplate", "FX/Other"), nullptr);
    QuitAndShutDown(state);
}

TEST_F(PluginSetsTest, EveryMovedPrototypeIsMadeByItsKey)
{
    EngineState state = StartWithoutAudioDevice("");
    ASSERT_NE(state.root, nullptr);
    for (const char* key :
         {"Character", "Player", "Turret", "BloodParticle", "EffectEntity", "MapActor", "Objective",
          "SurvivalSystem", "SpotLight", "MapPath", "MapRoad", "ActionableActor", "ActionableDoor",
          "PickupeableActor", "PickupsBox", "GroundMesh", "MeshBullet", "FiredDecal", "VolatileMapObject"})
    {
        PluginNode* prototype = Plugins::Get(key);
        ASSERT_NE(prototype, nullptr) << key;
        // The root must not have the prototype as its own child, yet FindPlugin on the same root
        // still finds it further down. Code that makes these objects by key therefore keeps
        // working after the move.
        EXPECT_EQ(state.root->FindChild(key), nullptr) << key; // under the scene manager now
        PluginNode* made = state.root->FindPlugin(key)->Create();
        ASSERT_NE(made, nullptr) << key;
        // Create() must give a new object of the prototype's class. Were it the prototype itself,
        // the Delete() below would take it out of the tree.
        EXPECT_NE(made, prototype) << key;
        EXPECT_EQ(PluginClassName(made), PluginClassName(prototype)) << key;
        made->Delete();
    }
    QuitAndShutDown(state);
}

// Each bit of the optional set's mask alone, against the whole set: exactly its row's keys go.
TEST_F(PluginSetsTest, EachLeaveOutBitLeavesOutExactlyItsRow)
{
    struct Case
    {
        uint64_t mask;
        std::set<std::string> missing; // "key" or "parent/key" for a key that stays elsewhere
    };
    // A row lists the parent together with its children, since leaving out a manager takes its
    // children with it. The two skinned model bits have the same effect alone or together: the
    // plain classes stay under their keys and the Cal classes do not appear.
    const Case cases[] = {
        {kLeaveOutJobManager, {"JobManager"}},
        {kLeaveOutMeshGenerator, {"MeshGenerator"}},
        {kLeaveOutMeshesAndModels,
         {"MeshResourceManager", "MeshPrimitive", "MeshPrimitiveInstance", "MeshResource",
          "MeshResourceInstance", "UserMesh", "UserMeshInstance", "ModelManager", "Model", "ModelInstance"}},
        {kLeaveOutSkinModelLookup, {"SkinModel:SkinModelCal", "SkinModelInstance:SkinModelInstanceCal"}},
        {kLeaveOutSkinModelCal, {"SkinModel:SkinModelCal", "SkinModelInstance:SkinModelInstanceCal"}},
        {kLeaveOutSkinModelLookup | kLeaveOutSkinModelCal,
         {"SkinModel:SkinModelCal", "SkinModelInstance:SkinModelInstanceCal"}},
        {kLeaveOutHeightmaps, {"HeightmapManager", "Heightmap", "HeightmapInstance"}},
        {kLeaveOutParticles,
         {"ParticleManager", "Particle", "ParticleInstance", "ShaderParticle", "ShaderParticleInstance"}},
        {kLeaveOutSound,
         {"IAudioStreamWAV", "IAudioStreamOGG", "SoundManager:SoundManagerAL", "Sound:SoundAL",
          "SoundInstance:SoundInstanceAL"}},
        {kLeaveOutPhysics,
         {"PhysicManager", "PhysicBody", "PhysicBodyInstance", "PhysicCharacter", "PhysicCharacterInstance",
          "PhysicGhostObject", "PhysicGhostObjectInstance", "PhysicRigidBody"}},
        {kLeaveOutCompute, {"ComputeManager", "ComputePlatform"}},
        {kLeaveOutUserData, {"UserDataManager", "UserData", "UserDataInstance"}},
    };
    // Every node as "key:Class", so a class replaced in place counts as missing too.
    auto built = [](uint64_t mask)
    {
        // A tree of its own for one mask, gone when the function returns; the result holds copies
        // of the names and outlasts it. The game's set is not registered, so the rows above name
        // the classes of the optional set, such as SoundManagerAL.
        Keystone::Test::ScopedPluginTree tree;
        RegisterEnginePlugins();
        RegisterOptionalPlugins(mask);
        std::set<std::string> nodes;
        for (const PluginTreeEntry& entry : DumpPluginTree(tree.Root()))
            if (entry.depth > 0)
                nodes.insert(entry.key + ":" + entry.className);
        // Started and stopped as a tree is, so that the sweep ends every plugin cleanly.
        tree.Start();
        return nodes;
    };
    // Mask 0 leaves nothing out and gives the set against which the others are measured.
    const std::set<std::string> whole = built(0);
    for (const Case& c : cases)
    {
        const std::set<std::string> left = built(c.mask);
        std::set<std::string> missing;
        for (const std::string& node : whole)
            if (left.count(node) == 0)
            {
                // Shortens a node to the form used in the table. "JobManager:JobManager" becomes
                // "JobManager", while "SoundManager:SoundManagerAL" stays whole, which says that
                // the class went but not that the key did.
                const std::string key = node.substr(0, node.find(':'));
                const std::string className = node.substr(node.find(':') + 1);
                missing.insert(key == className ? key : node);
            }
        EXPECT_EQ(missing, c.missing) << "mask 0x" << std::hex << c.mask;
    }
}

TEST_F(PluginSetsTest, TheGameSetRefusesAMaskWithoutItsParents)
{
    for (const uint64_t mask : {kLeaveOutParticles, kLeaveOutUserData})
    {
        Keystone::Test::ScopedPluginTree tree;
        Keystone::Test::LogCapture log;
        RegisterEnginePlugins();
        // Counted after the engine's set and before the game's, so that an unchanged size shows
        // the refusal came before anything was created.
        const std::size_t before = DumpPluginTree(tree.Root()).size();
        EXPECT_FALSE(RegisterGamePlugins(tree.Root(), mask));
        EXPECT_EQ(DumpPluginTree(tree.Root()).size(), before) << "nothing made";
        // The log has to name the missing parent, so that whoever passes such a mask learns which
        // manager the game's set needs.
        EXPECT_TRUE(log.Contains(mask == kLeaveOutParticles ? "ParticleManager" : "UserDataManager"));
        tree.Start();
    }
}

// The graphics-card test, in a child process: it ends the process from inside the game's set.
class GraphicsCardTest : public PluginSetsTest
{
protected:
    void SetUp() override
    {
        PluginSetsTest::SetUp();
        // The child process runs the program afresh and repeats the test up to the death
        // statement. The calls to UseCard are therefore made in the child too, and the device
        // factory is in place when the sets run there.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    void TearDown() override
    {
        // The factory is static and would serve its made-up cards to later tests.
        DX9::RendererDX::ResetDeviceFactory();
        PluginSetsTest::TearDown();
    }

    // Devices of adapter 0 report these shader models; a negative one makes no device at all.
    static void UseCard(int vertexShader, int pixelShader)
    {
        // The numbers are captured by value because the renderer calls the factory long after this
        // function has returned.
        DX9::RendererDX::SetDeviceFactory(
            [vertexShader, pixelShader](void*, const Gfx::PresentParams& params,
                                        std::unique_ptr<Gfx::Device>& out)
            {
                // Returns before touching the output, so the renderer sees a failed creation and
                // no device.
                if (vertexShader < 0)
                    return Gfx::Result::NotAvailable;
                auto made = std::make_unique<Keystone::Test::RecordingDevice>(params);
                // The capabilities are written before the device is handed over, since the
                // renderer may read them as soon as it has it.
                made->caps.vertexShaderMajor = static_cast<uint32_t>(vertexShader);
                made->caps.pixelShaderMajor = static_cast<uint32_t>(pixelShader);
                out = std::move(made);
                return Gfx::Result::Ok;
            });
    }

    // The sets alone (no lifecycle follows them); exits 0 when the game's set finished.
    [[noreturn]] static void RunSets()
    {
        // No message box in a test, whatever display the machine has.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        auto* root = new Plugins();
        Plugins::SetRoot(root);
        RegisterEnginePlugins();
        // Runs the graphics-card test on the way. A refused card ends the process inside this
        // call, so the exit with 0 below is reached only when the set was finished.
        RegisterPlugins(root);
        std::exit(0);
    }
};

TEST_F(GraphicsCardTest, ShaderModelThreeInBothStagesPasses)
{
    UseCard(3, 3);
    EXPECT_EXIT(RunSets(), ::testing::ExitedWithCode(0), "");
}

TEST_F(GraphicsCardTest, AStageBelowTwoOrNoDeviceIsRefusedWithStatusTwo)
{
    // The first two cards fail in one stage each, which shows that the pixel and the vertex stage
    // are both looked at. The third fails in both, and the negative pair makes the factory give no
    // device.
    const int cards[][2] = {{3, 1}, {1, 3}, {0, 0}, {-1, -1}};
    for (const auto& card : cards)
    {
        SCOPED_TRACE(testing::Message() << card[0] << ", " << card[1]);
        UseCard(card[0], card[1]);
        // Both the status and the message are checked, so that a child that ends for another
        // reason does not pass. The message is a pattern, hence the escaped full stop.
        EXPECT_EXIT(RunSets(), ::testing::ExitedWithCode(kExitFatalStartup),
                    "Renderer Error: Unsupported graphics card\\.");
    }
}
