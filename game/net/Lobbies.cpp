// The lobby half of the network manager: creating, entering, listing, joining and leaving lobbies,
// the command-line join and the host's game description. Everything a lobby's data says came from
// its owner and is checked before it is used.
#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstring>

#include "engine/kernel/CommandLine.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "game/flow/Game.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "game/net/NetworkManager.h"
#include "platform/online/Client.h"

namespace
{
// Member limit asked for when a lobby is created. The join paths compare against their own limits,
// not this one.
constexpr int32_t kLobbyMembers = 5;
constexpr std::size_t kLobbyNameBytes = 32;

// This table and the ones below are indexed by the numeric enum value, so their order must follow
// the enums. NameOf turns a value beyond the end into "?".
const char* const kModeNames[] = {"GM_COOPERATIVE", "GM_DEATHMATCH", "GM_TEAM_DEATHMATCH",
                                  "GM_CTF",         "GM_SURVIVAL",   "GM_TIMED_SURVIVAL"};
const char* const kDifficultyNames[] = {"DIFF_EASY", "DIFF_NORMAL", "DIFF_HARD", "DIFF_INSANE"};
// Unlike the tables around it, which only feed the log, these texts are published in the lobby
// data under "ddiff".
const char* const kDifficultyTexts[] = {"Easy", "Normal", "Hard", "Insane"};
const char* const kStateNames[] = {"GS_NONE",    "GS_MENU", "GS_WAITING_FOR_GAME", "GS_CONNECTING",
                                   "GS_LOADING", "GS_GAME", "GS_HIGH_SCORES"};
const char* const kMenuNames[] = {"MMS_NONE",    "MMS_INTRO",       "MMS_MENU",        "MMS_CREATE_GAME",
                                  "MMS_LOBBY",   "MMS_JOIN_GAME",   "MMS_OPTIONS",     "MMS_START_GAME",
                                  "MMS_MISSION_END", "MMS_CREDITS", "MMS_ENDING"};

// N is deduced from the array, so the bound follows the table when entries are added. With the
// four difficulty names, 2 gives "DIFF_HARD", while -1 and 4 give "?".
template <std::size_t N>
const char* NameOf(const char* const (&names)[N], int32_t index)
{
    return index >= 0 && static_cast<std::size_t>(index) < N ? names[index] : "?";
}

// A decimal integer; anything else (empty, signs, words, overflow) reads as 0, flagged.
int32_t ParseInt(const std::string& text, bool& ok)
{
    int32_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars takes no leading spaces and no plus sign, and does not depend on the locale. It
    // stops at the first character that does not fit, which is why the end pointer is compared
    // below.
    const auto result = std::from_chars(text.data(), end, value);
    // Empty text counts as good and yields 0, so a key that holds nothing reads as 0. "12a" stops
    // before the end and a number beyond int32_t sets an error; both clear ok.
    ok = text.empty() || (result.ec == std::errc() && result.ptr == end);
    return ok ? value : 0;
}

// A lobby's name as the list shows it: at most 32 bytes, control characters as spaces.
std::string CleanName(std::string name)
{
    // The limit counts bytes, not characters.
    if (name.size() > kLobbyNameBytes)
        name.resize(kLobbyNameBytes);
    for (char& c : name)
    {
        // The cast matters where char is signed: byte 0xC3 would compare as -61 and be blanked as
        // a control character, spoiling accented names.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    }
    return name;
}
} // namespace

// Returns 0 for an empty value or when there is no matchmaking, and -1 for text that is not a
// number. Callers must range-check the result before using it as an index.
int32_t NetworkManager::ReadLobbyInt(uint64_t lobby, const char* key) const
{
    Keystone::Online::Matchmaking* matchmaking = GetMatchmaking();
    if (matchmaking == nullptr)
        return 0;
    bool ok = true;
    const int32_t value = ParseInt(matchmaking->GetLobbyData(lobby, key), ok);
    return ok ? value : -1;
}

bool NetworkManager::CreateLobby(bool friendsOnly)
{
    KS_LOG(INFO, NetworkManager::CreateLobby, 1, "%s", "CreateLobby()");
    // This only sends the request, and the return value is true even without a matchmaking
    // service. The outcome is handled in OnLobbyCreated, and m_LobbyID stays unset until
    // OnLobbyEnter.
    if (Keystone::Online::Matchmaking* matchmaking = GetMatchmaking())
        matchmaking->CreateLobby(friendsOnly ? Keystone::Online::LobbyType::FriendsOnly
                                             : Keystone::Online::LobbyType::Public,
                                 kLobbyMembers);
    return true;
}

void NetworkManager::OnLobbyCreated(int32_t result, uint64_t lobby)
{
    KS_LOG(INFO, NetworkManager::OnLobbyCreated, 1, "NetworkManager::OnLobbyCreated(%" PRIx64 ") ", lobby);
    // A host that stopped serving while the request was under way ignores the answer.
    if (!m_Server)
        return;
    if (result != static_cast<int32_t>(Keystone::Online::LobbyCreateResult::OK))
    {
        // No lobby, no game to join: the host steps back to the create-game page and says so.
        KS_LOG(WARNING, NetworkManager::OnLobbyCreated, 2, "Network: the lobby could not be created (result %d)",
               result);
        // The session is torn down before the menu changes, and the failure is reported last, over
        // the create-game page.
        Disconnect();
        SetMenuState(GameGUI::MMS_CREATE_GAME);
        ConnectionFailed();
        return;
    }
    Keystone::Online::Matchmaking* matchmaking = GetMatchmaking();
    Game* game = Game::Get();
    if (matchmaking == nullptr || game == nullptr)
        return;
    const Keystone::Online::Friends* friends = m_Online->GetFriends();
    const char* persona = friends != nullptr ? friends->GetPersonaName() : nullptr;
    // Map and mode travel as decimal text, which OnLobbyMatchList on a browsing machine parses
    // back with ReadLobbyInt. They are written to the lobby passed in, as this method does not set
    // m_LobbyID.
    matchmaking->SetLobbyData(lobby, "map", Keystone::Format("%u", game->GetCurrentMapIndex()));
    matchmaking->SetLobbyData(lobby, "name", persona != nullptr ? persona : m_Name);
    matchmaking->SetLobbyData(lobby, "mode", Keystone::Format("%d", game->GetGameMode()));
}

// Host and client both come through here. The host publishes its description, which needs the
// m_LobbyID stored just before; a client goes on to connect to the game.
void NetworkManager::OnLobbyEnter(uint64_t lobby, int32_t response)
{
    if (response == static_cast<int32_t>(Keystone::Online::LobbyEnterResponse::Success))
    {
        m_LobbyID = lobby;
        KS_LOG(INFO, NetworkManager::OnLobbyEnter, 1, "NetworkManager::OnLobbyEnter(%" PRIx64 ") ", lobby);
        if (m_Server)
        {
            UpdateGameDescription();
            return;
        }
        BeginConnecting();
        return;
    }
    // Only a client reacts to a failed entry; a failed creation is dealt with in OnLobbyCreated.
    if (m_Server)
        return;
    KS_LOG(WARNING, NetworkManager::OnLobbyEnter, 2, "%s", "NetworkManager::OnLobbyEnter FAILED.");
    LobbyLogout();
    ConnectionFailed();
}

void NetworkManager::LobbyLogout()
{
    // Zero means no lobby, so calling this twice, or before any lobby was entered, does nothing.
    if (m_LobbyID == 0)
        return;
    KS_LOG(INFO, NetworkManager::LobbyLogout, 1, "LobbyLogout( %" PRIx64 " )", m_LobbyID);
    if (Keystone::Online::Matchmaking* matchmaking = GetMatchmaking())
    {
        // A host closes the lobby to newcomers before leaving it, while it is still a member.
        if (m_Server)
            matchmaking->SetLobbyJoinable(m_LobbyID, false);
        matchmaking->LeaveLobby(m_LobbyID);
    }
    // Cleared even without a matchmaking service, so no later call acts on the old id.
    m_LobbyID = 0;
}

void NetworkManager::RequestLobbyList()
{
    Keystone::Online::Matchmaking* matchmaking = GetMatchmaking();
    if (matchmaking == nullptr)
        return;
    // The filter is set before the request because it applies to the next list asked for.
    matchmaking->AddRequestLobbyListDistanceFilter(1);
    // The answer comes later through the callback, which holds a plain this pointer: the manager
    // must outlive the pending request.
    m_Online->SetLobbyListResult(matchmaking->RequestLobbyList(),
                                 [this](const Keystone::Online::LobbyMatchList& list, bool failed)
                                 { OnLobbyMatchList(list.lobbiesMatching, failed); });
}

void NetworkManager::OnLobbyMatchList(uint32_t count, bool failed)
{
    Keystone::Online::Matchmaking* matchmaking = GetMatchmaking();
    if (failed || matchmaking == nullptr)
    {
        // Asked every 2 s while the join page is shown: said once while no directory answers.
        if (!m_LobbyDirectoryMissing)
            KS_LOG(WARNING, NetworkManager::OnLobbyMatchList, 1,
                   "Network: no lobby directory answers at %s; the lobby list could not be read",
                   m_LobbyDirectory.empty() ? "(none)" : m_LobbyDirectory.c_str());
        m_LobbyDirectoryMissing = true;
        // What an earlier list said is no longer known: nothing to join there.
        if (!m_LobbyList.empty())
        {
            // The version rises only if there was something to clear, so repeated failures do not
            // report an unchanged empty list as new.
            m_LobbyList.clear();
            ++m_LobbyListVersion;
        }
        return;
    }
    if (m_LobbyDirectoryMissing)
        KS_LOG(INFO, NetworkManager::OnLobbyMatchList, 3, "Network: the lobby directory at %s answers again",
               m_LobbyDirectory.c_str());
    m_LobbyDirectoryMissing = false;
    std::vector<uint64_t> ids;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint64_t id = matchmaking->GetLobbyByIndex(static_cast<int32_t>(i));
        if (id != 0)
            ids.push_back(id);
    }
    // Records are pruned and updated in place rather than rebuilt, so lobbies still listed keep
    // their position and new ones are appended. With A, B, C held and C, A, D reported, the result
    // is A, C, D.
    std::erase_if(m_LobbyList,
                  [&ids](const LobbyRecord& record)
                  {
                      if (std::find(ids.begin(), ids.end(), record.lobbyID) != ids.end())
                          return false;
                      KS_LOG(INFO, NetworkManager::OnLobbyMatchList, 2, "Removing unlisted lobby %" PRIx64,
                             record.lobbyID);
                      return true;
                  });
    Game* game = Game::Get();
    // Without a game the map count is 0, so every listed map fails the range test and reads as 0.
    const int32_t maps = game != nullptr ? static_cast<int32_t>(game->GetMapList().size()) : 0;
    for (const uint64_t id : ids)
    {
        // Listed values are only shown: out of range reads as 0.
        int32_t map = ReadLobbyInt(id, "map");
        // This also catches the -1 that ReadLobbyInt gives for malformed text.
        if (map < 0 || map >= maps)
            map = 0;
        int32_t mode = ReadLobbyInt(id, "mode");
        if (mode < 0 || mode > kMaxGameMode)
            mode = 0;
        std::string name = CleanName(matchmaking->GetLobbyData(id, "name"));
        auto it = std::find_if(m_LobbyList.begin(), m_LobbyList.end(),
                               [id](const LobbyRecord& record) { return record.lobbyID == id; });
        if (it != m_LobbyList.end())
        {
            it->name = std::move(name);
            it->map = map;
            continue;
        }
        m_LobbyList.push_back({std::move(name), matchmaking->GetLobbyOwner(id), id, map, mode});
    }
    // Raised after every successful answer, even if no record changed.
    ++m_LobbyListVersion;
}

