// Fonts and the FreeType implementation: loading on use, the attributes, the built-in fonts,
// metrics (compared as relations, FreeType's versions differ in the last pixel), wrapping, the
// shared atlas filling, reuse and refusals, and fonts opening on other threads.

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/CompressedBlock.h"
#include "tests/support/LogCapture.h"
#include "tests/ui/fonts/FontTestSupport.h"

namespace Keystone::Test
{

namespace
{

// Texels of the atlas page with any coverage.
int LitTexels(int32_t page)
{
    // Each texel has four bytes and the last one holds the coverage, so the other three are not
    // looked at. The count takes in the glyphs of all fonts sharing the page. A page without
    // texels counts as 0.
    const uint8_t* texels = IFontFT::GetAtlasPageTexels(page);
    if (texels == nullptr)
        return 0;
    int lit = 0;
    for (int i = 0; i < IFontFT::kPageSize * IFontFT::kPageSize; ++i)
        lit += texels[i * 4 + 3] != 0 ? 1 : 0;
    return lit;
}

// The block goes in as the font manager holds it; LoadFromMemory takes compressed data, as
// OpenBytes below shows.
bool OpenBuiltin(IFontFT* font, int32_t size)
{
    return font->LoadFromMemory(FontManager::GetBuiltinFontBlock(), FontManager::GetBuiltinFontBlockSize(), size, 0);
}

// A bitmap font of 8 x 8 glyphs of the given bits a pixel: 'A' takes the rows, 'B' is blank.
std::string BitmapFont(int bits, const std::vector<std::string>& rows)
{
    // The text is a BDF font, which FreeType opens like any other. Each row is written in
    // hexadecimal and needs 2 * bits digits for its 8 pixels: "81" at 1 bit, "1B1B" at 2 bits. The
    // advance of 9 differs from the width of 8, so a mix-up of the two shows.
    std::string text = "STARTFONT 2.2\nFONT -test-grey-medium-r-normal--8-80-75-75-c-80-iso8859-1\n";
    text += "SIZE 8 75 75 " + std::to_string(bits) + "\nFONTBOUNDINGBOX 8 8 0 0\n";
    text += "STARTPROPERTIES 2\nFONT_ASCENT 8\nFONT_DESCENT 0\nENDPROPERTIES\nCHARS 1\n";
    text += "STARTCHAR A\nENCODING 65\nSWIDTH 500 0\nDWIDTH 9 0\nBBX 8 8 0 0\nBITMAP\n";
    for (const std::string& row : rows)
        text += row + "\n";
    return text + "ENDCHAR\nENDFONT\n";
}

// The compressed block is freed on return while callers go on using the font, so they rely on the
// font no longer needing it.
bool OpenBytes(IFontFT* font, const std::string& bytes, int32_t size)
{
    std::vector<uint8_t> block;
    return CompressBlock(bytes.data(), bytes.size(), 0, false, false, block) &&
           font->LoadFromMemory(block.data(), block.size(), size, 0);
}

// FreeType's own rendering of the code, turned into 8-bit coverage: each level scaled to 0..255.
std::vector<uint8_t> FreeTypeCoverage(const std::string& bytes, uint16_t code, uint32_t& width,
                                      uint32_t& rows)
{
    std::vector<uint8_t> coverage;
    // A separate library instance, so that the expected values do not pass through the font code
    // under test.
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return coverage;
    FT_Face face = nullptr;
    FT_Bitmap converted;
    // Initialised before anything can fail, because the release below runs on every path after
    // this point, even when no conversion took place.
    FT_Bitmap_Init(&converted);
    // The steps run in order and stop at the first that fails. The coverage then stays empty and
    // width and rows are left untouched, so callers set them to 0 beforehand.
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                           static_cast<FT_Long>(bytes.size()), 0, &face) == 0 &&
        FT_Load_Glyph(face, FT_Get_Char_Index(face, code), FT_LOAD_RENDER) == 0 &&
        FT_Bitmap_Convert(library, &face->glyph->bitmap, &converted, 1) == 0)
    {
        const FT_Bitmap& source = face->glyph->bitmap;
        // The conversion gives one byte a pixel but keeps the source's levels, so the highest
        // level depends on the packing. A 4-bit level of 7 becomes 7 * 255 / 15 = 119, and a set
        // mono pixel becomes 255.
        const int top = source.pixel_mode == FT_PIXEL_MODE_MONO    ? 1
                        : source.pixel_mode == FT_PIXEL_MODE_GRAY2 ? 3
                        : source.pixel_mode == FT_PIXEL_MODE_GRAY4 ? 15
                                                                   : 255;
        width = converted.width;
        rows = converted.rows;
        for (uint32_t j = 0; j < rows; ++j)
            for (uint32_t i = 0; i < width; ++i)
                coverage.push_back(
                    static_cast<uint8_t>(converted.buffer[j * converted.pitch + i] * 255 / top));
    }
    // The bitmap and the face go before the library they were made with.
    FT_Bitmap_Done(library, &converted);
    if (face != nullptr)
        FT_Done_Face(face);
    FT_Done_FreeType(library);
    return coverage;
}

} // namespace

