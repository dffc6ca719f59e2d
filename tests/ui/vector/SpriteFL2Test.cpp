/*
 * Builds sprites from screen records and checks the objects that result: prototypes linked to each
 * other by pointer, separate copies taken from them, and sprites filled from disk by name. One
 * small hand-made page feeds the linking, copying and loading tests, while the size test sends its
 * own records through the text writer and reader first. The sprite owns the prototypes and
 * timelines that its Get calls answer, whereas a tree from InstantiateSymbol is the test's to
 * release. The last test runs real menu pages frame by frame until their opening has finished.
 */
#include "ui/vector/SpriteFL2.h"

#include "engine/resources/FileSystem.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/screenfile/ScreenFileTestSupport.h"
#include "ui/screenfile/ScreenFile.h"
#include "ui/vector/Controls.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace Keystone::Test
{
namespace
{

using namespace Keystone::LatticeFramework;

// Records of a page (slot 0) with a button (1), a label (2), an empty slot (3) and a switch (4).
ScreenFile PageRecords()
{
    ScreenFile f;
    f.tiles = {{0, 0, 64, 32, 32, 16}};
    // Each pair is a target kind and an index. {1, 0} comes out as a tile, and {4, 1} as the
    // button in slot 1, as the linking test checks.
    f.timelines.push_back(TimelineTargeting({{1, 0}}));
    f.timelines.push_back(TimelineTargeting({{4, 1}}));
    f.timelines[1].layers[0].keys[0].instanceName = "OK";
    // Slot 3 is never given a type below, which is what makes it the empty one.
    f.symbols.resize(5);
    f.symbols[0].type = SCREEN_SYMBOL_CONTAINER;
    // A child is a name, a kind and a symbol slot. "GONE" points at the empty slot on purpose, so
    // that linking meets a child with nothing behind it.
    f.symbols[0].children = {{"OK", 4, 1}, {"TITLE", 5, 2}, {"GONE", 3, 3}};
    f.symbols[0].boundsMask = 1;
    f.symbols[0].states = {{"open", {}, 1, {0, 0, 100, 50}}, {"idle", {}, 1, {0, 0, 100, 50}}};
    f.symbols[1].type = SCREEN_SYMBOL_BUTTON;
    f.symbols[1].buttonFlags = 0x3;
    // Only the first button state gets a timeline; the other four keep their defaults and must
    // come out as null timelines.
    f.symbols[1].buttonStates[0] = {{}, 0, {-32, -16, 64, 32}};
    f.symbols[2].type = SCREEN_SYMBOL_LABEL;
    f.symbols[2].text.text = "Title";
    f.symbols[2].text.face = "menu";
    f.symbols[4].type = SCREEN_SYMBOL_SWITCH;
    f.symbols[4].switchSymbols = {1, 1, 2};
    return f;
}

TEST(SpriteFL2, RecordsBecomeLinkedPrototypes)
{
    SpriteFL2 sprite;
    sprite.Build(PageRecords());
    // The empty slot is counted too: dropping it would shift slot 4 to 3 and break each index the
    // records hold.
    ASSERT_EQ(sprite.GetSymbolCount(), 5u);
    EXPECT_EQ(sprite.GetSymbol(3), nullptr);
    auto* page = dynamic_cast<FlashContainer*>(sprite.GetSymbol(0));
    ASSERT_NE(page, nullptr);
    // Children are the prototypes themselves, compared by address, not copies made while building.
    EXPECT_EQ(page->GetChild(0), sprite.GetSymbol(1));
    EXPECT_EQ(page->GetChild(2), nullptr) << "a child of an empty slot has no object";
    EXPECT_EQ(page->m_StateTimelines.at(1), sprite.GetTimeline(1));
    EXPECT_EQ(page->m_StateRects.at(1), page->m_StateRects.at(0));
    auto* button = dynamic_cast<FlashButton*>(sprite.GetSymbol(1));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->m_StateTimelines[0], sprite.GetTimeline(0));
    for (int k = 1; k < 5; ++k)
        EXPECT_EQ(button->m_StateTimelines[k], nullptr) << k;
    auto* sw = dynamic_cast<FlashSwitch*>(sprite.GetSymbol(4));
    ASSERT_NE(sw, nullptr);
    ASSERT_EQ(sw->GetChildCount(), 3u);
    // The third entry refers to slot 2, a label, yet it is called "button2" and has the button
    // kind: name and kind come from the place in the switch, not from the symbol.
    EXPECT_EQ(sw->GetChildren()[2].name, "button2");
    EXPECT_EQ(sw->GetChildren()[2].kind, KIND_BUTTON);
    EXPECT_EQ(sprite.GetTimeline(0)->m_Layers[0].keys[0].target->GetKind(), KIND_TILE);
    EXPECT_EQ(sprite.GetTimeline(1)->m_Layers[0].keys[0].target, sprite.GetSymbol(1));
    EXPECT_EQ(dynamic_cast<FlashItem*>(sprite.GetSymbol(4))->m_SymbolIndex, 4);
}

TEST(SpriteFL2, InstantiatingAnEmptyOrMissingSlotAnswersNull)
{
    SpriteFL2 sprite;
    sprite.Build(PageRecords());
    // The capture has to exist before the calls below, since it counts what they log.
    LogCapture log;
    EXPECT_EQ(sprite.InstantiateSymbol(3), nullptr);
    EXPECT_EQ(sprite.InstantiateSymbol(9), nullptr);
    EXPECT_EQ(sprite.InstantiateSymbol(-1), nullptr);
    // One message for each bad request: the empty slot, an index past the five slots and a
    // negative one.
    EXPECT_EQ(log.Count("has no symbol"), 3);
    // The copy is a different object from the prototype in the slot and holds its own reference,
    // so the test gives it back before the reset.
    FlashItem* copy = sprite.InstantiateSymbol(0);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, sprite.GetSymbol(0));
    copy->Release();

    // A reset empties the file and frees what it held (the sanitizer's leak check sees to it).
    EXPECT_TRUE(sprite.Reset());
    EXPECT_EQ(sprite.GetSymbolCount(), 0u);
    EXPECT_EQ(sprite.GetTimelineCount(), 0u);
    EXPECT_EQ(sprite.InstantiateSymbol(0), nullptr);
}

