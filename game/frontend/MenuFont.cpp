#include "game/frontend/MenuFont.h"

#include "ui/fonts/Font.h"

namespace Keystone
{

Font* GetMenuFont(int32_t size, int32_t)
{
    FontManager* fonts = FontManager::Get();
    if (fonts == nullptr)
        return nullptr;
    // The built-in faces stand in for the menu's own font files: the nearest size at or below
    // the one asked for, the smallest below that.
    const char* name = size >= 14 ? "internal/font14" : size >= 10 ? "internal/font10" : "internal/font8";
    return fonts->FindFont(name);
}

float MeasureMenuText(Font* font, const char* text)
{
    if (font == nullptr || text == nullptr || *text == '\0')
        return 0.0f;
    return static_cast<float>(font->GetTextWidth(text));
}

void DrawMenuText(Font* font, const char* text, float x, float y, const Vector4& colour)
{
    if (font == nullptr || text == nullptr || *text == '\0')
        return;
    font->DrawText(text, colour, Vector2{x, y}, true);
}

} // namespace Keystone
