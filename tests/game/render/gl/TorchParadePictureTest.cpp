// A designer's particle scene run by the game's script engine and drawn on the headless GL device
// (llvmpipe through EGL): the fire and the sword trail defined in the designer's definitions
// (tests/data/particles), and the level script (torch_parade.lua) that gives them to a bearer it
// walks along a path, putting the fire out at 2 s and lighting it again at 3.5 s. Frames are
// 1/60 s of a clock the test steps, under a seeded generator; two runs hash the same. The last
// frame is saved under the build folder (test-pictures/.../particles-torch-parade.png).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/kernel/Random.h"
#include "engine/scene/Path.h"
#include "tests/game/render/gl/ParticlePictureFixture.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{

// The game's application without a window (the device is headless): the picture's size, one
// sample a pixel, its frame clock the test's.
class TorchParadeApplication : public Application
{
    KS_PLUGIN_CLASS(TorchParadeApplication, ClassKeys::Application)

public:
    void onInit() override
    {
        Application::onInit();
        Set("AntiAliasing", SValue::FromInt(0));
    }
    void onAllPluginsInit() override {}
    void GetScreenSize(int32_t& width, int32_t& height) override
    {
        width = kParticlePictureSize;
        height = kParticlePictureSize;
    }
};

namespace
{

constexpr int64_t kTorchFrameUs = 16667; // 1/60 s
constexpr float kTorchWalkSeconds = 5.0f;

// The bearer's track: six units west to east across the camera's view, half a unit up.
const Vector3 kTorchTrackStart{-3.0f, 0.5f, 0.0f};
const Vector3 kTorchTrackEnd{3.0f, 0.5f, 0.0f};

int64_t ReadTorchClock(void* context)
{
    return *static_cast<const int64_t*>(context);
}

// FNV-1a over bytes, folded into a running hash.
uint64_t HashTorchBytes(uint64_t hash, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

class TorchParadePictureTest : public ParticlePictureFixture
{
protected:
    static std::filesystem::path DesignerData() { return std::filesystem::path(KS_TEST_DATA_DIR) / "particles"; }

    // The base folder's shaders and definitions, with the designer's effects, material and path
    // beside them, and the path's points as the path tool writes them (version 1, count, points).
    void WriteData() override
    {
        ParticlePictureFixture::WriteData();
        WriteFile("resources/ParticleSystem.xml", ReadGameDataFile(DesignerData() / "ParticleSystem.xml"));
        WriteFile("resources/Path.xml", ReadGameDataFile(DesignerData() / "Path.xml"));
        WriteFile("resources/Material.xml",
                  ReadFile("resources/Material.xml") + ReadGameDataFile(DesignerData() / "Material.xml"));
        const int32_t header[2] = {1, 2};
        const float points[6] = {kTorchTrackStart.x, kTorchTrackStart.y, kTorchTrackStart.z,
                                 kTorchTrackEnd.x,   kTorchTrackEnd.y,   kTorchTrackEnd.z};
        std::string bytes(sizeof(header) + sizeof(points), '\0');
        std::memcpy(bytes.data(), header, sizeof(header));
        std::memcpy(bytes.data() + sizeof(header), points, sizeof(points));
        WriteFile("resources/paths/TorchTrack.path", bytes);
    }

    void CreateMorePlugins() override
    {
        ParticlePictureFixture::CreateMorePlugins();
        application = CreatePlugin<TorchParadeApplication>(root);
        application->SetClock(Timer::Clock{&ReadTorchClock, &clockUs, 1000000});
    }

    void SetUp() override
    {
        ParticlePictureFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NE(application->GetTimer(), nullptr);
        auto* paths = dynamic_cast<ResourceManager*>(Plugins::Get("PathManager"));
        ASSERT_NE(paths, nullptr);
        Resource* track = paths->FindResource("TorchTrack");
        ASSERT_NE(track, nullptr);
        track->RequestLoad();
        RunLoads();
        ASSERT_NEAR(Length(dynamic_cast<Path*>(track)->GetPointAt(1.0f) - kTorchTrackEnd), 0.0f, 1e-4f);
        // The game precaches its effects before a level starts, each with a loaded spare
        // instance: both walks find them ready from their first frame.
        for (const char* effect : {"Torch/Fire", "Torch/Trail"})
        {
            Resource* master = particles->FindResource(effect);
            ASSERT_NE(master, nullptr) << effect;
            master->RequestLoad();
            RunLoads();
            ResourceInstance* spare = master->GetInstance();
            ASSERT_NE(spare, nullptr) << effect;
            spare->RequestLoad();
            RunLoads();
            EXPECT_TRUE(spare->IsLoaded()) << effect;
            spare->Delete(); // back to its master's cache, loaded
        }
        renderer->ProcessMainThreadCalls(true);
        scripts->RunNow(ReadGameDataFile(DesignerData() / "torch_parade.lua").c_str(), nullptr);
    }

    // One game frame of the clock's step (0 holds the world still): the clock, the scripts, the
    // scene and its effects.
    void Step(int64_t us)
    {
        clockUs += us;
        application->GetTimer()->Update();
        scripts->Update();
        Frame();
    }

    // What one frame of a walk leaves: the bearer's position, the fire's living records and the
    // trail's points.
    struct TorchFrame
    {
        float x = 0.0f;
        uint32_t fireAlive = 0;
        uint64_t hash = 0;
    };

    // Walks a bearer of the name through the whole script, seeded; one record a frame.
    std::vector<TorchFrame> Walk(const std::string& name)
    {
        SeedRandom(56);
        scripts->Run(("TorchParade.Walk('" + name + "', " + std::to_string(kTorchWalkSeconds) + ")").c_str(),
                     nullptr, true, 0.0f);
        std::vector<TorchFrame> frames;
        for (int frame = 0; frame < 60 * 6 && !Done(name); ++frame)
        {
            Step(kTorchFrameUs);
            TorchFrame record;
            uint64_t hash = 14695981039346656037ull;
            if (auto* bearer = dynamic_cast<Actor*>(scene->FindObject(name.c_str())))
            {
                record.x = bearer->GetPos().x;
                hash = HashTorchBytes(hash, &bearer->GetPos(), sizeof(Vector3));
                if (auto* effect = dynamic_cast<FiredParticleInstance*>(bearer->GetResource(0)))
                {
                    record.fireAlive = effect->CountAlive();
                    for (uint32_t slot = 0; slot < effect->GetPoolSize(); ++slot)
                        if (effect->IsAlive(slot))
                            hash = HashTorchBytes(hash, effect->GetRecord(slot), sizeof(FiredParticleRecord));
                }
                if (auto* sword = dynamic_cast<FiredTrailsInstance*>(bearer->GetResource(1)))
                    for (uint32_t i = 0; i < sword->GetRing().Size(); ++i)
                    {
                        // The living points, oldest first (a reused ring keeps the slots and
                        // head its last user left, all of them spent).
                        const FiredTrailsInstance::Point& point = sword->GetRing().At(i);
                        if (point.remaining > 0.0f)
                            hash = HashTorchBytes(hash, &point, sizeof(point));
                    }
            }
            record.hash = hash;
            frames.push_back(record);
        }
        return frames;
    }

    bool Done(const std::string& name)
    {
        const SValue done = scripts->Eval("TorchParade.Done", nullptr);
        return done.GetType() == VT_STRING && done.ToStdString() == name;
    }

    void Remove(const std::string& name)
    {
        if (Entity* bearer = scene->FindObject(name.c_str()))
            scene->RemoveObject(bearer);
        Step(0);
    }

    Rgba TorchAt(const std::vector<Rgba>& pixels, const Vector3& world) const
    {
        return PictureAt(pixels, kParticlePictureSize, *camera, world);
    }

    TorchParadeApplication* application = nullptr;
    int64_t clockUs = 0;
    LogCapture log;
};

} // namespace

TEST_F(TorchParadePictureTest, TheLevelScriptWalksTheTorchRepeatablyAndTheFrameShowsFireAndTrail)
{
    const std::vector<TorchFrame> first = Walk("BearerA");
    // The walk took its five seconds of frames and ended at the track's end.
    ASSERT_GE(first.size(), 299u);
    ASSERT_LE(first.size(), 302u);
    EXPECT_NEAR(first.back().x, kTorchTrackEnd.x, 0.05f);
    EXPECT_NEAR(first[149].x, 0.0f, 0.1f); // half way at half time

    // Alight for two seconds (60 a second living one second), out from 2 s: none left at 3.4 s
    // of a one-second life, and burning again by the end.
    EXPECT_GT(first[110].fireAlive, 40u);
    EXPECT_EQ(first[203].fireAlive, 0u);
    EXPECT_GT(first.back().fireAlive, 40u);

    // The last frame of the walk, held still: the fire stands over the bearer at the track's
    // end, the trail lies blue behind it, and where the walk began nothing is left.
    Step(0);
    const std::vector<Rgba> pixels = DrawFrames("particles-torch-parade", false);
    // The flames rise 1.5 units a second from where the bearer was as it walked east 1.2 units
    // a second: the fire born 0.4 s ago stands 0.48 back and 0.6 up.
    const Rgba flame = TorchAt(pixels, kTorchTrackEnd + Vector3{-0.48f, 0.6f, 0.0f});
    const Rgba trail = TorchAt(pixels, kTorchTrackEnd + Vector3{-1.0f, 0.0f, 0.0f});
    const Rgba start = TorchAt(pixels, kTorchTrackStart);
    EXPECT_GT(int(flame.r), int(flame.b) + 80) << flame;
    EXPECT_GT(int(trail.b), int(trail.r) + 60) << trail;
    EXPECT_LT(Brightness(start), 30) << start;

    // A second walk from the same seed, by a new bearer, goes frame for frame the same way.
    Remove("BearerA");
    const std::vector<TorchFrame> second = Walk("BearerB");
    ASSERT_EQ(second.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i)
    {
        ASSERT_EQ(second[i].hash, first[i].hash)
            << "frame " << i << ": " << second[i].fireAlive << " against " << first[i].fireAlive;
    }
    Remove("BearerB");
    EXPECT_FALSE(log.Contains("ERROR")) << ::testing::PrintToString(log.Lines());
}

} // namespace Keystone::Test
