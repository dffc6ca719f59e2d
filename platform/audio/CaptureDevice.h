// Sound capture: the default capture device as 16-bit mono samples at a given rate (the voice
// chat's microphone). Machines without one (servers, CI) get none, and callers then have no data;
// a tone device stands in for a microphone there, so that whole games can carry voice.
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

    // The environment variable naming a tone's pitch in whole hertz, for callers that offer the
    // tone in place of the microphone.
    static constexpr const char* kToneEnvironment = "KS_CAPTURE_TONE";
    static constexpr int kMinTonePitch = 20;
    static constexpr int kMaxTonePitch = 5000;
    // Each read of a tone device gives at most this many samples.
    static constexpr int kToneReadSamples = 512;
    // The pitch a text names: whole hertz from kMinTonePitch to kMaxTonePitch, digits only; 0 for
    // null or anything else.
    static int ParseTonePitch(const char* text);
    // A sine of `pitch` Hz sampled at `frequency` Hz at half of full scale, continuing from read to
    // read while started (a stopped device reads nothing); each read gives the next
    // kToneReadSamples samples or fewer, so a reader draining it stops after one read. Null when
    // the pitch is not below half the frequency or either is not positive.
    static std::unique_ptr<CaptureDevice> OpenTone(int frequency, int pitch);
};

} // namespace Keystone::Platform::Audio
