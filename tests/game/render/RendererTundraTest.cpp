/*
 * Checks two static lists the renderer keeps, the floating texts and the GUI elements anchored in
 * the world, through static calls alone, with no frame drawn. Texts go in through AddBillboard and
 * change only when a test passes a step to AgeBillboards, so the expected heights and fades follow
 * from the steps by plain arithmetic. Anchored elements are listed by pointer and looked up by
 * that pointer. Both lists outlast a single test, so the fixture empties them after each one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ui/gui/GUIBase.h"
#include "game/render/RendererTundra.h"

namespace Keystone::Test
{
namespace
{

// An anchored element that writes down its steps into a shared journal.
class JournalElement : public GUIBase
{
public:
    JournalElement(std::vector<std::string>& journal, std::string name)
        : m_Journal(journal), m_Name(std::move(name))
    {
    }
    void Update() override { m_Journal.push_back(m_Name + ".Update"); }
    void Draw() override { m_Journal.push_back(m_Name + ".Draw"); }

private:
    // Held by reference so that several elements write into one list in call order; the journal
    // has to outlive them.
    std::vector<std::string>& m_Journal;
    std::string m_Name;
};

class RendererTundraTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        RendererTundra::ClearBillboards();
        // The entries point to elements on a test's stack, so one left behind would dangle in the
        // next test. A removal takes out one entry, hence the loop: an element listed twice needs
        // two passes.
        while (!RendererTundra::GetWorldGUI().empty())
            RendererTundra::RemoveWorldGUI(RendererTundra::GetWorldGUI().front().element);
    }
};

TEST_F(RendererTundraTest, ABillboardRisesOneUnitASecondAndFadesInItsLastSecond)
{
    RendererTundra::AddBillboard(Vector3{1, 2, 3}, "Reloading", Vector4{0.9f, 1.0f, 0.48f, 1.0f}, 3.0f, 0.3f);
    std::vector<RendererTundra::Billboard> billboards = RendererTundra::GetBillboards();
    ASSERT_EQ(billboards.size(), 1u);
    EXPECT_EQ(billboards[0].text, "Reloading");
    EXPECT_EQ(billboards[0].size, 0.3f);
    EXPECT_EQ(billboards[0].colour, (Vector4{0.9f, 1.0f, 0.48f, 1.0f}));

    // Fully opaque for two seconds, then linear: (time drawn, height, fade).
    const struct
    {
        float step, y, fade;
    } frames[] = {{0.5f, 2.5f, 1.0f}, {1.5f, 4.0f, 1.0f}, {0.5f, 4.5f, 0.5f}, {0.25f, 4.75f, 0.25f}};
    // The steps add up: 0.5, 2.0, 2.5 and 2.75 s have passed after each row. The height is 2 plus
    // that time, and the fade is the time left, capped at 1. After the second row exactly 1 s is
    // left, so the text is still opaque; after the third 0.5 s is left, giving 0.5.
    for (const auto& frame : frames)
    {
        RendererTundra::AgeBillboards(frame.step);
        // The local vector is a copy, so it has to be fetched again after each step.
        billboards = RendererTundra::GetBillboards();
        ASSERT_EQ(billboards.size(), 1u);
        EXPECT_NEAR(billboards[0].position.y, frame.y, 1e-5f);
        EXPECT_NEAR(billboards[0].GetFade(), frame.fade, 1e-5f);
        EXPECT_EQ(billboards[0].position.x, 1.0f);
    }
    // Three units risen when its time is up, and gone.
    RendererTundra::AgeBillboards(0.25f);
    // 2.75 + 0.25 is exactly 3, so a text leaves when its remaining time reaches zero, not only
    // once it falls below.
    EXPECT_TRUE(RendererTundra::GetBillboards().empty());
}

TEST_F(RendererTundraTest, BillboardsLeaveInTheirOwnTimeAndKeepTheirOrder)
{
    RendererTundra::AddBillboard(Vector3{}, "shadow", Vector4{0, 0, 0, 1}, 2.0f, 0.3f);
    RendererTundra::AddBillboard(Vector3{}, "short", Vector4{1, 1, 1, 1}, 0.5f, 0.3f);
    RendererTundra::AddBillboard(Vector3{}, "text", Vector4{1, 1, 1, 1}, 2.0f, 0.3f);
    RendererTundra::AgeBillboards(0.0f);
    EXPECT_EQ(RendererTundra::GetBillboards().size(), 3u); // no frame time, no ageing
    // Uses up the whole 0.5 s of the middle entry, while its neighbours have 1.5 s left.
    RendererTundra::AgeBillboards(0.5f);
    const std::vector<RendererTundra::Billboard> left = RendererTundra::GetBillboards();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].text, "shadow");
    EXPECT_EQ(left[1].text, "text");
}

TEST_F(RendererTundraTest, TextsThatCouldNeverShowAreNotQueued)
{
    // Each call below spoils one argument. NaN needs its own cases because every ordered
    // comparison with it is false, so a plain "zero or less" test would let it through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    RendererTundra::AddBillboard(Vector3{}, nullptr, Vector4{1, 1, 1, 1}, 2.0f, 0.3f);
    RendererTundra::AddBillboard(Vector3{}, "none", Vector4{1, 1, 1, 1}, 0.0f, 0.3f);
    RendererTundra::AddBillboard(Vector3{}, "past", Vector4{1, 1, 1, 1}, -1.0f, 0.3f);
    RendererTundra::AddBillboard(Vector3{}, "nan", Vector4{1, 1, 1, 1}, nan, 0.3f);
    RendererTundra::AddBillboard(Vector3{nan, 0, 0}, "where", Vector4{1, 1, 1, 1}, 2.0f, 0.3f);
    RendererTundra::AddBillboard(Vector3{}, "size", Vector4{1, 1, 1, 1}, 2.0f, nan);
    EXPECT_TRUE(RendererTundra::GetBillboards().empty());
    // A frame time that is not a number ages nothing.
    RendererTundra::AddBillboard(Vector3{}, "kept", Vector4{1, 1, 1, 1}, 1.0f, 0.3f);
    RendererTundra::AgeBillboards(nan);
    ASSERT_EQ(RendererTundra::GetBillboards().size(), 1u);
    // Compared exactly: a NaN subtracted from the remaining time would stay NaN, and the text
    // would never count as run out.
    EXPECT_EQ(RendererTundra::GetBillboards()[0].remaining, 1.0f);
}

TEST_F(RendererTundraTest, BillboardsQueuedFromSeveralThreadsAreAllKept)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            []
            {
                for (int i = 0; i < 100; ++i)
                    RendererTundra::AddBillboard(Vector3{}, "hit", Vector4{1, 0, 0, 1}, 1.0f, 0.3f);
            });
    for (std::thread& thread : threads)
        thread.join();
    // 4 threads times 100 texts. Nothing ages the list, so a smaller count could only mean a lost
    // entry; the joins come first so that all adding is over.
    EXPECT_EQ(RendererTundra::GetBillboards().size(), 400u);
}

TEST_F(RendererTundraTest, WorldGUIEntriesAreFoundByTheirFirstEntry)
{
    std::vector<std::string> journal;
    JournalElement bar(journal, "bar");
    JournalElement other(journal, "other");
    RendererTundra::AddWorldGUI(Vector3{1, 0, 0}, &bar);
    RendererTundra::AddWorldGUI(Vector3{2, 0, 0}, &other);
    RendererTundra::AddWorldGUI(Vector3{3, 0, 0}, &bar); // listed twice: drawn twice
    RendererTundra::AddWorldGUI(Vector3{4, 0, 0}, nullptr);
    // Four calls but three entries: the null element is not listed.
    ASSERT_EQ(RendererTundra::GetWorldGUI().size(), 3u);
    EXPECT_EQ(RendererTundra::GetWorldGUI()[0].scale, 1.0f);

    RendererTundra::SetWorldGUIPosition(&bar, Vector3{5, 6, 7});
    EXPECT_EQ(RendererTundra::GetWorldGUI()[0].position, (Vector3{5, 6, 7}));
    // The same element's second entry stays put, as a move reaches only the first match.
    EXPECT_EQ(RendererTundra::GetWorldGUI()[2].position, (Vector3{3, 0, 0}));

    // Ageing is no drawing: the anchored elements run only where they are drawn.
    RendererTundra::AgeBillboards(0.016f);
    EXPECT_TRUE(journal.empty());

    // The first entry goes; the others keep their order.
    RendererTundra::RemoveWorldGUI(&bar);
    ASSERT_EQ(RendererTundra::GetWorldGUI().size(), 2u);
    EXPECT_EQ(RendererTundra::GetWorldGUI()[0].element, &other);
    EXPECT_EQ(RendererTundra::GetWorldGUI()[1].element, &bar);
    // Its x of 3 shows that this is the entry added third, so one removal did not take both.
    EXPECT_EQ(RendererTundra::GetWorldGUI()[1].position, (Vector3{3, 0, 0}));

    // Unknown elements change nothing.
    JournalElement stranger(journal, "stranger");
    RendererTundra::SetWorldGUIPosition(&stranger, Vector3{9, 9, 9});
    RendererTundra::RemoveWorldGUI(&stranger);
    EXPECT_EQ(RendererTundra::GetWorldGUI().size(), 2u);
}

} // namespace
} // namespace Keystone::Test
