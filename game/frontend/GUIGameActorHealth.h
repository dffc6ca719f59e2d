// The health bar drawn over a game actor: the actor it watches, how far above the actor's
// screen point it stands and the name of the HUD element it draws with. The world GUI that
// draws it belongs to the HUD; until that exists the bar only keeps its anchor, which its
// owner moves every frame.
#pragma once

#include <cstdint>
#include <string>

#include "engine/kernel/Math.h"
#include "ui/gui/GUIBase.h"

class GameActor;

namespace Keystone
{

class GUIGameActorHealth : public GUIBase
{
public:
    GUIGameActorHealth(GameActor* actor, int32_t verticalOffset, const char* elementName);

    GameActor* GetActor() const { return m_Actor; }
    int32_t GetVerticalOffset() const { return m_VerticalOffset; }
    const std::string& GetElementName() const { return m_ElementName; }
    // The world point the bar hangs at.
    void SetWorldPosition(const Vector3& position) { m_WorldPosition = position; }
    const Vector3& GetWorldPosition() const { return m_WorldPosition; }
    // Width in pixels (props: 64 per unit of their widest horizontal extent; 0: the element's).
    void SetBarWidth(float width) { m_BarWidth = width; }
    float GetBarWidth() const { return m_BarWidth; }
    // The watched actor's health over its initial health, in [0, 1] (0 when it has none).
    float GetHealthFraction() const;

private:
    GameActor* m_Actor = nullptr; // the bar lives no longer than its actor: not counted
    int32_t m_VerticalOffset = 0;
    std::string m_ElementName;
    Vector3 m_WorldPosition;
    float m_BarWidth = 0.0f;
};

} // namespace Keystone
