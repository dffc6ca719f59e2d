/*
 * Plays sounds through the platform audio device. A play takes a free source, opens the sound,
 * then attaches a fully decoded buffer from the cache or starts a stream of two buffers, which
 * Update refills as they finish. Later calls name the play by its voice, which Entry turns back
 * into a source or into nothing. Cached buffers and stream slots draw on one byte budget, and idle
 * sources and slots are kept for reuse until ReleaseAll. One recursive lock guards all this state,
 * recursive because locked methods call others that lock again.
 */
#include <algorithm>
#include <cstring>

#include "engine/audio/kaudio/KAudio.h"

namespace KAudio
{

using Keystone::Platform::Audio::Device;
using Keystone::Platform::Audio::SampleFormat;
using Keystone::Platform::Audio::SourceFloat;
using Keystone::Platform::Audio::SourceInt;
using Keystone::Platform::Audio::SourceState;

namespace
{

constexpr int32_t kIndexBits = 8;
constexpr int32_t kIndexMask = (1 << kIndexBits) - 1;
constexpr uint32_t kGenerationMask = 0x7FFFFF; // keeps voices positive

// Index 3 with generation 2 gives 2 * 256 + 3 = 515. The masked generation has 23 bits, so with
// the 8 index bits the voice fits in 31 bits and cannot be mistaken for kNoVoice.
int32_t MakeVoice(int32_t index, uint32_t generation)
{
    return static_cast<int32_t>(((generation & kGenerationMask) << kIndexBits) |
                                static_cast<uint32_t>(index));
}

SampleFormat FormatOf(const Sound* sound)
{
    return sound->IsStereo() ? SampleFormat::Stereo16 : SampleFormat::Mono16;
}

} // namespace

// After an explicit Shutdown this second one finds m_Output null and has nothing to release.
DeviceAL::~DeviceAL()
{
    Shutdown();
}

bool DeviceAL::Init(uint64_t byteBudget, int32_t maxSources)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    m_Budget = byteBudget;
    // Voices keep the source index in 8 bits.
    m_MaxSources = std::clamp(maxSources, 0, kIndexMask + 1);
    m_BytesInUse = 0;
    m_StartScratch.assign(kStreamChunk, 0);
    m_UpdateScratch.assign(kStreamChunk, 0);
    // On failure m_Output stays null, and that null is what later calls test before touching the
    // device.
    m_Output = Device::OpenDefault();
    if (!m_Output)
        return false;
    m_Output->SetDistanceModelInverseClamped();
    CheckError();
    return true;
}

void DeviceAL::Shutdown()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    // Sources and buffers are deleted through m_Output, so this has to come before the reset.
    ReleaseAll();
    m_Output.reset();
}

bool DeviceAL::HasDevice()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_Output != nullptr;
}

void DeviceAL::CheckError()
{
    // Errors are read so that they do not stick to a later call, and otherwise ignored.
    if (m_Output)
        m_Output->GetError();
}

// Splits a voice again: 515 gives index 3 and generation 2, and the generation must match the
// table's under the same mask. The pointer aims into m_Sources, so don't keep it across
// AcquireSource, which may grow and move the table.
DeviceAL::SourceEntry* DeviceAL::Entry(int32_t voice)
{
    if (voice < 0 || !m_Output)
        return nullptr;
    const int32_t index = voice & kIndexMask;
    if (index >= static_cast<int32_t>(m_Sources.size()))
        return nullptr;
    SourceEntry& entry = m_Sources[index];
    if ((entry.generation & kGenerationMask) != (static_cast<uint32_t>(voice) >> kIndexBits))
        return nullptr;
    return &entry;
}

Keystone::Platform::Audio::SourceId DeviceAL::SourceOfVoice(int32_t voice)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    SourceEntry* entry = Entry(voice);
    return entry != nullptr ? entry->source : 0;
}

