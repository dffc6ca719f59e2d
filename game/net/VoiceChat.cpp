/*
 * Carries recorded voice out and received voice to the sound device. Update is the frame's entry:
 * it drains the peer channel into ReceivePacket, then packs what the microphone gave and passes it
 * to SendVoice. ReceivePacket checks a packet, relays it when hosting, decodes it and queues it
 * through Play on the speaker's source, which is opened at the first chunk that decodes. Speaker
 * records and outputs are separate tables joined by a source number (slot + 1, 0 for none).
 * SetLocalID must come before AddSpeaker, which does nothing until the voice is active.
 */
#include "game/net/VoiceChat.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/audio/SoundOutput.h"
#include "engine/kernel/Log.h"
#include "platform/audio/AudioDevice.h"
#include "platform/online/Client.h"
#include "platform/online/VoiceCodec.h"

namespace Audio = Keystone::Platform::Audio;
namespace Online = Keystone::Online;

// One speaker's streaming source and the buffers it cycles through: a played buffer comes back
// to the free list at the next chunk.
struct VoiceChat::Output
{
    // Kept with the source, so playing and closing go to the device that made it whatever the
    // finder returns later.
    Audio::Device* device = nullptr;
    Audio::SourceId source = 0;
    // Owns each buffer made for the source, queued or free; `free` lists those among them that can
    // be filled now.
    std::vector<Audio::BufferId> buffers;
    std::vector<Audio::BufferId> free;
};

namespace
{

// Built byte by byte, so neither the machine's byte order nor the pointer's alignment matters: BE
// 02 00 00 reads as 702.
uint32_t VoiceLoad32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void VoiceStore32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t SteadyVoiceMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The IMA ADPCM step table has 89 entries, so 88 is its last index.
constexpr uint8_t kMaxVoiceStepIndex = 88;
// Bounds one frame's work; packets beyond it wait on the channel for the next Update.
constexpr int kMaxVoicePacketsPerFrame = 256;

} // namespace

VoiceChat::VoiceChat()
    : m_Clock(&SteadyVoiceMs), m_OutputFinder(&Keystone::FindSoundOutput), m_Packet(kHeaderBytes + kMaxVoiceBytes),
      m_Receive(kHeaderBytes + kMaxVoiceBytes), m_Decoded(kDecodeBytes)
{
}

// Goes by output slot rather than by speaker record, so it needs no Stop beforehand; empty slots
// are passed over by CloseSource.
VoiceChat::~VoiceChat()
{
    for (std::size_t i = 0; i < m_Outputs.size(); ++i)
        CloseSource(static_cast<int32_t>(i + 1));
}

void VoiceChat::SetClock(Clock clock)
{
    // An empty clock brings the default back, because Now calls m_Clock without a check.
    m_Clock = clock ? std::move(clock) : Clock(&SteadyVoiceMs);
}

void VoiceChat::SetOutputFinder(OutputFinder finder)
{
    // May be empty, which OpenSource treats as no device. Sources already open stay where they
    // are.
    m_OutputFinder = std::move(finder);
}

uint64_t VoiceChat::Now() const
{
    return m_Clock();
}

// ---------------------------------------------------------------------------------------------
// Session and speakers

void VoiceChat::SetLocalID(uint64_t id)
{
    // The first id holds until Stop sets it back to 0; later calls change nothing.
    if (m_LocalID != 0 || id == 0)
        return;
    m_LocalID = id;
    m_Active = true;
}

void VoiceChat::SetSession(bool host, uint64_t hostID)
{
    m_Host = host;
    // While a client's host id is 0, SendVoice reaches nobody, since no record is ever made for id
    // 0.
    m_HostID = host ? 0 : hostID;
}

void VoiceChat::AddSpeaker(uint64_t id)
{
    if (!m_Active || id == 0 || id == m_LocalID)
        return;
    // A returning player keeps the old record and with it the source already open.
    auto found = m_Speakers.find(id);
    if (found != m_Speakers.end())
        found->second.inactive = false;
    else
        m_Speakers.emplace(id, Speaker{});
}

void VoiceChat::RemoveSpeaker(uint64_t id)
{
    auto found = m_Speakers.find(id);
    if (found != m_Speakers.end())
        found->second.inactive = true;
}

