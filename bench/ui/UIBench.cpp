// Fonts. Page refills: IFontFT::Update of 1 and 4 dirty atlas pages (written straight into their
// device textures on the main thread, GL finished) against the device layer's plain upload of the
// same page images into textures of its own. Text: 2,000 cached characters through DrawText
// against the same vertices written straight into the immediate renderer. First use: 190 character codes (the printable ASCII and Latin-1 ranges) in four fonts of
// 12 to 48 pixels, opened and loaded through the FreeType font (rasterised, packed into the
// shared atlas pages), against FreeType alone opening the same face and rendering the same
// glyphs. The fonts are destroyed after each round (untimed), which frees their atlas areas.
// Vector-UI menu page: a page copy of 600 tiles from 3 atlases in 12 runs and 24 wrapped labels
// drawn through the 2D render context and flushed, against the same quads written into one
// buffer and drawn with 12 draws, and the same text lines drawn straight through the font. Both
// on GL, processor time of the main thread: llvmpipe rasterises on threads of its own, but
// shades and bins the vertices of every draw on the drawing thread, work a graphics card does.
// The page's own processor time (building it and handing its draws to the device) is measured
// with the same page drawn on the recording device, which draws nothing; the limit on a page's
// time is checked on that figure, the GL one is printed beside it.
#include <ft2build.h>
#include <algorithm>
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
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/VertexFormats.h"
#include "engine/render/dx9/DynamicTexturesDX.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/render/image/ImageBlitter.h"
#include "engine/render/image/TextureImage.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/CompressedBlock.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceLoader.h"
#include "platform/gfx/detail/DeviceGL.h"
#include "tests/engine/render/RecordingDevice.h"
#include "tests/engine/render/RendererTree.h"
#include "tests/support/VectorBuilder.h"
#include "ui/fonts/Font.h"
#include "ui/fonts/IFontFT.h"
#include "ui/gui/FrontEnd.h"
#include "ui/vector/RenderContext2D.h"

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
    {
        // The atlas is process-wide: set up once, it outlives the object that set it up.
        auto* prototype = Keystone::PluginNode::MakePrototypeObject<IFontFT>();
        prototype->InitAtlas();
        prototype->Delete();
    }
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
// On the recording device (no textures there) the pages exist without device textures.
struct PageScene
{
    Keystone::Test::RendererTree tree;
    Keystone::ResourceLoader* loader = nullptr;
    std::vector<IFontFT*> fonts;
    IFontFT* small = nullptr; // the text benchmark's
    std::vector<std::unique_ptr<Keystone::Gfx::Texture>> plain;
    bool recording = false;

