#include "game/frontend/GUIGameActorHealth.h"

#include <cmath>

#include "game/actors/GameActor.h"

namespace Keystone
{

GUIGameActorHealth::GUIGameActorHealth(GameActor* actor, int32_t verticalOffset, const char* elementName)
    : m_Actor(actor), m_VerticalOffset(verticalOffset),
      m_ElementName(elementName != nullptr ? elementName : "")
{
}

float GUIGameActorHealth::GetHealthFraction() const
{
    if (m_Actor == nullptr)
        return 0.0f;
    const Scriptable::Attribute* initial = Scriptable::FindAttribute(m_Actor, "InitialHealth");
    const float health = m_Actor->Get("Health").ToFloat();
    const float full = initial != nullptr ? m_Actor->Get("InitialHealth").ToFloat() : 100.0f;
    if (!(full > 0.0f) || !std::isfinite(health))
        return 0.0f;
    const float f = health / full;
    return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
}

} // namespace Keystone