class FontTest : public FontTreeFixture
{
};

TEST_F(FontTest, AnUnloadedFontDrawsNothingMeasuresZeroWrapsUnchangedAndStartsTheLoad)
{
    Font* font = MakeFont("ui/test", "fonts/DejaVuSans.ttf", 20);
    ASSERT_NE(font, nullptr);
    RunLoads(); // the setters' reloads
    // The font starts out loaded by its setters, so it is brought back to the unloaded state to
    // observe what a first use does.
    font->RequestUnload();
    RunLoads();
    ASSERT_EQ(font->GetLoadingState(), ILoadable::LS_NONE);
    // Measuring gives 0 at once instead of waiting; the load it asks for is carried out by the
    // later RunLoads.
    EXPECT_EQ(font->GetTextWidth("Hello"), 0);
    EXPECT_NE(font->GetLoadingState(), ILoadable::LS_NONE); // asked for
    // A width of 1 would break a loaded font's text at its letters, so the unchanged result shows
    // that no wrapping took place.
    EXPECT_EQ(font->WrapText("Hello world", 1), "Hello world");
    font->DrawText("Hello", Vector4{1, 1, 1, 1}, Vector2{0, 0}); // no implementation: nothing
    RunLoads();
    ASSERT_TRUE(font->IsLoaded());
    ASSERT_NE(font->GetImpl(), nullptr);
    EXPECT_GT(font->GetTextWidth("Hello"), 0);
    EXPECT_FLOAT_EQ(font->GetLineHeight(), 20.0f);
}

TEST_F(FontTest, SuperSampleIsClampedAndSizeStoredAsGiven)
{
    Font* font = MakeFont("ui/ss", "fonts/DejaVuSans.ttf", 14);
    struct Case
    {
        int32_t written;
        int32_t read;
    };
    // Written values are limited to 0 to 2: 7 reads back as 2 and -1 as 0, while 1 and 2 come
    // through unchanged.
    for (const Case& c : {Case{7, 2}, Case{-1, 0}, Case{1, 1}, Case{2, 2}})
    {
        font->Set("SuperSample", SValue::FromInt(c.written));
        EXPECT_EQ(font->Get("SuperSample").ToInt(), c.read) << c.written;
    }
    // Size has no such limit on the attribute; a size that cannot be used is refused only when the
    // font data is opened.
    font->Set("Size", SValue::FromInt(-3));
    EXPECT_EQ(font->Get("Size").ToInt(), -3);
    EXPECT_EQ(Font().GetFontSize(), 14);
}

TEST_F(FontTest, AMissingTtfGetsAnImplementationThatMeasuresZeroAndOtherNamesGetNone)
{
    struct Case
    {
        const char* file;
        bool implementation;
    };
    // The ending decides whether there is an implementation, not whether the file exists: ".ttf"
    // and ".TTF" get one, the mixed-case ".Ttf" and ".otf" do not. Either way the font measures 0.
    for (const Case& c : {Case{"fonts/missing.ttf", true}, Case{"fonts/MISSING.TTF", true}, Case{"fonts/Mono.Ttf", false},
                          Case{"fonts/Mono.otf", false}})
    {
        Font* font = Loaded(MakeFont(c.file, c.file, 14));
        EXPECT_EQ(font->GetImpl() != nullptr, c.implementation) << c.file;
        EXPECT_EQ(font->GetTextWidth("ABC"), 0) << c.file;
        EXPECT_EQ(font->WrapText("ABC", 1), "ABC") << c.file; // blank glyphs: no breaks
    }
}

