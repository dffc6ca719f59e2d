#include "game/frontend/MenuFont.h"

namespace Keystone
{

Font* GetMenuFont(int32_t, int32_t)
{
    return nullptr;
}

float MeasureMenuText(Font* font, const char* text)
{
    if (font == nullptr || text == nullptr)
        return 0.0f;
    return 0.0f;
}

void DrawMenuText(Font* font, const char* text, float, float, const Vector4&)
{
    if (font == nullptr || text == nullptr)
        return;
}

} // namespace Keystone
