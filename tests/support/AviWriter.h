// Films made by the tests: RIFF "AVI " files with one video stream of uncompressed DIB frames
// and, optionally, one PCM sound stream, each data chunk listed in "idx1". Header only, so
// that the fuzz seeds and benchmarks can use it without the test support library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// GCC 12 takes the growth of a vector that may be empty for an overflow once these are inlined
// into an optimised build (the benchmarks).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif

namespace Keystone::Test
{

struct AviFilm
{
    std::int32_t width = 8;
    std::int32_t height = 6;
    std::uint16_t bitsPerPixel = 24;
    std::uint32_t scale = 1;
    std::uint32_t rate = 25;
    // The video stream's length in frames; 0 writes the number of frames.
    std::uint32_t length = 0;
    // Raw DIB pixels of each frame, bottom-up rows at the DIB stride.
    std::vector<std::vector<std::uint8_t>> frames;

    bool audio = false;
    std::uint16_t channels = 1;
    std::uint16_t bitsPerSample = 16;
    std::uint32_t sampleRate = 8000;
    std::uint16_t audioFormatTag = 1;
    std::vector<std::vector<std::uint8_t>> audioChunks;
    // Index offsets from the file's start, as some writers give them, in place of from "movi".
    bool absoluteIndex = false;
};

// Bytes of one DIB row: width x bits / 8 extended to a multiple of 4.
inline std::size_t AviStride(std::int32_t width, std::uint16_t bits)
{
    return (static_cast<std::size_t>(width) * bits / 8 + 3) & ~std::size_t{3};
}

// A 24-bit frame whose source pixel (x, y) (y counted from the bottom row) holds B = x, G = y,
// R = frame; the row padding is filled with 0xEE, which must never show.
inline std::vector<std::uint8_t> AviPatternFrame(std::int32_t width, std::int32_t height, int frame)
{
    const std::size_t stride = AviStride(width, 24);
    std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(height), 0xEE);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
        {
            std::uint8_t* p = pixels.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 3;
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(frame);
        }
    return pixels;
}

namespace AviDetail
{
inline void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void Put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void PutId(std::vector<std::uint8_t>& out, const char* id)
{
    out.insert(out.end(), id, id + 4);
}
inline void PutChunk(std::vector<std::uint8_t>& out, const char* id, const std::vector<std::uint8_t>& data)
{
    PutId(out, id);
    Put32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1u)
        out.push_back(0);
}
inline std::vector<std::uint8_t> List(const char* type, const std::vector<std::uint8_t>& body)
{
    std::vector<std::uint8_t> data;
    PutId(data, type);
    data.insert(data.end(), body.begin(), body.end());
    return data;
}
inline std::vector<std::uint8_t> StreamHeader(const char* type, std::uint32_t scale, std::uint32_t rate,
                                              std::uint32_t length, std::int32_t w, std::int32_t h)
{
    std::vector<std::uint8_t> s;
    PutId(s, type);
    Put32(s, 0); // handler
    Put32(s, 0); // flags
    Put32(s, 0); // priority, language
    Put32(s, 0); // initial frames
    Put32(s, scale);
    Put32(s, rate);
    Put32(s, 0); // start
    Put32(s, length);
    Put32(s, 0); // suggested buffer size
    Put32(s, 0xFFFFFFFFu);
    Put32(s, 0); // sample size
    Put16(s, 0);
    Put16(s, 0);
    Put16(s, static_cast<std::uint16_t>(w));
    Put16(s, static_cast<std::uint16_t>(h));
    return s;
}
} // namespace AviDetail