TEST_F(FontTest, BuiltinFontsExistWithTheirSizesAndAreNotStored)
{
    // Names and sizes are parallel arrays, so entry i of one belongs to entry i of the other.
    for (int i = 0; i < 3; ++i)
    {
        Font* font = fonts->FindFont(FontManager::kBuiltinNames[i]);
        ASSERT_NE(font, nullptr) << FontManager::kBuiltinNames[i];
        EXPECT_FALSE(font->IsStoreable());
        EXPECT_EQ(font->GetFontSize(), FontManager::kBuiltinSizes[i]);
        EXPECT_TRUE(font->GetFileName().IsEmpty());
    }
    RunLoads();
    Font* big = fonts->FindFont("internal/font14");
    Font* small = fonts->FindFont("internal/font8");
    ASSERT_TRUE(big->IsLoaded());
    // Compared with each other and not with fixed widths, since the exact pixels depend on the
    // FreeType version.
    EXPECT_GT(big->GetTextWidth("WWWW"), small->GetTextWidth("WWWW"));
    ASSERT_EQ(fonts->GetImplementations().size(), 1u);
    EXPECT_TRUE(IFontFT::IsAtlasInitialised());
}

TEST_F(FontTest, ReloadingAFontFreesTheAreasOfItsOldGlyphs)
{
    Font* font = Loaded(MakeFont("ui/reload", "fonts/DejaVuSans.ttf", 30));
    // The built-in fonts share the page; count everything lit once all have loaded.
    RunLoads();
    const int before = LitTexels(0);
    ASSERT_GT(before, 0);
    // Writing the same size still reloads the font, so the same glyphs are drawn again. Had the
    // old areas kept their texels, the count would go up.
    font->Set("Size", SValue::FromInt(30));
    Loaded(font);
    EXPECT_EQ(LitTexels(0), before);
    EXPECT_EQ(IFontFT::GetAtlasPageCount(), 1);
}

TEST_F(FontTest, UpdateRefillsDirtyPagesOnce)
{
    Font* font = Loaded(MakeFont("ui/dirty", "fonts/Mono.ttf", 16));
    // Loading has drawn glyphs into the page, so this first update clears its mark before the new
    // glyph is tried.
    font->Update();
    EXPECT_FALSE(IFontFT::IsAtlasPageDirty(0));
    // The digit zero is not made when a font opens, so measuring it is a sure way to draw into the
    // page.
    font->GetTextWidth("0"); // a new glyph
    EXPECT_TRUE(IFontFT::IsAtlasPageDirty(0));
    font->Update();
    EXPECT_FALSE(IFontFT::IsAtlasPageDirty(0));
}

// ---- The FreeType implementation ---------------------------------------------------------------

class FreeTypeTest : public FontTreeFixture
{
};

TEST_F(FreeTypeTest, TwoCharactersMeasureTheFirstsAdvanceAndTheSecondsInk)
{
    OwnedFont font;
    ASSERT_TRUE(OpenBuiltin(font.font, 24));
    const IFontFT::Glyph a = font->GetGlyph('A');
    const IFontFT::Glyph b = font->GetGlyph('B');
    ASSERT_GT(a.advance, 0);
    ASSERT_GT(b.width, 0);
    // All characters but the last count with their advance. The last counts up to the end of its
    // ink, which is its bearing plus its width.
    EXPECT_EQ(font->GetTextWidth("AB"), a.advance + b.bearingX + b.width);
    EXPECT_EQ(font->GetTextWidth(""), 0);
    // Two lines: the wider one.
    const int32_t wide = font->GetTextWidth("ABAB");
    EXPECT_EQ(font->GetTextWidth("AB\nABAB"), wide);
    EXPECT_EQ(font->GetTextWidth("ABAB\nA"), 3 * a.advance + b.advance);
    EXPECT_EQ(font->GetLineHeight(), 24.0f);
    // Loose limits around the cap height, which may differ by a pixel between FreeType versions.
    EXPECT_GT(font->GetCapHeight(), 10.0f);
    EXPECT_LT(font->GetCapHeight(), 24.0f);
}

