// VoiceChat: the players' voices in a network game. While push-to-talk is held the online layer
// records and compresses the microphone; each chunk goes out in a voice packet on peer channel 1,
// a client's to the host and the host's to every other player, and the host relays each client's
// chunk to the others with the recording speaker's id kept. Every receiver decodes a chunk to
// 16-bit mono PCM at 11025 Hz and queues it on the streaming source of its own for that speaker,
// on the sound back end's output device; a machine without a device stays silent.
//
// Voice packet (little-endian): u32 tag 702, u32 length n, u64 id of the speaker who recorded it,
// then n bytes of voice (whole 256-byte IMA ADPCM blocks, at most 1024 bytes). A packet shorter
// than its header or its length, longer than 1024 bytes of voice, not whole blocks, with a block's
// step index above 88, naming this machine's own voice, or (at the host) whose speaker is not
// its sender or not a player of the table, or (at a client) not from the host, is dropped with a
// log line and never relayed.
//
// Main thread only. The online faces are handed to each call that needs them, so none is kept
// past the client's life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace Keystone::Online
{
class User;
class Networking;
} // namespace Keystone::Online
namespace Keystone::Platform::Audio
{
class Device;
}

class VoiceChat
{
public:
    static constexpr uint32_t kTag = 702;
    static constexpr std::size_t kHeaderBytes = 16;
    static constexpr std::size_t kMaxVoiceBytes = 1024;
    static constexpr int kChannel = 1;
    static constexpr int kSampleRate = 11025;
    // One second of decoded voice.
    static constexpr std::size_t kDecodeBytes = 22050;
    // A speaker counts as speaking this long after its last chunk.
    static constexpr uint64_t kSpeakingMs = 250;
    // Buffers a source may hold queued; a chunk arriving while all wait to be played is dropped.
    static constexpr int kBuffersPerSource = 16;

    // What voice goes through: the user (microphone, recording) and the peer channels. Either
    // may be null: nothing is recorded, or nothing sent and received.
    struct Faces
    {
        Keystone::Online::User* user = nullptr;
        Keystone::Online::Networking* networking = nullptr;
    };
    // Milliseconds on a steady 64-bit clock.
    using Clock = std::function<uint64_t()>;
    // Where voices play; null: silent. By default the sound back end's device.
    using OutputFinder = std::function<Keystone::Platform::Audio::Device*()>;

    VoiceChat();
    // Releases the sources; their device must still be open (the session's end stops the voice
    // before the sound back end closes).
    ~VoiceChat();
    VoiceChat(const VoiceChat&) = delete;
    VoiceChat& operator=(const VoiceChat&) = delete;

    void SetClock(Clock clock);
    void SetOutputFinder(OutputFinder finder);

    // --- Session ---------------------------------------------------------------------------------
    // The local id, once a game is hosted or joined: when none is set yet, it is stored and the
    // voice becomes active.
    void SetLocalID(uint64_t id);
    uint64_t GetLocalID() const { return m_LocalID; }
    bool IsActive() const { return m_Active; }
    // Whether this machine hosts; a client's host (0: not known yet).
    void SetSession(bool host, uint64_t hostID);
    // While active, a remote player (not the local one): a known record is marked present again,
    // else a new record is made.
    void AddSpeaker(uint64_t id);
    // The record stays, marked gone: nothing is sent to it or played from it.
    void RemoveSpeaker(uint64_t id);
    void DropAllSpeakers();
    // The speakers become the ids given (the table board's): new ones added, missing ones marked
    // gone.
    void FollowPlayers(const std::vector<uint64_t>& ids);
    // When active: every speaker's source closed, every speaker removed, recording stopped; the
    // local id is forgotten, so the next game's SetLocalID makes the voice active again.
    void Stop(Keystone::Online::User* user);

    // True within 250 ms after the last chunk of that player (the local one: sent; another:
    // received); false for an unknown or departed player.
    bool IsSpeaking(uint64_t id) const;

    // Push-to-talk: recording starts when `held` becomes true and stops when it becomes false.
    void SetTalking(bool held, Keystone::Online::User* user);
    bool IsTalking() const { return m_Talking; }

    // --- Once a frame ------------------------------------------------------------------------------
    // Reads and handles every voice packet waiting on channel 1; then, when active, sends what
    // the microphone recorded.
    void Update(const Faces& faces);

    enum class Received
    {
        Played,  // decoded and queued on the speaker's source
        Silent,  // accepted (and relayed), but not played: no record, no device, no decoding
        Ignored, // another tag
        Dropped, // broken or not allowed; logged, not relayed
    };
    Received ReceivePacket(uint64_t sender, const uint8_t* data, std::size_t size,
                           Keystone::Online::Networking* networking);

    // --- What tests and the lobby read -------------------------------------------------------------
    // The source number of a speaker: its slot + 1, 0 for none yet.
    int32_t GetSourceNumber(uint64_t id) const;
    std::size_t GetSpeakerCount() const { return m_Speakers.size(); }
    bool HasActiveSpeaker(uint64_t id) const;
    // Chunks dropped because a source had no free buffer.
    uint32_t GetOverruns() const { return m_Overruns; }

private:
    struct Speaker
    {
        uint64_t lastVoiceMs = 0;
        bool spoke = false;
        int32_t source = 0;
        bool inactive = false;
    };
    struct Output;

    uint64_t Now() const;
    void SendVoice(const uint8_t* data, std::size_t size, uint64_t excluded, Keystone::Online::Networking* networking);
    int32_t OpenSource();
    void CloseSource(int32_t number);
    void Play(int32_t number, const uint8_t* samples, std::size_t bytes);
    Received Drop(uint64_t sender, const char* why) const;

    std::vector<std::unique_ptr<Output>> m_Outputs; // an empty slot is reused
    std::map<uint64_t, Speaker> m_Speakers;
    uint64_t m_LocalID = 0;
    bool m_Active = false;
    uint64_t m_LastLocalVoiceMs = 0;
    bool m_LocalSpoke = false;
    bool m_Host = false;
    uint64_t m_HostID = 0;
    bool m_Talking = false;
    uint32_t m_Overruns = 0;
    Clock m_Clock;
    OutputFinder m_OutputFinder;
    std::vector<uint8_t> m_Packet;
    std::vector<uint8_t> m_Receive;
    std::vector<uint8_t> m_Decoded;
};
