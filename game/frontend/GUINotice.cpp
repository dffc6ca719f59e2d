#include "game/frontend/GUINotice.h"

namespace Keystone
{

GUINotice::GUINotice(const char* name) : GUIBase(name)
{
    m_Position = Vector2{0.0f, 40.0f};
}

} // namespace Keystone