bool NetworkManager::JoinLobby(uint64_t lobbyID)
{
    if (lobbyID == 0)
        return false;
    // The current lobby is left first, since m_LobbyID can hold only one. This happens before the
    // member check, so a refused join still leaves the player outside the old lobby.
    LobbyLogout();
    Keystone::Online::Matchmaking* matchmaking = GetMatchmaking();
    if (matchmaking == nullptr)
        return true;
    // Four members already count as full here.
    if (matchmaking->GetNumLobbyMembers(lobbyID) > 3)
    {
        KS_LOG(WARNING, NetworkManager::JoinLobby, 1, "Network: lobby %" PRIx64 " is full", lobbyID);
        return false;
    }
    matchmaking->JoinLobby(lobbyID);
    // True means the request was not refused, not that the lobby was entered; OnLobbyEnter handles
    // that outcome.
    return true;
}

// Runs the whole join as the player sees it: member check, return to the menu, client start, then
// the cancellable popup. Both the command line and a direct request can use it, as it leaves a
// running game by itself.
void NetworkManager::JoinGame(uint64_t lobbyID)
{
    Keystone::Online::Matchmaking* matchmaking = GetMatchmaking();
    const int32_t members = matchmaking != nullptr ? matchmaking->GetNumLobbyMembers(lobbyID) : 0;
    if (matchmaking == nullptr || members >= static_cast<int32_t>(kMaxPlayers))
    {
        // The player asked to join: a full lobby (or no lobby service) says so rather than
        // leaving the menu as it was.
        KS_LOG(WARNING, NetworkManager::JoinGame, 1, "Network: cannot join lobby %" PRIx64 " (%s)", lobbyID,
               matchmaking == nullptr ? "no lobby service" : "full");
        ConnectionFailed();
        return;
    }
    // The menu page is chosen before the game switches to the menu state.
    SetMenuState(GameGUI::MMS_MENU);
    Game* game = Game::Get();
    if (game != nullptr && game->GetState() != Game::GS_MENU)
        game->ChangeState(Game::GS_MENU);
    StartClient(lobbyID);
    ClosePopup();
    // The callback looks the manager up again instead of capturing this, so cancelling is harmless
    // once the manager is gone.
    ShowPopup("JoiningGame", true,
              []
              {
                  if (NetworkManager* network = NetworkManager::Get())
                      network->JoinCancelled();
              });
    if (m_LobbyToJoin != 0)
    {
        // The pending id is taken out before the attempt, so one request leads to one attempt even
        // if it fails.
        const uint64_t lobby = m_LobbyToJoin;
        m_LobbyToJoin = 0;
        if (!JoinLobby(lobby))
        {
            Disconnect();
            ConnectionFailed();
        }
    }
}

