// What the vector-UI tests share: a block font (every character a filled cell of half the size
// wide, the size high; capitals 0.7 of the size), a front end of the tests' own that hands out
// menu fonts, texts and textures, a delegate that records events, and a fixture with the font
// tree (file system, loader on the test thread, font manager with the block font).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/ShaderManager.h"
#include "tests/support/PluginTree.h"
#include "tests/support/VectorBuilder.h"
#include "tests/ui/fonts/FontTestSupport.h"
#include "ui/gui/FrontEnd.h"
#include "ui/vector/RenderContext2D.h"
#include "ui/vector/Resources.h"

namespace Keystone::Test
{

inline constexpr char kBlockFontData[] = "BLOCKFONT";

class BlockFont : public IFont
{
    KS_PLUGIN_CLASS(BlockFont, "BlockFont")
    KS_PROTOTYPE(BlockFont)

public:
    static constexpr float kCapHeight = 0.7f;

    const char* GetDescription() const override { return "IFontBlock"; }
    const char* GetFileFilter() const override { return ""; }
    bool CanLoadMemory(const void* block, std::size_t blockSize) override
    {
        return blockSize >= sizeof(kBlockFontData) && std::memcmp(block, kBlockFontData, sizeof(kBlockFontData)) == 0;
    }
    bool CanLoadFile(const char*) override { return false; }
    bool LoadFromMemory(const void*, std::size_t, int32_t size, int32_t) override
    {
        m_Size = size;
        return true;
    }
    bool LoadFromFile(const char*, int32_t, int32_t) override { return false; }
    int32_t Advance() const { return m_Size / 2; }
    void DrawText(const char* text, const Vector4& colour, const Vector2& position, bool fromTop) override
    {
        ImmediateRenderer* immediate = ImmediateRenderer::Get();
        if (immediate == nullptr)
            return;
        if (ShaderManager* shaders = ShaderManager::Get())
            shaders->SetupBasicPass(false, false, false);
        Renderer::Get()->SetTexture(0, nullptr);
        const float cap = float(m_Size) * kCapHeight;
        float x = position.x;
        float y = fromTop ? position.y : position.y - cap;
        immediate->Begin(PRIM_TRIANGLELIST);
        immediate->Color(colour);
        for (const char* c = text; *c != '\0'; ++c)
        {
            if (*c == '\n')
            {
                x = position.x;
                y += float(m_Size);
                continue;
            }
            if (*c != ' ')
            {
                const float w = float(Advance());
                const float corners[6][2] = {{x, y}, {x + w, y}, {x, y + cap}, {x, y + cap}, {x + w, y}, {x + w, y + cap}};
                for (const auto& p : corners)
                    immediate->Vertex3(p[0], p[1], 0.0f);
            }
            x += float(Advance());
        }
        immediate->End();
    }
    int32_t GetTextWidth(const char* text) override
    {
        int32_t widest = 0;
        int32_t count = 0;
        for (const char* c = text; *c != '\0'; ++c)
        {
            if (*c == '\n')
                count = 0;
            else
                ++count;
            widest = count > widest ? count : widest;
        }
        return widest * Advance();
    }
    std::string WrapText(const char* text, int32_t) override { return text; }
    float GetLineHeight() const override { return float(m_Size); }

private:
    int32_t m_Size = 10;
};

// The tests' front end: block fonts by size (face ignored), texts from a function, textures by name.
class TestFrontEnd : public IGUIFrontEnd
{
public:
    std::function<Font*(int32_t size)> fonts;
    std::function<std::string(const char* key)> texts;
    std::map<std::string, TextureResourceBase*> textures;
    std::vector<std::string> textureRequests;

    TestFrontEnd() { IGUIFrontEnd::Install(this); }
    ~TestFrontEnd() override { IGUIFrontEnd::Install(nullptr); }
    TestFrontEnd(const TestFrontEnd&) = delete;
    TestFrontEnd& operator=(const TestFrontEnd&) = delete;

