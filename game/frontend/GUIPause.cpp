#include "game/frontend/GUIPause.h"

namespace Keystone
{

GUIPause::GUIPause(const char* name) : GUIFullscreenRect(name)
{
    m_Color = Vector4{0, 0, 0, 0};
    m_HoverColor = Vector4{0, 0, 0, 0};
    SetEnabled(true);
    m_UserValue = 0;
}

void GUIPause::Open()
{
    m_UserValue = 1;
}

} // namespace Keystone
