/*
 * Opens font data with FreeType, turns characters into bitmaps on first use, and lays texts out as
 * textured quads. Open starts a face and preloads a set of characters. LoadGlyph then carries each
 * one through measuring, rendering, finding room on a page and blitting, and records the result in
 * the font's own glyph map. The pages, their dirty flags and the lock belong to one atlas shared
 * by the fonts, so a new glyph reaches the device only when Update next copies its page to the
 * texture. Measuring, wrapping and drawing call LoadGlyph before GetGlyph, and that order matters
 * because GetGlyph stores an empty record for a code it does not find. InitAtlas must run before
 * glyphs with ink can be placed.
 */
#include "ui/fonts/IFontFT.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/kernel/Application.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/image/ImageBlitter.h"
#include "engine/render/image/TextureImage.h"
#include "engine/render/texture/DynamicTextures.h"
#include "engine/resources/CompressedBlock.h"
#include "engine/resources/File.h"
#include "engine/resources/FileSystem.h"
#include "ui/fonts/detail/FontAtlas.h"
#include "ui/fonts/detail/GlyphPixels.h"

namespace Keystone
{

namespace Detail
{

FontAtlas& GetFontAtlas()
{
    // Allocated once and never deleted, so a font destroyed late in the program's exit still finds
    // the atlas and its lock.
    static FontAtlas* atlas = new FontAtlas();
    return *atlas;
}

// Finds room for a glyph plus its margin in three steps: an existing shelf, a new shelf below the
// last one, then gaps left by destroyed fonts. With margin 4, a 20 x 30 glyph needs 24 x 34. On an
// empty page it opens a shelf of height 34 at y 0, returns (0, 0), and leaves that shelf's next x
// at 24 and the next shelf's y at 34.
bool AllocateOnPage(FontAtlasPage& page, uint32_t width, uint32_t height, uint32_t margin, uint32_t pageSize,
                    uint32_t& x, uint32_t& y)
{
    if (page.packer == nullptr)
        return false;
    const uint32_t needX = width + margin;
    const uint32_t needY = height + margin;
    for (FontAtlasShelf& shelf : page.shelves)
    {
        if (needY > shelf.height || shelf.x + needX > pageSize)
            continue;
        // The gap search below places glyphs without moving any shelf cursor, so space ahead of a
        // cursor may already be occupied and has to be checked with the packer.
        if (!page.packer->IsAreaFree(shelf.x, shelf.y, needX, needY))
            continue;
        x = shelf.x;
        y = shelf.y;
        shelf.x = static_cast<uint16_t>(shelf.x + needX);
        return true;
    }
    if (page.nextShelfY + needY <= pageSize && needX <= pageSize &&
        page.packer->IsAreaFree(0, page.nextShelfY, needX, needY))
    {
        FontAtlasShelf shelf;
        shelf.y = page.nextShelfY;
        shelf.height = static_cast<uint16_t>(needY);
        shelf.x = static_cast<uint16_t>(needX);
        page.shelves.push_back(shelf);
        page.nextShelfY = static_cast<uint16_t>(page.nextShelfY + needY);
        x = 0;
        y = shelf.y;
        return true;
    }
    // Room left by destroyed fonts: the packer's first-fit search over the whole page.
    if (page.hasFreedAreas && page.packer->FindSpace(width, height))
    {
        // The search is given the bare glyph size, because CreatePage sets the margin as the
        // packer's own padding.
        x = page.packer->GetFoundX();
        y = page.packer->GetFoundY();
        return true;
    }
    return false;
}

} // namespace Detail

namespace
{

using Detail::FontAtlas;
using Detail::FontAtlasPage;
using Detail::GetFontAtlas;

// Pixel sizes a face is rasterised at; beyond them no glyph could fit a page anyway, and FreeType
// would be asked for bitmaps of any size a definition names.
constexpr int32_t kMinPixelSize = 1;
constexpr int32_t kMaxPixelSize = 2048;
// How long a font being destroyed waits for the atlas before leaving its areas taken.
constexpr uint32_t kReleaseLockWaitMs = 10;

// Holds the lock for a scope when it comes within the time.
class [[nodiscard]] TimedLockGuard
{
public:
    TimedLockGuard(ICriticalSection& lock, uint32_t milliseconds) : m_Lock(lock), m_Held(lock.TryLock(milliseconds)) {}
    ~TimedLockGuard()
    {
        // Unlocking without having got the lock would break the lock count of whichever thread
        // holds it.
        if (m_Held)
            m_Lock.Unlock();
    }
    // A copy would release the same lock a second time.
    TimedLockGuard(const TimedLockGuard&) = delete;
    TimedLockGuard& operator=(const TimedLockGuard&) = delete;
    bool OwnsLock() const { return m_Held; }

private:
    ICriticalSection& m_Lock;
    bool m_Held;
};

// Without an application object the answer is no, so pages may still be added.
bool IsLowMemory()
{
    Application* application = Application::GetInstance();
    return application != nullptr && application->IsLowMemoryProfile();
}

// A page's device copy made again (a device reset) is refilled from the page at the next update,
// as after any change of the page.
class PageRestoreListener : public IDynamicTextureListener
{
public:
    void OnTextureRestored(DynamicTexture* texture) override
    {
        FontAtlas& atlas = GetFontAtlas();
        ScopedLock guard(atlas.lock);
        for (int32_t i = 0; i < atlas.pageCount; ++i)
            if (atlas.pages[i].texture == texture)
                atlas.dirty[i] = true;
    }
};

PageRestoreListener& GetPageRestoreListener()
{
    // The listener has no state of its own, so one instance serves all pages. It finds the page by
    // comparing texture pointers.
    static PageRestoreListener listener;
    return listener;
}

// Makes page n of the atlas (under the atlas lock): a cleared image, its packer and its texture.
bool CreatePage(FontAtlas& atlas, int32_t n)
{
    FontAtlasPage& page = atlas.pages[n];
    const std::string name = Format("_int/fnts/%i", n);
    TextureManager* textures = TextureManager::Get();
    DynamicTexture* texture = nullptr;
    // Without a texture manager the page is still made, with an image and a packer only. Update
    // and DrawText both allow for a null texture.
    if (textures != nullptr)
        texture = dynamic_cast<DynamicTexture*>(textures->CreateResource("DynamicTexture", name.c_str()));
    // The page is kept in the texture's own texel order: a refill is then one plain copy rather
    // than a red-blue exchange of every texel. Glyph texels are white, the same in either order.
    const uint8_t format = texture != nullptr ? texture->GetDeviceFormat() : uint8_t(PF_RGBA);
    // The smart pointer owns the image until release below, so a failed Create frees it and leaves
    // the page slot as it was.
    TextureImagePtr image(TextureImage::New());
    if (!image->Create(IFontFT::kPageSize, IFontFT::kPageSize, 1, format == PF_BGRA ? PF_BGRA : PF_RGBA, TT_2D, 1))
        return false;
    std::memset(image->GetData(), 0, image->GetTotalSize());
    auto* packer = PluginNode::MakePrototypeObject<ImageBlitter>();
    packer->paddingX = IFontFT::kPageMargin;
    packer->paddingY = IFontFT::kPageMargin;
    packer->SetTarget(image.get());
    page.packer = packer;
    // From here the page owns the image, and ReleasePage deletes it.
    page.image = image.release();
    page.texture = nullptr;
    if (texture != nullptr)
    {
        texture->SetStoreable(false);
        texture->Set("Addressing", SValue::FromString("Clamp"));
        texture->Set("Filtering", SValue::FromString("Linear"));
        texture->SetSize(IFontFT::kPageSize, IFontFT::kPageSize, 1);
        texture->SetImage(*page.image);
        if (texture->GetLoadingState() == ILoadable::LS_NONE)
            texture->RequestLoad();
        texture->SetIdleTime(0.0f);
        texture->SetKeepLoaded(true);
        texture->SetListener(&GetPageRestoreListener());
        // This reference belongs to the page and is matched by the Release in ReleasePage.
        texture->AddRef();
        page.texture = texture;
    }
    atlas.dirty[n] = true;
    return true;
}

// Also called for slots that never held a page, hence the null checks. The packer goes before the
// image, since it has the image as its target.
void ReleasePage(FontAtlasPage& page)
{
    if (page.packer != nullptr)
    {
        page.packer->SetTarget(nullptr); // frees the occupancy map
        page.packer->Delete();
    }
    if (DynamicTexture* texture = page.texture)
    {
        // The device copy goes now, while the renderer is there to let go of it: the texture
        // object itself ends later, on the loader, when no renderer may be left to tell.
        if (Renderer* renderer = Renderer::Get())
        {
            renderer->RemoveFromMainThread(texture);
            renderer->UnregisterDeviceObject(texture);
        }
        texture->SetListener(nullptr);
        texture->OnDeviceDestroyed();
        texture->SetKeepLoaded(false);
        texture->RequestUnload();
        texture->Delete(); // asks its manager to remove it
        texture->Release();
    }
    if (page.image != nullptr)
        page.image->Delete();
    // A default record makes the slot look unused, so AllocateOnPage refuses it and a later font
    // destructor passes it by.
    page = FontAtlasPage{};
}

std::size_t TextLength(const char* text)
{
    // Texts are counted in 16 bits.
    return std::min<std::size_t>(std::strlen(text), 0xFFFF);
}

uint16_t CodeAt(const char* text, std::size_t i)
{
    // Where char is signed, the byte 0xE9 is -23 and would widen to 65513. Going through uint8_t
    // gives 233, which also keeps text codes within the 256 byte slots.
    return static_cast<uint8_t>(text[i]);
}

} // namespace

IFontFT::~IFontFT()
{
    // Close leaves the glyph map alone, and the loop below needs it to find the areas to give
    // back.
    Close();
    FontAtlas& atlas = GetFontAtlas();
    TimedLockGuard guard(atlas.lock, kReleaseLockWaitMs);
    if (!guard.OwnsLock() || !atlas.initialised)
        return; // the areas stay taken
    for (const auto& [code, glyph] : m_Glyphs)
    {
        // Glyphs without ink keep the default page 0 although they own no area there. Counting
        // them would bring page 0's glyph count down too early.
        if (glyph.page >= FontAtlas::kSlots || glyph.width == 0 || glyph.height == 0)
            continue;
        FontAtlasPage& page = atlas.pages[glyph.page];
        if (page.packer == nullptr)
            continue;
        page.packer->Clear(glyph.x, glyph.y, glyph.width, glyph.height);
        page.hasFreedAreas = true;
        // With its last glyph gone the page starts again from the top. The shelves can then reach
        // all of it, so the slower gap search is switched off until another area is freed.
        if (page.glyphCount > 0 && --page.glyphCount == 0)
        {
            page.shelves.clear();
            page.nextShelfY = 0;
            page.hasFreedAreas = false;
        }
        atlas.dirty[glyph.page] = true;
        // LoadGlyph searches from this page upwards, so it has to move back for the freed room to
        // be found. If it was 3 and this glyph sat on page 1, it becomes 1.
        atlas.firstFreePage = std::min<int32_t>(atlas.firstFreePage, glyph.page);
    }
}

// The order matters: the face belongs to the library, and FreeType reads the font bytes in place,
// so the bytes go last. Calling it on a closed font does nothing more than clear empty fields.
void IFontFT::Close()
{
    if (m_Face != nullptr)
        FT_Done_Face(m_Face);
    if (m_Library != nullptr)
        FT_Done_FreeType(m_Library);
    m_Face = nullptr;
    m_Library = nullptr;
    m_FontData.clear();
    m_FontData.shrink_to_fit();
}

// ---- Atlas -------------------------------------------------------------------------------------

void IFontFT::InitAtlas()
{
    FontAtlas& atlas = GetFontAtlas();
    ScopedLock guard(atlas.lock);
    // A repeated call must not reset the slots, or the pages they point to would be lost.
    if (atlas.initialised)
        return;
    atlas.pageCount = 0;
    atlas.firstFreePage = 0;
    for (int32_t i = 0; i < FontAtlas::kSlots; ++i)
    {
        atlas.pages[i] = FontAtlasPage{};
        atlas.dirty[i] = false;
    }
    atlas.initialised = true;
}

void IFontFT::ReleaseAtlas()
{
    FontAtlas& atlas = GetFontAtlas();
    ScopedLock guard(atlas.lock);
    // From now until the next InitAtlas, LoadGlyph gives up before taking an area and font
    // destructors leave the pages alone.
    atlas.initialised = false;
    for (int32_t i = 0; i < FontAtlas::kSlots; ++i)
    {
        ReleasePage(atlas.pages[i]);
        atlas.dirty[i] = false;
    }
    atlas.pageCount = 0;
    atlas.firstFreePage = 0;
}

// Copies whole pages, so any number of glyphs added to a page between two calls costs one upload.
// A page without a texture just has its flag cleared.
void IFontFT::Update()
{
    FontAtlas& atlas = GetFontAtlas();
    ScopedLock guard(atlas.lock);
    for (int32_t i = 0; i < FontAtlas::kSlots; ++i)
    {
        if (!atlas.dirty[i])
            continue;
        const FontAtlasPage& page = atlas.pages[i];
        if (page.texture != nullptr && page.image != nullptr)
            page.texture->WriteImage(*page.image);
        atlas.dirty[i] = false;
    }
}

// The loop does not stop at the first page that is not ready, so that the textures of later clean
// pages are hurried in the same call. A page without a texture counts as ready once it is not
// dirty.
bool IFontFT::IsAtlasOnDevice()
{
    FontAtlas& atlas = GetFontAtlas();
    ScopedLock guard(atlas.lock);
    bool ready = true;
    for (int32_t i = 0; i < atlas.pageCount && i < FontAtlas::kSlots; ++i)
    {
        DynamicTexture* texture = atlas.pages[i].texture;
        if (atlas.dirty[i] || (texture != nullptr && !texture->IsReady() && texture->Hurry()))
            ready = false;
    }
    return ready;
}

const ICriticalSection& IFontFT::GetAtlasLock()
{
    return GetFontAtlas().lock;
}

int32_t IFontFT::GetAtlasPageCount()
{
    FontAtlas& atlas = GetFontAtlas();
    ScopedLock guard(atlas.lock);
    return atlas.pageCount;
}

int32_t IFontFT::GetAtlasFirstFreePage()
{
    FontAtlas& atlas = GetFontAtlas();
    ScopedLock guard(atlas.lock);
    return atlas.firstFreePage;
}

bool IFontFT::IsAtlasPageDirty(int32_t page)
{
    FontAtlas& atlas = GetFontAtlas();
    ScopedLock guard(atlas.lock);
    return page >= 0 && page < FontAtlas::kSlots && atlas.dirty[page];
}

void IFontFT::MarkAtlasPageDirty(int32_t page)
{
    FontAtlas& atlas = GetFontAtlas();
    ScopedLock guard(atlas.lock);
    if (page >= 0 && page < atlas.pageCount)
        atlas.dirty[page] = true;
}

bool IFontFT::IsAtlasInitialised()
{
    FontAtlas& atlas = GetFontAtlas();
    ScopedLock guard(atlas.lock);
    return atlas.initialised;
}

// The lock is released on return, while the pointer leads into the page's image. It must not be
// used after ReleaseAtlas, which deletes that image.
const uint8_t* IFontFT::GetAtlasPageTexels(int32_t page)
{
    FontAtlas& atlas = GetFontAtlas();
    ScopedLock guard(atlas.lock);
    if (page < 0 || page >= FontAtlas::kSlots || atlas.pages[page].image == nullptr)
        return nullptr;
    return atlas.pages[page].image->GetData();
}

// ---- Opening -----------------------------------------------------------------------------------

bool IFontFT::CanLoadFile(const char* fileName)
{
    // The match is made anywhere in the name and only in these two spellings, so a name ending in
    // .Ttf is refused.
    return fileName != nullptr && (std::strstr(fileName, ".ttf") != nullptr || std::strstr(fileName, ".TTF") != nullptr);
}

// Tests the data by really opening it with a temporary library. The buffer is freed only after
// face and library are closed, because a memory face reads from it without copying.
bool IFontFT::CanLoadMemory(const void* block, std::size_t blockSize)
{
    void* buffer = nullptr;
    uint32_t size = 0;
    if (!UncompressBlockAlloc(block, blockSize, &buffer, &size))
        return false;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    bool opened = false;
    if (FT_Init_FreeType(&library) == 0)
    {
        opened = FT_New_Memory_Face(library, static_cast<const FT_Byte*>(buffer), static_cast<FT_Long>(size), 0,
                                    &face) == 0;
        if (face != nullptr)
            FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
    FreeBlockBuffer(buffer);
    return opened;
}

bool IFontFT::LoadFromMemory(const void* block, std::size_t blockSize, int32_t size, int32_t superSample)
{
    void* buffer = nullptr;
    uint32_t length = 0;
    if (!UncompressBlockAlloc(block, blockSize, &buffer, &length))
        return false;
    // The font needs bytes it owns for as long as the face is open, so they are copied out before
    // the block's buffer is freed.
    std::vector<uint8_t> data(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + length);
    FreeBlockBuffer(buffer);
    return Open(std::move(data), size, superSample);
}

bool IFontFT::LoadFromFile(const char* fileName, int32_t size, int32_t superSample)
{
    FileSystem* files = FileSystem::Get();
    if (files == nullptr || fileName == nullptr)
        return false;
    FilePtr file;
    {
        ScopedLock guard(GetFontAtlas().lock);
        file.reset(files->Open(fileName, 1));
    }
    // An empty file is refused here, before its data pointer is used to build the copy.
    if (file == nullptr || file->GetLength() == 0 || file->GetData() == nullptr)
        return false;
    std::vector<uint8_t> data(file->GetData(), file->GetData() + file->GetLength());
    file.reset();
    return Open(std::move(data), size, superSample);
}

// Closes whatever was open, then starts the new face. On failure the font stays closed with a line
// height of 0, and LoadGlyph does nothing for it.
bool IFontFT::Open(std::vector<uint8_t> data, int32_t size, int32_t superSample)
{
    Close();
    m_SuperSample = superSample;
    m_PixelSize = size;
    m_LineHeight = 0.0f;
    if (size < kMinPixelSize || size > kMaxPixelSize)
    {
        KS_LOG_WARNING("Keystone::IFontFT::Open", "font size %d is outside %d..%d", size, kMinPixelSize,
                       kMaxPixelSize);
        return false;
    }
    m_FontData = std::move(data);
    if (FT_Init_FreeType(&m_Library) != 0 ||
        FT_New_Memory_Face(m_Library, m_FontData.data(), static_cast<FT_Long>(m_FontData.size()), 0, &m_Face) != 0)
    {
        // Cleared so that Close ends only the library and does not touch a face that failed to
        // open.
        m_Face = nullptr;
        Close();
        return false;
    }
    // A width of 0 tells FreeType to use the same value as the height.
    FT_Set_Pixel_Sizes(m_Face, 0, static_cast<FT_UInt>(size));
    m_LineHeight = static_cast<float>(size);
    // Has to come before the preload, because LoadGlyph sets the cap height when it rasterises
    // 'M', which is in the preload set.
    m_CapHeight = 0.0f;
    // Held over the whole preload, so the other threads wait once rather than per glyph. LoadGlyph
    // takes it again inside, which works because the lock is recursive.
    ScopedLock guard(GetFontAtlas().lock);
    for (const char* c = kPreloadSet; *c != '\0'; ++c)
        LoadGlyph(static_cast<uint8_t>(*c));
    LoadGlyph(0);
    return true;
}

// ---- Glyphs ------------------------------------------------------------------------------------

void IFontFT::LoadGlyph(uint16_t code)
{
    // The byte slot is tested first because it saves a map lookup for characters already in use.
    // Empty records count as known too, so a glyph that was recorded as unusable is not rasterised
    // again.
    if (m_Library == nullptr || m_Face == nullptr || (code < 256 && m_ByteGlyphs[code] != nullptr) ||
        m_Glyphs.count(code) != 0)
        return;
    // A code the face does not map gets glyph index 0, the face's missing-character shape, so it
    // is normally drawn as that shape rather than failing here.
    if (FT_Load_Glyph(m_Face, FT_Get_Char_Index(m_Face, code), FT_LOAD_DEFAULT) != 0)
        return;
    const FT_GlyphSlot slot = m_Face->glyph;
    // An outline is measured before it is drawn: a damaged file can give one glyph a box of
    // thousands of pixels, and drawing that would stall the frame for seconds only to be thrown
    // away as larger than an atlas page. Such a glyph, as one that fails to load,
    // neither draws nor advances.
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE)
    {
        FT_BBox box;
        FT_Outline_Get_CBox(&slot->outline, &box);
        // Outline coordinates are in 1/64 pixel, so the low edge is rounded down and the high edge
        // up. With xMin -30 and xMax 650 the edges are -1 and 11, a width of 12 pixels. The values
        // are widened to 64 bits first so that extreme coordinates cannot overflow.
        const int64_t boxWidth = ((int64_t{box.xMax} + 63) >> 6) - (int64_t{box.xMin} >> 6);
        const int64_t boxRows = ((int64_t{box.yMax} + 63) >> 6) - (int64_t{box.yMin} >> 6);
        if (boxWidth + kPageMargin > kPageSize || boxRows + kPageMargin > kPageSize)
        {
            if (!m_OversizeLogged)
                KS_LOG_WARNING("Keystone::IFontFT::LoadGlyph",
                               "glyph %u of %d pixels (%lldx%lld) is larger than an atlas page", unsigned(code),
                               m_PixelSize, static_cast<long long>(boxWidth), static_cast<long long>(boxRows));
            m_OversizeLogged = true;
            // The cap height is still taken from the box, since text placed by its top needs it
            // even when 'M' itself cannot be drawn.
            if (code == 'M')
                m_CapHeight = static_cast<float>(boxRows);
            m_Glyphs[code] = Glyph{};
            return;
        }
    }
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
        return;
    const FT_Bitmap& bitmap = slot->bitmap;
    const uint32_t width = bitmap.width;
    const uint32_t rows = bitmap.rows;
    if (code == 'M')
        m_CapHeight = static_cast<float>(rows);

    Glyph glyph;
    glyph.width = static_cast<uint16_t>(std::min<uint32_t>(width, 0xFFFF));
    glyph.height = static_cast<uint16_t>(std::min<uint32_t>(rows, 0xFFFF));
    glyph.bearingX = static_cast<int16_t>(std::clamp<FT_Int>(slot->bitmap_left, -32768, 32767));
    // FreeType counts the bitmap's top upwards from the baseline while text is drawn with y
    // growing downwards, hence the sign. A top of 20 becomes -20, an image starting 20 pixels
    // above the baseline.
    glyph.offsetY = static_cast<int16_t>(std::clamp<FT_Int>(-slot->bitmap_top, -32768, 32767));
    // The advance is in 1/64 pixel and loses its fraction: 845 becomes 13. A negative advance is
    // held at 0, so the pen never moves back.
    glyph.advance = static_cast<uint16_t>(std::clamp<FT_Pos>(slot->advance.x >> 6, 0, 0xFFFF));

    // A glyph without ink takes no atlas area: it only advances the pen. So does one whose box has
    // no pixels behind it (a bitmap font's glyph without rows).
    if (width == 0 || rows == 0 || bitmap.buffer == nullptr)
    {
        glyph.width = glyph.height = 0;
        m_Glyphs[code] = glyph;
        return;
    }
    // No page could ever hold it: making pages for it would only use them up.
    if (width + kPageMargin > static_cast<uint32_t>(kPageSize) || rows + kPageMargin > static_cast<uint32_t>(kPageSize))
    {
        // Catches glyphs that skipped the outline test, such as those of a bitmap font.
        if (!m_OversizeLogged)
            KS_LOG_WARNING("Keystone::IFontFT::LoadGlyph", "glyph %u of %d pixels (%ux%u) is larger than an atlas page",
                           unsigned(code), m_PixelSize, width, rows);
        m_OversizeLogged = true;
        m_Glyphs[code] = Glyph{};
        return;
    }
    std::vector<uint8_t> coverage;
    if (!Detail::ReadGlyphCoverage(bitmap, coverage))
    {
        if (!m_PixelModeLogged)
            KS_LOG_WARNING(
                "Keystone::IFontFT::LoadGlyph",
                "glyph %u has pixels of mode %u (pitch %d for %u wide) the atlas cannot hold; drawn empty",
                unsigned(code), unsigned(bitmap.pixel_mode), bitmap.pitch, width);
        m_PixelModeLogged = true;
        // The advance is kept, unlike for an oversize glyph, so the text after it stays in place.
        glyph.width = glyph.height = 0;
        m_Glyphs[code] = glyph;
        return;
    }

    FontAtlas& atlas = GetFontAtlas();
    ScopedLock guard(atlas.lock);
    if (!atlas.initialised)
        return;
    int32_t pageIndex = -1;
    uint32_t areaX = 0;
    uint32_t areaY = 0;
    // Pages before firstFreePage are not tried. It moves forward when a page is made and back when
    // a destroyed font frees an area.
    for (int32_t i = std::max(atlas.firstFreePage, 0); i < atlas.pageCount; ++i)
    {
        if (Detail::AllocateOnPage(atlas.pages[i], width, rows, kPageMargin, kPageSize, areaX, areaY))
        {
            pageIndex = i;
            break;
        }
    }
    if (pageIndex < 0)
    {
        // Returning without a record lets a later LoadGlyph try again, but only until GetGlyph is
        // asked for the code and stores an empty one.
        if (atlas.pageCount >= kMaxPages || IsLowMemory())
            return;
        const int32_t n = atlas.pageCount;
        if (!CreatePage(atlas, n))
            return;
        atlas.pageCount = n + 1;
        atlas.firstFreePage = n;
        if (!Detail::AllocateOnPage(atlas.pages[n], width, rows, kPageMargin, kPageSize, areaX, areaY))
            return;
        pageIndex = n;
    }
    FontAtlasPage& page = atlas.pages[pageIndex];
    // Half the margin goes on each side, which leaves 4 texels between neighbours on a shelf so
    // that linear filtering does not pick up the next glyph. A 20-wide glyph in an area at x 0
    // starts at 2, giving u0 = 2/512 and u1 = 22/512.
    const uint32_t x = areaX + kPageMargin / 2;
    const uint32_t y = areaY + kPageMargin / 2;

    std::vector<uint8_t> texels;
    Detail::MakeGlyphTexels(coverage, texels);
    page.packer->Blit(static_cast<int32_t>(x), static_cast<int32_t>(y), width, rows, texels.data());
    // Balanced by the font's destructor, which resets the page when the count returns to 0.
    ++page.glyphCount;
    atlas.dirty[pageIndex] = true;

    glyph.page = static_cast<uint8_t>(pageIndex);
    glyph.x = static_cast<uint16_t>(x);
    glyph.y = static_cast<uint16_t>(y);
    glyph.u0 = static_cast<float>(x) / kPageSize;
    glyph.v0 = static_cast<float>(y) / kPageSize;
    glyph.u1 = static_cast<float>(x + width) / kPageSize;
    glyph.v1 = static_cast<float>(y + rows) / kPageSize;
    m_Glyphs[code] = glyph;
}

// The reference stays valid while more glyphs are added, because an unordered_map does not move
// its elements. DrawText and the byte slots rely on this. Call LoadGlyph first: once an empty
// record is stored here, LoadGlyph takes the code as known.
const IFontFT::Glyph& IFontFT::GetGlyph(uint16_t code)
{
    // A missing code keeps its all-zero record from now on. Texts measure and wrap a character
    // at a time: an 8-bit code is looked up in the map once, then through its slot.
    if (code >= 256)
        return m_Glyphs[code];
    const Glyph*& known = m_ByteGlyphs[code];
    if (known == nullptr)
        known = &m_Glyphs[code];
    return *known;
}

// ---- Text --------------------------------------------------------------------------------------

int32_t IFontFT::GetTextWidth(const char* text)
{
    if (text == nullptr)
        return 0;
    const std::size_t length = TextLength(text);
    for (std::size_t i = 0; i < length; ++i)
        LoadGlyph(CodeAt(text, i));
    // The result is the widest pen position over all lines. For "AB" with advances of 10 and a B
    // of bearing 1 and width 8, the pen goes to 10 and then 10 + 9 = 19. Only the very last
    // character of the text is measured by its ink, so a last line is treated differently from
    // those above it.
    int32_t pen = 0;
    int32_t result = 0;
    for (std::size_t i = 0; i < length; ++i)
    {
        const uint16_t code = CodeAt(text, i);
        if (code == '\n')
        {
            pen = 0;
            continue;
        }
        if (code == '\r')
            continue;
        const Glyph& glyph = GetGlyph(code);
        // The last character counts its ink, the others their advance.
        pen += i + 1 == length ? glyph.width + glyph.bearingX : glyph.advance;
        result = std::max(result, pen);
    }
    return result;
}

// Breaks between any two characters, not at words, as soon as the next one's ink would pass
// maxWidth. With glyphs 8 wide, bearing 0, advance 9 and a limit of 20, "abc" puts the pen at 9,
// then 18. The c would end at 26, so the result is "ab", a newline, then "c", with the pen back at
// 9.
std::string IFontFT::WrapText(const char* text, int32_t maxWidth)
{
    if (text == nullptr)
        return std::string();
    const std::size_t length = TextLength(text);
    for (std::size_t i = 0; i < length; ++i)
        LoadGlyph(CodeAt(text, i));
    std::string result;
    result.reserve(length + length / 8);
    int32_t pen = 0;
    for (std::size_t i = 0; i < length; ++i)
    {
        const uint16_t code = CodeAt(text, i);
        const Glyph& glyph = GetGlyph(code);
        if (pen + glyph.bearingX + glyph.width > maxWidth)
        {
            // A newline that is itself over the limit already ends the line. Adding another would
            // leave an empty line.
            if (code != '\n')
                result.push_back('\n');
            pen = code == '\n' ? 0 : glyph.advance;
        }
        else if (code == '\n')
            pen = 0;
        else
            pen += glyph.advance;
        result.push_back(text[i]);
    }
    return result;
}

// Works in two stages: first every glyph is loaded and the pages in use are noted, then the layout
// is run once per page in use, drawing only that page's glyphs. A glyph first loaded here shows in
// the texture after the next Update.
void IFontFT::DrawText(const char* text, const Vector4& colour, const Vector2& position, bool fromTop)
{
    if (text == nullptr)
        return;
    const std::size_t length = TextLength(text);
    // Each character's glyph, looked up once (and loaded on first use).
    std::vector<const Glyph*> glyphs(length);
    std::size_t inked = 0;
    uint32_t pagesUsed = 0; // pages holding glyphs of the text: the others take no pass

    for (std::size_t i = 0; i < length; ++i)
    {
        const uint16_t code = CodeAt(text, i);
        LoadGlyph(code); // at once when the glyph is known
        const Glyph* glyph = &GetGlyph(code);
        glyphs[i] = glyph;
        // Line breaks may have a glyph with ink but are skipped when drawing. Counting them would
        // keep drawn from ever reaching inked, which is what ends the page loop early.
        if (glyph->width != 0 && glyph->height != 0 && code != '\n' && code != '\r')
        {
            ++inked;
            // The mask has 32 bits, and a shift by 32 or more would be undefined.
            if (glyph->page < 32)
                pagesUsed |= 1u << glyph->page;
        }
    }
    Renderer* renderer = Renderer::Get();
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    if (renderer == nullptr || immediate == nullptr || inked == 0)
        return;
    immediate->Color(colour);
    // Devices that place pixel centres on whole coordinates need quads moved by half a pixel for
    // texels to line up with pixels.
    const float h = renderer->GetCaps() != nullptr && renderer->GetCaps()->halfPixelOffset ? -0.5f : 0.0f;
    // With fromTop the position marks the top of the capitals, otherwise the baseline. For a cap
    // height of 20, an offsetY of -20, y 100 and no half-pixel shift, 'M' starts at y 100 with
    // fromTop and at 80 without.
    const float top = fromTop ? m_CapHeight + h : h;
    const float lineStep = std::round(m_LineHeight);
    renderer->SetCullMode(0);
    // The built-in shading: the page's texels times the vertex colour.
    if (ShaderManager* shaders = ShaderManager::Get())
        shaders->SetupBasicPass(true, false, false);

    FontAtlas& atlas = GetFontAtlas();
    int32_t pageCount = 0;
    {
        // The lock is held only for this read, so fonts loading on other threads do not wait for
        // the drawing.
        ScopedLock guard(atlas.lock);
        pageCount = atlas.pageCount;
    }
    std::size_t drawn = 0;
    for (int32_t j = 0; j < pageCount && drawn < inked; ++j)
    {
        if ((pagesUsed & (1u << j)) == 0)
            continue;
        float pen = 0.0f;
        float line = 0.0f;
        bool begun = false;
        for (std::size_t i = 0; i < length; ++i)
        {
            const uint16_t code = CodeAt(text, i);
            if (code == '\n')
            {
                pen = 0.0f;
                line += lineStep;
                continue;
            }
            if (code == '\r')
                continue;
            const Glyph& glyph = *glyphs[i];
            if (glyph.page == j && glyph.width != 0 && glyph.height != 0)
            {
                if (!begun)
                {
                    DynamicTexture* texture = nullptr;
                    {
                        ScopedLock guard(atlas.lock);
                        texture = atlas.pages[j].texture;
                    }
                    if (texture != nullptr)
                        texture->LoadIfNeeded();
                    // The texture is bound before Begin, and each batch covers one page, so it
                    // need not change between the vertices.
                    renderer->SetTexture(0, texture);
                    immediate->Begin(PRIM_TRIANGLELIST);
                    begun = true;
                }
                const float x0 = pen + glyph.bearingX + position.x + h;
                const float y0 = glyph.offsetY + line + position.y + top;
                const float x1 = x0 + glyph.width;
                const float y1 = y0 + glyph.height;
                immediate->TexCoord0(glyph.u0, glyph.v0);
                immediate->Vertex3(x0, y0, 0.0f);
                immediate->TexCoord0(glyph.u1, glyph.v0);
                immediate->Vertex3(x1, y0, 0.0f);
                immediate->TexCoord0(glyph.u0, glyph.v1);
                immediate->Vertex3(x0, y1, 0.0f);
                // Repeats the lower-left corner to start the second triangle. Its texture
                // coordinate is still the current one, so it is not set again.
                immediate->Vertex3(x0, y1, 0.0f);
                immediate->TexCoord0(glyph.u1, glyph.v0);
                immediate->Vertex3(x1, y0, 0.0f);
                immediate->TexCoord0(glyph.u1, glyph.v1);
                immediate->Vertex3(x1, y1, 0.0f);
                ++drawn;
            }
            // The pen moves for glyphs of other pages too, so each pass arrives at the same
            // positions.
            pen += glyph.advance;
        }
        if (begun)
            immediate->End();
    }
}

} // namespace Keystone
