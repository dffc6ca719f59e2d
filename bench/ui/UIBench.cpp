// Fonts. First use: 190 character codes (the printable ASCII and Latin-1 ranges) in four fonts of
// 12 to 48 pixels, opened and loaded through the FreeType font (rasterised, packed into the
// shared atlas pages), against FreeType alone opening the same face and rendering the same
// glyphs. The fonts are destroyed after each round (untimed), which frees their atlas areas.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <vector>

#include "bench/support/BenchSupport.h"
#include "engine/resources/CompressedBlock.h"
#include "ui/fonts/Font.h"
#include "ui/fonts/IFontFT.h"

namespace
{

using Keystone::IFontFT;

constexpr int32_t kSizes[4] = {12, 24, 36, 48};

std::vector<uint16_t> Codes()
{
    std::vector<uint16_t> codes;
    for (uint16_t c = 32; c < 127; ++c)
        codes.push_back(c);
    for (uint16_t c = 160; c < 255; ++c)
        codes.push_back(c);
    return codes; // 190
}

void FirstUse(benchmark::State& state)
{
    static IFontFT* prototype = []
    {
        auto* made = Keystone::PluginNode::MakePrototypeObject<IFontFT>();
        made->InitAtlas();
        return made;
    }();
    (void)prototype;
    const std::vector<uint16_t> codes = Codes();
    KeystoneBench::MeasurePair(
        state,
        [&]
        {
            std::vector<IFontFT*> fonts;
            const double start = KeystoneBench::ThreadSeconds();
            for (int32_t size : kSizes)
            {
                auto* font = Keystone::PluginNode::MakePrototypeObject<IFontFT>();
                font->LoadFromMemory(Keystone::FontManager::GetBuiltinFontBlock(),
                                     Keystone::FontManager::GetBuiltinFontBlockSize(), size, 0);
                for (uint16_t code : codes)
                    font->LoadGlyph(code);
                fonts.push_back(font);
            }
            const double spent = KeystoneBench::ThreadSeconds() - start;
            for (IFontFT* font : fonts)
                font->Delete();
            return spent;
        },
        [&]
        {
            // FreeType alone: the same face from the same compressed block, unpacked, and the same
            // glyphs rendered (the preloaded code 0 included).
            for (int32_t size : kSizes)
            {
                void* buffer = nullptr;
                uint32_t length = 0;
                Keystone::UncompressBlockAlloc(Keystone::FontManager::GetBuiltinFontBlock(),
                                               Keystone::FontManager::GetBuiltinFontBlockSize(), &buffer, &length);
                std::vector<uint8_t> copy(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
                Keystone::FreeBlockBuffer(buffer);
                FT_Library library = nullptr;
                FT_Face ftFace = nullptr;
                FT_Init_FreeType(&library);
                FT_New_Memory_Face(library, copy.data(), static_cast<FT_Long>(copy.size()), 0, &ftFace);
                FT_Set_Pixel_Sizes(ftFace, 0, static_cast<FT_UInt>(size));
                FT_Load_Glyph(ftFace, FT_Get_Char_Index(ftFace, 0), FT_LOAD_RENDER);
                for (uint16_t code : codes)
                {
                    FT_Load_Glyph(ftFace, FT_Get_Char_Index(ftFace, code), FT_LOAD_RENDER);
                    benchmark::DoNotOptimize(ftFace->glyph->bitmap.buffer);
                }
                FT_Done_Face(ftFace);
                FT_Done_FreeType(library);
            }
        });
}
BENCHMARK(FirstUse)->UseManualTime()->Repetitions(KeystoneBench::kMinRepetitions);

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv, {.counters = {{"first use of 190 codes in 4 fonts / FreeType alone", "FirstUse", "ratio", 1.3}}});
}
