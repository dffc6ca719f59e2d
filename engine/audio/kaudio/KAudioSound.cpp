/*
 * Decodes Ogg Vorbis files into PCM through a replaceable table of file functions, with stdio as
 * the default. Open copies the current table into a new decoder, opens a handle with it and gives
 * vorbisfile forwarding functions that lead back to that decoder. Read and Rewind work on the
 * decoder until Close, or a decoding error in Read, destroys it. The table has its own mutex,
 * while each sound guards its decoder with a recursive one. Read does not open the file itself and
 * delivers nothing before a successful Open.
 */
#include <cstdio>
#include <cstring>

#include <vorbis/vorbisfile.h>

#include "engine/audio/detail/VorbisRead.h"
#include "engine/audio/kaudio/KAudio.h"

namespace KAudio
{

namespace
{

void* DefaultOpen(const char* name)
{
    return std::fopen(name, "rb");
}

size_t DefaultRead(void* buffer, size_t size, size_t count, void* handle)
{
    return handle != nullptr ? std::fread(buffer, size, count, static_cast<std::FILE*>(handle)) : 0;
}

int DefaultSeek(void* handle, int64_t offset, int origin)
{
    // Follows the fseek convention: 0 is success, so a null handle has to answer with a nonzero
    // value.
    return handle != nullptr ? std::fseek(static_cast<std::FILE*>(handle), static_cast<long>(offset), origin)
                             : -1;
}

int DefaultClose(void* handle)
{
    return handle != nullptr ? std::fclose(static_cast<std::FILE*>(handle)) : 0;
}

long DefaultTell(void* handle)
{
    return handle != nullptr ? std::ftell(static_cast<std::FILE*>(handle)) : 0;
}

std::mutex g_CallbackMutex;
FileCallbacks g_Callbacks = DefaultFileCallbacks();

} // namespace

FileCallbacks DefaultFileCallbacks()
{
    FileCallbacks callbacks;
    callbacks.open = DefaultOpen;
    callbacks.read = DefaultRead;
    callbacks.seek = DefaultSeek;
    callbacks.close = DefaultClose;
    callbacks.tell = DefaultTell;
    return callbacks;
}

// Swaps the whole table under the lock, so GetFileCallbacks cannot return a mix of old and new
// functions.
void SetFileCallbacks(const FileCallbacks& callbacks)
{
    std::lock_guard<std::mutex> guard(g_CallbackMutex);
    g_Callbacks = callbacks;
}

FileCallbacks GetFileCallbacks()
{
    std::lock_guard<std::mutex> guard(g_CallbackMutex);
    return g_Callbacks;
}

// The vorbisfile state and the handle it reads through, with the callbacks it was opened with
// (a later change of the table does not reach an open decoder).
struct Sound::Decoder
{
    OggVorbis_File file{};
    void* handle = nullptr;
    FileCallbacks callbacks;
};

namespace
{

// vorbisfile's callbacks forward to the decoder's table; the data source is the decoder.
size_t DecoderRead(void* buffer, size_t size, size_t count, void* source)
{
    // The cast is valid because Open passes a Decoder pointer as the data source. The read
    // function needs no null test here, since Open refuses a table without one.
    auto* decoder = static_cast<Sound::Decoder*>(source);
    return decoder->callbacks.read(buffer, size, count, decoder->handle);
}

int DecoderSeek(void* source, ogg_int64_t offset, int origin)
{
    auto* decoder = static_cast<Sound::Decoder*>(source);
    return decoder->callbacks.seek(decoder->handle, offset, origin);
}

long DecoderTell(void* source)
{
    auto* decoder = static_cast<Sound::Decoder*>(source);
    return decoder->callbacks.tell(decoder->handle);
}

// The comparison is case-sensitive and looks at the last three characters only, so "a.ogg" passes
// and "a.OGG" does not. The length test also keeps the subtraction from wrapping on short names.
bool EndsWithOgg(const std::string& name)
{
    return name.size() >= 4 && name.compare(name.size() - 3, 3, "ogg") == 0;
}

} // namespace

Sound::Sound(const char* fileName) : m_FileName(fileName != nullptr ? fileName : "") {}

Sound::~Sound()
{
    Close();
}

bool Sound::IsOpen()
{
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    return m_Decoder != nullptr;
}

// Opening an open sound succeeds at once and keeps its read position. Otherwise the decoder is
// built in a local pointer and becomes a member only after every check has passed, so a failure
// leaves the sound closed.
bool Sound::Open()
{
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    if (m_Decoder)
        return true;
    m_Flags.store(0);
    if (!EndsWithOgg(m_FileName))
        return false;
    auto decoder = std::make_unique<Decoder>();
    decoder->callbacks = GetFileCallbacks();
    if (decoder->callbacks.open == nullptr || decoder->callbacks.read == nullptr)
        return false;
    decoder->handle = decoder->callbacks.open(m_FileName.c_str());
    if (decoder->handle == nullptr)
        return false;
    // The close slot stays null, so ov_clear never closes the handle and the code here must do it
    // exactly once. Seek and tell are passed on only when the table has them, because the
    // forwarders call them unchecked.
    const ov_callbacks callbacks = {DecoderRead, decoder->callbacks.seek != nullptr ? DecoderSeek : nullptr,
                                    nullptr, decoder->callbacks.tell != nullptr ? DecoderTell : nullptr};
    // The decoder lives on the heap because vorbisfile keeps its address as the data source;
    // moving the unique_ptr later does not change that address.
    if (ov_open_callbacks(decoder.get(), &decoder->file, nullptr, 0, callbacks) != 0)
    {
        decoder->callbacks.close(decoder->handle);
        return false;
    }
    const vorbis_info* info = ov_info(&decoder->file, -1);
    const ogg_int64_t total = ov_pcm_total(&decoder->file, -1);
    // More than two channels would be played as interleaved stereo: noise.
    if (info == nullptr || info->channels < 1 || info->channels > 2 || info->rate <= 0 || total <= 0)
    {
        ov_clear(&decoder->file);
        decoder->callbacks.close(decoder->handle);
        return false;
    }
    // Decoded size in bytes, at two bytes per sample and channel: 44100 stereo frames give 44100 *
    // 2 * 2 = 176400. The 64-bit factors keep long files from overflowing.
    const uint64_t size = static_cast<uint64_t>(total) * static_cast<uint64_t>(info->channels) * 2u;
    uint8_t flags = info->channels == 2 ? FlagStereo : 0;
    if (size > kStreamThreshold)
        flags |= FlagStreamed;
    m_Size.store(size);
    m_Rate.store(static_cast<int32_t>(info->rate));
    m_Flags.store(flags);
    m_Decoder = std::move(decoder);
    return true;
}

void Sound::Close()
{
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    CloseLocked();
}

// The caller must hold m_Mutex. Calling this on a closed sound does nothing, which lets the
// destructor follow an earlier Close.
void Sound::CloseLocked()
{
    if (!m_Decoder)
        return;
    // vorbisfile lets go of its state before the handle it reads through is closed.
    ov_clear(&m_Decoder->file);
    if (m_Decoder->callbacks.close != nullptr)
        m_Decoder->callbacks.close(m_Decoder->handle);
    m_Decoder.reset();
    m_Flags.store(0);
}

// Returns the amount delivered, or 0 for a closed sound, a null destination or a count that is not
// positive. After a decoding error it returns 0 even if part of the data was already written.
int32_t Sound::Read(void* destination, int32_t count)
{
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    if (!m_Decoder || destination == nullptr || count <= 0)
        return 0;
    int32_t delivered = 0;
    if (Keystone::Detail::ReadPcm16(m_Decoder->file, destination, count, delivered) ==
        Keystone::Detail::PcmEnd::Error)
    {
        // A damaged file would give the same error on every later read: give it up.
        CloseLocked();
        return 0;
    }
    return delivered;
}

void Sound::Rewind()
{
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    // A raw seek takes a byte offset in the compressed file, so 0 is its very beginning.
    if (m_Decoder)
        ov_raw_seek(&m_Decoder->file, 0);
}

float Sound::GetDuration()
{
    Open();
    const int32_t rate = m_Rate.load();
    if (rate <= 0)
        return 0.0f;
    // Treats the data as mono 16-bit first, then halves the result for stereo: 176400 bytes at
    // 44100 Hz give 2.0, then 1.0 second.
    float seconds = static_cast<float>(static_cast<double>(m_Size.load()) / (rate * 2.0));
    if (IsStereo())
        seconds *= 0.5f;
    return seconds;
}

} // namespace KAudio
