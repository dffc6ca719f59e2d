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
// the samples they mixed. Each ratio's two sides run in the same iterations, one after the other.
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

// Mixes one second, charged as the header says (answers the processor seconds of the whole
// process); adds the samples mixed.
double MixSecond(Platform::Audio::Device* output, std::vector<int16_t>& block, double& samples,
                 const std::function<void()>& afterBlock = {})
{
    const double process = KeystoneBench::ProcessSeconds();
    for (int done = 0; done < kRate; done += kBlock)
    {
        output->RenderSamples(block.data(), kBlock);
        samples += kBlock;
        if (afterBlock)
            afterBlock();
    }
    return std::max(KeystoneBench::ProcessSeconds() - process, 1e-9);
}

// KAudio's side: 62 cached voices and one stream, all looping, the update pass refilling the
// stream.
class KAudioSide
{
public:
    KAudioSide()
    {
        Platform::Audio::Device::SetOpenOverride([] { return Platform::Audio::Device::OpenLoopback(kRate, 2); });
        KAudio::FileCallbacks callbacks{MemoryOpen, MemoryRead, MemorySeek, MemoryClose, MemoryTell};
        KAudio::SetFileCallbacks(callbacks);
        m_Device = new KAudio::DeviceAL();
        m_Audio = std::make_unique<KAudio::Audio>(m_Device, 0x8000000, kSources, false);
        m_Tone = std::make_unique<KAudio::Sound>("tone.ogg");
        m_Music = std::make_unique<KAudio::Sound>("long.ogg");
        for (int i = 0; i < kSources - 1; ++i)
            m_Device->SetLooping(m_Device->Play3D(m_Tone.get(), KAudio::Vec3{float(i % 7) - 3.0f, 0.0f, -2.0f}, 1.0f),
                                 true);
        m_Device->SetLooping(m_Device->Play(m_Music.get()), true);
    }
    ~KAudioSide()
    {
        m_Device->GetOutput()->MakeCurrent();
        m_Device->ReleaseAll();
        m_Music.reset();
        m_Tone.reset();
        m_Audio.reset();
        Platform::Audio::Device::SetOpenOverride({});
    }
    KAudioSide(const KAudioSide&) = delete;
    KAudioSide& operator=(const KAudioSide&) = delete;

    double MixSecond(std::vector<int16_t>& block, double& samples)
    {
        Platform::Audio::Device* output = m_Device->GetOutput();
        output->MakeCurrent();
        return ::MixSecond(output, block, samples, [this] { m_Device->Update(); });
    }

private:
    KAudio::DeviceAL* m_Device = nullptr; // the audio object's
    std::unique_ptr<KAudio::Audio> m_Audio;
    std::unique_ptr<KAudio::Sound> m_Tone;
    std::unique_ptr<KAudio::Sound> m_Music;
};

// The device's side: the same sounds as plain looping buffers, nothing else running.
class DeviceSide
{
public:
    DeviceSide() : m_Output(Platform::Audio::Device::OpenLoopback(kRate, 2))
    {
        IAudioStreamOGG tone;
        tone.LoadFromMemory(ShortOgg().data(), ShortOgg().size(), "tone.ogg");
        IAudioStreamOGG music;
        music.LoadFromMemory(LongOgg().data(), LongOgg().size(), "long.ogg");
        std::vector<uint8_t> musicPcm(music.GetLength());
        music.Read(static_cast<int32_t>(musicPcm.size()), musicPcm.data());
        m_Tone = m_Output->GenBuffer();
        m_Output->BufferData(m_Tone, Platform::Audio::SampleFormat::Mono16, tone.GetData(),
                             static_cast<int32_t>(tone.GetLength()), kRate);
        m_Music = m_Output->GenBuffer();
        m_Output->BufferData(m_Music, Platform::Audio::SampleFormat::Stereo16, musicPcm.data(),
                             static_cast<int32_t>(musicPcm.size()), kRate);
        for (int i = 0; i < kSources; ++i)
        {
            const Platform::Audio::SourceId source = m_Output->GenSource();
            m_Output->SetSourceInt(source, Platform::Audio::SourceInt::Buffer,
                                   static_cast<int32_t>(i + 1 < kSources ? m_Tone : m_Music));
            m_Output->SetSourceInt(source, Platform::Audio::SourceInt::Looping, 1);
            m_Output->SetSourcePosition(source, float(i % 7) - 3.0f, 0.0f, -2.0f);
            m_Output->Play(source);
            m_Sources.push_back(source);
        }
    }
    ~DeviceSide()
    {
        m_Output->MakeCurrent();
        for (Platform::Audio::SourceId source : m_Sources)
        {
            m_Output->Stop(source);
            m_Output->DeleteSource(source);
        }
        m_Output->DeleteBuffer(m_Tone);
        m_Output->DeleteBuffer(m_Music);
    }
    DeviceSide(const DeviceSide&) = delete;
    DeviceSide& operator=(const DeviceSide&) = delete;