void NetworkManager::CheckCommandLineJoin()
{
    if (!m_CommandLineJoinPending)
        return;
    // Cleared before any parsing, so the command line is acted on once, whether or not it names a
    // valid lobby.
    m_CommandLineJoinPending = false;
    KS_LOG(INFO, NetworkManager::CheckCommandLineJoin, 1, "%s", "checking for command line join...");
    const std::string line = Keystone::GetCommandLine();
    const std::size_t at = line.find("+connect_lobby");
    // 15 is the 14 characters of "+connect_lobby" plus one separator. For "+connect_lobby 123" the
    // option is at 0, the id starts at 15, and with no further space it runs to the end of the
    // line.
    if (at == std::string::npos || at + 15 > line.size())
        return;
    const std::size_t end = line.find(' ', at + 15);
    const std::string text = line.substr(at + 15, end == std::string::npos ? std::string::npos : end - at - 15);
    if (text.empty())
        return;
    uint64_t lobby = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), lobby);
    // The whole word must be a decimal number that fits 64 bits. "123x" is refused because parsing
    // stops before its end, and 0 because it stands for no lobby.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || lobby == 0)
    {
        KS_LOG(WARNING, NetworkManager::CheckCommandLineJoin, 2, "\"+connect_lobby %s\" is not a lobby id",
               text.c_str());
        return;
    }
    JoinGame(lobby);
}

