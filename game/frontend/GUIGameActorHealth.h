// The health bar drawn over a game actor: a frame and a filling cut at the actor's health over its
// maximum. Characters (128 pixels wide) and map actors (64 per unit of their widest horizontal
// extent) make their own, hand it to the game renderer's list of world-anchored elements and move
// it every frame to 1.5 units above their top; the renderer draws it there.
#pragma once

#include <string>

#include "engine/kernel/Math.h"
#include "ui/gui/GUIBase.h"

class GameActor;

namespace Keystone
{

class GUIGameActorHealth : public GUIBase
{
public:
    GUIGameActorHealth(GameActor* actor, float barWidth, const char* name);

    // Frame (game GUI texture 30) 2 pixels larger on each side, then the filling (texture 31)
    // cut from the right at the health fraction. Nothing without an actor with "Health".
    void Draw() override;

    GameActor* GetActor() const { return m_Actor; }
    // The world point the bar hangs at.
    void SetWorldPosition(const Vector3& position) { m_WorldPosition = position; }
    const Vector3& GetWorldPosition() const { return m_WorldPosition; }
    void SetBarWidth(float width) { m_BarWidth = width; }
    float GetBarWidth() const { return m_BarWidth; }
    // The actor's "Health" over its maximum ("InitialHealth", else a character's maximum health,
    // else 1), in [0, 1]; 0 for a maximum of 0 or less.
    float GetHealthFraction() const;
    // What the last Draw filled (-1 when it drew nothing).
    float GetDrawnFraction() const { return m_DrawnFraction; }

private:
    GameActor* m_Actor = nullptr; // the bar lives no longer than its actor: not counted
    float m_BarWidth = 0.0f;
    Vector3 m_WorldPosition;
    float m_DrawnFraction = -1.0f;
};

} // namespace Keystone
