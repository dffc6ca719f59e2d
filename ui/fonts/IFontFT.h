// Keystone::IFontFT (class key "IFontFT"): the FreeType font implementation behind every
// Keystone::Font. It opens TrueType data, rasterises each character the first time it is needed
// and packs the glyph into the glyph atlas all FreeType fonts share: up to 16 pages of 512 x 512
// texels, each a CPU image, a packer over it and a dynamic texture "_int/fnts/<page>". Glyph
// texels are white with the coverage as alpha, so the vertex colour tints them. Text draws as one
// triangle-list batch per atlas page holding glyphs of the text.
//
// Threads: fonts open on loader threads and draw on the main thread; the atlas is changed only
// under its one recursive lock. A font's own glyph map is written by the thread using the font.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/fonts/Font.h"

// FreeType's handles, without its headers.
struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace Keystone
{

class ICriticalSection;

class IFontFT : public IFont
{
    KS_PLUGIN_CLASS(IFontFT, ClassKeys::IFontFT)
    KS_PROTOTYPE(IFontFT)

public:
    static constexpr int32_t kPageSize = 512;
    static constexpr int32_t kMaxPages = 16;
    static constexpr int32_t kPageSlots = 32;
    static constexpr int32_t kPageMargin = 4;
    // The characters every font rasterises when it opens (then code 0); '0' is not among them.
    static constexpr const char* kPreloadSet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456789abcdefghijklmnopqrstuvwxyz()[]{}.,;:?!-_+*=<>\"";

    struct Glyph
    {
        uint8_t page = 0;
        uint16_t x = 0, y = 0;
        uint16_t width = 0, height = 0;
        int16_t bearingX = 0;
        int16_t offsetY = 0; // minus the bitmap's top: the image starts this far below the baseline
        uint16_t advance = 0;
        float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    };

    IFontFT() = default;
    ~IFontFT() override;

    const char* GetDescription() const override { return "IFontFreeType"; }
    // Refills the textures of the atlas pages that changed (once a frame, through the font).
    void Update() override;

    void InitAtlas() override;
    void ReleaseAtlas() override;
    const char* GetFileFilter() const override { return "Font files(*.ttf)|*.ttf"; }
    bool CanLoadMemory(const void* block, std::size_t blockSize) override;
    bool CanLoadFile(const char* fileName) override;
    bool LoadFromMemory(const void* block, std::size_t blockSize, int32_t size, int32_t superSample) override;
    bool LoadFromFile(const char* fileName, int32_t size, int32_t superSample) override;
    void DrawText(const char* text, const Vector4& colour, const Vector2& position, bool fromTop) override;
    int32_t GetTextWidth(const char* text) override;
    std::string WrapText(const char* text, int32_t maxWidth) override;
    float GetLineHeight() const override { return m_LineHeight; }

    // Rasterises the character into the atlas unless this font has it already.
    void LoadGlyph(uint16_t code);
    // The glyph of the code; a code without one gets (and keeps) an all-zero record.
    const Glyph& GetGlyph(uint16_t code);
    bool HasGlyph(uint16_t code) const { return m_Glyphs.count(code) != 0; }
    bool IsOpen() const { return m_Face != nullptr; }
    float GetCapHeight() const { return m_CapHeight; }
    int32_t GetPixelSize() const { return m_PixelSize; }

    // The shared atlas, for tests and the benchmark.
    static int32_t GetAtlasPageCount();
    static int32_t GetAtlasFirstFreePage();
    static bool IsAtlasPageDirty(int32_t page);
    // Marks the page for a refill at the next Update (the benchmark's repeated uploads).
    static void MarkAtlasPageDirty(int32_t page);
    static bool IsAtlasInitialised();
    // The page's image (RGBA, 512 x 512), or null.
    static const uint8_t* GetAtlasPageTexels(int32_t page);
    // The atlas's lock, for checks of what the process holds.
    static const ICriticalSection& GetAtlasLock();
    // Every glyph rasterised so far is on the device: no page waits for its refill, and every
    // page's texture is up (one still on its way is put first in its queue).
    static bool IsAtlasOnDevice();

private:
    bool Open(std::vector<uint8_t> data, int32_t size, int32_t superSample);
    void Close();

    FT_LibraryRec_* m_Library = nullptr;
    FT_FaceRec_* m_Face = nullptr;
    std::vector<uint8_t> m_FontData; // FreeType reads the face from it in place
    int32_t m_PixelSize = 0;
    int32_t m_SuperSample = 0;
    float m_LineHeight = 0.0f;
    float m_CapHeight = 0.0f;
    bool m_OversizeLogged = false;
    bool m_PixelModeLogged = false;
    std::unordered_map<uint16_t, Glyph> m_Glyphs;
    // The glyphs of the 8-bit codes texts use, once looked up (the map's elements stay put).
    const Glyph* m_ByteGlyphs[256] = {};
};

} // namespace Keystone
