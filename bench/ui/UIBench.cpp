// Fonts. Page refills: IFontFT::Update of 1 and 4 dirty atlas pages (copied into their textures
// and uploaded on the main thread, GL finished) against the device layer's plain upload of the
// same page images into textures of its own. First use: 190 character codes (the printable ASCII and Latin-1 ranges) in four fonts of
// 12 to 48 pixels, opened and loaded through the FreeType font (rasterised, packed into the
// shared atlas pages), against FreeType alone opening the same face and rendering the same
// glyphs. The fonts are destroyed after each round (untimed), which frees their atlas areas.
#include <ft2build.h>
#include <chrono>
#include <cstring>
#include FT_FREETYPE_H

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Format.h"
#include "engine/render/dx9/DynamicTexturesDX.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/render/image/ImageBlitter.h"
#include "engine/render/image/TextureImage.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/CompressedBlock.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceLoader.h"
#include "platform/gfx/detail/DeviceGL.h"
#include "tests/engine/render/RendererTree.h"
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

// The device on a headless 64 x 64 target with the texture manager and the fonts; four atlas
// pages filled by large fonts, their textures made on the device; four plain device textures.
struct PageScene
{
    Keystone::Test::RendererTree tree;
    Keystone::ResourceLoader* loader = nullptr;
    std::vector<IFontFT*> fonts;
    std::vector<std::unique_ptr<Keystone::Gfx::Texture>> plain;

    PageScene()
    {
        using namespace Keystone;
        tree.addPlugins = [this](Plugins* root)
        {
            loader = CreatePlugin<ResourceLoader>(root);
            CreatePlugin<Resource>(root);
            CreatePlugin<ResourceInstance>(root);
            CreatePlugin<TextureImage>(root);
            CreatePlugin<ImageBlitter>(root);
            auto* textures = CreatePlugin<TextureManager>(root);
            CreatePlugin<DX9::DynamicTextureDX>(textures);
            CreatePlugin<FontManager>(root);
        };
        // The first-use benchmark's pages have no textures: the manager starts the atlas afresh.
        IFontFT* prototype = PluginNode::MakePrototypeObject<IFontFT>();
        prototype->ReleaseAtlas();
        prototype->Delete();
        tree.Start(64, 64, false);
        for (int32_t size = 120; IFontFT::GetAtlasPageCount() < 4 && size < 400; size += 20)
        {
            auto* font = PluginNode::MakePrototypeObject<IFontFT>();
            font->LoadFromMemory(FontManager::GetBuiltinFontBlock(), FontManager::GetBuiltinFontBlockSize(), size, 0);
            fonts.push_back(font);
        }
        // The page textures load on the loader's threads and reach the device on this one.
        for (int i = 0; i < 2000 && !PagesReady(); ++i)
        {
            loader->Update();
            if (TextureManager* textures = TextureManager::Get())
                textures->Update();
            if (!fonts.empty())
                fonts.front()->Update();
            tree.renderer->ProcessMainThreadCalls(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int i = 0; i < 4; ++i)
        {
            std::unique_ptr<Gfx::Texture> texture;
            tree.renderer->GetDevice()->CreateTexture(IFontFT::kPageSize, IFontFT::kPageSize, 1, Gfx::UsageDynamic,
                                                      Gfx::Format::A8R8G8B8, texture);
            plain.push_back(std::move(texture));
        }
    }

    static bool PagesReady()
    {
        using namespace Keystone;
        TextureManager* textures = TextureManager::Get();
        if (textures == nullptr || IFontFT::GetAtlasPageCount() < 4)
            return false;
        for (int i = 0; i < 4; ++i)
        {
            auto* texture = dynamic_cast<DynamicTexture*>(textures->FindResource(Format("_int/fnts/%i", i)));
            if (texture == nullptr || !texture->IsDeviceReady())
                return false;
        }
        return true;
    }

    ~PageScene()
    {
        plain.clear();
        for (IFontFT* font : fonts)
            font->Delete();
        tree.Stop();
    }
};

PageScene& GetPageScene()
{
    static PageScene scene;
    return scene;
}

void PageRefill(benchmark::State& state, int pages)
{
    PageScene& scene = GetPageScene();
    if (!PageScene::PagesReady() || scene.plain.size() < 4 || scene.plain[0] == nullptr)
    {
        state.SkipWithError("the page textures did not reach the device");
        return;
    }
    IFontFT* font = scene.fonts.front();
    KeystoneBench::MeasurePair(
        state,
        [&]
        {
            for (int p = 0; p < pages; ++p)
                IFontFT::MarkAtlasPageDirty(p);
            const double start = KeystoneBench::ThreadSeconds();
            font->Update();
            scene.tree.renderer->ProcessMainThreadCalls(true);
            glFinish();
            return KeystoneBench::ThreadSeconds() - start;
        },
        [&]
        {
            for (int p = 0; p < pages; ++p)
            {
                const uint8_t* texels = IFontFT::GetAtlasPageTexels(p);
                Keystone::Gfx::LockedRect locked;
                if (scene.plain[p]->LockRect(0, locked, nullptr, Keystone::Gfx::LockDiscard) != Keystone::Gfx::Result::Ok)
                    continue;
                const std::size_t row = std::size_t(IFontFT::kPageSize) * 4;
                for (int y = 0; y < IFontFT::kPageSize; ++y)
                    std::memcpy(static_cast<uint8_t*>(locked.bits) + std::size_t(y) * locked.pitch, texels + y * row, row);
                scene.plain[p]->UnlockRect(0);
            }
            glFinish();
        });
}
void PageRefillOne(benchmark::State& state)
{
    PageRefill(state, 1);
}
void PageRefillFour(benchmark::State& state)
{
    PageRefill(state, 4);
}
BENCHMARK(PageRefillOne)->UseManualTime()->Repetitions(KeystoneBench::kMinRepetitions);
BENCHMARK(PageRefillFour)->UseManualTime()->Repetitions(KeystoneBench::kMinRepetitions);

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.budgets = {{"1 dirty page refilled, a page", "PageRefillOne", 0.5},
                     {"4 dirty pages refilled, 4 pages", "PageRefillFour", 2.0}},
         .counters = {{"first use of 190 codes in 4 fonts / FreeType alone", "FirstUse", "ratio", 1.3},
                      {"1 dirty page refilled / plain device upload", "PageRefillOne", "ratio", 1.2},
                      {"4 dirty pages refilled / plain device upload", "PageRefillFour", "ratio", 1.2}}});
}
