// The menu font the game writes floating texts with, and the two things the game renderer asks
// of a font: how wide a text is and drawing it at a point in a colour. Until the engine's fonts
// are wired in, GetMenuFont answers null; measuring and drawing with a null font do nothing, so
// billboards then show no text.
#pragma once

#include <cstdint>

#include "engine/kernel/Math.h"

namespace Keystone
{

class Font;

// The menu font of the size (pixels) and face (0 plain), or null.
Font* GetMenuFont(int32_t size, int32_t face);
// The text's width in the font's units; 0 without a font or text.
float MeasureMenuText(Font* font, const char* text);
// Draws the text with its top left at (x, y) in the current world transform; nothing without a
// font or text.
void DrawMenuText(Font* font, const char* text, float x, float y, const Vector4& colour);

} // namespace Keystone
