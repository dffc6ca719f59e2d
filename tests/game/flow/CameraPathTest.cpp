/*
 * Checks how camera paths are parsed, sampled and played, using text built in memory. CamText
 * makes the file text, ParseCameraPath turns it into keys, a duration and timed events, and
 * SampleCameraPath or a running instance reads them back. An instance shares the parsed path and
 * owns its Listener, which writes the texts it is told into a vector held by the test, so that
 * vector has to outlive the instance. Instances also sit in one static list, which the fixture
 * empties after each test.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include "game/flow/CameraPath.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{

namespace
{

// A ".cam" text as the exporter writes it: rate, duration, action lists, then per frame the
// position, the point looked at, a point above and the field of view (file axes: z up).
std::string CamText(int frames, const std::string& actionLines = "", const char* fps = "Fps=30")
{
    std::string text = std::string(fps) + "\r\nDuration=3\r\n" + actionLines;
    for (int i = 0; i < frames; ++i)
    {
        // x counts the frames, so a sampled position tells which key it came from; after the axis
        // change frame 45 reads as x = -45.
        text += "cam_pos=[" + std::to_string(i) + ",0,0]\r\n";
        text += "cam_target_pos=[" + std::to_string(i) + ",10,0]\r\n"; // looks along file +y: our -z
        // This is a point, not a direction: for frame 3, (3,0,1) less the position (3,0,0) gives
        // (0,0,1), which is our (0,1,0).
        text += "cam_up=[" + std::to_string(i) + ",0,1]\r\n";
        // Runs 40 to 44 and round again, so neighbouring keys differ: key 45 holds 40 and key 46
        // holds 41.
        text += "fov=" + std::to_string(40 + i % 5) + "\r\n";
    }
    return text;
}

// Records every text it is told.
class Listener : public CameraPathEventListener
{
public:
    explicit Listener(std::vector<std::string>& told, int* destroyed = nullptr) : m_Told(told), m_Destroyed(destroyed) {}
    // Counting here lets a test see when an instance, as the owner, ends its listener.
    ~Listener() override
    {
        if (m_Destroyed != nullptr)
            ++*m_Destroyed;
    }
    int32_t OnEvent(const char* text) override
    {
        m_Told.push_back(text);
        return 1;
    }

private:
    std::vector<std::string>& m_Told;
    int* m_Destroyed;
};

// The clock counts microseconds: 1000000 / 60 is 16666.67, rounded up.
constexpr uint64_t kFrameUs = 16667; // one frame at 60 per second

} // namespace

class CameraPathTest : public ::testing::Test
{
protected:
    // The list is static, so a run left in it would be counted by the next test's
    // GetInstanceCount.
    void TearDown() override { CameraPath::DeleteAllCameraPathInstances(); }
};

TEST_F(CameraPathTest, NinetyFramesAtThirtyLastThreeSecondsAndSampleByFrame)
{
    CameraPath path;
    ASSERT_TRUE(ParseCameraPath(path, CamText(90), "test.cam"));
    ASSERT_EQ(path.keys.size(), 90u);
    EXPECT_FLOAT_EQ(path.duration, 3.0f);
    // 1.5 s: keys 45 and 46 at f = 0, so key 45's place and field of view.
    const CameraPathKey half = CameraPath::SampleCameraPath(path, 1.5f);
    EXPECT_NEAR(half.position.x, -45.0f, 1e-3f);
    EXPECT_NEAR(half.fov, path.keys[45].fov, 1e-4f);
    // From frame 89 on the last key comes back as stored.
    const CameraPathKey last = CameraPath::SampleCameraPath(path, 89.0f / 30.0f + 1e-4f);
    EXPECT_EQ(last.position, path.keys[89].position);
    EXPECT_EQ(last.rotation.w, path.keys[89].rotation.w);
    EXPECT_EQ(CameraPath::SampleCameraPath(path, 10.0f).position, path.keys[89].position);
    // The file's (a, b, c) is our (-a, c, -b); the view looks along the file's +y, our -z.
    EXPECT_NEAR(path.keys[3].forward.z, -1.0f, 1e-5f);
    EXPECT_NEAR(path.keys[3].up.y, 1.0f, 1e-5f);
}

TEST_F(CameraPathTest, OneKeyAlwaysAnswersThatKeyAndNoKeysTheOrigin)
{
    CameraPath one;
    // A cam_pos line alone is enough to make a key; the target, up and field of view lines may be
    // absent.
    ASSERT_TRUE(ParseCameraPath(one, "Fps=30\ncam_pos=[1,2,3]\n", "one.cam"));
    EXPECT_EQ(one.keys[0].position, (Vector3{-1.0f, 3.0f, -2.0f}));
    // 0.01 s lies inside the only frame and 5 s far past its end; neither has a second key to
    // blend with.
    for (float t : {0.0f, 0.01f, 5.0f})
        EXPECT_EQ(CameraPath::SampleCameraPath(one, t).position, (Vector3{-1.0f, 3.0f, -2.0f}));
    const CameraPathKey none = CameraPath::SampleCameraPath(CameraPath{}, 1.0f);
    EXPECT_EQ(none.position, Vector3{});
    EXPECT_EQ(none.fov, 0.0f);
    EXPECT_EQ(none.rotation.w, 1.0f);
}

TEST_F(CameraPathTest, FilesWithoutARateOrKeysAreRefused)
{
    struct Case
    {
        const char* what;
        std::string text;
    };
    // The texts that end right after "Fps=" or "[" also check that reading a number stops at the
    // end of the text.
    const Case cases[] = {
        {"no Fps= line", "Duration=3\ncam_pos=[1,2,3]\n"},
        {"Fps= without a number at the end of the text", "Fps="},
        {"a key without numbers", "Fps=30\ncam_pos=["},
        {"Fps of zero", "Fps=0\ncam_pos=[1,2,3]\n"},
        {"Fps below zero", "Fps=-30\ncam_pos=[1,2,3]\n"},
        {"no camera keys", "Fps=30\naction_keys_time=#keys(0f)\n"},
        {"empty", ""},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        // A fresh capture for each case, so a message from an earlier one cannot satisfy the check
        // below.
        LogCapture log;
        CameraPath path;
        EXPECT_FALSE(ParseCameraPath(path, k.text, "broken.cam"));
        // A refusal leaves nothing half read: with "Fps=0" the text does hold a camera position,
        // yet no key remains.
        EXPECT_TRUE(path.keys.empty());
        EXPECT_EQ(path.duration, 0.0f);
        if (!k.text.empty())
        {
            EXPECT_TRUE(log.Contains("broken.cam"));
        }
    }
}

TEST_F(CameraPathTest, ActionTextsKeepQuotesInsideBracketsAndTheirFrameTimes)
{
    // The first text holds a comma and bare quotes inside brackets, the second is empty and the
    // third has escaped quotes; none of these may split a text or lose one, or the count of three
    // and the pairing with the times would go wrong.
    const std::string actions = "action_keys_time=#keys(0f, 15f, 30f)\r\n"
                                "action_keys_value=#(\"Boom('a', [\"x\"])\", \"\", \"Say(\\\"hi\\\")\")\r\n";
    CameraPath path;
    ASSERT_TRUE(ParseCameraPath(path, CamText(60, actions), "actions.cam"));
    ASSERT_EQ(path.events.size(), 3u);
    EXPECT_EQ(path.events[0].text, "Boom('a', [\"x\"])");
    EXPECT_EQ(path.events[1].text, "");
    // Frame 15 at 30 per second is 0.5 s.
    EXPECT_FLOAT_EQ(path.events[1].time, 0.5f);
    EXPECT_FLOAT_EQ(path.events[2].time, 1.0f);
}

TEST_F(CameraPathTest, ALineWithAnOverlongTokenIsDropped)
{
    // The first position line is dropped whole, not cut short, so the one key left comes from the
    // second line.
    const std::string longNumber(200, '1');
    CameraPath path;
    ASSERT_TRUE(ParseCameraPath(path, "Fps=30\ncam_pos=[" + longNumber + ",0,0]\ncam_pos=[1,0,0]\n", "long.cam"));
    ASSERT_EQ(path.keys.size(), 1u);
    EXPECT_EQ(path.keys[0].position.x, -1.0f);
}

TEST_F(CameraPathTest, NumbersReadTheSameUnderACommaDecimalLocale)
{
    // Copied at once, because a later setlocale call may overwrite the text its returned pointer
    // leads to.
    const std::string old = std::setlocale(LC_NUMERIC, nullptr);
    const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr ||
                       std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") != nullptr;
    CameraPath path;
    // The result is kept and checked only after the locale is put back: a failed ASSERT returns at
    // once and would leave the whole process under the comma locale.
    const bool read = ParseCameraPath(path, "Fps=29.97\ncam_pos=[1.5,0.25,2]\nfov=42.5\n", "locale.cam");
    std::setlocale(LC_NUMERIC, old.c_str());
    ASSERT_TRUE(read);
    EXPECT_FLOAT_EQ(path.keys[0].position.x, -1.5f);
    EXPECT_FLOAT_EQ(path.keys[0].position.z, -0.25f);
    EXPECT_FLOAT_EQ(path.keys[0].fov, 42.5f);
    // Without a Duration line the length comes from the keys: one key at 29.97 per second lasts
    // about 0.0334 s.
    EXPECT_NEAR(path.duration, 1.0f / 29.97f, 1e-6f);
    if (!comma)
        GTEST_SKIP() << "no comma-decimal locale installed; read under the C locale only";
}

TEST_F(CameraPathTest, AnInstanceStepsOnTheClockAndFiresEachKeyItPasses)
{
    auto path = std::make_shared<CameraPath>();
    ASSERT_TRUE(ParseCameraPath(*path, CamText(30, "action_keys_time=#keys(0f, 15f)\naction_keys_value=#(\"first\", \"second\")\n"),
                                "fire.cam"));
    std::vector<std::string> told;
    // The bare new hands the listener over; the instance deletes it.
    auto run = CameraPath::CreateCameraPathInstance(path, new Listener(told));
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->time, 0.0f);
    EXPECT_EQ(CameraPath::GetInstanceCount(), 1u);
    // The first step is 0.01 s whatever the clock says; frame 0 fires in it.
    uint64_t clock = 5000000;
    // Taken as a step, a clock reading of 5000000 would jump 5 s, far past the end of this
    // one-second path.
    CameraPath::UpdateCameraPathInstance(run.get(), clock);
    EXPECT_FLOAT_EQ(run->time, 0.01f);
    EXPECT_EQ(told, (std::vector<std::string>{"first"}));
    // Frame 15 (0.5 s) fires in the step that reaches it, once.
    int steps = 0;
    // From 0.01 s it takes 30 steps to pass 0.5 s, reaching about 0.51 s; the cap of 100 ends the
    // loop if the key never fires.
    while (told.size() < 2 && steps < 100)
    {
        clock += kFrameUs;
        CameraPath::UpdateCameraPathInstance(run.get(), clock);
        ++steps;
    }
    ASSERT_EQ(told.size(), 2u);
    EXPECT_GE(run->time, 0.5f);
    EXPECT_LT(run->time - 0.5f, 0.017f);
    clock += kFrameUs;
    CameraPath::UpdateCameraPathInstance(run.get(), clock);
    EXPECT_EQ(told.size(), 2u);
}

TEST_F(CameraPathTest, AKeyOnTheBoundaryOfTwoStepsFiresInBoth)
{
    CameraPath path;
    path.duration = 1.0f;
    path.events.push_back({0.5f, "edge"});
    std::vector<std::string> told;
    CameraPathInstance run;
    // The path lives on the stack, so the deleter does nothing; path and told are declared before
    // run and therefore outlive it.
    run.path = std::shared_ptr<const CameraPath>(&path, [](const CameraPath*) {});
    run.listener = std::make_unique<Listener>(told);
    // A call covers the time given up to that time plus the step, both ends included: here 0.25 to
    // 0.5, next 0.5 to 0.75, so both meet the key at 0.5. These values are exact in binary, which
    // makes the equality dependable.
    CameraPath::FireActionKeys(run, 0.25f, 0.25f);
    CameraPath::FireActionKeys(run, 0.5f, 0.25f);
    EXPECT_EQ(told.size(), 2u);
    CameraPath::FireActionKeys(run, 0.75f, 0.25f);
    EXPECT_EQ(told.size(), 2u);
}

TEST_F(CameraPathTest, TheListIsUnlinkedOrEmptiedWhileHoldersKeepTheirShares)
{
    auto path = std::make_shared<CameraPath>();
    ASSERT_TRUE(ParseCameraPath(*path, CamText(10), "share.cam"));
    std::vector<std::string> told;
    int destroyed = 0;
    auto a = CameraPath::CreateCameraPathInstance(path, new Listener(told, &destroyed));
    auto b = CameraPath::CreateCameraPathInstance(path, new Listener(told, &destroyed));
    EXPECT_EQ(CameraPath::GetInstanceCount(), 2u);
    CameraPath::DeleteCameraPathInstance(a.get());
    EXPECT_EQ(CameraPath::GetInstanceCount(), 1u);
    {
        LogCapture log;
        CameraPath::DeleteCameraPathInstance(a.get());
        EXPECT_TRUE(log.Contains("CAMERA DOESN'T EXISTS <------------------"));
    }
    // The path given up by its first owner lives on in the runs.
    path.reset();
    // Unlinked from the list, the run can still be stepped by its holder; its first 0.01 s is 0.3
    // of a frame, well within 1 of key 0.
    CameraPath::UpdateCameraPathInstance(a.get(), 1);
    EXPECT_NEAR(a->current.position.x, 0.0f, 1.0f);
    // Emptying the list stops every listed run and ends its listener; the holder's share stays.
    CameraPath::DeleteAllCameraPathInstances();
    EXPECT_EQ(CameraPath::GetInstanceCount(), 0u);
    EXPECT_TRUE(b->stopped);
    // Only the run still listed lost its listener; the one unlinked earlier keeps its own while
    // the test holds it.
    EXPECT_EQ(destroyed, 1);
    const float before = b->time;
    CameraPath::UpdateCameraPathInstance(b.get(), 9999999);
    EXPECT_EQ(b->time, before);
    // The listener is taken over even when the path is null, so it is destroyed here rather than
    // leaked, and the count goes to 2.
    EXPECT_EQ(CameraPath::CreateCameraPathInstance(nullptr, new Listener(told, &destroyed)), nullptr);
    EXPECT_EQ(destroyed, 2);
}

} // namespace Keystone::Test
