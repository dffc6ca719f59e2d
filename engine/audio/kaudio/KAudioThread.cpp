#include "engine/audio/kaudio/KAudio.h"
#include "engine/kernel/Thread.h"

namespace KAudio
{

Audio::Audio(IDevice* device, uint64_t byteBudget, int32_t maxSources, bool startThread) : m_device(device)
{
    if (m_device != nullptr)
        m_device->Init(byteBudget, maxSources);
    if (!startThread || m_device == nullptr)
        return;
    m_running.store(true);
    m_thread = Keystone::StartThread(&Audio::ThreadMain, this);
    if (m_thread != nullptr)
        Keystone::RaiseThreadPriority(m_thread);
    else
        m_running.store(false);
}

Audio::~Audio()
{
    {
        std::lock_guard<std::mutex> guard(m_wakeMutex);
        m_running.store(false);
    }
    m_wake.notify_all();
    if (m_thread != nullptr)
    {
        m_thread->Join();
        delete m_thread;
        m_thread = nullptr;
    }
    if (m_device != nullptr)
    {
        m_device->Shutdown();
        delete m_device;
        m_device = nullptr;
    }
}

uint32_t Audio::ThreadMain(void* self)
{
    static_cast<Audio*>(self)->Run();
    return 0;
}

void Audio::Run()
{
    m_device->BeginUpdate();
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(m_wakeMutex);
            m_wake.wait_for(lock, std::chrono::milliseconds(kUpdateIntervalMs), [this] { return !m_running.load(); });
            if (!m_running.load())
                break;
        }
        m_device->Update();
        m_passes.fetch_add(1);
    }
    m_device->EndUpdate();
}

} // namespace KAudio
