/*
 * Assembles a game plugin tree in steps and drives it to the point where frames can be measured.
 * The constructor creates what each program needs, the Add calls put optional plugins into the
 * same tree, and Start then initialises it and fetches the main scene. EnterGame and LoadDemoLevel
 * work on the started tree, the latter pumping the loader and the scene manager itself until the
 * level is in.
 */
#include "bench/support/BenchGameWorld.h"

#include <thread>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/physics/PhysicManagerBullet.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/scene/Entity.h"
#include "engine/scene/EntityTemplate.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/scene/SceneTree.h"
#include "game/combat/EffectEntity.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace KeystoneBench
{

namespace
{

// A camera that sees every box: nothing is culled from the frames measured.
class BenchCamera : public Entity, public ISceneCamera
{
    KS_PLUGIN_CLASS(BenchCamera, "BenchCamera")
    KS_PROTOTYPE(BenchCamera)

public:
    bool IsBoxVisible(const Vector3[8]) override { return true; }
    void SetCameraActive(bool) override {}
};

} // namespace

BenchGameWorld::BenchGameWorld(const std::string& name)
{
    SetLogThreshold(kLogError);
    m_Engine = std::make_unique<BenchEngine>(name);
    Plugins* root = m_Engine->Root();
    m_Scenes = CreatePlugin<SceneManager>(root);
    Scene* prototype = CreatePlugin<Scene>(root);
    CreatePlugin<Entity>(prototype);
    CreatePlugin<SceneTree>(prototype);
    CreatePlugin<BenchCamera>(prototype);
    m_Templates = CreatePlugin<EntityTemplateManager>(root);
    CreatePlugin<EffectEntityTemplate>(m_Templates);
    CreatePlugin<EffectEntityTemplateInstance>(m_Templates);
}

BenchGameWorld::~BenchGameWorld()
{
    Game::SetFixedFrameSeconds(0.0f);
    // Reset by hand instead of being left to the member's own destruction, so the map registry is
    // cleared only after the tree is gone.
    m_Engine.reset();
    Map::ClearRegistry();
}

PhysicManagerBullet* BenchGameWorld::AddPhysics()
{
    CreatePlugin<PhysicManager>(Root());
    return CreatePlugin<PhysicManagerBullet>(Root());
}

Game* BenchGameWorld::AddGame()
{
    m_Game = CreatePlugin<Game>(Root());
    CreatePlugin<NetworkManager>(Root());
    return m_Game;
}

void BenchGameWorld::AddEffects()
{
    CreatePlugin<EffectEntity>(Root());
}

void BenchGameWorld::AddMap()
{
    CreatePlugin<Map>(m_Scenes);
}

void BenchGameWorld::Start(int loaderThreads)
{
    m_Engine->Start(loaderThreads);
    // Null until here, so AddCamera and LoadDemoLevel cannot run before Start.
    m_Scene = m_Scenes->GetMainScene();
    AddCamera();
}

void BenchGameWorld::AddCamera()
{
    auto* camera = static_cast<Entity*>(CreateByClassKey("BenchCamera"));
    m_Scene->AddObject(camera);
    m_Scene->SetActiveCamera(camera);
}

void BenchGameWorld::EnterGame(float frameSeconds)
{
    Game::SetFixedFrameSeconds(frameSeconds);
    // Without AddGame there is no game to switch, and only the fixed frame time is set.
    if (m_Game != nullptr)
    {
        m_Game->SetState(Game::GS_GAME);
        m_Game->SetPaused(false); // the start left the menu paused
    }
}

Map* BenchGameWorld::LoadDemoLevel()
{
    namespace fs = std::filesystem;
    const fs::path data = fs::path(KS_DATA_DIR) / "base";
    const fs::path base = m_Engine->BaseFolder();
    for (const char* file : {"scenes/demo.scene", "scenes/demo.hmap", "navmaps/demo.bin"})
    {
        fs::create_directories((base / file).parent_path());
        fs::copy_file(data / file, base / file, fs::copy_options::overwrite_existing);
    }
    // The load clears the scene first: the camera comes back after it. The level's material
    // instances need the render managers the benchmarks leave out: their refusals are not shown.
    SetLogThreshold(kLogFatal);
    // Unlike the camera, the log threshold must be restored straight away, or errors from the
    // updates below would be hidden too.
    m_Scene->Load("demo.scene", true);
    SetLogThreshold(kLogError);
    AddCamera();
    // The terrain and the grid come in through the loader.
    for (int i = 0; i < 2000; ++i)
    {
        m_Engine->Loader()->Update();
        m_Scenes->Update();
        // The earliest exit is in the fourth round (i = 3), which leaves a few updates for loads
        // to be requested before an idle loader counts as finished. After 2,000 rounds the loop
        // gives up without an error, and the caller gets whatever map is current.
        if (i > 2 && m_Engine->Loader()->IsLoadingFinished())
            break;
        std::this_thread::yield();
    }
    return Map::GetCurrentMap();
}

} // namespace KeystoneBench