void VoiceChat::DropAllSpeakers()
{
    for (auto& [id, speaker] : m_Speakers)
        speaker.inactive = true;
}

// With records 5 and 7 and ids {7, 9}, 9 is added, 7 stays and 5 is marked gone. Marking rather
// than erasing keeps the record's source number, through which Stop closes the source.
void VoiceChat::FollowPlayers(const std::vector<uint64_t>& ids)
{
    for (uint64_t id : ids)
        AddSpeaker(id);
    for (auto& [id, speaker] : m_Speakers)
    {
        if (!speaker.inactive && std::find(ids.begin(), ids.end(), id) == ids.end())
            speaker.inactive = true;
    }
}

bool VoiceChat::HasActiveSpeaker(uint64_t id) const
{
    auto found = m_Speakers.find(id);
    return found != m_Speakers.end() && !found->second.inactive;
}

void VoiceChat::Stop(Online::User* user)
{
    if (!m_Active)
        return;
    // Sources are closed before the records are cleared, as the records hold their numbers.
    // Departed speakers are included, since theirs stay open until here.
    for (auto& [id, speaker] : m_Speakers)
    {
        if (speaker.source != 0)
            CloseSource(speaker.source);
    }
    m_Speakers.clear();
    if (user != nullptr)
        user->StopVoiceRecording();
    m_Talking = false;
    m_Active = false;
    m_LocalID = 0;
    m_LocalSpoke = false;
}

// The `spoke` flags keep a time of 0 from counting as a chunk when the clock itself starts near 0.
// A chunk at 1000 ms counts through 1249 and no longer at 1250.
bool VoiceChat::IsSpeaking(uint64_t id) const
{
    const uint64_t now = Now();
    if (id != 0 && id == m_LocalID)
        return m_LocalSpoke && now < m_LastLocalVoiceMs + kSpeakingMs;
    auto found = m_Speakers.find(id);
    if (found == m_Speakers.end() || found->second.inactive || !found->second.spoke)
        return false;
    return now < found->second.lastVoiceMs + kSpeakingMs;
}

void VoiceChat::SetTalking(bool held, Online::User* user)
{
    // Acts on a change alone, so it can be called each frame with the key's state.
    if (held == m_Talking)
        return;
    m_Talking = held;
    if (user == nullptr)
        return;
    if (held)
        user->StartVoiceRecording();
    else
        user->StopVoiceRecording();
}

// ---------------------------------------------------------------------------------------------
// Packets

void VoiceChat::Update(const Faces& faces)
{
    // Runs even when the voice is inactive, so that packets do not pile up on the channel.
    if (Online::Networking* networking = faces.networking)
    {
        std::vector<uint8_t>& buffer = m_Receive;
        uint32_t size = 0;
        for (int read = 0; read < kMaxVoicePacketsPerFrame && networking->IsP2PPacketAvailable(&size, kChannel);
             ++read)
        {
            // A larger packet is read whole (and then dropped by its checks), not left blocking
            // the channel.
            if (size > buffer.size())
                buffer.resize(size);
            Online::UserId sender = 0;
            // A failed read ends the loop for this frame. On success `size` is the packet's
            // length, while the buffer may be longer.
            if (!networking->ReadP2PPacket(buffer.data(), static_cast<uint32_t>(buffer.size()), &size, &sender,
                                           kChannel))
                break;
            ReceivePacket(sender, buffer.data(), size, networking);
        }
    }
    if (!m_Active || faces.user == nullptr)
        return;
    uint32_t available = 0;
    if (faces.user->GetAvailableVoice(&available) != Online::VoiceResult::OK || available == 0)
        return;
    // The voice is written straight behind the space kept for the header, so the packet is
    // complete once the four header words are filled in.
    uint32_t written = 0;
    if (faces.user->GetVoice(m_Packet.data() + kHeaderBytes, static_cast<uint32_t>(kMaxVoiceBytes), &written) !=
            Online::VoiceResult::OK ||
        written == 0 || written > kMaxVoiceBytes)
        return;
    VoiceStore32(m_Packet.data(), kTag);
    VoiceStore32(m_Packet.data() + 4, written);
    // The id goes low word first: 0x0000000200000001 puts 1 at offset 8 and 2 at offset 12.
    VoiceStore32(m_Packet.data() + 8, static_cast<uint32_t>(m_LocalID));
    VoiceStore32(m_Packet.data() + 12, static_cast<uint32_t>(m_LocalID >> 32));
    // Excluding 0 leaves nobody out, because no speaker has that id.
    SendVoice(m_Packet.data(), kHeaderBytes + written, 0, faces.networking);
    m_LastLocalVoiceMs = Now();
    m_LocalSpoke = true;
}

