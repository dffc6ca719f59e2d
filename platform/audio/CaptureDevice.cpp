/*
 * Hands out 16-bit mono samples from either an OpenAL capture device or a computed sine, both
 * behind the same Start, Stop and Read. OpenDefault asks the installed override first, under its
 * mutex, and opens the system's device only when there is none; OpenTone never looks at the
 * override. An opener answers null for arguments it cannot use, so the two device classes take
 * theirs as already checked.
 */
#include "platform/audio/CaptureDevice.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

#include <AL/al.h>
#include <AL/alc.h>

namespace Keystone::Platform::Audio
{

namespace
{

// A function-local static, so the mutex already exists when another file's static initialiser
// installs an override.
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
        // Asking alcCaptureSamples for more than is waiting is an OpenAL error, so the request is
        // cut to this count: 300 waiting and room for 512 reads 300.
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

class ToneCapture final : public CaptureDevice
{
public:
    // Radians per sample: 440 Hz at 22050 Hz gives about 0.125. The leading double keeps the
    // division from being a whole-number one.
    ToneCapture(int frequency, int pitch) : m_Step(2.0 * std::numbers::pi * pitch / frequency) {}

    void Start() override { m_Started = true; }
    void Stop() override { m_Started = false; }

    int Read(int16_t* out, int maxSamples) override
    {
        if (!m_Started || out == nullptr || maxSamples <= 0)
            return 0;
        const int count = maxSamples < kToneReadSamples ? maxSamples : kToneReadSamples;
        for (int i = 0; i < count; ++i)
        {
            out[i] = static_cast<int16_t>(std::lround(16384.0 * std::sin(m_Phase)));
            // Kept within one turn, so that a long run loses no precision.
            m_Phase = std::fmod(m_Phase + m_Step, 2.0 * std::numbers::pi);
        }
        return count;
    }

private:
    double m_Step;
    double m_Phase = 0.0;
    bool m_Started = false;
};

} // namespace

int CaptureDevice::ParseTonePitch(const char* text)
{
    if (text == nullptr)
        return 0;
    const std::size_t length = std::strlen(text);
    // A sign, spaces or a fraction is no whole pitch; nor is a run of digits past any int.
    if (length == 0 || length > 5 || text[0] < '0' || text[0] > '9')
        return 0;
    int pitch = 0;
    const auto [end, error] = std::from_chars(text, text + length, pitch);
    // The end check refuses "440Hz", whose digits alone would parse as 440.
    if (error != std::errc() || end != text + length || pitch < kMinTonePitch || pitch > kMaxTonePitch)
        return 0;
    return pitch;
}

std::unique_ptr<CaptureDevice> CaptureDevice::OpenTone(int frequency, int pitch)
{
    // At 8000 Hz a pitch of 3999 passes and 4000 does not.
    if (frequency <= 0 || pitch <= 0 || pitch >= frequency / 2)
        return nullptr;
    return std::make_unique<ToneCapture>(frequency, pitch);
}

std::unique_ptr<CaptureDevice> CaptureDevice::OpenDefault(int frequency)
{
    {
        // The opener runs with this lock held, so it must not call OpenDefault or SetOpenOverride
        // itself.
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
