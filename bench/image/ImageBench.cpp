// Image decoding and block compression: PNG through our loader against libpng's own simplified
// reader, DDS through our loader against a plain copy of its payload, and BC1 encoding in
// megapixels per second. Ends with the ratios of ours to each baseline, both sides of each timed
// one after the other in every iteration.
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

// One decode through our loader; the bytes of the image it made.
size_t DecodePngWithLoader(Keystone::ImageLoaderPNG& loader, const Bytes& file)
{
    Keystone::Image* image = loader.Load(file.data(), static_cast<uint32_t>(file.size()));
    benchmark::DoNotOptimize(image->GetPixels());
    const size_t bytes = image->HoldsPixels() ? size_t(image->GetDataSize()) : 0;
    image->Delete();
    return bytes;
}

// One decode through libpng's simplified reader into the caller's buffer; the bytes it wrote.
size_t DecodePngWithLibpng(const Bytes& file, Bytes& pixels)
{
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, file.data(), file.size());
    image.format = PNG_FORMAT_RGBA;
    const bool read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    benchmark::DoNotOptimize(pixels.data());
    return read ? size_t(image.width) * image.height * 4 : 0;
}

// Both PNG decoders, one decode each in every iteration (see MeasurePair): a decode of 512 x 512
// takes milliseconds, far above the clock's own cost.
void PngLoaderVsLibpng(benchmark::State& state)
{
    Keystone::ImageLoaderPNG loader;
    const Bytes& file = PngFile();
    Bytes pixels(size_t(kSide) * kSide * 4);
    double oursBytes = 0.0, baselineBytes = 0.0;
    KeystoneBench::MeasurePair(
        state, [&] { oursBytes += double(DecodePngWithLoader(loader, file)); },
        [&] { baselineBytes += double(DecodePngWithLibpng(file, pixels)); });
    state.counters[KeystoneBench::kOursWork] = oursBytes;
    state.counters[KeystoneBench::kBaselineWork] = baselineBytes;
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}
BENCHMARK(PngLoaderVsLibpng)->UseManualTime()->Repetitions(KeystoneBench::kMinRepetitions);

// A DDS load copies 350 KiB: tens of microseconds, so each side runs a batch of loads between
// its clock reads, and the clock's own cost stays out of the figure.
constexpr int kDdsBatch = 16;

void DdsLoaderVsPayloadCopy(benchmark::State& state)
{
    Keystone::ImageLoaderDDS loader;
    const Bytes& file = DdsFile();
    const size_t payload = file.size() - 128;
    double oursBytes = 0.0, baselineBytes = 0.0;
    KeystoneBench::MeasurePair(
        state,
        [&]
        {
            for (int i = 0; i < kDdsBatch; ++i)
            {
                Keystone::TextureImage* image =
                    loader.LoadTexture(file.data(), static_cast<uint32_t>(file.size()), true);
                benchmark::DoNotOptimize(image->GetData());
                oursBytes += double(image->GetTotalSize());
                image->Delete();
            }
        },
        [&]
        {
            for (int i = 0; i < kDdsBatch; ++i)
            {
                // The least a loader can do: a fresh buffer and one copy of the payload.
                auto* copy = static_cast<uint8_t*>(std::malloc(payload));
                std::memcpy(copy, file.data() + 128, payload);
                benchmark::DoNotOptimize(copy);
                baselineBytes += double(payload);
                std::free(copy);
            }
        });
    state.counters[KeystoneBench::kOursWork] = oursBytes;
    state.counters[KeystoneBench::kBaselineWork] = baselineBytes;
    state.SetBytesProcessed(int64_t(state.iterations()) * kDdsBatch * int64_t(payload));
}
BENCHMARK(DdsLoaderVsPayloadCopy)->UseManualTime()->Repetitions(KeystoneBench::kMinRepetitions);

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
        {.counters = {
             {"PNG decode, loader / libpng", "PngLoaderVsLibpng", "ratio", 1.5},
             {"DDS decode, loader / payload copy", "DdsLoaderVsPayloadCopy", "ratio", 2.0},
         }});
}
