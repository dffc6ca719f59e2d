#include "game/app/PluginSets.h"

#include <ctime>

#include "engine/audio/AudioStream.h"
#include "engine/audio/SoundManager.h"
#include "engine/audio/SoundManagerAL.h"
#include "engine/audio/SoundManagerKA.h"
#include "engine/geometry/Heightmap.h"
#include "engine/geometry/MeshGenerator.h"
#include "engine/geometry/MeshResource.h"
#include "engine/geometry/Model.h"
#include "engine/geometry/SkinModel.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/geometry/SkinModelManager.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/CommandLine.h"
#include "engine/kernel/ComputeManager.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Input.h"
#include "engine/kernel/JobManager.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Profiler.h"
#include "engine/kernel/Random.h"
#include "engine/kernel/Shutdown.h"
#include "engine/particles/ParticleManager.h"
#include "engine/particles/dx9/ShaderParticleDX.h"
#include "engine/physics/PhysicManagerBullet.h"
#include "engine/render/BasicMaterial.h"
#include "engine/render/BlinnMaterial.h"
#include "engine/render/ColorCorrection.h"
#include "engine/render/Light.h"
#include "engine/render/Material.h"
#include "engine/render/PostProcess.h"
#include "engine/render/Renderer.h"
#include "engine/render/ShaderMaterial.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/render/image/ImageBlitter.h"
#include "engine/render/image/ImageManager.h"
#include "engine/render/image/TextureImage.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/StringResource.h"
#include "engine/resources/XML.h"
#include "engine/scene/Actor.h"
#include "engine/scene/Camera.h"
#include "engine/scene/EditorCamera.h"
#include "engine/scene/Entity.h"
#include "engine/scene/EntityTemplate.h"
#include "engine/scene/GameCamera.h"
#include "game/flow/GameCameras.h"
#include "engine/scene/Path.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/scene/SceneTree.h"
#include "engine/scene/UserData.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"
#include "game/actors/Character.h"
#include "game/actors/CharacterResource.h"
#include "game/actors/GameActor.h"
#include "game/actors/GameActorExtension.h"
#include "game/actors/Inventory.h"
#include "game/actors/Player.h"
#include "game/actors/Turret.h"
#include "game/ai/AIManager.h"
#include "game/app/CameraListener.h"
#include "game/app/MeshPhysics.h"
#include "game/app/SceneTundra.h"
#include "game/app/TundraApp.h"
#include "game/combat/ActionData.h"
#include "game/combat/BloodParticle.h"
#include "game/combat/EffectEntity.h"
#include "game/combat/MeshBullet.h"
#include "game/combat/ShootManager.h"
#include "game/combat/SpotLight.h"
#include "game/combat/Weapon.h"
#include "game/flow/AchievementsManager.h" // statistics and achievements
#include "game/flow/Config.h"
#include "game/flow/CreatureSpawner.h"
#include "game/flow/Game.h"
// Level objects.
#include "game/flow/Area.h"
#include "game/flow/Checkpoint.h"
#include "game/flow/LevelTriggers.h"
#include "game/flow/Teleporter.h"
#include "game/flow/Objective.h"       // objectives
#include "game/flow/ObjectiveSystem.h" // objectives
#include "game/flow/SurvivalSystem.h"  // survival
#include "game/map/FiredDecal.h"
#include "game/map/FiredSceneGrid.h"
#include "game/map/ActionableActor.h"
#include "game/map/Map.h"
#include "game/map/MapActor.h"
#include "game/map/MapActorTemplate.h"
#include "game/map/MapRoad.h"
#include "game/map/Pickup.h"
#include "game/map/PickupsBox.h"
#include "game/render/HeightmapMaterial.h"
#include "game/map/GroundMesh.h"
#include "game/map/VolatileMapObject.h"
#include "game/net/NetworkManager.h"
#include "game/render/FiredMaterial.h"
#include "game/render/FiredPostProcess.h"
#include "game/render/GrassMaterial.h"
#include "game/render/ParticleMaterial.h" // particle material
#include "game/render/RendererTundra.h"
// Game particle effects and trails.
#include "game/render/FiredParticle.h"
#include "game/render/FiredTrails.h"
#include "ui/fonts/Font.h"
#include "ui/gui/GUI.h"

using namespace Keystone;

