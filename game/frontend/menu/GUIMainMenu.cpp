/*
 * Runs the main menu as a state machine over pages copied from one screen file. SetState mostly
 * just records a request; Update closes the page on show, waits for its animation, enters the
 * requested state and runs that state's handler, while Draw paints the state and also starts the
 * mission. A popup holds the handlers back until it has closed, and works in a mission too, where
 * the machine itself stands still. Pages and popups share one focus pointer, which keyboard, pad
 * and mouse move through the same helpers.
 */
#include "game/frontend/menu/GUIMainMenu.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/audio/SoundManager.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/Input.h"
#include "engine/kernel/Log.h"
#include "engine/render/Renderer.h"
#include "engine/render/image/TextureImage.h"
#include "engine/resources/FileSystem.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/flow/Game.h"
#include "game/flow/VideoPlayer.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/MenuFont.h"
#include "game/frontend/ScreenFileHold.h"
#include "game/net/NetworkManager.h"
#include "ui/vector/Controls.h"
#include "ui/vector/RenderContext2D.h"
#include "ui/vector/SpriteFL2.h"

namespace Keystone
{

namespace Vec = LatticeFramework;

// Each entry is both a control's name and the key of its text: ApplyMenuTextKeys looks a control
// up by the entry and writes the entry into it. It must therefore be spelled exactly as the
// control is named in the screen file.
const char* const MenuTextKeys[kMenuTextKeyCount] = {
    "TXT_SELECT",         "TXT_CANCEL",          "CHOOSE_MISSION",   "CAMPAIGN_TXT",
    "EPISODE_TXT",        "PERMISSIONS_TXT",     "MATCH_SETTINGS",   "SELECT_CHARACTER_TXT",
    "TEAMMATES_TXT",      "TXT_VOICE_CHAT",      "SERVERS",          "SERVERS_TXT",
    "PLAYERS_TXT",        "NETWORK_TXT",         "MAP_TXT",          "MISSION_DETAILS_TXT",
    "Sore_TXT",           "KILLS_TXT",           "OPTIONS",          "RESOLUTION_BTN",
    "ASPECT_BTN",         "ANTIALIASING_BTN",    "SFX_AUDIO_TXT",    "MUSIC_AUDIO_TXT",
    "VISUAL_QUALITY_BTN", "TEXTURE_QUALITY_BTN", "POST_PROCESS_BTN", "FULLSCREEN_BTN",
    "LANGUAGE_BTN",       "SFX_SLIDER_BTN",      "MUSIC_SLIDER_BTN", "TXT_STEAM_DESC",
};

// Written by Update from the root's rectangle and read by _DrawPage, so a page is drawn where the
// last Update placed the root.
Vec::TransformFL2 MenuPageTransform;

const char* MainMenuStateName(int32_t state)
{
    // Indexed by the state's number, so the order must follow the enumeration. A number outside it
    // gives the first name.
    static constexpr const char* kNames[] = {
        "MMS_NONE",    "MMS_INTRO",      "MMS_MENU",        "MMS_CREATE_GAME", "MMS_LOBBY", "MMS_JOIN_GAME",
        "MMS_OPTIONS", "MMS_START_GAME", "MMS_MISSION_END", "MMS_CREDITS",     "MMS_ENDING"};
    return state >= 0 && state <= MMS_ENDING ? kNames[state] : kNames[0];
}

namespace
{

// The menu made last. Its destructor clears the pointer only if it still points to that menu, so
// an older menu going away does not hide a newer one.
GUIMainMenu* g_MainMenuInstance = nullptr;

// The kind is checked before the static cast; null and other kinds come back as null, which lets
// the button helpers take the result of FindControl unchecked.
Vec::FlashButton* AsButton(GUIMainMenu::Control* control)
{
    return control != nullptr && control->GetKind() == Vec::KIND_BUTTON
               ? static_cast<Vec::FlashButton*>(control)
               : nullptr;
}

const Vec::FlashButton* AsButton(const GUIMainMenu::Control* control)
{
    return control != nullptr && control->GetKind() == Vec::KIND_BUTTON
               ? static_cast<const Vec::FlashButton*>(control)
               : nullptr;
}

// Null and controls that are not buttons count as not disabled, so callers that need a control
// test for null themselves.
bool IsDisabledButton(const GUIMainMenu::Control* control)
{
    const Vec::FlashButton* button = AsButton(control);
    return button != nullptr && button->GetState() == GUIMainMenu::BUTTON_DISABLED;
}

// Pad 0's button went down (pressed) or up (released) between the last two readings.
bool PadPressed(uint16_t mask)
{
    const Input* input = Input::GetInstance();
    if (input == nullptr || !input->IsPadConnected(0))
        return false;
    const Input::PadRecord& pad = input->GetPad(0);
    return (pad.current.buttons & mask) != 0 && (pad.previous.buttons & mask) == 0;
}

bool PadReleased(uint16_t mask)
{
    const Input* input = Input::GetInstance();
    if (input == nullptr || !input->IsPadConnected(0))
        return false;
    const Input::PadRecord& pad = input->GetPad(0);
    return (pad.current.buttons & mask) == 0 && (pad.previous.buttons & mask) != 0;
}

bool PadDown(uint16_t mask)
{
    const Input* input = Input::GetInstance();
    return input != nullptr && input->IsPadConnected(0) && (input->GetPad(0).current.buttons & mask) != 0;
}

bool KeyPressed(int32_t key)
{
    const Input* input = Input::GetInstance();
    return input != nullptr && input->KeyPress(key);
}

bool KeyHeld(int32_t key)
{
    const Input* input = Input::GetInstance();
    return input != nullptr && input->KeyDown(key);
}

// Key codes as the input and the GUI's key events number them: OnInput compares kKeyReturn with
// the code an event carries. The pad values are single bits, tested against the pad's button mask.
constexpr int32_t kKeyReturn = 13;
constexpr int32_t kKeyEscape = 27;
constexpr int32_t kKeySpace = 32;
constexpr int32_t kKeyLeft = 37;
constexpr int32_t kKeyUp = 38;
constexpr int32_t kKeyRight = 39;
constexpr int32_t kKeyDown = 40;
constexpr uint16_t kPadUp = 0x0001;
constexpr uint16_t kPadDown = 0x0002;
constexpr uint16_t kPadLeft = 0x0004;
constexpr uint16_t kPadRight = 0x0008;
constexpr uint16_t kPadStart = 0x0010;
constexpr uint16_t kPadBack = 0x0020;
constexpr uint16_t kPadA = 0x1000;
constexpr uint16_t kPadB = 0x2000;

Scene* CurrentMenuScene()
{
    SceneManager* scenes = SceneManager::Get();
    return scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
}

bool InGame()
{
    const Game* game = Game::Get();
    return game != nullptr && game->GetState() == Game::GS_GAME;
}

// A page has a closing animation when it has its three state timelines.
bool HasStateTimelines(const GUIMainMenu::Page* page)
{
    return page != nullptr && page->m_StateTimelines.size() >= 3;
}

// A missing page counts as finished, so that nothing waits for an animation that will never run.
bool PageFinished(const GUIMainMenu::Page* page)
{
    return page == nullptr || page->m_Player.m_Status == Vec::TimelinePlayer::STATUS_FINISHED;
}

void SetPageState(GUIMainMenu::Page* page, std::size_t state)
{
    if (page != nullptr)
        page->SetState(state);
}

void AdvancePage(GUIMainMenu::Page* page, uint32_t ms)
{
    if (page != nullptr)
        page->Update(ms);
}

} // namespace

GUIMainMenu* GUIMainMenu::GetInstance()
{
    return g_MainMenuInstance;
}

// Builds the menu in order of need: the hold on the screen file, the root picture, the render
// context, then the pages copied from the file. The instance pointer is set last, when the menu
// can be used.
GUIMainMenu::GUIMainMenu(const char* name) : GUIBase(name), m_Player(std::make_unique<VideoPlayer>())
{
    // No video library to open: the film reader keeps no state of its own between films.
    m_Player->SetClock([this] { return static_cast<std::uint64_t>(m_FilmMs); });
    // The pause menu copies its pages from the same read of the file: one cache of screen
    // files serves both, dropped with its last holder.
    // Read where the base folder has the file: a folder without it (a tool's, a test's) logs no
    // missing file, and the menu runs without pages.
    if (FileSystem* files = FileSystem::Get();
        files == nullptr || files->Exists((std::string(kScreenFile) + ".ttr2").c_str()))
    {
        m_File = std::make_unique<ScreenFileHold>(kScreenFile);
        // Borrowed from the hold: valid only while m_File lives, and null when the file could not
        // be read.
        sprite = m_File->Get();
    }
    menuRoot = new GUIFullscreenRect("");
    menuRoot->m_Texture = GetGUITexture(kBackground);
    // The GUI's root anchors its children at the screen's origin: the menu covers the back buffer
    // from there (its size follows the back buffer each frame), and the root picture centres in it.
    m_Pivot = Vector2{0.0f, 0.0f};
    m_Alignment = 0;
    // Sets up the shared render context before the pages need it; the destructor's Destroy is its
    // counterpart.
    Vec::RenderContext2D::Instance();
    _BuildPages();
    // Pairs of size and face. Asking for them here requests their loads ahead of the first page
    // that draws with them, and GetMenuFont keeps them loaded, so the returned pointers need not
    // be stored.
    for (const auto& [size, face] :
         {std::pair{50, 1}, {45, 0}, {40, 0}, {32, 1}, {30, 0}, {24, 0}, {22, 0}, {21, 0}, {18, 0}, {14, 0}})
        GetMenuFont(size, face);
    if (Game* game = Game::Get())
        game->ResetPlayerSlots();
    // The first popup has the buttons YES and NO, the second is used with NO alone.
    m_PopupTwo = _Instantiate(10);
    m_PopupOne = _Instantiate(11);
    LoadCredits();
    creditsScroll = endingTime = 0.0f;
    introPhase = INTRO_NOT_STARTED;
    g_MainMenuInstance = this;
}

GUIMainMenu::~GUIMainMenu()
{
    if (g_MainMenuInstance == this)
        g_MainMenuInstance = nullptr;
    Vec::RenderContext2D::Destroy();
    // The film is closed before its textures are released, so the player is done with them by
    // then.
    m_Player->Close();
    _ReleaseFilm();
    if (introImage != nullptr)
        introImage->Delete();
    for (Page* page : {m_TopPanel, m_ModePanel, m_OnlinePanel, m_CreatePage, m_LobbyPage, m_JoinPage,
                       m_OptionsPage, m_MissionEndPage, m_PopupOne, m_PopupTwo})
        if (page != nullptr)
            page->Release();
    // The copies share the file's tiles: they went first, the hold on the file goes after them
    // (the file, and the cache with it, when no other screen holds it).
    sprite = nullptr;
    m_File.reset();
    // The root is ours whether or not it hangs under the menu now.
    if (menuRoot->GetParent() == this)
        RemoveChild(menuRoot);
    delete menuRoot;
}

// Gives the caller a copy it must release, or null without a file, without the symbol, or when the
// symbol is no container. A copy of the wrong kind is released here, since nobody else would know
// of it. The callers keep the null, and the menu runs without that page.
GUIMainMenu::Page* GUIMainMenu::_Instantiate(int32_t symbol)
{
    if (sprite == nullptr || sprite->GetSymbol(symbol) == nullptr)
        return nullptr;
    Vec::FlashItem* item = sprite->InstantiateSymbol(symbol);
    if (item != nullptr && item->GetKind() == Vec::KIND_CONTAINER)
        return static_cast<Page*>(item);
    if (item != nullptr)
        item->Release();
    return nullptr;
}

GUIMainMenu::Control* GUIMainMenu::FindControl(Page* page, const char* name)
{
    return page != nullptr ? page->FindChild(name) : nullptr;
}

// ---- The machine ---------------------------------------------------------------------------------

void GUIMainMenu::_AttachRoot(float alpha)
{
    // Repeated calls do not attach the root twice; they change only its alpha.
    if (menuRoot->GetParent() == nullptr)
        AddChild(menuRoot);
    menuRoot->m_Alpha = alpha;
}

// Records the request; currentState follows in _EnterState after the old page has closed. A
// handler can therefore call this in the middle of its frame, and a later call before the change
// simply replaces the request.
void GUIMainMenu::SetState(MainMenuState state)
{
    requestedState = state;
    if (state == MMS_MENU || state == MMS_MISSION_END)
        _AttachRoot(1.0f);
    // The mission's end is opened here as well as in _EnterState. _StartMission has already made
    // it the current state, so on the return from a mission the request equals the current state
    // and _EnterState does not run.
    if (state == MMS_MISSION_END)
    {
        if (m_MissionEndPage != nullptr && m_MissionEndPage->GetState() != PAGE_OPENING)
            m_MissionEndPage->SetState(PAGE_OPENING);
        SetFocus(FindControl(m_MissionEndPage, "MAIN_MENU"));
    }
    creditsScroll = 0.0f;
    endingTime = 0.0f;
}

uint32_t GUIMainMenu::_FrameMs() const
{
    // Unscaled: the popups the menu shows over a paused game (time factor 0) still open and close.
    const float ms = std::max(0.0f, Game::GetRealFrameSeconds()) * 1000.0f;
    // Fractions of a millisecond are cut off, so 16.6 ms count as 16. The cap keeps one long
    // frame, such as one spent loading, from skipping through a whole page animation.
    return std::min(kMaxFrameMs, static_cast<uint32_t>(ms));
}

// While the page closes, Update has already advanced it in this frame. The state's handler still
// runs and advances its page too, so it gets a step of 0 here; otherwise the closing would play at
// double speed.
uint32_t GUIMainMenu::_PageStepMs(const Page* page) const
{
    if (closing && currentState != requestedState && page != nullptr && page == _ClosingPage(currentState))
        return 0;
    return _FrameMs();
}

// The page whose closing animation a change must wait for. States that give null, such as the
// intro or the credits, are left at once.
GUIMainMenu::Page* GUIMainMenu::_ClosingPage(MainMenuState state) const
{
    switch (state)
    {
        case MMS_MENU:
            return m_OnlinePanel;
        case MMS_CREATE_GAME:
            return m_CreatePage;
        case MMS_LOBBY:
            return m_LobbyPage;
        case MMS_JOIN_GAME:
            return m_JoinPage;
        case MMS_OPTIONS:
            return m_OptionsPage;
        case MMS_MISSION_END:
            return m_MissionEndPage;
        default:
            return nullptr;
    }
}

// Size and placement come first, then the state change, the handler and the popup. The popup is
// updated after the handler, so in the frame in which it ends the handler has already been passed
// over and does not answer the same key.
void GUIMainMenu::Update()
{
    const uint32_t frameMs = _FrameMs();
    if (const Renderer* renderer = Renderer::Get())
        m_Size = Vector2{static_cast<float>(renderer->GetBackBufferWidth()),
                         static_cast<float>(renderer->GetBackBufferHeight())};
    // In a mission the game's renderer clears to its fog colour.
    if (Renderer* renderer = Renderer::Get(); renderer != nullptr && !InGame())
        renderer->SetClearColor(requestedState == MMS_INTRO ? 0xFFFFFFFFu : 0u);
    if (GetParent() == nullptr)
    {
        // Nothing lays the menu out in a mission, where only the pause menu runs it (for its
        // popups and the placement of its pages): it covers the back buffer from the screen's
        // origin, as under the game GUI's root, and its root is placed in it now.
        m_WorldPos = Vector2{0.0f, 0.0f};
        m_WorldSize = m_Size;
        m_Rect = GUIArea{0.0f, 0.0f, m_Size.x, m_Size.y};
        UpdateRects();
        if (menuRoot->GetParent() == this)
            menuRoot->Update();
    }
    // Pages are laid out on a 1920 x 1080 canvas spread over the root's rectangle, whatever the
    // size of the root's picture.
    MenuPageTransform.scaleX = menuRoot->m_WorldSize.x / kCanvasWidth;
    // A root 1280 x 720 gives the scales 1280 / 1920 and 720 / 1080, both 0.667, so a control at
    // canvas x 960 lies 640 pixels from the root's left edge.
    MenuPageTransform.scaleY = menuRoot->m_WorldSize.y / kCanvasHeight;
    MenuPageTransform.scaleZ = 0.0f;
    MenuPageTransform.posX = menuRoot->m_Rect.x;
    MenuPageTransform.posY = menuRoot->m_Rect.y;
    MenuPageTransform.posZ = 0.0f;
    // In a mission neither the backdrop nor the state changes are touched.
    if (!InGame())
    {
        Scene* scene = CurrentMenuScene();
        // Asked in each frame, so the backdrop comes back after a mission. The loading test keeps
        // a load under way from being started again.
        if (scene != nullptr && !scene->IsLoading() && scene->GetSceneName() != "character_selection")
            scene->Load(kBackdropScene, false);
        if (currentState != requestedState)
        {
            Page* page = _ClosingPage(currentState);
            // Done once for each change: either closing turns true here, or the new state is
            // entered further down in this same frame.
            if (!closing)
            {
                if (Scene* scene = CurrentMenuScene(); scene != nullptr && !scene->IsLoading())
                    scene->Load(kBackdropScene, false);
                RemoveAllChildren();
                // Before a mission the root is left off, so the menu's picture is gone while the
                // start waits. The intro keeps the root attached but invisible.
                if (requestedState != MMS_START_GAME)
                    _AttachRoot(requestedState == MMS_INTRO ? 0.0f : 1.0f);
                // A page without the three timelines has no closing to play and is left at once.
                if (HasStateTimelines(page))
                {
                    page->SetState(PAGE_CLOSING);
                    closing = true;
                    if (currentState == MMS_CREATE_GAME)
                        if (NetworkManager* network = NetworkManager::Get())
                            network->UpdateGameDescription();
                }
                if (currentState == MMS_ENDING)
                    if (NetworkManager* network = NetworkManager::Get())
                        network->UpdateGameDescription();
            }
            // The first step of the closing is taken in the frame that starts it, and the frame
            // that finishes it goes straight on to the new state.
            if (closing)
            {
                AdvancePage(page, frameMs);
                closing = !PageFinished(page);
            }
        }
        if (currentState != requestedState && !closing)
            _EnterState();
        // The handler also runs while its page is closing; this is why handlers compare
        // currentState with requestedState before they take input.
        if (popupKind == 0)
            _RunStateHandler();
    }
    if (popupKind != 0)
        _UpdatePopup();
    GUIBase::Update();
}

// Makes the requested state current and prepares it: its page is set to opening, its focus and
// counters to their start. Called only when no closing is left to wait for. The page itself may be
// missing, and the helpers used here accept null.
void GUIMainMenu::_EnterState()
{
    previousState = currentState;
    currentState = requestedState;
    if (currentState == MMS_MENU || currentState == MMS_MISSION_END)
        _StartMusic();
    // Both the line being typed and the log start empty in each state, so that no chat of one
    // lobby shows in the next.
    chatInput.clear();
    chatLog.clear();
    Game* game = Game::Get();
    NetworkManager* network = NetworkManager::Get();
    switch (currentState)
    {
        case MMS_INTRO:
            introPhase = INTRO_NOT_STARTED;
            break;
        case MMS_MENU:
            EnterMainPage();
            if (game != nullptr)
                game->ResetPlayerSlots();
            break;
        case MMS_CREATE_GAME:
            SetPageState(m_CreatePage, PAGE_OPENING);
            {
                // The campaign's value opens with the focus: greyed by a survival set-up before,
                // it is enabled again (the page greys it again in the survival modes).
                Control* campaign = FindControl(m_CreatePage, "CAMP_BTN");
                SetButtonEnabled(campaign, true);
                SetFocus(campaign);
            }
            if (network != nullptr)
                network->UpdateGameDescription();
            break;
        case MMS_LOBBY:
            SetPageState(m_LobbyPage, PAGE_OPENING);
            // An answer given in an earlier lobby does not count for this one.
            playAloneConfirmed = 0;
            if (game != nullptr && !game->IsNetworkGame())
            {
                // A local game starts with the first player, written to both the choice and the
                // player's slot so that the two agree. A network game leaves the character to
                // StepCharacter.
                game->SetLocalCharacterChoice(PlayerSlot::kFirstPlayer);
                game->GetPlayerSlot(game->GetLocalPlayerSlot()).characterType = PlayerSlot::kFirstPlayer;
            }
            else
                StepCharacter(true);
            break;
        case MMS_JOIN_GAME:
            SetPageState(m_JoinPage, PAGE_OPENING);
            break;
        case MMS_OPTIONS:
            SetPageState(m_OptionsPage, PAGE_OPENING);
            FillOptionValues();
            // As every page: the focus shows on its first row while the page opens.
            if (!m_OptionsList.empty())
                SetFocus(m_OptionsList.front());
            break;
        case MMS_MISSION_END:
            SetPageState(m_MissionEndPage, PAGE_OPENING);
            SetFocus(FindControl(m_MissionEndPage, "MAIN_MENU"));
            break;
        case MMS_CREDITS:
            creditsScroll = 0.0f;
            break;
        case MMS_ENDING:
            if (network != nullptr)
                network->UpdateGameDescription();
            endingTime = 0.0f;
            break;
        default:
            break;
    }
}

// The least a page needs: advance, wait for the opening, then leave on Back, or on accept or a
// click on its back button. With a null page and button only Back is left, which is how the lobby
// and join states stay escapable without their pages.
void GUIMainMenu::_UpdateSimplePage(Page* page, Control* back, MainMenuState backState)
{
    _AdvancePage(page);
    if (IsPageOpening(page) || currentState != requestedState)
        return;
    if (MenuBack() || (back != nullptr && MenuAccept() && focus == back) || IsClickedOn(back))
    {
        PressButton(back, false);
        SetState(backState);
    }
}

// Runs the current state's logic, with a way out for a state whose page is missing, so that the
// player is never left on an empty screen. Starting the mission and the ending have no handler
// here: their work is done from Draw.
void GUIMainMenu::_RunStateHandler()
{
    switch (currentState)
    {
        case MMS_INTRO:
            UpdateIntro();
            break;
        case MMS_MENU:
            UpdateMainPage();
            break;
        case MMS_OPTIONS:
            UpdateOptionsPage();
            break;
        case MMS_CREDITS:
            if (MenuBack())
                SetState(MMS_MENU);
            break;
        case MMS_CREATE_GAME:
            if (m_CreatePage == nullptr)
            {
                // Without the set-up page there is nothing to choose: a local game starts the
                // mission the main page chose, a network one goes back.
                const Game* game = Game::Get();
                // Asked for only while no change is pending, so that a request already made is not
                // overwritten in the frames before it is carried out.
                if (currentState == requestedState)
                    SetState(game != nullptr && !game->IsNetworkGame() ? MMS_START_GAME : MMS_MENU);
                break;
            }
            UpdateCreateGamePage();
            break;
        case MMS_LOBBY:
            if (m_LobbyPage == nullptr)
            {
                _UpdateSimplePage(m_LobbyPage, nullptr, MMS_CREATE_GAME);
                break;
            }
            UpdateLobbyPage();
            break;
        case MMS_JOIN_GAME:
            if (m_JoinPage == nullptr)
            {
                _UpdateSimplePage(m_JoinPage, nullptr, MMS_MENU);
                break;
            }
            UpdateJoinPage();
            break;
        case MMS_MISSION_END:
            if (m_MissionEndPage == nullptr)
            {
                // Without its page the mission's end has nothing to show: back to the main page.
                if (currentState == requestedState)
                    SetState(MMS_MENU);
                break;
            }
            UpdateMissionEndPage();
            break;
        default:
            break;
    }
}

// Runs on entering the main page or the mission's end. Without a sound manager or the resource the
// menu stays silent. Unlike the short sounds, the music is kept loaded.
void GUIMainMenu::_StartMusic()
{
    SoundManager* sounds = SoundManager::Get();
    auto* music = sounds != nullptr ? dynamic_cast<Sound*>(sounds->FindResource(kMusic)) : nullptr;
    if (music == nullptr)
        return;
    if (!music->IsLoaded())
        music->RequestLoad();
    music->SetIdleTime(0.0f);
    music->SetKeepLoaded(true);
    music->Play(true);
}

void GUIMainMenu::_PlaySound(const char* name)
{
    // This compares pointers, not text: it holds because SetFocus passes the constant itself. The
    // counters go up before the sound is looked up, so they count without a sound manager too.
    if (name == kHoverSound)
        ++m_HoverSounds;
    else
        ++m_ClickSounds;
    SoundManager* sounds = SoundManager::Get();
    auto* sound = sounds != nullptr ? dynamic_cast<Sound*>(sounds->FindResource(name)) : nullptr;
    if (sound == nullptr)
        return;
    if (!sound->IsLoaded())
        sound->RequestLoad();
    sound->Play(false);
}

// ---- Draw ----------------------------------------------------------------------------------------

void GUIMainMenu::_DrawPage(Page* page)
{
    if (page == nullptr)
        return;
    // Flushed page by page, so that pictures drawn after the page also come after it on the
    // screen.
    Vec::RenderContext2D* context = Vec::RenderContext2D::Instance();
    page->Draw(context, MenuPageTransform);
    context->Flush();
}

// In a mission only the popup is drawn. At the menu the GUI children, the root picture among them,
// go first, then the state's page, and the popup last so that it covers both.
void GUIMainMenu::Draw()
{
    if (const Renderer* renderer = Renderer::Get())
        m_Size = Vector2{static_cast<float>(renderer->GetBackBufferWidth()),
                         static_cast<float>(renderer->GetBackBufferHeight())};
    if (!InGame())
    {
        GUIBase::Draw();
        // The preview shows only where a page asks for it this frame: the lobby gives it its box
        // again once its page has opened; every other page, and the lobby while it slides in or
        // out, shows none.
        if (GameGUI* gui = GetGameGUI())
            gui->SetCharacterPreview(nullptr, 0.0f);
        switch (currentState)
        {
            case MMS_INTRO:
                DrawIntro();
                break;
            case MMS_MENU:
                DrawMainPage();
                break;
            case MMS_CREATE_GAME:
                DrawCreateGamePage();
                break;
            case MMS_LOBBY:
                DrawLobbyPage();
                break;
            case MMS_JOIN_GAME:
                DrawJoinPage();
                break;
            case MMS_OPTIONS:
                DrawOptionsPage();
                break;
            case MMS_START_GAME:
                // Called again in each frame while a scene is still loading, since _StartMission
                // then returns without changing the state.
                _StartMission();
                break;
            case MMS_MISSION_END:
                DrawMissionEndPage();
                break;
            case MMS_CREDITS:
                DrawCredits();
                break;
            case MMS_ENDING:
                DrawEnding();
                break;
            default:
                break;
        }
    }
    if (popupKind != 0)
        _DrawPage(GetPopupPage(popupKind));
}

// Hands the chosen map to the game and starts it: a local game by changing to the loading state, a
// network game through the network manager.
void GUIMainMenu::_StartMission()
{
    Game* game = Game::Get();
    const MapListEntry* entry = game != nullptr ? game->GetCurrentMapEntry() : nullptr;
    // Without a map entry the scene name the game already has is used again, and without a game
    // the name is empty.
    const std::string scene = entry != nullptr ? entry->name : (game != nullptr ? game->GetSceneName() : "");
    // A backdrop load in flight would refuse the mission's, which would then play on the
    // backdrop: the start waits for it to end.
    if (const Scene* current = CurrentMenuScene(); current != nullptr && current->IsLoading())
        return;
    KS_LOG_AT(kLogInfo, 2, "%s", "MMS_START_GAME");
    KS_LOG_AT(kLogInfo, 2, "%s", "SetScene('%s')", scene.c_str());
    if (game != nullptr)
    {
        // The scene and the characters are settled before the start, since the loading and the
        // network start follow directly.
        game->SetSceneName(scene);
        game->ResolveRandomCharacters();
        if (!game->IsNetworkGame())
            game->ChangeState(Game::GS_LOADING);
        else if (NetworkManager* network = NetworkManager::Get())
            network->StartGame();
    }
    // The machine already stands at the mission's end while the mission runs, so Draw does not
    // start it twice, and SetState opens the page itself on return.
    currentState = MMS_MISSION_END;
}

// ---- Popups --------------------------------------------------------------------------------------

void GUIMainMenu::ShowPopup(const char* messageKey, int32_t kind, Callback yes, Callback no)
{
    // A popup shown in a mission pauses the game; answering it lifts the pause.
    if (InGame())
        if (GameGUI* gui = GetGameGUI())
            gui->SetPaused(true);
    // Kinds 0 and 1 use the page with a single button, the others the page with two.
    Page* page = kind <= 1 ? m_PopupOne : m_PopupTwo;
    if (auto* title = dynamic_cast<Vec::FlashLabel*>(FindControl(page, "TITLE_TXT")))
    {
        title->m_Text = messageKey != nullptr ? messageKey : "";
        title->m_Localise = true;
    }
    // Sets a button's text key; a name the page does not have is passed over.
    auto label = [&](const char* name, const char* key)
    {
        if (Vec::FlashButton* button = AsButton(FindControl(page, name)))
        {
            button->m_Text = key;
            button->m_Localise = true;
        }
    };
    switch (kind)
    {
        case 0:
            label("NO", "OK");
            break;
        case 1:
            label("NO", "CANCEL");
            break;
        case 2:
            label("YES", "OK");
            label("NO", "CANCEL");
            break;
        case 3:
            label("YES", "YES");
            label("NO", "NO");
            break;
        default:
            break;
    }
    // From here only the number of buttons matters: kinds 0 and 1 become 1, kinds 2 and 3 become
    // 2. The value 0 is kept for "no popup", so kind 0 could not be stored as it is.
    popupKind = kind <= 1 ? 1 : 2;
    popupKeys.clear();
    popupShownKeys.clear();
    for (const int32_t key : {kKeyUp, kKeyDown, kKeySpace, kKeyReturn, kKeyEscape})
        if (KeyPressed(key))
            popupShownKeys.push_back(key);
    onYes = std::move(yes);
    onNo = std::move(no);
    if (page != nullptr)
    {
        page->SetState(PAGE_OPENING);
        // A step of no time: the page has been updated once in its opening state before it is next
        // drawn.
        AdvancePage(page, 0);
    }
}

// Starts the closing only. popupKind stays set until the animation ends, which holds the page
// below back until then. Neither callback is run.
void GUIMainMenu::ClosePopup()
{
    if (Page* page = GetPopupPage(popupKind))
        page->SetState(PAGE_CLOSING);
    else
        popupKind = 0;
}

// Takes the popup through opening, answer and closing. Keys pressed during the opening are
// replayed first; only when they hold no answer does this frame's live input count. The popup ends
// when its closing animation has finished.
void GUIMainMenu::_UpdatePopup()
{
    Page* page = GetPopupPage(popupKind);
    if (page == nullptr)
    {
        // A popup without its page cannot be answered by anyone: it is answered as refused.
        popupKind = 0;
        // The callback is moved out and popupKind is already 0, so the callback may show a popup
        // of its own.
        if (Callback no = std::move(onNo))
            no();
        return;
    }
    AdvancePage(page, _FrameMs());
    const bool finished = PageFinished(page);
    // Once answered, the popup takes no more input, so an answer cannot be given twice during the
    // closing.
    if (page->GetState() == PAGE_CLOSING)
    {
        if (finished)
            popupKind = 0;
        return;
    }
    // The keys a player presses while the popup still opens (Down, Return at once) are kept in
    // order and answered once it has opened; those of the frame that showed it chose the button
    // that opened it and are left out. The pad's accept counts on release, as the pause menu's.
    if (!finished && page->GetState() == PAGE_OPENING)
    {
        for (const int32_t key : {kKeyUp, kKeyDown, kKeyLeft, kKeyRight, kKeySpace, kKeyReturn, kKeyEscape})
            if (KeyPressed(key) &&
                std::find(popupShownKeys.begin(), popupShownKeys.end(), key) == popupShownKeys.end())
                popupKeys.push_back(key);
        popupShownKeys.clear();
        return;
    }
    popupShownKeys.clear();
    Control* yes = FindControl(page, "YES");
    Control* no = FindControl(page, "NO");
    // In the order of the screen, as the stepping below relies on it. An entry may be null when
    // the page lacks the button.
    const FocusList list = popupKind == 1 ? FocusList{no} : FocusList{yes, no};
    bool waitingAccept = false;
    bool waitingBack = false;
    if (!popupKeys.empty())
    {
        // The focus may still be on a control of the page below; the replay then starts from the
        // popup's first button.
        if (std::find(list.begin(), list.end(), focus) == list.end() || focus == nullptr)
            SetFocus(list.front());
        // The queue is emptied before the replay, and keys after the first answer are dropped.
        // With two buttons and the focus elsewhere, Down then Return gives: focus on YES, Down
        // moves it to NO, Return answers NO.
        for (const int32_t key : std::exchange(popupKeys, {}))
        {
            // Yes and No stand side by side: Left and Right step between them as Up and Down do.
            auto at = std::find(list.begin(), list.end(), focus);
            if ((key == kKeyUp || key == kKeyLeft) && at != list.end() && at != list.begin() &&
                *(at - 1) != nullptr && !IsDisabledButton(*(at - 1)))
                SetFocus(*(at - 1));
            else if ((key == kKeyDown || key == kKeyRight) && at != list.end() && at + 1 != list.end() &&
                     *(at + 1) != nullptr && !IsDisabledButton(*(at + 1)))
                SetFocus(*(at + 1));
            waitingAccept = key == kKeySpace || key == kKeyReturn;
            waitingBack = key == kKeyEscape;
            if (waitingAccept || waitingBack)
                break;
        }
    }
    const bool answeredWaiting = waitingAccept || waitingBack;
    // A replayed answer takes the place of the live input, so that a key pressed in this frame
    // cannot turn it round.
    const bool back = answeredWaiting ? waitingBack : MenuBack();
    if (popupKind == 1)
    {
        if (!answeredWaiting)
            NavigateFocusList(list);
        if (answeredWaiting || MenuAccept() || back)
        {
            // With one button, accept and Back mean the same: the yes callback runs if there is
            // one, otherwise the no callback.
            if (onYes)
                onYes();
            else if (onNo)
                onNo();
            PressButton(no, false);
            page->SetState(PAGE_CLOSING);
            if (GameGUI* gui = GetGameGUI())
                gui->SetPaused(false);
        }
        return;
    }
    // Left and Right are added to the list's Up and Down, because the two buttons stand side by
    // side.
    if (!answeredWaiting)
    {
        NavigateFocusList(list);
        if (MenuLeft(false) && focus == no && yes != nullptr && !IsDisabledButton(yes))
            SetFocus(yes);
        else if (MenuRight(false) && focus == yes && no != nullptr && !IsDisabledButton(no))
            SetFocus(no);
    }
    if (answeredWaiting || MenuAccept() || back)
    {
        // The callbacks may show another popup: they are taken before they run.
        Callback yesCall = onYes;
        Callback noCall = onNo;
        // Back answers no wherever the focus is. Yes needs the focus on its own button.
        if (back || (no != nullptr && focus == no))
        {
            PressButton(no, false);
            if (noCall)
                noCall();
        }
        else if (yes != nullptr && focus == yes)
        {
            PressButton(yes, false);
            if (yesCall)
                yesCall();
        }
        if (GameGUI* gui = GetGameGUI())
            gui->SetPaused(false);
        page->SetState(PAGE_CLOSING);
    }
}

void GUIMainMenu::QuitGameCallback()
{
    if (Application* application = Application::GetInstance())
        application->RequestQuit();
}

// Leaves the present session first, then asks for the join page and starts a client anew. Each
// step goes ahead without the others if the network manager or the menu is missing.
void GUIMainMenu::RejoinCallback()
{
    if (NetworkManager* network = NetworkManager::Get())
        network->Disconnect();
    if (GUIMainMenu* menu = GetInstance())
        menu->SetState(MMS_JOIN_GAME);
    if (NetworkManager* network = NetworkManager::Get())
        network->StartClient(0);
}

// Only raises a flag. Entering the lobby clears it, so a confirmation lasts for one visit.
void GUIMainMenu::ConfirmPlayAloneCallback()
{
    if (GUIMainMenu* menu = GetInstance())
        menu->playAloneConfirmed = 1;
}

// ---- Focus and buttons ---------------------------------------------------------------------------

void GUIMainMenu::SetFocus(Control* control)
{
    // Only buttons and sliders can hold the focus; other kinds leave it where it is. Null is let
    // through and clears it.
    if (control != nullptr && control->GetKind() != Vec::KIND_BUTTON &&
        control->GetKind() != Vec::KIND_SLIDER)
        return;
    // A greyed button shows no focus and answers nothing: it never takes the focus.
    if (IsDisabledButton(control))
        return;
    Vec::FlashButton* button = AsButton(control);
    // The button left keeps its grey: normal would make a greyed one usable again.
    if (button != nullptr)
        if (Vec::FlashButton* old = AsButton(focus); old != nullptr && old->GetState() != BUTTON_DISABLED)
            old->SetState(BUTTON_NORMAL);
    focus = control;
    if (button != nullptr)
    {
        // The sound plays each time a button is given the focus, even if it already had it, so
        // callers that run in each frame check for a change first.
        button->SetState(BUTTON_HIGHLIGHTED);
        _PlaySound(kHoverSound);
    }
}

// A button already pressed is left alone, so that repeated calls neither restart its animation nor
// repeat the click.
void GUIMainMenu::PressButton(Control* control, bool silent)
{
    Vec::FlashButton* button = AsButton(control);
    if (button == nullptr || button->GetState() == BUTTON_PRESSED)
        return;
    button->SetState(BUTTON_PRESSED);
    if (!silent)
        _PlaySound(kClickSound);
}

void GUIMainMenu::SetButtonEnabled(Control* control, bool enabled)
{
    Vec::FlashButton* button = AsButton(control);
    if (button == nullptr)
        return;
    // The state is changed only when it disagrees, so pages can call this in each frame without
    // wiping out a highlight or a press still playing.
    const bool disabled = button->GetState() == BUTTON_DISABLED;
    if (enabled && disabled)
        button->SetState(BUTTON_NORMAL);
    else if (!enabled && !disabled)
        button->SetState(BUTTON_DISABLED);
}

// Sets the state whatever it was before, grey included, unlike SetButtonEnabled.
void GUIMainMenu::SetButtonHighlighted(Control* control, bool on)
{
    if (Vec::FlashButton* button = AsButton(control))
        button->SetState(on ? BUTTON_HIGHLIGHTED : BUTTON_NORMAL);
}

bool GUIMainMenu::IsButtonHighlighted(const Control* control)
{
    const Vec::FlashButton* button = AsButton(control);
    return button != nullptr && button->GetState() == BUTTON_HIGHLIGHTED;
}

bool GUIMainMenu::IsButtonDisabled(const Control* control)
{
    return IsDisabledButton(control);
}

void GUIMainMenu::_AdvancePage(Page* page)
{
    AdvancePage(page, _PageStepMs(page));
}

// Tests against the rectangle on the screen where the control has one, otherwise against its own
// bounds. The edges do not count, so a control of no width or height is never hit.
bool GUIMainMenu::ContainsPoint(const Control* control, float x, float y)
{
    if (control == nullptr)
        return false;
    const auto* item = dynamic_cast<const Vec::FlashItem*>(control);
    const Vec::RectFL2 rect = item != nullptr ? item->m_WorldRect : control->m_Bounds;
    // A mirrored item may have a negative size: x 100 and width -40 cover 60 to 100.
    const float left = std::min(rect.x, rect.x + rect.width);
    const float right = std::max(rect.x, rect.x + rect.width);
    const float top = std::min(rect.y, rect.y + rect.height);
    const float bottom = std::max(rect.y, rect.y + rect.height);
    return x > left && x < right && y > top && y < bottom;
}

bool GUIMainMenu::IsClickedOn(const Control* control) const
{
    const Input* input = Input::GetInstance();
    if (control == nullptr || input == nullptr || IsDisabledButton(control))
        return false;
    const uint8_t left = input->GetButtonState(0);
    // The second press of a quick pair arrives as a double click; counting it lets fast clicks on
    // an arrow each take a step. This answers to the press, while MenuAccept answers to the
    // release.
    if ((left & (Input::STATE_PRESSED | Input::STATE_DOUBLE_CLICKED)) == 0)
        return false;
    return ContainsPoint(control, input->GetMouseX(), input->GetMouseY());
}

// Leaves a control that already has the focus alone; otherwise the hover sound would play in each
// frame the pointer rests on it.
void GUIMainMenu::HoverFocus(Control* control)
{
    const Input* input = Input::GetInstance();
    if (control == nullptr || control == focus || IsDisabledButton(control) || input == nullptr)
        return;
    if (ContainsPoint(control, input->GetMouseX(), input->GetMouseY()))
        SetFocus(control);
}

// Also ends the opening: once the animation has finished, the page is set to idle and the answer
// is false, so input counts from that very frame. It belongs after the page's advance, whose
// result it reads. A null page is not opening.
bool GUIMainMenu::IsPageOpening(Page* page)
{
    if (page == nullptr || page->GetState() != PAGE_OPENING)
        return false;
    if (!PageFinished(page))
        return true;
    page->SetState(PAGE_IDLE);
    return false;
}

// Moves the focus within an ordered list by keys, pad and pointer. A focus outside the list is
// first brought to the first entry that can take it. Steps go one entry at a time, do not wrap
// round, and stop before a null or greyed neighbour.
void GUIMainMenu::NavigateFocusList(const FocusList& list)
{
    if (list.empty())
        return;
    auto at = std::find(list.begin(), list.end(), focus);
    if (at == list.end() || focus == nullptr)
    {
        // The first entry that can take the focus.
        const auto first = std::find_if(list.begin(), list.end(), [](const Control* control)
                                        { return control != nullptr && !IsDisabledButton(control); });
        if (first != list.end())
            SetFocus(*first);
        at = std::find(list.begin(), list.end(), focus);
    }
    if (at != list.end())
    {
        const std::size_t i = static_cast<std::size_t>(at - list.begin());
        if (MenuUp())
        {
            if (i >= 1 && list[i - 1] != nullptr && !IsDisabledButton(list[i - 1]))
                SetFocus(list[i - 1]);
        }
        else if (MenuDown())
        {
            if (i + 1 < list.size() && list[i + 1] != nullptr && !IsDisabledButton(list[i + 1]))
                SetFocus(list[i + 1]);
        }
    }
    const Input* input = Input::GetInstance();
    if (input == nullptr)
        return;
    // The pointer is looked at after the keys and so has the last word; the first entry under it
    // wins.
    for (Control* control : list)
    {
        if (control == nullptr || control == focus || IsDisabledButton(control))
            continue;
        if (ContainsPoint(control, input->GetMouseX(), input->GetMouseY()))
        {
            SetFocus(control);
            break;
        }
    }
}

void GUIMainMenu::ApplyMenuTextKeys(Page* page)
{
    if (page == nullptr)
        return;
    for (const char* key : MenuTextKeys)
    {
        // A page holds only some of the names, so a miss is normal.
        Control* control = page->FindChild(key);
        if (control == nullptr)
            continue;
        if (control->GetKind() == Vec::KIND_LABEL)
        {
            if (auto* label = dynamic_cast<Vec::FlashLabel*>(control))
            {
                label->m_Text = key;
                label->m_Localise = true;
            }
        }
        else if (Vec::FlashButton* button = AsButton(control))
        {
            button->m_Text = key;
            button->m_Localise = true;
        }
    }
}

// ---- Input tests ---------------------------------------------------------------------------------

bool GUIMainMenu::MenuLeft(bool held)
{
    // With held set the answer stays true for as long as the key or pad button is down; without
    // it, only the moment of the press counts.
    if (held ? KeyHeld(kKeyLeft) : KeyPressed(kKeyLeft))
        return true;
    return held ? PadDown(kPadLeft) : PadPressed(kPadLeft);
}

bool GUIMainMenu::MenuRight(bool held)
{
    if (held ? KeyHeld(kKeyRight) : KeyPressed(kKeyRight))
        return true;
    return held ? PadDown(kPadRight) : PadPressed(kPadRight);
}

bool GUIMainMenu::MenuUp()
{
    return KeyPressed(kKeyUp) || PadPressed(kPadUp);
}

bool GUIMainMenu::MenuDown()
{
    return KeyPressed(kKeyDown) || PadPressed(kPadDown);
}

bool GUIMainMenu::MenuAccept() const
{
    if (KeyPressed(kKeySpace) || KeyPressed(kKeyReturn))
        return true;
    // A mouse click accepts when it is released over the focused control. Hovering gives that
    // control the focus beforehand, so a click on a button needs no test of its own in the pages.
    if (ReleasedOn(focus))
        return true;
    return PadReleased(kPadA) || PadReleased(kPadStart);
}

bool GUIMainMenu::ReleasedOn(const Control* control)
{
    const Input* input = Input::GetInstance();
    return input != nullptr && (input->GetButtonState(0) & Input::STATE_RELEASED) != 0 &&
           ContainsPoint(control, input->GetMouseX(), input->GetMouseY());
}

// Back counts on the press, whereas the pad's accept counts on the release.
bool GUIMainMenu::MenuBack()
{
    return KeyPressed(kKeyEscape) || PadPressed(kPadB) || PadPressed(kPadBack);
}

// ---- Chat line and typing ------------------------------------------------------------------------

void GUIMainMenu::AppendChatLine(const std::string& line)
{
    if (line.empty())
        return;
    chatLog += line;
    // Keeps one line to each message: "hello" is stored with a line end added, "hello\n" as it
    // came.
    if (line.back() != '\n')
        chatLog += '\n';
}

// Lets the GUI have the event first and stops if it was used. What is left feeds the chat line:
// Return sends it, characters extend or shorten it. Typed characters return 0, so others may still
// see them.
int32_t GUIMainMenu::OnInput(int32_t event, uint32_t a, uint32_t b)
{
    // A disabled menu still answers the hover refresh and the topmost query.
    if (m_Enabled || event == GUI_HOVER_REFRESH || event == GUI_QUERY_TOPMOST)
        if (const int32_t r = GUIBase::OnInput(event, a, b); r != 0)
            return r;
    if (event == GUI_KEY_DOWN && a == kKeyReturn)
    {
        // Only the lobby and the mission's end send chat. Elsewhere, or with an empty line, Return
        // just clears what was typed.
        if ((currentState == MMS_LOBBY || currentState == MMS_MISSION_END) && !chatInput.empty() &&
            chatInput[0] != '\n' && chatInput[0] != '\r')
        {
            const Game* game = Game::Get();
            // A long name keeps the line readable: cut to 256 pixels of the chat box's font.
            const std::string name = GameGUI::FitTextToWidth(
                GetChatFont(kChatFontSize), game != nullptr ? game->GetUserName() : std::string(), 256.0f);
            const std::string line = name + ": " + chatInput;
            AppendChatLine(line);
            // The others in the lobby (or on their mission-end pages) read it too.
            if (NetworkManager* network = NetworkManager::Get())
                network->SendChat(line);
        }
        chatInput.clear();
        return GUI_RESULT_HANDLED;
    }
    if (event != GUI_CHAR)
        return 0;
    // Code 8 is Backspace. Taking off one byte removes one whole character, because only
    // characters of a single byte are ever added below.
    if (a == 8)
    {
        if (!chatInput.empty())
            chatInput.pop_back();
    }
    else if (a == 9)
    {
        // A tab counts only while its four spaces fit the line.
        if (chatInput.size() + 4 <= kChatLimit)
            chatInput.append(4, ' ');
    }
    else if (a != 10 && a != 13 && chatInput.size() < kChatLimit && a <= 0xFFFF)
    {
        // The range check above makes this cast exact: a larger code would be cut down to some
        // other character.
        const std::u16string wide(1, static_cast<char16_t>(a));
        const std::string local = Game::WideToLocal(wide);
        // Unmapped codes come back as "?": only a real question mark is typed as one.
        if (local.size() == 1 && (local[0] != '?' || a == '?'))
            chatInput += local;
    }
    return 0;
}

// ---- Drawing helpers -----------------------------------------------------------------------------

void GUIMainMenu::_DrawQuad(BaseTexture* texture, float x, float y, float w, float h, const Vector4& colour,
                            const Vector4& uv)
{
    // One quad serves all these draws, so each field is set anew; anything left out would carry
    // over from the picture before. Update comes before Draw so that the new position and size
    // take effect at once.
    m_Quad.m_Texture = texture;
    m_Quad.m_Position = Vector2{x, y};
    m_Quad.m_Size = Vector2{w, h};
    m_Quad.m_Color = colour;
    m_Quad.m_UV = uv;
    m_Quad.Update();
    m_Quad.Draw();
}

} // namespace Keystone
