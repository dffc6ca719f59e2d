#include "engine/audio/detail/PeriodicThread.h"
#include "engine/audio/kaudio/KAudio.h"

namespace KAudio
{

Audio::Audio(IDevice* device, uint64_t byteBudget, int32_t maxSources, bool startThread)
    : m_device(device), m_thread(std::make_unique<Keystone::Detail::PeriodicThread>())
{
    if (m_device == nullptr)
        return;
    m_device->Init(byteBudget, maxSources);
    if (startThread)
        m_thread->Start(
            kUpdateIntervalMs, [device] { device->Update(); }, true, [device] { device->BeginUpdate(); },
            [device] { device->EndUpdate(); });
}

Audio::~Audio()
{
    // The thread calls into the device: it ends before the device does.
    m_thread->Stop();
    if (m_device != nullptr)
    {
        m_device->Shutdown();
        delete m_device;
        m_device = nullptr;
    }
}

bool Audio::IsThreadRunning() const
{
    return m_thread->IsRunning();
}

uint64_t Audio::GetPassCount() const
{
    return m_thread->GetPassCount();
}

} // namespace KAudio
