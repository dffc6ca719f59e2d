// The intro film: one 1280 x 720 frame from the film's bytes into the top-down BGRA image the
// menu shows, the frame looked up in the index as the player does, against a plain conversion
// of the same 24-bit pixels to 32 bits. The film plays at 25 frames a second beside the menu,
// so a frame must stay a small part of the 40 ms it is shown for.
#include "bench/support/BenchSupport.h"

#include "platform/video/AviFile.h"
#include "tests/support/AviWriter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

constexpr std::int32_t kWidth = 1280;
constexpr std::int32_t kHeight = 720;
constexpr int kFrames = 4;

struct Film
{
    Keystone::Test::AviFilm made;
    Keystone::Platform::Video::AviFile avi;
};

Film& GetFilm()
{
    static Film* film = []
    {
        auto* f = new Film;
        f->made = Keystone::Test::PatternFilm(kWidth, kHeight, kFrames, 0);
        if (!f->avi.Open(Keystone::Test::MakeAvi(f->made)))
            std::abort();
        return f;
    }();
    return *film;
}

// The least a conversion can do: each 24-bit pixel widened to 32 bits in source order.
void PlainConvert(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels)
{
    for (std::size_t i = 0; i < pixels; ++i, src += 3, dst += 4)
    {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 255;
    }
}

void FrameAgainstPlainConversion(benchmark::State& state)
{
    Film& film = GetFilm();
    const std::size_t pixels = std::size_t(kWidth) * kHeight;
    std::vector<std::uint8_t> ours(pixels * 4), plain(pixels * 4);
    std::uint32_t frame = 0;
    auto decode = [&]
    {
        film.avi.DecodeFrame(frame, ours.data());
        benchmark::DoNotOptimize(ours.data());
    };
    auto baseline = [&]
    {
        PlainConvert(film.made.frames[frame].data(), plain.data(), pixels);
        benchmark::DoNotOptimize(plain.data());
    };
    KeystoneBench::MeasurePair(state,
                               [&]
                               {
                                   decode();
                                   frame = (frame + 1) % kFrames;
                               },
                               baseline);
    // The bottom source row is the image's top row; both carry the same pixels.
    if (ours[0] != plain[0] || ours[pixels * 4 - 1] != 255)
        state.SkipWithError("the conversions disagree");
}

void FrameAlone(benchmark::State& state)
{
    Film& film = GetFilm();
    std::vector<std::uint8_t> image(std::size_t(kWidth) * kHeight * 4);
    std::uint32_t frame = 0;
    for (auto _ : state)
    {
        film.avi.DecodeFrame(frame, image.data());
        benchmark::DoNotOptimize(image.data());
        frame = (frame + 1) % kFrames;
    }
}

BENCHMARK(FrameAgainstPlainConversion)->UseManualTime()->Repetitions(7)->Unit(benchmark::kMicrosecond);
BENCHMARK(FrameAlone)->Repetitions(7)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.budgets = {{"1280 x 720 film frame into BGRA", "FrameAlone", 2.0}},
         .counters = {{"film frame / plain 24-to-32-bit loop", "FrameAgainstPlainConversion", "ratio", 1.5}}});
}
