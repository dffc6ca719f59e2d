#include "game/frontend/GUIModalPopup.h"

namespace Keystone
{

GUIModalPopup::GUIModalPopup(const char* name, const char* message)
    : GUIFullscreenRect(name), m_Message(message != nullptr ? message : "")
{
    m_QueryTransparent = false;
    m_Alpha = 0.0f;
    m_Color = Vector4{0, 0, 0, 0.8f};
    m_HoverColor = Vector4{0, 0, 0, 0.8f};
    SetEnabled(true);
    m_UserValue = -1;
}

} // namespace Keystone
