/*
 * Builds small films in memory with PatternFilm, turns them into file bytes with MakeAvi, and
 * checks what AviFile reports after opening them. The films carry their own answers: a pixel's
 * blue, green and red bytes are expected to be its x, its y and its frame number, and a sound
 * sample its own index, so a wrong row, frame or offset shows up as a wrong number. The refusal
 * table spoils the film before writing or the bytes afterwards, and expects a closed reader with
 * BadFormat.
 */
#include "platform/video/AviFile.h"

#include "tests/support/AviWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace Keystone::Test
{

using Platform::Video::AviError;
using Platform::Video::AviFile;

namespace
{

// Sizes the buffer at four bytes a pixel with no row padding, so 7 x 5 takes 140 bytes. The size
// comes from the reader, so Open must have succeeded first.
std::vector<std::uint8_t> Decode(const AviFile& avi, std::uint32_t frame)
{
    std::vector<std::uint8_t> image(static_cast<std::size_t>(avi.GetWidth()) * avi.GetHeight() * 4, 0);
    EXPECT_TRUE(avi.DecodeFrame(frame, image.data()));
    return image;
}

// Where the first index entry's offset field sits.
std::size_t FirstIndexEntry(const std::vector<std::uint8_t>& bytes)
{
    // The search runs from the end because frame or sound data earlier in the file could hold the
    // same four letters. The result skips the tag and its four-byte size, and so is the start of
    // the first 16-byte entry, with the offset 8 bytes in and the size 12.
    for (std::size_t i = bytes.size() - 8; i > 0; --i)
        if (std::memcmp(bytes.data() + i, "idx1", 4) == 0)
            return i + 8;
    return 0;
}

} // namespace

// Odd widths leave padding at the end of each row, which must be stepped over, not shown.
TEST(AviFile, MapsBottomUpRowsAtTheStrideToTopDownBgra)
{
    // At three bytes a pixel, 8 pixels fill a 24-byte row exactly, while 7 take 21 bytes and are
    // padded to 24.
    for (std::int32_t width : {8, 7})
    {
        const std::int32_t height = width == 8 ? 6 : 5;
        AviFile avi;
        ASSERT_TRUE(avi.Open(MakeAvi(PatternFilm(width, height, 3, 0)))) << width;
        EXPECT_EQ(avi.GetWidth(), width);
        EXPECT_EQ(avi.GetHeight(), height);
        EXPECT_EQ(avi.GetFrameCount(), 3u);
        EXPECT_EQ(avi.GetMsPerFrame(), 40u);
        EXPECT_FALSE(avi.HasAudio());
        const std::vector<std::uint8_t> image = Decode(avi, 2);
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < width; ++x)
            {
                // y counts rows from the bottom, as the file stores them: with height 6, y = 0 is
                // looked up in output row 5.
                const std::uint8_t* p = image.data() + (static_cast<std::size_t>(height - 1 - y) * width + x) * 4;
                ASSERT_EQ(p[0], x) << width << " " << x << "," << y;
                ASSERT_EQ(p[1], y) << width << " " << x << "," << y;
                ASSERT_EQ(p[2], 2);
                ASSERT_EQ(p[3], 255);
            }
        std::vector<std::uint8_t> past(image.size());
        EXPECT_FALSE(avi.DecodeFrame(3, past.data()));
    }
}

TEST(AviFile, ReadsPcmAcrossChunksInWholeSamples)
{
    AviFile avi;
    ASSERT_TRUE(avi.Open(MakeAvi(PatternFilm(8, 6, 4, 100))));
    ASSERT_TRUE(avi.HasAudio());
    EXPECT_EQ(avi.GetAudioFormat().channels, 1);
    EXPECT_EQ(avi.GetAudioFormat().bitsPerSample, 16);
    EXPECT_EQ(avi.GetAudioFormat().sampleRate, 8000u);
    // Lengths count samples, not bytes: 4 frames with 100 samples each.
    EXPECT_EQ(avi.GetAudioLength(), 400u);

    std::vector<std::uint8_t> out(1000, 0);
    // 150 samples from 70 on cross two chunk borders; the byte limit cuts an odd count to whole samples.
    EXPECT_EQ(avi.ReadAudio(70, 150, 1000, out.data()), 150u);
    for (int i = 0; i < 150; ++i)
        ASSERT_EQ(out[i * 2] | out[i * 2 + 1] << 8, 70 + i);
    // 11 bytes have room for only five 16-bit samples.
    EXPECT_EQ(avi.ReadAudio(0, 1000, 11, out.data()), 5u);
    EXPECT_EQ(avi.ReadAudio(390, 1000, 1000, out.data()), 10u);
    EXPECT_EQ(avi.ReadAudio(400, 1000, 1000, out.data()), 0u);
}

