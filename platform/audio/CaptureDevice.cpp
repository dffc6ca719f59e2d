#include "platform/audio/CaptureDevice.h"

#include <mutex>

#include <AL/al.h>
#include <AL/alc.h>

namespace Keystone::Platform::Audio
{

namespace
{

std::mutex& OverrideMutex()
{
    static std::mutex mutex;
    return mutex;
}

CaptureDevice::Opener& Override()
{
    static CaptureDevice::Opener opener;
    return opener;
}

class OpenALCapture final : public CaptureDevice
{
public:
    explicit OpenALCapture(ALCdevice* device) : m_Device(device) {}
    ~OpenALCapture() override
    {
        if (m_Started)
            alcCaptureStop(m_Device);
        alcCaptureCloseDevice(m_Device);
    }

    void Start() override
    {
        alcCaptureStart(m_Device);
        m_Started = true;
    }

    void Stop() override
    {
        alcCaptureStop(m_Device);
        m_Started = false;
    }

    int Read(int16_t* out, int maxSamples) override
    {
        ALCint available = 0;
        alcGetIntegerv(m_Device, ALC_CAPTURE_SAMPLES, 1, &available);
        const int count = available < maxSamples ? available : maxSamples;
        if (count <= 0)
            return 0;
        alcCaptureSamples(m_Device, out, count);
        return count;
    }

private:
    ALCdevice* m_Device;
    bool m_Started = false;
};

} // namespace

std::unique_ptr<CaptureDevice> CaptureDevice::OpenDefault(int frequency)
{
    {
        std::lock_guard<std::mutex> guard(OverrideMutex());
        if (Override())
            return Override()(frequency);
    }
    if (frequency <= 0)
        return nullptr;
    // Half a second of buffer: the voice code drains it every frame.
    ALCdevice* device =
        alcCaptureOpenDevice(nullptr, static_cast<ALCuint>(frequency), AL_FORMAT_MONO16, frequency / 2);
    if (device == nullptr)
        return nullptr;
    return std::make_unique<OpenALCapture>(device);
}

void CaptureDevice::SetOpenOverride(Opener opener)
{
    std::lock_guard<std::mutex> guard(OverrideMutex());
    Override() = std::move(opener);
}

} // namespace Keystone::Platform::Audio
