#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "game/net/VoiceChat.h"
#include "platform/audio/AudioDevice.h"
#include "platform/audio/CaptureDevice.h"
#include "platform/online/Client.h"
#include "platform/online/OnlineLog.h"
#include "platform/online/VoiceCodec.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/online/MemoryPeers.h"
#include "tests/support/online/TestClients.h"

namespace Keystone::Test
{
namespace
{

using Platform::Audio::CaptureDevice;
using Received = VoiceChat::Received;

constexpr Online::UserId kHost = 11;
constexpr Online::UserId kAnn = 12;
constexpr Online::UserId kBob = 13;
constexpr Online::UserId kStranger = 14;

int16_t VoiceToneSample(std::size_t i)
{
    return static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * M_PI * 440.0 * double(i) / 11025.0)));
}

// A microphone hearing a 440 Hz tone: it hands out what the test fed it, no more.
class ToneCapture final : public CaptureDevice
{
public:
    void Start() override { running = true; }
    void Stop() override { running = false; }
    int Read(int16_t* out, int maxSamples) override
    {
        if (!running)
            return 0;
        const int count = std::min(maxSamples, fed);
        for (int i = 0; i < count; ++i)
            out[i] = VoiceToneSample(next++);
        fed -= count;
        return count;
    }
    bool running = false;
    int fed = 0;
    std::size_t next = 0;
};

// A voice packet of whole blocks of the tone, by hand.
std::vector<uint8_t> VoicePacket(uint64_t speaker, std::size_t blocks)
{
    std::vector<uint8_t> packet(VoiceChat::kHeaderBytes + blocks * Online::kVoiceBlockBytes);
    const uint32_t header[4] = {VoiceChat::kTag, uint32_t(blocks * Online::kVoiceBlockBytes), uint32_t(speaker),
                                uint32_t(speaker >> 32)};
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b)
            packet[std::size_t(w * 4 + b)] = static_cast<uint8_t>(header[w] >> (8 * b));
    std::vector<int16_t> samples(Online::kVoiceBlockSamples);
    int step = 0;
    for (std::size_t block = 0; block < blocks; ++block)
    {
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = VoiceToneSample(block * samples.size() + i);
        Online::EncodeVoiceBlock(samples.data(), step,
                                 packet.data() + VoiceChat::kHeaderBytes + block * Online::kVoiceBlockBytes);
    }
    return packet;
}

} // namespace

// Three players over peer channels in memory: the host and two clients, each with its voice chat,
// on a clock the test moves.
class VoiceChatTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Online::SetLogHandler([](const std::string&) {});
        CaptureDevice::SetOpenOverride([this](int) {
            auto capture = std::make_unique<ToneCapture>();
            captures.push_back(capture.get());
            return capture;
        });
        const Online::UserId ids[3] = {kHost, kAnn, kBob};
        for (int i = 0; i < 3; ++i)
        {
            TestClientOptions options;
            options.id = ids[i];
            options.name = "P" + std::to_string(i);
            options.transport = m_Network.MakeFactory();
            clients[i] = StartTestClient(m_Folder.Path(), std::move(options));
            ASSERT_TRUE(clients[i] && clients[i]->GetNetworking());
            voices[i] = std::make_unique<VoiceChat>();
            voices[i]->SetClock([this] { return now; });
            voices[i]->SetOutputFinder([] { return static_cast<Platform::Audio::Device*>(nullptr); });
            voices[i]->SetLocalID(ids[i]);
            voices[i]->SetSession(i == 0, kHost);
            voices[i]->FollowPlayers({kHost, kAnn, kBob});
        }
        for (auto& client : clients)
            for (Online::UserId id : ids)
                client->GetNetworking()->AcceptP2PSessionWithUser(id);
    }
    void TearDown() override
    {
        for (auto& voice : voices)
            voice.reset();
        CaptureDevice::SetOpenOverride(nullptr);
        Online::SetLogHandler(nullptr);
    }

    // A frame of player i: its client's callbacks (what was sent to it arrives), then its voice.
    void Frame(int i)
    {
        clients[i]->RunCallbacks();
        voices[i]->Update({clients[i]->GetUser(), clients[i]->GetNetworking()});
    }
    // The voice packets waiting for player i (taken away).
    int Waiting(int i)
    {
        clients[i]->RunCallbacks();
        int count = 0;
        uint32_t size = 0;
        std::vector<uint8_t> bytes(2048);
        Online::UserId sender = 0;
        while (clients[i]->GetNetworking()->IsP2PPacketAvailable(&size, VoiceChat::kChannel) &&
               clients[i]->GetNetworking()->ReadP2PPacket(bytes.data(), uint32_t(bytes.size()), &size, &sender,
                                                          VoiceChat::kChannel))
            ++count;
        return count;
    }
    // Player i's tone capture (made when it first talks).
    ToneCapture* Capture() { return captures.empty() ? nullptr : captures.back(); }

    TempFolder m_Folder;
    MemoryPeerNetwork m_Network;
    std::unique_ptr<Online::Client> clients[3];
    std::unique_ptr<VoiceChat> voices[3];
    std::vector<ToneCapture*> captures;
    uint64_t now = 1000;
};

