#include "engine/kernel/Application.h"

#include <chrono>
#include <thread>

#include "engine/kernel/Shutdown.h"

namespace Keystone
{

void Application::onCreate()
{
    SetUpdatePriority(PriorityApplication);
}

void Application::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator d(this, key);
    d.Attr("LowMemoryProfile", &Application::m_LowMemoryProfile, false);
}

void Application::Update()
{
    if (QuitSignalReceived())
        RequestQuit();
    if (m_IdleFrameMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_IdleFrameMs));
}

bool Application::IsQuitRequested() const
{
    return m_QuitRequested || QuitSignalReceived();
}

void Application::RequestQuit()
{
    m_QuitRequested = true;
}

} // namespace Keystone