inline std::vector<std::uint8_t> MakeAvi(const AviFilm& film)
{
    using namespace AviDetail;
    const std::uint32_t length = film.length != 0 ? film.length : static_cast<std::uint32_t>(film.frames.size());

    std::vector<std::uint8_t> avih(56, 0);
    std::vector<std::uint8_t> hdrl;
    PutChunk(hdrl, "avih", avih);

    std::vector<std::uint8_t> strl;
    PutChunk(strl, "strh", StreamHeader("vids", film.scale, film.rate, length, film.width, film.height));
    std::vector<std::uint8_t> bih;
    Put32(bih, 40);
    Put32(bih, static_cast<std::uint32_t>(film.width));
    Put32(bih, static_cast<std::uint32_t>(film.height));
    Put16(bih, 1);
    Put16(bih, film.bitsPerPixel);
    for (int i = 0; i < 6; ++i)
        Put32(bih, 0);
    PutChunk(strl, "strf", bih);
    PutChunk(hdrl, "LIST", List("strl", strl));

    if (film.audio)
    {
        std::uint32_t samples = 0;
        const std::uint16_t align = static_cast<std::uint16_t>(film.channels * film.bitsPerSample / 8);
        for (const auto& chunk : film.audioChunks)
            samples += static_cast<std::uint32_t>(chunk.size() / (align ? align : 1));
        std::vector<std::uint8_t> astrl;
        PutChunk(astrl, "strh", StreamHeader("auds", 1, film.sampleRate, samples ? samples : 1, 0, 0));
        std::vector<std::uint8_t> wfx;
        Put16(wfx, film.audioFormatTag);
        Put16(wfx, film.channels);
        Put32(wfx, film.sampleRate);
        Put32(wfx, film.sampleRate * align);
        Put16(wfx, align);
        Put16(wfx, film.bitsPerSample);
        Put16(wfx, 0);
        PutChunk(astrl, "strf", wfx);
        PutChunk(hdrl, "LIST", List("strl", astrl));
    }

    // Data chunks, one sound chunk after each frame while they last; offsets count from "movi".
    std::vector<std::uint8_t> movi;
    std::vector<std::uint8_t> index;
    auto add = [&](const char* id, const std::vector<std::uint8_t>& data) {
        PutId(index, id);
        Put32(index, 0x10);
        Put32(index, static_cast<std::uint32_t>(movi.size() + 4));
        Put32(index, static_cast<std::uint32_t>(data.size()));
        PutChunk(movi, id, data);
    };
    for (std::size_t i = 0; i < film.frames.size() || (film.audio && i < film.audioChunks.size()); ++i)
    {
        if (i < film.frames.size())
            add("00db", film.frames[i]);
        if (film.audio && i < film.audioChunks.size())
            add("01wb", film.audioChunks[i]);
    }

    std::vector<std::uint8_t> riff;
    PutId(riff, "AVI ");
    PutChunk(riff, "LIST", List("hdrl", hdrl));
    if (film.absoluteIndex)
    {
        // "RIFF", its size, then the list header before the "movi" type.
        const std::uint32_t moviType = static_cast<std::uint32_t>(8 + riff.size() + 8);
        for (std::size_t entry = 0; entry + 16 <= index.size(); entry += 16)
        {
            std::uint32_t offset = 0;
            for (int i = 0; i < 4; ++i)
                offset |= static_cast<std::uint32_t>(index[entry + 8 + i]) << (8 * i);
            offset += moviType;
            for (int i = 0; i < 4; ++i)
                index[entry + 8 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
        }
    }
    PutChunk(riff, "LIST", List("movi", movi));
    PutChunk(riff, "idx1", index);

    std::vector<std::uint8_t> file;
    PutChunk(file, "RIFF", riff);
    return file;
}

// An 8 x 6 film of `frames` pattern frames at 25 per second, with 16-bit mono sound at 8000 Hz
// in one chunk per frame when `samplesPerFrame` is not 0 (sample i of the film holds i).
inline AviFilm PatternFilm(std::int32_t width, std::int32_t height, int frames, std::uint32_t samplesPerFrame)
{
    AviFilm film;
    film.width = width;
    film.height = height;
    for (int i = 0; i < frames; ++i)
        film.frames.push_back(AviPatternFrame(width, height, i));
    film.audio = samplesPerFrame != 0;
    std::uint32_t sample = 0;
    for (int i = 0; film.audio && i < frames; ++i)
    {
        std::vector<std::uint8_t> chunk;
        for (std::uint32_t s = 0; s < samplesPerFrame; ++s, ++sample)
            AviDetail::Put16(chunk, static_cast<std::uint16_t>(sample));
        film.audioChunks.push_back(chunk);
    }
    return film;
}

} // namespace Keystone::Test

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