// Ann's chunk goes to the host, which relays it to Bob with Ann's id; nothing comes back to Ann,
// and Bob's loopback output plays the tone.
TEST_F(VoiceChatTest, AClientsChunkReachesTheOtherClientThroughTheHost)
{
    std::unique_ptr<Platform::Audio::Device> output = Platform::Audio::Device::OpenLoopback(11025, 1);
    ASSERT_NE(output, nullptr);
    voices[2]->SetOutputFinder([&] { return output.get(); });

    voices[1]->SetTalking(true, clients[1]->GetUser());
    ASSERT_NE(Capture(), nullptr);
    Capture()->fed = 4 * int(Online::kVoiceBlockSamples);
    Frame(1);
    EXPECT_TRUE(voices[1]->IsSpeaking(kAnn));
    Frame(0); // received, relayed
    EXPECT_TRUE(voices[0]->IsSpeaking(kAnn));
    Frame(2);
    EXPECT_TRUE(voices[2]->IsSpeaking(kAnn));
    EXPECT_FALSE(voices[2]->IsSpeaking(kHost));
    EXPECT_EQ(voices[2]->GetSourceNumber(kAnn), 1);
    EXPECT_EQ(voices[0]->GetSourceNumber(kAnn), 0); // the host has no device: silent
    EXPECT_EQ(Waiting(1), 0);
    EXPECT_EQ(Waiting(0), 0);

    // What Bob's device plays: the tone, about 880 zero crossings a second.
    std::vector<int16_t> played(4 * Online::kVoiceBlockSamples);
    ASSERT_TRUE(output->RenderSamples(played.data(), int(played.size())));
    int crossings = 0;
    double energy = 0.0;
    for (std::size_t i = 1; i < played.size(); ++i)
    {
        crossings += (played[i - 1] < 0) != (played[i] < 0);
        energy += double(played[i]) * played[i];
    }
    const double expected = 2.0 * 440.0 * double(played.size()) / 11025.0;
    EXPECT_NEAR(crossings, expected, expected * 0.1);
    EXPECT_GT(std::sqrt(energy / double(played.size())), 3000.0);
    voices[2].reset(); // its source goes before the device
}

TEST_F(VoiceChatTest, NothingIsSentBeforePushToTalkAndSpeakingEnds250msAfterTheLastChunk)
{
    voices[1]->Update({clients[1]->GetUser(), clients[1]->GetNetworking()});
    EXPECT_EQ(Waiting(0), 0);
    EXPECT_TRUE(captures.empty()); // the microphone is not even open

    voices[1]->SetTalking(true, clients[1]->GetUser());
    Capture()->fed = int(Online::kVoiceBlockSamples);
    Frame(1);
    Frame(0);
    now += 249;
    EXPECT_TRUE(voices[0]->IsSpeaking(kAnn));
    EXPECT_TRUE(voices[1]->IsSpeaking(kAnn));
    now += 1;
    EXPECT_FALSE(voices[0]->IsSpeaking(kAnn));
    EXPECT_FALSE(voices[1]->IsSpeaking(kAnn));

    // Released: recording stops, what is fed afterwards goes nowhere.
    voices[1]->SetTalking(false, clients[1]->GetUser());
    Capture()->fed = int(Online::kVoiceBlockSamples);
    Frame(1);
    EXPECT_EQ(Waiting(0), 0);
}

// Each speaker gets a source of its own; after Stop the next one takes slot 1 again.
TEST_F(VoiceChatTest, SourcesArePerSpeakerAndReusedAfterStop)
{
    std::unique_ptr<Platform::Audio::Device> output = Platform::Audio::Device::OpenLoopback(11025, 1);
    ASSERT_NE(output, nullptr);
    VoiceChat& bob = *voices[2];
    bob.SetOutputFinder([&] { return output.get(); });
    EXPECT_EQ(bob.ReceivePacket(kHost, VoicePacket(kAnn, 2).data(), VoiceChat::kHeaderBytes + 512, nullptr),
              Received::Played);
    EXPECT_EQ(bob.ReceivePacket(kHost, VoicePacket(kHost, 1).data(), VoiceChat::kHeaderBytes + 256, nullptr),
              Received::Played);
    EXPECT_EQ(bob.GetSourceNumber(kAnn), 1);
    EXPECT_EQ(bob.GetSourceNumber(kHost), 2);
    // A long talk: buffers the source has played come back; none piles up.
    std::vector<int16_t> sink(Online::kVoiceBlockSamples * 4);
    for (int chunk = 0; chunk < 3 * VoiceChat::kBuffersPerSource; ++chunk)
    {
        const std::vector<uint8_t> packet = VoicePacket(kAnn, 4);
        EXPECT_EQ(bob.ReceivePacket(kHost, packet.data(), packet.size(), nullptr), Received::Played) << chunk;
        ASSERT_TRUE(output->RenderSamples(sink.data(), int(sink.size())));
    }
    EXPECT_EQ(bob.GetOverruns(), 0u);

    bob.Stop(clients[2]->GetUser());
    EXPECT_FALSE(bob.IsActive());
    EXPECT_EQ(bob.GetSpeakerCount(), 0u);
    bob.SetLocalID(kBob); // the next game
    EXPECT_TRUE(bob.IsActive());
    bob.FollowPlayers({kHost, kBob});
    EXPECT_EQ(bob.ReceivePacket(kHost, VoicePacket(kHost, 1).data(), VoiceChat::kHeaderBytes + 256, nullptr),
              Received::Played);
    EXPECT_EQ(bob.GetSourceNumber(kHost), 1);
    voices[2].reset();
}

