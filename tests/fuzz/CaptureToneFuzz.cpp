// The capture tone's pitch as the environment gives it: only whole hertz in range, digits alone,
// are taken; a taken pitch makes a device whose reads stay within what was asked.
#include "FuzzSupport.h"
#include "platform/audio/CaptureDevice.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{
void Check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Keystone::Platform::Audio::CaptureDevice;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int pitch = CaptureDevice::ParseTonePitch(text.c_str());
    if (pitch == 0)
        return 0;
    Check(pitch >= CaptureDevice::kMinTonePitch && pitch <= CaptureDevice::kMaxTonePitch);
    // Digits only (up to the first zero byte, where the environment's text ends), naming that value.
    const std::string taken = text.c_str();
    Check(taken.find_first_not_of("0123456789") == std::string::npos);
    Check(std::stoi(taken) == pitch);
    for (const int frequency : {8000, 11025, 44100})
    {
        std::unique_ptr<CaptureDevice> tone = CaptureDevice::OpenTone(frequency, pitch);
        Check((tone != nullptr) == (pitch < frequency / 2));
        if (tone == nullptr)
            continue;
        tone->Start();
        std::int16_t samples[CaptureDevice::kToneReadSamples + 8];
        const int asked = static_cast<int>(size % (CaptureDevice::kToneReadSamples + 8));
        const int read = tone->Read(samples, asked);
        Check(read >= 0 && read <= asked && read <= CaptureDevice::kToneReadSamples);
        for (int i = 0; i < read; ++i)
            Check(samples[i] >= -16384 && samples[i] <= 16384);
    }
    return 0;
}
