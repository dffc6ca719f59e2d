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
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Profiler.h"
#include "engine/kernel/Random.h"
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
#include "engine/render/dx9/DynamicTexturesDX.h"
#include "engine/render/dx9/RenderTextureDX.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/render/dx9/TextureDX.h"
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
#include "game/map/Map.h"
#include "game/map/VolatileMapObject.h"
#include "game/net/NetworkManager.h"
#include "game/render/FiredMaterial.h"
#include "game/render/FiredPostProcess.h"
#include "game/render/GrassMaterial.h"
#include "game/render/ParticleMaterial.h" // particle material
#include "game/render/HeightmapMaterial.h"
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

} // namespace

PluginNode* RegisterEnginePlugins()
{
    Plugins* root = Plugins::GetRoot();
    PluginNode* last = nullptr;
    last = CreatePlugin<IXML>(root);
    last = CreatePlugin<FileSystem>(root);
    last = CreatePlugin<Profiler>(root);
    last = CreatePlugin<ResourceLoader>(root);
    last = CreatePlugin<ScriptManager>(root);
    last = CreatePlugin<ScriptKernel>(root);
    last = CreatePlugin<ScriptManagerLUA>(root); // takes the script manager's place
    // The application (and the game's, which takes its place) files the editor camera.
    Application::SetPrototypeMaker(&EditorCamera::CreatePrototype);
    last = CreatePlugin<Application>(root);
    last = CreatePlugin<Renderer>(root); // makes the shader manager and the immediate renderer
    last = CreatePlugin<PostProcess>(root);
    last = CreatePlugin<ShaderConstantBuffer>(root);
    auto* materials = CreatePlugin<MaterialManager>(root);
    last = materials;
    CreatePlugin<Material>(materials);
    CreatePlugin<BasicMaterial>(materials);
    CreatePlugin<BlinnMaterial>(materials);
    CreatePlugin<ShaderMaterial>(materials);
    // Takes the renderer's place; its device classes take the places of the shader manager and
    // the shader material made above.
    last = CreatePlugin<DX9::RendererDX>(root);
    last = CreatePlugin<ResourceManager>(root);
    last = CreatePlugin<Resource>(root);
    last = CreatePlugin<ResourceInstance>(root);
    last = CreatePlugin<EntityResource>(root);         // takes the place of Resource
    last = CreatePlugin<EntityResourceInstance>(root); // takes the place of ResourceInstance
    last = CreatePlugin<Input>(root);
    last = CreatePlugin<LightManager>(root);
    last = CreatePlugin<PathManager>(root);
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
    // Images: the CPU image and blitter prototypes, then the image manager with its loaders.
    last = CreatePlugin<TextureImage>(root);
    last = CreatePlugin<ImageBlitter>(root);
    last = CreatePlugin<ImageManager>(root);
    // Textures: the manager with its prototypes, the device classes in place of the engine's.
    TextureManager* textures = CreatePlugin<TextureManager>(root);
    CreatePlugin<DX9::TextureDX>(textures);
    CreatePlugin<DX9::RenderTextureDX>(textures);
    CreatePlugin<DX9::ColorTextureDX>(textures);
    CreatePlugin<DX9::DynamicTextureDX>(textures);
    last = textures;
    // The GUI tree and the fonts (whose glyph atlas pages are dynamic textures).
    last = CreatePlugin<GUI>(root);
    last = CreatePlugin<FontManager>(root);
    return last;
}

void RegisterOptionalPlugins(uint64_t leaveOutMask)
{
    // The optional engine plugins (meshes, sound, physics, ...) join here as their libraries
    // arrive, each unless its bit is set in the mask.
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
    // model manager.
    if ((leaveOutMask & kLeaveOutSkinModelLookup) == 0)
    {
        PluginNode* skinModels = Plugins::Get("SkinModelManager");
        if (skinModels != nullptr && (leaveOutMask & kLeaveOutSkinModelCal) == 0)
        {
            CreatePlugin<SkinModelCal>(skinModels);
            CreatePlugin<SkinModelInstanceCal>(skinModels);
        }
    }
    if ((leaveOutMask & kLeaveOutHeightmaps) == 0)
        CreatePlugin<HeightmapManager>(root);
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
    if ((leaveOutMask & kLeaveOutParticles) == 0)
    {
        // The device classes of the shader particles take the places of the engine's; the
        // device renderer, which would file them, was made by the engine's set already.
        auto* particles = CreatePlugin<ParticleManager>(root);
        CreatePlugin<DX9::ShaderParticleDX>(particles);
        CreatePlugin<DX9::ShaderParticleInstanceDX>(particles);
    }
    if ((leaveOutMask & kLeaveOutPhysics) == 0)
        CreatePlugin<PhysicManager>(root);
    if ((leaveOutMask & kLeaveOutCompute) == 0)
    {
        auto* compute = CreatePlugin<ComputeManager>(root);
        CreatePlugin<ComputePlatform>(compute);
    }
}

