// Helpers of the audio tests: WAV and Ogg Vorbis files made in memory, a loopback output
// device that the sound managers open instead of the default one, and a fixture with a plugin
// tree holding a file system, a resource loader (driven by hand) and one sound manager.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/audio/AudioStream.h"
#include "tests/engine/audio/AudioSamples.h"
#include "engine/audio/SoundManager.h"
#include "engine/audio/SoundManagerAL.h"
#include "engine/audio/SoundManagerKA.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/XML.h"
#include "platform/audio/AudioDevice.h"
#include "tests/support/LogCapture.h"
#include "tests/engine/resources/ResourceTestAccess.h"

namespace Keystone::Test
{

inline void Put16(Bytes& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

inline void Put32(Bytes& out, uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

inline void PutTag(Bytes& out, const char* tag)
{
    out.insert(out.end(), tag, tag + 4);
}

struct WavLayout
{
    uint16_t format = 1;
    uint16_t channels = 1;
    uint32_t rate = 22050;
    uint16_t bits = 16;
    uint16_t fmtSize = 16;      // 18 adds the extension size field
    bool listChunk = false;     // a "LIST" chunk before "data"
    int64_t dataSizeField = -1; // the size written in the "data" header (-1: the real one)
};

// A RIFF WAV file around the sample bytes.
inline Bytes MakeWav(const WavLayout& layout, const Bytes& samples)
{
    Bytes out;
    PutTag(out, "RIFF");
    Put32(out, 0); // patched below
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put32(out, layout.fmtSize);
    Put16(out, layout.format);
    Put16(out, layout.channels);
    Put32(out, layout.rate);
    Put32(out, layout.rate * layout.channels * layout.bits / 8);
    Put16(out, static_cast<uint16_t>(layout.channels * layout.bits / 8));
    Put16(out, layout.bits);
    if (layout.fmtSize >= 18)
        Put16(out, 0);
    if (layout.listChunk)
    {
        PutTag(out, "LIST");
        Put32(out, 5); // odd: one pad byte follows
        out.insert(out.end(), {'I', 'N', 'F', 'O', 'x', 0});
    }
    PutTag(out, "data");
    Put32(out, layout.dataSizeField >= 0 ? static_cast<uint32_t>(layout.dataSizeField)
                                       : static_cast<uint32_t>(samples.size()));
    out.insert(out.end(), samples.begin(), samples.end());
    const uint32_t riff = static_cast<uint32_t>(out.size() - 8);
    std::memcpy(out.data() + 4, &riff, 4);
    return out;
}

inline Bytes SampleBytes(const std::vector<int16_t>& samples)
{
    Bytes out(samples.size() * 2);
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

// Root mean square of samples [first, first + count).
inline double Rms(const std::vector<int16_t>& samples, size_t first, size_t count)
{
    double sum = 0.0;
    for (size_t i = first; i < first + count && i < samples.size(); ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}

// Collects every log line while it lives.
using LogLines = LogCapture;

// While alive, the sound managers open a mono 16-bit loopback device at 44100 Hz.
class LoopbackOverride
{
public:
    explicit LoopbackOverride(int channels = 1, int rate = 44100)
    {
        Platform::Audio::Device::SetOpenOverride(
            [channels, rate] { return Platform::Audio::Device::OpenLoopback(rate, channels); });
    }
    ~LoopbackOverride() { Platform::Audio::Device::SetOpenOverride({}); }
};

// A base folder with a file system, a loader whose loads the test runs by hand, an application
// (for the time factor) and the sound manager M over the base manager and the two streams.
template <class M>
class AudioFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_PreviousFolder = std::filesystem::current_path();
        m_Folder = std::filesystem::temp_directory_path() /
                   ("ks-audio-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_Folder);
        std::filesystem::create_directories(m_Folder / "base");
        std::filesystem::current_path(m_Folder);

        SoundManagerKA::SetUpdateThreadEnabled(WithThreads());
        SoundManagerAL::SetStreamThreadEnabled(WithThreads());
        Plugins::ResetForTests();
        Scriptable::ResetRegistryForTests();
        ResourceManager::ResetCountersForTests();
        root = new Plugins();
        Plugins::SetRoot(root);
        xml = CreatePlugin<IXML>(root);
        files = CreatePlugin<FileSystem>(root);
        loader = CreatePlugin<ResourceLoader>(root);
        application = CreatePlugin<Application>(root);
        SoundManager* base = CreatePlugin<SoundManager>(root);
        CreatePlugin<IAudioStreamWAV>(base);
        CreatePlugin<IAudioStreamOGG>(base);
        if constexpr (std::is_same_v<M, SoundManager>)
            manager = base;
        else
            manager = CreatePlugin<M>(root);
        CreateMorePlugins();
        Scriptable::CloseRegistration();
        files->onInit();
        loader->SetLoadDelay(0);
        manager->onInit();
        BeforeInit();
        manager->onAllPluginsInit();
    }

    void TearDown() override
    {
        Shutdown();
        files->onUninit();
        xml->onUninit();
        root->Delete();
        Plugins::ResetForTests();
        Scriptable::ResetRegistryForTests();
        SoundManagerKA::SetUpdateThreadEnabled(true);
        SoundManagerAL::SetStreamThreadEnabled(true);
        std::filesystem::current_path(m_PreviousFolder);
        std::filesystem::remove_all(m_Folder);
    }

    virtual void CreateMorePlugins() {}
    // Whether the managers start their own threads (the tests drive the passes otherwise).
    virtual bool WithThreads() const { return false; }
    // Runs just before the manager opens its device.
    virtual void BeforeInit() {}

    void Shutdown()
    {
        if (m_ShutDown)
            return;
        m_ShutDown = true;
        manager->onPreUninit();
        loader->onPreUninit();
        manager->onUninit();
        loader->onAllPluginsUninit();
    }

    void WriteFile(const std::string& name, const Bytes& content)
    {
        std::filesystem::create_directories((m_Folder / "base" / name).parent_path());
        std::ofstream out(m_Folder / "base" / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()),
                  static_cast<std::streamsize>(content.size()));
    }

    // A sound of the manager's family reading the file, not loaded yet.
    Sound* MakeSound(const char* name, const char* fileName)
    {
        auto* sound = dynamic_cast<Sound*>(manager->CreateResource("Sound", name));
        if (sound != nullptr)
            sound->Set("FileName", SValue::FromString(fileName));
        return sound;
    }

    // Loads the sound on this thread and hands out the loader's notifications.
    void Load(Sound* sound)
    {
        sound->RequestLoad();
        RunLoads();
        loader->Update();
    }

    int RunLoads(int limit = 1000)
    {
        int runs = 0;
        while (runs < limit && ResourceLoaderTestAccess::RunOneLoad(*loader))
            ++runs;
        return runs;
    }

    void Frame()
    {
        loader->Update();
        manager->Update();
    }

    Plugins* root = nullptr;
    IXML* xml = nullptr;
    FileSystem* files = nullptr;
    ResourceLoader* loader = nullptr;
    Application* application = nullptr;
    M* manager = nullptr;

private:
    std::filesystem::path m_PreviousFolder;
    std::filesystem::path m_Folder;
    bool m_ShutDown = false;
};

} // namespace Keystone::Test
