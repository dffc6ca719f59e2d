// The join page: the lobbies the network manager listed (asked again every 2 s while the page is
// shown), 25 rows of name, members out of 4 and availability, friends' lobbies marked; the selected
// lobby's mode, campaign, episode and difficulty and the map's picture; joining the selected one.
//
// Every value a lobby carries was written by its host: the texts are only looked up among the
// menu's own texts (never run), and the map index only read inside the map list.

#include <algorithm>
#include <cstdio>

#include "engine/kernel/Input.h"
#include "engine/render/texture/TextureResources.h"
#include "game/flow/Game.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/GUILoading.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/MenuFont.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "game/net/NetworkManager.h"
#include "platform/online/Client.h"
#include "ui/fonts/Font.h"
#include "ui/vector/Controls.h"

namespace Keystone
{

namespace
{

namespace Vec = LatticeFramework;
using LobbyRecord = NetworkManager::LobbyRecord;

// Walks from the network manager to its online client and on to matchmaking. Null when a link is
// missing, so callers have to test the result.
Online::Matchmaking* JoinGetMatchmaking()
{
    const NetworkManager* network = NetworkManager::Get();
    Online::Client* client = network != nullptr ? network->GetOnlineClient() : nullptr;
    return client != nullptr ? client->GetMatchmaking() : nullptr;
}

// The same walk as for matchmaking. A null result only costs the rows their friend mark.
Online::Friends* JoinGetFriends()
{
    const NetworkManager* network = NetworkManager::Get();
    Online::Client* client = network != nullptr ? network->GetOnlineClient() : nullptr;
    return client != nullptr ? client->GetFriends() : nullptr;
}

// Without matchmaking each value reads as an empty string, so tests against "true" or "Wait"
// simply fail.
std::string JoinLobbyData(Online::Matchmaking* matchmaking, uint64_t lobby, const char* key)
{
    return matchmaking != nullptr ? matchmaking->GetLobbyData(lobby, key) : std::string();
}

// Without matchmaking a lobby counts one member, so its row shows "1/4" and is not taken for full.
int32_t JoinLobbyMembers(Online::Matchmaking* matchmaking, uint64_t lobby)
{
    return matchmaking != nullptr ? matchmaking->GetNumLobbyMembers(lobby) : 1;
}

// In-mission lobbies after the others.
bool LobbyNotInGameFirst(Online::Matchmaking* matchmaking, const LobbyRecord& a, const LobbyRecord& b)
{
    // True only when a is not in a mission and b is. Two lobbies of the same kind compare as
    // equal, and the stable sort then keeps them in the order the manager listed them.
    return JoinLobbyData(matchmaking, a.lobbyID, "ingame") != "true" &&
           JoinLobbyData(matchmaking, b.lobbyID, "ingame") == "true";
}

Vec::FlashLabel* JoinLabel(GUIMainMenu::Page* page, const char* name)
{
    return dynamic_cast<Vec::FlashLabel*>(GUIMainMenu::FindControl(page, name));
}

void JoinSetText(Vec::FlashLabel* label, const std::string& text)
{
    if (label == nullptr)
        return;
    // The flag goes off together with the text, because callers pass text that is already looked
    // up or is to be shown as it stands.
    label->m_Text = text;
    label->m_Localise = false;
}

// Row colours in the order DrawJoinPage applies them, a later one replacing an earlier: normal,
// selected or hover, full, wait.
constexpr Vector4 kRowNormal{0.1f, 0.7f, 0.1f, 1.0f};
constexpr Vector4 kRowSelected{1.0f, 1.0f, 1.0f, 1.0f};
constexpr Vector4 kRowHover{0.8f, 0.8f, 0.6f, 1.0f};
constexpr Vector4 kRowFull{0.6f, 0.6f, 0.6f, 1.0f};
constexpr Vector4 kRowWait{0.7f, 0.7f, 0.1f, 1.0f};

// The join page's notice while no lobby directory answers: the menu text with the place the game
// looks for one (the address is inserted, never used as a format).
std::string JoinNoDirectoryNotice(const std::string& where)
{
    std::string text = GetMenuText(GUIMainMenu::kNoLobbyDirectoryKey);
    // Only the first "%s" is replaced, and a menu text without one comes back unchanged. A percent
    // sign inside the inserted place stays plain text.
    const std::size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, where);
    return text;
}

} // namespace

std::string GUIMainMenu::GetMenuTextOrSpace(const std::string& key)
{
    // The leading :: picks the free function. Without it the name would find this member again and
    // recurse without end.
    return ::GetMenuTextOrSpace(key);
}

