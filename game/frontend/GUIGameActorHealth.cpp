#include "game/frontend/GUIGameActorHealth.h"

namespace Keystone
{

GUIGameActorHealth::GUIGameActorHealth(GameActor* actor, int32_t verticalOffset, const char* elementName)
    : m_Actor(actor), m_VerticalOffset(verticalOffset),
      m_ElementName(elementName != nullptr ? elementName : "")
{
}

} // namespace Keystone
