#include "game/ai/AIManager.h"

#include "engine/kernel/CreatePlugin.h"

using namespace Keystone;

void AIManager::onCreate()
{
    CreatePlugin<AIController>(this);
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