TEST_F(FreeTypeTest, TheDigitZeroIsRasterisedOnFirstUse)
{
    OwnedFont font;
    ASSERT_TRUE(OpenBuiltin(font.font, 14));
    EXPECT_TRUE(font->HasGlyph('9'));
    // This is character code 0, not the digit. Opening makes a glyph for it and for '9' but not
    // for '0', which is added by the first measurement.
    EXPECT_TRUE(font->HasGlyph(0));
    EXPECT_FALSE(font->HasGlyph('0'));
    EXPECT_GT(font->GetTextWidth("0"), 0);
    EXPECT_TRUE(font->HasGlyph('0'));
    EXPECT_GT(font->GetGlyph('0').width, 0);
}

TEST_F(FreeTypeTest, BitmapGlyphsOfEveryPackingReachTheAtlasWithFreeTypesCoverage)
{
    struct Case
    {
        int bits;
        std::vector<std::string> rows; // 8 pixels a row
    };
    const Case cases[] = {
        {1, {"81", "C3", "E7", "FF", "00", "AA", "55", "18"}},
        {2, {"1B1B", "E4E4", "FFFF", "0000", "5555", "AAAA", "1B1B", "E4E4"}},
        {4, {"01234567", "89ABCDEF", "FEDCBA98", "76543210", "F0F0F0F0", "0F0F0F0F", "FFFFFFFF", "11111111"}},
        {8,
         {"00204060FF80A0C0", "0102030405060708", "FFFFFFFFFFFFFFFF", "0000000000000000", "10101010F0F0F0F0",
          "8080808080808080", "00FF00FF00FF00FF", "7F7F7F7F7F7F7F7F"}},
    };
    // Each case goes through both paths, FreeType directly and the font with its atlas, and the
    // two are then compared pixel by pixel.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bits);
        const std::string bytes = BitmapFont(c.bits, c.rows);
        uint32_t width = 0;
        uint32_t rows = 0;
        const std::vector<uint8_t> expected = FreeTypeCoverage(bytes, 'A', width, rows);
        // Also catches a failure in FreeTypeCoverage, which would leave both sizes at 0.
        ASSERT_EQ(width, 8u);
        ASSERT_EQ(rows, 8u);
        OwnedFont font;
        ASSERT_TRUE(OpenBytes(font.font, bytes, 8));
        const IFontFT::Glyph glyph = font->GetGlyph('A');
        ASSERT_EQ(glyph.width, 8);
        ASSERT_EQ(glyph.height, 8);
        EXPECT_EQ(glyph.advance, 9);
        const uint8_t* texels = IFontFT::GetAtlasPageTexels(glyph.page);
        ASSERT_NE(texels, nullptr);
        for (uint32_t j = 0; j < rows; ++j)
            for (uint32_t i = 0; i < width; ++i)
            {
                // The glyph's corner on the page plus the pixel within the glyph, counted in rows
                // of kPageSize texels of four bytes.
                const std::size_t at =
                    (static_cast<std::size_t>(glyph.y + j) * IFontFT::kPageSize + glyph.x + i) * 4;
                ASSERT_EQ(texels[at + 3], expected[j * width + i]) << "pixel " << i << "," << j;
                // The colour byte is full even where the coverage is 0; only the last byte carries
                // the glyph's shape.
                ASSERT_EQ(texels[at], 255);
            }
    }
}

TEST_F(FreeTypeTest, ABitmapGlyphWithABoxAndNoRowsIsStoredEmptyWithItsAdvance)
{
    // FreeType answers such a glyph with a width, rows and no pixels at all.
    const std::string bytes = "STARTFONT 2.1\nFONT x\nSIZE 8 75 75\nFONTBOUNDINGBOX 4 4 0 0\nCHARS 1\n"
                              "STARTCHAR A\nENCODING 65\nBBX 4 4 0 0\nENDCHAR\nENDFONT\n";
    // The glyph has a 4 x 4 box but no BITMAP section, and no DWIDTH line either.
    OwnedFont font;
    ASSERT_TRUE(OpenBytes(font.font, bytes, 8));
    EXPECT_TRUE(font->HasGlyph('A'));
    EXPECT_EQ(font->GetGlyph('A').width, 0);
    EXPECT_EQ(font->GetGlyph('A').height, 0);
    EXPECT_EQ(font->GetGlyph('A').advance, 4);
    // The first 'A' adds its advance of 4 and the second only its ink, which is empty, so the
    // total is 4.
    EXPECT_EQ(font->GetTextWidth("AA"), 4);
}

