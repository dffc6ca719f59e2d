// The lobby page: a local game's texts, character arrows and start by pad (never by Return); the
// chat box's seven lines and its cursor; a host alone asked "PlayAlone", a host with players not
// ready asked "ForceStart", members in a mission; a client's ready mark going to its host.

#include <gtest/gtest.h>

#include "game/frontend/GameGUI.h"
#include "game/net/BitStream.h"
#include "tests/game/frontend/menu/SetUpPagesSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{
namespace
{

using LobbyPageTest = SetUpPagesFixture;

// Walks a one-player lobby from its opening texts through the character arrows to the start. Each
// key step begins where the one before it ended, so the order of the steps is part of what is
// checked.
TEST_F(LobbyPageTest, ALocalLobbyShowsItsPlayerStepsCharactersAndStartsByPadNotByReturn)
{
    // Names just the three character ids the steps below land on; the page's character label is
    // expected to show these texts.
    scripts->RunNow("CharacterName = { [96] = 'Comrade', [97] = 'Yankee', [105] = 'Random' }", nullptr);
    Open(MMS_LOBBY, Game::GM_COOPERATIVE);
    EXPECT_EQ(game->GetLocalCharacterChoice(), 96);
    EXPECT_EQ(Text(Lobby("READY")), "StartGame");
    EXPECT_EQ(Text(Lobby("PLAYER_NAME_TXT")), "Tester");
    EXPECT_EQ(Text(Lobby("PLAYER1_NAME_TXT")), "Tester");
    EXPECT_EQ(Text(Lobby("PLAYER2_NAME_TXT")), "");
    EXPECT_EQ(Text(Lobby("MAPNAME_TXT")), "m1");
    EXPECT_EQ(Text(Lobby("MAPDETAILS_TXT_DESC")), "m2");
    EXPECT_EQ(Text(Lobby("CHARACTER_NAME_TXT")), "Comrade");
    EXPECT_EQ(game->GetSceneName(), "farm1");
    struct Step
    {
        int key;
        int32_t character;
        const char* name;
    };
    // The choice is a ring: Left from 96 wraps back to 105, Right from 105 wraps forward to 96,
    // and the next Right moves on to 97. The player's slot has to follow the local choice at each
    // step.
    for (const Step& s : {Step{kKeyLeft, 105, "Random"}, Step{kKeyRight, 96, "Comrade"},
                          Step{kKeyRight, 97, "Yankee"}})
    {
        Press(s.key);
        EXPECT_EQ(game->GetLocalCharacterChoice(), s.character);
        EXPECT_EQ(game->GetPlayerSlot(game->GetLocalPlayerSlot()).characterType, s.character);
        EXPECT_EQ(Text(Lobby("CHARACTER_NAME_TXT")), s.name);
    }
    Press(kKeyReturn);
    Press(' ');
    // Five frames give a start that is acted on late the time to show before the state is checked.
    Frames(5);
    EXPECT_EQ(menu->GetRequestedState(), MMS_LOBBY);
    PadPress(kPadStart);
    EXPECT_EQ(menu->GetRequestedState(), MMS_START_GAME);
}

// The character preview shows only over the opened lobby, inside the screen: never while the
// page slides away, on the next page, or while the page slides in again.
TEST_F(LobbyPageTest, ThePreviewShowsOnlyOverTheOpenedLobby)
{
    Open(MMS_LOBBY, Game::GM_COOPERATIVE);
    GameGUI* gui = game->GetGUI();
    ASSERT_NE(gui, nullptr);
    ASSERT_TRUE(gui->IsPreviewEnabled());
    // The viewport is x, y, width and height, so its far edges are v[0] + v[2] and v[1] + v[3],
    // held within 1280 by 720.
    const int32_t* v = gui->GetPreviewViewport();
    EXPECT_GE(v[0], 0);
    EXPECT_GE(v[1], 0);
    EXPECT_LE(v[0] + v[2], 1280);
    EXPECT_LE(v[1] + v[3], 720);
    menu->SetState(MMS_CREATE_GAME);
    // SetState is only a request: the lobby stays the current state while its page closes, and the
    // preview has to be off from the first of those frames. The cap of 200 turns a page that never
    // closes into a failed assertion instead of an endless loop.
    for (int i = 0; i < 200 && menu->GetCurrentState() == MMS_LOBBY; ++i)
    {
        Frame();
        EXPECT_FALSE(gui->IsPreviewEnabled()) << "frame " << i << " of the closing";
    }
    ASSERT_EQ(menu->GetCurrentState(), MMS_CREATE_GAME);
    Frames(30);
    EXPECT_FALSE(gui->IsPreviewEnabled());
    menu->SetState(MMS_LOBBY);
    for (int i = 0; i < 200 && menu->GetCurrentState() != MMS_LOBBY; ++i)
        Frame();
    ASSERT_EQ(menu->GetCurrentState(), MMS_LOBBY);
    GUIMainMenu::Page* page = menu->GetLobbyPage();
    int opening = 0;
    // Runs for as long as the page is in state 0 with its timeline unfinished. The preview is
    // checked before Frame(), so the flag and the timeline status belong to the same moment.
    for (; opening < 200 && page->GetState() == 0 &&
           page->m_Player.m_Status != LatticeFramework::TimelinePlayer::STATUS_FINISHED;
         ++opening)
    {
        EXPECT_FALSE(gui->IsPreviewEnabled()) << "frame " << opening << " of the opening";
        Frame();
    }
    // Proves that the loop above really checked something: had the page been open at once, the
    // body would not have run and the test would have passed without seeing an opening.
    EXPECT_GT(opening, 2);
    Frame();
    EXPECT_TRUE(gui->IsPreviewEnabled());
}

// Covers the two limits of the chat box: how many sent lines stay in the log, and how long the
// line being typed can grow before its cursor has no place left.
TEST_F(LobbyPageTest, TheChatBoxKeepsSevenLinesAndItsCursorOnlyWhileTheLineHasRoom)
{
    Open(MMS_LOBBY, Game::GM_COOPERATIVE);
    // A clock that stands still keeps the cursor from blinking, so the expectations on '|' don't
    // depend on how fast the test runs.
    menu->SetSpinnerClock([] { return int64_t{250000}; }); // an odd quarter second: the cursor shows
    auto type = [&](const std::string& text)
    {
        // Characters go straight to the menu with no frame between them; the cast keeps a char
        // with its high bit set from arriving as a negative number.
        for (const char c : text)
            menu->OnInput(GUIBase::GUI_CHAR, static_cast<uint8_t>(c), 0);
    };
    for (int i = 1; i <= 10; ++i)
    {
        type("line " + std::to_string(i));
        menu->OnInput(GUIBase::GUI_KEY_DOWN, kKeyReturn, 0);
    }
    Frame();
    const std::string log = Text(Lobby("CHAT_TXT_DESC"));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 7) << log;
    EXPECT_EQ(log.find("Tester: line 3"), std::string::npos) << log;
    EXPECT_NE(log.find("Tester: line 4\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Tester: line 10\n"), std::string::npos) << log;
    // Sending empties the input, which leaves the cursor alone in the field.
    EXPECT_EQ(Text(Lobby("CHATTEXT_TXT_DESC")), "|");