void NetworkManager::UpdateGameDescription()
{
    // Counts every call, including those that return below without publishing.
    ++m_GameDescriptionUpdates;
    Keystone::Online::Matchmaking* matchmaking = GetMatchmaking();
    Game* game = Game::Get();
    // Only the host of an entered lobby publishes.
    if (!m_Server || m_LobbyID == 0 || matchmaking == nullptr || game == nullptr)
        return;
    const int32_t mode = game->GetGameMode();
    const int32_t difficulty = game->GetDifficulty();
    const uint32_t map = game->GetCurrentMapIndex();
    // Outside the menu state the menu page does not apply, so 0 is used and logged as MMS_NONE.
    const int32_t menu = game->GetState() == Game::GS_MENU ? GetMenuState() : 0;
    KS_LOG(INFO, NetworkManager::UpdateGameDescription, 1,
           "Updating game desc [mode = %s diff = %s map = %d state = %s menu = %s]", NameOf(kModeNames, mode),
           NameOf(kDifficultyNames, difficulty), static_cast<int32_t>(map), NameOf(kStateNames, game->GetState()),
           NameOf(kMenuNames, menu));
    const std::vector<MapListEntry>& maps = game->GetMapList();
    // The index is checked against the list, so entry is null for an unknown map and the campaign
    // then falls back to 0.
    const MapListEntry* entry = map < maps.size() ? &maps[map] : nullptr;
    // Mode 0 is shown as the campaign and every other mode as survival, whatever its name in
    // kModeNames.
    const std::string dmode = mode == 0 ? "Campaign" : "Survival";
    // The campaign travels as the create page's menu-text key (each browsing machine shows it in
    // its own language); the episode as the host's localised map text.
    const int32_t campaign = entry != nullptr ? entry->kind : 0;
    const std::string dcamp =
        mode == 0 ? std::string(campaign >= 0 && campaign < 3 ? Keystone::GUIMainMenu::kCampaignNames[campaign] : " - ")
                  : std::string(" - ");
    const std::string depi = GetMapText(static_cast<int32_t>(map));
    const std::string ddiff = NameOf(kDifficultyTexts, difficulty);
    // "PlayNow" is published only on the create-game and mission-end pages. Any other page, or a
    // game in progress, gives "Wait".
    const std::string davail = menu == GameGUI::MMS_CREATE_GAME || menu == GameGUI::MMS_MISSION_END ? "PlayNow"
                                                                                                    : "Wait";
    KS_LOG(INFO, NetworkManager::UpdateGameDescription, 2, "New desc: [mode '%s' camp '%s' ep '%s' diff '%s' avail '%s']",
           dmode.c_str(), dcamp.c_str(), depi.c_str(), ddiff.c_str(), davail.c_str());
    // These display texts are separate from the numeric "map" and "mode" keys written when the
    // lobby was created, which this method does not refresh.
    matchmaking->SetLobbyData(m_LobbyID, "dmode", dmode);
    matchmaking->SetLobbyData(m_LobbyID, "dcamp", dcamp);
    matchmaking->SetLobbyData(m_LobbyID, "depi", depi);
    matchmaking->SetLobbyData(m_LobbyID, "ddiff", ddiff);
    matchmaking->SetLobbyData(m_LobbyID, "davail", davail);
}
