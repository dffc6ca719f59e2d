// Keystone::GUIMainMenu: the whole front end, one engine GUI element that owns every page of the
// screen file "gui/Flash/MainMenu" and moves between them as a state machine (MainMenuState):
// the page of the current state closes (its state-2 timeline), the requested one opens (state 0)
// and idles (state 1). It also runs the intro film, the credits and the ending, the modal popups
// (also over the game, for the pause menu), the chat line of the lobby and mission-end pages,
// the menu music and the character-selection backdrop scene.
//
// Nothing here takes events from the pages: each frame the menu polls the input state (keys,
// mouse, game pad 0), the buttons' states and the pages' play status. Only buttons and sliders
// take the focus; the hover test runs every frame, so a resting mouse keeps the focus it points at.
//
// Main thread only, inside the engine GUI's update, draw and input passes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/frontend/menu/MainMenuState.h"
#include "ui/gui/GUIRect.h"
#include "ui/vector/TransformFL2.h"

class VideoPlayer;

namespace Keystone::LatticeFramework
{
class DisplayObjectFL2;
class FlashButton;
class FlashContainer;
class FlashItem;
class SpriteFL2;
} // namespace Keystone::LatticeFramework

namespace Keystone
{

class DynamicTexture;
class ScreenFileHold;
class TextureImage;
class TextureResourceBase;

// The 32 control names whose labels show their own name as a localised key, in page order.
inline constexpr int kMenuTextKeyCount = 32;
extern const char* const MenuTextKeys[kMenuTextKeyCount];

// Parent placement of every page draw of the front end (and of the pause menu): the menu root's
// scale and top-left corner, written by the menu each frame.
extern LatticeFramework::TransformFL2 MenuPageTransform;

class GUIMainMenu : public GUIBase
{
public:
    using Control = LatticeFramework::DisplayObjectFL2;
    using Page = LatticeFramework::FlashContainer;
    using FocusList = std::vector<Control*>;
    using Callback = std::function<void()>;

    static constexpr const char* kScreenFile = "gui/Flash/MainMenu";
    static constexpr const char* kMusic = "audio/music/00_menus_RUN_LOW.ogg";
    static constexpr const char* kHoverSound = "audio/menus/button_over.ogg";
    static constexpr const char* kClickSound = "audio/menus/button_click.ogg";
    static constexpr const char* kBackdropScene = "character_selection.scene";
    static constexpr const char* kBackground = "gui/menu/Main_menu_background.png";
    static constexpr const char* kCreditsBackground = "gui/menu/credits_background.png";
    static constexpr const char* kEndingPicture = "gui/maps/ending.png";
    static constexpr const char* kRecruiter = "Achievement/Recruiter";
    static constexpr std::size_t kChatLimit = 64;
    // The canvas every page is laid out on, spread over the menu root's rectangle.
    static constexpr float kCanvasWidth = 1920.0f;
    static constexpr float kCanvasHeight = 1080.0f;
    // Page animations move by the frame time, at most this many milliseconds a frame: a page
    // opens in its own time down to 10 frames a second, while a long hitch (a level load) still
    // does not skip its opening in one step.
    static constexpr uint32_t kMaxFrameMs = 100;

    // Button states and page states of the screen files.
    enum ButtonState : int32_t
    {
        BUTTON_NORMAL = 0,
        BUTTON_DISABLED = 1,
        BUTTON_HIGHLIGHTED = 2,
        BUTTON_PRESSED = 3,
    };
    enum PageState : std::size_t
    {
        PAGE_OPENING = 0,
        PAGE_IDLE = 1,
        PAGE_CLOSING = 2,
    };
    // Intro phases.
    enum IntroPhase : uint8_t
    {
        INTRO_NOT_STARTED = 0,
        INTRO_PLAYING = 1,
        INTRO_FINISHED = 2,
        INTRO_WAITING = 4,
    };

