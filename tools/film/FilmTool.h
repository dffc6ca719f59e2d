// The demo's intro film, made from code rather than kept as an authored file: 48 x 27 pixels,
// ten frames at ten a second of a colour wash with a bar sweeping across, and an 8-bit mono tone
// at 8000 Hz, one sound chunk per frame. Uncompressed, so the committed file stays small (under
// 50 KB) and the game's own reader plays it.
#pragma once

#include <cstdint>
#include <vector>

namespace Keystone::FilmTool
{

constexpr std::int32_t kDemoFilmWidth = 48;
constexpr std::int32_t kDemoFilmHeight = 27;
constexpr int kDemoFilmFrames = 10;
constexpr std::uint32_t kDemoFilmFps = 10;

// The colour (B, G, R) of the demo film's pixel (x, y), y counted from the top row.
void DemoFilmPixel(int frame, std::int32_t x, std::int32_t y, std::uint8_t bgr[3]);

// The whole film file, the same bytes on every run.
std::vector<std::uint8_t> MakeDemoFilm();

} // namespace Keystone::FilmTool