TEST_F(FreeTypeTest, WrappingBreaksBetweenCharactersAndAddsNoneAtALineFeed)
{
    OwnedFont font;
    ASSERT_TRUE(OpenBuiltin(font.font, 20));
    const IFontFT::Glyph a = font->GetGlyph('A');
    // Exactly the measured width of "AA": one advance and then the ink of the second letter. A
    // line that just fits stays whole, and a third 'A' goes to the next line.
    const int32_t twoLetters = a.advance + a.bearingX + a.width;
    EXPECT_EQ(font->WrapText("AAAA", twoLetters), "AA\nAA");
    // A line feed already in the text starts the count afresh, so the second "AA" fits and gets no
    // extra break.
    EXPECT_EQ(font->WrapText("AA\nAA", twoLetters), "AA\nAA");
    EXPECT_EQ(font->WrapText("A", 0), "\nA"); // wider than the width: a line of its own
    EXPECT_EQ(font->WrapText("", 10), "");
}

TEST_F(FreeTypeTest, WrappingALongTextKeepsEveryCharacter)
{
    OwnedFont font;
    ASSERT_TRUE(OpenBuiltin(font.font, 10));
    // The chat wraps fifty joined lines, peers' among them: no fixed-size result.
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "Player " + std::to_string(i) + ": a line of chat that runs on and on and on, and on again past the edge\n";
    // Makes sure the sample is longer than 4,096 bytes, so a result cut off at that length would
    // be noticed.
    ASSERT_GT(text.size(), 4096u);
    const std::string wrapped = font->WrapText(text.c_str(), 120);
    // With the line feeds taken out of both, the texts must be equal: wrapping may add breaks but
    // must not lose, repeat or reorder characters.
    std::string without;
    for (char c : wrapped)
        if (c != '\n')
            without += c;
    std::string expected;
    for (char c : text)
        if (c != '\n')
            expected += c;
    EXPECT_EQ(without, expected);
    // Shows that breaks were in fact added; an unchanged text would pass the comparison above.
    EXPECT_GT(wrapped.size(), text.size());
}

TEST_F(FreeTypeTest, AGlyphLargerThanAPageIsNotStoredMakesNoPageAndIsLoggedOnce)
{
    // Declared ahead of the font so that messages written while it opens are counted too.
    LogCapture log;
    OwnedFont font;
    ASSERT_TRUE(OpenBuiltin(font.font, 1200));
    // The glyph is left blank and also without an advance, so it takes no room in a line, although
    // opening succeeded.
    EXPECT_EQ(font->GetGlyph('M').width, 0);
    EXPECT_EQ(font->GetGlyph('M').advance, 0);
    // The cap height is still reported for letters that could not be stored.
    EXPECT_GT(font->GetCapHeight(), 508.0f);
    EXPECT_EQ(log.Count("larger than an atlas page"), 1);
    // Small marks ('.', '-', '_') still fit: pages are made for those only, and room is left.
    EXPECT_LT(IFontFT::GetAtlasPageCount(), IFontFT::kMaxPages / 2);
    EXPECT_GT(font->GetGlyph('.').width, 0);
    // The refused glyphs must not have used up the shared atlas: another font still finds room.
    OwnedFont small;
    ASSERT_TRUE(OpenBuiltin(small.font, 14));
    EXPECT_GT(small->GetGlyph('M').width, 0);
}