    // One option row: the value button, its arrows, its value texts and the current index.
    struct OptionRow
    {
        const char* name = "";
        LatticeFramework::FlashButton* value = nullptr;
        LatticeFramework::FlashButton* left = nullptr;
        LatticeFramework::FlashButton* right = nullptr;
        std::vector<std::string> texts;
        uint32_t index = 0;
        bool localised = false;
    };
    enum OptionRowIndex : int
    {
        ROW_RESOLUTION,
        ROW_ASPECT,
        ROW_ANTIALIASING,
        ROW_SFX_VOLUME,
        ROW_MUSIC_VOLUME,
        ROW_VISUAL_QUALITY,
        ROW_TEXTURE_QUALITY,
        ROW_POST_PROCESS,
        ROW_FULLSCREEN,
        ROW_LANGUAGE,
        kOptionRowCount
    };

    struct CreditLine
    {
        std::string text;
        bool heading = false;
    };

    explicit GUIMainMenu(const char* name = "Main menu");
    ~GUIMainMenu() override;

    // --- The machine -------------------------------------------------------------------------
    // Records the request; acted upon by the next Update (see the file comment).
    void SetState(MainMenuState state);
    MainMenuState GetCurrentState() const { return currentState; }
    MainMenuState GetRequestedState() const { return requestedState; }
    MainMenuState GetPreviousState() const { return previousState; }
    bool IsClosing() const { return closing; }

    void Update() override;
    void Draw() override;
    int32_t OnInput(int32_t event, uint32_t a, uint32_t b) override;

    // --- Popups (the network manager and the pause menu use them) ------------------------------
    // kind 0: one button "OK"; 1: one button "CANCEL"; 2: "OK" and "CANCEL"; 3: "YES" and "NO";
    // above 3: the two-button page with its labels as they are.
    void ShowPopup(const char* messageKey, int32_t kind, Callback onYes, Callback onNo);
    void ClosePopup();
    // 0 none shown, 1 the one-button page, 2 the two-button page.
    int32_t GetPopupKind() const { return popupKind; }
    Page* GetPopupPage(int32_t kind) const
    {
        return kind == 1 ? m_PopupOne : kind == 2 ? m_PopupTwo : nullptr;
    }

    // --- Focus and buttons (every page uses them) ----------------------------------------------
    void SetFocus(Control* control);
    Control* GetFocus() const { return focus; }
    void PressButton(Control* button, bool silent);
    void SetButtonEnabled(Control* button, bool enabled);
    void SetButtonHighlighted(Control* button, bool on);
    static bool IsButtonHighlighted(const Control* control);
    static bool IsButtonDisabled(const Control* control);
    bool IsClickedOn(const Control* control) const;
    void HoverFocus(Control* control);
    bool IsPageOpening(Page* page);
    void NavigateFocusList(const FocusList& list);
    void ApplyMenuTextKeys(Page* page);
    // Strictly inside the control's recorded screen rectangle (a negative side spans backwards).
    static bool ContainsPoint(const Control* control, float x, float y);
    // The left button let go this frame with the pointer over the control (a click's accept).
    static bool ReleasedOn(const Control* control);

    // --- Input tests (keyboard first, then game pad 0 when connected) ---------------------------
    static bool MenuLeft(bool held);
    static bool MenuRight(bool held);
    static bool MenuUp();
    static bool MenuDown();
    bool MenuAccept() const;
    static bool MenuBack();

    // --- Chat line -----------------------------------------------------------------------------
    void AppendChatLine(const std::string& line);
    const std::string& GetChatLog() const { return chatLog; }
    const std::string& GetChatInput() const { return chatInput; }

