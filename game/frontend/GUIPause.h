// GUIPause: the pause menu over a running mission. It shows two pages of the front end's screen
// file: the pause page (symbol 9: "CONTINUE", "CONTROLS", the sound and music volume rows with
// their sliders, "EXIT") and the controls page (symbol 13). The focus moves over the pause page's
// five controls with keys, pad and mouse; Left and Right held on a volume row move that volume by
// 0.01 a frame, a click on or near a slider grabs it and dragging sets the volume until the
// button is released. "EXIT" asks "Exit_Ask" through the main menu's popup; "yes" closes the menu
// and asks the game to quit to the main menu at its next update (never inside the draw).
//
// The page plays its opening state on being opened and its closing state when the game unpauses;
// once closed the menu leaves its parent. Input counts only while the page is open, no popup of
// the main menu shows and the controls page is hidden. Drawing and the per-frame logic both run
// in Draw, on the main thread; the page animations move by the unscaled frame time (the game's
// time stands still behind a local pause), at most 16 ms a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ui/gui/GUIRect.h"
#include "ui/vector/TransformFL2.h"

namespace Keystone::LatticeFramework
{
class DisplayObjectFL2;
class FlashContainer;
class FlashSlider;
} // namespace Keystone::LatticeFramework

namespace Keystone
{

class ScreenFileHold;

// What the pause menu borrows of the front end's main menu: its focus, focus-list navigation and
// input tests, its popups, its per-frame update and draw (which then handle only the popup), and
// the parent placement of every page draw (MenuPageTransform). The game's GUIMainMenu answers
// them through a small adapter; tests may give their own.
class IPauseMenuHost
{
public:
    using Control = LatticeFramework::DisplayObjectFL2;
    using Callback = std::function<void()>;

    virtual ~IPauseMenuHost() = default;

    virtual void Update() = 0;
    virtual void Draw() = 0;
    // 0 none shown, 1 one button, 2 two buttons.
    virtual int32_t GetPopupKind() const = 0;
    virtual void ShowPopup(const char* messageKey, int32_t kind, Callback onYes, Callback onNo) = 0;
    virtual void SetFocus(Control* control) = 0;
    virtual Control* GetFocus() const = 0;
    virtual void NavigateFocusList(const std::vector<Control*>& list) = 0;
    virtual bool MenuAccept() const = 0;
    virtual bool MenuBack() const = 0;
    virtual bool MenuLeft(bool held) const = 0;
    virtual bool MenuRight(bool held) const = 0;
    virtual LatticeFramework::TransformFL2 GetPageTransform() const = 0;
};

class GUIPause : public GUIFullscreenRect
{
public:
    using Control = IPauseMenuHost::Control;

    static constexpr const char* kScreenFile = "gui/Flash/MainMenu";
    static constexpr int32_t kPauseSymbol = 9;
    static constexpr int32_t kControlsSymbol = 13;
    static constexpr std::size_t kPauseTextKeyCount = 22;
    static const char* const kPauseTextKeys[kPauseTextKeyCount];
    // Page states and the play status of a finished timeline.
    static constexpr std::size_t kPageOpening = 0;
    static constexpr std::size_t kPageClosing = 2;
    static constexpr int32_t kPlayFinished = 4;
    // The pages move by the frame time, at most this many milliseconds a frame (as the main
    // menu's pages).
    static constexpr uint32_t kMaxFrameMs = 100;
    // The volume a held Left or Right moves each frame, and how far above and below a slider a
    // click still grabs it.
    static constexpr float kVolumeStep = 0.01f;
    static constexpr float kSliderGrabMargin = 10.0f;
    // "Volume" entries of the sound manager: sound effects and music.
    static constexpr int32_t kSoundVolume = 0;
    static constexpr int32_t kMusicVolume = 1;
    // The main menu's popup kind of a yes/no question.
    static constexpr int32_t kPopupYesNo = 3;

    // The host is the front end's main menu; null takes the game's own GUIMainMenu (while the game
    // has none, the pages show and open, but nothing answers input).
    explicit GUIPause(const char* name = "GUIPause", IPauseMenuHost* host = nullptr);
    ~GUIPause() override;

    // Reads the screen file and copies the pause and controls pages, once (the constructor does
    // where the base folder has the file).
    void LoadPages();
    // Sliders from the "Volume" entries, focus on "CONTINUE", the page opening; UserValue 1.
    void Open();
    // Plays the closing state and hides the controls page (the game unpauses).
    void Close();
    // Closed at once, without playing the closing state, and off its parent: the game left the
    // mission the menu stood over, and off the GUI root its page would never finish closing.
    void Dismiss();
    bool IsOpen() const { return m_UserValue != 0; }
    void Draw() override;
    // Mouse buttons pass on: the pages read clicks from the input's state, which a rectangle
    // taking them would keep from ever seeing them.
    int32_t OnInput(int32_t event, uint32_t a, uint32_t b) override;

    // The "yes" answer to "Exit_Ask": the menu closes, the pause is lifted and the game quits to
    // the main menu at its next update.
    void ExitAskCallback();
    // Each of the 22 pause text keys the page holds as a child shows its localised text.
    static void ApplyPauseTextKeys(LatticeFramework::FlashContainer* page);

    LatticeFramework::FlashContainer* GetPausePage() const { return m_PausePage; }
    LatticeFramework::FlashContainer* GetControlsPage() const { return m_ControlsPage; }
    const std::vector<Control*>& GetFocusList() const { return m_FocusList; }
    bool IsControlsShown() const { return s_ControlsShown; }
    LatticeFramework::FlashSlider* GetDraggedSlider() const { return s_DraggedSlider; }
    IPauseMenuHost* GetHost() const { return m_Host; }

    // The copy of symbol 9 (the game GUI plays its closing state when the game unpauses); null
    // when the screen file could not be read.
    LatticeFramework::FlashContainer* m_PausePage = nullptr;
    // Shared by the program's one pause menu: the controls page is shown, and the volume slider
    // the mouse drags (none while the left button is up).
    static inline bool s_ControlsShown = false;
    static inline LatticeFramework::FlashSlider* s_DraggedSlider = nullptr;

private:
    void _HandleInput(LatticeFramework::FlashSlider* sfx, LatticeFramework::FlashSlider* music);
    void _DrawPage(LatticeFramework::FlashContainer* page);
    bool _PageOpen() const;
    // "Paused" lifted through the game's setter, and the page closing.
    void _Resume();

    std::unique_ptr<ScreenFileHold> m_File;
    LatticeFramework::FlashContainer* m_ControlsPage = nullptr;
    std::vector<Control*> m_FocusList;
    IPauseMenuHost* m_Host = nullptr;
    // Return or Space pressed while the page opened, answered as soon as it has opened.
    bool m_AcceptWaiting = false;
};

} // namespace Keystone
