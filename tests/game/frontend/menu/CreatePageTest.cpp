// The create-game page by keys: a local game's private lobby and its way to the lobby page, the
// campaign, episode and difficulty arrows, survival's episodes, the focus moves, short and empty
// map lists, and a network game's hosting (a lobby that cannot be made keeps the page).

#include <gtest/gtest.h>

#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/GameGUI.h"
#include "tests/game/frontend/menu/SetUpPagesSupport.h"
#include "ui/vector/RenderContext2D.h"

namespace Keystone::Test
{
namespace
{

using CreatePageTest = SetUpPagesFixture;

TEST_F(CreatePageTest, ALocalGameIsPrivateAndNextOpensTheLobbyWithoutHosting)
{
    Open(MMS_CREATE_GAME, Game::GM_COOPERATIVE);
    EXPECT_EQ(Text(Create("PERMiISSIONS")), "Private");
    EXPECT_EQ(menu->GetPrivateFlag(), 1u);
    for (const char* name : {"PERMiISSIONS", "PER_L", "PER_R", "CAMP_L", "EP_L"})
        EXPECT_EQ(ButtonState(Create(name)), kDisabled) << name;
    EXPECT_EQ(Text(Create("CAMP_BTN")), "TheFarm");
    EXPECT_EQ(Text(Create("EP_BTN")), "m1");
    EXPECT_EQ(Text(Create("EPISODE_TXT_DESC")), "m2");
    EXPECT_EQ(Text(Create("DIFF_BTN")), "Normal");
    EXPECT_EQ(menu->GetEpisodes(), (std::vector<std::string>{"m1", "m4", "m7"}));
    // Accepting on a value moves to "Next", which opens the lobby.
    ASSERT_EQ(menu->GetFocus(), Create("CAMP_BTN"));
    Press(kKeyReturn);
    EXPECT_EQ(menu->GetFocus(), Create("NEXT_BTN"));
    EXPECT_EQ(menu->GetRequestedState(), MMS_CREATE_GAME);
    Press(kKeyReturn);
    EXPECT_EQ(menu->GetRequestedState(), MMS_LOBBY);
    EXPECT_FALSE(network->IsServer());
    EXPECT_TRUE(network->GetTableBoard().empty());
}

TEST_F(CreatePageTest, CampaignArrowsStopAtTheEndsAndResetTheEpisode)
{
    Open(MMS_CREATE_GAME, Game::GM_COOPERATIVE);
    Press(kKeyDown); // the episode
    Press(kKeyRight);
    EXPECT_EQ(menu->GetEpisodeIndex(), 1u);
    EXPECT_EQ(game->GetCurrentMapIndex(), 1u);
    Press(kKeyUp); // the campaign
    struct Step
    {
        int key;
        uint32_t campaign;
        uint32_t map;
        bool leftEnabled;
        bool rightEnabled;
    };
    for (const Step& s : {Step{kKeyRight, 1, 3, true, true}, Step{kKeyRight, 2, 6, true, false},
                          Step{kKeyRight, 2, 6, true, false}, Step{kKeyLeft, 1, 3, true, true},
                          Step{kKeyLeft, 0, 0, false, true}, Step{kKeyLeft, 0, 0, false, true}})
    {
        Press(s.key);
        EXPECT_EQ(menu->GetCampaignIndex(), s.campaign);
        EXPECT_EQ(menu->GetEpisodeIndex(), 0u);
        EXPECT_EQ(game->GetCurrentMapIndex(), s.map);
        EXPECT_EQ(ButtonState(Create("CAMP_L")) != kDisabled, s.leftEnabled) << s.campaign;
        EXPECT_EQ(ButtonState(Create("CAMP_R")) != kDisabled, s.rightEnabled) << s.campaign;
    }
    EXPECT_EQ(Text(Create("CAMPAIGN_TITLE")), "TheFarm");
}

TEST_F(CreatePageTest, DifficultyStopsAtInsaneAndTheValueFollowsTheGame)
{
    Open(MMS_CREATE_GAME, Game::GM_COOPERATIVE);
    Press(kKeyDown);
    Press(kKeyDown);
    ASSERT_EQ(menu->GetFocus(), Create("DIFF_BTN"));
    for (int i = 0; i < 3; ++i)
        Press(kKeyRight);
    EXPECT_EQ(game->GetDifficulty(), 3);
    EXPECT_EQ(Text(Create("DIFF_BTN")), "Insane");
    EXPECT_EQ(ButtonState(Create("DIFF_R")), kDisabled);
    EXPECT_NE(ButtonState(Create("DIFF_L")), kDisabled);
    for (int i = 0; i < 4; ++i)
        Press(kKeyLeft);
    EXPECT_EQ(game->GetDifficulty(), 0);
    EXPECT_EQ(ButtonState(Create("DIFF_L")), kDisabled);
}

TEST_F(CreatePageTest, SurvivalOpensOnItsOwnCampaignWithEveryMapAsAnEpisode)
{
    Open(MMS_CREATE_GAME, Game::GM_SURVIVAL);
    EXPECT_EQ(Text(Create("CAMP_BTN")), "Survival");
    EXPECT_EQ(menu->GetCampaignIndex(), 3u);
    for (const char* name : {"CAMP_BTN", "CAMP_L", "CAMP_R"})
        EXPECT_EQ(ButtonState(Create(name)), kDisabled) << name;
    EXPECT_EQ(menu->GetEpisodes(), (std::vector<std::string>{"m28", "m31"}));
    Press(kKeyDown);
    Press(kKeyRight);
    EXPECT_EQ(game->GetCurrentMapIndex(), 10u);
    EXPECT_EQ(Text(Create("EP_BTN")), "m31");
    EXPECT_EQ(ButtonState(Create("EP_R")), kDisabled);
}

TEST_F(CreatePageTest, UpAndDownSkipADisabledPermissionRow)
{
    Open(MMS_CREATE_GAME, Game::GM_COOPERATIVE);
    Press(kKeyReturn); // "Next"
    Press(kKeyLeft);
    EXPECT_EQ(menu->GetFocus(), Create("BACK_BTN"));
    Press(kKeyUp);
    EXPECT_EQ(menu->GetFocus(), Create("DIFF_BTN"));
    Press(kKeyDown);
    EXPECT_EQ(menu->GetFocus(), Create("NEXT_BTN"));
    Press(kKeyRight);
    EXPECT_EQ(menu->GetFocus(), Create("NEXT_BTN"));
    Press(kKeyLeft);
    Press(kKeyReturn);
    EXPECT_EQ(menu->GetRequestedState(), MMS_MENU);
}

// A mode's list shorter than its campaigns need: past its end no map is chosen and "Next" waits;
// an empty list chooses nothing at all.
TEST_F(CreatePageTest, ShortAndEmptyMapListsChooseNoMapAndKeepNextDisabled)
{
    scripts->RunNow("gGame.SetMapList(StructFromTable({ 'farm1', 'C', 'swamp', 'S' }))", nullptr);
    Open(MMS_CREATE_GAME, Game::GM_COOPERATIVE);
    EXPECT_NE(ButtonState(Create("NEXT_BTN")), kDisabled);
    Press(kKeyRight); // campaign 1 has no map
    EXPECT_EQ(menu->GetCampaignIndex(), 1u);
    EXPECT_EQ(game->GetCurrentMapIndex(), 0u);
    EXPECT_EQ(ButtonState(Create("NEXT_BTN")), kDisabled);
    EXPECT_EQ(Text(Create("EPISODE_TXT_DESC")), GUIMainMenu::kNoMissionsKey);
    EXPECT_TRUE(menu->GetEpisodes().empty());

    scripts->RunNow("gGame.SetMapList(StructFromTable({}))", nullptr);
    EnterState(MMS_MENU);
    EnterState(MMS_CREATE_GAME);
    EXPECT_EQ(ButtonState(Create("NEXT_BTN")), kDisabled);
    EXPECT_TRUE(menu->GetEpisodes().empty());
    EXPECT_EQ(Text(Create("EP_BTN")), "");
    Press(kKeyReturn);
    Press(kKeyReturn);
    EXPECT_EQ(menu->GetRequestedState(), MMS_CREATE_GAME);
}

// A campaign with no map in the list shows an empty episode field: the value buttons share their
// labels, and the empty one must not show the text another button wrote there last.
TEST_F(CreatePageTest, ACampaignWithoutMapsShowsAnEmptyEpisodeField)
{
    scripts->RunNow("gGame.SetMapList(StructFromTable({ 'farm1', 'C', 'farm2', 'C', 'farm3', 'C' }))", nullptr);
    Open(MMS_CREATE_GAME, Game::GM_COOPERATIVE);
    auto* episode = dynamic_cast<LatticeFramework::FlashButton*>(Create("EP_BTN"));
    ASSERT_NE(episode, nullptr);
    // What the field shows: the texts its own draw queues.
    auto shown = [&]
    {
        LatticeFramework::RenderContext2D* context = LatticeFramework::RenderContext2D::Instance();
        context->Flush();
        const LatticeFramework::RectFL2 onScreen = episode->m_WorldRect; // for the mouse's tests
        episode->Draw(context, LatticeFramework::TransformFL2{});
        episode->m_WorldRect = onScreen;
        std::string texts;
        for (const auto& queued : context->GetTexts())
            texts += queued.text;
        context->Flush();
        return texts;
    };
    EXPECT_EQ(shown(), "m1");
    for (int campaign = 1; campaign <= 2; ++campaign)
    {
        Press(kKeyRight);
        ASSERT_EQ(menu->GetCampaignIndex(), static_cast<uint32_t>(campaign));
        EXPECT_TRUE(menu->GetEpisodes().empty());
        EXPECT_EQ(shown().find_first_not_of(' '), std::string::npos) << "the field shows \"" << shown() << "\"";
        EXPECT_EQ(ButtonState(Create("NEXT_BTN")), kDisabled);
    }
    Press(kKeyLeft);
    Press(kKeyLeft);
    EXPECT_EQ(shown(), "m1");
}

// A campaign without missions shows no other campaign's map and says why "Next" is grey. The
// grey "Next" never takes the focus: not from Return, not from the arrows, not from the pointer
// resting over it, so the keys keep moving the focus; once a campaign with a mission is back,
// "Next" comes back and the pointer over it takes the focus as before.
TEST_F(CreatePageTest, ACampaignWithoutMissionsSaysSoAndItsGreyNextNeverTakesTheFocus)
{
    scripts->RunNow("gGame.SetMapList(StructFromTable({ 'farm1', 'C', 'farm2', 'C', 'farm3', 'C' }))", nullptr);
    Open(MMS_CREATE_GAME, Game::GM_COOPERATIVE);
    GUIMainMenu::Control* next = Create("NEXT_BTN");
    EXPECT_EQ(menu->GetCreateMap(), 0);
    EXPECT_EQ(Text(Create("EPISODE_TXT_DESC")), "m2");
    Press(kKeyRight); // the cemetery: no mission
    ASSERT_EQ(menu->GetCampaignIndex(), 1u);
    EXPECT_EQ(menu->GetCreateMap(), -1);
    auto* description = dynamic_cast<LatticeFramework::FlashLabel*>(Create("EPISODE_TXT_DESC"));
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->m_Text, GUIMainMenu::kNoMissionsKey);
    EXPECT_TRUE(description->m_Localise);
    EXPECT_EQ(Text(Create("EPISODE_TITLE")), "");