VoiceChat::Received VoiceChat::Drop(uint64_t sender, const char* why) const
{
    KS_LOG(WARNING, VoiceChat::ReceivePacket, 1, "Voice packet from %llx dropped: %s",
           static_cast<unsigned long long>(sender), why);
    return Received::Dropped;
}

VoiceChat::Received VoiceChat::ReceivePacket(uint64_t sender, const uint8_t* data, std::size_t size,
                                             Online::Networking* networking)
{
    // The tag is read before the full header is required, so another kind of message, however
    // short, is passed over without a log line.
    if (data == nullptr || size < 4)
        return Drop(sender, "shorter than its tag");
    if (VoiceLoad32(data) != kTag)
        return Received::Ignored;
    if (size < kHeaderBytes)
        return Drop(sender, "shorter than its header");
    const uint32_t length = VoiceLoad32(data + 4);
    const uint64_t speakerID = uint64_t(VoiceLoad32(data + 8)) | (uint64_t(VoiceLoad32(data + 12)) << 32);
    // The size check above keeps this subtraction from wrapping. Bytes after the stated length are
    // tolerated but not relayed.
    if (length > size - kHeaderBytes || length > kMaxVoiceBytes)
        return Drop(sender, "a length beyond the packet or above 1024 bytes");
    if (length == 0 || length % Online::kVoiceBlockBytes != 0)
        return Drop(sender, "not whole voice blocks");
    const uint8_t* voice = data + kHeaderBytes;
    // Byte 2 of an IMA ADPCM block's header is its starting step index. Checking each block here,
    // before the relay and the decoder, keeps an index outside the step table from reaching
    // either.
    for (std::size_t block = 0; block < length; block += Online::kVoiceBlockBytes)
    {
        if (voice[block + 2] > kMaxVoiceStepIndex)
            return Drop(sender, "a voice block's step index above 88");
    }
    if (speakerID == 0 || speakerID == m_LocalID)
        return Drop(sender, "no speaker, or this machine's own voice");
    if (m_Host)
    {
        // A client speaks for itself only, and only a player of the table speaks.
        if (speakerID != sender)
            return Drop(sender, "the speaker is not its sender");
        if (!HasActiveSpeaker(speakerID))
            return Drop(sender, "the speaker is not a player of this game");
        // Relayed before decoding, so the other players hear the chunk even if the host has no
        // device. The header goes out unchanged, and the speaker is excluded so as not to get its
        // own voice back.
        SendVoice(data, kHeaderBytes + length, speakerID, networking);
    }
    else if (m_HostID != 0 && sender != m_HostID)
    {
        return Drop(sender, "voice reaches a client from its host only");
    }

    auto found = m_Speakers.find(speakerID);
    if (found == m_Speakers.end() || found->second.inactive)
        return Received::Silent;
    Speaker& speaker = found->second;
    // Stamped before decoding, so IsSpeaking also works on a machine that cannot play.
    speaker.lastVoiceMs = Now();
    speaker.spoke = true;
    std::size_t bytes = 0;
    if (Online::DecodeVoice(voice, length, reinterpret_cast<int16_t*>(m_Decoded.data()), m_Decoded.size(), bytes) !=
            Online::VoiceResult::OK ||
        bytes == 0)
        return Received::Silent;
    if (speaker.source == 0)
        speaker.source = OpenSource(); // 0 again without a device: retried at the next chunk
    if (speaker.source == 0)
        return Received::Silent;
    Play(speaker.source, m_Decoded.data(), bytes);
    return Received::Played;
}

// Recipients come from the speaker records, so a client needs an active record for its host before
// anything is sent.
void VoiceChat::SendVoice(const uint8_t* data, std::size_t size, uint64_t excluded, Online::Networking* networking)
{
    if (networking == nullptr)
        return;
    for (const auto& [id, speaker] : m_Speakers)
    {
        if (speaker.inactive || id == excluded || id == m_LocalID)
            continue;
        // The host speaks to everyone; a client to its host only.
        if (!m_Host && id != m_HostID)
            continue;
        networking->SendP2PPacket(id, data, static_cast<uint32_t>(size), true, kChannel);
    }
}