// Reuses the first source that is neither playing nor paused, and makes a new one only when none
// is free and the limit allows it. A play never takes a source away from another voice: at the
// limit, with all in use, it gets kNoVoice.
int32_t DeviceAL::AcquireSource()
{
    for (size_t i = 0; i < m_Sources.size(); ++i)
    {
        SourceEntry& entry = m_Sources[i];
        // A stream's source can stop for a moment when its buffers run out before a refill. It
        // still belongs to its slot, so its state alone must not make it free.
        if (entry.streaming)
            continue;
        const SourceState state = m_Output->GetSourceState(entry.source);
        CheckError();
        if (state == SourceState::Playing || state == SourceState::Paused)
            continue;
        // From here on voices of the source's previous play no longer match in Entry, so their
        // holders cannot stop or change the new play.
        ++entry.generation;
        entry.looping = false;
        entry.sound = nullptr;
        return MakeVoice(static_cast<int32_t>(i), entry.generation);
    }
    if (static_cast<int32_t>(m_Sources.size()) >= m_MaxSources)
        return kNoVoice;
    const SourceId source = m_Output->GenSource();
    // OpenAL holds an error until it is read. CheckError after the earlier calls cleared theirs,
    // so an error found here comes from GenSource.
    if (m_Output->GetError() != Keystone::Platform::Audio::Error::None || source == 0)
        return kNoVoice;
    SourceEntry entry;
    entry.source = source;
    entry.generation = 1;
    m_Sources.push_back(entry);
    return MakeVoice(static_cast<int32_t>(m_Sources.size() - 1), entry.generation);
}

// Returns the index of the sound's decoded buffer, decoding it on first use, or -1. Nothing is
// evicted to make room: entries stay until ReleaseSound or ReleaseAll. Several sources can play
// one cached buffer at once.
int32_t DeviceAL::CacheSound(Sound* sound)
{
    const int32_t existing = sound->GetCacheIndex();
    if (existing >= 0)
    {
        sound->Rewind();
        return existing;
    }
    const uint64_t size = sound->GetSize();
    if (m_BytesInUse + size > m_Budget)
    {
        // PlaySound reads this flag again after the -1 and tries a stream instead, which needs
        // only kStreamSlotBytes of budget, or none if an idle slot exists.
        sound->SetStreamed();
        return -1;
    }
    std::vector<uint8_t> block(static_cast<size_t>(size));
    sound->Rewind();
    int32_t got = sound->Read(block.data(), static_cast<int32_t>(block.size()));
    const int32_t frameBytes = sound->IsStereo() ? 4 : 2;
    // Only whole frames are uploaded: 1002 bytes of stereo, at 4 bytes a frame, become 1000.
    got -= got % frameBytes;
    if (got <= 0)
        return -1;
    const BufferId buffer = m_Output->GenBuffer();
    CheckError();
    m_Output->BufferData(buffer, FormatOf(sound), block.data(), got, sound->GetRate());
    CheckError();
    // The entry keeps the size charged to the budget, not the bytes decoded, so that a release
    // gives back exactly what was taken.
    m_Cache.push_back(CacheEntry{buffer, size, sound});
    m_BytesInUse += size;
    const int32_t index = static_cast<int32_t>(m_Cache.size() - 1);
    sound->SetCacheIndex(index);
    return index;
}

int32_t DeviceAL::Play(Sound* sound)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return PlaySound(sound, nullptr, 0.0f);
}

int32_t DeviceAL::Play3D(Sound* sound, const Vec3& position, float rolloff)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return PlaySound(sound, &position, rolloff);
}

