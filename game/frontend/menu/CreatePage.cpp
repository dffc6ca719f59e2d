// The create-game page: campaign, episode, difficulty and (online) public or private lobby; "Next"
// opens the lobby, hosting it first in a network game. Its campaign and episode values and the
// episode list serve the lobby and join pages too.

#include <algorithm>

#include "engine/render/texture/TextureResources.h"
#include "game/flow/Game.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "game/net/NetworkManager.h"
#include "ui/vector/Controls.h"

namespace Keystone
{

namespace
{

namespace Vec = LatticeFramework;

// The survival modes have no campaigns to choose from: the page then greys the campaign field and
// counts episodes through the mode's whole list.
bool CreateIsSurvivalMode(int32_t mode)
{
    return mode == Game::GM_SURVIVAL || mode == Game::GM_TIMED_SURVIVAL;
}

// The campaign a map counts for in the current mode.
int32_t CreateMapCampaign(const Game& game, uint32_t mapIndex)
{
    // In the two survival modes a map counts for campaign 3 or 4 whatever its own list entry says.
    // Otherwise the entry's kind decides, and an index past the list gives -1, which matches none
    // of the campaigns 0 to 4.
    if (game.GetGameMode() == Game::GM_SURVIVAL)
        return 3;
    if (game.GetGameMode() == Game::GM_TIMED_SURVIVAL)
        return 4;
    const std::vector<MapListEntry>& list = game.GetMapList();
    return mapIndex < list.size() ? list[mapIndex].kind : -1;
}

// With key set the text is a key to be localised, otherwise it is shown as it stands. A null
// control, or one that is not a button, is passed over by the cast.
void CreateSetButtonText(GUIMainMenu::Control* control, const std::string& text, bool key)
{
    if (auto* button = dynamic_cast<Vec::FlashButton*>(control))
    {
        button->m_Text = text;
        button->m_Localise = key;
        // A value field: no value (a campaign without maps) shows as an empty field.
        button->m_ShowsEmptyText = true;
    }
}

void CreateSetLabelText(GUIMainMenu::Control* control, const std::string& text, bool key)
{
    if (auto* label = dynamic_cast<Vec::FlashLabel*>(control))
    {
        label->m_Text = text;
        label->m_Localise = key;
    }
}

// AcceptEnabled asks the control (a button shows state 1 for false, 0 for true); the flag is kept
// when it agrees. Asked only on a change, so that a pressed arrow plays its press out.
void CreateAcceptEnabled(GUIMainMenu::Control* control, bool enabled)
{
    auto* item = dynamic_cast<Vec::FlashItem*>(control);
    // The two flags are opposites, so unequal means the control already agrees: wanted enabled
    // (true) and not greyed (false) returns here.
    if (item == nullptr || enabled != GUIMainMenu::IsButtonDisabled(control))
        return;
    if (item->AcceptEnabled(enabled))
        item->m_Enabled = enabled;
}

} // namespace

// Collects the titles that m_Episode indexes, in the order of the mode's list. A survival mode
// takes each map; otherwise only the maps of the chosen campaign go in, so the list must be filled
// again whenever m_Campaign changes.
void GUIMainMenu::FillEpisodeList(const std::vector<uint32_t>& modeMaps, bool survival)
{
    m_Episodes.clear();
    const Game* game = Game::Get();
    for (const uint32_t map : modeMaps)
    {
        if (survival ||
            (game != nullptr && CreateMapCampaign(*game, map) == static_cast<int32_t>(m_Campaign)))
            m_Episodes.push_back(GetMapTitle(static_cast<int32_t>(map)));
    }
}

// One frame of the page, in an order that matters: advance the animation, read the input, step the
// values, hand them to the game, rebuild the episode list, then set the greying and texts from the
// result. Accept is answered last, so that "Next" acts on the values chosen in this same frame.
void GUIMainMenu::UpdateCreateGamePage()
{
    Page* page = m_CreatePage;
    ApplyMenuTextKeys(page);
    const std::vector<uint32_t> modeMaps = GetCurrentModeMaps();
    _AdvancePage(page);
    Game* game = Game::Get();
    const bool survival = game != nullptr && CreateIsSurvivalMode(game->GetGameMode());
    const bool network = game != nullptr && game->IsNetworkGame();
    Control* campButton = FindControl(page, "CAMP_BTN");
    Control* campLeft = FindControl(page, "CAMP_L");
    Control* campRight = FindControl(page, "CAMP_R");
    Control* epButton = FindControl(page, "EP_BTN");
    Control* epLeft = FindControl(page, "EP_L");
    Control* epRight = FindControl(page, "EP_R");
    Control* diffButton = FindControl(page, "DIFF_BTN");
    Control* diffLeft = FindControl(page, "DIFF_L");
    Control* diffRight = FindControl(page, "DIFF_R");
    Control* permissions = FindControl(page, "PERMiISSIONS");
    Control* perLeft = FindControl(page, "PER_L");
    Control* perRight = FindControl(page, "PER_R");
    Control* back = FindControl(page, "BACK_BTN");
    Control* next = FindControl(page, "NEXT_BTN");

    // The chosen map's place in the mode's list; past a short or empty list there is none.
    auto chosenSlot = [&]() -> std::size_t { return survival ? m_Episode : m_Campaign * 3 + m_Episode; };
    // Each campaign takes three slots of the mode's list: campaign 1, episode 2 is slot 1 * 3 + 2
    // = 5. A list of only five maps ends at slot 4, so the answer is -1.
    auto chosenMap = [&](std::size_t slot) -> int32_t
    { return slot < modeMaps.size() ? static_cast<int32_t>(modeMaps[slot]) : -1; };
    // Writes the value fields and the details together and records the map for the drawing. Both
    // the opening frames and the running ones go through it, so the fields and m_CreateMap stay in
    // step.
    auto setTexts = [&](const char* permissionKey, const std::string& episodeText, int32_t map)
    {
        const char* campaign = kCampaignNames[std::min<uint32_t>(m_Campaign, 4)];
        CreateSetButtonText(campButton, campaign, true);
        CreateSetButtonText(epButton, episodeText, false);
        CreateSetButtonText(permissions, permissionKey, true);
        const int32_t difficulty = game != nullptr ? std::clamp(game->GetDifficulty(), 0, 3) : 1;
        CreateSetButtonText(diffButton, kDifficultyNames[difficulty], true);
        CreateSetLabelText(FindControl(page, "CAMPAIGN_TITLE"), campaign, true);
        CreateSetLabelText(FindControl(page, "EPISODE_TITLE"), episodeText, false);
        // Without a mission the description says why "Next" waits, where the mission's text
        // would be.
        if (map >= 0)
            CreateSetLabelText(FindControl(page, "EPISODE_TXT_DESC"), GetMapText(map), false);
        else
            CreateSetLabelText(FindControl(page, "EPISODE_TXT_DESC"), kNoMissionsKey, true);
        // The mission details show this map's picture, or none without a map.
        m_CreateMap = map;
    };

    // The choices are set afresh in each frame of the opening, so nothing of an earlier visit
    // survives, and input waits until the opening has ended. The game's values are clamped because
    // they index the name tables; without a game the difficulty is 1.
    if (IsPageOpening(page))
    {
        m_Campaign = static_cast<uint32_t>(std::clamp(game != nullptr ? game->GetLeaderboardKind() : 0, 0, 4));
        m_Episode = 0;
        m_Private = 0;
        m_Difficulty = game != nullptr ? static_cast<uint32_t>(std::clamp(game->GetDifficulty(), 0, 3)) : 1;
        m_Episodes.clear();
        const int32_t first = chosenMap(0);
        if (first >= 0)
            m_Episodes.push_back(GetMapTitle(first));
        setTexts(kPermissionNames[0], m_Episodes.empty() ? std::string() : m_Episodes[0], first);
        return;
    }
    // While the page is closing for another state it still animates, but takes no more input.
    if (currentState != requestedState)
        return;
    if (MenuBack())
    {
        SetState(MMS_MENU);
        return;
    }

    // Keyboard and pad focus moves: only the first that applies. A greyed control is passed over
    // ("Next" without a mission: Down goes on to "Back"); SetFocus refuses one anyway.
    const bool permissionsOff = IsButtonDisabled(permissions);
    // These flags show the greying left by the last frame, since this frame's is set only further
    // down.
    const bool nextOff = IsButtonDisabled(next);
    if (MenuUp())
    {
        if (focus == epButton)
            SetFocus(campButton);
        else if (focus == diffButton)
            SetFocus(epButton);
        else if (focus == permissions)
            SetFocus(diffButton);
        else if (focus == next || focus == back)
            SetFocus(permissionsOff ? diffButton : permissions);
    }
    else if (MenuDown())
    {
        if (focus == campButton)
            SetFocus(epButton);
        else if (focus == epButton)
            SetFocus(diffButton);
        else if (focus == diffButton && !permissionsOff)
            SetFocus(permissions);
        else if (focus == diffButton || focus == permissions)
            SetFocus(nextOff ? back : next);
    }
    else if (MenuLeft(false) && focus == next)
        SetFocus(back);
    else if (MenuRight(false) && focus == back)
        SetFocus(next);

    // The clicks are read before the focus moves. A click on an arrow gives the focus to the value
    // beside it, and because the steps below ask for that focus, the same click also changes the
    // value. A greyed arrow never reports a click.
    const bool clickCampL = IsClickedOn(campLeft);
    const bool clickCampR = IsClickedOn(campRight);
    const bool clickEpL = IsClickedOn(epLeft);
    const bool clickEpR = IsClickedOn(epRight);
    const bool clickDiffL = IsClickedOn(diffLeft);
    const bool clickDiffR = IsClickedOn(diffRight);
    const bool clickPerL = IsClickedOn(perLeft);
    const bool clickPerR = IsClickedOn(perRight);
    if (clickCampL || clickCampR)
        SetFocus(campButton);
    if (clickPerL || clickPerR)
        SetFocus(permissions);
    if (clickDiffL || clickDiffR)
        SetFocus(diffButton);
    if (clickEpL || clickEpR)
        SetFocus(epButton);

    HoverFocus(campButton);
    HoverFocus(epButton);
    HoverFocus(diffButton);
    if (!IsButtonDisabled(permissions))
        HoverFocus(permissions);
    HoverFocus(back);
    HoverFocus(next);

    const bool left = MenuLeft(false);
    const bool right = MenuRight(false);
    if (focus == campButton && campButton != nullptr)
    {
        // A change of campaign goes back to episode 0, because the old episode number may not
        // exist in the new campaign.
        if (m_Campaign > 0 && (left || clickCampL))
        {
            PressButton(campLeft, false);
            PressButton(campButton, false);
            --m_Campaign;
            m_Episode = 0;
        }
        // The arrows reach campaigns 0 to 2 only; 3 and 4 stand for the survival modes.
        if (m_Campaign < 2 && (right || clickCampR))
        {
            PressButton(campRight, false);
            PressButton(campButton, false);
            ++m_Campaign;
            m_Episode = 0;
        }
    }
    if (focus == epButton && epButton != nullptr)
    {
        if (m_Episode > 0 && (left || clickEpL))
        {
            PressButton(epLeft, false);
            PressButton(epButton, false);
            --m_Episode;
        }
        // The bound is the list filled at the end of the last frame. Adding 1 on the left, rather
        // than taking 1 from the size, keeps an empty list from wrapping: 0 + 1 < 0 is false.
        if (m_Episode + 1 < m_Episodes.size() && (right || clickEpR))
        {
            PressButton(epRight, false);
            PressButton(epButton, false);
            ++m_Episode;
        }
    }
    if (focus == diffButton && diffButton != nullptr)
    {
        if (m_Difficulty > 0 && (left || clickDiffL))
        {
            --m_Difficulty;
            PressButton(diffLeft, false);
            PressButton(diffButton, false);
        }
        else if (m_Difficulty < 3 && (right || clickDiffR))
        {
            ++m_Difficulty;
            PressButton(diffRight, false);
            PressButton(diffButton, false);
        }
    }
    CreateAcceptEnabled(diffLeft, m_Difficulty > 0);
    CreateAcceptEnabled(diffRight, m_Difficulty < 3);

    // A local game has no lobby to open to others: the permission controls are greyed and the
    // value is held at 1 in each frame, whatever it was before.
    if (!network)
    {
        SetButtonEnabled(perLeft, false);
        SetButtonEnabled(perRight, false);
        SetButtonEnabled(permissions, false);
        m_Private = 1;
    }
    else
    {
        SetButtonEnabled(perLeft, true);
        SetButtonEnabled(perRight, true);
        SetButtonEnabled(permissions, true);
        // There are only two choices, so left and right both flip the low bit: 0 becomes 1 and 1
        // becomes 0. Both at once flip it twice and leave it as it was.
        if (focus == permissions && permissions != nullptr)
        {
            if (left || clickPerL)
            {
                PressButton(perLeft, false);
                m_Private ^= 1u;
            }
            if (right || clickPerR)
            {
                PressButton(perRight, false);
                m_Private ^= 1u;
            }
        }
    }

    // The chosen map: guarded, since a mode's list may be shorter than its campaigns need.
    const int32_t map = chosenMap(chosenSlot());
    if (game != nullptr)
    {
        // Without a map the game keeps its previous index; only the difficulty is handed over.
        if (map >= 0)
            game->SetCurrentMapIndex(static_cast<uint32_t>(map));
        game->SetDifficulty(static_cast<int32_t>(m_Difficulty));
    }
    // Filled after the steps above, so that the arrows and the title below follow a campaign
    // changed in this frame.
    FillEpisodeList(modeMaps, survival);

    SetButtonEnabled(campLeft, !survival && m_Campaign > 0);
    SetButtonEnabled(campRight, !survival && m_Campaign < 2);
    if (survival)
        SetButtonEnabled(campButton, false);
    else if (IsButtonDisabled(campButton))
        SetButtonEnabled(campButton, true);
    // With three episodes and m_Episode at 2, the right arrow asks 2 + 1 < 3 and is greyed, while
    // the left one stays usable.
    SetButtonEnabled(epLeft, m_Episode > 0);
    SetButtonEnabled(epRight, m_Episode + 1 < m_Episodes.size());
    // No map, nothing to play: "Next" waits for one.
    SetButtonEnabled(next, map >= 0);

    // An episode past the list leaves the title empty instead of reading beyond the end.
    const std::string episode = m_Episode < m_Episodes.size() ? m_Episodes[m_Episode] : std::string();
    setTexts(kPermissionNames[m_Private & 1u], episode, map);

    // Accept on one of the value fields starts nothing: it moves the focus on to "Next", which a
    // second accept then answers.
    if (!MenuAccept())
        return;
    if (focus == back && back != nullptr)
    {
        PressButton(back, false);
        SetState(MMS_MENU);
    }
    else if (focus == next && next != nullptr)
    {
        if (map < 0)
            return;
        PressButton(next, false);
        // A network game must be hosting before the lobby opens. If the server does not start, the
        // page stays up and the player can try again. A local game goes straight on.
        if (network)
        {
            NetworkManager* manager = NetworkManager::Get();
            if (manager == nullptr || !manager->StartServer(m_Private != 0))
                return;
        }
        SetState(MMS_LOBBY);
    }
    else
        SetFocus(next);
}

// Lays the current map's lobby picture over the page's image area and, when asked and the mission
// is complete, the completion mark over the same area. Either texture may be missing and is then
// left out.
void GUIMainMenu::_DrawMapPicture(Page* page, bool missionComplete)
{
    Control* area = FindControl(page, "CAMPAIGN_IMG");
    const Game* game = Game::Get();
    const GameGUI* gui = GetGameGUI();
    if (area == nullptr || game == nullptr)
        return;
    const auto* item = dynamic_cast<const Vec::FlashItem*>(area);
    // The area's own alpha is taken over, so that the picture fades together with the page around
    // it.
    const float alpha = item != nullptr ? item->m_WorldTransform.colour.a : 1.0f;
    const Vector4 colour{1.0f, 1.0f, 1.0f, alpha};
    const uint32_t index = game->GetCurrentMapIndex();
    if (gui != nullptr && index < gui->GetLobbyMapCount())
        if (TextureResourceBase* picture = gui->GetLobbyMapImage(index))
            _DrawOnControl(picture, area, Vector4{0, 0, 1, 1}, colour);
    if (missionComplete && IsCampaignMissionComplete(static_cast<int32_t>(index)))
        if (TextureResourceBase* done = GetGUITexture(kMissionCompletePicture))
            _DrawOnControl(done, area, Vector4{0, 0, 1, 1}, colour);
}

void GUIMainMenu::DrawCreateGamePage()
{
    // The page goes first: the picture is drawn over its image area.
    _DrawPage(m_CreatePage);
    // A campaign without missions chose no map: the game's current map is still the last one
    // chosen, which is not this campaign's.
    if (m_CreateMap >= 0)
        _DrawMapPicture(m_CreatePage, true);
}

} // namespace Keystone