// Runs the page's animation first, then settles which lobby is selected, and only then reads
// input. Joining and going back both act on a selection that was checked against the current list
// in the same call.
void GUIMainMenu::UpdateJoinPage()
{
    Page* page = m_JoinPage;
    ApplyMenuTextKeys(page);
    _AdvancePage(page);
    // No input is taken while the page opens or while a change of state is pending, so one press
    // cannot ask for a second change.
    if (IsPageOpening(page) || currentState != requestedState)
        return;
    NetworkManager* network = NetworkManager::Get();
    Game* game = Game::Get();
    // An empty list that outlives the call, so the reference below has something to bind to when
    // there is no network manager.
    static const std::vector<LobbyRecord> kNone;
    const std::vector<LobbyRecord>& list = network != nullptr ? network->GetLobbyList() : kNone;
    auto find = [&](uint64_t id)
    { return std::find_if(list.begin(), list.end(), [id](const LobbyRecord& r) { return r.lobbyID == id; }); };
    // The selection is kept as a lobby id, not a row number, so it survives a refreshed list. It
    // is dropped once that id is no longer listed.
    if (list.empty() || find(m_SelectedLobby) == list.end())
        m_SelectedLobby = 0;
    if (auto at = find(m_SelectedLobby); at != list.end() && game != nullptr)
    {
        // A host's map index is read only inside the list.
        const std::vector<MapListEntry>& maps = game->GetMapList();
        if (at->map >= 0 && static_cast<std::size_t>(at->map) < maps.size())
        {
            // Negative values become 0 before the cast; -1 would otherwise turn into 4294967295. A
            // selection changed further down reaches these two fields on the next call.
            m_Campaign = static_cast<uint32_t>(std::max(maps[static_cast<std::size_t>(at->map)].kind, 0));
            m_Episode = static_cast<uint32_t>(std::max(maps[static_cast<std::size_t>(at->map)].number, 0));
        }
    }
    if (!list.empty())
    {
        // With lobbies listed, something is always selected from here on, so accept has a target.
        if (m_SelectedLobby == 0)
            m_SelectedLobby = list.front().lobbyID;
        if (MenuUp())
        {
            // Stops at the first entry instead of wrapping, and the step down likewise stops at
            // the last.
            auto at = find(m_SelectedLobby);
            if (at != list.end() && at != list.begin())
                m_SelectedLobby = (at - 1)->lobbyID;
        }
        if (MenuDown())
        {
            auto at = find(m_SelectedLobby);
            if (at != list.end() && at + 1 != list.end())
                m_SelectedLobby = (at + 1)->lobbyID;
        }
    }
    Control* back = FindControl(page, "BACK_BTN");
    Control* join = FindControl(page, "JOIN_BTN");
    HoverFocus(back);
    HoverFocus(join);
    // Accepting on "Back" goes back, not into the selected lobby.
    if (m_SelectedLobby != 0 && ((MenuAccept() && (focus != back || back == nullptr)) || IsClickedOn(join)))
    {
        // Returns after joining, so a back press in the same frame does not also disconnect and
        // leave for the menu.
        PressButton(join, false);
        _JoinSelected();
        return;
    }
    if (MenuBack() || IsClickedOn(back))
    {
        PressButton(back, false);
        if (network != nullptr)
            network->Disconnect();
        SetState(MMS_MENU);
    }
}

// Reached from the accept key or join button in UpdateJoinPage and from a double click in
// DrawJoinPage. It returns without a popup when nothing is selected, a service is missing or the
// lobby already has 4 members.
void GUIMainMenu::_JoinSelected()
{
    Online::Matchmaking* matchmaking = JoinGetMatchmaking();
    NetworkManager* network = NetworkManager::Get();
    Game* game = Game::Get();
    if (matchmaking == nullptr || network == nullptr || m_SelectedLobby == 0 ||
        matchmaking->GetNumLobbyMembers(m_SelectedLobby) >= 4)
        return;
    // Prepares the loading screen for the chosen map. When the episode lies outside the current
    // mode's maps this is skipped, the loading texts stay as they were, and the join still goes
    // ahead.
    if (game != nullptr && m_Episode < GetCurrentModeMaps().size())
        if (const MapListEntry* entry = game->GetCurrentMapEntry())
        {
            const auto index = static_cast<int32_t>(game->GetCurrentMapIndex());
            const std::string picture = "gui/maps/" + entry->name + "_loading.png";
            GUILoading::s_LoadingPicture = GetGUITexture(picture.c_str());
            GUILoading::s_LoadingTitle = GetMapText(index);
            GUILoading::s_LoadingText = GetMapLoadingText(index);
        }
    network->LobbyLogout();
    // The count is asked for again after the logout, since others may have taken the last place
    // meanwhile. In that case the player stays on the page with no join under way.
    if (matchmaking->GetNumLobbyMembers(m_SelectedLobby) >= 4)
        return;
    network->JoinLobby(m_SelectedLobby);
    ShowPopup("JoiningGame", 1, nullptr, &GUIMainMenu::RejoinCallback);
}