    // The pointer rests over the grey "Next" while the keys go round the page.
    const auto [x, y] = Centre(next);
    MoveMouse(x, y);
    Frame();
    struct Step
    {
        int key;
        const char* focus;
    };
    // Down from the difficulty passes the grey permission row and the grey "Next" to "Back".
    for (const Step& s : {Step{kKeyReturn, "CAMP_BTN"}, Step{kKeyDown, "EP_BTN"}, Step{kKeyDown, "DIFF_BTN"},
                          Step{kKeyDown, "BACK_BTN"}, Step{kKeyRight, "BACK_BTN"}, Step{kKeyUp, "DIFF_BTN"},
                          Step{kKeyUp, "EP_BTN"}, Step{kKeyUp, "CAMP_BTN"}})
    {
        Press(s.key);
        Frame();
        EXPECT_EQ(menu->GetFocus(), Create(s.focus)) << "after key " << s.key << ", wanted " << s.focus;
        EXPECT_EQ(ButtonState(next), kDisabled) << "after key " << s.key;
    }
    EXPECT_EQ(menu->GetRequestedState(), MMS_CREATE_GAME);

    // Back on the farm: a mission, "Next" enabled, and the pointer over it takes the focus.
    Press(kKeyLeft);
    Frame();
    EXPECT_EQ(menu->GetCreateMap(), 0);
    EXPECT_EQ(Text(Create("EPISODE_TXT_DESC")), "m2");
    EXPECT_EQ(menu->GetFocus(), next);
    EXPECT_EQ(ButtonState(next), GUIMainMenu::BUTTON_HIGHLIGHTED);
}

// Online: the permission row works, "Next" hosts a lobby and goes on; a directory that cannot make
// the lobby brings the page back with a notice.
TEST_F(CreatePageTest, ANetworkGameHostsItsLobbyAndAFailedLobbyComesBack)
{
    GoOnline();
    Open(MMS_CREATE_GAME, Game::GM_COOPERATIVE, true);
    EXPECT_EQ(Text(Create("PERMiISSIONS")), "Public");
    Press(kKeyDown);
    Press(kKeyDown);
    Press(kKeyDown);
    ASSERT_EQ(menu->GetFocus(), Create("PERMiISSIONS"));
    Press(kKeyLeft);
    EXPECT_EQ(menu->GetPrivateFlag(), 1u);
    Press(kKeyRight);
    EXPECT_EQ(menu->GetPrivateFlag(), 0u);
    Press(kKeyDown);
    Press(kKeyReturn);
    EXPECT_TRUE(network->IsServer());
    EXPECT_EQ(menu->GetRequestedState(), MMS_LOBBY);
    ASSERT_TRUE(NetFramesUntil([&] { return network->GetLobbyID() != 0; }));

    EnterState(MMS_CREATE_GAME);
    network->Disconnect();
    directory.SetDown(true);
    Press(kKeyReturn);
    Press(kKeyReturn);
    // The manager steps the front end back (through the game GUI, which this menu is not under).
    ASSERT_TRUE(NetFramesUntil([&] { return GameGUI::GetPopup() == "ConnectionFailed"; }));
    EXPECT_EQ(GameGUI::GetMenuState(), GameGUI::MMS_CREATE_GAME);
    EXPECT_FALSE(network->IsServer());
}

} // namespace
} // namespace Keystone::Test
