// The game's plugin tree as the game benchmark programs build it, on a BenchEngine: the scene
// manager with its scene prototype (entity, scene tree and a camera that sees everything), the
// entity template manager with the effect template classes, and on request the physics, the
// game with its network manager, effect entities and the map. A program adds its own plugins
// under Root() between those calls, in the order it needs, then starts the tree and enters the
// game. The destructor puts the fixed frame time back, shuts the tree down and clears the map
// registry.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "bench/support/BenchEngine.h"

namespace Keystone
{
class EntityTemplateManager;
class Map;
class PhysicManagerBullet;
class Plugins;
class ResourceLoader;
class Scene;
class SceneManager;
} // namespace Keystone

class Game;

namespace KeystoneBench
{

class BenchGameWorld
{
public:
    // name: a word for the scratch folder (see BenchEngine). Lowers the log threshold to errors.
    explicit BenchGameWorld(const std::string& name);
    BenchGameWorld(const BenchGameWorld&) = delete;
    BenchGameWorld& operator=(const BenchGameWorld&) = delete;
    ~BenchGameWorld();

    // --- Plugins, before Start ------------------------------------------------------------
    // The physics managers (the base one and Bullet's).
    Keystone::PhysicManagerBullet* AddPhysics();
    // The game and its network manager.
    Game* AddGame();
    // The effect entity class.
    void AddEffects();
    // The map class, under the scene manager.
    void AddMap();

    // Starts the tree (loaderThreads as BenchEngine::Start) and makes the camera the main
    // scene's active one.
    void Start(int loaderThreads = -1);
    // Fixes the game's frame time and sets the game state to playing.
    void EnterGame(float frameSeconds);
    // After Start, with AddMap: the demo level's scene file, its ".hmap" terrain and navigation
    // grid copied from the game's data into the base folder, and the scene loaded into the
    // main scene as the game loads a level. The map standing as the current one, or null.
    Keystone::Map* LoadDemoLevel();

    Keystone::Plugins* Root() const { return m_Engine->Root(); }
    Keystone::ResourceLoader* Loader() const { return m_Engine->Loader(); }
    std::filesystem::path BaseFolder() const { return m_Engine->BaseFolder(); }
    Keystone::SceneManager* Scenes() const { return m_Scenes; }
    Keystone::EntityTemplateManager* Templates() const { return m_Templates; }
    // After Start.
    Keystone::Scene* MainScene() const { return m_Scene; }
    // After AddGame.
    Game* GetGame() const { return m_Game; }

private:
    void AddCamera();

    std::unique_ptr<BenchEngine> m_Engine;
    Keystone::SceneManager* m_Scenes = nullptr;
    Keystone::EntityTemplateManager* m_Templates = nullptr;
    Keystone::Scene* m_Scene = nullptr;
    Game* m_Game = nullptr;
};

} // namespace KeystoneBench