namespace
{

// Milliseconds since the machine started, as the tick count the generator is seeded from.
uint32_t TickCountMilliseconds()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

// The device renderer files the shader particles' device classes through this (the particle
// library stands above the renderer's), where the particle manager keeps their keys.
void FileParticleDeviceClasses(PluginNode* root)
{
    if (root->FindParentOf(DX9::ShaderParticleDX::ClassKey) != nullptr)
        CreatePlugin<DX9::ShaderParticleDX>(root);
    if (root->FindParentOf(DX9::ShaderParticleInstanceDX::ClassKey) != nullptr)
        CreatePlugin<DX9::ShaderParticleInstanceDX>(root);
}

// The graphics-card test: the game's shaders need shader model 2 in both stages (the device's
// lower stage, capped by "MaxShaderModel"). A machine without a usable device reads 0.
void RefuseWeakGraphicsCard()
{
    Renderer* renderer = FindPlugin<Renderer>();
    const RendererCaps* caps = renderer != nullptr ? renderer->GetCaps() : nullptr;
    if (caps == nullptr || caps->GetEffectiveShaderModel() < 2)
        FatalStartupError("Renderer Error", "Unsupported graphics card.");
}

} // namespace

PluginNode* RegisterEnginePlugins()
{
    Plugins* root = Plugins::GetRoot();
    PluginNode* last = nullptr;
    last = CreatePlugin<IXML>(root);
    last = CreatePlugin<FileSystem>(root); // files File, ZFile, FilePak
    last = CreatePlugin<Profiler>(root);
    // The image manager files the Image prototype under the root, then its JPEG, TGA, PNG and
    // DDS loaders under itself.
    last = CreatePlugin<ImageManager>(root);
    last = CreatePlugin<TextureImage>(root);
    last = CreatePlugin<ImageBlitter>(root);
    last = CreatePlugin<ResourceLoader>(root);
    last = CreatePlugin<ScriptManager>(root);
    last = CreatePlugin<ScriptKernel>(root);
    last = CreatePlugin<ScriptManagerLUA>(root); // takes the script manager's place
    // The application (and the game's, which takes its place) files the editor camera.
    Application::SetPrototypeMaker(&EditorCamera::CreatePrototype);
    last = CreatePlugin<Application>(root);
    last = CreatePlugin<ResourceManager>(root);
    last = CreatePlugin<Resource>(root);
    last = CreatePlugin<ResourceInstance>(root);
    last = CreatePlugin<EntityResource>(root);         // takes the place of Resource
    last = CreatePlugin<EntityResourceInstance>(root); // takes the place of ResourceInstance
    last = CreatePlugin<Input>(root);
    // The renderer files its shader manager and immediate renderer, then the render scene
    // under the root.
    last = CreatePlugin<Renderer>(root);
    last = CreatePlugin<PostProcess>(root);
    last = CreatePlugin<ShaderConstantBuffer>(root);
    // The texture manager files its base prototypes and the render, colour and dynamic textures.
    auto* textures = CreatePlugin<TextureManager>(root);
    last = textures;
    auto* materials = CreatePlugin<MaterialManager>(root);
    last = materials;
    last = CreatePlugin<Material>(materials);
    last = CreatePlugin<BasicMaterial>(materials);
    last = CreatePlugin<BlinnMaterial>(materials);
    last = CreatePlugin<ShaderMaterial>(materials);
    last = CreatePlugin<LightManager>(root);
    last = CreatePlugin<PathManager>(root);
    last = CreatePlugin<FontManager>(root);
    last = CreatePlugin<GUI>(root);
    last = CreatePlugin<SceneManager>(root);
    Scene* scene = CreatePlugin<Scene>(root);
    last = scene;
    last = CreatePlugin<Entity>(scene);
    last = CreatePlugin<Actor>(scene);
    last = CreatePlugin<Camera>(scene);
    last = CreatePlugin<SceneTree>(scene);
    EntityTemplateManager* templates = CreatePlugin<EntityTemplateManager>(root);
    last = templates;
    last = CreatePlugin<ActorTemplate>(templates);
    last = CreatePlugin<ActorTemplateInstance>(templates);
    last = CreatePlugin<EntityResourceManager>(root);
    last = CreatePlugin<SkinModelManager>(root);
    return last;
}