// The objects of an instance's tree: the item and every child copy under it.
std::size_t TreeSize(const DisplayObjectFL2* object)
{
    // Starts at one for the object itself. Objects without children stop here, and null children
    // add nothing.
    std::size_t size = 1;
    if (const auto* instancer = dynamic_cast<const FlashInstancer*>(object))
        for (std::size_t i = 0; i < instancer->GetChildCount(); ++i)
            if (const DisplayObjectFL2* child = instancer->GetChild(i))
                size += TreeSize(child);
    return size;
}

TEST(SpriteFL2, APageOfThreeLevelsOfFourChildrenBuildsWhatItsReadCountSays)
{
    // Page (0) -> 4 x group (1) -> 4 x row (2) -> 4 x label (3).
    ScreenFile f;
    f.symbols.resize(4);
    // Each container lists the next slot four times, so four symbols describe a whole tree while
    // the file stays small.
    for (int level = 0; level < 3; ++level)
    {
        f.symbols[level].type = SCREEN_SYMBOL_CONTAINER;
        for (int c = 0; c < 4; ++c)
            f.symbols[level].children.push_back({"c" + std::to_string(c), 3, level + 1});
    }
    f.symbols[3].type = SCREEN_SYMBOL_LABEL;
    ScreenFile read;
    // Going through text and back makes the count below one of records as the reader delivers
    // them.
    ASSERT_TRUE(ReadScreenText(WriteOrFail(f), "page.ttr2", read));
    SpriteFL2 sprite;
    sprite.Build(read);
    FlashItem* page = sprite.InstantiateSymbol(0);
    ASSERT_NE(page, nullptr);
    // The page, then 4 groups, 16 rows and 64 labels: 4 + 16 + 64 = 84 copies under it.
    EXPECT_EQ(TreeSize(page), 1u + 84u);
    // The count worked out from the records alone must match the objects really made, or it could
    // not be used to judge a file before instantiating it.
    EXPECT_EQ(TreeSize(page), ScreenInstanceCounts(read)[0]);
    page->Release();
}