    explicit PageScene(bool onRecordingDevice) : recording(onRecordingDevice)
    {
        using namespace Keystone;
        if (recording)
            Test::UseRecordingDevice();
        tree.addPlugins = [this](Plugins* root)
        {
            // As the game's plugin set: the basic pass keeps its constants in one.
            CreatePlugin<ShaderConstantBuffer>(root);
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
        small = PluginNode::MakePrototypeObject<IFontFT>();
        small->LoadFromMemory(FontManager::GetBuiltinFontBlock(), FontManager::GetBuiltinFontBlockSize(), 12, 0);
        // The page textures load on the loader's threads and reach the device on this one.
        for (int i = 0; i < 2000 && !recording && !PagesReady(); ++i)
        {
            loader->Update();
            if (TextureManager* textures = TextureManager::Get())
                textures->Update();
            if (!fonts.empty())
                fonts.front()->Update();
            tree.renderer->ProcessMainThreadCalls(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int i = 0; i < 4 && !recording; ++i)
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
        small->Delete();
        tree.Stop();
        if (recording)
            Keystone::DX9::RendererDX::ResetDeviceFactory();
    }
};

// One scene at a time (the plugin tree is process-wide): asking for the other device ends the
// scene there is.
PageScene& GetPageScene(bool recording = false)
{
    static std::unique_ptr<PageScene> scene;
    if (scene == nullptr || scene->recording != recording)
    {
        scene.reset();
        scene = std::make_unique<PageScene>(recording);
    }
    return *scene;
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

void DrawCachedText(benchmark::State& state)
{
    using namespace Keystone;
    PageScene& scene = GetPageScene();
    if (!PageScene::PagesReady())
    {
        state.SkipWithError("the page textures did not reach the device");
        return;
    }
    IFontFT* font = scene.small;
    std::string text;
    while (text.size() < 2000)
        text += "The quick brown fox jumps over the lazy dog 0123456789 ";
    text.resize(2000);
    font->GetTextWidth(text.c_str()); // every glyph cached
    // The same vertices, by page, as the font writes them.
    struct Batch
    {
        int32_t page = 0;
        std::vector<float> vertices; // x, y, u, v
    };
    std::vector<Batch> batches;
    for (int32_t page = 0; page < IFontFT::GetAtlasPageCount(); ++page)
    {
        Batch batch;
        batch.page = page;
        float pen = 0.0f;
        for (char c : text)
        {
            const IFontFT::Glyph& g = font->GetGlyph(static_cast<uint8_t>(c));
            if (g.page == page && g.width != 0 && g.height != 0)
            {
                const float x0 = pen + g.bearingX + 2.0f, y0 = g.offsetY + 30.0f;
                const float x1 = x0 + g.width, y1 = y0 + g.height;
                for (float v : {x0, y0, g.u0, g.v0, x1, y0, g.u1, g.v0, x0, y1, g.u0, g.v1, x0, y1, g.u0, g.v1, x1, y0,
                                g.u1, g.v0, x1, y1, g.u1, g.v1})
                    batch.vertices.push_back(v);
            }
            pen += g.advance;
        }
        if (!batch.vertices.empty())
            batches.push_back(std::move(batch));
    }
    Renderer* renderer = scene.tree.renderer;
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    TextureManager* textures = TextureManager::Get();
    std::vector<BaseTexture*> pageTextures;
    for (const Batch& batch : batches)
        pageTextures.push_back(dynamic_cast<DynamicTexture*>(textures->FindResource(Format("_int/fnts/%i", batch.page))));
    renderer->SetScreenSpace2D(true);
    KeystoneBench::MeasurePair(
        state,
        [&]
        {
            font->DrawText(text.c_str(), Vector4{1, 1, 1, 1}, Vector2{2, 30}, false);
            glFinish();
        },
        [&]
        {
            renderer->SetCullMode(0);
            if (ShaderManager* shaders = ShaderManager::Get())
                shaders->SetupBasicPass(true, false, false);
            immediate->Color(1, 1, 1, 1);
            for (std::size_t b = 0; b < batches.size(); ++b)
            {
                renderer->SetTexture(0, pageTextures[b]);
                immediate->Begin(PRIM_TRIANGLELIST);
                const std::vector<float>& v = batches[b].vertices;
                for (std::size_t i = 0; i < v.size(); i += 4)
                {
                    immediate->TexCoord0(v[i + 2], v[i + 3]);
                    immediate->Vertex3(v[i], v[i + 1], 0.0f);
                }
                immediate->End();
            }
            glFinish();
        });
    renderer->SetScreenSpace2D(false);
}
BENCHMARK(DrawCachedText)->UseManualTime()->Repetitions(KeystoneBench::kMinRepetitions);
BENCHMARK(PageRefillFour)->UseManualTime()->Repetitions(KeystoneBench::kMinRepetitions);

// ---- Vector-UI menu page -------------------------------------------------------------------------

// The front end of the page benchmark: the built-in 14-pixel font for every menu font.
class BenchFrontEnd : public Keystone::IGUIFrontEnd
{
public:
    Keystone::TextureResourceBase* GetGUITexture(const char*) override { return nullptr; }
    Keystone::Font* GetMenuFont(int32_t, int32_t) override
    {
        Keystone::FontManager* fonts = Keystone::FontManager::Get();
        return fonts != nullptr ? fonts->FindFont("internal/font14") : nullptr;
    }
    std::string GetMenuText(const char* key) override { return key; }
    Keystone::GUIBase* GetNavigationRoot() override { return nullptr; }
};

// The page on GL against its baseline, or (recording) the page alone on the recording device.
void RunMenuPage(benchmark::State& state, bool recording)
{
    using namespace Keystone;
    namespace Vec = Keystone::LatticeFramework;
    using Keystone::Test::At;
    using Keystone::Test::VectorBuilder;
    PageScene& scene = GetPageScene(recording);
    Font* menuFont = FontManager::Get() != nullptr ? FontManager::Get()->FindFont("internal/font14") : nullptr;
    for (int i = 0; i < 2000 && menuFont != nullptr && menuFont->GetImpl() == nullptr; ++i)
    {
        menuFont->Touch();
        scene.loader->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if ((!recording && !PageScene::PagesReady()) || IFontFT::GetAtlasPageCount() < 3 || menuFont == nullptr ||
        menuFont->GetImpl() == nullptr)
    {
        state.SkipWithError("the atlas textures or the menu font did not load");
        return;
    }
    BenchFrontEnd frontEnd;
    IGUIFrontEnd::Install(&frontEnd);
    Renderer* renderer = scene.tree.renderer;
    TextureManager* textures = TextureManager::Get();

    // Three atlases (the font pages' textures), 600 tiles of 16 x 16 in 12 runs of 50, 24 labels.
    constexpr int kRuns = 12;
    constexpr int kTilesPerRun = 50;
    constexpr int kLabels = 24;
    VectorBuilder atlases[3];
    int32_t textureIds[3];
    for (int a = 0; a < 3; ++a)
    {
        textureIds[a] = int32_t(textures->FindResource(Format("_int/fnts/%i", a))->GetSerial());
        atlases[a].SetTextureId(textureIds[a]);
    }
    VectorBuilder& file = atlases[0];
    Vec::AnimFL2* layout = file.Timeline(1000, true, 0);
    Vec::FlashContainer* proto = file.Container({layout});
    for (int l = 0; l < kLabels; ++l)
    {
        const std::string name = "Label" + std::to_string(l);
        Vec::FlashLabel* label = file.Label("Play online", {0, 0, 60, 40}, "Menu", 14, 0x01 | 0x04);
        proto->AddChild(Vec::KIND_LABEL, name, nullptr, label->m_SymbolIndex);
        VectorBuilder::Key(layout, std::size_t(l), label, 0, At(float(l % 4) * 150.0f, float(l / 4) * 60.0f),
                           Vec::EASE_LINEAR, name);
    }
    // Layers are drawn last to first: the runs go in reverse so that run 0 is drawn first.
    for (int r = kRuns - 1; r >= 0; --r)
        for (int t = kTilesPerRun - 1; t >= 0; --t)
        {
            Vec::TileFL2* tile = atlases[r % 3].Tile(16, 16, 0.0f, 0.0f, 0.25f, 0.25f);
            VectorBuilder::Key(layout, layout->m_Layers.size(), tile, 0,
                               At(float(t % 25) * 20.0f, float(r * 2 + t / 25) * 20.0f, 1, 1, {r % 2 == 0 ? 1.0f : 0.5f, 1, 1, 1}));
        }
    file.Link();
    auto* page = static_cast<Vec::FlashContainer*>(proto->Clone());

    Vec::RenderContext2D::Destroy();
    Vec::RenderContext2D* context = Vec::RenderContext2D::Instance();
    renderer->ProcessMainThreadCalls(true);
    // A frame begun, so that the draws reach a bound target rather than failing before the GPU.
    renderer->Update();
    renderer->SetScreenSpace2D(true);
    if (recording)
    {
        Test::RecordingDevice* device = Test::LastRecordingDevice();
        // Untimed frames until the draws are taken: the basic pass's shaders load on first use.
        for (int i = 0; i < 2000; ++i)
        {
            page->Draw(context, Vec::TransformFL2{});
            context->Flush();
            if (scene.tree.renderer->IsDrawValid())
                break;
            if (device != nullptr)
                device->calls.clear();
            scene.tree.renderer->ProcessMainThreadCalls(true);
            scene.loader->Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        KeystoneBench::FrameTimes frames;
        std::size_t draws = 0;
        for (auto _ : state)
        {
            const double start = KeystoneBench::ThreadSeconds();
            page->Draw(context, Vec::TransformFL2{});
            context->Flush();
            const double spent = KeystoneBench::ThreadSeconds() - start;
            state.SetIterationTime(spent);
            frames.Add(spent);
            if (device != nullptr)
            {
                draws = std::size_t(std::count_if(device->calls.begin(), device->calls.end(),
                                                  [](const std::string& call) { return call.rfind("Draw", 0) == 0; }));
                device->calls.clear(); // the record of one page is all it keeps
            }
        }
        frames.Report(state);
        state.counters["draws"] = double(draws);
        if (device == nullptr || draws == 0 || !scene.tree.renderer->IsDrawValid())
            state.SkipWithError("the recording device took no draws");
        renderer->SetScreenSpace2D(false);
        page->Release();
        Vec::RenderContext2D::Destroy();
        IGUIFrontEnd::Install(nullptr);
        return;
    }
    // One untimed frame: the same quads and text lines for the baseline.
    page->Draw(context, Vec::TransformFL2{});
    const std::vector<Vec::RenderContext2D::Batch> batches = context->GetBatches();
    std::vector<Vec::VertexFL2> vertices(context->GetVertices(), context->GetVertices() + context->GetQuadCount() * 4);
    const std::vector<Vec::RenderContext2D::QueuedText> texts = context->GetTexts();
    context->Flush();
    const uint32_t vertexType = VertexFormats::RegisterVertexType(Vec::RenderContext2D::kVertexFlags);
    std::vector<uint16_t> indices(Vec::RenderContext2D::kIndexCount);
    for (uint32_t q = 0; q < Vec::RenderContext2D::kMaxQuads; ++q)
    {
        const auto base = uint16_t(q * 4);
        const uint16_t quad[6] = {base, uint16_t(base + 1), uint16_t(base + 2), uint16_t(base + 1), uint16_t(base + 2),
                                  uint16_t(base + 3)};
        std::memcpy(&indices[q * 6], quad, sizeof(quad));
    }
    RenderBuffer* vb = renderer->CreateVertexBuffer(Vec::RenderContext2D::kMaxVertices, vertexType, CF_DYNAMIC, nullptr);
    RenderBuffer* ib = renderer->CreateIndexBuffer(Vec::RenderContext2D::kIndexCount, 0, indices.data());
    renderer->ProcessMainThreadCalls(true);
    BaseTexture* atlasTextures[3];
    for (int a = 0; a < 3; ++a)
        atlasTextures[a] = dynamic_cast<BaseTexture*>(textures->FindResourceByID(uint32_t(textureIds[a])));

    KeystoneBench::MeasurePair(
        state,
        [&]
        {
            page->Draw(context, Vec::TransformFL2{});
            context->Flush();
        },
        [&]
        {
            if (void* data = vb->Map(0, uint32_t(vertices.size()), kMapWrite | kMapDiscard))
            {
                std::memcpy(data, vertices.data(), vertices.size() * sizeof(Vec::VertexFL2));
                vb->Unmap();
            }
            renderer->SetMatrix(MATRIX_WORLD, Matrix4::Identity());
            renderer->SetCullMode(0);
            renderer->SetBlendMode(kBlendBlend);
            if (ShaderManager* shaders = ShaderManager::Get())
                shaders->SetupBasicPass(true, false, false);
            renderer->SetVertexBuffer(vb, 0);
            renderer->SetVertexType(uint8_t(vertexType), 0, 0);
            renderer->SetIndexBuffer(ib);
            renderer->SetPrimitiveType(PRIM_TRIANGLELIST);
            for (const auto& batch : batches)
            {
                if (batch.quadCount <= 0)
                    continue;
                for (int a = 0; a < 3; ++a)
                    if (textureIds[a] == batch.textureId)
                        renderer->SetTexture(0, atlasTextures[a]);
                renderer->DrawIndexed(uint32_t(batch.quadCount) * 6, uint32_t(batch.firstQuad) * 6, 0);
            }
            for (const auto& text : texts)
            {
                renderer->SetMatrix(MATRIX_WORLD, context->GetObjectMatrix(text.placement));
                menuFont->DrawText(text.text.c_str(), Vector4{1, 1, 1, 1}, Vector2{0, 0}, true);
            }
            renderer->SetMatrix(MATRIX_WORLD, Matrix4::Identity());
        });
    // Both sides drew into the frame: a refused draw fails the measure rather than flattering it.
    if (!scene.tree.renderer->IsDrawValid())
        state.SkipWithError("the device refused the page's draws");
    state.counters["batches"] = double(batches.size());
    state.counters["texts"] = double(texts.size());
    renderer->SetScreenSpace2D(false);
    page->Release();
    vb->Destroy();
    ib->Destroy();
    Vec::RenderContext2D::Destroy();
    IGUIFrontEnd::Install(nullptr);
}
void MenuPage(benchmark::State& state)
{
    RunMenuPage(state, false);
}
void MenuPageRecorded(benchmark::State& state)
{
    RunMenuPage(state, true);
}
BENCHMARK(MenuPage)->UseManualTime()->Repetitions(KeystoneBench::kMinRepetitions);
// Last: it ends the GL scene the others share.
BENCHMARK(MenuPageRecorded)->UseManualTime()->Repetitions(KeystoneBench::kMinRepetitions);

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.budgets = {{"1 dirty page refilled, a page", "PageRefillOne", 0.5},
                     {"4 dirty pages refilled, 4 pages", "PageRefillFour", 2.0},
                     {"vector-UI menu page built and submitted (recording device), a page", "MenuPageRecorded",
                      0.5}},
         .counters = {{"first use of 190 codes in 4 fonts / FreeType alone", "FirstUse", "ratio", 1.3},
                      {"1 dirty page refilled / plain device upload", "PageRefillOne", "ratio", 1.2},
                      {"4 dirty pages refilled / plain device upload", "PageRefillFour", "ratio", 1.2},
                      {"2,000 cached characters drawn / the same vertices written straight", "DrawCachedText", "ratio",
                       1.5},
                      {"vector-UI menu page / the same quads in one buffer, 12 draws", "MenuPage", "ratio", 1.3}},
         .figures = {{"vector-UI menu page on llvmpipe (its vertex work included), a page", "MenuPage"}}});
}
