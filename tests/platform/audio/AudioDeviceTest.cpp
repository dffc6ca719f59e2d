/*
 * Exercises the audio device through loopback devices, which mix into the test's own array when
 * RenderSamples is called, so the tests choose how far playback advances and can measure the
 * result. Tone makes the input and Rms measures the level of a stretch of output. The tests take a
 * buffer through a source to rendered samples, then cover queueing, error reporting and the choice
 * of default device. Each test opens its own device; the open override is the one setting that
 * outlasts a device.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/audio/AudioDevice.h"

namespace Keystone::Test
{
namespace
{

using namespace Platform::Audio;

// A 441 Hz sine at 44100 frames a second, so one cycle is exactly 100 samples.
std::vector<int16_t> Tone(int frames, double amplitude)
{
    std::vector<int16_t> samples(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        samples[i] =
            static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * 441.0 * i / 44100.0)));
    return samples;
}

// The count must be above zero and first + count within the vector. Over whole cycles a sine gives
// amplitude / sqrt(2).
double Rms(const std::vector<int16_t>& samples, size_t first, size_t count)
{
    double sum = 0.0;
    for (size_t i = first; i < first + count; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(count));
}

TEST(AudioDevice, LoopbackMixesABufferAtItsGain)
{
    std::unique_ptr<Device> device = Device::OpenLoopback(44100, 1);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->IsLoopback());
    const std::vector<int16_t> tone = Tone(11025, 16000.0);
    const BufferId buffer = device->GenBuffer();
    device->BufferData(buffer, SampleFormat::Mono16, tone.data(), static_cast<int32_t>(tone.size() * 2),
                       44100);
    const SourceId source = device->GenSource();
    device->SetSourceInt(source, SourceInt::Buffer, static_cast<int32_t>(buffer));
    device->SetSourceFloat(source, SourceFloat::Gain, 0.5f);
    device->Play(source);
    EXPECT_EQ(device->GetSourceState(source), SourceState::Playing);
    EXPECT_EQ(device->GetError(), Error::None);
    std::vector<int16_t> out(22050);
    ASSERT_TRUE(device->RenderSamples(out.data(), 22050));
    // 8000 samples are 80 whole cycles, so the expected level is 0.5 * 16000 / sqrt(2), about
    // 5657.
    EXPECT_NEAR(Rms(out, 1000, 8000), 0.5 * 16000.0 / std::sqrt(2.0), 200.0);
    // The tone ends at frame 11025, so this window from 12000 must be silent.
    EXPECT_LT(Rms(out, 12000, 8000), 1.0);
    EXPECT_EQ(device->GetSourceState(source), SourceState::Stopped);
    device->SetSourceInt(source, SourceInt::Buffer, 0);
    device->DeleteSource(source);
    device->DeleteBuffer(buffer);
    EXPECT_EQ(device->GetError(), Error::None);
}

TEST(AudioDevice, QueuedBuffersAreCountedAsTheyPlay)
{
    std::unique_ptr<Device> device = Device::OpenLoopback(44100, 2);
    ASSERT_NE(device, nullptr);
    const std::vector<int16_t> tone = Tone(4410, 8000.0);
    BufferId buffers[2] = {device->GenBuffer(), device->GenBuffer()};
    for (BufferId buffer : buffers)
        device->BufferData(buffer, SampleFormat::Mono16, tone.data(), static_cast<int32_t>(tone.size() * 2),
                           44100);
    const SourceId source = device->GenSource();
    device->QueueBuffers(source, 2, buffers);
    EXPECT_EQ(device->GetSourceInt(source, SourceInt::BuffersQueued), 2);
    device->Play(source);
    std::vector<int16_t> out(2 * 6000);
    // 6000 frames play all 4410 of the first buffer and 1590 of the second, so just one counts as
    // processed.
    device->RenderSamples(out.data(), 6000);
    EXPECT_EQ(device->GetSourceInt(source, SourceInt::BuffersProcessed), 1);
    BufferId done = 0;
    device->UnqueueBuffers(source, 1, &done);
    EXPECT_EQ(done, buffers[0]);
    device->Stop(source);
    device->DeleteSource(source);
    device->DeleteBuffer(buffers[0]);
    device->DeleteBuffer(buffers[1]);
}

TEST(AudioDevice, ErrorsAreReportedOnce)
{
    std::unique_ptr<Device> device = Device::OpenLoopback(44100, 1);
    ASSERT_NE(device, nullptr);
    device->DeleteBuffer(987654);
    EXPECT_EQ(device->GetError(), Error::InvalidName);
    // The first read cleared the error, so the later check sees only what the gain call raised.
    EXPECT_EQ(device->GetError(), Error::None);
    const SourceId source = device->GenSource();
    device->SetSourceFloat(source, SourceFloat::Gain, -1.0f);
    EXPECT_EQ(device->GetError(), Error::InvalidValue);
    device->DeleteSource(source);
}

TEST(AudioDevice, DefaultDeviceAndOverride)
{
    // With the null driver the default device opens and plays nothing.
    std::unique_ptr<Device> device = Device::OpenDefault();
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(device->IsLoopback());
    std::vector<int16_t> out(16);
    EXPECT_FALSE(device->RenderSamples(out.data(), 16));
    device.reset();
    // The override is static and outlives the device; unless the empty function below clears it,
    // later OpenDefault calls in this process would still use it.
    Device::SetOpenOverride([] { return Device::OpenLoopback(22050, 1); });
    device = Device::OpenDefault();
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->IsLoopback());
    device.reset();
    Device::SetOpenOverride({});
}

} // namespace
} // namespace Keystone::Test
