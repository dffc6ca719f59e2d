#include "game/frontend/GUIPause.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/audio/SoundManager.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/Input.h"
#include "engine/kernel/ScriptValue.h"
#include "engine/resources/FileSystem.h"
#include "game/flow/Game.h"
#include "game/frontend/ScreenFileHold.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "ui/vector/Containers.h"
#include "ui/vector/Controls.h"
#include "ui/vector/RenderContext2D.h"
#include "ui/vector/SpriteFL2.h"

namespace Keystone
{

namespace Vec = LatticeFramework;

const char* const GUIPause::kPauseTextKeys[kPauseTextKeyCount] = {
    "MUSIC_SLIDER_BTN", "SFX_SLIDER_BTN", "SHOOT_TXT",      "MELEE_TXT",     "AIM_TXT",         "CHWEAPON_TXT",
    "UPOWER_TXT",       "ROLL_TXT",       "RELOAD_TXT",     "GRENADE_TXT",   "MOVE_TXT",        "ZOOM_TXT_2",
    "SHOOT_TXT_2",      "UPOWER_TXT_2",   "GRENADE_TXT_2",  "RELOAD_TXT_3",  "MOVE_TXT_2",      "CHWEAPON_TXT_3",
    "MELEE_TXT_3",      "ROLL_TXT_3",     "AIM_TXT_2",      "VCHAT_TXT_2"};

namespace
{

constexpr int32_t kPauseEscapeKey = 27;
constexpr int32_t kPauseReturnKey = 13;
constexpr int32_t kPauseSpaceKey = 32;
constexpr int32_t kPauseLeftButton = 0;

// The game's main menu as the pause menu's host: the one menu the game GUI made, found again at
// each call (the game GUI deletes it before the pause menu). Without one, nothing answers.
class MainMenuPauseHost final : public IPauseMenuHost
{
public:
    void Update() override
    {
        if (GUIMainMenu* menu = GUIMainMenu::GetInstance())
            menu->Update();
    }
    void Draw() override
    {
        if (GUIMainMenu* menu = GUIMainMenu::GetInstance())
            menu->Draw();
    }
    int32_t GetPopupKind() const override
    {
        const GUIMainMenu* menu = GUIMainMenu::GetInstance();
        return menu != nullptr ? menu->GetPopupKind() : 0;
    }
    void ShowPopup(const char* messageKey, int32_t kind, Callback onYes, Callback onNo) override
    {
        if (GUIMainMenu* menu = GUIMainMenu::GetInstance())
            menu->ShowPopup(messageKey, kind, std::move(onYes), std::move(onNo));
    }
    void SetFocus(Control* control) override
    {
        if (GUIMainMenu* menu = GUIMainMenu::GetInstance())
            menu->SetFocus(control);
    }
    Control* GetFocus() const override
    {
        const GUIMainMenu* menu = GUIMainMenu::GetInstance();
        return menu != nullptr ? menu->GetFocus() : nullptr;
    }
    void NavigateFocusList(const std::vector<Control*>& list) override
    {
        if (GUIMainMenu* menu = GUIMainMenu::GetInstance())
            menu->NavigateFocusList(list);
    }
    bool MenuAccept() const override
    {
        const GUIMainMenu* menu = GUIMainMenu::GetInstance();
        return menu != nullptr && menu->MenuAccept();
    }
    bool MenuBack() const override { return GUIMainMenu::MenuBack(); }
    bool MenuLeft(bool held) const override { return GUIMainMenu::MenuLeft(held); }
    bool MenuRight(bool held) const override { return GUIMainMenu::MenuRight(held); }
    Vec::TransformFL2 GetPageTransform() const override { return MenuPageTransform; }
};

IPauseMenuHost* GamePauseMenuHost()
{
    static MainMenuPauseHost host;
    return &host;
}

Vec::FlashContainer* PausePageCopy(Vec::SpriteFL2* file, int32_t symbol)
{
    if (file == nullptr || file->GetSymbol(symbol) == nullptr)
        return nullptr;
    Vec::FlashItem* item = file->InstantiateSymbol(symbol);
    if (auto* page = dynamic_cast<Vec::FlashContainer*>(item))
        return page;
    if (item != nullptr)
        item->Release();
    return nullptr;
}

// A label gets the text, a button its caption, each resolved as a localised key when drawn.
void SetPauseControlText(Vec::DisplayObjectFL2* control, const char* text)
{
    if (auto* label = dynamic_cast<Vec::FlashLabel*>(control))
    {
        label->m_Text = text;
        label->m_Localise = true;
    }
    else if (auto* button = dynamic_cast<Vec::FlashButton*>(control))
    {
        button->m_Text = text;
        button->m_Localise = true;
    }
}

Vec::DisplayObjectFL2* PauseChild(Vec::FlashContainer* page, const char* name)
{
    return page != nullptr ? page->FindChild(name) : nullptr;
}

float PauseVolume(int32_t entry)
{
    const SoundManager* sounds = SoundManager::Get();
    return sounds != nullptr ? sounds->GetVolume(entry) : 0.0f;
}

// Through the manager's setter, which clamps to 0..1 and applies the volumes.
void SetPauseVolume(int32_t entry, float value)
{
    if (SoundManager* sounds = SoundManager::Get())
        sounds->SetVolumeCB(SValue::FromFloat(value), static_cast<uint32_t>(entry));
}

// The value the pointer gives a slider of world rectangle r: its place along the track, nudged
// by 0.01 so that the track's left end still reads a little sound.
float SliderValueAt(const Vec::RectFL2& r, float mouseX)
{
    if (r.width == 0.0f)
        return 0.0f;
    return std::clamp((mouseX - r.x) / r.width + 0.01f, 0.0f, 1.0f);
}

bool PointerGrabsSlider(const Vec::RectFL2& r, float x, float y, float margin)
{
    const float left = std::min(r.x, r.x + r.width);
    const float right = std::max(r.x, r.x + r.width);
    const float top = std::min(r.y, r.y + r.height);
    const float bottom = std::max(r.y, r.y + r.height);
    return x > left && x < right && y > top - margin && y < bottom + margin;
}

} // namespace

GUIPause::GUIPause(const char* name, IPauseMenuHost* host) : GUIFullscreenRect(name), m_Host(host)
{
    m_Color = Vector4{0.0f, 0.0f, 0.0f, 0.0f};
    m_HoverColor = m_Color;
    SetEnabled(true);
    if (m_Host == nullptr)
        m_Host = GamePauseMenuHost();
    m_UserValue = 0;
    s_ControlsShown = false;
    s_DraggedSlider = nullptr;
    // Read where the base folder has the screen file, now, while the loader runs: a folder
    // without it (a tool's, a test's) logs no missing file, and its pause closes at once.
    FileSystem* files = FileSystem::Get();
    if (files != nullptr && files->Exists((std::string(kScreenFile) + ".ttr2").c_str()))
        LoadPages();
}

GUIPause::~GUIPause()
{
    // A slider of this menu's page may be the one dragged.
    s_DraggedSlider = nullptr;
    // The copies share the file's tiles: they go before the hold on the file.
    if (m_PausePage != nullptr)
        m_PausePage->Release();
    if (m_ControlsPage != nullptr)
        m_ControlsPage->Release();
}

void GUIPause::LoadPages()
{
    if (m_File != nullptr)
        return;
    m_File = std::make_unique<ScreenFileHold>(kScreenFile);
    m_PausePage = PausePageCopy(m_File->Get(), kPauseSymbol);
    m_ControlsPage = PausePageCopy(m_File->Get(), kControlsSymbol);
    SetPauseControlText(PauseChild(m_PausePage, "TITLE_TXT"), "PAUSE");
    SetPauseControlText(PauseChild(m_ControlsPage, "TITLE_TXT"), "Controls");
    static const char* const kFocusNames[] = {"CONTINUE", "CONTROLS", "SFX_SLIDER_BTN", "MUSIC_SLIDER_BTN", "EXIT"};
    for (const char* focusName : kFocusNames)
        m_FocusList.push_back(PauseChild(m_PausePage, focusName));
    SetPauseControlText(m_FocusList[0], "Continue");
    SetPauseControlText(m_FocusList[1], "Controls");
    SetPauseControlText(m_FocusList[4], "Exit game");
}

void GUIPause::ApplyPauseTextKeys(Vec::FlashContainer* page)
{
    if (page == nullptr)
        return;
    for (const char* key : kPauseTextKeys)
    {
        if (Vec::DisplayObjectFL2* control = page->FindChild(key))
            SetPauseControlText(control, key);
    }
}

void GUIPause::Open()
{
    if (m_PausePage != nullptr)
    {
        if (auto* sfx = dynamic_cast<Vec::FlashSlider*>(m_PausePage->FindChild("SFX_VOLUME_SLIDER")))
            sfx->m_Value = PauseVolume(kSoundVolume);
        if (auto* music = dynamic_cast<Vec::FlashSlider*>(m_PausePage->FindChild("MUSIC_VOLUME_SLIDER")))
            music->m_Value = PauseVolume(kMusicVolume);
    }
    // Without its pages (no screen file) there is nothing to focus.
    if (m_Host != nullptr && !m_FocusList.empty())
        m_Host->SetFocus(m_FocusList[0]);
    if (m_PausePage != nullptr)
        m_PausePage->SetState(kPageOpening);
    m_UserValue = 1;
    m_AcceptWaiting = false;
}

void GUIPause::Close()
{
    // Once: a second request (the game's unpause after the menu's own) keeps the closing going.
    if (m_PausePage != nullptr && m_PausePage->GetState() != kPageClosing)
        m_PausePage->SetState(kPageClosing);
    s_ControlsShown = false;
    m_AcceptWaiting = false;
}

void GUIPause::Dismiss()
{
    Close();
    m_UserValue = 0;
    s_DraggedSlider = nullptr;
    if (GUIBase* parent = GetParent())
        parent->RemoveChild(this);
}

void GUIPause::_Resume()
{
    if (Game* game = Game::Get())
        game->SetPausedValue(false);
    Close();
}

bool GUIPause::_PageOpen() const
{
    return m_PausePage != nullptr && m_PausePage->m_Player.m_Status == kPlayFinished;
}

void GUIPause::ExitAskCallback()
{
    if (IsOpen())
        Close();
    // Unpausing restores what the pause took (offline: the time factor, the physics); the quit
    // itself waits for the game's next update, outside the popup's callback and the GUI draw.
    if (Game* game = Game::Get())
    {
        game->SetPausedValue(false);
        game->RequestQuitToMainMenu();
    }
}

void GUIPause::Draw()
{
    const Application* application = Application::GetInstance();
    const int64_t stepMs = application != nullptr ? application->GetTimerStepUs() / 1000 : 0;
    uint32_t frameMs = static_cast<uint32_t>(std::clamp<int64_t>(stepMs, 0, kMaxFrameMs));
    if (m_PausePage != nullptr)
    {
        uint32_t ms = frameMs;
        m_PausePage->Update(ms);
    }
    if (m_ControlsPage != nullptr)
    {
        uint32_t ms = frameMs;
        m_ControlsPage->Update(ms);
    }
    ApplyPauseTextKeys(m_PausePage);
    if (m_Host != nullptr)
        m_Host->Update();

    auto* sfx = dynamic_cast<Vec::FlashSlider*>(PauseChild(m_PausePage, "SFX_VOLUME_SLIDER"));
    auto* music = dynamic_cast<Vec::FlashSlider*>(PauseChild(m_PausePage, "MUSIC_VOLUME_SLIDER"));
    const Input* input = Input::GetInstance();
    if (input == nullptr || (input->GetButtonState(kPauseLeftButton) & Input::STATE_DOWN) == 0)
        s_DraggedSlider = nullptr;
    if (m_PausePage != nullptr && m_PausePage->GetState() == kPageOpening && !s_ControlsShown &&
        (m_Host == nullptr || m_Host->GetPopupKind() == 0))
    {
        _HandleInput(sfx, music);
        if (sfx != nullptr)
            sfx->m_Value = PauseVolume(kSoundVolume);
        if (music != nullptr)
            music->m_Value = PauseVolume(kMusicVolume);
    }

    _DrawPage(m_PausePage);
    if (s_ControlsShown && m_ControlsPage != nullptr)
    {
        if (m_Host != nullptr && m_Host->MenuBack() && m_ControlsPage->GetState() != kPageClosing)
            m_ControlsPage->SetState(kPageClosing);
        _DrawPage(m_ControlsPage);
        if (m_ControlsPage->GetState() == kPageClosing && m_ControlsPage->m_Player.m_Status == kPlayFinished)
            s_ControlsShown = false;
    }
    if (m_PausePage == nullptr ||
        (m_PausePage->GetState() == kPageClosing && m_PausePage->m_Player.m_Status == kPlayFinished))
    {
        // Without its page (the screen file could not be read) the menu cannot be answered: it
        // does not hold the game paused behind nothing.
        if (m_PausePage == nullptr && IsOpen())
        {
            m_UserValue = 0;
            _Resume();
        }
        m_UserValue = 0;
        if (GUIBase* parent = GetParent())
            parent->RemoveChild(this);
        return;
    }
    if (m_Host != nullptr)
        m_Host->Draw();
}

int32_t GUIPause::OnInput(int32_t event, uint32_t a, uint32_t b)
{
    if (event == GUI_MOUSE_DOWN || event == GUI_MOUSE_UP || event == GUI_MOUSE_DOUBLE_CLICK)
        return 0;
    return GUIFullscreenRect::OnInput(event, a, b);
}

void GUIPause::_HandleInput(Vec::FlashSlider* sfx, Vec::FlashSlider* music)
{
    const Input* input = Input::GetInstance();
    if (input == nullptr)
        return;
    const float mouseX = input->GetMouseX();
    const float mouseY = input->GetMouseY();
    const int32_t entryOf = s_DraggedSlider == sfx ? kSoundVolume : kMusicVolume;
    if (s_DraggedSlider != nullptr)
    {
        if ((input->GetButtonState(kPauseLeftButton) & Input::STATE_DOWN) != 0)
            SetPauseVolume(entryOf, SliderValueAt(s_DraggedSlider->m_WorldRect, mouseX));
        return;
    }
    if (m_Host != nullptr)
        m_Host->NavigateFocusList(m_FocusList);
    if (input->KeyPress(kPauseEscapeKey) && _PageOpen())
    {
        _Resume();
        return;
    }
    if ((input->GetButtonState(kPauseLeftButton) & (Input::STATE_PRESSED | Input::STATE_DOUBLE_CLICKED)) != 0)
    {
        const std::pair<Vec::FlashSlider*, int32_t> sliders[] = {{sfx, kSoundVolume}, {music, kMusicVolume}};
        for (const auto& [slider, entry] : sliders)
        {
            if (slider != nullptr && PointerGrabsSlider(slider->m_WorldRect, mouseX, mouseY, kSliderGrabMargin))
            {
                s_DraggedSlider = slider;
                SetPauseVolume(entry, SliderValueAt(slider->m_WorldRect, mouseX));
                break;
            }
        }
    }
    if (m_Host == nullptr)
        return;
    Control* focus = m_Host->GetFocus();
    // A player who pauses and chooses at once (Down, Down, Return) loses no key to the opening:
    // the keyboard's accept waits for it, and so does a click let go on the focused button (the
    // hover focuses buttons while the page slides in). The pad's accept, counted on release, does
    // not: the release of the Start press that paused would answer "CONTINUE" at once.
    bool accept = false;
    if (!_PageOpen())
        m_AcceptWaiting = m_AcceptWaiting || input->KeyPress(kPauseReturnKey) || input->KeyPress(kPauseSpaceKey) ||
                          GUIMainMenu::ReleasedOn(focus);
    else
    {
        accept = m_AcceptWaiting || m_Host->MenuAccept();
        m_AcceptWaiting = false;
    }
    if (focus != nullptr && accept)
    {
        if (focus == m_FocusList[0])
            _Resume();
        else if (focus == m_FocusList[1] && m_ControlsPage != nullptr)
        {
            s_ControlsShown = true;
            m_ControlsPage->SetState(kPageOpening);
            ApplyPauseTextKeys(m_ControlsPage);
        }
        else if (focus == m_FocusList[4])
            m_Host->ShowPopup("Exit_Ask", kPopupYesNo, [this] { ExitAskCallback(); }, nullptr);
    }
    const int32_t focusEntry = focus != nullptr && focus == m_FocusList[2]   ? kSoundVolume
                               : focus != nullptr && focus == m_FocusList[3] ? kMusicVolume
                                                                             : -1;
    if (focusEntry >= 0)
    {
        if (m_Host->MenuLeft(true))
            SetPauseVolume(focusEntry, PauseVolume(focusEntry) - kVolumeStep);
        if (m_Host->MenuRight(true))
            SetPauseVolume(focusEntry, PauseVolume(focusEntry) + kVolumeStep);
    }
}

void GUIPause::_DrawPage(Vec::FlashContainer* page)
{
    if (page == nullptr)
        return;
    Vec::RenderContext2D* context = Vec::RenderContext2D::Instance();
    page->Draw(context, m_Host != nullptr ? m_Host->GetPageTransform() : Vec::TransformFL2{});
    context->Flush();
}

} // namespace Keystone