TEST_F(FreeTypeTest, AnOutOfRangeSizeOrDataFreeTypeRefusesLeavesTheFontBlank)
{
    // Sizes of zero, below zero and far too large are refused on opening. The font object stays
    // usable afterwards: it measures 0 and returns text unwrapped even at width 0.
    for (int32_t size : {0, -5, 100000})
    {
        OwnedFont font;
        EXPECT_FALSE(OpenBuiltin(font.font, size)) << size;
        EXPECT_EQ(font->GetTextWidth("AB"), 0);
        EXPECT_EQ(font->WrapText("AB", 0), "AB");
    }
    std::vector<uint8_t> block;
    // The junk is compressed properly, so the block itself unpacks and it is FreeType that turns
    // the contents down.
    const std::string junk(4000, 'x');
    ASSERT_TRUE(CompressBlock(junk.data(), junk.size(), 6, false, false, block));
    OwnedFont font;
    EXPECT_FALSE(font->CanLoadMemory(block.data(), block.size()));
    EXPECT_FALSE(font->LoadFromMemory(block.data(), block.size(), 14, 0));
    EXPECT_FALSE(font->IsOpen());
    EXPECT_EQ(font->GetTextWidth("AB"), 0);
    EXPECT_TRUE(font->CanLoadMemory(FontManager::GetBuiltinFontBlock(), FontManager::GetBuiltinFontBlockSize()));
    EXPECT_STREQ(font->GetFileFilter(), "Font files(*.ttf)|*.ttf");
}

TEST_F(FreeTypeTest, FullPagesGiveBlankGlyphsAndFreedAreasAreReusedFromTheLowestPage)
{
    OwnedFont big;
    // Large glyphs fill several pages, which puts the first page with room well beyond page 0 for
    // the small font that follows.
    ASSERT_TRUE(OpenBuiltin(big.font, 200));
    const int32_t bigPages = IFontFT::GetAtlasPageCount();
    ASSERT_GT(bigPages, 2);
    OwnedFont small;
    ASSERT_TRUE(OpenBuiltin(small.font, 12));
    EXPECT_GE(small->GetGlyph('A').page, bigPages - 1); // from the first free page on
    // Frees the big font's areas. The search for room goes back to page 0, and the next font
    // opened has to land there.
    big.Reset();
    EXPECT_EQ(IFontFT::GetAtlasFirstFreePage(), 0);
    OwnedFont again;
    ASSERT_TRUE(OpenBuiltin(again.font, 12));
    EXPECT_EQ(again->GetGlyph('A').page, 0);

    // Fill all sixteen pages: later glyphs are blank and stay blank.
    std::vector<std::unique_ptr<OwnedFont>> fillers;
    // The fonts are kept in the vector so that their areas stay taken. The limit of 12 ends the
    // loop if the page count stops growing, and the assertion after it then reports the failure.
    for (int i = 0; i < 12 && IFontFT::GetAtlasPageCount() < IFontFT::kMaxPages; ++i)
    {
        fillers.push_back(std::make_unique<OwnedFont>());
        ASSERT_TRUE(OpenBuiltin(fillers.back()->font, 200 + i));
    }
    ASSERT_EQ(IFontFT::GetAtlasPageCount(), IFontFT::kMaxPages);
    OwnedFont late;
    ASSERT_TRUE(OpenBuiltin(late.font, 300));
    const IFontFT::Glyph w = late->GetGlyph('W');
    EXPECT_EQ(w.width, 0);
    EXPECT_EQ(w.advance, 0);
    fillers.clear(); // room again, but this font's 'W' stays blank
    // A glyph that found no room is remembered as blank and is not tried again once room returns.
    EXPECT_EQ(late->GetTextWidth("W"), 0);
    EXPECT_EQ(IFontFT::GetAtlasPageCount(), IFontFT::kMaxPages); // pages are never removed
}

TEST_F(FreeTypeTest, FontsOpenOnOtherThreadsWhileOneMeasuresAndUpdates)
{
    OwnedFont shown;
    ASSERT_TRUE(OpenBuiltin(shown.font, 14));
    std::atomic<bool> stop{false};
    std::vector<std::thread> loaders;
    std::atomic<int> opened{0};
    // Three threads open four fonts each, 12 in all, with sizes 10 to 21 and no size used twice. t
    // is captured by value because the loop goes on changing it while the threads run.
    for (int t = 0; t < 3; ++t)
        loaders.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 4; ++i)
                {
                    // Each font is made, measured and deleted on its own thread; what the threads
                    // share with the main one is the atlas.
                    IFontFT* font = PluginNode::MakePrototypeObject<IFontFT>();
                    if (OpenBuiltin(font, 10 + t * 4 + i))
                        ++opened;
                    font->GetTextWidth("0123456789");
                    font->Delete();
                }
            });
    int frames = 0;
    // The frame limit ends the loop if some font never opens, so a failure shows in the final
    // count and does not hang the run.
    while (opened.load() < 12 && frames < 100000)
    {
        shown->GetTextWidth("Frame 0 of the test");
        shown->Update();
        ++frames;
    }
    // A font is counted before it is measured and deleted, so threads may still be working when
    // the loop ends. They use locals by reference and must finish before the function returns.
    for (std::thread& thread : loaders)
        thread.join();
    stop = true;
    EXPECT_EQ(opened.load(), 12);
}