// Position null means a sound without a place in the world. The source is set up before the sound
// is opened; if a later step fails, the source is left not playing and the next AcquireSource can
// take it.
int32_t DeviceAL::PlaySound(Sound* sound, const Vec3* position, float rolloff)
{
    if (!m_Output || sound == nullptr)
        return kNoVoice;
    const int32_t voice = AcquireSource();
    if (voice == kNoVoice)
        return kNoVoice;
    // Taken only after AcquireSource, whose push_back may move the table and leave an earlier
    // reference dangling.
    SourceEntry& entry = m_Sources[voice & kIndexMask];
    entry.streaming = false;
    if (position != nullptr)
    {
        m_Output->SetSourcePosition(entry.source, position->x, position->y, position->z);
        CheckError();
        // With SourceRelative at 0 the position is in world coordinates; at 1, as below, it is an
        // offset that moves with the listener.
        m_Output->SetSourceInt(entry.source, SourceInt::SourceRelative, 0);
    }
    else
    {
        // In front of the listener at distance 1.
        m_Output->SetSourcePosition(entry.source, 0.0f, 0.0f, -1.0f);
        CheckError();
        m_Output->SetSourceInt(entry.source, SourceInt::SourceRelative, 1);
    }
    CheckError();
    m_Output->SetSourceFloat(entry.source, SourceFloat::RolloffFactor, rolloff);
    CheckError();
    if (!sound->Open())
        return kNoVoice;
    if ((sound->GetFlags() & Sound::FlagStreamed) == 0)
    {
        const int32_t index = CacheSound(sound);
        if (index >= 0)
        {
            m_Output->SetSourceInt(entry.source, SourceInt::Buffer,
                                   static_cast<int32_t>(m_Cache[index].buffer));
            CheckError();
            // A play starts without looping. The caller turns it on through SetLooping once it has
            // the voice.
            m_Output->SetSourceInt(entry.source, SourceInt::Looping, 0);
            CheckError();
            m_Output->Play(entry.source);
            CheckError();
            // Kept after the sound has played to its end, so ReleaseSound can still find the
            // source and detach the buffer.
            entry.sound = sound;
            return voice;
        }
    }
    // The flag is read afresh because CacheSound may just have set it. A sound that decoded to
    // nothing has no flag and ends in kNoVoice.
    if ((sound->GetFlags() & Sound::FlagStreamed) != 0 && StartStream(sound, voice))
        return voice;
    return kNoVoice;
}

// Decodes up to one chunk, cut to whole frames. When looping, the start of the sound follows its
// end in the same chunk: if 1000 of 65536 bytes were left, up to 64536 more are read from the
// beginning, so no gap is heard.
int32_t DeviceAL::DecodeChunk(Sound* sound, bool loop, uint8_t* destination)
{
    int32_t got = sound->Read(destination, kStreamChunk);
    // A decoder error closes the sound, so a short read with the sound still open means its end
    // was reached.
    if (got < kStreamChunk && loop && sound->IsOpen())
    {
        sound->Rewind();
        got += sound->Read(destination + got, kStreamChunk - got);
    }
    const int32_t frameBytes = sound->IsStereo() ? 4 : 2;
    return got - got % frameBytes;
}

// Fills and queues up to two buffers, plays the source and ties sound, slot and voice together. A
// chunk of 65536 bytes lasts about 0.37 s for 44100 Hz stereo, which is the time Update has to
// replace a finished buffer while the other plays.
bool DeviceAL::StartStream(Sound* sound, int32_t voice)
{
    // A sound has one decoder with one read position, so it can feed only one stream. A second
    // play while it streams gets no voice.
    if (sound->GetStreamVoice() != kNoVoice)
        return false;
    SourceEntry& entry = m_Sources[voice & kIndexMask];
    StreamSlot* slot = nullptr;
    bool reused = false;
    for (StreamSlot& candidate : m_Streams)
    {
        if (candidate.sound == nullptr)
        {
            slot = &candidate;
            reused = true;
            break;
        }
    }
    StreamSlot fresh;
    if (slot == nullptr)
    {
        // Only a new slot is charged. An idle one is still counted in m_BytesInUse from when it
        // was made.
        if (m_BytesInUse + kStreamSlotBytes > m_Budget)
            return false;
        fresh.buffers[0] = m_Output->GenBuffer();
        CheckError();
        fresh.buffers[1] = m_Output->GenBuffer();
        CheckError();
        slot = &fresh;
    }
    else
    {
        for (int i = 0; i < 2; ++i)
        {
            if (slot->queued[i])
            {
                BufferId buffer = slot->buffers[i];
                m_Output->UnqueueBuffers(slot->source, 1, &buffer);
                CheckError();
                slot->queued[i] = false;
            }
        }
    }
    sound->Rewind();
    const int32_t first = DecodeChunk(sound, false, m_StartScratch.data());
    m_Output->BufferData(slot->buffers[0], FormatOf(sound), m_StartScratch.data(), first, sound->GetRate());
    CheckError();
    const int32_t second = first > 0 ? DecodeChunk(sound, false, m_StartScratch.data()) : 0;
    if (second > 0)
    {
        m_Output->BufferData(slot->buffers[1], FormatOf(sound), m_StartScratch.data(), second,
                             sound->GetRate());
        CheckError();
    }
    sound->SetStreamVoice(voice);
    slot->sound = sound;
    slot->source = entry.source;
    slot->finished = false;
    // Detaches a cached buffer left from an earlier play, since OpenAL refuses to queue buffers on
    // a source that has a static one.
    m_Output->SetSourceInt(entry.source, SourceInt::Buffer, 0);
    CheckError();
    m_Output->QueueBuffers(entry.source, 1, &slot->buffers[0]);
    CheckError();
    slot->queued[0] = true;
    if (second > 0)
    {
        m_Output->QueueBuffers(entry.source, 1, &slot->buffers[1]);
        CheckError();
        slot->queued[1] = true;
    }
    else
    {
        // The whole sound fitted in the first buffer: Update stops the stream once that buffer has
        // played.
        slot->finished = true;
    }
    // Looping on the source would repeat the queued buffers instead of the sound. Streams loop in
    // DecodeChunk by rewinding.
    m_Output->SetSourceInt(entry.source, SourceInt::Looping, 0);
    CheckError();
    m_Output->Play(entry.source);
    CheckError();
    entry.streaming = true;
    if (!reused)
    {
        // The new slot joins the list only now, because push_back copies it and the copy must hold
        // the sound, source and queue state set above.
        m_Streams.push_back(fresh);
        m_BytesInUse += kStreamSlotBytes;
    }
    if (m_UpdateWake)
        m_UpdateWake();
    return true;
}