    // --- Main page, options, credits -----------------------------------------------------------
    void EnterMainPage();
    void UpdateMainPage();
    void DrawMainPage();
    void StepCharacter(bool forward);
    int32_t GetMainPageLevel() const { return mainPageLevel; }
    Page* GetTopPanel() const { return m_TopPanel; }
    Page* GetModePanel() const { return m_ModePanel; }
    Page* GetOnlinePanel() const { return m_OnlinePanel; }
    Page* GetOptionsPage() const { return m_OptionsPage; }
    Page* GetMissionEndPage() const { return m_MissionEndPage; }
    // A control of a page by name (null without page or control).
    static Control* FindControl(Page* page, const char* name);

    void FillOptionValues();
    void ApplyOptions();
    void UpdateOptionsPage();
    void UpdateOptionRow(OptionRow& row);
    void DrawOptionsPage();
    OptionRow& GetOptionRow(int row) { return m_Rows[row]; }

    // --- Create-game page -----------------------------------------------------------------------
    // Campaign names, permission names and difficulty names (menu-text keys), by index.
    static constexpr const char* kCampaignNames[5] = {"TheFarm", "TheCemetery", "Mars", "Survival",
                                                      "Time Attack"};
    static constexpr const char* kPermissionNames[2] = {"Public", "Private"};
    static constexpr const char* kDifficultyNames[4] = {"Easy", "Normal", "Hard", "Insane"};
    static constexpr const char* kMissionCompletePicture = "gui/maps/mission_complete.tga";
    // The mission's description when the campaign has no mission to choose (menu-text key).
    static constexpr const char* kNoMissionsKey = "NoMissionsYet";
    void UpdateCreateGamePage();
    void DrawCreateGamePage();
    // The episode list: every map of the mode in the survival modes, else the maps of the page's
    // campaign, as their titles in list order.
    void FillEpisodeList(const std::vector<uint32_t>& modeMaps, bool survival);
    uint32_t GetCampaignIndex() const { return m_Campaign; }
    uint32_t GetEpisodeIndex() const { return m_Episode; }
    uint32_t GetPrivateFlag() const { return m_Private; }
    const std::vector<std::string>& GetEpisodes() const { return m_Episodes; }
    // The map the page chose, -1 while its campaign has none (no picture is shown then).
    int32_t GetCreateMap() const { return m_CreateMap; }
    Page* GetCreatePage() const { return m_CreatePage; }

    // --- Lobby page ----------------------------------------------------------------------------
    static constexpr const char* kCharacterSheet = "gui/flash/Lobby_Characters.png";
    static constexpr const char* kCharacterSheetBusy = "gui/flash/Lobby_Characters_busy.png";
    static constexpr const char* kReadyPicture = "gui/flash/Ready.png";
    static constexpr const char* kBusyPicture = "gui/flash/busy.png";
    static constexpr const char* kVoiceOnPicture = "gui/ingame/Gui_VoiceChat_on.png";
    static constexpr const char* kVoiceOffPicture = "gui/ingame/Gui_VoiceChat_off.png";
    static constexpr const char* kWinnerPicture = "gui/flash/Player_Win.tga";
    static constexpr const char* kFriendPicture = "gui/flash/FriendIcon.png";
    // The chat box keeps this many lines of the log.
    static constexpr int kChatLines = 7;
    static constexpr float kChatFontSize = 26.0f;
    void UpdateLobbyPage();
    void DrawLobbyPage();
    // The chat log wrapped and cut to its last lines into the log label, the input line (with its
    // blinking cursor while it has room) into the input label.
    void DrawLobbyChat(Control* log, Control* input);
    Page* GetLobbyPage() const { return m_LobbyPage; }
    // The texture-coordinate rectangle of a character's cell on the 8 x 2 icon sheets.
    static Vector4 CharacterIconCell(int32_t character);