// Draws the page, then lays the lobby rows over it at the places of the column labels. Clicks on
// rows are handled here too, because the row positions are worked out here. m_JoinRows and
// m_JoinNotice are rebuilt on each call and stay empty while the page opens.
void GUIMainMenu::DrawJoinPage()
{
    Page* page = m_JoinPage;
    _DrawPage(page);
    m_JoinRows.clear();
    m_JoinNotice.clear();
    if (page == nullptr || page->GetState() == PAGE_OPENING)
        return;
    NetworkManager* network = NetworkManager::Get();
    Online::Matchmaking* matchmaking = JoinGetMatchmaking();
    Online::Friends* friends = JoinGetFriends();
    // A copy, so that sorting for display leaves the manager's own list in its order.
    std::vector<LobbyRecord> rows = network != nullptr ? network->GetLobbyList() : std::vector<LobbyRecord>();
    if (matchmaking != nullptr)
        std::stable_sort(rows.begin(), rows.end(), [matchmaking](const LobbyRecord& a, const LobbyRecord& b)
                         { return LobbyNotInGameFirst(matchmaking, a, b); });
    // Blanked first and filled again by the selected row in the loop below. They stay blank if
    // that lobby is not among the rows drawn.
    JoinSetText(JoinLabel(page, "MODE_TXT"), " ");
    JoinSetText(JoinLabel(page, "DIFFICULTY_TXT"), " ");
    for (const char* column : {"SERVER_COL_TXT", "PLAYERS_COL_TXT", "PING_COL_TXT", "MAP_COL_TXT"})
        JoinSetText(JoinLabel(page, column), "");
    Vec::FlashLabel* server = JoinLabel(page, "SERVER_COL_TXT");
    Vec::FlashLabel* players = JoinLabel(page, "PLAYERS_COL_TXT");
    Vec::FlashLabel* mapColumn = JoinLabel(page, "MAP_COL_TXT");
    if (server == nullptr || players == nullptr || mapColumn == nullptr)
        return;
    // The fallbacks of 20 and 1 keep the font size usable and the divisions below away from zero.
    const float fontSize = static_cast<float>(server->m_FontSize > 0 ? server->m_FontSize : 20);
    const float scaleY = server->m_WorldTransform.scaleY != 0.0f ? server->m_WorldTransform.scaleY : 1.0f;
    // Text is measured at the unscaled size and drawn at the scaled one, so widths to fit must be
    // in unscaled units. At scaleY 1.5 a list 600 pixels wide wraps at 400 in the size 20 font and
    // is drawn at size 30.
    Font* measureFont = GetMenuFont(fontSize, 0);
    Font* drawFont = GetMenuFont(fontSize * scaleY, 0);
    const float pageScale = MenuPageTransform.scaleY != 0.0f ? MenuPageTransform.scaleY : 1.0f;
    const float serverWidth = server->m_Bounds.width * server->m_WorldTransform.scaleX / pageScale;
    const Input* input = Input::GetInstance();
    const float mouseX = input != nullptr ? input->GetMouseX() : -1.0f;
    const float mouseY = input != nullptr ? input->GetMouseY() : -1.0f;
    // Without input no button bit is set, so no row can be clicked.
    const uint8_t button = input != nullptr ? input->GetButtonState(0) : 0;
    const bool pressed = (button & Input::STATE_PRESSED) != 0;
    const bool doubleClicked = (button & Input::STATE_DOUBLE_CLICKED) != 0;
    // A row reacts to the mouse from the left edge of the server column to the right edge of the
    // map column.
    const float left = server->m_WorldRect.x;
    const float right = mapColumn->m_WorldRect.x + mapColumn->m_WorldRect.width;
    // No directory answers: the list is unknown (the manager dropped it); the place of its rows
    // says so, wrapped to the list's width, once whatever the number of lists asked meanwhile.
    if (network != nullptr && network->IsLobbyDirectoryMissing())
    {
        m_JoinNotice = JoinNoDirectoryNotice(network->GetLobbyDirectory());
        const float listWidth = (right - left) / scaleY;
        const std::string wrapped =
            measureFont != nullptr ? measureFont->WrapText(m_JoinNotice.c_str(), static_cast<int32_t>(listWidth))
                                   : m_JoinNotice;
        DrawMenuText(drawFont, wrapped.c_str(), server->m_WorldRect.x, server->m_WorldRect.y, kRowWait);
    }
    bool joinNow = false;
    for (std::size_t r = 0; r < rows.size() && r < static_cast<std::size_t>(kJoinRows); ++r)
    {
        const LobbyRecord& record = rows[r];
        const float y = kJoinRowHeight * static_cast<float>(r);
        Vector4 colour = kRowNormal;
        const std::string dmode = JoinLobbyData(matchmaking, record.lobbyID, "dmode");
        const std::string dcamp = JoinLobbyData(matchmaking, record.lobbyID, "dcamp");
        const std::string depi = JoinLobbyData(matchmaking, record.lobbyID, "depi");
        const std::string ddiff = JoinLobbyData(matchmaking, record.lobbyID, "ddiff");
        std::string availability = JoinLobbyData(matchmaking, record.lobbyID, "davail");
        // Taken before "Full" can replace the text, so a full lobby that says "Wait" shows "Full"
        // in the wait colour.
        const bool waiting = availability == "Wait";
        const bool selected = record.lobbyID == m_SelectedLobby;
        if (selected)
        {
            colour = kRowSelected;
            JoinSetText(JoinLabel(page, "MODE_TXT"), GetMenuTextOrSpace(dmode) + "\n" + GetMenuTextOrSpace(dcamp));
            JoinSetText(JoinLabel(page, "DIFFICULTY_TXT"), depi + "\n" + GetMenuTextOrSpace(ddiff));
        }
        // The band starts 2 units above the text and is 20 high. For the first row, with the label
        // at 200 and a scale of 1.5, it runs from 197 to 227.
        const float top = server->m_WorldRect.y + (y - 2.0f) * scaleY;
        const float bottom = server->m_WorldRect.y + (y + 18.0f) * scaleY;
        if (mouseX > left && mouseX < right && mouseY > top && mouseY < bottom)
        {
            if (!selected)
                colour = kRowHover;
            // A double click joins only a row that was already selected when this row began; on
            // another row it merely selects. The join itself waits until the loop is done.
            if (doubleClicked && selected)
                joinNow = true;
            else if (pressed || doubleClicked)
                m_SelectedLobby = record.lobbyID;
        }
        int32_t members = JoinLobbyMembers(matchmaking, record.lobbyID);
        // More than 4 reported members still show as "4/4".
        if (members > 3)
        {
            colour = kRowFull;
            members = 4;
            availability = "Full";
        }
        if (waiting)
            colour = kRowWait;
        // A host that is not on its create-game or mission-end page says "Wait": on its lobby
        // page before the first start, or in a mission after one ("ingame" stays once set).
        if (availability == "Wait" && JoinLobbyData(matchmaking, record.lobbyID, "ingame") == "true")
            availability = kInMissionKey;
        JoinRow row;
        // Keeps what is drawn for this row, with the name already cut to the column's width.
        row.lobby = record.lobbyID;
        row.colour = colour;
        row.name = GameGUI::FitTextToWidth(measureFont, record.name, serverWidth);
        char count[16];
        std::snprintf(count, sizeof count, "%i/4", members);
        row.players = count;
        row.availability = GetMenuTextOrSpace(availability);
        DrawMenuText(drawFont, row.name.c_str(), server->m_WorldRect.x, server->m_WorldRect.y + y * scaleY, colour);
        DrawMenuText(drawFont, row.players.c_str(), players->m_WorldRect.x, players->m_WorldRect.y + y * scaleY,
                     colour);
        DrawMenuText(drawFont, row.availability.c_str(), mapColumn->m_WorldRect.x,
                     mapColumn->m_WorldRect.y + y * scaleY, colour);
        if (friends != nullptr && matchmaking != nullptr &&
            friends->HasFriend(matchmaking->GetLobbyOwner(record.lobbyID), Online::Friends::kFriendFlagImmediate))
        {
            // Set for a friend's lobby even if the page has no F_ICON. That control supplies the
            // mark's column, size and first-row height, and each row adds its own offset.
            row.friendOwner = true;
            if (const auto* mark = dynamic_cast<const Vec::FlashItem*>(FindControl(page, "F_ICON")))
                _DrawQuad(GetGUITexture(kFriendPicture), mark->m_WorldRect.x, mark->m_WorldRect.y + y * scaleY,
                          mark->m_WorldRect.width, mark->m_WorldRect.height, Vector4{1, 1, 1, 1});
        }
        m_JoinRows.push_back(std::move(row));
    }
    if (m_SelectedLobby != 0)
        _DrawMapPicture(page, false);
    // Held back while a state change is pending or a popup is up, so a double click cannot start a
    // join behind either.
    if (joinNow && currentState == requestedState && popupKind == 0)
        _JoinSelected();
}

} // namespace Keystone