// Broken or unlawful packets at the host are dropped, logged and never relayed.
TEST_F(VoiceChatTest, BadPacketsAreDroppedAndNotRelayed)
{
    LogCapture log;
    std::vector<uint8_t> good = VoicePacket(kAnn, 1);
    auto with = [&](std::size_t offset, uint32_t value) {
        std::vector<uint8_t> bytes = good;
        for (int b = 0; b < 4; ++b)
            bytes[offset + std::size_t(b)] = static_cast<uint8_t>(value >> (8 * b));
        return bytes;
    };
    std::vector<uint8_t> badStep = good;
    badStep[VoiceChat::kHeaderBytes + 2] = 89;
    std::vector<uint8_t> tooLong = VoicePacket(kAnn, 5);
    struct Case
    {
        const char* name;
        uint64_t sender;
        std::vector<uint8_t> bytes;
        std::size_t size;
    };
    const Case cases[] = {
        {"tag only", kAnn, good, 4},
        {"header cut", kAnn, good, 15},
        {"length past the packet", kAnn, with(4, 512), good.size()},
        {"length above 1024", kAnn, tooLong, tooLong.size()},
        {"not whole blocks", kAnn, with(4, 255), good.size()},
        {"no voice", kAnn, with(4, 0), good.size()},
        {"step index 89", kAnn, badStep, badStep.size()},
        {"another's voice", kBob, good, good.size()},
        {"a stranger", kStranger, VoicePacket(kStranger, 1), good.size()},
        {"the host's own voice", kAnn, VoicePacket(kHost, 1), good.size()},
    };
    for (const Case& k : cases)
    {
        EXPECT_EQ(voices[0]->ReceivePacket(k.sender, k.bytes.data(), k.size, clients[0]->GetNetworking()),
                  Received::Dropped)
            << k.name;
        EXPECT_EQ(Waiting(1) + Waiting(2), 0) << k.name;
    }
    EXPECT_EQ(log.Count("Voice packet from"), int(std::size(cases)));
    EXPECT_FALSE(voices[0]->IsSpeaking(kAnn));
    EXPECT_EQ(voices[0]->ReceivePacket(kAnn, with(0, 703).data(), good.size(), nullptr), Received::Ignored);

    // A client takes voice from its host only.
    EXPECT_EQ(voices[2]->ReceivePacket(kAnn, good.data(), good.size(), nullptr), Received::Dropped);
    EXPECT_EQ(voices[2]->ReceivePacket(kHost, good.data(), good.size(), nullptr), Received::Silent);
}

// A departed player gets no voice and counts as silent; it comes back with the table.
TEST_F(VoiceChatTest, DepartedSpeakersAreSkipped)
{
    voices[0]->FollowPlayers({kHost, kAnn});
    EXPECT_FALSE(voices[0]->HasActiveSpeaker(kBob));
    const std::vector<uint8_t> fromAnn = VoicePacket(kAnn, 1);
    EXPECT_EQ(voices[0]->ReceivePacket(kAnn, fromAnn.data(), fromAnn.size(), clients[0]->GetNetworking()),
              Received::Silent);
    EXPECT_EQ(Waiting(2), 0);
    const std::vector<uint8_t> fromBob = VoicePacket(kBob, 1);
    EXPECT_EQ(voices[0]->ReceivePacket(kBob, fromBob.data(), fromBob.size(), nullptr), Received::Dropped);
    EXPECT_FALSE(voices[0]->IsSpeaking(kBob));

    voices[0]->AddSpeaker(kBob);
    EXPECT_EQ(voices[0]->ReceivePacket(kAnn, fromAnn.data(), fromAnn.size(), clients[0]->GetNetworking()),
              Received::Silent);
    EXPECT_EQ(Waiting(2), 1);
    voices[0]->DropAllSpeakers();
    EXPECT_FALSE(voices[0]->IsSpeaking(kAnn));
}

} // namespace Keystone::Test