// ---------------------------------------------------------------------------------------------
// Sources

int32_t VoiceChat::OpenSource()
{
    Audio::Device* device = m_OutputFinder ? m_OutputFinder() : nullptr;
    if (device == nullptr)
        return 0;
    // The result is discarded: an error left by earlier calls must not be taken for one from
    // GenSource.
    device->GetError();
    const Audio::SourceId source = device->GenSource();
    if (source == 0 || device->GetError() != Audio::Error::None)
        return 0;
    // Relative to the listener at offset zero, the voice sounds the same wherever the listener
    // stands.
    device->SetSourceInt(source, Audio::SourceInt::SourceRelative, 1);
    device->SetSourcePosition(source, 0.0f, 0.0f, 0.0f);
    auto output = std::make_unique<Output>();
    output->device = device;
    output->source = source;
    // The lowest empty slot is reused, so numbers held by other speakers stay valid. With slots
    // {A, empty, B} the new output gets number 2.
    auto empty = std::find(m_Outputs.begin(), m_Outputs.end(), nullptr);
    if (empty == m_Outputs.end())
        empty = m_Outputs.insert(m_Outputs.end(), nullptr);
    *empty = std::move(output);
    return static_cast<int32_t>(empty - m_Outputs.begin()) + 1;
}

// Number 0, a number out of range or a slot already closed does nothing. The caller's copy of the
// number is not reset, so it must be forgotten afterwards: a later output may take the slot.
void VoiceChat::CloseSource(int32_t number)
{
    if (number < 1 || number > static_cast<int32_t>(m_Outputs.size()) || !m_Outputs[number - 1])
        return;
    Output& output = *m_Outputs[number - 1];
    Audio::Device& device = *output.device;
    // The order matters: the source is stopped and its queue detached first, because a buffer
    // still attached to a source cannot be deleted.
    device.Stop(output.source);
    device.SetSourceInt(output.source, Audio::SourceInt::Buffer, 0);
    device.DeleteSource(output.source);
    for (Audio::BufferId buffer : output.buffers)
        device.DeleteBuffer(buffer);
    m_Outputs[number - 1].reset();
}

void VoiceChat::Play(int32_t number, const uint8_t* samples, std::size_t bytes)
{
    if (number < 1 || number > static_cast<int32_t>(m_Outputs.size()) || !m_Outputs[number - 1])
        return;
    Output& output = *m_Outputs[number - 1];
    Audio::Device& device = *output.device;
    // What the source has played comes back for reuse.
    for (int32_t processed = device.GetSourceInt(output.source, Audio::SourceInt::BuffersProcessed);
         processed > 0; --processed)
    {
        Audio::BufferId done = 0;
        device.UnqueueBuffers(output.source, 1, &done);
        if (done != 0)
            output.free.push_back(done);
    }
    // A played buffer is preferred, then a new one while fewer than 16 exist. With all 16 still
    // queued, a 17th chunk is counted as an overrun and skipped, which also bounds how far
    // playback can lag.
    Audio::BufferId buffer = 0;
    if (!output.free.empty())
    {
        buffer = output.free.back();
        output.free.pop_back();
    }
    else if (output.buffers.size() < static_cast<std::size_t>(kBuffersPerSource))
    {
        buffer = device.GenBuffer();
        if (buffer == 0)
            return;
        output.buffers.push_back(buffer);
    }
    else
    {
        ++m_Overruns; // the source is that far behind: this chunk is skipped
        return;
    }
    device.BufferData(buffer, Audio::SampleFormat::Mono16, samples, static_cast<int32_t>(bytes), kSampleRate);
    device.QueueBuffers(output.source, 1, &buffer);
    // A source stops when its queue runs dry, as in a pause between words, so the next chunk has
    // to start it again; one still playing just goes on to the new buffer.
    if (device.GetSourceState(output.source) != Audio::SourceState::Playing)
        device.Play(output.source);
}

// A departed speaker still reports its number, since its record and source remain until Stop.
int32_t VoiceChat::GetSourceNumber(uint64_t id) const
{
    auto found = m_Speakers.find(id);
    return found != m_Speakers.end() ? found->second.source : 0;
}