// Ends a stream but keeps its slot and both buffers for the next one, so the slot's share of the
// budget is not given back.
void DeviceAL::StopStream(StreamSlot& slot)
{
    // Stopping comes first: OpenAL unqueues only processed buffers, and a stop marks all queued
    // ones as processed.
    m_Output->Stop(slot.source);
    CheckError();
    for (int i = 0; i < 2; ++i)
    {
        if (slot.queued[i])
        {
            BufferId buffer = slot.buffers[i];
            m_Output->UnqueueBuffers(slot.source, 1, &buffer);
            CheckError();
            slot.queued[i] = false;
        }
    }
    if (slot.sound != nullptr)
        slot.sound->SetStreamVoice(kNoVoice);
    slot.sound = nullptr;
    for (SourceEntry& entry : m_Sources)
    {
        // Lets AcquireSource hand the source out again.
        if (entry.source == slot.source)
            entry.streaming = false;
    }
}

bool DeviceAL::NeedsUpdate()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    // Tests the slots' sounds rather than whether the list is empty, as idle slots stay in it.
    return std::any_of(m_Streams.begin(), m_Streams.end(),
                       [](const StreamSlot& slot) { return slot.sound != nullptr; });
}

void DeviceAL::SetUpdateWake(std::function<void()> wake)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    m_UpdateWake = std::move(wake);
}

