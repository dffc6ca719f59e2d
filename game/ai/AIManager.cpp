#include "game/ai/AIManager.h"

#include <algorithm>

#include "engine/kernel/CreatePlugin.h"
#include "game/ai/AIRules.h"
#include "game/ai/behaviors/Behavior.h"
#include "game/flow/Game.h"

using namespace Keystone;

void AIManager::onCreate()
{
    CreatePlugin<AIController>(this);
    RegisterRules();
    RegisterBehaviors();
}

AIManager::~AIManager()
{
    ScopedLock guard(m_Lock);
    for (auto& entry : m_Controllers)
        entry.second->Delete();
    m_Controllers.clear();
}

AIController* AIManager::RegisterCharacter(Character* character)
{
    if (character == nullptr)
        return nullptr;
    ScopedLock guard(m_Lock);
    AIController*& controller = m_Controllers[character];
    if (controller == nullptr)
    {
        controller = MakePrototypeObject<AIController>();
        controller->SetCharacter(character);
    }
    return controller;
}

void AIManager::UnregisterCharacter(Character* character)
{
    ScopedLock guard(m_Lock);
    auto found = m_Controllers.find(character);
    if (found == m_Controllers.end())
        return;
    found->second->SetCharacter(nullptr);
    found->second->Delete();
    m_Controllers.erase(found);
}

AIController* AIManager::FindController(const Character* character)
{
    ScopedLock guard(m_Lock);
    auto found = m_Controllers.find(character);
    return found != m_Controllers.end() ? found->second : nullptr;
}

std::size_t AIManager::GetCharacterCount()
{
    ScopedLock guard(m_Lock);
    return m_Controllers.size();
}

std::vector<AIController*> AIManager::CopyControllers()
{
    ScopedLock guard(m_Lock);
    std::vector<AIController*> controllers;
    controllers.reserve(m_Controllers.size());
    for (auto& entry : m_Controllers)
        controllers.push_back(entry.second);
    return controllers;
}

void AIManager::Update()
{
    Game* game = Game::Get();
    if (game != nullptr && game->IsPaused())
        return;
    const float dt = Game::GetFrameSeconds();
    ScopedLock guard(m_Lock);
    // A step may unregister a character (its controller goes): step a copy, checking each entry.
    for (AIController* controller : CopyControllers())
    {
        const bool registered =
            std::any_of(m_Controllers.begin(), m_Controllers.end(),
                        [controller](const auto& entry) { return entry.second == controller; });
        if (registered)
            controller->Tick(dt);
    }
    if (m_StateTimer.Advance(static_cast<uint64_t>(static_cast<double>(dt) * 1000000.0)))
        AIState::Send(CopyControllers());
}
