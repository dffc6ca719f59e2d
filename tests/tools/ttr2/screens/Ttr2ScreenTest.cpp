// Pages written by the screen tool, loaded through SpriteFL2 and played by the vector UI: the
// controls stand where the JSON put them at the times it gave (key times, easing and the turning
// of offsets all survive the file).
#include "tools/ttr2/ScreenJson.h"

#include "engine/resources/FileSystem.h"
#include "tests/support/TempFolder.h"
#include "tests/tools/ttr2/screens/SlidingPage.h"
#include "ui/vector/Controls.h"
#include "ui/vector/SpriteFL2.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Keystone::Test
{
namespace
{

using namespace Keystone::LatticeFramework;

float EaseOut(float s, float e, float n, float d)
{
    float f = n / d;
    return s + (e - s) * f * (2 - f);
}

TEST(Ttr2Screens, AToolBuiltPageSlidesInAsAuthored)
{
    TempFolder folder({"base", "base/gui/test"});
    folder.Write("page.json", kSlidingPage);
    std::string error;
    ASSERT_TRUE(Ttr2::BuildScreenFiles(folder.Path() / "page.json",
                                       folder.Path() / "base" / "gui" / "test" / "Page.ttr2", error))
        << error;
    FileSystem files;
    SpriteFL2 sprite;
    sprite.SetName("gui/Test/Page");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(sprite.Load());
    testing::internal::GetCapturedStdout();
    auto* page = dynamic_cast<FlashContainer*>(sprite.InstantiateSymbol(0));
    ASSERT_NE(page, nullptr);

    for (std::uint32_t ms : {0u, 250u, 500u})
    {
        if (ms > 0)
        {
            std::uint32_t dt = 250;
            page->Update(dt);
        }
        page->Draw(nullptr, TransformFL2{});
        for (const SlidingButton& b : kSlidingButtons)
        {
            DisplayObjectFL2* button = page->FindChild(b.name);
            ASSERT_NE(button, nullptr) << b.name;
            EXPECT_NEAR(button->m_WorldTransform.posX,
                        EaseOut(kSlidingStartX, float(b.endX), static_cast<float>(ms), 500), 0.01)
                << b.name << " at " << ms << " ms";
            EXPECT_NEAR(button->m_WorldTransform.posY, float(b.row), 0.01) << b.name << " at " << ms << " ms";
        }
    }
    EXPECT_EQ(page->m_Player.m_Status, TimelinePlayer::STATUS_FINISHED);

    // The offset acts after the rotation: (8, 0) turned by 90 degrees.
    DisplayObjectFL2* turned = page->FindChild("TURNED");
    ASSERT_NE(turned, nullptr);
    EXPECT_NEAR(turned->m_WorldTransform.rotZ, 90, 0.01);
    EXPECT_NEAR(turned->m_WorldTransform.posX, 40, 0.01);
    EXPECT_NEAR(turned->m_WorldTransform.posY, 58, 0.01);
    page->Release();
}

// Every event a page and its controls send.
class Recorder : public MenuDelegate
{
public:
    int32_t OnEvent(DisplayObjectFL2*, int32_t code, int32_t, void*) override
    {
        codes.push_back(code);
        return 0;
    }
    int Count(int32_t code) const { return static_cast<int>(std::count(codes.begin(), codes.end(), code)); }
    std::vector<int32_t> codes;
};

void Play(FlashItem* item, std::uint32_t ms)
{
    for (std::uint32_t t = 0; t < ms; t += 16)
    {
        std::uint32_t dt = 16;
        item->Update(dt);
        item->Draw(nullptr, TransformFL2{});
    }
}

// The demo's pause page as an author makes it and the pause menu drives it: built from its JSON
// source in the test run, loaded through a resource cache, opened, a button highlighted and
// pressed, a volume slider set to one half, closed.
TEST(Ttr2Screens, TheDemoPausePagePlaysAsTheFrontEndDrivesIt)
{
    TempFolder folder({"base", "base/gui/flash"});
    const std::filesystem::path source = std::filesystem::path(KS_TEST_DATA_DIR) / ".." / ".." / "data" /
                                         "base" / "gui" / "flash" / "mainmenu.json";
    std::string error;
    ASSERT_TRUE(
        Ttr2::BuildScreenFiles(source, folder.Path() / "base" / "gui" / "flash" / "mainmenu.ttr2", error))
        << error;
    FileSystem files;
    ResourceCache cache;
    testing::internal::CaptureStdout();
    auto* sprite = dynamic_cast<SpriteFL2*>(cache.GetResource(SpriteFL2::kTypeName, "gui/Flash/MainMenu"));
    testing::internal::GetCapturedStdout();
    ASSERT_NE(sprite, nullptr);
    ASSERT_TRUE(sprite->IsLoaded());

    auto* page = dynamic_cast<FlashContainer*>(sprite->InstantiateSymbol(9));
    ASSERT_NE(page, nullptr);
    Recorder events;
    page->SetDelegate(&events);
    page->SetState(0);
    Play(page, 600);
    EXPECT_EQ(page->m_Player.m_Status, TimelinePlayer::STATUS_FINISHED) << "opened";
    EXPECT_EQ(events.Count(MENU_CONTAINER_FINISHED), 1);

    auto* resume = dynamic_cast<FlashButton*>(page->FindChild("CONTINUE"));
    ASSERT_NE(resume, nullptr);
    resume->SetState(FlashButton::STATE_HIGHLIGHTED);
    EXPECT_EQ(resume->GetEffectiveState(), FlashButton::STATE_HIGHLIGHTED);
    resume->SetState(FlashButton::STATE_PRESSED);
    EXPECT_EQ(resume->GetEffectiveState(), FlashButton::STATE_PRESSED);
    Play(page, 100);
    EXPECT_EQ(resume->GetState(), FlashButton::STATE_HIGHLIGHTED) << "pressing returns to the highlight";

    auto* volume = dynamic_cast<FlashSlider*>(page->FindChild("SFX_VOLUME_SLIDER"));
    ASSERT_NE(volume, nullptr);
    ASSERT_NE(volume->m_Track, nullptr);
    EXPECT_EQ(volume->m_Track->m_Duration, 1000u);
    volume->m_Value = 0.5f;
    Play(page, 800);
    EXPECT_EQ(volume->m_Player.m_Time, 500u);

    events.codes.clear();
    page->SetState(2);
    Play(page, 500);
    EXPECT_EQ(events.Count(MENU_CONTAINER_STATE), 1);
    EXPECT_EQ(events.Count(MENU_CONTAINER_FINISHED), 1) << "closing finishes once";
    page->Release();
}

} // namespace
} // namespace Keystone::Test
