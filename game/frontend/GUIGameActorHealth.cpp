/*
 * Turns an actor's named health attributes into a fraction and draws it as two layered quads, a
 * frame and a cut filling. The attributes are looked up afresh at each Draw, so the bar follows
 * the actor without being told of changes.
 */
#include "game/frontend/GUIGameActorHealth.h"

#include <cmath>

#include "game/actors/Character.h"
#include "game/actors/GameActor.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/HUDDrawing.h"

namespace Keystone
{

GUIGameActorHealth::GUIGameActorHealth(GameActor* actor, float barWidth, const char* name)
    : GUIBase(name), m_Actor(actor), m_BarWidth(barWidth)
{
}

float GUIGameActorHealth::GetHealthFraction() const
{
    if (m_Actor == nullptr || Scriptable::FindAttribute(m_Actor, "Health") == nullptr)
        return 0.0f;
    const float health = m_Actor->Get("Health").ToFloat();
    float maximum = 1.0f;
    // FindAttribute is asked before Get, so an actor lacking this attribute falls through to the
    // character's own maximum, or keeps 1.
    if (Scriptable::FindAttribute(m_Actor, "InitialHealth") != nullptr)
        maximum = m_Actor->Get("InitialHealth").ToFloat();
    else if (const auto* character = dynamic_cast<const Character*>(m_Actor))
        maximum = character->GetMaxHealth();
    // A maximum of 0 or less would divide by nothing: the bar shows empty.
    if (!(maximum > 0.0f) || !std::isfinite(health))
        return 0.0f;
    const float f = health / maximum;
    // Health above the maximum still fills only the whole bar, and negative health empties it.
    return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
}

void GUIGameActorHealth::Draw()
{
    m_DrawnFraction = -1.0f;
    if (m_Actor == nullptr || Scriptable::FindAttribute(m_Actor, "Health") == nullptr)
        return;
    m_Size = Vector2{m_BarWidth, 32.0f};
    GameGUI* gui = GetGameGUI();
    ImmediateColour(Vector4{1, 1, 1, 1});
    BindHUDImage(gui != nullptr ? gui->GetTexture(30) : nullptr);
    GameGUI::DrawGUIQuadSnapped(Vector2{m_WorldPos.x - 2.0f, m_WorldPos.y - 2.0f},
                                Vector2{m_WorldSize.x + 4.0f, m_WorldSize.y + 4.0f});
    const float f = GetHealthFraction();
    ImmediateColour(Vector4{1, 1, 1, 1});
    BindHUDImage(gui != nullptr ? gui->GetTexture(31) : nullptr);
    // Width and right texture edge shrink together, so the picture is cut, not squeezed: health 30
    // of 120 gives f = 0.25, a quarter of the width showing u from 0 to 0.25.
    GameGUI::DrawGUIQuadSnappedUV(m_WorldPos, Vector2{m_WorldSize.x * f, m_WorldSize.y}, Vector4{0, 0, f, 1});
    m_DrawnFraction = f;
}

} // namespace Keystone
