// GUIModalPopup: a full-screen, darkened popup with a message on a panel and one OK button. It
// fades in while no button was pressed; once the button stored its value in the popup's
// UserValue (-1 until then) it fades out, leaves its parent below 0.01 opacity and calls back:
// OnCancel for the result 1, OnAccept for any other. With DeleteOnClose it then deletes itself.
// The popup keeps itself on top of its parent and swallows the pointer's moves, so nothing
// behind it highlights.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ui/gui/GUIRect.h"

namespace Keystone
{

class GUIMenuButton;

class GUIModalPopup : public GUIFullscreenRect
{
public:
    using Callback = std::function<void(GUIModalPopup* popup)>;

    // The OK button's value, and the result that calls OnCancel instead of OnAccept.
    static constexpr int64_t kResultNone = -1;
    static constexpr int64_t kResultOK = 0;
    static constexpr int64_t kResultCancel = 1;
    // The pad buttons that press OK: XInput B and Back.
    static constexpr uint32_t kOKPadButtons = 0x2020;
    static constexpr float kFadeIn = 0.08f;
    static constexpr float kFadeOut = 0.2f;
    static constexpr float kClosedAlpha = 0.01f;
    // The panel's picture (the game GUI's texture 45).
    static constexpr const char* kPanelImage = "gui/ingame/Pause_menu.png";

    GUIModalPopup(const char* name, const char* message);

    void Draw() override;
    int32_t OnInput(int32_t event, uint32_t a, uint32_t b) override;

    // Shows the popup afresh: no result, fully faded out, attached to the parent (taken from
    // an earlier one); null leaves it where it is.
    void Open(GUIBase* parent);

    GUIRect* GetPanel() const { return m_Panel; }
    GUIMenuButton* GetOKButton() const { return m_OKButton; }
    // Whether a button was pressed (the popup fades out).
    bool IsAnswered() const { return m_UserValue != kResultNone; }

    std::string m_Message;
    bool m_DeleteOnClose = false;
    Callback m_OnAccept;
    Callback m_OnCancel;

private:
    GUIRect* m_Panel = nullptr;
    GUIMenuButton* m_OKButton = nullptr;
    bool m_PanelAsked = false;
};

} // namespace Keystone
