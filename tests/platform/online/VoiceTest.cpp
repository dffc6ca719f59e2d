/*
 * Exercises voice recording from a capture device, through compressed chunks, back to 16-bit
 * samples, and measures what the round trip loses. A fixture starts a client for each test, and
 * the tests put a prepared signal, a generated tone or no device at all behind it. The device is
 * chosen when recording starts, so an open override or the environment variable has to be in place
 * before StartVoiceRecording. Both the override and the log handler outlive a single client, which
 * is why the fixture resets them after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/CaptureDevice.h"
#include "platform/online/Client.h"
#include "platform/online/OnlineLog.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{
namespace
{

using namespace Online;
using Platform::Audio::CaptureDevice;

// A capture device that hands out a prepared signal, a frame's worth at a time.
class SignalCapture final : public CaptureDevice
{
public:
    // Takes the signal by value, so the device keeps its own samples whatever happens to the
    // caller's vector.
    explicit SignalCapture(std::vector<int16_t> signal) : m_Signal(std::move(signal)) {}
    void Start() override { m_Running = true; }
    void Stop() override { m_Running = false; }
    int Read(int16_t* out, int maxSamples) override
    {
        // Before Start and after Stop nothing is handed out and the position stays put, so a later
        // Start goes on where reading ended.
        if (!m_Running)
            return 0;
        // The smallest of the caller's room, 700 and what is left wins. With room for 700 or more,
        // a signal of 4000 samples comes out as five reads of 700, one of 500, then zeros.
        const int count = std::min<int>({maxSamples, 700, static_cast<int>(m_Signal.size() - m_Next)});
        std::copy_n(m_Signal.begin() + static_cast<std::ptrdiff_t>(m_Next), count, out);
        m_Next += static_cast<std::size_t>(count);
        return count;
    }

private:
    std::vector<int16_t> m_Signal;
    std::size_t m_Next = 0;
    bool m_Running = false;
};

// Sample i is taken at time i / kVoiceSampleRate, starting at phase zero, so two tones of equal
// pitch and amplitude can be compared index by index. The amplitude has to fit in 16 bits.
std::vector<int16_t> Tone(int samples, double hz, double amplitude)
{
    std::vector<int16_t> tone(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i)
        tone[static_cast<std::size_t>(i)] =
            static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * hz * i / kVoiceSampleRate)));
    return tone;
}

class OnlineVoice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetLogHandler([](const std::string&) {});
        ClientOptions options;
        options.profileFolder = m_Folder.Path();
        options.networkAddress.clear();
        m_Client = Client::Start(std::move(options));
    }
    void TearDown() override
    {
        // The override may hold references to a test's local variables, so it must not stay behind
        // for the next test.
        CaptureDevice::SetOpenOverride(nullptr);
        SetLogHandler(nullptr);
    }

    // Declared before the client and therefore destroyed after it: the profile folder still exists
    // while the client shuts down.
    TempFolder m_Folder;
    std::unique_ptr<Client> m_Client;
};

TEST_F(OnlineVoice, OneSecondOfToneDecodesClean)
{
    const std::vector<int16_t> tone = Tone(kVoiceSampleRate, 440.0, 12000.0);
    int openedAt = 0;
    CaptureDevice::SetOpenOverride(
        [&](int frequency)
        {
            // Recorded so the test can check the rate the client asks for, since the prepared tone
            // is only right at kVoiceSampleRate.
            openedAt = frequency;
            return std::make_unique<SignalCapture>(tone);
        });
    User& user = *m_Client->GetUser();
    user.StartVoiceRecording();
    EXPECT_EQ(openedAt, kVoiceSampleRate);
    std::vector<int16_t> decoded;
    // At 700 samples a read, 11025 samples need 16 reads, so 100 rounds leave plenty. The loop
    // doesn't stop early, so surplus data would show up in the size check below.
    for (int round = 0; round < 100; ++round)
    {
        uint32_t available = 0;
        if (user.GetAvailableVoice(&available) != VoiceResult::OK)
            continue;
        EXPECT_LE(available, 1024u);
        uint8_t chunk[1024];
        uint32_t written = 0;
        ASSERT_EQ(user.GetVoice(chunk, sizeof(chunk), &written), VoiceResult::OK);
        ASSERT_LE(written, 1024u);
        ASSERT_EQ(written % kVoiceBlockBytes, 0u);
        // Dividing first gives whole blocks, each of which decodes to kVoiceBlockSamples samples.
        // The buffer is therefore exactly large enough, and its capacity is passed in bytes, two
        // per sample.
        std::vector<int16_t> pcm(written / kVoiceBlockBytes * kVoiceBlockSamples);
        uint32_t pcmBytes = 0;
        ASSERT_EQ(user.DecompressVoice(chunk, written, pcm.data(), static_cast<uint32_t>(pcm.size() * 2),
                                       &pcmBytes, kVoiceSampleRate),
                  VoiceResult::OK);
        EXPECT_EQ(pcmBytes, pcm.size() * 2);
        decoded.insert(decoded.end(), pcm.begin(), pcm.end());
    }
    user.StopVoiceRecording();
    // Every whole block of the second came through.
    ASSERT_EQ(decoded.size(), kVoiceSampleRate / kVoiceBlockSamples * kVoiceBlockSamples);
    double signal = 0.0;
    double noise = 0.0;
    for (std::size_t i = 0; i < decoded.size(); ++i)
    {
        // Comparing equal indexes means a delay or a dropped sample counts as noise too, not only
        // the coder's rounding.
        signal += static_cast<double>(tone[i]) * tone[i];
        const double error = static_cast<double>(decoded[i]) - tone[i];
        noise += error * error;
    }
    // The floor of 1.0 avoids a division by zero when the match is exact. 25 dB allows an RMS
    // error of about 1/18 of the tone's: for amplitude 12000, roughly 477 against 8485.
    const double snr = 10.0 * std::log10(signal / std::max(noise, 1.0));
    EXPECT_GE(snr, 25.0);
}

// A machine without a microphone records the tone the environment names: a clean sine of that
// pitch; a value that is no pitch is logged and the default device opened instead.
TEST_F(OnlineVoice, TheEnvironmentsToneStandsInForTheMicrophone)
{
    std::vector<std::string> lines;
    SetLogHandler([&](const std::string& line) { lines.push_back(line); });
    // Set before recording starts, because the variable is looked at when the capture is opened.
    ASSERT_EQ(setenv(CaptureDevice::kToneEnvironment, "440", 1), 0);
    User& user = *m_Client->GetUser();
    user.StartVoiceRecording();
    std::vector<int16_t> decoded;
    // Stops as soon as four blocks are decoded. Only GetVoice is polled, so data has to arrive
    // without a call to GetAvailableVoice first.
    for (int round = 0; round < 40 && decoded.size() < 4 * kVoiceBlockSamples; ++round)
    {
        uint8_t chunk[1024];
        uint32_t written = 0;
        if (user.GetVoice(chunk, sizeof(chunk), &written) != VoiceResult::OK)
            continue;
        std::vector<int16_t> pcm(written / kVoiceBlockBytes * kVoiceBlockSamples);
        uint32_t pcmBytes = 0;
        ASSERT_EQ(user.DecompressVoice(chunk, written, pcm.data(), static_cast<uint32_t>(pcm.size() * 2),
                                       &pcmBytes, kVoiceSampleRate),
                  VoiceResult::OK);
        decoded.insert(decoded.end(), pcm.begin(), pcm.end());
    }
    user.StopVoiceRecording();
    unsetenv(CaptureDevice::kToneEnvironment);
    ASSERT_GE(decoded.size(), 4 * kVoiceBlockSamples);
    // The device's tone is expected at half of full scale, 16384 of 32768, and from phase zero;
    // any other start would fail the comparison.
    const std::vector<int16_t> tone = Tone(static_cast<int>(decoded.size()), 440.0, 16384.0);
    // Past the first block, where the coder's step is still growing to the tone's loudness.
    double signal = 0.0;
    double noise = 0.0;
    for (std::size_t i = kVoiceBlockSamples; i < decoded.size(); ++i)
    {
        signal += static_cast<double>(tone[i]) * tone[i];
        const double error = static_cast<double>(decoded[i]) - tone[i];
        noise += error * error;
    }
    EXPECT_GE(10.0 * std::log10(signal / std::max(noise, 1.0)), 25.0);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "the voice is a tone of 440 Hz (KS_CAPTURE_TONE)"),
              lines.end());

    // Another client (its capture is opened once) with a value that names no pitch.
    ClientOptions options;
    // The first client is still running on the fixture's folder, so the second gets one of its
    // own.
    options.profileFolder = m_Folder.Path() / "second";
    options.networkAddress.clear();
    std::unique_ptr<Client> second = Client::Start(std::move(options));
    ASSERT_NE(second, nullptr);
    // The last character is the letter O, not a zero, so the text isn't a number.
    ASSERT_EQ(setenv(CaptureDevice::kToneEnvironment, "44O", 1), 0);
    bool openedDefault = false;
    CaptureDevice::SetOpenOverride(
        [&](int)
        {
            openedDefault = true;
            // Returning no device is enough: the test only asks whether the default opening was
            // attempted.
            return std::unique_ptr<CaptureDevice>();
        });
    second->GetUser()->StartVoiceRecording();
    unsetenv(CaptureDevice::kToneEnvironment);
    EXPECT_TRUE(openedDefault);
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  "KS_CAPTURE_TONE is not a pitch of 20 to 5000 Hz; the default capture device is opened"),
        lines.end());
}

TEST(CaptureTone, PitchesAreWholeHertzInRangeAndTheToneReadsOnlyWhileStarted)
{
    // Zero stands for a refusal. Both ends of 20 to 5000 are included, signs and spaces are
    // refused, a leading zero doesn't mean octal, and a number too large for an int must not wrap
    // into the range.
    const std::pair<const char*, int> pitches[] = {
        {"440", 440}, {"20", 20},  {"5000", 5000}, {"19", 0}, {"5001", 0},   {"-440", 0},        {"+440", 0},
        {" 440", 0},  {"440 ", 0}, {"44.0", 0},    {"", 0},   {"0440", 440}, {"99999999999", 0}, {"4e2", 0},
    };
    for (const auto& [text, pitch] : pitches)
        EXPECT_EQ(CaptureDevice::ParseTonePitch(text), pitch) << '"' << text << '"';
    // A null pointer is what getenv gives for an unset variable, and it counts as no pitch.
    EXPECT_EQ(CaptureDevice::ParseTonePitch(nullptr), 0);
    // At or above half the sampling rate a tone cannot be sampled.
    EXPECT_EQ(CaptureDevice::OpenTone(kVoiceSampleRate, kVoiceSampleRate / 2), nullptr);
    EXPECT_EQ(CaptureDevice::OpenTone(0, 440), nullptr);
    // Zero is also what ParseTonePitch returns for a refusal, so a refused text can't open a tone.
    EXPECT_EQ(CaptureDevice::OpenTone(kVoiceSampleRate, 0), nullptr);

    std::unique_ptr<CaptureDevice> tone = CaptureDevice::OpenTone(kVoiceSampleRate, 440);
    ASSERT_NE(tone, nullptr);
    int16_t samples[1024] = {};
    EXPECT_EQ(tone->Read(samples, 1024), 0);
    tone->Start();
    // One read is capped at kToneReadSamples however much room there is; a smaller request, like
    // the 100 below, is met in full.
    EXPECT_EQ(tone->Read(samples, 1024), CaptureDevice::kToneReadSamples);
    EXPECT_EQ(tone->Read(samples, 100), 100);
    EXPECT_EQ(tone->Read(samples, 0), 0);
    tone->Stop();
    EXPECT_EQ(tone->Read(samples, 1024), 0);
}

TEST_F(OnlineVoice, ResultCodes)
{
    User& user = *m_Client->GetUser();
    uint8_t block[kVoiceBlockBytes] = {};
    int16_t pcm[kVoiceBlockSamples];
    // Starts at a value no call here would produce, so the zero after a failure shows that the
    // call wrote it.
    uint32_t written = 99;
    // Only 11025 Hz is offered.
    EXPECT_EQ(user.DecompressVoice(block, sizeof(block), pcm, sizeof(pcm), &written, 22050),
              VoiceResult::UnsupportedCodec);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(user.DecompressVoice(block, sizeof(block), pcm, sizeof(pcm), &written, 11025), VoiceResult::OK);
    EXPECT_EQ(written, sizeof(pcm));
    // Capacity counts bytes, so this is one sample short. The block is refused rather than decoded
    // in part.
    EXPECT_EQ(user.DecompressVoice(block, sizeof(block), pcm, sizeof(pcm) - 2, &written, 11025),
              VoiceResult::BufferTooSmall);
    EXPECT_EQ(user.DecompressVoice(block, sizeof(block) - 1, pcm, sizeof(pcm), &written, 11025),
              VoiceResult::DataCorrupted);
    // The same block decoded a moment ago, so this one byte alone makes the difference.
    block[2] = 89; // a step index past the table
    EXPECT_EQ(user.DecompressVoice(block, sizeof(block), pcm, sizeof(pcm), &written, 11025),
              VoiceResult::DataCorrupted);
    EXPECT_EQ(written, 0u);
}

TEST_F(OnlineVoice, NoDeviceNoData)
{
    // The tests run on OpenAL Soft's null driver, which captures nothing.
    EXPECT_EQ(CaptureDevice::OpenDefault(kVoiceSampleRate), nullptr);
    User& user = *m_Client->GetUser();
    user.StartVoiceRecording();
    uint32_t available = 7;
    // Starting without a device doesn't fail by itself; the state shows in the results, and the
    // counts are still set to zero.
    EXPECT_EQ(user.GetAvailableVoice(&available), VoiceResult::NotRecording);
    EXPECT_EQ(available, 0u);
    uint8_t chunk[1024];
    uint32_t written = 7;
    EXPECT_NE(user.GetVoice(chunk, sizeof(chunk), &written), VoiceResult::OK);
    EXPECT_EQ(written, 0u);
    user.StopVoiceRecording();
}

TEST_F(OnlineVoice, ChunksAreWholeBlocksWithinTheCapacity)
{
    CaptureDevice::SetOpenOverride([](int)
                                   { return std::make_unique<SignalCapture>(Tone(4000, 300.0, 8000.0)); });
    User& user = *m_Client->GetUser();
    user.StartVoiceRecording();
    uint32_t available = 0;
    // The condition does the work: each GetAvailableVoice call lets more audio in. Waiting for
    // 1024 bytes makes the buffer, not the supply, the limit below.
    for (int round = 0;
         round < 50 && (user.GetAvailableVoice(&available) != VoiceResult::OK || available < 1024); ++round)
    {
    }
    uint8_t chunk[600];
    uint32_t written = 0;
    // Less than one block of room gives an error and not a partial block, and the waiting data can
    // still be fetched by the next call.
    EXPECT_EQ(user.GetVoice(chunk, 100, &written), VoiceResult::BufferTooSmall);
    EXPECT_EQ(user.GetVoice(chunk, sizeof(chunk), &written), VoiceResult::OK);
    // Of the 600 bytes 88 stay unused, since another block would not fit whole.
    EXPECT_EQ(written, 512u);
}

} // namespace
} // namespace Keystone::Test