TEST(SpriteFL2, OpensTheLowerCasedLooseFileAndAMissingOneFails)
{
    TempFolder folder({"base"});
    FileSystem files;
    std::string text = WriteOrFail(PageRecords());
    folder.Write("base/gui/flash/mainmenu.ttr2", text);
    SpriteFL2 sprite;
    // The name has capitals and no extension, while the file on disk is lower case with ".ttr2";
    // the load has to bridge both.
    sprite.SetName("gui/Flash/MainMenu");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(sprite.Load());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "SpriteFL2 > Open file: " + files.GetBasePath() + "gui/flash/mainmenu.ttr2\n");
    EXPECT_EQ(sprite.GetSymbolCount(), 5u);

    SpriteFL2 missing;
    // The expected message shows what becomes of the name: "@img" is cut off, the rest lower-cased
    // and the extension added.
    missing.SetName("gui/None@img");
    LogCapture log;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(missing.Load());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(missing.GetSymbolCount(), 0u);
    EXPECT_TRUE(log.Contains("gui/none.ttr2: cannot read the screen file"));

    SpriteFL2 outside;
    outside.SetName("../x");
    EXPECT_FALSE(outside.Load());

    // Through a cache, as the front end asks: entered even when the load fails.
    ResourceCache cache;
    testing::internal::CaptureStdout();
    auto* cached = dynamic_cast<SpriteFL2*>(cache.GetResource(SpriteFL2::kTypeName, "gui/Flash/MainMenu"));
    auto* absent = dynamic_cast<SpriteFL2*>(cache.GetResource(SpriteFL2::kTypeName, "gui/absent"));
    testing::internal::GetCapturedStdout();
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->GetSymbolCount(), 5u);
    // A failed load still answers an object, so a caller has to look at IsLoaded or the symbol
    // count, not just at null.
    ASSERT_NE(absent, nullptr);
    EXPECT_EQ(absent->GetSymbolCount(), 0u);
    EXPECT_FALSE(absent->IsLoaded());
}

// The demo's "gui/Flash/MainMenu" as the front end opens it: every page the contract names is
// there with its controls, opens in 500 ms and finishes.
TEST(SpriteFL2, TheDemoMainMenuPagesInstantiateWithTheirControls)
{
    FileSystem files(std::string(KS_TEST_DATA_DIR) + "/../../data");
    SpriteFL2 sprite;
    sprite.SetName("gui/Flash/MainMenu");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(sprite.Load());
    testing::internal::GetCapturedStdout();
    struct Page
    {
        int32_t slot;
        std::vector<std::pair<const char*, int32_t>> controls;
    };
    const Page pages[] = {
        {0,
         {{"PLAY_ONLINE", KIND_BUTTON},
          {"PLAY_OFFLINE", KIND_BUTTON},
          {"OPTIONS", KIND_BUTTON},
          {"EXIT", KIND_BUTTON},
          {"CREDITS", KIND_BUTTON}}},
        {9,
         {{"TITLE_TXT", KIND_LABEL},
          {"CONTINUE", KIND_BUTTON},
          {"CONTROLS", KIND_BUTTON},
          {"SFX_SLIDER_BTN", KIND_BUTTON},
          {"MUSIC_SLIDER_BTN", KIND_BUTTON},
          {"EXIT", KIND_BUTTON},
          {"SFX_VOLUME_SLIDER", KIND_SLIDER},
          {"MUSIC_VOLUME_SLIDER", KIND_SLIDER}}},
        {13, {{"TITLE_TXT", KIND_LABEL}}},
    };
    for (const Page& p : pages)
    {
        auto* page = dynamic_cast<FlashContainer*>(sprite.InstantiateSymbol(p.slot));
        ASSERT_NE(page, nullptr) << p.slot;
        for (const auto& [name, kind] : p.controls)
        {
            DisplayObjectFL2* control = page->FindChild(name);
            ASSERT_NE(control, nullptr) << p.slot << " " << name;
            EXPECT_EQ(control->GetKind(), kind) << name;
        }
        // The state is chosen before the first update, so the frames below play its timeline from
        // the start.
        page->SetState(0);
        // 40 frames of 16 ms make 640 ms, enough to pass the 500 ms opening with some frames to
        // spare.
        for (int frame = 0; frame < 40; ++frame)
        {
            uint32_t dt = 16;
            page->Update(dt);
            page->Draw(nullptr, TransformFL2{});
        }
        EXPECT_EQ(page->m_Player.m_Status, TimelinePlayer::STATUS_FINISHED) << p.slot;
        page->Release();
    }
}

} // namespace
} // namespace Keystone::Test
