// Menu helpers over the engine GUI widgets: the factories that build menu buttons and the
// buttons and texts of modal popups, and cursor navigation between menu buttons (the d-pad moves
// the system cursor to the button that best continues the pressed direction).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/Math.h"

namespace Keystone
{

class GUIBase;
class GUIMenuButton;
class GUIMenuText;

// The record a navigation query (GUI_QUERY_NAVIGATION) points at: the direction in screen axes
// (y down) and the least cosine between it and the way from the pointer to a candidate.
struct GUINavigationQuery
{
    float dx = 0.0f;
    float dy = 0.0f;
    float threshold = 0.0f;
};

// The element menu buttons send their synthetic clicks and navigation queries to: the front
// end's navigation root, else the GUI plugin's root screen; null when neither exists.
GUIBase* GetNavigationRoot();

// A menu button under the parent: centred caption, white backgrounds, font size 32, placed at
// (x, 180) from the middle of the parent's left edge.
GUIMenuButton* CreateMenuButton(GUIBase* parent, int64_t value, float x, const char* text, float width,
                                float height);
// A popup's button: a transparent menu button, sized by its caption, whose click stores its value
// in the popup (its grandparent) with StorePopupResult.
GUIMenuButton* CreatePopupButton(GUIBase* parent, int64_t value, float x, const char* text);
// A popup's centred line of white text in the menu font.
GUIMenuText* CreatePopupText(GUIBase* parent, const char* text);
// Copies the button's value into its grandparent's; a button without a grandparent stores
// nothing. Answers 1 (handled) either way.
int32_t StorePopupResult(GUIMenuButton* button);

// Where a cursor warp went: the winning button (null when none qualified) and the client point.
struct CursorWarp
{
    GUIMenuButton* button = nullptr;
    int32_t x = 0;
    int32_t y = 0;
};

// Moves the system cursor to the centre of the menu button that best continues the direction (a
// unit vector, y down): among the enabled, visible, not hovered and not covered buttons within
// about 75 degrees of it, the one with the lowest score, near and straight ahead first.
CursorWarp WarpCursorToButtonInDirection(const Vector2& direction);
// The score of a candidate at offset (from the pointer to its centre); lower is better.
float NavigationScore(const Vector2& direction, const Vector2& offset);

} // namespace Keystone
