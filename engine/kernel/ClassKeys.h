// The class keys of the engine and the game: the names under which plugin classes are filed
// in the tree and registered with the class registry. A class that stands in for another
// (a back end, a game class) carries the key of the class it replaces, so several classes
// answer "Application", "Renderer", "Scene", "PhysicManager", "ScriptManager", "SoundManager",
// "SkinModel", "SceneTree", "ShaderManager", "Resource" and "ResourceInstance".
// Use them in KS_PLUGIN_CLASS:  KS_PLUGIN_CLASS(SoundManagerAL, ClassKeys::SoundManager)
#pragma once

namespace Keystone::ClassKeys
{

// The keys are the class names themselves, so they keep the class names' spelling.
// NOLINTBEGIN(readability-identifier-naming)
inline constexpr const char AchievementResource[] = "AchievementResource";
// A key ending in Instance is a literal of its own, not built from the key it extends. If the stem
// changes, both literals and both identifiers have to be edited; kAll holds the identifiers, so it
// picks up changed text by itself but not a changed name.
inline constexpr const char AchievementResourceInstance[] = "AchievementResourceInstance";
inline constexpr const char AchievementsManager[] = "AchievementsManager";
// These declarations are sorted without regard to case, which puts ActionableActor and
// ActionableDoor before ActionData. kAll is sorted by byte value: D is 68 and a is 97, so
// ActionData comes first there. The place of a key in this list therefore cannot simply be copied
// to the table.
inline constexpr const char ActionableActor[] = "ActionableActor";
inline constexpr const char ActionableDoor[] = "ActionableDoor";
inline constexpr const char ActionData[] = "ActionData";
inline constexpr const char ActionsManager[] = "ActionsManager";
inline constexpr const char Actor[] = "Actor";
inline constexpr const char ActorTemplate[] = "ActorTemplate";
inline constexpr const char ActorTemplateInstance[] = "ActorTemplateInstance";
// Opens kAll although it stands after the Actor keys here: the second byte, I (73), is below the c
// (99) of AchievementResource, while with case ignored i follows c.
inline constexpr const char AIController[] = "AIController";
inline constexpr const char AIManager[] = "AIManager";
// Application.h hands this constant to KS_PLUGIN_CLASS for the engine's own application, and a
// class that replaces it has to carry the same text. It is not what Application::GetDescription
// answers, which is ApplicationBase, so the one string cannot be used in place of the other.
inline constexpr const char Application[] = "Application";
// One key may be the beginning of another, as Area is of AreaTrigger, so a match has to run
// through the terminating zero. Comparing only the first four bytes would take AreaTrigger for
// Area. In byte order the shorter key comes first, because its zero byte is below the T that
// follows in the longer one.
inline constexpr const char Area[] = "Area";
inline constexpr const char AreaTrigger[] = "AreaTrigger";
inline constexpr const char BaseTexture[] = "BaseTexture";
inline constexpr const char BasicMaterial[] = "BasicMaterial";
inline constexpr const char BlinnMaterial[] = "BlinnMaterial";
inline constexpr const char BloodParticle[] = "BloodParticle";
inline constexpr const char Camera[] = "Camera";
inline constexpr const char CameraNode[] = "CameraNode";
inline constexpr const char Character[] = "Character";
inline constexpr const char CharacterManager[] = "CharacterManager";
inline constexpr const char CharacterResource[] = "CharacterResource";
inline constexpr const char CharacterResourceInstance[] = "CharacterResourceInstance";
inline constexpr const char Checkpoint[] = "Checkpoint";
inline constexpr const char ColorCorrection[] = "ColorCorrection";
inline constexpr const char ColorCorrectionInstance[] = "ColorCorrectionInstance";
inline constexpr const char ColorTexture[] = "ColorTexture";
inline constexpr const char ComputeManager[] = "ComputeManager";
inline constexpr const char ComputePlatform[] = "ComputePlatform";
inline constexpr const char ConditionTrigger[] = "ConditionTrigger";
inline constexpr const char Config[] = "Config";
inline constexpr const char Console[] = "Console";
inline constexpr const char CreatureSpawner[] = "CreatureSpawner";
inline constexpr const char DynamicTexture[] = "DynamicTexture";
// Application.cpp does not name this key. Application::onCreate only calls the function given to
// SetPrototypeMaker, and filing the editor camera under the application is left to that function;
// when none is set, the application files no prototypes.
inline constexpr const char EditorCamera[] = "EditorCamera";
inline constexpr const char EffectEntity[] = "EffectEntity";
inline constexpr const char EffectEntityTemplate[] = "EffectEntityTemplate";
inline constexpr const char EffectEntityTemplateInstance[] = "EffectEntityTemplateInstance";
inline constexpr const char Entity[] = "Entity";
inline constexpr const char EntityResourceManager[] = "EntityResourceManager";
inline constexpr const char EntityTemplate[] = "EntityTemplate";
inline constexpr const char EntityTemplateInstance[] = "EntityTemplateInstance";
inline constexpr const char EntityTemplateManager[] = "EntityTemplateManager";
// The identifier names an array of characters, not a class. Application shows how both can exist:
// the class is Keystone::Application and the key is ClassKeys::Application. Keep the qualifier
// when using a key, since a using-directive for ClassKeys inside Keystone can make the plain name
// ambiguous between the two.
inline constexpr const char File[] = "File";
inline constexpr const char FilePak[] = "FilePak";
inline constexpr const char FileSystem[] = "FileSystem";
inline constexpr const char FiredDecal[] = "FiredDecal";
inline constexpr const char FiredMaterial[] = "FiredMaterial";
inline constexpr const char FiredMaterialInstance[] = "FiredMaterialInstance";
inline constexpr const char FiredParticle[] = "FiredParticle";
inline constexpr const char FiredParticleInstance[] = "FiredParticleInstance";
inline constexpr const char FiredTrails[] = "FiredTrails";
inline constexpr const char FiredTrailsInstance[] = "FiredTrailsInstance";
// Because a key is an array and not a pointer, its length is known at compile time: sizeof(Font)
// is 5, four letters and the terminating zero. That is lost once the key decays to const char*, as
// it does in kAll or as the argument of Application::Declare.
inline constexpr const char Font[] = "Font";
inline constexpr const char FontInstance[] = "FontInstance";
inline constexpr const char FontManager[] = "FontManager";
inline constexpr const char Game[] = "Game";
inline constexpr const char GameActor[] = "GameActor";
inline constexpr const char GameActorExtension[] = "GameActorExtension";
inline constexpr const char GameCamera[] = "GameCamera";
inline constexpr const char GameCameraNode[] = "GameCameraNode";
inline constexpr const char GrassMaterial[] = "GrassMaterial";
inline constexpr const char GroundMesh[] = "GroundMesh";
// Last of the G keys here but first of them in kAll, since the byte U (85) is below the a (97) of
// Game.
inline constexpr const char GUI[] = "GUI";
inline constexpr const char Heightmap[] = "Heightmap";
inline constexpr const char HeightmapInstance[] = "HeightmapInstance";
inline constexpr const char HeightmapManager[] = "HeightmapManager";
inline constexpr const char HeightmapMaterial[] = "HeightmapMaterial";
inline constexpr const char HeightmapMaterialInstance[] = "HeightmapMaterialInstance";
inline constexpr const char IAudioStreamOGG[] = "IAudioStreamOGG";
inline constexpr const char IAudioStreamWAV[] = "IAudioStreamWAV";
inline constexpr const char IFontFT[] = "IFontFT";
inline constexpr const char Image[] = "Image";
inline constexpr const char ImageBlitter[] = "ImageBlitter";
inline constexpr const char ImageLoaderDDS[] = "ImageLoaderDDS";
inline constexpr const char ImageLoaderJPEG[] = "ImageLoaderJPEG";
inline constexpr const char ImageLoaderPNG[] = "ImageLoaderPNG";
inline constexpr const char ImageLoaderTGA[] = "ImageLoaderTGA";
inline constexpr const char ImageManager[] = "ImageManager";
inline constexpr const char ImmediateRenderer[] = "ImmediateRenderer";
// Application::RunFrame does not go through this key to read the keyboard. It calls
// Input::GetInstance and leaves out the Alt+Enter check when that answers null.
inline constexpr const char Input[] = "Input";
inline constexpr const char Inventory[] = "Inventory";
// In kAll this comes before Image and not after Inventory: the byte X is 88, while m is 109 and n
// is 110.
inline constexpr const char IXML[] = "IXML";
inline constexpr const char JobManager[] = "JobManager";
inline constexpr const char LeaderboardResource[] = "LeaderboardResource";
inline constexpr const char LeaderboardResourceInstance[] = "LeaderboardResourceInstance";
inline constexpr const char Light[] = "Light";
inline constexpr const char LightInstance[] = "LightInstance";
inline constexpr const char LightManager[] = "LightManager";
inline constexpr const char Map[] = "Map";
inline constexpr const char MapActor[] = "MapActor";
inline constexpr const char MapActorTemplate[] = "MapActorTemplate";
inline constexpr const char MapActorTemplateInstance[] = "MapActorTemplateInstance";
inline constexpr const char MapPath[] = "MapPath";
inline constexpr const char MapRoad[] = "MapRoad";
inline constexpr const char Material[] = "Material";
inline constexpr const char MaterialInstance[] = "MaterialInstance";
inline constexpr const char MaterialManager[] = "MaterialManager";
inline constexpr const char MeshBullet[] = "MeshBullet";
inline constexpr const char MeshGenerator[] = "MeshGenerator";
inline constexpr const char MeshPrimitive[] = "MeshPrimitive";
inline constexpr const char MeshPrimitiveInstance[] = "MeshPrimitiveInstance";
inline constexpr const char MeshResource[] = "MeshResource";
inline constexpr const char MeshResourceInstance[] = "MeshResourceInstance";
inline constexpr const char MeshResourceManager[] = "MeshResourceManager";
// Being inline, each key is one object with one address in the whole program, so kAll points at
// the same bytes from every source file that includes this header. That does not make a pointer
// comparison a test for equal names: the same text read into a buffer has another address. Compare
// the characters, as strcmp does.
inline constexpr const char Model[] = "Model";
inline constexpr const char ModelInstance[] = "ModelInstance";
inline constexpr const char ModelManager[] = "ModelManager";
inline constexpr const char NetworkManager[] = "NetworkManager";
inline constexpr const char Objective[] = "Objective";
inline constexpr const char ObjectiveSystem[] = "ObjectiveSystem";
inline constexpr const char Particle[] = "Particle";
inline constexpr const char ParticleInstance[] = "ParticleInstance";
inline constexpr const char ParticleManager[] = "ParticleManager";
inline constexpr const char ParticleMaterial[] = "ParticleMaterial";
inline constexpr const char ParticleMaterialInstance[] = "ParticleMaterialInstance";
inline constexpr const char Path[] = "Path";
inline constexpr const char PathInstance[] = "PathInstance";
inline constexpr const char PathManager[] = "PathManager";
inline constexpr const char PhysicBody[] = "PhysicBody";
inline constexpr const char PhysicBodyInstance[] = "PhysicBodyInstance";
inline constexpr const char PhysicCharacter[] = "PhysicCharacter";
inline constexpr const char PhysicCharacterInstance[] = "PhysicCharacterInstance";
inline constexpr const char PhysicGhostObject[] = "PhysicGhostObject";
inline constexpr const char PhysicGhostObjectInstance[] = "PhysicGhostObjectInstance";
inline constexpr const char PhysicManager[] = "PhysicManager";
// PhysicBody, PhysicCharacter and PhysicGhostObject each have an Instance key beside them, but
// this one has none. Code that appends Instance to a key must not expect the result to be in kAll.
inline constexpr const char PhysicRigidBody[] = "PhysicRigidBody";
// The spelling is part of the key. Any text that refers to the class by key has to match it byte
// for byte, so a respelling here has to be made in all such text at the same time.
inline constexpr const char PickupeableActor[] = "PickupeableActor";
inline constexpr const char PickupsBox[] = "PickupsBox";
inline constexpr const char Player[] = "Player";
inline constexpr const char PostProcess[] = "PostProcess";
inline constexpr const char Profiler[] = "Profiler";
// Stands before RenderScene and RenderTexture only while case is ignored. In kAll it follows both,
// because after the common Render the bytes S (83) and T (84) are below e (101).
inline constexpr const char Renderer[] = "Renderer";
inline constexpr const char RenderScene[] = "RenderScene";
inline constexpr const char RenderTexture[] = "RenderTexture";
// As several classes answer this key, finding a node under it does not tell which concrete class
// the node is. A cast to one of them needs more than a matching key.
inline constexpr const char Resource[] = "Resource";
inline constexpr const char ResourceInstance[] = "ResourceInstance";
inline constexpr const char ResourceLoader[] = "ResourceLoader";
inline constexpr const char ResourceManager[] = "ResourceManager";
inline constexpr const char Scene[] = "Scene";
inline constexpr const char SceneManager[] = "SceneManager";
inline constexpr const char SceneTree[] = "SceneTree";
inline constexpr const char Script[] = "Script";
inline constexpr const char ScriptInstance[] = "ScriptInstance";
inline constexpr const char ScriptKernel[] = "ScriptKernel";
inline constexpr const char ScriptManager[] = "ScriptManager";
inline constexpr const char Shader[] = "Shader";
inline constexpr const char ShaderConstantBuffer[] = "ShaderConstantBuffer";
inline constexpr const char ShaderInstance[] = "ShaderInstance";
inline constexpr const char ShaderManager[] = "ShaderManager";
inline constexpr const char ShaderMaterial[] = "ShaderMaterial";
inline constexpr const char ShaderParticle[] = "ShaderParticle";
inline constexpr const char ShaderParticleInstance[] = "ShaderParticleInstance";
inline constexpr const char ShootManager[] = "ShootManager";
// SkinModelCal is filed under this text, so a lookup by key has to ask for SkinModel; the class's
// own name is not an entry of kAll.
inline constexpr const char SkinModel[] = "SkinModel";
inline constexpr const char SkinModelInstance[] = "SkinModelInstance";
inline constexpr const char SkinModelManager[] = "SkinModelManager";
inline constexpr const char Sound[] = "Sound";
inline constexpr const char SoundInstance[] = "SoundInstance";
inline constexpr const char SoundManager[] = "SoundManager";
inline constexpr const char SpotLight[] = "SpotLight";
inline constexpr const char StringResource[] = "StringResource";
inline constexpr const char StringResourceInstance[] = "StringResourceInstance";
inline constexpr const char SurvivalSystem[] = "SurvivalSystem";
inline constexpr const char Teleporter[] = "Teleporter";
inline constexpr const char Texture[] = "Texture";
// Sorts between Texture and TextureInstance, since in Im and In the m (109) is below the n (110).
// A key and its Instance key are thus not always neighbours in kAll, and code that walks the table
// must not take adjacent entries for a pair.
inline constexpr const char TextureImage[] = "TextureImage";
inline constexpr const char TextureInstance[] = "TextureInstance";
inline constexpr const char TextureManager[] = "TextureManager";
inline constexpr const char TimerTrigger[] = "TimerTrigger";
inline constexpr const char Turret[] = "Turret";
inline constexpr const char UltraCameraNode[] = "UltraCameraNode";
inline constexpr const char UserData[] = "UserData";
inline constexpr const char UserDataInstance[] = "UserDataInstance";
inline constexpr const char UserDataManager[] = "UserDataManager";
inline constexpr const char UserMesh[] = "UserMesh";
inline constexpr const char UserMeshInstance[] = "UserMeshInstance";
inline constexpr const char VolatileMapObject[] = "VolatileMapObject";
inline constexpr const char Weapon[] = "Weapon";
inline constexpr const char WeaponInstance[] = "WeaponInstance";
inline constexpr const char WeaponManager[] = "WeaponManager";
// A key added to this list also needs its own entry in kAll, at its place in byte order. The
// compiler checks neither: the table takes its size from its initialiser, so a forgotten key just
// leaves it one entry shorter, and a misplaced one breaks the ascending order that a binary search
// would depend on.
inline constexpr const char ZFile[] = "ZFile";

// Class names that are not keys: these classes answer "SkinModel" and "SkinModelInstance".
inline constexpr const char SkinModelCal[] = "SkinModelCal";
// Like SkinModelCal, this is left out of kAll, so code that walks the table meets neither. Both
// have the same kind of type as the keys, so the compiler accepts them wherever a const char* key
// is expected and does not catch one used by mistake.
inline constexpr const char SkinModelInstanceCal[] = "SkinModelInstanceCal";

// NOLINTEND(readability-identifier-naming)

// Every key above, in ascending byte order.
inline constexpr const char* kAll[] = {
    AIController,
    AIManager,
    AchievementResource,
    AchievementResourceInstance,
    AchievementsManager,
    ActionData,
    ActionableActor,
    ActionableDoor,
    ActionsManager,
    Actor,
    ActorTemplate,
    ActorTemplateInstance,
    Application,
    Area,
    AreaTrigger,
    BaseTexture,
    BasicMaterial,
    BlinnMaterial,
    BloodParticle,
    Camera,
    CameraNode,
    Character,
    CharacterManager,
    CharacterResource,
    CharacterResourceInstance,
    Checkpoint,
    ColorCorrection,
    ColorCorrectionInstance,
    ColorTexture,
    ComputeManager,
    ComputePlatform,
    ConditionTrigger,
    Config,
    Console,
    CreatureSpawner,
    DynamicTexture,
    EditorCamera,
    EffectEntity,
    EffectEntityTemplate,
    EffectEntityTemplateInstance,
    Entity,
    EntityResourceManager,
    EntityTemplate,
    EntityTemplateInstance,
    EntityTemplateManager,
    File,
    FilePak,
    FileSystem,
    FiredDecal,
    FiredMaterial,
    FiredMaterialInstance,
    FiredParticle,
    FiredParticleInstance,
    FiredTrails,
    FiredTrailsInstance,
    Font,
    FontInstance,
    FontManager,
    GUI,
    Game,
    GameActor,
    GameActorExtension,
    GameCamera,
    GameCameraNode,
    GrassMaterial,
    GroundMesh,
    Heightmap,
    HeightmapInstance,
    HeightmapManager,
    HeightmapMaterial,
    HeightmapMaterialInstance,
    IAudioStreamOGG,
    IAudioStreamWAV,
    IFontFT,
    IXML,
    Image,
    ImageBlitter,
    ImageLoaderDDS,
    ImageLoaderJPEG,
    ImageLoaderPNG,
    ImageLoaderTGA,
    ImageManager,
    ImmediateRenderer,
    Input,
    Inventory,
    JobManager,
    LeaderboardResource,
    LeaderboardResourceInstance,
    Light,
    LightInstance,
    LightManager,
    Map,
    MapActor,
    MapActorTemplate,
    MapActorTemplateInstance,
    MapPath,
    MapRoad,
    Material,
    MaterialInstance,
    MaterialManager,
    MeshBullet,
    MeshGenerator,
    MeshPrimitive,
    MeshPrimitiveInstance,
    MeshResource,
    MeshResourceInstance,
    MeshResourceManager,
    Model,
    ModelInstance,
    ModelManager,
    NetworkManager,
    Objective,
    ObjectiveSystem,
    Particle,
    ParticleInstance,
    ParticleManager,
    ParticleMaterial,
    ParticleMaterialInstance,
    Path,
    PathInstance,
    PathManager,
    PhysicBody,
    PhysicBodyInstance,
    PhysicCharacter,
    PhysicCharacterInstance,
    PhysicGhostObject,
    PhysicGhostObjectInstance,
    PhysicManager,
    PhysicRigidBody,
    PickupeableActor,
    PickupsBox,
    Player,
    PostProcess,
    Profiler,
    RenderScene,
    RenderTexture,
    Renderer,
    Resource,
    ResourceInstance,
    ResourceLoader,
    ResourceManager,
    Scene,
    SceneManager,
    SceneTree,
    Script,
    ScriptInstance,
    ScriptKernel,
    ScriptManager,
    Shader,
    ShaderConstantBuffer,
    ShaderInstance,
    ShaderManager,
    ShaderMaterial,
    ShaderParticle,
    ShaderParticleInstance,
    ShootManager,
    SkinModel,
    SkinModelInstance,
    SkinModelManager,
    Sound,
    SoundInstance,
    SoundManager,
    SpotLight,
    StringResource,
    StringResourceInstance,
    SurvivalSystem,
    Teleporter,
    Texture,
    TextureImage,
    TextureInstance,
    TextureManager,
    TimerTrigger,
    Turret,
    UltraCameraNode,
    UserData,
    UserDataInstance,
    UserDataManager,
    UserMesh,
    UserMeshInstance,
    VolatileMapObject,
    Weapon,
    WeaponInstance,
    WeaponManager,
    ZFile,
};

} // namespace Keystone::ClassKeys
