/*
 * Turns .wav and .ogg content into PCM held in m_Buffer or, for long Vorbis files, keeps a decoder
 * open that Read drains piece by piece. Each load first resets the fields and sets the length only
 * after its checks, so callers learn of a failure from length 0, as nothing is returned. Vorbis
 * input passes through vorbisfile, whose callbacks read a copy of the whole file in memory, so
 * streaming does not go back to the file.
 */
#include "engine/audio/AudioStream.h"

#include <cstring>
#include <string>

#include <vorbis/vorbisfile.h>

#include "engine/audio/detail/VorbisRead.h"
#include "engine/audio/detail/WavParser.h"
#include "engine/kernel/Log.h"
#include "engine/resources/File.h"
#include "engine/resources/FileSystem.h"

namespace Keystone
{

namespace
{

// The whole content of a file through the file system; false when there is none.
bool ReadWholeFile(const char* name, std::vector<uint8_t>& content)
{
    FileSystem* files = FileSystem::Get();
    if (files == nullptr)
        return false;
    FilePtr file(files->Open(name, 0));
    // An empty file counts as missing, so the callers log it as not found too.
    if (!file || file->GetLength() == 0)
        return false;
    content.assign(file->GetData(), file->GetData() + file->GetLength());
    return true;
}

bool Contains(const char* name, const char* piece)
{
    return name != nullptr && std::strstr(name, piece) != nullptr;
}

} // namespace

// --- IAudioStream ---------------------------------------------------------------------------

IAudioStream::~IAudioStream() = default;

void IAudioStream::FreeBuffer()
{
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(m_Buffer);
}

void IAudioStream::_Reset()
{
    FreeBuffer();
    m_Format = 0;
    m_Rate = 0;
    m_Length = 0;
    m_Streamed = false;
}

// --- IAudioStreamWAV ------------------------------------------------------------------------

bool IAudioStreamWAV::CanLoad(const char* fileName)
{
    return Contains(fileName, ".wav") || Contains(fileName, ".WAV");
}

void IAudioStreamWAV::Load(const char* fileName)
{
    _Reset();
    std::vector<uint8_t> content;
    if (!ReadWholeFile(fileName, content))
    {
        KS_LOG(ERROR, Keystone::IAudioStreamWAV::Load, 45, "File not found: %s",
               fileName != nullptr ? fileName : "");
        return;
    }
    LoadFromMemory(content.data(), content.size());
}

// The samples are copied, so data may go after the call. It must not point into this stream's own
// m_Buffer, which _Reset frees before the parse.
void IAudioStreamWAV::LoadFromMemory(const uint8_t* data, std::size_t size)
{
    _Reset();
    Detail::WavInfo info;
    switch (Detail::ParseWav(data, size, info))
    {
        case Detail::WavResult::InvalidFile:
            KS_LOG(ERROR, Keystone::IAudioStreamWAV::Load, 52, "%s", "Invalid wav file");
            return;
        case Detail::WavResult::InvalidFormat:
            KS_LOG(ERROR, Keystone::IAudioStreamWAV::Load, 58, "%s", "Invalid wav format");
            return;
        case Detail::WavResult::Ok:
            break;
    }
    // m_Length has 32 bits; a larger size would be cut by the cast below and no longer match the
    // buffer.
    if (info.dataSize > 0xFFFFFFFFu)
    {
        KS_LOG(ERROR, Keystone::IAudioStreamWAV::Load, 52, "%s", "Invalid wav file");
        return;
    }
    m_Format = static_cast<uint16_t>((info.channels == 2 ? kFormatStereo : 0) |
                                     (info.bitsPerSample == 16 ? kFormat16Bit : 0));
    // Rates above the int32_t range are held at its maximum, as the cast could otherwise turn them
    // negative.
    m_Rate = static_cast<int32_t>(info.rate > 0x7FFFFFFFu ? 0x7FFFFFFFu : info.rate);
    m_Buffer.assign(data + info.dataOffset, data + info.dataOffset + info.dataSize);
    m_Length = static_cast<uint32_t>(info.dataSize);
}

// --- IAudioStreamOGG ------------------------------------------------------------------------

// The decoder reads the file's bytes from memory.
struct IAudioStreamOGG::Decoder
{
    std::vector<uint8_t> content;
    std::size_t position = 0;
    OggVorbis_File file{};
};

namespace
{

// Follows fread: only whole items are copied and their number is returned. With 10 bytes left,
// size 4 and count 5, 10 / 4 = 2 items (8 bytes) are delivered.
size_t MemoryRead(void* destination, size_t size, size_t count, void* source)
{
    auto* decoder = static_cast<IAudioStreamOGG::Decoder*>(source);
    // A zero size would divide by zero below, and a position past the end, which MemorySeek
    // allows, would make the subtraction wrap.
    if (size == 0 || decoder->position >= decoder->content.size())
        return 0;
    const std::size_t left = decoder->content.size() - decoder->position;
    std::size_t items = count;
    if (items > left / size)
        items = left / size;
    std::memcpy(destination, decoder->content.data() + decoder->position, items * size);
    decoder->position += items * size;
    return items;
}

// Follows fseek: 0 on success, -1 for a target before the start. SEEK_SET keeps the base at 0. A
// target past the end is accepted, and reads from there deliver nothing.
int MemorySeek(void* source, ogg_int64_t offset, int origin)
{
    auto* decoder = static_cast<IAudioStreamOGG::Decoder*>(source);
    int64_t base = 0;
    if (origin == SEEK_CUR)
        base = static_cast<int64_t>(decoder->position);
    else if (origin == SEEK_END)
        base = static_cast<int64_t>(decoder->content.size());
    const int64_t target = base + offset;
    if (target < 0)
        return -1;
    decoder->position = static_cast<std::size_t>(target);
    return 0;
}

long MemoryTell(void* source)
{
    return static_cast<long>(static_cast<IAudioStreamOGG::Decoder*>(source)->position);
}

} // namespace

IAudioStreamOGG::IAudioStreamOGG() = default;

IAudioStreamOGG::~IAudioStreamOGG()
{
    _Close();
}

bool IAudioStreamOGG::CanLoad(const char* fileName)
{
    return Contains(fileName, ".ogg") || Contains(fileName, ".OGG");
}

// ov_clear has to come before the reset, because the OggVorbis_File it empties lies inside the
// Decoder. Without a decoder only m_Ended is cleared.
void IAudioStreamOGG::_Close()
{
    m_Ended = false;
    if (m_Decoder)
    {
        ov_clear(&m_Decoder->file);
        m_Decoder.reset();
    }
}

void IAudioStreamOGG::Load(const char* fileName)
{
    _Reset();
    _Close();
    const char* name = fileName != nullptr ? fileName : "";
    std::vector<uint8_t> content;
    if (!ReadWholeFile(name, content))
    {
        KS_LOG(ERROR, Keystone::IAudioStreamOGG::Load, 90, "File not found: %s", name);
        return;
    }
    _Open(std::move(content), name);
}

void IAudioStreamOGG::LoadFromMemory(const uint8_t* data, std::size_t size, const char* nameForLog)
{
    _Reset();
    _Close();
    _Open(std::vector<uint8_t>(data, data + size), nameForLog != nullptr ? nameForLog : "");
}

void IAudioStreamOGG::_Open(std::vector<uint8_t> content, const char* name)
{
    auto decoder = std::make_unique<Decoder>();
    decoder->content = std::move(content);
    // The null entry is the close callback: the content is a vector, which the Decoder frees
    // itself.
    const ov_callbacks callbacks = {MemoryRead, MemorySeek, nullptr, MemoryTell};
    if (ov_open_callbacks(decoder.get(), &decoder->file, nullptr, 0, callbacks) != 0)
    {
        KS_LOG(ERROR, Keystone::IAudioStreamOGG::Load, 121, "Invalid ogg file: %s", name);
        return;
    }
    // Only the pointer moves, so the Decoder address that vorbisfile got as its data source stays
    // valid.
    m_Decoder = std::move(decoder);
    const vorbis_info* info = ov_info(&m_Decoder->file, -1);
    // More than two channels cannot be handed to the device as they are.
    if (info == nullptr || info->channels < 1 || info->channels > 2 || info->rate <= 0)
    {
        KS_LOG(ERROR, Keystone::IAudioStreamOGG::Load, 121, "Invalid ogg file: %s", name);
        _Close();
        return;
    }
    const int channels = info->channels;
    const ogg_int64_t total = ov_pcm_total(&m_Decoder->file, -1);
    // Frames times channels times 2 bytes: 44100 stereo frames make 176400 bytes. A negative total
    // is an error code and counts as unknown.
    uint64_t length = total > 0 ? static_cast<uint64_t>(total) * static_cast<uint64_t>(channels) * 2u : 0;
    if (length == 0)
    {
        // Without a known length, decode once to count.
        char scratch[128];
        int section = 0;
        long got = 0;
        while ((got = ov_read(&m_Decoder->file, scratch, sizeof(scratch), 0, 2, 1, &section)) > 0)
            length += static_cast<uint64_t>(got);
    }
    if (length == 0 || length > 0x7FFFFFFFu)
    {
        KS_LOG(ERROR, Keystone::IAudioStreamOGG::Load, 121, "Invalid ogg file: %s", name);
        _Close();
        return;
    }
    ov_raw_seek(&m_Decoder->file, 0);
    m_Ended = false;
    m_Format = static_cast<uint16_t>(channels == 1 ? kFormat16Bit : (kFormat16Bit | kFormatStereo));
    m_Rate = static_cast<int32_t>(info->rate);
    m_Length = static_cast<uint32_t>(length);
    // Streaming leaves m_Buffer empty and m_Decoder open for Read. A sound of exactly the
    // threshold is still decoded whole.
    if (length > kStreamThreshold)
    {
        m_Streamed = true;
        return;
    }
    m_Buffer.assign(static_cast<std::size_t>(length), 0);
    const int32_t got = Read(static_cast<int32_t>(length), m_Buffer.data());
    // The sound is what actually decoded, in whole frames.
    const int32_t frame = GetBytesPerFrame();
    // With 4-byte frames, 1003 decoded bytes become 1003 - 3 = 1000.
    m_Length = static_cast<uint32_t>(got > 0 ? got - got % frame : 0);
    m_Buffer.resize(m_Length);
    _Close();
    if (m_Length == 0)
        KS_LOG(ERROR, Keystone::IAudioStreamOGG::Load, 121, "Invalid ogg file: %s", name);
}

// Returns the bytes delivered. Samples that arrive together with the end are still handed over:
// m_Ended only makes the next call return 0.
int32_t IAudioStreamOGG::Read(int32_t count, void* destination)
{
    if (!m_Decoder || destination == nullptr || count <= 0 || IsEndOfStream())
        return 0;
    int32_t delivered = 0;
    switch (Detail::ReadPcm16(m_Decoder->file, destination, count, delivered))
    {
        case Detail::PcmEnd::End:
            m_Ended = true;
            break;
        case Detail::PcmEnd::Error:
            // What follows a damaged page is not read again: the stream counts as ended (a
            // looping sound starts over, any other runs dry).
            m_Ended = true;
            KS_LOG_BARE_ERROR("%s", "ogg error");
            return 0;
        case Detail::PcmEnd::Filled:
            break;
    }
    return delivered;
}

// The position is a byte offset in the compressed file, not in the PCM. Success also clears
// m_Ended, so a finished stream can be read again; a sound decoded whole has no decoder left and
// is unaffected.
void IAudioStreamOGG::Seek(int64_t position)
{
    if (m_Decoder && ov_raw_seek(&m_Decoder->file, position) == 0)
        m_Ended = false;
}

bool IAudioStreamOGG::IsEndOfStream()
{
    return !m_Decoder || m_Ended;
}

} // namespace Keystone
