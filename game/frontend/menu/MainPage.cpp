// The main page (three panels: top, game mode, online), the set-up pages' controls, the
// character choice and the credits text.

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>

#include "engine/kernel/Format.h"
#include "engine/kernel/Input.h"
#include "engine/resources/File.h"
#include "engine/resources/FileSystem.h"
#include "game/flow/Game.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "game/net/NetworkManager.h"
#include "ui/vector/Controls.h"

namespace Keystone
{

namespace
{

namespace Vec = LatticeFramework;

// Labels a button of the page with a localised key; finds the control either way.
GUIMainMenu::Control* LabelledControl(GUIMainMenu::Page* page, const char* name, const char* key)
{
    // The static cast relies on the kind test. A control of another kind is returned unchanged,
    // and a missing one comes back as null, so callers that build lists must expect null entries.
    GUIMainMenu::Control* control = GUIMainMenu::FindControl(page, name);
    if (control != nullptr && key != nullptr && control->GetKind() == Vec::KIND_BUTTON)
    {
        auto* button = static_cast<Vec::FlashButton*>(control);
        button->m_Text = key;
        button->m_Localise = true;
    }
    return control;
}

// The arrow buttons share one look, a plain face: each pair writes its marks into its labels, as
// the options page's rows do, or the arrows beside a value show as bare squares.
void MarkArrows(GUIMainMenu::Page* page, std::initializer_list<const char*> rows)
{
    // A row name is completed with its suffix: "CAMP" gives CAMP_L, marked "<", and CAMP_R, marked
    // ">". Rows the page lacks are passed over. The marks are plain text, so they are not
    // localised.
    for (const char* row : rows)
    {
        for (const auto& [suffix, mark] : {std::pair{"_L", "<"}, std::pair{"_R", ">"}})
        {
            GUIMainMenu::Control* control = GUIMainMenu::FindControl(page, (std::string(row) + suffix).c_str());
            if (control == nullptr || control->GetKind() != Vec::KIND_BUTTON)
                continue;
            auto* arrow = static_cast<Vec::FlashButton*>(control);
            arrow->m_Text = mark;
            arrow->m_Localise = false;
        }
    }
}

bool SteamReady()
{
    const NetworkManager* network = NetworkManager::Get();
    return network != nullptr && network->IsSteamReady();
}

// The names are those of the controls, not the texts shown: survival sits on COMING_SOON. Other
// modes give null, and EnterMainPage then leaves out setting the focus or the highlight on the
// mode panel.
const char* ModeButton(int32_t mode)
{
    switch (mode)
    {
        case Game::GM_COOPERATIVE:
            return "COOP";
        case Game::GM_SURVIVAL:
            return "COMING_SOON";
        case Game::GM_TIMED_SURVIVAL:
            return "TIMED";
        default:
            return nullptr;
    }
}

// A panel still on its way out is put at the end of its closing (drawn, it shows nothing): the
// level it belonged to is gone, and a panel that stood still meanwhile (nothing but the top panel
// moves while it opens) would otherwise show beside the one opening now.
void FinishClosing(GUIMainMenu::Page* page)
{
    if (page == nullptr || page->GetState() != GUIMainMenu::PAGE_CLOSING)
        return;
    // Each step advances by the timeline's whole length, and by at least 1 so that an empty
    // timeline still moves. The limit of 8 steps ends the loop even if the timeline keeps
    // reporting that it plays.
    for (int step = 0; step < 8 && page->m_Player.m_Timeline != nullptr &&
                       page->m_Player.m_Status == Vec::TimelinePlayer::STATUS_PLAYING;
         ++step)
    {
        uint32_t rest = std::max<uint32_t>(page->m_Player.m_Timeline->m_Duration, 1u);
        page->Update(rest);
    }
}

// The local player's choice and slot take the character.
void ChooseCharacter(Game* game, int32_t character)
{
    if (game == nullptr)
        return;
    // The choice and the slot are written together and must stay equal. The lobby page makes the
    // same pair of writes when the board reports another character.
    game->SetLocalCharacterChoice(character);
    game->GetPlayerSlot(game->GetLocalPlayerSlot()).characterType = character;
}

} // namespace

void GUIMainMenu::_BuildPages()
{
    _BuildMainPage();
    _BuildCreateGamePage();
    _BuildLobbyPage();
    _BuildJoinPage();
    _BuildOptionsPage();
    _BuildMissionEndPage();
}

void GUIMainMenu::_BuildMainPage()
{
    m_TopPanel = _Instantiate(0);
    m_ModePanel = _Instantiate(1);
    m_OnlinePanel = _Instantiate(2);
    uint32_t none = 0;
    if (m_TopPanel != nullptr)
        m_TopPanel->Update(none);
    // These three lists may hold null for controls a panel lacks; UpdateMainPage removes them from
    // a copy before navigating. The order here is the order in which that navigation gets them.
    m_TopList = {LabelledControl(m_TopPanel, "PLAY_ONLINE", "PlayOnline"),
                 LabelledControl(m_TopPanel, "PLAY_OFFLINE", "PlayOffline"),
                 LabelledControl(m_TopPanel, "OPTIONS", "Options"),
                 LabelledControl(m_TopPanel, "EXIT", "Exit"),
                 LabelledControl(m_TopPanel, "CREDITS", "Credits")};
    m_ModeList = {LabelledControl(m_ModePanel, "COOP", "Campaign"),
                  LabelledControl(m_ModePanel, "COMING_SOON", "Survival"),
                  LabelledControl(m_ModePanel, "TIMED", "Time Attack")};
    m_OnlineList = {LabelledControl(m_OnlinePanel, "QUICK_MATCH", "QuickMatch"),
                    LabelledControl(m_OnlinePanel, "CREATE", "CreateGame"),
                    LabelledControl(m_OnlinePanel, "JOIN", "JoinGame")};
    // The online panel starts out closing because level 1 draws it along with the mode panel.
    // _ChooseOnMainPage runs that closing to its end before level 1 is first shown.
    if (m_ModePanel != nullptr)
        m_ModePanel->SetState(PAGE_OPENING);
    if (m_OnlinePanel != nullptr)
        m_OnlinePanel->SetState(PAGE_CLOSING);
}

void GUIMainMenu::_BuildCreateGamePage()
{
    m_CreatePage = _Instantiate(3);
    uint32_t none = 0;
    if (m_CreatePage != nullptr)
        m_CreatePage->Update(none);
    LabelledControl(m_CreatePage, "BACK_BTN", "Back");
    LabelledControl(m_CreatePage, "NEXT_BTN", "Next");
    // The names must match the page's controls letter for letter. One that is not found gives
    // null, which the erase below drops, so a changed name would silently take its row out of the
    // navigation.
    m_CreateList = {FindControl(m_CreatePage, "CAMP_BTN"), FindControl(m_CreatePage, "EP_BTN"),
                    FindControl(m_CreatePage, "PERMiISSIONS")};
    std::erase(m_CreateList, nullptr);
    MarkArrows(m_CreatePage, {"CAMP", "EP", "DIFF", "PER"});
}

// The READY button gets no text here because it depends on who hosts; UpdateLobbyPage writes it on
// each update.
void GUIMainMenu::_BuildLobbyPage()
{
    m_LobbyPage = _Instantiate(4);
    uint32_t none = 0;
    if (m_LobbyPage != nullptr)
        m_LobbyPage->Update(none);
    LabelledControl(m_LobbyPage, "BACK_BTN", "Back");
    MarkArrows(m_LobbyPage, {"CHAR"});
}

void GUIMainMenu::_BuildJoinPage()
{
    m_JoinPage = _Instantiate(5);
    LabelledControl(m_JoinPage, "BACK_BTN", "Back");
    LabelledControl(m_JoinPage, "JOIN_BTN", "Join");
    uint32_t none = 0;
    if (m_JoinPage != nullptr)
        m_JoinPage->Update(none);
}

void GUIMainMenu::_BuildMissionEndPage()
{
    m_MissionEndPage = _Instantiate(6);
    uint32_t none = 0;
    if (m_MissionEndPage != nullptr)
        m_MissionEndPage->Update(none);
    // The control names and the texts they show differ: RESTART_MISSION shows the key NextMission,
    // and BACK_TO_LOBBY shows RestartMission. Code that handles these buttons has to go by the
    // control name.
    m_MissionEndList = {LabelledControl(m_MissionEndPage, "RESTART_MISSION", "NextMission"),
                        LabelledControl(m_MissionEndPage, "BACK_TO_LOBBY", "RestartMission"),
                        LabelledControl(m_MissionEndPage, "MAIN_MENU", "MainMenu")};
    // A second, shorter list with the main menu button alone.
    m_MissionEndMainList = {FindControl(m_MissionEndPage, "MAIN_MENU")};
    std::erase(m_MissionEndList, nullptr);
    std::erase(m_MissionEndMainList, nullptr);
}

// ---- Main page -----------------------------------------------------------------------------------

void GUIMainMenu::EnterMainPage()
{
    // Coming to the main page ends any network session first. The buttons, the focus and the panel
    // are then set, and the command line is looked at for a game to join last of all, after that
    // disconnect.
    NetworkManager* network = NetworkManager::Get();
    if (network != nullptr)
        network->Disconnect();
    // Each name is tried on each panel, and those a panel lacks are passed over. This clears the
    // looks left from the last visit, so it has to come before the focus and the highlight are set
    // below.
    for (Page* page : {m_TopPanel, m_ModePanel, m_OnlinePanel})
        for (const char* name : {"PLAY_ONLINE", "PLAY_OFFLINE", "OPTIONS", "EXIT", "COOP", "COMING_SOON",
                                 "TIMED", "QUICK_MATCH", "JOIN", "CREATE"})
            if (Control* control = FindControl(page, name);
                control != nullptr && control->GetKind() == Vec::KIND_BUTTON)
                static_cast<Vec::FlashButton*>(control)->SetState(BUTTON_NORMAL);
    const Game* game = Game::Get();
    const char* modeButton = game != nullptr ? ModeButton(game->GetGameMode()) : nullptr;
    // The level outlives the page, so a player who returns from the create or join page finds the
    // panel they left. A value other than 1 or 2 is set back to 0 in the last branch.
    if (mainPageLevel == 1)
    {
        if (modeButton != nullptr)
            SetFocus(FindControl(m_ModePanel, modeButton));
        if (m_ModePanel != nullptr)
            m_ModePanel->SetState(PAGE_OPENING);
    }
    else if (mainPageLevel == 2)
    {
        // The highlight records which mode led to the online panel. _BackOnMainPage searches for
        // it to give the focus back to that button.
        if (modeButton != nullptr)
            SetButtonHighlighted(FindControl(m_ModePanel, modeButton), true);
        SetFocus(FindControl(m_OnlinePanel, previousState == MMS_JOIN_GAME ? "JOIN" : "CREATE"));
        if (m_OnlinePanel != nullptr)
            m_OnlinePanel->SetState(PAGE_OPENING);
    }
    else
    {
        mainPageLevel = 0;
        SetFocus(FindControl(m_TopPanel, SteamReady() ? "PLAY_ONLINE" : "PLAY_OFFLINE"));
        if (m_TopPanel != nullptr)
            m_TopPanel->SetState(PAGE_OPENING);
    }
    if (network != nullptr)
        network->CheckCommandLineJoin();
}

void GUIMainMenu::UpdateMainPage()
{
    ApplyMenuTextKeys(m_TopPanel);
    ApplyMenuTextKeys(m_ModePanel);
    ApplyMenuTextKeys(m_OnlinePanel);
    // Steam is asked on each update, so the button follows it if it becomes ready or drops out
    // while the page is open.
    SetButtonEnabled(FindControl(m_TopPanel, "PLAY_ONLINE"), SteamReady());
    SetButtonEnabled(FindControl(m_TopPanel, "OPTIONS"), true);
    SetButtonEnabled(FindControl(m_TopPanel, "EXIT"), true);
    SetButtonEnabled(FindControl(m_ModePanel, "COMING_SOON"), true);
    SetButtonEnabled(FindControl(m_ModePanel, "TIMED"), true);
    SetButtonEnabled(FindControl(m_OnlinePanel, "QUICK_MATCH"), false);
    if (m_TopPanel == nullptr)
        return;
    // The top panel is advanced first, and on every level. While it opens, the method ends here:
    // the other two panels stand still and no input is read.
    uint32_t ms = _PageStepMs(m_TopPanel);
    m_TopPanel->Update(ms);
    if (IsPageOpening(m_TopPanel))
        return;
    if (m_ModePanel != nullptr)
    {
        uint32_t modeMs = _PageStepMs(m_ModePanel);
        m_ModePanel->Update(modeMs);
    }
    if (m_OnlinePanel != nullptr)
    {
        uint32_t onlineMs = _PageStepMs(m_OnlinePanel);
        m_OnlinePanel->Update(onlineMs);
    }
    if (currentState != requestedState)
        return;
    // A click whose pointer reached the button in the same frame (a tap, or a pointer moved and
    // clicked at once) is for that button: the hover gives it the focus before the accept is read,
    // else the click would press the button focused before and, off it, nothing.
    // The level's buttons: read again below, as choosing or going back may change the level.
    auto levelList = [this]() -> const FocusList&
    { return mainPageLevel == 0 ? m_TopList : mainPageLevel == 1 ? m_ModeList : m_OnlineList; };
    const Input* input = Input::GetInstance();
    if (input != nullptr && (input->GetButtonState(0) & Input::STATE_RELEASED) != 0)
        for (Control* control : levelList())
            HoverFocus(control);
    // On level 1 a move to the right counts as accepting, since the online panel opens from there.
    // On the other levels it has no such meaning.
    if (focus != nullptr && (MenuAccept() || (mainPageLevel == 1 && MenuRight(false))))
    {
        _ChooseOnMainPage();
        // A choice that goes straight on to another page ends the update, so the same frame's
        // input is not used for going back or moving the focus as well.
        if (currentState != requestedState && closing)
            return;
    }
    if (MenuBack() || MenuLeft(false))
        _BackOnMainPage();
    // The list is fetched after choosing and going back, as both may have changed the level. It is
    // a copy, so removing the null entries leaves the member lists as they were.
    FocusList present = levelList();
    std::erase(present, nullptr);
    NavigateFocusList(present);
}

void GUIMainMenu::_ChooseOnMainPage()
{
    Game* game = Game::Get();
    // The focused control is kept because SetFocus moves the focus below, while the highlight and
    // the press still belong to the button that was chosen.
    Control* chosen = focus;
    // The null test matters: a control the panel lacks is also null and would otherwise compare
    // equal to an empty focus.
    auto is = [&](Page* page, const char* name)
    { return chosen != nullptr && chosen == FindControl(page, name); };
    if (mainPageLevel == 0)
    {
        if (is(m_TopPanel, "PLAY_ONLINE") || is(m_TopPanel, "PLAY_OFFLINE"))
        {
            const bool online = is(m_TopPanel, "PLAY_ONLINE");
            // Level 1 draws the online panel too, so a closing cut short earlier has to be
            // finished before the mode panel opens.
            FinishClosing(m_OnlinePanel);
            if (m_ModePanel != nullptr)
                m_ModePanel->SetState(PAGE_OPENING);
            mainPageLevel = 1;
            ChooseCharacter(game, PlayerSlot::kRandom);
            // The type is written for both buttons, so choosing offline also clears an earlier
            // network choice. The next level asks IsNetworkGame to decide between the online panel
            // and the create page.
            if (game != nullptr)
                game->Set("GameType", SValue::FromInt(online ? Game::kGameTypeNetwork : 0));
            SetFocus(FindControl(m_ModePanel, online ? "COOP" : "COMING_SOON"));
            SetButtonHighlighted(chosen, true);
            PressButton(chosen, false);
        }
        else if (is(m_TopPanel, "OPTIONS"))
        {
            PressButton(chosen, false);
            SetState(MMS_OPTIONS);
        }
        else if (is(m_TopPanel, "EXIT"))
        {
            PressButton(chosen, false);
            // Nothing quits here. The popup asks first, and its callback handles the answer.
            ShowPopup("Exit_Ask", 3, &GUIMainMenu::QuitGameCallback, nullptr);
        }
        else if (is(m_TopPanel, "CREDITS"))
        {
            creditsScroll = 0.0f;
            LoadCredits();
            SetState(MMS_CREDITS);
        }
        return;
    }
    if (mainPageLevel == 1)
    {
        const bool modeButton =
            is(m_ModePanel, "COOP") || is(m_ModePanel, "COMING_SOON") || is(m_ModePanel, "TIMED");
        if (game != nullptr)
        {
            if (is(m_ModePanel, "COOP"))
                game->SetGameMode(Game::GM_COOPERATIVE);
            else if (is(m_ModePanel, "COMING_SOON"))
                game->SetGameMode(Game::GM_SURVIVAL);
            else if (is(m_ModePanel, "TIMED"))
                game->SetGameMode(Game::GM_TIMED_SURVIVAL);
        }
        // An offline game has no online panel and goes on to the create page. A missing game takes
        // this way too, which is why the network branch below uses game without a check.
        if (game == nullptr || !game->IsNetworkGame())
        {
            ChooseCharacter(game, PlayerSlot::kRandom);
            if (game != nullptr)
                game->SetFirstMap();
            SetState(MMS_CREATE_GAME);
            // Straight on: no closing animation, no backdrop reload, the root left as it is.
            closing = true;
            return;
        }
        if (modeButton)
        {
            ChooseCharacter(game, PlayerSlot::kRandom);
            game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
            // The focus moves to the online panel while the mode button is highlighted, which is
            // the mark _BackOnMainPage looks for later.
            SetFocus(FindControl(m_OnlinePanel, "CREATE"));
            mainPageLevel = 2;
            SetButtonHighlighted(chosen, true);
            PressButton(chosen, false);
            if (m_OnlinePanel != nullptr)
                m_OnlinePanel->SetState(PAGE_OPENING);
        }
        return;
    }
    // Quick match and join take the same way: the client is started and the join page is
    // requested. Creating a game starts no server at this point; it sets the first map and opens
    // the create page.
    if (is(m_OnlinePanel, "QUICK_MATCH") || is(m_OnlinePanel, "JOIN"))
    {
        if (NetworkManager* network = NetworkManager::Get())
            network->StartClient(0);
        PressButton(chosen, false);
        SetState(MMS_JOIN_GAME);
    }
    else if (is(m_OnlinePanel, "CREATE"))
    {
        PressButton(chosen, false);
        if (game != nullptr)
            game->SetFirstMap();
        SetState(MMS_CREATE_GAME);
    }
}

void GUIMainMenu::_BackOnMainPage()
{
    // The caller comes here for back or for left, so back is asked again to tell them apart: level
    // 1 is left with back alone, level 2 with either. MenuBack must therefore give the same answer
    // twice in one frame.
    const bool back = MenuBack();
    if (mainPageLevel == 1 && back)
    {
        if (m_TopPanel != nullptr)
            m_TopPanel->SetState(PAGE_OPENING);
        mainPageLevel = 0;
        Control* online = FindControl(m_TopPanel, "PLAY_ONLINE");
        if (auto* button = dynamic_cast<Vec::FlashButton*>(online))
            button->SetState(BUTTON_NORMAL);
        // Without Steam the online button is disabled, so the focus goes to the offline one.
        SetFocus(SteamReady() ? online : FindControl(m_TopPanel, "PLAY_OFFLINE"));
    }
    else if (mainPageLevel == 2)
    {
        if (m_OnlinePanel != nullptr)
            m_OnlinePanel->SetState(PAGE_CLOSING);
        mainPageLevel = 1;
        // The focus returns to the first mode button still highlighted. If none is, it stays where
        // it was.
        for (const char* name : {"COOP", "COMING_SOON", "TIMED"})
        {
            Control* control = FindControl(m_ModePanel, name);
            if (IsButtonHighlighted(control))
            {
                SetFocus(control);
                break;
            }
        }
    }
}

// The top panel is drawn alone on level 0. On the other levels both panels are drawn, so the
// online panel's closing can still be seen after the step back to level 1.
void GUIMainMenu::DrawMainPage()
{
    if (mainPageLevel == 0)
    {
        _DrawPage(m_TopPanel);
        return;
    }
    _DrawPage(m_ModePanel);
    _DrawPage(m_OnlinePanel);
}

// ---- Character choice ----------------------------------------------------------------------------

void GUIMainMenu::StepCharacter(bool forward)
{
    // There are three ways. A local game changes its own choice directly. A client sends an event
    // with 1 for forward or 0 for back and changes nothing itself. The server searches for a free
    // character on its own board entry and then sends that entry.
    Game* game = Game::Get();
    if (game == nullptr)
        return;
    auto step = [forward](int32_t id)
    { return forward ? NextPlayerCharacter(id) : PreviousPlayerCharacter(id); };
    if (!game->IsNetworkGame())
    {
        ChooseCharacter(game, step(game->GetLocalCharacterChoice()));
        return;
    }
    NetworkManager* network = NetworkManager::Get();
    if (network == nullptr)
        return;
    if (!network->IsServer())
    {
        network->SendGameEvent(4, forward ? 1 : 0);
        return;
    }
    std::vector<NetworkManager::TableBoardEntry>& board = network->GetTableBoard();
    const uint64_t self = network->GetLocalUserID();
    NetworkManager::TableBoardEntry* mine = network->FindPlayer(self);
    if (mine == nullptr)
        return;
    const bool deathmatch = game->GetGameMode() == Game::GM_DEATHMATCH;
    // These are references into the board entry, so each try changes it in place and clashes()
    // tests the values as they stand at that moment.
    int8_t& character = mine->character;
    int8_t& variant = mine->variant;
    const int8_t team = mine->team;
    auto clashes = [&]
    {
        return std::any_of(board.begin(), board.end(),
                           [&](const NetworkManager::TableBoardEntry& other)
                           {
                               // Two players clash when they have the same character and also the
                               // same variant in deathmatch, or the same team in other modes.
                               // Character 105 can be held by several at once.
                               return other.steamID != self && other.character != 105 &&
                                      other.character == character &&
                                      (deathmatch ? other.variant == variant : other.team == team);
                           });
    };
    // Every entry of the cycle and variant taken at once cannot clash forever: at most the
    // cycle's length times the variants are tried.
    for (int tries = 0; tries < 40; ++tries)
    {
        if (deathmatch)
        {
            // In deathmatch a press goes through variants 0, 1 and 2 before the character changes:
            // from variant 2 the sum is 3, so it returns to 0 and the character steps. Character
            // 105 steps at once. The direction affects the character alone; the variant counts
            // upwards either way.
            variant = static_cast<int8_t>(variant + 1);
            if (variant >= 3 || character == 105)
            {
                variant = 0;
                character = static_cast<int8_t>(step(character));
            }
        }
        else
            character = static_cast<int8_t>(step(character));
        // The test comes after the step, so a press moves at least one place. If all 40 tries
        // clash, the last one stays and is sent.
        if (!clashes())
            break;
    }
    // Sent once, after the search, so the tries in between are not sent from here.
    network->SendPlayerInfo(*mine);
}

// ---- Credits -------------------------------------------------------------------------------------

std::vector<GUIMainMenu::CreditLine> GUIMainMenu::ParseCredits(std::string_view utf8)
{
    std::vector<CreditLine> lines;
    std::size_t start = 0;
    while (start < utf8.size())
    {
        std::size_t end = utf8.find('\n', start);
        // The end lies behind the line break, so the break stays in the line's text and a blank
        // line becomes an entry of its own. A last line without a break is taken as well. Empty
        // input gives no lines.
        end = end == std::string_view::npos ? utf8.size() : end + 1;
        // The conversion stops at its own limit: a long line goes through in pieces.
        std::string local;
        for (std::size_t at = start; at < end;)
        {
            // A line of 5000 plain bytes goes through as pieces of 4096 and 904.
            std::size_t take = std::min<std::size_t>(end - at, 4096);
            // Never cut inside a UTF-8 sequence.
            while (take > 0 && at + take < end &&
                   (static_cast<unsigned char>(utf8[at + take]) & 0xC0) == 0x80)
                --take;
            // If the step back found no start of a character, take would be 0 and the loop would
            // never advance. The full piece is used then, even though it cuts a sequence.
            if (take == 0)
                take = std::min<std::size_t>(end - at, 4096);
            local += Game::Utf8ToLocal(utf8.substr(at, take));
            at += take;
        }
        CreditLine line;
        std::size_t skip = 0;
        // Spaces, tabs and dollar signs are skipped at the front in any order, and one dollar sign
        // among them makes the line a heading: " $ Art" becomes the heading "Art". A dollar sign
        // after the first other character stays in the text.
        while (skip < local.size() && (local[skip] == ' ' || local[skip] == '\t' || local[skip] == '$'))
        {
            line.heading = line.heading || local[skip] == '$';
            ++skip;
        }
        line.text = local.substr(skip);
        lines.push_back(std::move(line));
        start = end;
    }
    return lines;
}

void GUIMainMenu::LoadCredits()
{
    // Clearing first means that a missing or empty file leaves no credits, rather than those of an
    // earlier load.
    credits.clear();
    FileSystem* files = FileSystem::Get();
    if (files == nullptr)
        return;
    FilePtr file(files->Open(Format("loc/Credits.%s.txt", Game::GetLanguageCode()), 0));
    if (!file || file->GetLength() == 0)
        return;
    std::string bytes(file->GetLength(), '\0');
    file->Seek(0, 0);
    const int32_t read = file->Read(static_cast<uint32_t>(bytes.size()), bytes.data());
    // The buffer shrinks to the bytes really read, so a short read leaves no zero bytes for the
    // parser. A result of 0 or less leaves it empty.
    bytes.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    credits = ParseCredits(bytes);
}

} // namespace Keystone
