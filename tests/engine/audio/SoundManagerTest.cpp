/*
 * Checks the base sound manager, which produces no audio: how it limits settings, combines gains
 * and keeps its category table. A recording sound then shows when play requests made before a load
 * arrive, with RunLoads doing the loading and the loader's update or a frame following it. The
 * last test walks the volume list while another thread adds to it. Categories are registered
 * through static calls, so the table is shared by the whole process and not owned by one manager.
 */
#include <thread>

#include "engine/audio/SoundManager.h"
#include "tests/engine/audio/AudioTestSupport.h"

namespace Keystone::Test
{
namespace
{

using BaseSoundTest = AudioFixture<SoundManager>;

// The main volume has a floor of 0 but lets 250 through, while an indexed volume is cut to 1 and
// the rolloff factor to 1000.
TEST_F(BaseSoundTest, VolumesClamp)
{
    manager->Set("MainVolume", SValue::FromFloat(250.0f));
    EXPECT_FLOAT_EQ(manager->GetMainVolume(), 250.0f);
    manager->Set("MainVolume", SValue::FromFloat(-1.0f));
    EXPECT_FLOAT_EQ(manager->GetMainVolume(), 0.0f);
    manager->Set("Volume", SValue::FromFloat(1.5f), 1);
    EXPECT_FLOAT_EQ(manager->GetVolume(1), 1.0f);
    manager->Set("Volume", SValue::FromFloat(0.25f), 1);
    EXPECT_FLOAT_EQ(manager->GetVolume(1), 0.25f);
    manager->SetVolumeCB(SValue::FromFloat(0.5f), 9); // beyond the eight: ignored
    // Index 1 keeps its 0.25 and the others still read 1, so the write to index 9 did not land on
    // a neighbour.
    for (int i = 0; i < SoundManager::kVolumeCount; ++i)
        EXPECT_FLOAT_EQ(manager->GetVolume(i), i == 1 ? 0.25f : 1.0f) << i;
    manager->Set("RolloffFactor", SValue::FromFloat(5000.0f));
    EXPECT_FLOAT_EQ(manager->GetRolloffFactor(), 1000.0f);
}

TEST_F(BaseSoundTest, CategoriesAndGain)
{
    // CategoryTableIsBounded fills this shared table, so the count of three holds only while
    // nothing has been registered yet.
    EXPECT_EQ(SoundManager::GetCategoryCount(), 3);
    EXPECT_STREQ(SoundManager::GetCategoryNames()[1], "Music");
    Sound* sound = MakeSound("fx", "fx.wav");
    ASSERT_NE(sound, nullptr);
    sound->Set("Category", SValue::FromString("Music"));
    EXPECT_EQ(sound->GetCategory(), 1);
    manager->Set("Volume", SValue::FromFloat(0.5f), 4);
    manager->Set("MainVolume", SValue::FromFloat(2.0f));
    sound->Set("Volume", SValue::FromFloat(0.5f));
    sound->Set("Category", SValue::FromInt(12)); // masked with 7: the volume of index 4
    EXPECT_EQ(sound->GetCategory(), 12);
    // 12 & 7 = 4 selects the 0.5 set above, giving 0.5 x 2 x 0.5 = 0.5. Index 1, left over from
    // "Music", would have given 1. The category itself is stored unmasked.
    EXPECT_FLOAT_EQ(sound->ComputeGain(), 0.5f * 2.0f * 0.5f);
}

TEST_F(BaseSoundTest, CategoryTableIsBounded)
{
    LogLines log;
    // The assertion also ends the loop if a registration fails early, when the count would stop
    // growing.
    while (SoundManager::GetCategoryCount() < kMaxCategories)
        ASSERT_GE(SoundManager::RegisterCategory("Extra"), 0);
    EXPECT_EQ(SoundManager::RegisterCategory("One too many"), -1);
    // The name table has one entry more than the limit, so a full table still ends in null.
    EXPECT_EQ(SoundManager::GetCategoryNames()[kMaxCategories], nullptr);
    EXPECT_TRUE(log.Contains("Too many sound categories"));
}

TEST_F(BaseSoundTest, SpeedZeroReadsAsOne)
{
    Sound* sound = MakeSound("fx", "fx.wav");
    sound->Set("Speed", SValue::FromFloat(0.0f));
    EXPECT_FLOAT_EQ(sound->EffectiveSpeed(), 1.0f);
    // The zero is replaced in the attribute as well, so reading it back gives 1.
    EXPECT_FLOAT_EQ(sound->Get("Speed").ToFloat(), 1.0f);
}

TEST_F(BaseSoundTest, SilentBaseAcceptsEveryCall)
{
    Sound* sound = MakeSound("fx", "fx.wav");
    // The test writes no fx.wav, so the base sound has to get through its load without the file.
    Load(sound);
    EXPECT_EQ(manager->FindResource("fx"), sound);
    sound->Play(true);
    sound->Play3D(Vector3{1, 2, 3}, false);
    sound->Pause();
    sound->Stop();
    manager->StopAll(1.0f);
    EXPECT_FLOAT_EQ(sound->GetDuration(), 0.0f);
}

// A sound that records its plays, to watch deferred requests arrive.
class RecordingSound : public Sound
{
    KS_PLUGIN_CLASS(RecordingSound, "RecordingSound")
    KS_PROTOTYPE(RecordingSound)

public:
    // Each play adds a text naming the call that arrived, so one list shows both the number and
    // the order of plays.
    void Play(bool loop) override { plays.push_back(loop ? "loop" : "once"); }
    void Play3D(const Vector3& position, bool loop) override
    {
        // std::to_string prints six decimals, so x = 7 is recorded as "3d 7.000000".
        plays.push_back("3d " + std::to_string(position.x));
    }
    void PlayInstance(SoundInstance*, bool) override { plays.push_back("instance"); }
    // Opens the base class's deferral to the tests. A null position asks for a plain play, a
    // non-null one for a 3D play.
    void Defer(const Vector3* position, bool loop) { _DeferPlay(nullptr, position, loop); }
    void DeferInstance(SoundInstance* instance) { _DeferPlay(instance, nullptr, false); }
    std::vector<std::string> plays;
};

class DeferredPlayTest : public BaseSoundTest
{
protected:
    // The type has to be known to the manager before CreateResource can build it by name.
    void CreateMorePlugins() override { CreatePlugin<RecordingSound>(manager); }
};

TEST_F(DeferredPlayTest, PlaysOnceTheLoadEnds)
{
    auto* sound = dynamic_cast<RecordingSound*>(manager->CreateResource("RecordingSound", "later"));
    ASSERT_NE(sound, nullptr);
    sound->Defer(nullptr, true);
    EXPECT_TRUE(sound->plays.empty());
    RunLoads();
    loader->Update();
    ASSERT_EQ(sound->plays.size(), 1u);
    EXPECT_EQ(sound->plays[0], "loop");

    // Unloads the sound so that the second request has a load to wait for again.
    sound->RequestUnload();
    loader->Update();
    const Vector3 at{7, 0, 0};
    sound->Defer(&at, false);
    RunLoads();
    loader->Update();
    ASSERT_EQ(sound->plays.size(), 2u);
    EXPECT_EQ(sound->plays[1], "3d 7.000000");
}

TEST_F(DeferredPlayTest, RequestHoldsItsSoundWhileItIsDeleted)
{
    auto* sound = dynamic_cast<RecordingSound*>(manager->CreateResource("RecordingSound", "gone"));
    ASSERT_NE(sound, nullptr);
    sound->AddRef(); // the test looks at it afterwards
    sound->Defer(nullptr, false);
    sound->Delete();
    // Several rounds give both the load and the deletion time to finish; the request must then be
    // dropped and not played on a deleted sound.
    for (int i = 0; i < 5; ++i)
    {
        RunLoads();
        Frame();
    }
    EXPECT_TRUE(sound->plays.empty());
    sound->Release();
}

TEST_F(BaseSoundTest, VolumeUpdatesWhileLoaderThreadsRegister)
{
    // Loader threads add sounds to the list that UpdateVolumes walks.
    struct Counting : IAudioResource
    {
        void ApplyVolume() override { ++applied; }
        std::atomic<int> applied{0};
    };
    // The manager is given raw pointers, so each resource has its own allocation and must stay
    // alive until it is unregistered below.
    std::vector<std::unique_ptr<Counting>> resources;
    for (int i = 0; i < 200; ++i)
        resources.push_back(std::make_unique<Counting>());
    std::thread registrar(
        [&]
        {
            for (auto& resource : resources)
                manager->RegisterAudioResource(resource.get());
        });
    // How many resources a walk meets depends on timing, so the applied counts are not compared;
    // the test is about walking and adding at the same time.
    for (int i = 0; i < 200; ++i)
        manager->UpdateVolumes();
    // The join comes before the count, which is only settled once the other thread has added its
    // last resource.
    registrar.join();
    EXPECT_EQ(manager->GetAudioResourceCount(), 200u);
    for (auto& resource : resources)
        manager->UnregisterAudioResource(resource.get());
    EXPECT_EQ(manager->GetAudioResourceCount(), 0u);
}

} // namespace
} // namespace Keystone::Test
