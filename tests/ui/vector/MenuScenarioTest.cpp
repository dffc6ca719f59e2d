// A menu page end to end: a translator's script fills MenuTexts, the tests' text service reads
// it through the script manager, a page made with the builder shows the localised label and
// button text (and a changed entry on the next frame), and opens, idles and closes with its
// events recorded.

#include <gtest/gtest.h>

#include <optional>

#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"
#include "tests/ui/vector/VectorTestSupport.h"

namespace Keystone::Test
{

namespace
{

class MenuScenarioTest : public ::testing::Test
{
protected:
    std::optional<ScopedPluginTree> tree;
    ScriptManager* scripts = nullptr;
    TestFrontEnd frontEnd;

    void SetUp() override
    {
        Vec::RenderContext2D::Destroy();
        tree.emplace();
        tree->Create<ScriptManager>();
        tree->Create<ScriptKernel>();
        scripts = tree->Create<ScriptManagerLUA>();
        tree->Start();
        frontEnd.texts = [this](const char* key)
        {
            std::string expression = "MenuTexts['";
            expression += key; // the tests' keys are plain names
            expression += "']";
            const SValue value = scripts->Eval(expression.c_str(), nullptr);
            return value.GetType() == VT_VOID ? std::string(key) + "(NO LOCALIZADO)" : value.ToStdString();
        };
    }
    void TearDown() override
    {
        Vec::RenderContext2D::Destroy();
        tree.reset();
    }

    // The texts one frame queues: update by 16 ms, draw, note the texts, flush.
    std::vector<std::string> Frame(Vec::FlashContainer* page)
    {
        uint32_t dt = 16;
        page->Update(dt);
        Vec::RenderContext2D* context = Vec::RenderContext2D::Instance();
        page->Draw(context, Vec::TransformFL2{});
        std::vector<std::string> texts;
        for (const auto& text : context->GetTexts())
            texts.push_back(text.text);
        context->Flush();
        return texts;
    }
};

} // namespace

TEST_F(MenuScenarioTest, APageShowsLocalisedTextsAndOpensIdlesAndCloses)
{
    scripts->RunNow("MenuTexts = { PLAY = \"Play\" }", nullptr);

    VectorBuilder file;
    Vec::FlashLabel* title = file.Label("PLAY", {0, 0, 200, 20}, "Menu", 16);
    Vec::FlashLabel* caption = file.Label("", {0, 0, 100, 20}, "Menu", 16);
    Vec::AnimFL2* normal = file.Timeline(0, true);
    VectorBuilder::Key(normal, 0, caption, 0);
    Vec::FlashButton* button = file.Button({normal});
    Vec::AnimFL2* opening = file.Timeline(160);
    Vec::AnimFL2* idle = file.Timeline(1000, true);
    Vec::AnimFL2* closing = file.Timeline(160);
    for (Vec::AnimFL2* state : {opening, idle, closing})
    {
        VectorBuilder::Key(state, 0, title, 0, At(10, 10), Vec::EASE_LINEAR, "Title");
        VectorBuilder::Key(state, 1, button, 0, At(10, 40), Vec::EASE_LINEAR, "PlayButton");
    }
    Vec::FlashContainer* proto = file.Container({opening, idle, closing});
    proto->AddChild(Vec::KIND_LABEL, "Title", nullptr, title->m_SymbolIndex);
    proto->AddChild(Vec::KIND_BUTTON, "PlayButton", nullptr, button->m_SymbolIndex);
    file.Link();

    auto* page = static_cast<Vec::FlashContainer*>(proto->Clone());
    RecordingDelegate events;
    page->SetDelegate(&events);
    auto* ownTitle = dynamic_cast<Vec::FlashLabel*>(page->FindChild("Title"));
    auto* ownButton = dynamic_cast<Vec::FlashButton*>(page->FindChild("PlayButton"));
    ASSERT_NE(ownTitle, nullptr);
    ASSERT_NE(ownButton, nullptr);
    ownTitle->m_Text = "PLAY";
    ownTitle->m_Localise = true;
    ownButton->m_Text = "PLAY";
    ownButton->m_Localise = true;

    // Opening.
    page->SetState(0);
    EXPECT_EQ(Frame(page), (std::vector<std::string>{"Play", "Play"}));
    scripts->RunNow("MenuTexts.PLAY = \"Jouer\"", nullptr);
    EXPECT_EQ(Frame(page), (std::vector<std::string>{"Jouer", "Jouer"}));
    for (int i = 0; i < 20 && events.Count(Vec::MENU_CONTAINER_FINISHED) == 0; ++i)
        Frame(page);
    EXPECT_EQ(events.Count(Vec::MENU_CONTAINER_FINISHED), 1);

    // Idle: looping, it never finishes.
    page->SetState(1);
    for (int i = 0; i < 100; ++i)
        Frame(page);
    EXPECT_EQ(events.Count(Vec::MENU_CONTAINER_FINISHED), 1);

    // Closing.
    page->SetState(2);
    for (int i = 0; i < 20; ++i)
        Frame(page);
    ASSERT_EQ(events.events.size(), 5u);
    const int32_t want[] = {Vec::MENU_CONTAINER_STATE, Vec::MENU_CONTAINER_FINISHED, Vec::MENU_CONTAINER_STATE,
                            Vec::MENU_CONTAINER_STATE, Vec::MENU_CONTAINER_FINISHED};
    for (std::size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(events.events[i].code, want[i]) << i;
        EXPECT_EQ(events.events[i].sender, page) << i;
    }
    // A missing entry says so.
    ownTitle->m_Text = "QUIT";
    EXPECT_EQ(Frame(page), (std::vector<std::string>{"Jouer", "QUIT(NO LOCALIZADO)"})); // the button's layer first
    page->Release();
}

} // namespace Keystone::Test