    // With 63 characters there is room for one more, so the cursor still shows behind the text.
    type(std::string(63, 'x'));
    Frame();
    EXPECT_EQ(Text(Lobby("CHATTEXT_TXT_DESC")).back(), '|');
    type("yz"); // the 64th fits, the 65th not
    Frame();
    ASSERT_EQ(menu->GetChatInput().size(), 64u);
    // At 64 the line is full: the 'z' was dropped and no cursor is appended, so the last character
    // shown is the 'y'.
    EXPECT_EQ(Text(Lobby("CHATTEXT_TXT_DESC")).back(), 'y');
    // Return sent the lines and never started anything.
    EXPECT_EQ(menu->GetRequestedState(), MMS_LOBBY);
}

// Hosts a game from the create page and starts it with nobody else there. The start button only
// raises the question; the requested state stays on the lobby until it is answered.
TEST_F(LobbyPageTest, AHostAloneIsAskedToPlayAloneAndYesStartsOnTheNextFrame)
{
    GoOnline();
    Open(MMS_CREATE_GAME, Game::GM_COOPERATIVE, true);
    Press(kKeyReturn);
    Press(kKeyReturn);
    ASSERT_TRUE(network->IsServer());
    // Net frames have to run for the lobby page to arrive, and the wait also asks that no page is
    // still closing before the page's texts are read.
    ASSERT_TRUE(NetFramesUntil([&] { return menu->GetCurrentState() == MMS_LOBBY && !menu->IsClosing(); }));
    Frames(40);
    EXPECT_EQ(Text(Lobby("READY")), "StartGame");
    EXPECT_EQ(Text(Lobby("PLAYER1_NAME_TXT")), network->GetPlayerName());
    PadPress(kPadStart);
    ASSERT_EQ(menu->GetPopupKind(), 2);
    EXPECT_EQ(Text(menu->GetPopupPage(2)->FindChild("TITLE_TXT")), "PlayAlone");
    EXPECT_EQ(menu->GetRequestedState(), MMS_LOBBY);
    Frames(40);
    Press(kKeyReturn); // "YES" has the focus
    EXPECT_TRUE(menu->IsPlayAloneConfirmed());
    // "YES" sets the confirmed flag first and the start comes out of a later frame, so frames run
    // until the state changes, 60 at the most.
    for (int i = 0; i < 60 && menu->GetRequestedState() == MMS_LOBBY; ++i)
        Frame();
    EXPECT_EQ(menu->GetRequestedState(), MMS_START_GAME);
}

