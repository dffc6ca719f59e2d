/*
 * Gives a test its own plugin root and takes it through start-up, shutdown and deletion. The
 * globals are reset before the root is published and again after it is deleted. Start needs a root
 * that has not been swept.
 */
#include "tests/support/PluginTree.h"

#include "engine/kernel/Scriptable.h"
#include "engine/resources/ResourceManager.h"

namespace Keystone::Test
{

void ScopedPluginTree::ResetGlobals()
{
    Plugins::ResetForTests();
    Scriptable::ResetRegistryForTests();
    ResourceManager::ResetCountersForTests();
}

ScopedPluginTree::ScopedPluginTree()
{
    ResetGlobals();
    m_Root = new Plugins();
    Plugins::SetRoot(m_Root);
}

ScopedPluginTree::~ScopedPluginTree()
{
    Stop();
    Sweep();
    ResetGlobals();
}

void ScopedPluginTree::Start()
{
    Scriptable::CloseRegistration();
    m_Root->onRegister();
    m_Root->onInit();
    m_Root->onAllPluginsInit();
    m_Started = true;
}

void ScopedPluginTree::Stop()
{
    if (!m_Started || m_Root == nullptr)
        return;
    m_Started = false;
    m_Root->onPreUninit();
    m_Root->onUninit();
    m_Root->onAllPluginsUninit();
}

void ScopedPluginTree::Sweep()
{
    if (m_Root == nullptr)
        return;
    m_Started = false;
    // m_Root is cleared first, so Root() is already null while Delete runs and a second Sweep does
    // nothing.
    Plugins* root = m_Root;
    m_Root = nullptr;
    root->Delete();
}

} // namespace Keystone::Test