    // --- Join page -----------------------------------------------------------------------------
    static constexpr int kJoinRows = 25;
    // The availability text key of a waiting lobby whose mission runs.
    static constexpr const char* kInMissionKey = "InMission";
    static constexpr float kJoinRowHeight = 25.0f;
    // What the list says while no lobby directory answers (menu-text key; "%s" stands for where
    // the game looks for one).
    static constexpr const char* kNoLobbyDirectoryKey = "NoLobbyDirectory";
    void UpdateJoinPage();
    void DrawJoinPage();
    // A menu text of a key a lobby host wrote: the text when the localisation has one, else a
    // single space. The key is only ever looked up, never run.
    static std::string GetMenuTextOrSpace(const std::string& key);
    uint64_t GetSelectedLobby() const { return m_SelectedLobby; }
    void SelectLobby(uint64_t lobby) { m_SelectedLobby = lobby; }
    Page* GetJoinPage() const { return m_JoinPage; }
    // The colour each drawn row of the last join page draw had, in drawn order, with its lobby.
    struct JoinRow
    {
        uint64_t lobby = 0;
        Vector4 colour;
        std::string name;
        std::string players;
        std::string availability;
        bool friendOwner = false;
    };
    const std::vector<JoinRow>& GetJoinRows() const { return m_JoinRows; }
    // The notice the last join page draw showed over its list (no directory answers), or empty.
    const std::string& GetJoinNotice() const { return m_JoinNotice; }

    // --- Mission-end page ----------------------------------------------------------------------
    void UpdateMissionEndPage();
    void DrawMissionEndPage();
    // Who got the winner picture in the last draw (table entries, in order).
    const std::vector<bool>& GetWinnerMarks() const { return m_WinnerMarks; }

    void LoadCredits();
    const std::vector<CreditLine>& GetCredits() const { return credits; }
    // Cuts UTF-8 text into credit lines (what LoadCredits does with the file's bytes).
    static std::vector<CreditLine> ParseCredits(std::string_view utf8);
    float GetCreditsScroll() const { return creditsScroll; }
    float GetEndingTime() const { return endingTime; }
    void DrawCredits();
    void DrawEnding();

    // --- Intro -------------------------------------------------------------------------------
    void DrawIntro();
    void UpdateIntro();
    uint8_t GetIntroPhase() const { return introPhase; }
    VideoPlayer& GetVideoPlayer() { return *m_Player; }
    const TextureImage* GetIntroImage() const { return introImage; }
    DynamicTexture* GetFilmTexture() const { return m_FilmTexture; }
    GUIFullscreenRect* GetMenuRoot() const { return menuRoot; }
    // The spinner's clock in microseconds (the application's by default; tests fix it).
    void SetSpinnerClock(std::function<int64_t()> clock) { m_SpinnerClock = std::move(clock); }
    int32_t GetSpinnerCell() const { return m_SpinnerCell; }

    // --- Popup callbacks -----------------------------------------------------------------------
    static void QuitGameCallback();
    static void RejoinCallback();
    static void ConfirmPlayAloneCallback();

    // Sounds played by the menu so far (hover, click), for whoever checks what a player hears.
    int32_t GetHoverSoundCount() const { return m_HoverSounds; }
    int32_t GetClickSoundCount() const { return m_ClickSounds; }
    bool IsPlayAloneConfirmed() const { return playAloneConfirmed != 0; }

    // The running game's menu (the one the game GUI made), or null.
    static GUIMainMenu* GetInstance();

private:
    void _BuildPages();
    void _BuildMainPage();
    void _BuildCreateGamePage();
    void _BuildLobbyPage();
    void _BuildJoinPage();
    void _BuildOptionsPage();
    void _BuildMissionEndPage();
    Page* _Instantiate(int32_t symbol);
    Page* _ClosingPage(MainMenuState state) const;
    void _AttachRoot(float alpha);
    void _EnterState();
    void _RunStateHandler();
    void _UpdatePopup();
    void _StartMission();
    void _StartMusic();
    void _PlaySound(const char* name);
    void _DrawPage(Page* page);
    void _UpdateSimplePage(Page* page, Control* back, MainMenuState backState);
    void _ChooseOnMainPage();
    void _BackOnMainPage();
    void _StartFilm();
    void _PlayFilm();
    void _ReleaseFilm();
    // The page's timeline moves on by this frame's time (see _PageStepMs).
    void _AdvancePage(Page* page);
    void _JoinSelected();
    void _DrawMapPicture(Page* page, bool missionComplete);
    void _DrawOnControl(BaseTexture* texture, const Control* control, const Vector4& uv,
                        const Vector4& colour = Vector4{1, 1, 1, 1}, float fx = 0.0f, float fy = 0.0f,
                        float fw = 1.0f, float fh = 1.0f);
    void _DrawPlayerMarks(Page* page, bool lobby);
    void _DrawQuad(BaseTexture* texture, float x, float y, float w, float h, const Vector4& colour,
                   const Vector4& uv = Vector4{0, 0, 1, 1});
    uint32_t _FrameMs() const;
    // The time a state's handler moves its page by this frame: none for the page the machine is
    // closing, which the machine's own closing step has moved already.
    uint32_t _PageStepMs(const Page* page) const;

