// BitStream: a 16 MiB buffer written in 32-bit fields and read back, against memcpy of those
// bytes out and back in, timed side by side in every iteration (the stream must keep at least a
// quarter of memcpy's speed); and one 0x8000-byte packet of mixed field widths written and read,
// reported for reading.
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "game/net/BitStream.h"

namespace
{

constexpr std::size_t kBytes = std::size_t(16) << 20;
constexpr std::size_t kWords = kBytes / 4;

void BM_BitStreamVsMemcpy(benchmark::State& state)
{
    // The stream keeps its last byte free: a few bytes more than the data.
    std::vector<uint8_t> stream(kBytes + 8);
    std::vector<uint32_t> source(kWords);
    std::vector<uint32_t> back(kWords);
    for (std::size_t i = 0; i < kWords; ++i)
        source[i] = static_cast<uint32_t>(i * 2654435761u);
    std::vector<uint8_t> copy(kBytes);
    uint64_t oursSum = 0;
    uint64_t baselineSum = 0;
    KeystoneBench::MeasurePair(
        state,
        [&]
        {
            BitStream out = BitStream::Writer(stream.data(), stream.size());
            for (std::size_t i = 0; i < kWords; ++i)
                out.WriteBits(source[i], 32);
            out.Finish();
            BitStream in(stream.data(), out.GetLength());
            for (std::size_t i = 0; i < kWords; ++i)
                back[i] = in.ReadBits(32);
            benchmark::DoNotOptimize(back.data());
            oursSum += back[kWords - 1];
        },
        [&]
        {
            std::memcpy(copy.data(), source.data(), kBytes);
            benchmark::ClobberMemory();
            std::memcpy(back.data(), copy.data(), kBytes);
            benchmark::DoNotOptimize(back.data());
            baselineSum += back[kWords - 1];
        });
    if (oursSum != baselineSum || std::memcmp(back.data(), source.data(), kBytes) != 0)
        state.SkipWithError("the stream did not read back what was written");
}

BENCHMARK(BM_BitStreamVsMemcpy)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8)
    ->Repetitions(KeystoneBench::kMinRepetitions)
    ->UseManualTime();

// A full packet: fields of 1, 3, 8, 12, 16 and 32 bits in turn until the capacity test refuses.
void BM_MixedPacket(benchmark::State& state)
{
    std::vector<uint8_t> buffer(BitStream::kPacketBufferSize);
    const uint32_t widths[] = {1, 3, 8, 12, 16, 32};
    uint64_t total = 0;
    for (auto _ : state)
    {
        BitStream out = BitStream::Writer(buffer.data(), buffer.size());
        uint32_t value = 0x9E3779B9u;
        std::size_t fields = 0;
        while (out.GetBitsWritten() + 32 < (BitStream::kPacketBufferSize - 1) * 8)
        {
            out.WriteBits(value, widths[fields % 6]);
            value = value * 1664525u + 1013904223u;
            ++fields;
        }
        out.Finish();
        BitStream in(buffer.data(), out.GetLength());
        for (std::size_t i = 0; i < fields; ++i)
            total += in.ReadBits(widths[i % 6]);
    }
    benchmark::DoNotOptimize(total);
}

BENCHMARK(BM_MixedPacket)->Unit(benchmark::kMicrosecond)->Repetitions(KeystoneBench::kMinRepetitions);

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {{"16 MiB in 32-bit fields written and read back, bit stream / memcpy out and back, side by "
                       "side (a quarter of memcpy's speed at least)",
                       "BM_BitStreamVsMemcpy", "ratio", 4.0}},
         .figures = {{"one 0x8000-byte packet of 1- to 32-bit fields, written and read", "BM_MixedPacket"}}});
}
