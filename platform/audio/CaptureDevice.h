// Sound capture: the default capture device as 16-bit mono samples at a given rate (the voice
// chat's microphone). Machines without one (servers, CI) get none, and callers then have no data.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace Keystone::Platform::Audio
{

class CaptureDevice
{
public:
    virtual ~CaptureDevice() = default;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // Moves up to `maxSamples` captured samples into `out`; answers how many.
    virtual int Read(int16_t* out, int maxSamples) = 0;

    // The default capture device at `frequency` Hz, mono 16-bit (or what SetOpenOverride
    // installed); null when there is none.
    static std::unique_ptr<CaptureDevice> OpenDefault(int frequency);

    // What OpenDefault opens instead while set (tests feed a signal this way); an empty function
    // restores the default.
    using Opener = std::function<std::unique_ptr<CaptureDevice>(int frequency)>;
    static void SetOpenOverride(Opener opener);
};

} // namespace Keystone::Platform::Audio
