// Audio: mixing 63 playing sources with the KAudio library's update thread running, against
// the same 63 sources played straight on the device (time per second of mixed audio: a figure
// of 5 ms is half a percent of one processor); and Ogg Vorbis decoding through the engine's
// stream against libvorbisfile alone. Run with ALSOFT_DRIVERS=null on machines without a sound
// card (the loopback device needs no driver, but OpenAL Soft probes them; tools/run-bench.sh
// sets it).
//
// The loopback mixes on the calling thread far faster than real time. KAudio's update thread
// works at its own pace in wall time (a pass every 10 ms), so beside a mixer running a few
// hundred times faster than a game's it would decode a stream chunk on every pass: charging its
// processor time per second of wall time billed each mixed second for a hundred times the
// decoding a played second needs, and the figure followed how much of a core the thread got.
// The KAudio side therefore runs the update pass itself, on the calling thread, after each mixed
// block (the pass refills exactly what the mixer drained, as the thread does in a game), and both
// sides are charged the processor time of every thread of the process while they mix. Both count
// the samples they mixed.
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <vorbis/vorbisfile.h>

#include "engine/audio/AudioStream.h"
#include "engine/audio/kaudio/KAudio.h"
#include "platform/audio/AudioDevice.h"
#include "tests/engine/audio/AudioSamples.h"

using namespace Keystone;
using Keystone::Test::Bytes;