void RegisterOptionalPlugins(uint64_t leaveOutMask)
{
    Plugins* root = Plugins::GetRoot();
    if ((leaveOutMask & kLeaveOutJobManager) == 0)
        CreatePlugin<JobManager>(root);
    if ((leaveOutMask & kLeaveOutMeshGenerator) == 0)
        CreatePlugin<MeshGenerator>(root);
    if ((leaveOutMask & kLeaveOutUserData) == 0)
        CreatePlugin<UserDataManager>(root);
    if ((leaveOutMask & kLeaveOutMeshesAndModels) == 0)
    {
        CreatePlugin<MeshResourceManager>(root);
        CreatePlugin<ModelManager>(root);
    }
    // The Cal3D skinned model classes take the place of the base prototypes under the skinned
    // model manager; leaving out the lookup leaves them out as well.
    if ((leaveOutMask & kLeaveOutSkinModelLookup) == 0)
    {
        PluginNode* skinModels = Plugins::Get(SkinModelManager::ClassKey);
        if (skinModels != nullptr && (leaveOutMask & kLeaveOutSkinModelCal) == 0)
        {
            CreatePlugin<SkinModelCal>(skinModels);
            CreatePlugin<SkinModelInstanceCal>(skinModels);
        }
    }
    if ((leaveOutMask & kLeaveOutHeightmaps) == 0)
        CreatePlugin<HeightmapManager>(root);
    if ((leaveOutMask & kLeaveOutParticles) == 0)
        CreatePlugin<ParticleManager>(root);
    // The silent base sound manager always exists; the streams and the OpenAL back end join it
    // unless sound is left out (the OpenAL manager takes its place and inherits the streams).
    SoundManager* sound = CreatePlugin<SoundManager>(root);
    SoundManager::SetListenerSource(GetCameraListener()); // the listener stands at the camera
    if ((leaveOutMask & kLeaveOutSound) == 0)
    {
        CreatePlugin<IAudioStreamWAV>(sound);
        CreatePlugin<IAudioStreamOGG>(sound);
        CreatePlugin<SoundManagerAL>(root);
    }
    if ((leaveOutMask & kLeaveOutPhysics) == 0)
        CreatePlugin<PhysicManager>(root);
    if ((leaveOutMask & kLeaveOutCompute) == 0)
    {
        auto* compute = CreatePlugin<ComputeManager>(root);
        CreatePlugin<ComputePlatform>(compute);
    }
}

