// Ogg Vorbis files from outside bytes, through the engine's stream (decoded whole, or read piece
// by piece and sought back as the OpenAL back end does) and through KAudio's sound.
#include "FuzzSupport.h"
#include "engine/audio/AudioStream.h"
#include "engine/audio/kaudio/KAudio.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// Works as a file handle over the input without owning the bytes, so it is valid only while the
// current input is. The position may lie beyond the size after a seek.
struct Memory
{
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
};

// The single handle behind all the callbacks: opening again rewinds the same cursor instead of
// making a second one.
Memory g_Input;

void* Open(const char*)
{
    g_Input.position = 0;
    return &g_Input;
}

// Counts like fread, in whole items: with 10 bytes left, size 4 and count 5, it copies 2 items (8
// bytes), moves on by 8 and returns 2.
size_t Read(void* buffer, size_t size, size_t count, void* handle)
{
    auto* memory = static_cast<Memory*>(handle);
    // The clamp keeps the unsigned subtraction from wrapping: at position 150 of 100 bytes, 0 are
    // left.
    const std::size_t left = memory->size - std::min(memory->position, memory->size);
    const std::size_t items = size > 0 ? std::min(count, left / size) : 0;
    std::memcpy(buffer, memory->data + memory->position, items * size);
    memory->position += items * size;
    return items;
}

int Seek(void* handle, int64_t offset, int origin)
{
    auto* memory = static_cast<Memory*>(handle);
    const int64_t base = origin == SEEK_CUR ? int64_t(memory->position) : origin == SEEK_END ? int64_t(memory->size) : 0;
    // A target before the start fails and leaves the position alone; one past the end is accepted,
    // and reads there deliver nothing.
    if (base + offset < 0)
        return -1;
    memory->position = std::size_t(base + offset);
    return 0;
}

int Close(void*)
{
    return 0;
}

long Tell(void* handle)
{
    return long(static_cast<Memory*>(handle)->position);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KeystoneFuzz::QuietLog log;
    std::vector<std::uint8_t> chunk(0x10000);

    Keystone::IAudioStreamOGG stream;
    stream.LoadFromMemory(data, size, "fuzz.ogg");
    if (stream.GetLength() > 0 && (stream.GetFormat() & ~3u) != 0)
        std::abort();
    if (stream.IsStreamed())
    {
        // Reads end (each delivers at most what was asked), and a seek back reads again.
        for (int pass = 0; pass < 2; ++pass)
        {
            // The cap of 64 reads bounds a pass at 4 MiB, however long the stream claims to be.
            for (int i = 0; i < 64 && stream.Read(0x10000, chunk.data()) > 0; ++i)
                ;
            stream.Seek(0);
        }
    }
    else if (stream.GetLength() % std::uint32_t(stream.GetBytesPerFrame()) != 0)
    {
        // Sound decoded whole must end on a frame boundary: 4098 bytes at 4 bytes a frame would
        // leave 2 over.
        std::abort();
    }

    // The input must be in place before the sound opens, because Open ignores the name it is
    // given.
    g_Input = Memory{data, size, 0};
    KAudio::SetFileCallbacks(KAudio::FileCallbacks{Open, Read, Seek, Close, Tell});
    KAudio::Sound sound("fuzz.ogg");
    if (sound.Open())
    {
        for (int i = 0; i < 64; ++i)
        {
            const int32_t got = sound.Read(chunk.data(), 0x10000);
            if (got < 0 || got > 0x10000)
                std::abort();
            if (got == 0)
                break;
        }
        sound.Rewind();
        sound.Read(chunk.data(), 0x1000);
    }
    return 0;
}
