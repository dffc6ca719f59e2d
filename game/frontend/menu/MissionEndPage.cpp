// The mission-end page: won or lost, the players with their scores and kills (the best marked in
// survival), the lobby's chat box, and the next mission, the same again or the main page. A client
// only leaves: the host starts missions for every machine.

#include <algorithm>

#include "engine/kernel/Input.h"
#include "game/flow/Game.h"
#include "game/flow/ObjectiveSystem.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/MenuFont.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "game/net/NetworkManager.h"
#include "ui/vector/Controls.h"

namespace Keystone
{

namespace
{

namespace Vec = LatticeFramework;

// Bits of the pad record's button word, tested together in one mask below.
constexpr uint16_t EndkPadStart = 0x0010;
constexpr uint16_t EndkPadA = 0x1000;

// True only in the update where one of the two buttons goes down; holding it does not repeat.
// Previously held bits are masked out one by one, so a second button still counts while the first
// is held: current 0x1010 with previous 0x0010 leaves 0x1000.
bool EndPadStartOrA()
{
    const Input* input = Input::GetInstance();
    if (input == nullptr || !input->IsPadConnected(0))
        return false;
    const Input::PadRecord& pad = input->GetPad(0);
    return (pad.current.buttons & (EndkPadStart | EndkPadA) & ~pad.previous.buttons) != 0;
}

// Null when the page has no such control or it is not a label. The setters below accept null, so
// callers pass the result on unchecked.
Vec::FlashLabel* EndLabel(GUIMainMenu::Page* page, const std::string& name)
{
    return dynamic_cast<Vec::FlashLabel*>(GUIMainMenu::FindControl(page, name.c_str()));
}

// With key true the text is looked up as a localisation key; names and numbers pass false so they
// are shown as they stand.
void EndSetText(Vec::FlashLabel* label, const std::string& text, bool key)
{
    if (label == nullptr)
        return;
    label->m_Text = text;
    label->m_Localise = key;
}

// The text cut to the width in the label's font (names: 200 units).
void EndSetFitted(Vec::FlashLabel* label, const std::string& text, float width = 200.0f)
{
    if (label == nullptr)
        return;
    // A label with no font size of its own is measured at 24, so the cut always has a real font
    // height to work with.
    Font* font = GetMenuFont(static_cast<float>(label->m_FontSize > 0 ? label->m_FontSize : 24), 0);
    EndSetText(label, GameGUI::FitTextToWidth(font, text, width), false);
}

// A score or a kill count, fitted to its label's box as a name is: a number wider than the box
// would wrap onto a second line, below its row.
void EndSetNumber(Vec::FlashLabel* label, int64_t value)
{
    // The check is needed here although EndSetFitted has its own, because the box width is read
    // from the label before that call.
    if (label != nullptr)
        EndSetFitted(label, std::to_string(value), label->m_Bounds.width);
}

void EndSetVisible(GUIMainMenu::Control* control, bool visible)
{
    auto* item = dynamic_cast<Vec::FlashItem*>(control);
    if (item == nullptr || item->m_Visible == visible)
        return;
    // The item may refuse the change. m_Visible then keeps its old value, so the next update finds
    // the difference again and asks once more.
    if (item->AcceptVisibility(visible))
        item->m_Visible = visible;
}

} // namespace

// Rebuilds the whole page on each call: title, player rows, buttons, then focus, and input last.
// Input is read only once the page has opened and no change of state is pending.
void GUIMainMenu::UpdateMissionEndPage()
{
    Page* page = m_MissionEndPage;
    Game* game = Game::Get();
    NetworkManager* network = NetworkManager::Get();
    ApplyMenuTextKeys(page);
    const int32_t mode = game != nullptr ? game->GetGameMode() : Game::GM_COOPERATIVE;
    const ObjectiveSystem* objectives = ObjectiveSystem::Get();
    // Only a cooperative game can show as failed; in the other modes the mission simply counts as
    // complete. Without an objective system a cooperative game counts as lost.
    const bool won = mode != Game::GM_COOPERATIVE || (objectives != nullptr && objectives->IsWon());
    EndSetText(EndLabel(page, "MISSION_COMPLETE"), won ? "MissionComplete" : "MissionFailed", true);
    _AdvancePage(page);
    // All four rows are blanked before they are filled, so a player who has gone leaves nothing
    // behind, and a row skipped below stays empty.
    for (int i = 1; i <= 4; ++i)
    {
        const std::string n = std::to_string(i);
        if (auto* icon = dynamic_cast<Vec::FlashButton*>(FindControl(page, ("PLAYER" + n + "_ICON").c_str())))
            icon->ResetState();
        EndSetText(EndLabel(page, "PLAYER" + n + "_NAME_TXT"), "", false);
        EndSetText(EndLabel(page, "P" + n + "_SCORE"), "", false);
        EndSetText(EndLabel(page, "P" + n + "_KILLS"), "", false);
    }
    const MapListEntry* entry = game != nullptr ? game->GetCurrentMapEntry() : nullptr;
    const bool lastMission = entry != nullptr && entry->kind == 2 && entry->number == 2;
    const bool hasNext = mode == Game::GM_COOPERATIVE && won && !lastMission;
    Control* restart = FindControl(page, "RESTART_MISSION");
    Control* again = FindControl(page, "BACK_TO_LOBBY");
    Control* mainMenu = FindControl(page, "MAIN_MENU");
    const bool networkGame = game != nullptr && game->IsNetworkGame() && network != nullptr;
    // A machine in a network game that has lost its connection counts as leader too; otherwise it
    // would keep only the main-menu button.
    const bool leader = !networkGame || network->IsServer() || !network->IsConnected();
    EndSetVisible(restart, leader);
    EndSetVisible(again, leader);
    // The two are equal exactly when the button is in the wrong state: disabled with a next
    // mission, or enabled without one. The button is thus touched only on a change.
    if (IsButtonDisabled(restart) == hasNext)
        SetButtonEnabled(restart, hasNext);
    if (!networkGame)
    {
        if (game != nullptr)
        {
            EndSetFitted(EndLabel(page, "PLAYER1_NAME_TXT"), game->GetUserName());
            const PlayerSlot& slot = game->GetPlayerSlot(0);
            EndSetNumber(EndLabel(page, "P1_SCORE"), slot.score);
            EndSetNumber(EndLabel(page, "P1_KILLS"), slot.kills);
        }
    }
    else
    {
        const std::vector<NetworkManager::TableBoardEntry>& board = network->GetTableBoard();
        // Board entry 0 goes to row 1, and entries past the fourth are not shown.
        for (std::size_t k = 0; k < board.size() && k < 4; ++k)
        {
            const std::string n = std::to_string(k + 1);
            EndSetFitted(EndLabel(page, "PLAYER" + n + "_NAME_TXT"), board[k].name);
            // A player who was not in the mission keeps the name but gets no numbers.
            if (!board[k].inMission)
                continue;
            // A player's slot here; without one (this game waited in the lobby while the mission
            // ran) what the host told with the mission's end; without either, no numbers.
            int64_t score = 0;
            int32_t kills = 0;
            if (!network->FindMissionNumbers(board[k].steamID, score, kills))
                continue;
            EndSetNumber(EndLabel(page, "P" + n + "_SCORE"), score);
            EndSetNumber(EndLabel(page, "P" + n + "_KILLS"), kills);
        }
    }
    // Follows the visibility set above: without the lead, the two hidden buttons must not be
    // reachable by keys or pad.
    NavigateFocusList(leader ? m_MissionEndList : m_MissionEndMainList);

    // The rows above are already filled while the page opens; only input waits, until the opening
    // timeline has finished.
    if (page != nullptr && page->GetState() == PAGE_OPENING)
    {
        if (page->m_Player.m_Status != LatticeFramework::TimelinePlayer::STATUS_FINISHED)
            return;
        page->SetState(PAGE_IDLE);
    }
    // A change of state is already on its way, so a second press must not start another.
    if (currentState != requestedState)
        return;
    if (MenuBack())
    {
        if (network != nullptr)
            network->Disconnect();
        SetState(MMS_MENU);
    }
    // This only tells that something was confirmed. Which action runs is decided by the focus
    // below.
    const bool clicked = IsClickedOn(restart) || IsClickedOn(again) || IsClickedOn(mainMenu);
    if (!EndPadStartOrA() && !clicked)
        return;
    if (focus == restart && restart != nullptr && leader)
    {
        PressButton(restart, false);
        const std::vector<uint32_t> modeMaps = GetCurrentModeMaps();
        const uint32_t current = game != nullptr ? game->GetCurrentMapIndex() : 0;
        const auto at = std::find(modeMaps.begin(), modeMaps.end(), current);
        // The next mission is the entry after the current one in the mode's list: with maps 4, 7,
        // 9 and current 7 it is 9. With current 9, or a map not in the list, the ending follows
        // instead.
        if (at != modeMaps.end() && at + 1 != modeMaps.end())
        {
            game->SetCurrentMapIndex(*(at + 1));
            SetState(MMS_START_GAME);
        }
        else
        {
            if (network != nullptr)
                network->SendGameEvent(14, 0);
            SetState(MMS_ENDING);
        }
    }
    else if (focus == again && again != nullptr && leader)
    {
        PressButton(again, false);
        // The map index is left as it is, so the same mission starts again.
        SetState(MMS_START_GAME);
    }
    else if (focus == mainMenu && mainMenu != nullptr)
    {
        PressButton(mainMenu, false);
        if (network != nullptr)
            network->Disconnect();
        SetState(MMS_MENU);
    }
}

// The chat labels are handled before the page is drawn, and the player marks come after it. Chat
// needs both of its controls; if either is missing, the other is emptied as well.
void GUIMainMenu::DrawMissionEndPage()
{
    Page* page = m_MissionEndPage;
    const bool opening = page != nullptr && page->GetState() == PAGE_OPENING;
    Control* log = FindControl(page, "CHAT_TXT_DESC");
    Control* input = FindControl(page, "CHATTEXT_TXT_DESC");
    if (!opening && log != nullptr && input != nullptr)
        DrawLobbyChat(log, input);
    else
    {
        // Nothing of the chat box while the page opens.
        for (Control* control : {log, input})
            if (auto* label = dynamic_cast<Vec::FlashLabel*>(control))
                label->m_Text.clear();
    }
    _DrawPage(page);
    _DrawPlayerMarks(page, false);
}

} // namespace Keystone