// Takes one added player through three conditions: not ready, which raises the question; in a
// mission, which changes the teammates label; and ready, which lets the start through.
TEST_F(LobbyPageTest, AHostWithPlayersNotReadyIsAskedToForceTheStartAndMembersInAMissionShow)
{
    GoOnline();
    Open(MMS_CREATE_GAME, Game::GM_COOPERATIVE, true);
    Press(kKeyReturn);
    Press(kKeyReturn);
    ASSERT_TRUE(NetFramesUntil([&] { return menu->GetCurrentState() == MMS_LOBBY && !menu->IsClosing(); }));
    // The player is written straight into the table, with no connection behind it. State 1 is not
    // ready and 2 is ready, as the end of the test shows; the id 200 is the key FindPlayer looks
    // it up by later.
    NetworkManager::TableBoardEntry other;
    other.name = "Other";
    other.steamID = 200;
    other.state = 1;
    other.character = 97;
    ASSERT_TRUE(network->AddPlayer(other));
    Frames(40);
    EXPECT_EQ(Text(Lobby("PLAYER2_NAME_TXT")), "Other");
    // While no member is in a mission the label reads as its own name, the baseline for the change
    // further down.
    EXPECT_EQ(Text(Lobby("TEAMMATES_TXT")), "TEAMMATES_TXT");
    LogCapture log;
    PadPress(kPadA);
    ASSERT_EQ(menu->GetPopupKind(), 2);
    EXPECT_EQ(Text(menu->GetPopupPage(2)->FindChild("TITLE_TXT")), "ForceStart");
    // The count is 1 for the added player alone: the host who presses start is not in it.
    EXPECT_TRUE(log.Contains("1 player(s) not ready"));
    Frames(40);
    Press(kKeyEscape); // "No": everything stays
    Frames(40);
    EXPECT_EQ(menu->GetPopupKind(), 0);
    EXPECT_EQ(menu->GetRequestedState(), MMS_LOBBY);
    EXPECT_FALSE(menu->IsPlayAloneConfirmed());

    // FindPlayer gives access to the table's own record, so the write takes effect directly and
    // one frame is enough to bring it to the label.
    network->FindPlayer(200)->inMission = true;
    Frame();
    // The colour override is read through FlashLabel, hence the cast; the notice is expected in
    // green, with no red in it.
    const auto* teammates = dynamic_cast<const LatticeFramework::FlashLabel*>(Lobby("TEAMMATES_TXT"));
    ASSERT_NE(teammates, nullptr);
    EXPECT_EQ(teammates->m_Text, "MissionInProgress");
    EXPECT_TRUE(teammates->m_OverrideColour);
    EXPECT_EQ(teammates->m_OverrideColor.g, 1.0f);
    EXPECT_EQ(teammates->m_OverrideColor.r, 0.0f);

    // Everybody ready: the start needs no question.
    network->FindPlayer(200)->inMission = false;
    network->FindPlayer(200)->state = 2;
    PadPress(kPadStart);
    EXPECT_EQ(menu->GetPopupKind(), 0);
    EXPECT_EQ(menu->GetRequestedState(), MMS_START_GAME);
}