namespace
{

constexpr int kRate = 44100;
constexpr int kSources = 63;
constexpr int kBlock = 1024;

// One second of a tone, mono, and ten seconds stereo (streamed by both readers).
const Bytes& ShortOgg()
{
    static const Bytes file = Test::EncodeOgg(Test::Sine(kRate, 1, kRate, 441.0, 4000.0), 1, kRate);
    return file;
}

const Bytes& LongOgg()
{
    static const Bytes file = Test::EncodeOgg(Test::Sine(kRate * 10, 2, kRate, 330.0, 8000.0), 2, kRate);
    return file;
}

// KAudio reads the one file from memory.
struct MemoryFile
{
    const Bytes* bytes = nullptr;
    size_t position = 0;
};

void* MemoryOpen(const char* name)
{
    auto* file = new MemoryFile();
    file->bytes = std::strstr(name, "long") != nullptr ? &LongOgg() : &ShortOgg();
    return file;
}

size_t MemoryRead(void* buffer, size_t size, size_t count, void* handle)
{
    auto* file = static_cast<MemoryFile*>(handle);
    const size_t left = file->bytes->size() - std::min(file->position, file->bytes->size());
    const size_t items = std::min(count, size > 0 ? left / size : 0);
    std::memcpy(buffer, file->bytes->data() + file->position, items * size);
    file->position += items * size;
    return items;
}

int MemorySeek(void* handle, int64_t offset, int origin)
{
    auto* file = static_cast<MemoryFile*>(handle);
    const int64_t base = origin == SEEK_CUR   ? static_cast<int64_t>(file->position)
                         : origin == SEEK_END ? static_cast<int64_t>(file->bytes->size())
                                              : 0;
    if (base + offset < 0)
        return -1;
    file->position = static_cast<size_t>(base + offset);
    return 0;
}

int MemoryClose(void* handle)
{
    delete static_cast<MemoryFile*>(handle);
    return 0;
}

long MemoryTell(void* handle)
{
    return static_cast<long>(static_cast<MemoryFile*>(handle)->position);
}

// Mixes one second in every iteration, charged as the header says; counts the samples mixed.
void MixSeconds(benchmark::State& state, Platform::Audio::Device* output,
                const std::function<void()>& afterBlock = {})
{
    std::vector<int16_t> block(kBlock * 2);
    double samples = 0.0;
    for (auto _ : state)
    {
        const double process = KeystoneBench::ProcessSeconds();
        for (int done = 0; done < kRate; done += kBlock)
        {
            output->RenderSamples(block.data(), kBlock);
            samples += kBlock;
            if (afterBlock)
                afterBlock();
        }
        state.SetIterationTime(std::max(KeystoneBench::ProcessSeconds() - process, 1e-9));
    }
    state.counters[KeystoneBench::kWork] = samples / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

// 62 cached voices and one stream, all looping, the update pass refilling the stream.
void BM_KAudioMix63(benchmark::State& state)
{
    Platform::Audio::Device::SetOpenOverride([] { return Platform::Audio::Device::OpenLoopback(kRate, 2); });
    KAudio::FileCallbacks callbacks{MemoryOpen, MemoryRead, MemorySeek, MemoryClose, MemoryTell};
    KAudio::SetFileCallbacks(callbacks);
    auto* device = new KAudio::DeviceAL();
    KAudio::Audio audio(device, 0x8000000, kSources, false);
    KAudio::Sound tone("tone.ogg");
    KAudio::Sound music("long.ogg");
    for (int i = 0; i < kSources - 1; ++i)
        device->SetLooping(device->Play3D(&tone, KAudio::Vec3{float(i % 7) - 3.0f, 0.0f, -2.0f}, 1.0f), true);
    device->SetLooping(device->Play(&music), true);
    MixSeconds(state, device->GetOutput(), [device] { device->Update(); });
    device->ReleaseAll();
    Platform::Audio::Device::SetOpenOverride({});
}

// The same sounds as plain looping buffers on the device, nothing else running.
void BM_DeviceMix63(benchmark::State& state)
{
    std::unique_ptr<Platform::Audio::Device> output = Platform::Audio::Device::OpenLoopback(kRate, 2);
    IAudioStreamOGG tone;
    tone.LoadFromMemory(ShortOgg().data(), ShortOgg().size(), "tone.ogg");
    IAudioStreamOGG music;
    music.LoadFromMemory(LongOgg().data(), LongOgg().size(), "long.ogg");
    std::vector<uint8_t> musicPcm(music.GetLength());
    music.Read(static_cast<int32_t>(musicPcm.size()), musicPcm.data());
    const Platform::Audio::BufferId toneBuffer = output->GenBuffer();
    output->BufferData(toneBuffer, Platform::Audio::SampleFormat::Mono16, tone.GetData(),
                       static_cast<int32_t>(tone.GetLength()), kRate);
    const Platform::Audio::BufferId musicBuffer = output->GenBuffer();
    output->BufferData(musicBuffer, Platform::Audio::SampleFormat::Stereo16, musicPcm.data(),
                       static_cast<int32_t>(musicPcm.size()), kRate);
    std::vector<Platform::Audio::SourceId> sources;
    for (int i = 0; i < kSources; ++i)
    {
        const Platform::Audio::SourceId source = output->GenSource();
        output->SetSourceInt(source, Platform::Audio::SourceInt::Buffer,
                             static_cast<int32_t>(i + 1 < kSources ? toneBuffer : musicBuffer));
        output->SetSourceInt(source, Platform::Audio::SourceInt::Looping, 1);
        output->SetSourcePosition(source, float(i % 7) - 3.0f, 0.0f, -2.0f);
        output->Play(source);
        sources.push_back(source);
    }
    MixSeconds(state, output.get());
    for (Platform::Audio::SourceId source : sources)
    {
        output->Stop(source);
        output->DeleteSource(source);
    }
    output->DeleteBuffer(toneBuffer);
    output->DeleteBuffer(musicBuffer);
}

// Ten seconds of stereo through the engine's stream, read in the 64 KiB pieces the OpenAL back
// end asks for.
void BM_StreamDecode(benchmark::State& state)
{
    IAudioStreamOGG stream;
    stream.LoadFromMemory(LongOgg().data(), LongOgg().size(), "long.ogg");
    std::vector<uint8_t> chunk(0x10000);
    double decoded = 0.0;
    for (auto _ : state)
    {
        stream.Seek(0);
        int64_t total = 0;
        int32_t got = 0;
        while ((got = stream.Read(0x10000, chunk.data())) > 0)
            total += got;
        benchmark::DoNotOptimize(total);
        decoded = double(total);
    }
    state.counters[KeystoneBench::kWork] = decoded; // bytes of one pass
}

// The same file decoded by libvorbisfile straight from memory.
void BM_VorbisfileDecode(benchmark::State& state)
{
    MemoryFile file{&LongOgg(), 0};
    OggVorbis_File vorbis;
    const ov_callbacks callbacks = {
        MemoryRead, [](void* h, ogg_int64_t o, int w) { return MemorySeek(h, o, w); }, nullptr, MemoryTell};
    ov_open_callbacks(&file, &vorbis, nullptr, 0, callbacks);
    std::vector<char> chunk(0x10000);
    double decoded = 0.0;
    for (auto _ : state)
    {
        ov_raw_seek(&vorbis, 0);
        int64_t total = 0;
        int section = 0;
        long got = 0;
        while ((got = ov_read(&vorbis, chunk.data(), static_cast<int>(chunk.size()), 0, 2, 1, &section)) > 0)
            total += got;
        benchmark::DoNotOptimize(total);
        decoded = double(total);
    }
    state.counters[KeystoneBench::kWork] = decoded;
    ov_clear(&vorbis);
}

BENCHMARK(BM_KAudioMix63)->Unit(benchmark::kMillisecond)->Repetitions(KeystoneBench::kMinRepetitions)->UseManualTime();
BENCHMARK(BM_DeviceMix63)->Unit(benchmark::kMillisecond)->Repetitions(KeystoneBench::kMinRepetitions)->UseManualTime();
BENCHMARK(BM_StreamDecode)->Unit(benchmark::kMillisecond)->Repetitions(KeystoneBench::kMinRepetitions);
BENCHMARK(BM_VorbisfileDecode)->Unit(benchmark::kMillisecond)->Repetitions(KeystoneBench::kMinRepetitions);

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(argc, argv,
                                       {.ratios = {
                                            {"mixing 63 sources, KAudio with its update pass / device alone",
                                             "BM_KAudioMix63", "BM_DeviceMix63", 1.3},
                                            {"Ogg decode through the stream / libvorbisfile alone",
                                             "BM_StreamDecode", "BM_VorbisfileDecode", 1.1},
                                        }});
}
