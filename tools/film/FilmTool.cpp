#include "tools/film/FilmTool.h"

#include <cmath>

#include "tests/support/AviWriter.h"

namespace Keystone::FilmTool
{

namespace
{

constexpr std::uint32_t kDemoToneRate = 8000;
constexpr int kDemoToneHz = 220;

} // namespace

void DemoFilmPixel(int frame, std::int32_t x, std::int32_t y, std::uint8_t bgr[3])
{
    // A wash from warm to cool over the film, brighter towards the top, and a white bar moving
    // right by one tenth of the width a frame, so each frame tells itself apart.
    const int barLeft = frame * kDemoFilmWidth / kDemoFilmFrames;
    if (x >= barLeft && x < barLeft + kDemoFilmWidth / kDemoFilmFrames)
    {
        bgr[0] = bgr[1] = bgr[2] = 255;
        return;
    }
    const int shade = 255 - y * 4;
    bgr[0] = static_cast<std::uint8_t>(frame * 25 * shade / 255);
    bgr[1] = static_cast<std::uint8_t>(x * 4);
    bgr[2] = static_cast<std::uint8_t>((250 - frame * 25) * shade / 255);
}

std::vector<std::uint8_t> MakeDemoFilm()
{
    Test::AviFilm film;
    film.width = kDemoFilmWidth;
    film.height = kDemoFilmHeight;
    film.rate = kDemoFilmFps;
    const std::size_t stride = Test::AviStride(kDemoFilmWidth, 24);
    for (int frame = 0; frame < kDemoFilmFrames; ++frame)
    {
        // DIB rows are stored bottom-up.
        std::vector<std::uint8_t> pixels(stride * kDemoFilmHeight, 0);
        for (std::int32_t y = 0; y < kDemoFilmHeight; ++y)
            for (std::int32_t x = 0; x < kDemoFilmWidth; ++x)
                DemoFilmPixel(frame, x, y,
                              pixels.data() + static_cast<std::size_t>(kDemoFilmHeight - 1 - y) * stride +
                                  static_cast<std::size_t>(x) * 3);
        film.frames.push_back(std::move(pixels));
    }
    film.audio = true;
    film.channels = 1;
    film.bitsPerSample = 8;
    film.sampleRate = kDemoToneRate;
    const std::uint32_t samplesPerFrame = kDemoToneRate / kDemoFilmFps;
    std::uint32_t sample = 0;
    for (int frame = 0; frame < kDemoFilmFrames; ++frame)
    {
        std::vector<std::uint8_t> chunk(samplesPerFrame);
        for (std::uint8_t& value : chunk)
        {
            // Rounded to whole steps so that every build writes the same bytes.
            const double wave = std::sin(2.0 * 3.141592653589793 * kDemoToneHz * sample++ / kDemoToneRate);
            value = static_cast<std::uint8_t>(128 + static_cast<int>(std::lround(wave * 40.0)));
        }
        film.audioChunks.push_back(std::move(chunk));
    }
    return Test::MakeAvi(film);
}

} // namespace Keystone::FilmTool