// Handles at most one finished buffer per stream in a pass. Index 0 holds the buffer queued
// earlier, index 1 the later one, and the refilled buffer goes to the back of the queue.
void DeviceAL::Update()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (!m_Output)
        return;
    for (StreamSlot& slot : m_Streams)
    {
        if (slot.sound == nullptr)
            continue;
        const int32_t processed = m_Output->GetSourceInt(slot.source, SourceInt::BuffersProcessed);
        CheckError();
        if (processed <= 0)
            continue;
        // With A and B queued and A played, the swap leaves B at 0, still playing, and A at 1,
        // ready for new data.
        std::swap(slot.buffers[0], slot.buffers[1]);
        std::swap(slot.queued[0], slot.queued[1]);
        // The decoder gave nothing more on an earlier pass and the last queued buffer has now
        // played, so the stream can end without cutting off sound.
        if (slot.finished)
        {
            StopStream(slot);
            return;
        }
        if (slot.queued[1])
        {
            BufferId buffer = slot.buffers[1];
            m_Output->UnqueueBuffers(slot.source, 1, &buffer);
            CheckError();
            slot.queued[1] = false;
        }
        bool looping = false;
        for (const SourceEntry& entry : m_Sources)
        {
            if (entry.source == slot.source)
                looping = entry.looping;
        }
        const int32_t got = DecodeChunk(slot.sound, looping, m_UpdateScratch.data());
        if (got <= 0)
        {
            // The other buffer may still be playing, so the stream is only marked here and stopped
            // on a later pass.
            slot.finished = true;
            continue;
        }
        m_Output->BufferData(slot.buffers[1], FormatOf(slot.sound), m_UpdateScratch.data(), got,
                             slot.sound->GetRate());
        CheckError();
        m_Output->QueueBuffers(slot.source, 1, &slot.buffers[1]);
        CheckError();
        slot.queued[1] = true;
        if (processed > 1)
        {
            // The source ran dry and stopped: start it again on the fresh data.
            m_Output->SetSourceInt(slot.source, SourceInt::Looping, 0);
            CheckError();
            m_Output->Play(slot.source);
            CheckError();
        }
    }
}

void DeviceAL::Stop(int32_t voice)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    SourceEntry* entry = Entry(voice);
    if (entry == nullptr)
        return;
    // A stream has to end through StopStream. A bare stop would mark its buffers processed, and
    // the next Update would take that for a source that ran dry and start it again.
    for (StreamSlot& slot : m_Streams)
    {
        if (slot.sound != nullptr && slot.source == entry->source)
        {
            StopStream(slot);
            return;
        }
    }
    m_Output->Stop(entry->source);
    CheckError();
}

// Returns the device to an empty table, cache and budget while the output stays open. Streams are
// stopped first, then sources deleted, then buffers, because OpenAL refuses to delete a buffer
// that is still attached to a source.
void DeviceAL::ReleaseAll()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (!m_Output)
        return;
    for (StreamSlot& slot : m_Streams)
    {
        if (slot.sound != nullptr)
            StopStream(slot);
    }
    for (SourceEntry& entry : m_Sources)
    {
        m_Output->Stop(entry.source);
        CheckError();
        m_Output->DeleteSource(entry.source);
        CheckError();
    }
    for (StreamSlot& slot : m_Streams)
    {
        if (slot.sound != nullptr)
            slot.sound->SetStreamVoice(kNoVoice);
        m_Output->DeleteBuffer(slot.buffers[0]);
        CheckError();
        m_Output->DeleteBuffer(slot.buffers[1]);
        CheckError();
        m_BytesInUse -= kStreamSlotBytes;
    }
    for (CacheEntry& entry : m_Cache)
    {
        // The sound outlives its buffer, so its index is cleared and the next play decodes it
        // again.
        if (entry.sound != nullptr)
            entry.sound->SetCacheIndex(-1);
        m_Output->DeleteBuffer(entry.buffer);
        CheckError();
        m_BytesInUse -= entry.size;
    }
    m_Streams.clear();
    m_Sources.clear();
    m_Cache.clear();
}

void DeviceAL::ReleaseSound(Sound* sound)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (!m_Output || sound == nullptr)
        return;
    for (StreamSlot& slot : m_Streams)
    {
        if (slot.sound == sound)
            StopStream(slot);
    }
    for (SourceEntry& entry : m_Sources)
    {
        if (entry.sound == sound)
        {
            // OpenAL does not allow the buffer of a playing or paused source to change, so the
            // source is stopped before the buffer is detached, and detached before the buffer is
            // deleted below.
            m_Output->Stop(entry.source);
            CheckError();
            m_Output->SetSourceInt(entry.source, SourceInt::Buffer, 0);
            CheckError();
            entry.sound = nullptr;
        }
    }
    const int32_t index = sound->GetCacheIndex();
    if (index >= 0 && index < static_cast<int32_t>(m_Cache.size()) && m_Cache[index].sound == sound)
    {
        m_Output->DeleteBuffer(m_Cache[index].buffer);
        CheckError();
        m_BytesInUse -= m_Cache[index].size;
        m_Cache.erase(m_Cache.begin() + index);
        // Entries behind the erased one moved down by one, and their sounds must learn the new
        // index. With four entries and index 1 erased, the sounds at 2 and 3 now get 1 and 2.
        for (size_t i = static_cast<size_t>(index); i < m_Cache.size(); ++i)
            m_Cache[i].sound->SetCacheIndex(static_cast<int32_t>(i));
    }
    sound->SetCacheIndex(-1);
}

