// Image decoding and block compression: PNG through our loader against libpng's own simplified
// reader, DDS through our loader against a plain copy of its payload, and BC1 encoding in
// megapixels per second. Ends with the ratios of ours to each baseline.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "engine/render/image/ImageLoaders.h"

namespace
{

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kSide = 512;

Bytes Pattern(uint32_t w, uint32_t h, uint32_t channels)
{
    Bytes pixels(size_t(w) * h * channels);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < channels; ++c)
                pixels[(size_t(y) * w + x) * channels + c] = static_cast<uint8_t>((x * (c + 1) + y * 3) ^ (x >> 3));
    return pixels;
}

const Bytes& PngFile()
{
    static const Bytes file = [] {
        png_image image;
        std::memset(&image, 0, sizeof(image));
        image.version = PNG_IMAGE_VERSION;
        image.width = kSide;
        image.height = kSide;
        image.format = PNG_FORMAT_RGBA;
        const Bytes pixels = Pattern(kSide, kSide, 4);
        png_alloc_size_t size = 0;
        png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
        Bytes out(size);
        png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
        out.resize(size);
        return out;
    }();
    return file;
}

const Bytes& DdsFile()
{
    static const Bytes file = [] {
        const uint32_t payload = Keystone::TextureImage::GetDataSize(kSide, kSide, 1, Keystone::PF_DXT5, 0, 10);
        Bytes out(128 + payload, 0);
        auto put = [&](size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
        std::memcpy(out.data(), "DDS ", 4);
        put(4, 124);
        put(8, 0x1007 | 0x20000);
        put(12, kSide);
        put(16, kSide);
        put(28, 10);
        put(80, 0x4);
        std::memcpy(&out[84], "DXT5", 4);
        return out;
    }();
    return file;
}

void PngLoader(benchmark::State& state)
{
    Keystone::ImageLoaderPNG loader;
    const Bytes& file = PngFile();
    for (auto _ : state)
    {
        Keystone::Image* image = loader.Load(file.data(), static_cast<uint32_t>(file.size()));
        benchmark::DoNotOptimize(image->GetPixels());
        image->Delete();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}
BENCHMARK(PngLoader)->Repetitions(KeystoneBench::kMinRepetitions);

void PngLibpng(benchmark::State& state)
{
    const Bytes& file = PngFile();
    Bytes pixels(size_t(kSide) * kSide * 4);
    for (auto _ : state)
    {
        png_image image;
        std::memset(&image, 0, sizeof(image));
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, file.data(), file.size());
        image.format = PNG_FORMAT_RGBA;
        png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}
BENCHMARK(PngLibpng)->Repetitions(KeystoneBench::kMinRepetitions);

void DdsLoader(benchmark::State& state)
{
    Keystone::ImageLoaderDDS loader;
    const Bytes& file = DdsFile();
    for (auto _ : state)
    {
        Keystone::TextureImage* image = loader.LoadTexture(file.data(), static_cast<uint32_t>(file.size()), true);
        benchmark::DoNotOptimize(image->GetData());
        image->Delete();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size() - 128));
}
BENCHMARK(DdsLoader)->Repetitions(KeystoneBench::kMinRepetitions);

void DdsMemcpy(benchmark::State& state)
{
    const Bytes& file = DdsFile();
    for (auto _ : state)
    {
        // The least a loader can do: a fresh buffer and one copy of the payload.
        auto* copy = static_cast<uint8_t*>(std::malloc(file.size() - 128));
        std::memcpy(copy, file.data() + 128, file.size() - 128);
        benchmark::DoNotOptimize(copy);
        std::free(copy);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size() - 128));
}
BENCHMARK(DdsMemcpy)->Repetitions(KeystoneBench::kMinRepetitions);

void Bc1Encode(benchmark::State& state)
{
    const Bytes pixels = Pattern(kSide, kSide, 4);
    Bytes out(Keystone::TextureImage::GetDataSize(kSide, kSide, 1, Keystone::PF_DXT1, 0, 1));
    for (auto _ : state)
    {
        Keystone::TextureImage::ReformatBuffer(Keystone::PF_BGRA, Keystone::PF_DXT1, kSide, kSide, pixels.data(),
                                               out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(state.iterations()) * kSide * kSide / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(Bc1Encode);

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.ratios = {
             {"PNG decode, loader / libpng", "PngLoader", "PngLibpng", 1.5},
             {"DDS decode, loader / payload copy", "DdsLoader", "DdsMemcpy", 2.0},
         }});
}
