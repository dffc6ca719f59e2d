// The lobby page: the chosen map, the local player's character and its arrows, up to four player
// slots with icons, ready marks and voice marks, the chat box and the characters' preview. A local
// player or the host starts the mission; a client marks itself ready. The chat box and the player
// marks serve the mission-end page too.

#include <algorithm>
#include <cstdio>

#include "engine/kernel/Input.h"
#include "engine/kernel/Log.h"
#include "engine/render/Renderer.h"
#include "engine/render/texture/TextureResources.h"
#include "game/flow/Game.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/LoadingSpinner.h"
#include "game/frontend/MenuFont.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "game/net/NetworkManager.h"
#include "game/net/VoiceChat.h"
#include "ui/vector/Controls.h"

namespace Keystone
{

namespace
{

namespace Vec = LatticeFramework;

// Each pad value is a single bit of the pad's button word, so they can be joined with | and tested
// with &. The control key is different: it is a key code handed to KeyDown, not a bit.
constexpr uint16_t kPadStart = 0x0010;
constexpr uint16_t kPadA = 0x1000;
constexpr uint16_t kPadLeftStick = 0x0040;
constexpr int32_t kKeyControl = 17;

// Pad 0's Start or A went down since the last reading.
bool PadStartOrA()
{
    const Input* input = Input::GetInstance();
    if (input == nullptr || !input->IsPadConnected(0))
        return false;
    const Input::PadRecord& pad = input->GetPad(0);
    const uint16_t mask = kPadStart | kPadA;
    // A bit counts when it is down now and was up before. With A held (previous 0x1000) and Start
    // newly pressed (current 0x1010) the result is 0x0010, a press. With A merely kept down it is
    // 0, so holding a button cannot start the mission again and again.
    return (pad.current.buttons & mask & ~pad.previous.buttons) != 0;
}

// This reads a held state, not a press: it stays true for as long as the key or the stick button
// is down. The keyboard is asked first, so talking needs no pad.
bool TalkKeyHeld()
{
    const Input* input = Input::GetInstance();
    if (input == nullptr)
        return false;
    if (input->KeyDown(kKeyControl))
        return true;
    return input->IsPadConnected(0) && (input->GetPad(0).current.buttons & kPadLeftStick) != 0;
}

// The cast gives null both for a missing control and for one that is no label. Callers pass the
// result on unchecked, because SetText, SetFittedText and LabelWidth accept null.
Vec::FlashLabel* Label(GUIMainMenu::Page* page, const std::string& name)
{
    return dynamic_cast<Vec::FlashLabel*>(GUIMainMenu::FindControl(page, name.c_str()));
}

// The key flag says whether the text is a key to be localised or is shown as it stands. Player
// names and fitted text go in with false, as a name must not be looked up and a cut text no longer
// matches a key.
void SetText(Vec::FlashLabel* label, const std::string& text, bool key)
{
    if (label == nullptr)
        return;
    label->m_Text = text;
    label->m_Localise = key;
}

// The label's width on the page's canvas.
float LabelWidth(const Vec::FlashLabel* label)
{
    if (label == nullptr)
        return 0.0f;
    // The division takes the page's own scaling out again. Bounds 200 wide with a world scale of
    // 1.5 on a page scaled by 1.5 give 200. A page scale of zero counts as 1, which avoids a
    // division by zero.
    const float scale = MenuPageTransform.scaleY != 0.0f ? MenuPageTransform.scaleY : 1.0f;
    return label->m_Bounds.width * label->m_WorldTransform.scaleX / scale;
}

Font* LabelFont(const Vec::FlashLabel* label)
{
    // A missing label, or one whose font size is not positive, gets size 24.
    return GetMenuFont(static_cast<float>(label != nullptr && label->m_FontSize > 0 ? label->m_FontSize : 24), 0);
}

// The text cut to the width in the label's font.
void SetFittedText(Vec::FlashLabel* label, const std::string& text, float width)
{
    if (label != nullptr)
        SetText(label, GameGUI::FitTextToWidth(LabelFont(label), text, width), false);
}

void ResetButton(GUIMainMenu::Control* control)
{
    if (auto* button = dynamic_cast<Vec::FlashButton*>(control))
        button->ResetState();
}

bool IsClient(const Game* game, const NetworkManager* network)
{
    return game != nullptr && game->IsNetworkGame() && network != nullptr && network->IsClientConnected();
}

} // namespace

// The sheet is cut into 8 columns and 2 rows, and the result holds the left, top, right and bottom
// edges in texture coordinates. Character 103 gives cell 9: column 1, row 1, so 0.125, 0.5, 0.25,
// 1.0. Character 105 would land on cell 11 but is sent to cell 1. Numbers below 94 take cell 0 and
// those above 109 take cell 15.
Vector4 GUIMainMenu::CharacterIconCell(int32_t character)
{
    const int32_t v = character == 105 ? 1 : std::clamp(character - 94, 0, 15);
    const float column = static_cast<float>(v % 8);
    const float row = static_cast<float>(v / 8);
    return Vector4{column * 0.125f, row * 0.5f, column * 0.125f + 0.125f, row * 0.5f + 0.5f};
}

// The texts are refreshed on each call, also while the page opens. Input is read after that, and
// one call ends in at most one of going back, marking ready, opening a popup or starting the
// mission. The early returns keep these apart, so a new action belongs behind the same gate.
void GUIMainMenu::UpdateLobbyPage()
{
    Page* page = m_LobbyPage;
    Game* game = Game::Get();
    NetworkManager* network = NetworkManager::Get();
    // True here means the network manager exists, so code under this flag uses it without a
    // further null check. A local game counts as host, which gives it the start button and lets it
    // set the scene name.
    const bool networkGame = game != nullptr && game->IsNetworkGame() && network != nullptr;
    const bool client = IsClient(game, network);
    const bool host = !networkGame || network->IsServer();
    ApplyMenuTextKeys(page);
    Control* ready = FindControl(page, "READY");
    Control* back = FindControl(page, "BACK_BTN");
    if (auto* button = dynamic_cast<Vec::FlashButton*>(ready))
    {
        button->m_Text = host ? "StartGame" : "Ready";
        button->m_Localise = true;
    }
    _AdvancePage(page);
    if (game != nullptr)
    {
        // Both values are stored unsigned, so negative ones are raised to 0 first; otherwise they
        // would turn into huge indices.
        m_Campaign = static_cast<uint32_t>(std::clamp(game->GetLeaderboardKind(), 0, 4));
        m_Episode = static_cast<uint32_t>(std::max(game->GetCurrentMapNumber(), 0));
        FillEpisodeList(GetCurrentModeMaps(), game->IsSurvivalMode());
    }

    // The empty list needs a name of its own because board is a reference that is used to the end
    // of the method. With it, a local game runs through the same board code and finds no entries.
    const std::vector<NetworkManager::TableBoardEntry> noBoard;
    const std::vector<NetworkManager::TableBoardEntry>& board =
        networkGame ? network->GetTableBoard() : noBoard;
    if (Vec::FlashLabel* teammates = Label(page, "TEAMMATES_TXT"))
    {
        const bool busy = std::any_of(board.begin(), board.end(),
                                      [](const NetworkManager::TableBoardEntry& e) { return e.inMission; });
        SetText(teammates, busy ? "MissionInProgress" : "TEAMMATES_TXT", true);
        // The flag is written in both cases, so the label returns to its own colour once nobody is
        // in a mission any more.
        teammates->m_OverrideColour = busy;
        if (busy)
            teammates->m_OverrideColor = Vec::ColorFL2{1.0f, 0.0f, 1.0f, 0.0f};
    }
    const int32_t mapIndex = game != nullptr ? static_cast<int32_t>(game->GetCurrentMapIndex()) : 0;
    const int32_t character = game != nullptr ? game->GetLocalCharacterChoice() : PlayerSlot::kFirstPlayer;
    SetText(Label(page, "MAPNAME_TXT"), GetMapTitle(mapIndex), false);
    SetText(Label(page, "MAPDETAILS_TXT_DESC"), GetMapText(mapIndex), false);
    SetText(Label(page, "CHARACTER_NAME_TXT"), GetCharacterName(character), false);
    SetText(Label(page, "CHARDEATILS_TXT_DESC"), GetCharacterDesc(character), false);
    if (host && game != nullptr)
        if (const MapListEntry* entry = game->GetCurrentMapEntry())
            game->SetSceneName(entry->name);

    std::string name = game != nullptr ? game->GetUserName() : std::string();
    if (networkGame)
        if (NetworkManager::TableBoardEntry* mine = network->GetLocalPlayer())
        {
            // In a network game the board entry decides the character and the game's copy follows
            // it. This is how a client's arrow press takes effect, since StepCharacter just sends
            // an event there. The character texts above were already written from the older
            // choice, so they catch up on the next update.
            if (game != nullptr && mine->character != game->GetLocalCharacterChoice())
            {
                game->SetLocalCharacterChoice(mine->character);
                game->GetPlayerSlot(game->GetLocalPlayerSlot()).characterType = mine->character;
            }
            name = mine->name;
        }
    SetFittedText(Label(page, "PLAYER_NAME_TXT"), name, 256.0f);

    // All four rows are emptied before the names go in, or the name of a player who left would
    // stay. Controls count from 1 and the board from 0, so board entry 0 fills PLAYER1.
    for (int i = 1; i <= 4; ++i)
    {
        ResetButton(FindControl(page, ("PLAYER" + std::to_string(i) + "_ICON").c_str()));
        ResetButton(FindControl(page, ("PLAYER" + std::to_string(i) + "_CHECK").c_str()));
        SetText(Label(page, "PLAYER" + std::to_string(i) + "_NAME_TXT"), "", false);
    }
    if (networkGame)
    {
        // The board may be longer than the page has rows; entries after the fourth get no name
        // here.
        for (std::size_t k = 0; k < board.size() && k < 4; ++k)
        {
            Vec::FlashLabel* label = Label(page, "PLAYER" + std::to_string(k + 1) + "_NAME_TXT");
            SetFittedText(label, board[k].name, LabelWidth(label));
        }
    }
    else
    {
        Vec::FlashLabel* label = Label(page, "PLAYER1_NAME_TXT");
        SetFittedText(label, game != nullptr ? game->GetUserName() : std::string(), LabelWidth(label));
    }

    // No input is taken while the page opens or while a change of state is pending, so a second
    // press cannot replace the state already asked for.
    if (IsPageOpening(page) || currentState != requestedState)
        return;

    if (MenuBack() || IsClickedOn(back))
    {
        PressButton(back, false);
        if (client)
        {
            // Back to the list: a fresh one is asked for as the client starts again.
            SetState(MMS_JOIN_GAME);
            network->Disconnect();
            network->StartClient(0);
        }
        else
        {
            SetState(MMS_CREATE_GAME);
            if (network != nullptr)
                network->Disconnect();
        }
        return;
    }
    if (MenuLeft(false) || IsClickedOn(FindControl(page, "CHAR_L")))
    {
        PressButton(FindControl(page, "CHAR_L"), false);
        StepCharacter(false);
    }
    if (MenuRight(false) || IsClickedOn(FindControl(page, "CHAR_R")))
    {
        PressButton(FindControl(page, "CHAR_R"), false);
        StepCharacter(true);
    }
    // Controls the page lacks come back as null and are dropped before the list is used for
    // navigation. The order here is the order handed to NavigateFocusList.
    FocusList list{ready, back};
    std::erase(list, nullptr);
    NavigateFocusList(list);

    // A nonzero playAloneConfirmed gets past this line without a press. On a server it then also
    // skips the player checks below, so the mission starts even if someone is not ready.
    if (!PadStartOrA() && !IsClickedOn(ready) && playAloneConfirmed == 0)
        return;
    if (!networkGame)
    {
        PressButton(ready, false);
        SetState(MMS_START_GAME);
        return;
    }
    if (!network->IsServer())
    {
        PressButton(ready, false);
        if (NetworkManager::TableBoardEntry* mine = network->GetLocalPlayer())
        {
            // State 2 means ready, as the count below and the ready mark show. A press turns 1
            // into 2 and anything else into 1. The local entry is changed first and then sent.
            mine->state = mine->state == 1 ? 2 : 1;
            network->SendPlayerInfo(*mine);
        }
        return;
    }
    if (playAloneConfirmed != 0)
    {
        SetState(MMS_START_GAME);
        return;
    }
    if (board.size() == 1)
    {
        ShowPopup("PlayAlone", 3, &GUIMainMenu::ConfirmPlayAloneCallback, nullptr);
        return;
    }
    // The count runs over the whole board, including the host's own entry when it is listed. With
    // three entries of which two are in state 2, one is missing and the ForceStart popup opens. It
    // shares its callback with the PlayAlone popup.
    const auto readyCount = std::count_if(board.begin(), board.end(),
                                          [](const NetworkManager::TableBoardEntry& e) { return e.state == 2; });
    if (static_cast<std::size_t>(readyCount) == board.size())
    {
        SetState(MMS_START_GAME);
        return;
    }
    KS_LOG_AT(kLogInfo, 2, "%s", "%d player(s) not ready",
              static_cast<int>(board.size() - static_cast<std::size_t>(readyCount)));
    ShowPopup("ForceStart", 3, &GUIMainMenu::ConfirmPlayAloneCallback, nullptr);
}

// The offsets and sizes are fractions of the control's rectangle on screen. For a 50 by 50 icon at
// 100, 200, the values 0, 0.8, 0.2, 0.2 give a 10 by 10 picture at 100, 240, the lower left
// corner. A missing texture or control draws nothing.
void GUIMainMenu::_DrawOnControl(BaseTexture* texture, const Control* control, const Vector4& uv,
                                 const Vector4& colour, float fx, float fy, float fw, float fh)
{
    const auto* item = dynamic_cast<const Vec::FlashItem*>(control);
    if (texture == nullptr || item == nullptr)
        return;
    const Vec::RectFL2& r = item->m_WorldRect;
    _DrawQuad(texture, r.x + fx * r.width, r.y + fy * r.height, fw * r.width, fh * r.height, colour, uv);
}

void GUIMainMenu::_DrawPlayerMarks(Page* page, bool lobby)
{
    const Game* game = Game::Get();
    NetworkManager* network = NetworkManager::Get();
    if (page == nullptr || game == nullptr)
        return;
    if (!game->IsNetworkGame() || network == nullptr)
    {
        _DrawOnControl(GetGUITexture(kCharacterSheet), FindControl(page, "PLAYER1_ICON"),
                       CharacterIconCell(game->GetLocalCharacterChoice()));
        return;
    }
    const std::vector<NetworkManager::TableBoardEntry>& board = network->GetTableBoard();
    // The survival winners: the highest score, and whether the positive scores differ.
    bool survival = !lobby && game->IsSurvivalMode();
    // A winner needs a positive best score and scores that differ. With 300, 500, 500 the best is
    // 500 and both holders are marked; with 400, 400 nobody is. The first flag lets the first
    // score become the best even if it is not above 0.
    int64_t best = 0;
    bool differ = false;
    if (survival)
    {
        bool first = true;
        int64_t previous = 0;
        // The numbers of the players' slots, or those the host told a game that waited in the
        // lobby while the mission ran.
        for (const NetworkManager::TableBoardEntry& entry : board)
        {
            int64_t score = 0;
            int32_t kills = 0;
            if (!network->FindMissionNumbers(entry.steamID, score, kills))
                continue;
            if (first || score > best)
                best = score;
            if (!first && previous > 0 && score != previous)
                differ = true;
            previous = score;
            first = false;
        }
    }
    // The marks are rebuilt on each draw, one per board entry. Sizing them to the whole board
    // keeps the index k valid in the loop below.
    m_WinnerMarks.assign(board.size(), false);
    const uint64_t self = network->GetLocalUserID();
    for (std::size_t k = 0; k < board.size() && k < 4; ++k)
    {
        const NetworkManager::TableBoardEntry& entry = board[k];
        const std::string n = std::to_string(k + 1);
        Control* icon = FindControl(page, ("PLAYER" + n + "_ICON").c_str());
        // The busy sheet marks whoever is elsewhere: in the lobby those still in a mission, on the
        // mission-end page those no longer in it.
        const bool busyLook = lobby ? entry.inMission : !entry.inMission;
        _DrawOnControl(GetGUITexture(busyLook ? kCharacterSheetBusy : kCharacterSheet), icon,
                       CharacterIconCell(entry.character));
        if (lobby)
        {
            Control* check = FindControl(page, ("PLAYER" + n + "_CHECK").c_str());
            if (entry.inMission)
                _DrawOnControl(GetGUITexture(kBusyPicture), check, Vector4{0, 0, 1, 1});
            else if (entry.state == 2)
                _DrawOnControl(GetGUITexture(kReadyPicture), check, Vector4{0, 0, 1, 1});
        }
        else if (survival && differ && best > 0)
        {
            int64_t score = 0;
            int32_t kills = 0;
            if (network->FindMissionNumbers(entry.steamID, score, kills) && score >= best)
            {
                m_WinnerMarks[k] = true;
                _DrawOnControl(GetGUITexture(kWinnerPicture), icon, Vector4{0, 0, 1, 1});
            }
        }
        // Real speech wins over the held key. The other picture appears on the local player's row
        // alone, as the local key says nothing about anyone else.
        const bool speaking = network->GetVoiceChat().IsSpeaking(entry.steamID);
        if (speaking)
            _DrawOnControl(GetGUITexture(kVoiceOnPicture), icon, Vector4{0, 0, 1, 1}, Vector4{1, 1, 1, 1}, 0.0f,
                           0.8f, 0.2f, 0.2f);
        else if (entry.steamID == self && TalkKeyHeld())
            _DrawOnControl(GetGUITexture(kVoiceOffPicture), icon, Vector4{0, 0, 1, 1}, Vector4{1, 1, 1, 1}, 0.0f,
                           0.8f, 0.2f, 0.2f);
    }
}

void GUIMainMenu::DrawLobbyPage()
{
    Page* page = m_LobbyPage;
    const bool opening = page != nullptr && page->GetState() == PAGE_OPENING;
    Control* log = FindControl(page, "CHAT_TXT_DESC");
    Control* input = FindControl(page, "CHATTEXT_TXT_DESC");
    // The chat is written into its labels before the page is drawn, so new text shows in the same
    // frame. The player marks come after the page because they lie on top of it.
    if (!opening && log != nullptr && input != nullptr)
        DrawLobbyChat(log, input);
    _DrawPage(page);
    _DrawMapPicture(page, false);
    if (!opening)
        _DrawPlayerMarks(page, true);
    GameGUI* gui = GetGameGUI();
    const auto* place = dynamic_cast<const Vec::FlashItem*>(FindControl(page, "CHARACTER_PLACE"));
    // The box stands still once the page has opened: its opening (or closing) timeline has
    // finished, or the page shows its idle timeline, which loops and so never finishes.
    const bool settled = page != nullptr && (page->m_Player.m_Status == Vec::TimelinePlayer::STATUS_FINISHED ||
                                             page->GetState() == PAGE_IDLE);
    if (gui != nullptr && place != nullptr && settled)
    {
        // The viewport keeps the screen's proportions and is centred on the box, so it can be
        // wider than the box. On a 16:9 screen, a box at x 800, 200 wide and 360 high gives a
        // width of 640 and a left edge of 900 - 320 = 580.
        const Vec::RectFL2& r = place->m_WorldRect;
        const float aspect = m_Size.y > 0.0f ? m_Size.x / m_Size.y : 1.0f;
        const int32_t viewport[4] = {static_cast<int32_t>(r.x + r.width / 2 - aspect * r.height / 2),
                                     static_cast<int32_t>(r.y), static_cast<int32_t>(aspect * r.height),
                                     static_cast<int32_t>(r.height)};
        gui->SetCharacterPreview(viewport, place->m_WorldTransform.colour.a);
    }
    if (Renderer* renderer = Renderer::Get())
    {
        // The preview is drawn outside the 2D mode, which is switched back on afterwards even if
        // no preview was drawn, since later drawing relies on it.
        renderer->SetScreenSpace2D(false);
        const Game* game = Game::Get();
        if (gui != nullptr && game != nullptr && game->GetState() == Game::GS_MENU && currentState != MMS_INTRO)
            gui->RenderCharacterPreview();
        renderer->SetScreenSpace2D(true);
    }
}

// The wrapped and trimmed text is stored back into chatLog, so each draw starts from the result of
// the last. The added line breaks are ordinary ones: if the label grew wider, old lines would not
// be joined again.
void GUIMainMenu::DrawLobbyChat(Control* logControl, Control* inputControl)
{
    auto* log = dynamic_cast<Vec::FlashLabel*>(logControl);
    auto* input = dynamic_cast<Vec::FlashLabel*>(inputControl);
    if (log == nullptr || input == nullptr)
        return;
    Font* font = GetChatFont(kChatFontSize);
    // The log wrapped to the label's width, word by word (a word wider than the line goes alone).
    const float width = LabelWidth(log);
    std::string wrapped;
    std::size_t start = 0;
    while (start < chatLog.size())
    {
        std::size_t end = chatLog.find('\n', start);
        const bool broken = end != std::string::npos;
        if (!broken)
            end = chatLog.size();
        const std::string line = chatLog.substr(start, end - start);
        std::string current;
        std::size_t at = 0;
        // The test includes the line's end so that an empty line or a trailing space still yields
        // one last, empty word. The loop ends because at then moves one past the size.
        while (at <= line.size())
        {
            std::size_t space = line.find(' ', at);
            if (space == std::string::npos)
                space = line.size();
            const std::string word = line.substr(at, space - at);
            const std::string candidate = current.empty() ? word : current + " " + word;
            // A break needs something already on the line, so a word that is too wide gets a line
            // to itself instead of an empty line before it. A width of 0 turns wrapping off.
            if (!current.empty() && width > 0.0f && MeasureMenuText(font, candidate.c_str()) > width)
            {
                wrapped += current + "\n";
                current = word;
            }
            else
                current = candidate;
            at = space + 1;
        }
        wrapped += current;
        if (broken)
            wrapped += "\n";
        start = end + 1;
    }
    chatLog = wrapped;
    // At most the last lines of the box.
    auto lines = [this]
    {
        // A last line without a break counts as well: "a\nb" and "a\nb\n" both make two lines.
        const auto breaks = static_cast<int>(std::count(chatLog.begin(), chatLog.end(), '\n'));
        return breaks + (!chatLog.empty() && chatLog.back() != '\n' ? 1 : 0);
    };
    if (lines() >= kChatLines + 1)
        while (lines() > kChatLines)
        {
            // The oldest line goes first, together with its break.
            const std::size_t cut = chatLog.find('\n');
            chatLog.erase(0, cut == std::string::npos ? chatLog.size() : cut + 1);
        }
    log->m_Text = chatLog;
    log->m_Localise = false;
    log->m_OverrideColour = true;
    log->m_OverrideColor = Vec::ColorFL2{1.0f, 1.0f, 1.0f, 1.0f};

    std::string shown = chatInput;
    // The cursor changes every 250000 microseconds: at 300000 it shows, at 600000 it does not. It
    // is added to a copy, so it never becomes part of the typed message, and it stays away once
    // the input has reached its limit.
    const int64_t clock = m_SpinnerClock ? m_SpinnerClock() : LoadingSpinner::ApplicationMicroseconds();
    if (chatInput.size() < kChatLimit && (clock / 250000) % 2 == 1)
        shown += "|";
    // Wider than its box, the line shows its end.
    const float inputWidth = LabelWidth(input);
    while (inputWidth > 0.0f && shown.size() > 1 && MeasureMenuText(font, shown.c_str()) > inputWidth)
        shown.erase(0, 1);
    input->m_Text = shown;
    input->m_Localise = false;
    input->m_OverrideColour = true;
    input->m_OverrideColor = Vec::ColorFL2{1.0f, 1.0f, 1.0f, 1.0f};
}

} // namespace Keystone