bool RegisterGamePlugins(Plugins* root, uint64_t leaveOutMask)
{
    // The game files its particles under the particle manager and its templates under the
    // user-data manager: a mask that leaves either out leaves them without a parent.
    if ((leaveOutMask & kLeaveOutParticles) != 0 || (leaveOutMask & kLeaveOutUserData) != 0)
    {
        KS_LOG(ERROR, RegisterPlugins, 1, "the game's plugins need the %s (leave-out mask 0x%llx refused)",
               (leaveOutMask & kLeaveOutParticles) != 0 ? "ParticleManager" : "UserDataManager",
               static_cast<unsigned long long>(leaveOutMask));
        return false;
    }
    RegisterOptionalPlugins(leaveOutMask);

    // The device renderer takes the engine renderer's place and reads the device's caps; its
    // device classes take the places of the engine's shader, texture and particle classes.
    DX9::RendererDX::SetDeviceClassMaker(&FileParticleDeviceClasses);
    CreatePlugin<DX9::RendererDX>(root);
    RefuseWeakGraphicsCard(); // ends the process before any plugin starts

    // Takes the engine physics manager's place; its triangle meshes come from mesh resources.
    if (auto* physics = CreatePlugin<PhysicManagerBullet>(root))
        physics->SetMeshGeometrySource(&MeshGeometryOf);
    // A normal start plays through the KAudio back end, which replaces the OpenAL manager.
    if ((leaveOutMask & kLeaveOutSound) == 0)
        CreatePlugin<SoundManagerKA>(root);

    // The game's renderer takes the device renderer's place (it culls the terrain each frame),
    // the game's application the engine's; the GUI is filed again and takes the first's place.
    CreatePlugin<RendererTundra>(root);
    CreatePlugin<TundraApp>(root);
    CreatePlugin<Config>(root);
    CreatePlugin<Game>(root);
    CreatePlugin<CharacterManager>(root);
    CreatePlugin<AchievementsManager>(root); // statistics, achievements and leaderboards
    CreatePlugin<GUI>(root);
    CreatePlugin<ShootManager>(root);
    CreatePlugin<WeaponManager>(root); // makes the Weapon and WeaponInstance prototypes
    CreatePlugin<Inventory>(root);

    // Game particle effects and trails: resource classes of the particle manager.
    if (PluginNode* particles = FindPlugin<ParticleManager>())
    {
        CreatePlugin<FiredParticle>(particles);
        CreatePlugin<FiredParticleInstance>(particles);
        CreatePlugin<FiredTrails>(particles);
        CreatePlugin<FiredTrailsInstance>(particles);
    }
    // Creatures and the game's cameras, made by class key under the scene manager.
    if (PluginNode* scenes = FindPlugin<SceneManager>())
    {
        CreatePlugin<CreatureSpawner>(scenes);
        CreatePlugin<Character>(scenes);
        CreatePlugin<Player>(scenes);
        CreatePlugin<Turret>(scenes);
        CreatePlugin<GameCameraTundra>(scenes);
        CreatePlugin<CameraNode>(scenes);
        CreatePlugin<GameCameraNodeTundra>(scenes);
        CreatePlugin<UltraCameraNodeTundra>(scenes);
    }
    CreatePlugin<GameActor>(root);
    CreatePlugin<GameActorExtension>(root);
    // The map and every level object a scene file names.
    if (PluginNode* scenes = FindPlugin<SceneManager>())
    {
        CreatePlugin<Map>(scenes);
        CreatePlugin<BloodParticle>(scenes);
        CreatePlugin<EffectEntity>(scenes);
        CreatePlugin<MapActor>(scenes);
        CreatePlugin<Objective>(scenes);
        CreatePlugin<SurvivalSystem>(scenes);
        CreatePlugin<SpotLight>(scenes);
        CreatePlugin<MapPath>(scenes);
        CreatePlugin<MapRoad>(scenes);
        CreatePlugin<ActionableActor>(scenes);
        CreatePlugin<ActionableDoor>(scenes);
        CreatePlugin<PickupeableActor>(scenes);
        CreatePlugin<PickupsBox>(scenes);
        CreatePlugin<Checkpoint>(scenes);
        CreatePlugin<Area>(scenes);
        CreatePlugin<AreaTrigger>(scenes);
        CreatePlugin<TimerTrigger>(scenes);
        CreatePlugin<ConditionTrigger>(scenes);
        CreatePlugin<::GroundMesh>(scenes); // the entity; Keystone::GroundMesh is the map's quad queue
        CreatePlugin<Teleporter>(scenes);
        CreatePlugin<MeshBullet>(scenes);
        CreatePlugin<FiredDecal>(scenes);
        CreatePlugin<VolatileMapObject>(scenes);
    }
    // The terrain's grid takes the engine tree's place under the scene node (the node itself:
    // a scene lookup would make a new scene) and moves with it to the game's scene.
    if (PluginNode* scenePrototype = Plugins::Get(Scene::ClassKey))
        CreatePlugin<FiredSceneGrid>(scenePrototype);
    // The game's materials; the fired and particle materials file their instances themselves.
    if (PluginNode* materials = FindPlugin<MaterialManager>())
    {
        CreatePlugin<FiredMaterial>(materials);
        CreatePlugin<GrassMaterial>(materials);
        CreatePlugin<ParticleMaterial>(materials);
        CreatePlugin<HeightmapMaterialInstance>(materials);
        CreatePlugin<HeightmapMaterial>(materials);
    }
    // Colour correction, string resources and the effect and map-actor templates are declared
    // in the user-data definitions, so their prototypes live under the user-data manager.
    if (PluginNode* userData = FindPlugin<UserDataManager>())
    {
        CreatePlugin<ColorCorrection>(userData);
        CreatePlugin<StringResource>(userData);
        CreatePlugin<EffectEntityTemplate>(userData);
        CreatePlugin<EffectEntityTemplateInstance>(userData);
        CreatePlugin<MapActorTemplate>(userData);
        CreatePlugin<MapActorTemplateInstance>(userData);
    }
    CreatePlugin<AIManager>(root); // files the AIController prototype under itself
    CreatePlugin<FiredPostProcess>(root);
    CreatePlugin<NetworkManager>(root);
    CreatePlugin<Actions::ActionsManager>(root); // files the ActionData prototype under itself
    // Every scene made from here on is the game's; it takes over the engine scene's children.
    CreatePlugin<SceneTundra>(root);
    CreatePlugin<ObjectiveSystem>(root);
    return true;
}

void RegisterPlugins(Plugins* root)
{
    const bool noSound = HasCommandLineSwitch("-nosound");
    SeedRandom(TickCountMilliseconds());
    RegisterGamePlugins(root, noSound ? kLeaveOutSound : 0);
}
