// The demo's intro film: the committed file is exactly what the film tool makes today, and the
// game's film reader plays it (its size, frames, timing and sound).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/video/AviFile.h"
#include "tools/film/FilmTool.h"

namespace Keystone::Test
{
namespace
{

namespace fs = std::filesystem;

// The source tree's root, two levels above the test data folder.
const fs::path kFilmSource = fs::path(KS_TEST_DATA_DIR) / ".." / "..";

// A file that cannot be opened gives an empty vector, so the comparison fails instead of the read.
std::vector<std::uint8_t> ReadFilmFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(FilmTool, TheShippedIntroFilmIsTheToolsOutput)
{
    const std::vector<std::uint8_t> shipped =
        ReadFilmFile(kFilmSource / "data" / "base" / "gui" / "Videos" / "Velto Intro.avi");
    const std::vector<std::uint8_t> made = FilmTool::MakeDemoFilm();
    // Compared inside EXPECT_TRUE so that a mismatch prints the advice and not thousands of bytes.
    EXPECT_TRUE(shipped == made) << "the intro film differs; run tools/make-demo-film.sh";
    EXPECT_LT(made.size(), 50u * 1024u);
}

TEST(FilmTool, TheReaderPlaysTheFilmFrameByFrameWithItsTone)
{
    Platform::Video::AviFile film;
    ASSERT_TRUE(film.Open(FilmTool::MakeDemoFilm()));
    ASSERT_EQ(film.GetWidth(), FilmTool::kDemoFilmWidth);
    ASSERT_EQ(film.GetHeight(), FilmTool::kDemoFilmHeight);
    EXPECT_EQ(film.GetFrameCount(), static_cast<std::uint32_t>(FilmTool::kDemoFilmFrames));
    // Whole milliseconds, rounded down: 12 frames a second, for example, would give 83.
    EXPECT_EQ(film.GetMsPerFrame(), 1000u / FilmTool::kDemoFilmFps);
    ASSERT_TRUE(film.HasAudio());
    EXPECT_EQ(film.GetAudioFormat().bitsPerSample, 8);
    EXPECT_EQ(film.GetAudioLength(), 8000u);

    std::vector<std::uint8_t> image(static_cast<std::size_t>(film.GetWidth()) * film.GetHeight() * 4);
    // Goes from the first frame straight to the last, so the reader must decode a frame without
    // being asked for those between.
    for (int frame : {0, FilmTool::kDemoFilmFrames - 1})
    {
        ASSERT_TRUE(film.DecodeFrame(static_cast<std::uint32_t>(frame), image.data()));
        // Points off the diagonal show up swapped axes or rows stored upside down, which a check
        // of the corner alone could miss.
        for (auto [x, y] : {std::pair{0, 0}, std::pair{47, 26}, std::pair{20, 3}})
        {
            std::uint8_t bgr[3] = {};
            FilmTool::DemoFilmPixel(frame, x, y, bgr);
            // Four bytes a pixel, rows from the top with no padding: in a picture 48 wide, point
            // 20, 3 would start at byte (3 * 48 + 20) * 4 = 656.
            const std::uint8_t* pixel = image.data() + (static_cast<std::size_t>(y) * film.GetWidth() + x) * 4;
            EXPECT_EQ(pixel[0], bgr[0]) << frame << ": " << x << ", " << y;
            EXPECT_EQ(pixel[1], bgr[1]);
            EXPECT_EQ(pixel[2], bgr[2]);
            // DemoFilmPixel gives three colour bytes; the fourth is the reader's own and must be
            // opaque.
            EXPECT_EQ(pixel[3], 255);
        }
    }
}

} // namespace
} // namespace Keystone::Test
