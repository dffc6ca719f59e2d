/*
 * Plays small generated films through the video player and checks which frame is shown, how its
 * pixels are laid out, how sound is queued and how opening fails. Each test writes a film into a
 * temporary folder, mounts a file system over it, opens the player and calls Update with an image
 * buffer. Time moves only when a test changes the clock value the player reads, so frame choices
 * are exact. Update answers false while the film runs and true once it is over or was never
 * opened.
 */
#include "game/flow/VideoPlayer.h"

#include "engine/resources/FileSystem.h"
#include "platform/audio/AudioDevice.h"
#include "tests/support/AviWriter.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Keystone::Test
{

namespace Audio = Platform::Audio;

namespace
{

// A base folder holding the film the test makes, the file system over it, a hand-moved clock
// and a loopback sound device at the film's rate.
class VideoPlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Player.SetClock([this] { return m_Now; });
    }
    // The player is closed while the file system is still up. The pointer may be null, since a
    // test can take its file system down itself.
    void TearDown() override
    {
        m_Player.Close();
        if (m_Files)
            m_Files->onUninit();
    }
    void Install(const AviFilm& film)
    {
        const std::vector<std::uint8_t> bytes = MakeAvi(film);
        m_Folder.Write(std::string("base/") + VideoPlayer::kFilmName, std::string(bytes.begin(), bytes.end()));
    }
    void Mount()
    {
        m_Files = std::make_unique<FileSystem>(m_Folder.Str());
        m_Files->onInit();
    }
    // Four bytes for each pixel, sized from the open film, so it is called only after Open has
    // succeeded.
    std::vector<std::uint8_t> Image() const
    {
        return std::vector<std::uint8_t>(static_cast<std::size_t>(m_Player.GetWidth()) * m_Player.GetHeight() * 4, 0);
    }

    TempFolder m_Folder;
    std::unique_ptr<FileSystem> m_Files;
    // Starts away from zero, so frames come out right only if the player measures from the time of
    // opening.
    std::uint64_t m_Now = 1000;
    VideoPlayer m_Player;
};

} // namespace

// A frame lasts 40 ms, so a jump of 200 ms lands on frame 5 and the frames between are skipped,
// not caught up one by one.
TEST_F(VideoPlayerTest, AStallShowsTheFrameTheClockSaysIsDue)
{
    Install(PatternFilm(8, 6, 10, 0));
    Mount();
    ASSERT_TRUE(m_Player.Open());
    std::vector<std::uint8_t> image = Image();
    EXPECT_FALSE(m_Player.Update(image.data()));
    EXPECT_EQ(m_Player.GetFrame(), 0u);
    m_Now += 200;
    EXPECT_FALSE(m_Player.Update(image.data()));
    EXPECT_EQ(m_Player.GetFrame(), 5u);
    EXPECT_EQ(image[2], 5); // red holds the frame number
}

TEST_F(VideoPlayerTest, DrawsTheBottomUpFilmTopDownInBgra)
{
    Install(PatternFilm(7, 5, 2, 0));
    Mount();
    ASSERT_TRUE(m_Player.Open());
    ASSERT_EQ(m_Player.GetWidth(), 7);
    ASSERT_EQ(m_Player.GetHeight(), 5);
    std::vector<std::uint8_t> image = Image();
    // One frame further, so the red byte is expected to be 1 and not the 0 of a cleared buffer.
    m_Now += 40;
    ASSERT_FALSE(m_Player.Update(image.data()));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
        {
            // The film's row 0 is its lowest and ends up last in the image: for y = 0 the row is
            // 4, and the pixel at x = 2 starts at byte (4 * 7 + 2) * 4 = 120.
            const std::uint8_t* p = image.data() + ((4 - y) * 7 + x) * 4;
            EXPECT_EQ(p[0], x);
            EXPECT_EQ(p[1], y);
            EXPECT_EQ(p[2], 1);
            EXPECT_EQ(p[3], 255);
        }
}

// Ten frames of 40 ms last 400 ms: at 399 the last frame, number 9, still shows, and one
// millisecond later the film is over. A further Update on the closed player keeps answering true.
TEST_F(VideoPlayerTest, TheEndClosesThePlayerAndAnswersTrue)
{
    Install(PatternFilm(8, 6, 10, 0));
    Mount();
    ASSERT_TRUE(m_Player.Open());
    std::vector<std::uint8_t> image = Image();
    m_Now += 399;
    EXPECT_FALSE(m_Player.Update(image.data()));
    EXPECT_EQ(m_Player.GetFrame(), 9u);
    m_Now += 1;
    EXPECT_TRUE(m_Player.Update(image.data()));
    EXPECT_FALSE(m_Player.IsOpen());
    EXPECT_TRUE(m_Player.Update(image.data()));
    // Opening again starts from the beginning.
    ASSERT_TRUE(m_Player.Open());
    EXPECT_FALSE(m_Player.Update(image.data()));
    EXPECT_EQ(m_Player.GetFrame(), 0u);
}

