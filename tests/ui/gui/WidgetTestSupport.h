// Stand-ins the widget tests share: a font of 10-pixel blocks (every character a 10 x 10 square
// standing on the baseline, its draws recorded), a front end that answers with that font, a
// sound that counts its plays and a texture of a given size without device data.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "engine/audio/SoundManager.h"
#include "engine/kernel/Input.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/Texture.h"
#include "platform/window/WindowEvent.h"
#include "tests/engine/kernel/KernelTestAccess.h"
#include "ui/fonts/Font.h"
#include "ui/gui/FrontEnd.h"

namespace Keystone::Test
{

// Moves the input plugin's pointer (and sends the GUI its move), then ends the input frame. The
// window is taken large enough to hold any point the tests use.
inline void MovePointer(Input& input, int x, int y)
{
    Platform::WindowEvent e;
    e.type = Platform::WindowEventType::MouseMove;
    e.x = x;
    e.y = y;
    e.windowWidth = 4096;
    e.windowHeight = 4096;
    InputTestAccess::WindowHook(input, e);
    input.Update();
}

struct DrawnText
{
    std::string text;
    Vector4 colour;
    Vector2 position;
};

class BlockFont : public IFont
{
    KS_PLUGIN_CLASS(BlockFont, "BlockFont")
    KS_PROTOTYPE(BlockFont)

public:
    static constexpr char kMagic[] = "BLOCKFONT";
    static constexpr int32_t kCell = 10;
    static inline std::vector<DrawnText> s_Drawn;

    const char* GetFileFilter() const override { return ""; }
    bool CanLoadMemory(const void* block, std::size_t blockSize) override
    {
        return blockSize >= sizeof kMagic && std::memcmp(block, kMagic, sizeof kMagic) == 0;
    }
    bool CanLoadFile(const char*) override { return false; }
    bool LoadFromMemory(const void*, std::size_t, int32_t, int32_t) override { return true; }
    bool LoadFromFile(const char*, int32_t, int32_t) override { return false; }
    void DrawText(const char* text, const Vector4& colour, const Vector2& position, bool) override
    {
        s_Drawn.push_back({text, colour, position});
        ImmediateRenderer* immediate = ImmediateRenderer::Get();
        if (immediate == nullptr || Renderer::Get() == nullptr)
            return;
        if (ShaderManager* shaders = ShaderManager::Get())
            shaders->SetupBasicPass(false, false, false);
        Renderer::Get()->SetTexture(0, nullptr);
        immediate->Begin(PRIM_TRIANGLELIST);
        immediate->Color(colour);
        float x = position.x;
        float y = position.y;
        for (const char* c = text; *c != '\0'; ++c)
        {
            if (*c == '\n')
            {
                x = position.x;
                y += kCell;
                continue;
            }
            if (*c != ' ')
            {
                const float cell = kCell;
                const float corners[6][2] = {{x, y - cell}, {x + cell, y - cell}, {x, y},
                                             {x, y},        {x + cell, y - cell}, {x + cell, y}};
                for (const auto& p : corners)
                    immediate->Vertex3(p[0], p[1], 0.5f);
            }
            x += kCell;
        }
        immediate->End();
    }
    int32_t GetTextWidth(const char* text) override
    {
        int32_t widest = 0;
        int32_t line = 0;
        for (const char* c = text; *c != '\0'; ++c)
        {
            line = *c == '\n' ? 0 : line + 1;
            widest = line > widest ? line : widest;
        }
        return widest * kCell;
    }
    std::string WrapText(const char* text, int32_t) override { return text; }
    float GetLineHeight() const override { return kCell; }
};

// A font resource of the manager opened with the block font (no loader: opened in place).
inline Font* MakeBlockFont(FontManager& fonts, const char* name, int32_t size)
{
    auto* font = dynamic_cast<Font*>(fonts.CreateResource(ClassKeys::Font, name));
    if (font == nullptr)
        return nullptr;
    font->SetMemoryData(BlockFont::kMagic, sizeof BlockFont::kMagic);
    font->Set("Size", SValue::FromInt(size));
    font->onLoad();
    return font;
}

class TestFrontEnd : public IGUIFrontEnd
{
public:
    Font* menuFont = nullptr;
    GUIBase* root = nullptr;
    std::vector<int32_t> sizesAsked;

    Font* GetMenuFont(int32_t size, int32_t) override
    {
        sizesAsked.push_back(size);
        return menuFont;
    }
    GUIBase* GetNavigationRoot() override { return root; }
    // The widgets ask nothing of the vector UI's services.
    TextureResourceBase* GetGUITexture(const char*) override { return nullptr; }
    std::string GetMenuText(const char* key) override { return key; }
};

class CountingSound : public Sound
{
    KS_PLUGIN_CLASS(CountingSound, "CountingSound")
    KS_PROTOTYPE(CountingSound)

public:
    void Play(bool loop) override
    {
        ++plays;
        looped = looped || loop;
    }
    int plays = 0;
    bool looped = false;
};

// A texture of a size, ready, without device data.
class SizedTexture : public BaseTexture
{
public:
    SizedTexture(uint16_t width, uint16_t height)
    {
        m_Width = width;
        m_Height = height;
        m_Ready = true;
    }
    void MakeLoaded() override { ++loadRequests; }
    int loadRequests = 0;
};

} // namespace Keystone::Test