TEST(AviFile, RefusesWhatItCannotPlayOrWhatLiesOutsideTheFile)
{
    // film runs before MakeAvi and bytes after it; an empty function skips that stage.
    struct Case
    {
        const char* name;
        std::function<void(AviFilm&)> film;
        std::function<void(std::vector<std::uint8_t>&)> bytes;
    };
    const Case cases[] = {
        {"16-bit frames", [](AviFilm& f) { f.bitsPerPixel = 16; }, {}},
        {"zero rate", [](AviFilm& f) { f.rate = 0; }, {}},
        {"zero scale", [](AviFilm& f) { f.scale = 0; }, {}},
        {"over 1000 frames a second", [](AviFilm& f) { f.rate = 1001; }, {}},
        {"compressed sound", [](AviFilm& f) { f.audioFormatTag = 2; }, {}},
        {"24-bit sound", [](AviFilm& f) { f.bitsPerSample = 24; }, {}},
        {"no frames", [](AviFilm& f) { f.frames.clear(); f.length = 3; }, {}},
        {"a short frame", [](AviFilm& f) { f.frames[1].pop_back(); }, {}},
        {"cut file", {}, [](std::vector<std::uint8_t>& b) { b.resize(b.size() - 20); }},
        {"not RIFF", {}, [](std::vector<std::uint8_t>& b) { b[0] = 'X'; }},
        {"index past the list",
         {},
         [](std::vector<std::uint8_t>& b) {
             const std::size_t e = FirstIndexEntry(b);
             // Sets the top byte of the second entry's little-endian offset, which puts it at
             // 0x7F000000 or beyond.
             b[e + 8 + 16 + 3] = 0x7F;
         }},
        {"index size wrong",
         {},
         [](std::vector<std::uint8_t>& b) {
             const std::size_t e = FirstIndexEntry(b);
             // Changes the first entry's size by one, so it disagrees with the chunk it points to.
             b[e + 12] ^= 1;
         }},
        {"index to the wrong chunk",
         {},
         [](std::vector<std::uint8_t>& b) {
             const std::size_t e = FirstIndexEntry(b);
             b[e + 16 + 8] += 4;
         }},
    };
    for (const Case& c : cases)
    {
        AviFilm film = PatternFilm(8, 6, 3, 50);
        if (c.film)
            c.film(film);
        std::vector<std::uint8_t> bytes = MakeAvi(film);
        if (c.bytes)
            c.bytes(bytes);
        AviFile avi;
        EXPECT_FALSE(avi.Open(bytes)) << c.name;
        EXPECT_EQ(avi.GetError(), AviError::BadFormat) << c.name;
        EXPECT_FALSE(avi.IsOpen()) << c.name;
        EXPECT_EQ(avi.GetFrameCount(), 0u) << c.name;
    }
    AviFile avi;
    EXPECT_FALSE(avi.Open({}));
}

// Some writers count index offsets from the file's start; the chunks found there are the same.
TEST(AviFile, ReadsAnIndexOfFileOffsets)
{
    AviFilm film = PatternFilm(7, 5, 3, 20);
    film.absoluteIndex = true;
    AviFile avi;
    ASSERT_TRUE(avi.Open(MakeAvi(film)));
    EXPECT_EQ(avi.GetFrameCount(), 3u);
    EXPECT_EQ(avi.GetAudioLength(), 60u);
    EXPECT_EQ(Decode(avi, 1)[2], 1);
    std::vector<std::uint8_t> out(8);
    // Sample 41 is the second one of the third chunk (40 to 59), so the read depends on a later
    // index entry.
    ASSERT_EQ(avi.ReadAudio(41, 1, 8, out.data()), 1u);
    EXPECT_EQ(out[0], 41);
}

// A length below the index's frames plays only that many; a film without sound stays silent.
TEST(AviFile, PlaysTheStreamLengthAndNoMore)
{
    AviFilm film = PatternFilm(8, 6, 5, 0);
    film.length = 2;
    AviFile avi;
    ASSERT_TRUE(avi.Open(MakeAvi(film)));
    EXPECT_EQ(avi.GetFrameCount(), 2u);
    std::uint8_t out[8];
    EXPECT_EQ(avi.ReadAudio(0, 4, 8, out), 0u);
}

} // namespace Keystone::Test