// 10 x 4000 samples of 16-bit mono: 8191 samples fill a buffer of at most 16383 bytes.
TEST_F(VideoPlayerTest, KeepsAtMostFourSoundBuffersQueued)
{
    Install(PatternFilm(8, 6, 10, 4000));
    Mount();
    std::unique_ptr<Audio::Device> device = Audio::Device::OpenLoopback(8000, 1);
    ASSERT_NE(device, nullptr);
    m_Player.SetAudioOutput(device.get());
    ASSERT_TRUE(m_Player.Open());
    const Audio::SourceId source = m_Player.GetAudioSource();
    ASSERT_NE(source, 0u);
    std::vector<std::uint8_t> image = Image();
    // Each update adds one buffer until four are queued, and the last two add none. The clock
    // stands still throughout, so the picture stays on its first frame and the film cannot end.
    for (int update = 1; update <= 6; ++update)
    {
        ASSERT_FALSE(m_Player.Update(image.data()));
        EXPECT_EQ(m_Player.GetQueuedAudioBuffers(), std::min(update, 4)) << update;
        EXPECT_EQ(device->GetSourceInt(source, Audio::SourceInt::BuffersQueued), std::min(update, 4)) << update;
    }
    EXPECT_EQ(device->GetSourceState(source), Audio::SourceState::Playing);

    // Two buffers played make room for the rest: 40000 samples are five buffers in all.
    std::vector<std::int16_t> out(8191 * 2 + 16);
    ASSERT_TRUE(device->RenderSamples(out.data(), static_cast<int>(out.size())));
    bool heard = false;
    for (std::int16_t s : out)
        heard = heard || s != 0;
    EXPECT_TRUE(heard);
    for (int update = 0; update < 4; ++update)
    {
        ASSERT_FALSE(m_Player.Update(image.data()));
        EXPECT_LE(device->GetSourceInt(source, Audio::SourceInt::BuffersQueued), 4);
    }
    // Five buffers less the two played leave three; the fifth holds the remaining 40000 - 4 * 8191
    // = 7236 samples.
    EXPECT_EQ(device->GetSourceInt(source, Audio::SourceInt::BuffersQueued), 3);
    // Closed here because the device is local to this test and is gone by the time TearDown closes
    // the player again.
    m_Player.Close();
    EXPECT_EQ(m_Player.GetAudioSource(), 0u);
    EXPECT_EQ(device->GetError(), Audio::Error::None);
}

// The film does carry sound, but with no output set no source is made, and its ID stays 0.
TEST_F(VideoPlayerTest, WithoutAnOutputTheFilmPlaysSilently)
{
    Install(PatternFilm(8, 6, 3, 100));
    Mount();
    ASSERT_TRUE(m_Player.Open());
    std::vector<std::uint8_t> image = Image();
    EXPECT_FALSE(m_Player.Update(image.data()));
    EXPECT_EQ(m_Player.GetAudioSource(), 0u);
}

TEST_F(VideoPlayerTest, RefusesAMissingOr16BitFilmWithItsLine)
{
    struct Case
    {
        const char* name;
        bool install;
        std::uint16_t bits;
        const char* line;
    };
    // The missing film has to come first: the folder is kept between the cases, so a film once
    // installed would be found by the next.
    const Case cases[] = {
        {"missing", false, 24, "VideoPlayeR: AVIERR_FILEOPEN\n"},
        {"16-bit", true, 16, "VideoPlayeR: BAD AVIERR_BADFORMAT\n"},
    };
    for (const Case& c : cases)
    {
        if (c.install)
        {
            AviFilm film = PatternFilm(8, 6, 2, 0);
            film.bitsPerPixel = c.bits;
            Install(film);
        }
        Mount();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(m_Player.Open()) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.name;
        EXPECT_FALSE(m_Player.IsOpen()) << c.name;
        std::uint8_t pixel[4] = {};
        EXPECT_TRUE(m_Player.Update(pixel)) << c.name;
        // Each case mounts its own file system, so this one is shut down before it is replaced;
        // TearDown then finds none left.
        m_Files->onUninit();
        m_Files.reset();
    }
}

} // namespace Keystone::Test