void RegisterPlugins(Plugins* root)
{
    const bool noSound = HasCommandLineSwitch("-nosound");
    SeedRandom(TickCountMilliseconds());
    RegisterOptionalPlugins(noSound ? kLeaveOutSound : 0);
    // Takes the engine physics manager's place; its triangle meshes come from mesh resources.
    if (auto* physics = CreatePlugin<PhysicManagerBullet>(root))
        physics->SetMeshGeometrySource(&MeshGeometryOf);
    // A normal start plays through the KAudio back end, which replaces the OpenAL manager.
    if (!noSound)
        CreatePlugin<SoundManagerKA>(root);
    CreatePlugin<TundraApp>(root);
    CreatePlugin<GUI>(root); // the game's set files the GUI again; it takes the first one's place
    CreatePlugin<Game>(root);
    CreatePlugin<Config>(root);
    // The game's cameras are made by class key under the scene manager.
    if (PluginNode* scenes = Plugins::Get("SceneManager"))
    {
        CreatePlugin<GameCameraTundra>(scenes);
        CreatePlugin<CameraNode>(scenes);
        CreatePlugin<GameCameraNodeTundra>(scenes);
        CreatePlugin<UltraCameraNodeTundra>(scenes);
        // Level objects: spawners, areas, checkpoints, triggers and teleporters.
        CreatePlugin<CreatureSpawner>(scenes);
        CreatePlugin<Area>(scenes);
        CreatePlugin<AreaTrigger>(scenes);
        CreatePlugin<Checkpoint>(scenes);
        CreatePlugin<ConditionTrigger>(scenes);
        CreatePlugin<TimerTrigger>(scenes);
        CreatePlugin<Teleporter>(scenes);
    }
    CreatePlugin<GameActor>(root);
    CreatePlugin<Character>(root);
    CreatePlugin<Inventory>(root);
    CreatePlugin<Player>(root);
    CreatePlugin<Turret>(root);
    CreatePlugin<GameActorExtension>(root);
    CreatePlugin<CharacterManager>(root);
    // Statistics, achievements and leaderboards ("Achievements" definitions).
    CreatePlugin<AchievementsManager>(root);
    // Objectives and the objective system that chains them.
    CreatePlugin<Objective>(root);
    CreatePlugin<ObjectiveSystem>(root);
    CreatePlugin<SurvivalSystem>(root); // survival waves
    CreatePlugin<MapActor>(root);
    CreatePlugin<PickupeableActor>(root);
    CreatePlugin<PickupsBox>(root);
    CreatePlugin<ActionableActor>(root);
    CreatePlugin<ActionableDoor>(root);
    CreatePlugin<EffectEntity>(root);
    CreatePlugin<VolatileMapObject>(root);
    CreatePlugin<SpotLight>(root);
    CreatePlugin<BloodParticle>(root);
    CreatePlugin<FiredDecal>(root);
    CreatePlugin<::GroundMesh>(root); // the entity; Keystone::GroundMesh is the map's quad queue
    CreatePlugin<MapPath>(root);
    CreatePlugin<MapRoad>(root);
    if (PluginNode* templates = Plugins::Get(EntityTemplateManager::ClassKey))
    {
        CreatePlugin<EffectEntityTemplate>(templates);
        CreatePlugin<EffectEntityTemplateInstance>(templates);
        CreatePlugin<MapActorTemplate>(templates);
        CreatePlugin<MapActorTemplateInstance>(templates);
    }
    CreatePlugin<AIManager>(root);
    CreatePlugin<Actions::ActionsManager>(root);
    CreatePlugin<WeaponManager>(root); // makes the Weapon and WeaponInstance prototypes
    CreatePlugin<ShootManager>(root);
    CreatePlugin<MeshBullet>(root);
    CreatePlugin<FiredDecal>(root);
    if (PluginNode* sceneManager = Plugins::Get("SceneManager"))
        CreatePlugin<Map>(sceneManager);
    // The terrain's grid takes the engine tree's place in every scene.
    if (PluginNode* scenePrototype = Plugins::Get("Scene"))
        CreatePlugin<FiredSceneGrid>(scenePrototype);
    // The terrain's material and the game's own.
    if (PluginNode* materials = Plugins::Get(MaterialManager::ClassKey))
    {
        CreatePlugin<HeightmapMaterial>(materials);
        CreatePlugin<HeightmapMaterialInstance>(materials);
        CreatePlugin<FiredMaterial>(materials);
        CreatePlugin<FiredMaterialInstance>(materials);
        CreatePlugin<GrassMaterial>(materials);
        // Particle material: particles, trails and sprites.
        CreatePlugin<ParticleMaterial>(materials);
        CreatePlugin<ParticleMaterialInstance>(materials);
    }
    // The game's renderer takes the device renderer's place (it culls the terrain each frame),
    // the game's post-process chain the base chain's.
    CreatePlugin<RendererTundra>(root);
    CreatePlugin<FiredPostProcess>(root);
    // Game particle effects and trails: resource classes of the particle manager.
    if (PluginNode* particles = Plugins::Get(ParticleManager::ClassKey))
    {
        CreatePlugin<FiredParticle>(particles);
        CreatePlugin<FiredParticleInstance>(particles);
        CreatePlugin<FiredTrails>(particles);
        CreatePlugin<FiredTrailsInstance>(particles);
    }
    // String resources are declared in the user-data manager's definitions, so their
    // prototype lives under it.
    if (PluginNode* userData = Plugins::Get("UserDataManager"))
    {
        CreatePlugin<ColorCorrection>(userData);
        CreatePlugin<StringResource>(userData);
    }
    CreatePlugin<NetworkManager>(root);
    // Every scene made from here on is the game's; it takes over the engine scene's children.
    CreatePlugin<SceneTundra>(root);
}