    MainMenuState previousState = MMS_NONE;
    MainMenuState currentState = MMS_NONE;
    MainMenuState requestedState = MMS_NONE;
    GUIFullscreenRect* menuRoot = nullptr; // owned (attached or not)
    // The menu's hold on the front end's screen file; sprite is the file it holds (null when it
    // could not be read).
    std::unique_ptr<ScreenFileHold> m_File;
    LatticeFramework::SpriteFL2* sprite = nullptr;
    Control* focus = nullptr;
    int32_t mainPageLevel = 0;

    Page* m_TopPanel = nullptr;
    Page* m_ModePanel = nullptr;
    Page* m_OnlinePanel = nullptr;
    Page* m_CreatePage = nullptr;
    Page* m_LobbyPage = nullptr;
    Page* m_JoinPage = nullptr;
    Page* m_OptionsPage = nullptr;
    Page* m_MissionEndPage = nullptr;
    Page* m_PopupOne = nullptr;
    Page* m_PopupTwo = nullptr;
    FocusList m_TopList, m_ModeList, m_OnlineList, m_CreateList, m_MissionEndList, m_MissionEndMainList,
        m_OptionsList;
    OptionRow m_Rows[kOptionRowCount];
    Control* m_Apply = nullptr;
    Control* m_OptionsBack = nullptr;

    int32_t popupKind = 0;
    // Keys pressed while the popup opened, answered once it has; the keys already pressed in the
    // frame that showed it, which are not.
    std::vector<int32_t> popupKeys;
    std::vector<int32_t> popupShownKeys;
    Callback onYes;
    Callback onNo;
    bool closing = false;
    std::string chatLog;
    std::string chatInput;
    std::vector<CreditLine> credits;
    float creditsScroll = 0.0f;
    float endingTime = 0.0f;
    bool creditsFromEnding = false;
    uint8_t introPhase = INTRO_NOT_STARTED;
    TextureImage* introImage = nullptr; // owned
    uint8_t playAloneConfirmed = 0;
    // Create-game page values, shared with the lobby and join pages.
    uint32_t m_Campaign = 0;
    uint32_t m_Episode = 0;
    uint32_t m_Difficulty = 1;
    uint32_t m_Private = 0;
    std::vector<std::string> m_Episodes;
    uint64_t m_SelectedLobby = 0;
    std::vector<JoinRow> m_JoinRows;
    std::string m_JoinNotice;
    int32_t m_CreateMap = -1;
    std::vector<bool> m_WinnerMarks;

    std::unique_ptr<VideoPlayer> m_Player;
    DynamicTexture* m_FilmTexture = nullptr; // holds a reference
    double m_FilmMs = 0.0;
    std::function<int64_t()> m_SpinnerClock;
    int32_t m_SpinnerCell = 0;
    GUIRect m_Quad; // scratch rectangle the intro, credits and ending draw through
    int32_t m_HoverSounds = 0;
    int32_t m_ClickSounds = 0;
};

} // namespace Keystone