// Joins a puppet's lobby as a client, where the same button marks the player ready instead of
// starting the game, and follows the mark both in the local table and in what the host receives.
TEST_F(LobbyPageTest, AClientsReadyTogglesItsMarkAndTellsTheHost)
{
    GoOnline();
    Open(MMS_MENU, Game::GM_COOPERATIVE);
    const Online::LobbyId lobby = PuppetLobby(300, {{"map", "0"}, {"mode", "0"}});
    ASSERT_NO_FATAL_FAILURE(ConnectTo(300, lobby));
    EnterState(MMS_LOBBY);
    EXPECT_EQ(Text(Lobby("READY")), "Ready");
    NetworkManager::TableBoardEntry* mine = network->GetLocalPlayer();
    ASSERT_NE(mine, nullptr);
    // The result is dropped on purpose: this takes out what the host has received up to now, so
    // that the player info found below comes from the button press.
    ReceivedIds(300);
    const int32_t before = mine->state;
    PadPress(kPadA);
    // The mark flips between 1 and 2: from 1 it goes to 2 and back to 1, and from another value it
    // goes to 1 and then 2. Both checks are therefore written relative to the starting state.
    EXPECT_EQ(network->GetLocalPlayer()->state, before == 1 ? 2 : 1);
    EXPECT_TRUE(NetFramesUntil([&] { return Has(ReceivedIds(300), NetworkManager::PACKET_PLAYER_INFO); }));
    PadPress(kPadA);
    EXPECT_EQ(network->GetLocalPlayer()->state, before == 1 ? 1 : 2);
    // A client's Back returns to the list.
    Press(kKeyEscape);
    EXPECT_EQ(menu->GetRequestedState(), MMS_JOIN_GAME);
    EXPECT_FALSE(network->IsConnected());
}

// The lobby's description names the campaign by the create page's text key and the episode by
// the host's map text, for the join pages of the others.
TEST_F(LobbyPageTest, TheHostsLobbyDescribesItsCampaignAndEpisodeInTexts)
{
    GoOnline();
    Open(MMS_CREATE_GAME, Game::GM_COOPERATIVE, true);
    Press(kKeyReturn);
    Press(kKeyReturn);
    ASSERT_TRUE(NetFramesUntil([&] { return network->IsServer() && network->GetLobbyID() != 0; }));
    // Reads the values back from the lobby through matchmaking, the place where they are
    // published, and not from the game's own settings.
    auto data = [&](const char* key)
    { return network->GetOnlineClient()->GetMatchmaking()->GetLobbyData(network->GetLobbyID(), key); };
    struct Case
    {
        uint32_t map;
        const char* camp;
        const char* episode;
    };
    // One map from each of three campaigns. In these cases the episode's text number is three
    // times the map index plus 2: 0 gives m2, 4 gives m14 and 8 gives m26.
    for (const Case& c : {Case{0, "TheFarm", "m2"}, Case{4, "TheCemetery", "m14"}, Case{8, "Mars", "m26"}})
    {
        game->SetCurrentMapIndex(c.map);
        network->UpdateGameDescription();
        EXPECT_EQ(data("dmode"), "Campaign") << c.map;
        EXPECT_EQ(data("dcamp"), c.camp) << c.map;
        EXPECT_EQ(data("depi"), c.episode) << c.map;
    }
}