void DeviceAL::SetLooping(int32_t voice, bool looping)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    SourceEntry* entry = Entry(voice);
    if (entry == nullptr)
        return;
    // Stored for streams too: Update reads it at each refill, so a change takes effect from the
    // next chunk decoded.
    entry->looping = looping;
    if (!entry->streaming)
    {
        m_Output->SetSourceInt(entry->source, SourceInt::Looping, looping ? 1 : 0);
        CheckError();
    }
}

Keystone::Platform::Audio::SourceState DeviceAL::StateOf(int32_t voice)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    SourceEntry* entry = Entry(voice);
    if (entry == nullptr)
        return SourceState::Stopped;
    const SourceState state = m_Output->GetSourceState(entry->source);
    CheckError();
    return state;
}

bool DeviceAL::IsPlaying(int32_t voice)
{
    const SourceState state = StateOf(voice);
    // A paused voice counts as playing because it still holds its source, the same test
    // AcquireSource uses.
    return state == SourceState::Playing || state == SourceState::Paused;
}

bool DeviceAL::IsPaused(int32_t voice)
{
    return StateOf(voice) == SourceState::Paused;
}

void DeviceAL::SetGain(int32_t voice, float gain)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (SourceEntry* entry = Entry(voice))
    {
        m_Output->SetSourceFloat(entry->source, SourceFloat::Gain, gain);
        CheckError();
    }
}

void DeviceAL::SetPitch(int32_t voice, float pitch)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    // OpenAL refuses a pitch of 0; a zero pitch pauses the voice instead (the host does that).
    if (SourceEntry* entry = Entry(voice); entry != nullptr && pitch > 0.0f)
    {
        m_Output->SetSourceFloat(entry->source, SourceFloat::Pitch, pitch);
        CheckError();
    }
}

void DeviceAL::SetRolloff(int32_t voice, float rolloff)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (SourceEntry* entry = Entry(voice))
    {
        m_Output->SetSourceFloat(entry->source, SourceFloat::RolloffFactor, rolloff);
        CheckError();
    }
}

void DeviceAL::SetPaused(int32_t voice, bool paused)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    SourceEntry* entry = Entry(voice);
    if (entry == nullptr)
        return;
    if (paused)
        m_Output->Pause(entry->source);
    else if (m_Output->GetSourceState(entry->source) == SourceState::Paused)
        m_Output->Play(entry->source);
    CheckError();
}

void DeviceAL::SetPosition(int32_t voice, const Vec3& position)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (SourceEntry* entry = Entry(voice))
    {
        m_Output->SetSourcePosition(entry->source, position.x, position.y, position.z);
        CheckError();
    }
}

void DeviceAL::SetListenerPosition(const Vec3& position)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (!m_Output)
        return;
    m_Output->SetListenerPosition(position.x, position.y, position.z);
    CheckError();
}

void DeviceAL::SetListenerOrientation(const Vec3& at, const Vec3& up)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (!m_Output)
        return;
    const float a[3] = {at.x, at.y, at.z};
    const float u[3] = {up.x, up.y, up.z};
    m_Output->SetListenerOrientation(a, u);
    CheckError();
}

// Counts what exists, idle sources and stream slots included, not what is sounding now. A null
// pointer skips that figure.
void DeviceAL::GetStats(int32_t* sources, int32_t* streams, int32_t* cached, uint64_t* bytesInUse)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (sources != nullptr)
        *sources = static_cast<int32_t>(m_Sources.size());
    if (streams != nullptr)
        *streams = static_cast<int32_t>(m_Streams.size());
    if (cached != nullptr)
        *cached = static_cast<int32_t>(m_Cache.size());
    if (bytesInUse != nullptr)
        *bytesInUse = m_BytesInUse;
}

} // namespace KAudio
