/*
 * Reads an uncompressed AVI held wholly in memory and hands out its pictures and sound. Open takes
 * the bytes and lets Parse walk the nested chunks, check the stream formats and turn the index
 * into two tables, frames and sound chunks, that hold offsets into m_Bytes. DecodeFrame and
 * ReadAudio then work from these tables with few checks of their own, because Parse refuses a file
 * when an entry of a played stream reaches outside the movie list. A failed Open leaves the object
 * closed, with BadFormat as its error.
 */
#include "platform/video/AviFile.h"

#include <algorithm>
#include <cstring>

namespace Keystone::Platform::Video
{

namespace
{

// Larger frames than any film the game ships; keeps the caller's image size well inside 32 bits.
constexpr std::int32_t kMaxSide = 16384;

std::uint32_t U32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t U16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

bool Is(const std::uint8_t* p, const char* fourcc)
{
    return std::memcmp(p, fourcc, 4) == 0;
}

// One chunk inside its parent: the data lies in [data, data + size), wholly within the parent.
struct ChunkView
{
    const std::uint8_t* id = nullptr;
    std::uint64_t data = 0;
    std::uint32_t size = 0;
};

// Walks the chunks of [begin, end); a chunk that claims more than its parent holds ends the walk
// with a refusal. Chunks are padded to even sizes; the pad may be missing at the very end.
class ChunkWalk
{
public:
    ChunkWalk(const std::vector<std::uint8_t>& bytes, std::uint64_t begin, std::uint64_t end)
        : m_Bytes(bytes), m_Pos(begin), m_End(end)
    {
    }
    // False at the end or on a broken chunk (then Broken() is true).
    bool Next(ChunkView& chunk)
    {
        if (m_Broken || m_Pos >= m_End)
            return false;
        if (m_End - m_Pos < 8)
            return Fail();
        chunk.id = m_Bytes.data() + m_Pos;
        chunk.size = U32(chunk.id + 4);
        chunk.data = m_Pos + 8;
        // The check above guarantees 8 header bytes, so this subtraction cannot go below zero.
        // With m_End 100 and a header at 80, data starts at 88 and sizes up to 12 pass.
        if (chunk.size > m_End - chunk.data)
            return Fail();
        // An odd size skips one pad byte: 5 bytes at 20 put the next header at 26. If the last pad
        // is missing, m_Pos ends one past m_End, which Next treats as the end.
        m_Pos = chunk.data + chunk.size + (chunk.size & 1u);
        return true;
    }
    bool Broken() const { return m_Broken; }

private:
    bool Fail()
    {
        m_Broken = true;
        return false;
    }
    const std::vector<std::uint8_t>& m_Bytes;
    std::uint64_t m_Pos;
    std::uint64_t m_End;
    bool m_Broken = false;
};

// What Parse keeps of one stream until it has chosen the streams to play; `format` points into
// m_Bytes and stays null when the stream has no strf chunk.
struct StreamHeader
{
    std::uint32_t scale = 0;
    std::uint32_t rate = 0;
    std::uint32_t length = 0;
    const std::uint8_t* format = nullptr;
    std::uint32_t formatSize = 0;
};

// The stream number of an index or data chunk id ("00dc", "01wb"), -1 for others.
int StreamNumber(const std::uint8_t* id)
{
    if (id[0] < '0' || id[0] > '9' || id[1] < '0' || id[1] > '9')
        return -1;
    return (id[0] - '0') * 10 + (id[1] - '0');
}

} // namespace

bool AviFile::Open(std::vector<std::uint8_t> bytes)
{
    Close();
    m_Bytes = std::move(bytes);
    if (Parse())
    {
        m_Open = true;
        m_Error = AviError::None;
        return true;
    }
    // Parse may have filled some members before it failed. Close wipes them but leaves m_Error
    // alone, so the error is set separately.
    Close();
    m_Error = AviError::BadFormat;
    return false;
}

void AviFile::Close()
{
    m_Bytes.clear();
    m_Bytes.shrink_to_fit();
    m_Open = false;
    m_Width = m_Height = 0;
    m_Stride = 0;
    m_MsPerFrame = 0;
    m_Frames.clear();
    m_HasAudio = false;
    m_AudioFormat = {};
    m_AudioLength = 0;
    m_AudioChunks.clear();
}

bool AviFile::Parse()
{
    const std::uint8_t* b = m_Bytes.data();
    if (m_Bytes.size() < 12 || !Is(b, "RIFF") || !Is(b + 8, "AVI "))
        return false;
    // The RIFF size counts from byte 8, so a size of 4 gives 12, just past the "AVI " tag. Bytes
    // after riffEnd are ignored; a size beyond the data is refused.
    const std::uint64_t riffEnd = 8 + static_cast<std::uint64_t>(U32(b + 4));
    if (riffEnd > m_Bytes.size() || riffEnd < 12)
        return false;

    ChunkView hdrl, movi, idx1;
    bool haveHdrl = false, haveMovi = false, haveIdx1 = false;
    ChunkWalk top(m_Bytes, 12, riffEnd);
    for (ChunkView chunk; top.Next(chunk);)
    {
        const bool list = Is(chunk.id, "LIST") && chunk.size >= 4;
        if (list && !haveHdrl && Is(b + chunk.data, "hdrl"))
            hdrl = chunk, haveHdrl = true;
        else if (list && !haveMovi && Is(b + chunk.data, "movi"))
            movi = chunk, haveMovi = true;
        else if (!haveIdx1 && Is(chunk.id, "idx1"))
            idx1 = chunk, haveIdx1 = true;
    }
    if (top.Broken() || !haveHdrl || !haveMovi || !haveIdx1)
        return false;

    // The streams in file order; the first video and the first sound stream are played.
    int videoStream = -1, audioStream = -1, streams = 0;
    StreamHeader video, audio;
    ChunkWalk headers(m_Bytes, hdrl.data + 4, hdrl.data + hdrl.size);
    for (ChunkView chunk; headers.Next(chunk);)
    {
        if (!Is(chunk.id, "LIST") || chunk.size < 4 || !Is(b + chunk.data, "strl"))
            continue;
        // Streams of other types are numbered too, since the index ids count them all.
        const int number = streams++;
        const std::uint8_t* type = nullptr;
        StreamHeader header;
        ChunkWalk parts(m_Bytes, chunk.data + 4, chunk.data + chunk.size);
        for (ChunkView part; parts.Next(part);)
        {
            if (Is(part.id, "strh") && !type)
            {
                if (part.size < 36)
                    return false;
                type = b + part.data;
                header.scale = U32(b + part.data + 20);
                header.rate = U32(b + part.data + 24);
                header.length = U32(b + part.data + 32);
            }
            else if (Is(part.id, "strf") && !header.format)
            {
                header.format = b + part.data;
                header.formatSize = part.size;
            }
        }
        if (parts.Broken() || !type)
            return false;
        if (Is(type, "vids") && videoStream < 0)
            videoStream = number, video = header;
        else if (Is(type, "auds") && audioStream < 0)
            audioStream = number, audio = header;
    }
    if (headers.Broken() || videoStream < 0)
        return false;

    // Frames: an uncompressed bottom-up DIB of 24 bits, rows extended to a multiple of 4 bytes.
    if (!video.format || video.formatSize < 40 || video.scale == 0 || video.rate == 0 || video.length == 0)
        return false;
    // Read as signed, so a negative height, which marks a top-down DIB, is refused below.
    const auto width = static_cast<std::int32_t>(U32(video.format + 4));
    const auto height = static_cast<std::int32_t>(U32(video.format + 8));
    if (U16(video.format + 14) != 24 || U32(video.format + 16) != 0 || width <= 0 || height <= 0 ||
        width > kMaxSide || height > kMaxSide)
        return false;
    // Whole milliseconds, rounded down: scale 1001 and rate 30000 give 33. More than 1000 frames a
    // second would give 0 and is refused.
    const std::uint64_t ms = static_cast<std::uint64_t>(video.scale) * 1000u / video.rate;
    if (ms < 1 || ms > 0xFFFFFFFFu)
        return false;

    if (audioStream >= 0)
    {
        if (!audio.format || audio.formatSize < 16 || audio.scale == 0 || audio.rate == 0 || audio.length == 0)
            return false;
        AviAudioFormat format;
        format.channels = U16(audio.format + 2);
        format.sampleRate = U32(audio.format + 4);
        format.blockAlign = U16(audio.format + 12);
        format.bitsPerSample = U16(audio.format + 14);
        // Only PCM (tag 1) passes. The block size must match, such as 2 channels * 16 bits / 8 =
        // 4, which also rules out zero for the divisions further on.
        if (U16(audio.format) != 1 || (format.channels != 1 && format.channels != 2) ||
            (format.bitsPerSample != 8 && format.bitsPerSample != 16) || format.sampleRate == 0 ||
            format.blockAlign != format.channels * format.bitsPerSample / 8)
            return false;
        m_AudioFormat = format;
        m_HasAudio = true;
    }

    m_Width = width;
    m_Height = height;
    // Width 5 needs 15 bytes, and 15 + 3 with the low two bits cleared gives 16.
    m_Stride = (static_cast<std::uint64_t>(width) * 3u + 3u) & ~std::uint64_t{3};
    m_MsPerFrame = static_cast<std::uint32_t>(ms);
    const std::uint64_t frameBytes = m_Stride * static_cast<std::uint64_t>(height);

    // Index offsets count from the "movi" list type, or (some writers) from the file's start:
    // the first entry decides, and every entry must then name the chunk that stands there.
    if (idx1.size % 16 != 0)
        return false;
    const std::uint64_t moviType = movi.data;
    const std::uint64_t moviEnd = movi.data + movi.size;
    const std::uint32_t entries = idx1.size / 16;
    std::uint64_t base = moviType;
    if (entries > 0)
    {
        // Tries the first entry as an offset from the list type; if no chunk with its id stands
        // there, all offsets are taken from the file's start. The range is tested first so that
        // the id is read inside the list.
        const std::uint8_t* first = b + idx1.data;
        const std::uint64_t at = moviType + U32(first + 8);
        if (at + 8 > moviEnd || !Is(b + at, reinterpret_cast<const char*>(first)))
            base = 0;
    }
    for (std::uint32_t i = 0; i < entries; ++i)
    {
        const std::uint8_t* entry = b + idx1.data + static_cast<std::uint64_t>(i) * 16;
        const int number = StreamNumber(entry);
        if (number < 0 || (number != videoStream && number != audioStream))
            continue;
        const std::uint64_t at = base + U32(entry + 8);
        const std::uint32_t size = U32(entry + 12);
        // Bounds come first, since the comparisons read 8 bytes at `at`; the size test then cannot
        // go below zero.
        if (at < moviType + 4 || at + 8 > moviEnd || std::memcmp(b + at, entry, 4) != 0 || U32(b + at + 4) != size ||
            size > moviEnd - (at + 8))
            return false;
        if (number == videoStream)
        {
            // DecodeFrame reads frameBytes without checking, so a shorter chunk refuses the file;
            // surplus bytes are ignored.
            if (size < frameBytes)
                return false;
            m_Frames.push_back({at + 8, size, 0});
        }
        else
        {
            // A trailing part of a sample is dropped: 4410 bytes at 4 per sample make 1102
            // samples, 4408 bytes. Empty chunks are left out, so firstSample rises strictly and
            // without gaps, as ReadAudio's search needs.
            const std::uint32_t samples = size / m_AudioFormat.blockAlign;
            if (samples == 0)
                continue;
            m_AudioChunks.push_back({at + 8, samples * m_AudioFormat.blockAlign, m_AudioLength});
            m_AudioLength += samples;
        }
    }
    // The header's length caps the frames, though fewer may be indexed; with none, the file is
    // refused.
    if (m_Frames.size() > video.length)
        m_Frames.resize(video.length);
    return !m_Frames.empty();
}

// `bgra` must have room for width * height * 4 bytes; its rows are top-down without padding.
bool AviFile::DecodeFrame(std::uint32_t frame, std::uint8_t* bgra) const
{
    if (frame >= m_Frames.size())
        return false;
    const std::uint8_t* pixels = m_Bytes.data() + m_Frames[frame].offset;
    const auto width = static_cast<std::size_t>(m_Width);
    const auto height = static_cast<std::size_t>(m_Height);
    for (std::size_t y = 0; y < height; ++y)
    {
        const std::uint8_t* src = pixels + y * m_Stride;
        // Flips the picture: with height 3, stored row 0 goes to output row 2.
        std::uint8_t* dst = bgra + (height - 1 - y) * width * 4;
        for (std::size_t x = 0; x < width; ++x, src += 3, dst += 4)
        {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            dst[3] = 255;
        }
    }
    return true;
}

std::uint32_t AviFile::ReadAudio(std::uint64_t start, std::uint32_t maxSamples, std::uint32_t maxBytes,
                                 std::uint8_t* destination) const
{
    if (!m_HasAudio || start >= m_AudioLength)
        return 0;
    const std::uint32_t align = m_AudioFormat.blockAlign;
    // A sample here is one block of all channels. The byte limit rounds down, so 10 bytes at 4 per
    // block allow 2.
    std::uint64_t want = std::min<std::uint64_t>({maxSamples, maxBytes / align, m_AudioLength - start});
    // The chunk holding `start`: the last one starting at or before it.
    auto chunk = std::upper_bound(m_AudioChunks.begin(), m_AudioChunks.end(), start,
                                  [](std::uint64_t sample, const Chunk& c) { return sample < c.firstSample; });
    // upper_bound finds the first chunk that starts after `start`. The first chunk starts at 0, so
    // stepping back is valid: with starts 0, 100 and 250, sample 120 lands in the chunk at 100.
    --chunk;
    std::uint32_t copied = 0;
    for (; want > 0 && chunk != m_AudioChunks.end(); ++chunk)
    {
        // Non-zero only in the first chunk visited, 20 in that example, as later ones begin
        // exactly at start + copied.
        const std::uint64_t skip = start + copied - chunk->firstSample;
        const std::uint64_t inChunk = chunk->size / align - skip;
        const auto take = static_cast<std::uint32_t>(std::min(want, inChunk));
        std::memcpy(destination + static_cast<std::size_t>(copied) * align,
                    m_Bytes.data() + chunk->offset + skip * align, static_cast<std::size_t>(take) * align);
        copied += take;
        want -= take;
    }
    return copied;
}

} // namespace Keystone::Platform::Video