class LowMemoryFontTest : public FontTreeFixture
{
protected:
    Application* application = nullptr;
    // The low memory profile is a setting of Application, so that plugin is added to the tree for
    // the test to switch it.
    void CreateMorePlugins() override { application = CreatePlugin<Application>(root); }
};

TEST_F(LowMemoryFontTest, WithTheLowMemoryProfileNoPageIsMadeAndGlyphsStayBlank)
{
    // The built-in fonts may have made pages before the profile was set; a font opened after it
    // finds no room there for a large face and may make no page of its own.
    application->SetLowMemoryProfile(true);
    const int32_t pages = IFontFT::GetAtlasPageCount();
    OwnedFont font;
    // Opening still succeeds under the profile; the shortage shows only in the glyphs.
    ASSERT_TRUE(OpenBuiltin(font.font, 300));
    EXPECT_EQ(IFontFT::GetAtlasPageCount(), pages);
    EXPECT_EQ(font->GetGlyph('W').width, 0);
    // Lifting the profile must not bring back glyphs that were already stored as blank.
    application->SetLowMemoryProfile(false);
    EXPECT_EQ(font->GetTextWidth("W"), 0); // blank for the life of the font
    EXPECT_EQ(font->GetGlyph('W').advance, 0);
}

namespace
{

// Stands for a loader thread that finishes opening a font while the loader drains its queue at
// shutdown: its onPreUninit comes after the managers' (which delete their resources) and before
// the loader's (which stops the threads).
class LateFontOpening : public PluginNode
{
    KS_PLUGIN_CLASS(LateFontOpening, "LateFontOpening")

public:
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    // The priority is what places this plugin's onPreUninit between those of the managers and the
    // loader; another value would open the font at a different point of the shutdown.
    void onCreate() override { SetUpdatePriority(kPriorityFileSystem + 1); }
    void onPreUninit() override
    {
        font = PluginNode::MakePrototypeObject<IFontFT>();
        opened = OpenBuiltin(font, 16);
        // Noted here because the atlas gives up its pages later in the shutdown, before the test
        // can look at them.
        pages = IFontFT::GetAtlasPageCount();
    }
    // Made here but deleted by the test, after the tree has been shut down.
    IFontFT* font = nullptr;
    bool opened = false;
    int32_t pages = 0;
};

class FontShutdownTest : public FontTreeFixture
{
protected:
    void CreateMorePlugins() override
    {
        // Gives the atlas pages real textures, so that one left behind can be found among the live
        // nodes.
        CreatePlugin<TextureManager>(root);
        late = CreatePlugin<LateFontOpening>(root);
    }
    LateFontOpening* late = nullptr;
};

int LiveAtlasTextures()
{
    int count = 0;
    for (PluginNode* node : PluginNode::GetLiveNodes())
        count += std::strncmp(node->GetName().c_str(), "_int/fnts/", 10) == 0 ? 1 : 0;
    return count;
}

} // namespace

TEST_F(FontShutdownTest, AnAtlasPageMadeAfterTheTexturesWereDeletedLeavesNoTextureBehind)
{
    // The glyphs of a font whose load ends during the shutdown drain make atlas pages after the
    // texture manager has deleted its textures; the atlas lets go of its pages from the font
    // manager's onUninit, and nothing may outlive that.
    root->onPreUninit();
    root->onUninit();
    root->onAllPluginsUninit();
    // Without an opened font and at least one page made late, the count of 0 below would prove
    // nothing.
    ASSERT_TRUE(late->opened);
    EXPECT_GT(late->pages, 0);
    EXPECT_EQ(LiveAtlasTextures(), 0);
    // The font is reached through late, a plugin in the root's tree, so it is deleted before the
    // root. Clearing the pointer afterwards keeps the fixture from using the deleted root.
    late->font->Delete();
    root->Delete();
    root = nullptr;
}

} // namespace Keystone::Test
