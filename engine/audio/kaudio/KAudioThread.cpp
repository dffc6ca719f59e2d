#include "engine/audio/detail/PeriodicThread.h"
#include "engine/audio/kaudio/KAudio.h"

namespace KAudio
{

Audio::Audio(IDevice* device, uint64_t byteBudget, int32_t maxSources, bool startThread)
    : m_Device(device), m_Thread(std::make_unique<Keystone::Detail::PeriodicThread>())
{
    if (m_Device == nullptr)
        return;
    m_Device->Init(byteBudget, maxSources);
    if (startThread)
    {
        // The thread refills streams: with none playing it sleeps until one starts.
        Keystone::Detail::PeriodicThread* thread = m_Thread.get();
        m_Thread->SetWorkCheck([device] { return device->NeedsUpdate(); });
        m_Device->SetUpdateWake([thread] { thread->Wake(); });
        m_Thread->Start(
            kUpdateIntervalMs, [device] { device->Update(); }, true, [device] { device->BeginUpdate(); },
            [device] { device->EndUpdate(); });
    }
}

Audio::~Audio()
{
    // The thread calls into the device: it ends before the device does.
    m_Thread->Stop();
    if (m_Device != nullptr)
    {
        m_Device->SetUpdateWake({});
        m_Device->Shutdown();
        delete m_Device;
        m_Device = nullptr;
    }
}

bool Audio::IsThreadRunning() const
{
    return m_Thread->IsRunning();
}

uint64_t Audio::GetPassCount() const
{
    return m_Thread->GetPassCount();
}

bool Audio::IsThreadIdle() const
{
    return m_Thread->IsIdle();
}

} // namespace KAudio
