// Game: the game-flow plugin. What stands so far is the part the scenes and the physics need:
// the count of scene loads, the current map, and the loading sequence around a scene load —
// physics paused and switched off while the scene loads, switched on once it has loaded, and
// play entered (the pause lifted) on a later frame once the physics step has no body work left.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/PluginNode.h"

namespace Keystone
{
class Map;
}

class Game : public Keystone::PluginNode
{
    KS_PLUGIN_CLASS(Game, Keystone::ClassKeys::Game)

public:
    enum GameState : int32_t
    {
        GS_NONE = 0,
        GS_MENU = 1,
        GS_WAITING_FOR_GAME = 2,
        GS_CONNECTING = 3,
        GS_LOADING = 4,
        GS_GAME = 5,
        GS_HIGH_SCORES = 6
    };
    static constexpr int32_t kUpdatePriority = 20;

    static Game* Get() { return Keystone::CurrentInstance<Game>::Get(); }

    int32_t GetPluginKind() const override { return Keystone::kPluginKindLifecycle; }
    const char* GetDescription() const override { return "Game"; }
    void onCreate() override;
    void Update() override;

    // --- Scene loads ----------------------------------------------------------------------------
    void CountSceneLoad() { m_SceneLoads.fetch_add(1); }
    uint32_t GetSceneLoadCount() const { return m_SceneLoads.load(); }
    // The map standing in a scene, or null.
    Keystone::Map* GetCurrentMap() const;

    // --- Loading sequence -------------------------------------------------------------------------
    // Enters the loading state: physics paused and switched off.
    void EnterLoading();
    GameState GetState() const { return m_State; }
    bool IsPhysicsOnForLoad() const { return m_PhysicsOn; }

private:
    // Switches physics the way game code does: the requested state, then the real one.
    static void SwitchPhysics(bool on);
    void _EnterGame();

    std::atomic<uint32_t> m_SceneLoads{0};
    GameState m_State = GS_NONE;
    bool m_PhysicsOn = false; // switched on again since the load finished
    Keystone::CurrentInstance<Game> m_Current{this};
};