    double MixSecond(std::vector<int16_t>& block, double& samples)
    {
        m_Output->MakeCurrent();
        return ::MixSecond(m_Output.get(), block, samples);
    }

private:
    std::unique_ptr<Platform::Audio::Device> m_Output;
    Platform::Audio::BufferId m_Tone{};
    Platform::Audio::BufferId m_Music{};
    std::vector<Platform::Audio::SourceId> m_Sources;
};

// Both sides mix a second in every iteration, one after the other (the order swapping), so that a
// neighbour's load lands on both; each makes its own device's context current first.
void BM_Mix63SideBySide(benchmark::State& state)
{
    KAudioSide kaudio;
    DeviceSide plain;
    std::vector<int16_t> block(kBlock * 2);
    double oursSamples = 0.0, plainSamples = 0.0;
    KeystoneBench::MeasurePair(
        state, [&] { return kaudio.MixSecond(block, oursSamples); },
        [&] { return plain.MixSecond(block, plainSamples); });
    const double iterations = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters[KeystoneBench::kOursWork] = oursSamples / iterations;
    state.counters[KeystoneBench::kBaselineWork] = plainSamples / iterations;
}

// Ten seconds of stereo through the engine's stream, read in the 64 KiB pieces the OpenAL back
// end asks for, against the same file decoded by libvorbisfile straight from memory: one pass of
// each in every iteration, the order swapping. Each counts the bytes of its last pass.
void BM_DecodeSideBySide(benchmark::State& state)
{
    IAudioStreamOGG stream;
    stream.LoadFromMemory(LongOgg().data(), LongOgg().size(), "long.ogg");
    MemoryFile file{&LongOgg(), 0};
    OggVorbis_File vorbis;
    const ov_callbacks callbacks = {
        MemoryRead, [](void* h, ogg_int64_t o, int w) { return MemorySeek(h, o, w); }, nullptr, MemoryTell};
    if (ov_open_callbacks(&file, &vorbis, nullptr, 0, callbacks) != 0)
    {
        state.SkipWithError("libvorbisfile could not open the file");
        return;
    }
    std::vector<uint8_t> chunk(0x10000);
    double oursDecoded = 0.0, plainDecoded = 0.0;
    KeystoneBench::MeasurePair(
        state,
        [&]
        {
            stream.Seek(0);
            int64_t total = 0;
            int32_t got = 0;
            while ((got = stream.Read(0x10000, chunk.data())) > 0)
                total += got;
            benchmark::DoNotOptimize(total);
            oursDecoded = double(total);
        },
        [&]
        {
            ov_raw_seek(&vorbis, 0);
            int64_t total = 0;
            int section = 0;
            long got = 0;
            while ((got = ov_read(&vorbis, reinterpret_cast<char*>(chunk.data()), static_cast<int>(chunk.size()), 0,
                                  2, 1, &section)) > 0)
                total += got;
            benchmark::DoNotOptimize(total);
            plainDecoded = double(total);
        });
    state.counters[KeystoneBench::kOursWork] = oursDecoded;
    state.counters[KeystoneBench::kBaselineWork] = plainDecoded;
    ov_clear(&vorbis);
}

BENCHMARK(BM_Mix63SideBySide)->Unit(benchmark::kMillisecond)->Repetitions(KeystoneBench::kMinRepetitions)->UseManualTime();
BENCHMARK(BM_DecodeSideBySide)->Unit(benchmark::kMillisecond)->Repetitions(KeystoneBench::kMinRepetitions)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(argc, argv,
                                       {.counters = {{"mixing 63 sources, KAudio with its update pass / device alone",
                                                      "BM_Mix63SideBySide", "ratio", 1.3},
                                                     {"Ogg decode through the stream / libvorbisfile alone",
                                                      "BM_DecodeSideBySide", "ratio", 1.1}}});
}
