#include "game/flow/Game.h"

#include "engine/physics/PhysicManager.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/map/Map.h"

using namespace Keystone;

void Game::onCreate()
{
    SetUpdatePriority(kUpdatePriority);
}

Map* Game::GetCurrentMap() const
{
    return Map::GetCurrentMap();
}

void Game::SwitchPhysics(bool on)
{
    if (PhysicManager* physics = PhysicManager::Get())
        physics->SetEnabledCB(SValue::FromBool(on), 0);
}

void Game::EnterLoading()
{
    m_State = GS_LOADING;
    m_PhysicsOn = false;
    if (PhysicManager* physics = PhysicManager::Get())
        physics->SetPaused(true);
    SwitchPhysics(false);
}

void Game::_EnterGame()
{
    m_State = GS_GAME;
    if (PhysicManager* physics = PhysicManager::Get())
        physics->SetPaused(false);
}

void Game::Update()
{
    if (m_State != GS_LOADING)
        return;
    if (!m_PhysicsOn)
    {
        SceneManager* scenes = SceneManager::Get();
        Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
        if (scene != nullptr && scene->IsLoading())
            return;
        SwitchPhysics(true);
        m_PhysicsOn = true;
        return; // play starts on a later frame
    }
    PhysicManager* physics = PhysicManager::Get();
    if (physics == nullptr || physics->IsStepIdle())
        _EnterGame();
}
