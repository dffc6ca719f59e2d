/*
 * Hands out the front end's fonts and wraps the measuring and drawing of text. Each getter cuts
 * the size to whole pixels, builds a name from it and passes both to one helper, which asks the
 * font manager for that name first and creates the font only on a miss. The manager's lookup is
 * the only cache here, so equal names give the same font.
 */
#include "game/frontend/MenuFont.h"

#include "engine/kernel/Format.h"
#include "engine/resources/FileSystem.h"
#include "ui/fonts/Font.h"

namespace Keystone
{

namespace
{

// File and size count only on the first call for a name; later calls return the font as found.
// Null when there is no font manager or it makes no font.
Font* GameFont(const String& name, const char* fileName, int32_t size)
{
    FontManager* fonts = FontManager::Get();
    if (fonts == nullptr)
        return nullptr;
    if (Font* font = fonts->FindFont(name.c_str()))
        return font;
    auto* font = dynamic_cast<Font*>(fonts->CreateResource(ClassKeys::Font, name.c_str()));
    if (font == nullptr)
        return nullptr;
    SetGameFontFile(font, fileName);
    font->Set("Size", SValue::FromInt(size));
    font->SetStoreable(false);
    if (font->GetLoadingState() == ILoadable::LS_NONE)
        font->RequestLoad();
    font->SetIdleTime(0.0f);
    font->SetKeepLoaded(true);
    return font;
}

// The cast cuts towards zero: 21.9 becomes 21 and shares the font of 21.0.
int32_t WholeSize(float size)
{
    return static_cast<int32_t>(size);
}

} // namespace

void SetGameFontFile(Font* font, const char* fileName)
{
    // A face whose file the base folder lacks draws in the built-in face rather than not at all.
    FileSystem* files = FileSystem::Get();
    // Without a file system nothing can be checked, so the file name is set as given.
    if (files != nullptr && !files->Exists(fileName))
        font->SetMemoryData(FontManager::GetBuiltinFontBlock(), FontManager::GetBuiltinFontBlockSize());
    else
        font->Set("FileName", SValue::FromString(fileName));
}

Font* GetMenuFont(float size, int32_t face)
{
    const int32_t whole = WholeSize(size);
    const int32_t f = face == 0 ? 0 : 1;
    return GameFont(Format("gui/menu/%i_%i", whole, f), f == 0 ? "fonts/CREABBB_.ttf" : "fonts/ATWRITER.ttf", whole);
}

Font* GetChatFont(float size)
{
    const int32_t whole = WholeSize(size);
    return GameFont(Format("gui/chat/%i", whole), "fonts/ATWRITER.ttf", whole);
}

Font* GetTimerFont(float size)
{
    const int32_t whole = WholeSize(size);
    return GameFont(Format("gui/timer/%i", whole), "fonts/LCD2N___.ttf", whole);
}

Font* GetObjectiveCounterFont(float size)
{
    const int32_t whole = WholeSize(size);
    return GameFont(Format("gui/objcounter/%i", whole), "fonts/Cartoon_numbers.ttf", whole);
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
