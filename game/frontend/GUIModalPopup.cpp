#include "game/frontend/GUIModalPopup.h"

#include "game/frontend/FrontEndLookups.h"
#include "engine/render/texture/TextureResources.h"
#include "ui/gui/GUIButton.h"
#include "ui/gui/GUIMenus.h"

namespace Keystone
{

GUIModalPopup::GUIModalPopup(const char* name, const char* message)
    : GUIFullscreenRect(name), m_Message(message != nullptr ? message : "")
{
    m_QueryTransparent = false;
    m_Alpha = 0.0f;
    m_Color = Vector4{0.0f, 0.0f, 0.0f, 0.8f};
    m_HoverColor = m_Color;
    SetEnabled(true);

    m_Panel = new GUIRect("");
    m_Panel->m_Position = Vector2{0.0f, 0.0f};
    m_Panel->m_Alignment = ALIGN_HCENTER | ALIGN_VCENTER;
    m_Panel->m_Pivot = Vector2{0.5f, 0.5f};
    m_Panel->m_Size = Vector2{-1.0f, -1.0f}; // the size of its picture
    m_Panel->m_Color = Vector4{1.0f, 1.0f, 1.0f, 1.0f};
    m_Panel->m_HoverColor = m_Panel->m_Color;
    // The panel's picture is asked for when the popup is first drawn: a game that never shows
    // it reads nothing.
    m_Panel->SetEnabled(true);
    AddChild(m_Panel);

    CreatePopupText(m_Panel, m_Message.c_str());
    m_OKButton = CreatePopupButton(m_Panel, kResultOK, 0.0f, "OK");
    m_OKButton->m_PadButtons = kOKPadButtons;

    m_UserValue = kResultNone;
}

void GUIModalPopup::Open(GUIBase* parent)
{
    m_UserValue = kResultNone;
    m_Alpha = 0.0f;
    if (parent != nullptr && GetParent() != parent)
    {
        if (GetParent() != nullptr)
            GetParent()->RemoveChild(this);
        parent->AddChild(this);
    }
}

void GUIModalPopup::Draw()
{
    if (m_Panel != nullptr && m_Panel->m_Texture == nullptr && !m_PanelAsked)
    {
        m_PanelAsked = true;
        m_Panel->m_Texture = GetGUITexture(kPanelImage);
    }
    if (!IsAnswered())
        m_Alpha += (1.0f - m_Alpha) * kFadeIn;
    else
    {
        m_Alpha += (0.0f - m_Alpha) * kFadeOut;
        if (m_Alpha < kClosedAlpha)
        {
            if (GUIBase* parent = GetParent())
                parent->RemoveChild(this);
            // The flag is read before the callback runs (it may open the popup again), and
            // nothing of the popup is touched once it is deleted.
            const bool deleteAfter = m_DeleteOnClose;
            const Callback callback = m_UserValue == kResultCancel ? m_OnCancel : m_OnAccept;
            if (callback)
                callback(this);
            if (deleteAfter)
            {
                delete this;
                return;
            }
        }
    }
    GUIRect::Draw();
    if (GUIBase* parent = GetParent())
    {
        parent->BringChildToFront(this);
        parent->BringToFront();
    }
}

int32_t GUIModalPopup::OnInput(int32_t event, uint32_t a, uint32_t b)
{
    const int32_t answer = GUIRect::OnInput(event, a, b);
    if (answer == 0 && event == GUI_MOUSE_MOVE)
        return m_Hovered ? 1 : 0;
    return answer;
}

} // namespace Keystone