    TextureResourceBase* GetGUITexture(const char* name) override
    {
        textureRequests.emplace_back(name);
        auto found = textures.find(name);
        return found != textures.end() ? found->second : nullptr;
    }
    Font* GetMenuFont(int32_t size, int32_t) override { return fonts ? fonts(size) : nullptr; }
    GUIBase* GetNavigationRoot() override { return nullptr; }
    std::string GetMenuText(const char* key) override { return texts ? texts(key) : std::string(key); }
};

struct SeenEvent
{
    Vec::DisplayObjectFL2* sender;
    int32_t code;
    float value; // the float a slider sends, else 0
};

class RecordingDelegate : public Vec::MenuDelegate
{
public:
    std::vector<SeenEvent> events;

    int32_t OnEvent(Vec::DisplayObjectFL2* sender, int32_t code, int32_t, void* data) override
    {
        const bool floatData = code == Vec::MENU_SLIDER_MOVING || code == Vec::MENU_SLIDER_STOPPED;
        events.push_back({sender, code, floatData && data != nullptr ? *static_cast<float*>(data) : 0.0f});
        return 0;
    }
    int Count(int32_t code) const
    {
        int n = 0;
        for (const SeenEvent& e : events)
            n += e.code == code ? 1 : 0;
        return n;
    }
};

// The API-free renderer noting the calls the context makes (the state setters record into the
// renderer's own state, read through GetState).
class RecordingRenderer : public Renderer
{
    KS_PLUGIN_CLASS(RecordingRenderer, "Renderer")

public:
    struct Draw
    {
        uint32_t indexCount;
        uint32_t startIndex;
        BaseTexture* texture;
        BlendMode blend;
    };
    std::vector<Draw> draws;
    std::vector<Matrix4> worldMatrices;

    void SetMatrix(int32_t type, const Matrix4& matrix) override
    {
        if (type == MATRIX_WORLD)
            worldMatrices.push_back(matrix);
    }
    void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t) override
    {
        draws.push_back({indexCount, startIndex, GetState().textures[0], GetState().blendMode});
    }
};

// A plugin tree holding the recording renderer (with the immediate renderer and shader manager
// the base makes).
class RecordingRendererFixture : public ::testing::Test
{
protected:
    std::optional<ScopedPluginTree> tree;
    RecordingRenderer* renderer = nullptr;

    void SetUp() override
    {
        Vec::RenderContext2D::Destroy();
        tree.emplace();
        tree->Create<Renderer>();
        renderer = tree->Create<RecordingRenderer>();
        tree->Start();
    }
    void TearDown() override
    {
        Vec::RenderContext2D::Destroy();
        tree.reset();
    }
    Vec::RenderContext2D& Context() { return *Vec::RenderContext2D::Instance(); }
};

// A fresh render context for each test, and the face table forgotten.
class VectorContextFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Vec::RenderContext2D::Destroy();
        Vec::ResetFaceTableForTests();
    }
    void TearDown() override { Vec::RenderContext2D::Destroy(); }
    Vec::RenderContext2D& Context() { return *Vec::RenderContext2D::Instance(); }
};

// The font tree with the block font; BlockFontOf(size) answers a loaded block font of that size.
class VectorFontFixture : public FontTreeFixture
{
protected:
    TestFrontEnd frontEnd;
    std::map<int32_t, Font*> blockFonts;

    void CreateMorePlugins() override { CreatePlugin<BlockFont>(fonts); }
    void SetUp() override
    {
        Vec::RenderContext2D::Destroy();
        Vec::ResetFaceTableForTests();
        FontTreeFixture::SetUp();
        frontEnd.fonts = [this](int32_t size) { return BlockFontOf(size); };
    }
    void TearDown() override
    {
        Vec::RenderContext2D::Destroy();
        FontTreeFixture::TearDown();
    }
    Font* BlockFontOf(int32_t size)
    {
        if (auto found = blockFonts.find(size); found != blockFonts.end())
            return found->second;
        Font* font = dynamic_cast<Font*>(fonts->CreateResource(ClassKeys::Font, ("block" + std::to_string(size)).c_str()));
        if (font == nullptr)
            return nullptr;
        font->SetMemoryData(kBlockFontData, sizeof(kBlockFontData));
        font->Set("Size", SValue::FromInt(size));
        blockFonts[size] = Loaded(font);
        return font;
    }
};

} // namespace Keystone::Test
