// The game's fonts: each is made once in the font manager under a name that gives its face and
// size, then kept loaded. Sizes are whole pixels (a fraction is cut off). A face whose file the
// base folder lacks opens the built-in face instead. Also the two things the
// HUD asks of a font: how wide a text is and drawing it at a point in a colour; measuring and
// drawing with a null font do nothing.
#pragma once

#include <cstdint>

#include "engine/kernel/Math.h"

namespace Keystone
{

class Font;

// Points the font at its file, or at the built-in face when the base folder lacks the file.
void SetGameFontFile(Font* font, const char* fileName);
// "gui/menu/<size>_<face>": face 0 "fonts/CREABBB_.ttf", any other face 1 "fonts/ATWRITER.ttf".
Font* GetMenuFont(float size, int32_t face);
// "gui/chat/<size>", "fonts/ATWRITER.ttf".
Font* GetChatFont(float size);
// "gui/timer/<size>", "fonts/LCD2N___.ttf".
Font* GetTimerFont(float size);
// "gui/objcounter/<size>", "fonts/Cartoon_numbers.ttf".
Font* GetObjectiveCounterFont(float size);
// The text's width in the font's units; 0 without a font or text.
float MeasureMenuText(Font* font, const char* text);
// Draws the text with its top left at (x, y) in the current world transform; nothing without a
// font or text.
void DrawMenuText(Font* font, const char* text, float x, float y, const Vector4& colour);

} // namespace Keystone