// A line typed on the lobby page or the mission-end page goes to the other players, named as it
// shows here.
TEST_F(LobbyPageTest, ReturnSendsTheChatLineFromTheLobbyAndTheMissionEndPage)
{
    GoOnline();
    Open(MMS_MENU, Game::GM_COOPERATIVE);
    const Online::LobbyId lobby = PuppetLobby(300, {{"map", "0"}, {"mode", "0"}});
    ASSERT_NO_FATAL_FAILURE(ConnectTo(300, lobby));
    for (const MainMenuState page : {MMS_LOBBY, MMS_MISSION_END})
    {
        EnterState(page);
        // Empties the host's received packets before typing, so that the line sent from the first
        // page can't count for the second.
        ReceivedPackets(300);
        const std::string typed = page == MMS_LOBBY ? "hello lobby" : "good game";
        for (const char c : typed)
            menu->OnInput(GUIBase::GUI_CHAR, static_cast<uint8_t>(c), 0);
        menu->OnInput(GUIBase::GUI_KEY_DOWN, kKeyReturn, 0);
        const std::string expected = game->GetUserName() + ": " + typed;
        EXPECT_NE(menu->GetChatLog().find(expected + "\n"), std::string::npos) << menu->GetChatLog();
        std::vector<std::string> sent;
        ASSERT_TRUE(NetFramesUntil(
            [&]
            {
                for (const std::vector<uint8_t>& packet : ReceivedPackets(300))
                {
                    BitStream in(packet.data(), packet.size());
                    std::string line;
                    // A packet opens with its kind in 8 bits. The string is read only when that
                    // kind is chat, and a line that fails to read is not counted.
                    if (in.ReadBits(8) == NetworkManager::PACKET_CHAT && in.ReadString(line))
                        sent.push_back(line);
                }
                return !sent.empty();
            }))
            << page;
        // Comparing the whole list also catches a line that arrived twice in the same batch, which
        // a search for the text would miss.
        EXPECT_EQ(sent, std::vector<std::string>{expected}) << page;
    }
}

// Deathmatch: the arrow steps the host's variant first, then the character, never onto a
// character and variant another player holds.
TEST_F(LobbyPageTest, InDeathmatchTheArrowStepsVariantsThenCharactersAroundTakenOnes)
{
    GoOnline();
    Open(MMS_CREATE_GAME, Game::GM_COOPERATIVE, true);
    Press(kKeyReturn);
    Press(kKeyReturn);
    ASSERT_TRUE(NetFramesUntil([&] { return menu->GetCurrentState() == MMS_LOBBY && !menu->IsClosing(); }));
    Frames(40);
    NetworkManager::TableBoardEntry* mine = network->GetLocalPlayer();
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(mine->character, 96); // entering stepped on from random
    // The page was opened in a cooperative game; the mode changes under it, so the arrow has to go
    // by the mode at the time of the key press.
    game->SetGameMode(Game::GM_DEATHMATCH);
    NetworkManager::TableBoardEntry other;
    other.name = "Other";
    other.steamID = 200;
    other.character = 97;
    other.variant = 0;
    ASSERT_TRUE(network->AddPlayer(other));
    struct Step
    {
        int8_t character;
        int8_t variant;
    };
    // The first two presses use up the variants of 96. The next place would be 97 with variant 0,
    // which the other player holds, so the third press lands on variant 1 and the fourth on 2.
    for (const Step& s : {Step{96, 1}, Step{96, 2}, Step{97, 1}, Step{97, 2}})
    {
        Press(kKeyRight);
        // The record is looked up again after each press, so the checks don't rest on a pointer
        // taken before the frames ran.
        mine = network->GetLocalPlayer();
        ASSERT_NE(mine, nullptr);
        EXPECT_EQ(mine->character, s.character);
        EXPECT_EQ(mine->variant, s.variant);
        EXPECT_EQ(game->GetLocalCharacterChoice(), s.character);
    }
    game->SetGameMode(Game::GM_COOPERATIVE);
}

} // namespace
} // namespace Keystone::Test
