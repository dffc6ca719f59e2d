/*
 * Runs texture resources through load, upload, draw and read-back on a headless device. The
 * fixture starts the plugins in a temporary folder; a test then makes a resource through the
 * texture manager, sets its attributes by name, and calls Load, which also drains the renderer's
 * main-thread queue so that the device copy can be made. DrawTextured copies a texture into a
 * render target, and ReadPixels brings the result back as B, G, R, A bytes for comparison. Dynamic
 * textures call onLoad directly, because their tests control when the queue runs.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/dx9/DynamicTexturesDX.h"
#include "engine/render/dx9/RenderTextureDX.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/render/dx9/TextureDX.h"
#include "engine/render/image/ImageManager.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/FileSystem.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/ShaderCompiler.h"
#include "tests/support/PngWriter.h"
#include "tests/engine/render/image/ImageTestSupport.h"

namespace Keystone::Test
{
namespace
{

// The engine's texture plugins over a headless device, with a file system in a fresh folder.
class DeviceTextureTest : public ::testing::Test
{
protected:
    // The order matters: the registries are reset before the root is made, the plugins are created
    // before registration closes, and the window size is applied before CreateDevice. That 64 x 64
    // size is the back buffer from which targets without a pixel size take theirs. The DX9 texture
    // plugins are created under the texture manager, through which the tests later make resources
    // by class name.
    void SetUp() override
    {
        m_Previous = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "ks_textures_XXXXXX").string();
        // mkdtemp overwrites the six X characters in the string itself, so pattern holds the real
        // folder name afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_Folder = pattern;
        std::filesystem::current_path(m_Folder);
        Plugins::ResetForTests();
        Scriptable::ResetRegistryForTests();
        m_Root = new Plugins();
        Plugins::SetRoot(m_Root);
        CreatePlugin<FileSystem>(m_Root);
        CreatePlugin<Renderer>(m_Root);
        m_Renderer = CreatePlugin<DX9::RendererDX>(m_Root);
        CreatePlugin<ImageManager>(m_Root);
        m_Textures = CreatePlugin<TextureManager>(m_Root);
        CreatePlugin<DX9::TextureDX>(m_Textures);
        CreatePlugin<DX9::RenderTextureDX>(m_Textures);
        CreatePlugin<DX9::ColorTextureDX>(m_Textures);
        CreatePlugin<DX9::DynamicTextureDX>(m_Textures);
        Scriptable::CloseRegistration();
        m_Root->onRegister();
        m_Root->onInit();
        m_Renderer->SetAppliedWindowState(64, 64, 0, false);
        m_Root->onAllPluginsInit();
        m_Renderer->CreateDevice();
        ASSERT_NE(m_Renderer->GetDevice(), nullptr);
    }

    void TearDown() override
    {
        m_Root->onPreUninit();
        m_Root->onUninit();
        m_Root->onAllPluginsUninit();
        m_Root->Delete();
        Plugins::ResetForTests();
        Scriptable::ResetRegistryForTests();
        // The process must leave the folder before it is removed; otherwise the next SetUp would
        // ask for a current path that no longer exists, and current_path would throw.
        std::filesystem::current_path(m_Previous);
        std::filesystem::remove_all(m_Folder);
    }

    // Puts a file in the base folder, where the tests' relative FileName values are looked up. An
    // ofstream creates no folders, so base has to exist before the call.
    void Write(const std::string& name, const Bytes& bytes)
    {
        std::ofstream out(std::filesystem::path(m_Folder) / "base" / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    template <class T>
    T* Make(const char* classKey, const char* name)
    {
        // The cast gives null when the class key creates some other type, so a test that asks for
        // a DX9 class also checks which class the key leads to.
        return dynamic_cast<T*>(m_Textures->CreateResource(classKey, name));
    }

    // Loads as a loader thread would, then runs the main-thread queue.
    void Load(Resource* resource)
    {
        // The assertion leaves only this function, not the calling test. onLoad leaves the device
        // work to the queue, so the device copy is there only after the next call.
        ASSERT_TRUE(resource->onLoad());
        m_Renderer->ProcessMainThreadCalls(true);
    }

    // Draws the texture over the whole target with the copy shader.
    void DrawTextured(DeviceTextureRecord* source, DeviceTextureRecord* target)
    {
        Gfx::Device* device = m_Renderer->GetDevice();
        Gfx::CompiledShader vs;
        Gfx::CompiledShader ps;
        ASSERT_EQ(Gfx::CompileShader(kTextureCopyShader, {}, "VSMain", "vs_3_0", vs), Gfx::Result::Ok) << vs.messages;
        ASSERT_EQ(Gfx::CompileShader(kTextureCopyShader, {}, "PSMain", "ps_3_0", ps), Gfx::Result::Ok) << ps.messages;
        std::unique_ptr<Gfx::VertexShader> vertex;
        std::unique_ptr<Gfx::PixelShader> pixel;
        ASSERT_EQ(device->CreateVertexShader(vs.code, vertex), Gfx::Result::Ok);
        ASSERT_EQ(device->CreatePixelShader(ps.code, pixel), Gfx::Result::Ok);
        // Each vertex is 20 bytes: three position floats, then two texture coordinates at offset
        // 12. The stride passed to SetStreamSource has to match.
        const Gfx::VertexElement elements[] = {{0, 0, Gfx::DeclType::Float3, Gfx::DeclUsage::Position, 0},
                                               {0, 12, Gfx::DeclType::Float2, Gfx::DeclUsage::TexCoord, 0}};
        std::unique_ptr<Gfx::VertexDeclaration> declaration;
        ASSERT_EQ(device->CreateVertexDeclaration(elements, declaration), Gfx::Result::Ok);
        // A strip of four corners covers the clip space from -1 to 1. The second texture
        // coordinate is 0 at the top corners, so row 0 of the texture lands in row 0 of the
        // target.
        const float quad[] = {-1, 1, 0, 0, 0, 1, 1, 0, 1, 0, -1, -1, 0, 0, 1, 1, -1, 0, 1, 1};
        std::unique_ptr<Gfx::VertexBuffer> buffer;
        ASSERT_EQ(device->CreateVertexBuffer(sizeof(quad), 0, buffer), Gfx::Result::Ok);
        void* p = nullptr;
        buffer->Lock(0, 0, &p, 0);
        std::memcpy(p, quad, sizeof(quad));
        buffer->Unlock();
        device->SetRenderTarget(0, target->colourSurfaces[0]);
        device->SetVertexDeclaration(declaration.get());
        device->SetVertexShader(vertex.get());
        device->SetPixelShader(pixel.get());
        device->SetTexture(0, source->baseTexture);
        // Point sampling gives each target pixel one unblended texel, so colours can be compared
        // exactly when both have the same size.
        device->SetSamplerState(0, Gfx::SamplerState::MinFilter, uint32_t(Gfx::TextureFilter::Point));
        device->SetSamplerState(0, Gfx::SamplerState::MagFilter, uint32_t(Gfx::TextureFilter::Point));
        device->SetRenderState(Gfx::RenderState::CullMode, Gfx::CullNone);
        device->SetStreamSource(0, buffer.get(), 0, 20);
        ASSERT_EQ(device->DrawPrimitive(Gfx::PrimitiveType::TriangleStrip, 0, 2), Gfx::Result::Ok);
        device->SetTexture(0, nullptr);
    }

    std::string m_Previous;
    std::string m_Folder;
    Plugins* m_Root = nullptr;
    DX9::RendererDX* m_Renderer = nullptr;
    TextureManager* m_Textures = nullptr;
};

// An 8 x 8 picture of four coloured quadrants.
Bytes Quadrants()
{
    // Red, green and full blue fill three quadrants and half blue the last, so a flipped picture
    // or swapped channels shows in the corner pixels.
    Bytes rgb;
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
        {
            const bool right = x >= 4;
            const bool bottom = y >= 4;
            rgb.push_back(uint8_t(!right && !bottom ? 255 : 0));
            rgb.push_back(uint8_t(right && !bottom ? 255 : 0));
            rgb.push_back(uint8_t(bottom && !right ? 255 : (bottom ? 128 : 0)));
        }
    return rgb;
}

TEST_F(DeviceTextureTest, FileTextureUploadsAndSamplesThroughARenderTarget)
{
    Write("quad.png", MakePng(8, 8, PNG_COLOR_TYPE_RGB, 8, Quadrants()));
    auto* texture = Make<DX9::TextureDX>("Texture", "quad");
    ASSERT_NE(texture, nullptr);
    texture->Set("FileName", SValue::FromString("quad.png"));
    // Compression would change the format and could alter the colours, so it is turned off; the
    // texture then stays BGRA with 4 levels: 8, 4, 2 and 1.
    texture->Set("AllowCompression", SValue::FromString("false"));
    texture->Set("Filtering", SValue::FromString("Point"));
    Load(texture);
    ASSERT_NE(texture->GetDeviceTexture(), nullptr);
    EXPECT_TRUE(texture->IsReady());
    EXPECT_EQ(texture->GetFormat(), PF_BGRA);
    EXPECT_EQ(texture->GetMipCount(), 4);
    EXPECT_EQ(texture->GetCpuImage(), nullptr);
    EXPECT_EQ(texture->GetFilteringLevel(), 0);

    auto* target = Make<DX9::RenderTextureDX>("RenderTexture", "target");
    ASSERT_NE(target, nullptr);
    // Size type 0 makes Width and Height pixels; by default they are fractions of the back buffer.
    target->Set("SizeType", SValue::FromInt(0));
    target->Set("Width", SValue::FromFloat(8));
    target->Set("Height", SValue::FromFloat(8));
    Load(target);
    ASSERT_TRUE(target->IsReady());
    DrawTextured(texture->GetDeviceTexture(), target->GetDeviceTexture());
    std::vector<uint8_t> bgra(8 * 8 * 4);
    ASSERT_EQ(target->ReadPixels(0, 0, 8, 8, bgra.data()), RenderTextureResource::kReadOk);
    std::vector<uint8_t> rgba(bgra.size());
    // ReadPixels returns blue first, while the picture and the checks on rgba use red first.
    for (size_t i = 0; i < bgra.size(); i += 4)
    {
        rgba[i] = bgra[i + 2];
        rgba[i + 1] = bgra[i + 1];
        rgba[i + 2] = bgra[i];
        rgba[i + 3] = bgra[i + 3];
    }
    WritePng(PicturePath(), 8, 8, rgba);
    // Top row first: red top left, green top right, blue bottom left.
    EXPECT_EQ(rgba[0], 255);
    EXPECT_EQ(rgba[(0 * 8 + 7) * 4 + 1], 255);
    EXPECT_EQ(rgba[(7 * 8 + 0) * 4 + 2], 255);
    EXPECT_EQ(rgba[(7 * 8 + 7) * 4 + 2], 128);
    // A one-pixel read of the bottom-right corner.
    uint8_t corner[4] = {};
    ASSERT_EQ(target->ReadPixels(7, 7, 1, 1, corner), RenderTextureResource::kReadOk);
    EXPECT_EQ(corner[0], 128);
}

TEST_F(DeviceTextureTest, CompressedChainsUploadWithoutTheirTwoSmallestLevels)
{
    // A 16 x 16 chain has 5 levels. Dropping 2 x 2 and 1 x 1, which are smaller than a DXT block,
    // leaves 16, 8 and 4, hence 3.
    Bytes rgb(16 * 16 * 3, 90);
    Write("c.png", MakePng(16, 16, PNG_COLOR_TYPE_RGB, 8, rgb));
    auto* texture = Make<DX9::TextureDX>("Texture", "c");
    texture->Set("FileName", SValue::FromString("c.png"));
    Load(texture);
    ASSERT_NE(texture->GetDeviceTexture(), nullptr);
    EXPECT_EQ(texture->GetFormat(), PF_DXT1);
    EXPECT_EQ(texture->GetMipCount(), 3);
    EXPECT_EQ(texture->GetDeviceTexture()->baseTexture->GetLevelCount(), 3u);
}

TEST_F(DeviceTextureTest, AFailedLoadLeavesNoDeviceTexture)
{
    LogCapture log;
    auto* texture = Make<DX9::TextureDX>("Texture", "missing");
    texture->Set("FileName", SValue::FromString("missing.png"));
    // Load still passes because onLoad returns true for a missing file; the failure appears as a
    // log line and as the lack of a device texture.
    Load(texture);
    EXPECT_EQ(texture->GetDeviceTexture(), nullptr);
    EXPECT_FALSE(texture->IsUploadPending());
    EXPECT_TRUE(log.Contains("Image not found 'missing.png'"));
    texture->Notify(0); // posting again does nothing harmful
    EXPECT_EQ(texture->GetDeviceTexture(), nullptr);
}

TEST_F(DeviceTextureTest, RenderTargetsFollowTheBackBufferThroughAResize)
{
    auto* target = Make<DX9::RenderTextureDX>("RenderTexture", "half");
    target->Set("Width", SValue::FromFloat(0.5f));
    target->Set("Height", SValue::FromFloat(0.5f));
    Load(target);
    EXPECT_EQ(target->GetWidth(), 32u);
    EXPECT_EQ(target->GetHeight(), 32u);
    // The target was 32 x 32, half of the fixture's 64 x 64. After the new window state,
    // OnResetRequested is called by hand to have the size worked out again: half of 200 x 120 is
    // 100 x 60.
    m_Renderer->SetAppliedWindowState(200, 120, 0, false);
    target->OnResetRequested();
    EXPECT_EQ(target->GetWidth(), 100u);
    EXPECT_EQ(target->GetHeight(), 60u);
    EXPECT_TRUE(target->IsReady());
    // A target as tall as a tall back buffer keeps its height.
    auto* full = Make<DX9::RenderTextureDX>("RenderTexture", "full");
    m_Renderer->SetAppliedWindowState(1440, 2560, 0, false);
    Load(full);
    EXPECT_EQ(full->GetHeight(), 2560u);
}

TEST_F(DeviceTextureTest, ReadPixelsRefusesBadRectanglesAndOtherFormats)
{
    auto* target = Make<DX9::RenderTextureDX>("RenderTexture", "t");
    target->Set("SizeType", SValue::FromInt(0));
    target->Set("Width", SValue::FromFloat(8));
    target->Set("Height", SValue::FromFloat(8));
    Load(target);
    uint8_t out[8 * 8 * 4];
    LogCapture log;
    // 4 + 5 is 9, one past the 8 pixel width. The three reads after the log check have a negative
    // start, an empty width and a negative height.
    EXPECT_EQ(target->ReadPixels(4, 4, 5, 1, out), RenderTextureResource::kReadFailed);
    EXPECT_TRUE(log.Contains("Keystone::DX9::RenderTextureDX::ReadPixels(240)->ERROR: Read out of bounds"));
    EXPECT_EQ(target->ReadPixels(-1, 0, 2, 2, out), RenderTextureResource::kReadFailed);
    EXPECT_EQ(target->ReadPixels(0, 0, 0, 2, out), RenderTextureResource::kReadFailed);
    EXPECT_EQ(target->ReadPixels(0, 0, 2, -2, out), RenderTextureResource::kReadFailed);
    auto* hdr = Make<DX9::RenderTextureDX>("RenderTexture", "hdr");
    hdr->Set("Format", SValue::FromString("HDR_64"));
    Load(hdr);
    // This target follows the 64 x 64 back buffer, so the rectangle fits and the refusal comes
    // from the format.
    EXPECT_EQ(hdr->ReadPixels(0, 0, 1, 1, out), RenderTextureResource::kReadFailed);
    auto* shadow = Make<DX9::RenderTextureDX>("RenderTexture", "shadow");
    shadow->Set("Format", SValue::FromString("Shadow Cubemap"));
    EXPECT_TRUE(shadow->IsDepthCompare());
    Load(shadow);
    EXPECT_FALSE(shadow->IsReady()); // no hardware shadow maps on this device
    shadow->Set("AntiAliasing", SValue::FromInt(3));
    EXPECT_EQ(shadow->GetAntiAliasing(), 2);
}

// Counts restore calls, so a test can check that one device reset produces exactly one.
struct CountingListener : IDynamicTextureListener
{
    int calls = 0;
    void OnTextureRestored(DynamicTexture*) override { ++calls; }
};

TEST_F(DeviceTextureTest, ColourTextureHoldsItsColourAsBgra)
{
    auto* texture = Make<DX9::ColorTextureDX>("ColorTexture", "orange");
    ASSERT_NE(texture, nullptr);
    texture->Set("Color", SValue::FromVector4({1.0f, 0.5f, 0.0f, 1.0f}));
    uint8_t bytes[4];
    texture->GetPixelBytes(bytes);
    // 0.5 times 255 is 127.5 and the fraction is cut, giving 0x7F. Blue comes first, so the red of
    // 1.0 is the third byte.
    const uint8_t expected[4] = {0x00, 0x7F, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(bytes, expected, 4), 0);
    Load(texture);
    ASSERT_NE(texture->GetDeviceTexture(), nullptr);
    auto* target = Make<DX9::RenderTextureDX>("RenderTexture", "t");
    target->Set("SizeType", SValue::FromInt(0));
    target->Set("Width", SValue::FromFloat(2));
    target->Set("Height", SValue::FromFloat(2));
    Load(target);
    DrawTextured(texture->GetDeviceTexture(), target->GetDeviceTexture());
    uint8_t pixel[4];
    ASSERT_EQ(target->ReadPixels(1, 1, 1, 1, pixel), RenderTextureResource::kReadOk);
    EXPECT_EQ(std::memcmp(pixel, expected, 4), 0);
}

TEST_F(DeviceTextureTest, DynamicTextureTakesItsSizeFromTheFirstImageAndSurvivesAReset)
{
    auto* texture = Make<DX9::DynamicTextureDX>("DynamicTexture", "dyn");
    ASSERT_NE(texture, nullptr);
    CountingListener listener;
    texture->SetListener(&listener);
    ASSERT_TRUE(texture->onLoad());
    TextureImagePtr image(TextureImage::New());
    ASSERT_TRUE(image->Create(4, 4, 1, PF_RGBA, TT_2D, 1));
    for (uint32_t i = 0; i < 16; ++i)
    {
        // Only blue varies, as i * 10, so pixel 15 carries 150 and a misplaced row or column would
        // show.
        const uint8_t rgba[4] = {10, 200, uint8_t(i * 10), 255};
        std::memcpy(image->GetData() + i * 4, rgba, 4);
    }
    // The size is known at once from the image, but the device copy waits for the queue.
    texture->SetImage(*image);
    EXPECT_EQ(texture->GetWidth(), 4u);
    m_Renderer->ProcessMainThreadCalls(true);
    ASSERT_NE(texture->GetDeviceTexture(), nullptr);

    auto* target = Make<DX9::RenderTextureDX>("RenderTexture", "t");
    target->Set("SizeType", SValue::FromInt(0));
    target->Set("Width", SValue::FromFloat(4));
    target->Set("Height", SValue::FromFloat(4));
    Load(target);
    const auto draw = [&] {
        DrawTextured(texture->GetDeviceTexture(), target->GetDeviceTexture());
        std::vector<uint8_t> out(4 * 4 * 4);
        EXPECT_EQ(target->ReadPixels(0, 0, 4, 4, out.data()), RenderTextureResource::kReadOk);
        return out;
    };
    const std::vector<uint8_t> before = draw();
    EXPECT_EQ(before[(3 * 4 + 3) * 4], 150); // blue of pixel 15, as B, G, R, A
    // Losing the device drops the device copy. The reset makes it again from the image the texture
    // kept and tells the listener, without a turn of the queue, and the next draw must match the
    // first byte for byte.
    texture->OnDeviceLost();
    EXPECT_EQ(texture->GetDeviceTexture(), nullptr);
    texture->OnDeviceReset();
    EXPECT_EQ(listener.calls, 1);
    ASSERT_NE(texture->GetDeviceTexture(), nullptr);
    EXPECT_EQ(draw(), before);

    // A sub-image change marks the image dirty; the next update queues the upload.
    TextureImagePtr patch(TextureImage::New());
    // Nothing is written into the patch after Create, so the 0xFF expected at the end is what the
    // new image starts with. Texel 0 had a blue of 0 before, which makes the change visible.
    ASSERT_TRUE(patch->Create(1, 1, 1, PF_RGBA, TT_2D, 1));
    texture->UpdateSubImage(*patch, 0, 0);
    EXPECT_TRUE(texture->IsDirty());
    texture->QueueUpload();
    m_Renderer->ProcessMainThreadCalls(true);
    EXPECT_EQ(draw()[0], 0xFF);
}

// A whole image written straight into the device copy (the font pages' refill) is what every
// later upload of the texture carries: an upload a change made before the write still owes, a
// change of a few texels elsewhere, or the device copy made again after a reset must not bring
// back the texels the write replaced.
TEST_F(DeviceTextureTest, AnImageWrittenStraightToTheDeviceOutlivesLaterUploads)
{
    auto* target = Make<DX9::RenderTextureDX>("RenderTexture", "t");
    target->Set("SizeType", SValue::FromInt(0));
    target->Set("Width", SValue::FromFloat(4));
    target->Set("Height", SValue::FromFloat(4));
    Load(target);
    // A 4 x 4 image of one texel value in the device's order (B, G, R, A).
    const auto filled = [](uint8_t b, uint8_t g, uint8_t r)
    {
        TextureImagePtr image(TextureImage::New());
        // EXPECT is used because ASSERT returns without a value, which a lambda that returns an
        // image cannot do.
        EXPECT_TRUE(image->Create(4, 4, 1, PF_BGRA, TT_2D, 1));
        for (uint32_t i = 0; i < 16; ++i)
        {
            const uint8_t bgra[4] = {b, g, r, 255};
            std::memcpy(image->GetData() + i * 4, bgra, 4);
        }
        return image;
    };
    // The three fills differ in each colour channel, so one texel tells which image it came from.
    const TextureImagePtr older = filled(10, 20, 30);
    const TextureImagePtr written = filled(200, 100, 50);
    const TextureImagePtr patch = filled(0, 0, 255);
    struct Case
    {
        const char* name;
        std::function<void(DynamicTexture&)> later; // what makes the texture upload again
        bool patched;                               // texel (0, 0) comes from the patch
    };
    // Each entry gives the texture another reason to upload after WriteImage. Without a patch all
    // 16 texels must still be the written ones; with it, texel 0 turns to 0, 0, 255 in B, G, R
    // order and the other 15 stay.
    const Case cases[] = {
        {"an upload owed by a change made while another was queued",
         [](DynamicTexture& texture) { texture.Update(); }, false},
        {"a sub-image change",
         [&](DynamicTexture& texture)
         {
             TextureImagePtr one(TextureImage::New());
             ASSERT_TRUE(one->Create(1, 1, 1, PF_BGRA, TT_2D, 1));
             std::memcpy(one->GetData(), patch->GetData(), 4);
             texture.UpdateSubImage(*one, 0, 0);
             texture.Update();
         },
         true},
        {"a device reset",
         [](DynamicTexture& texture)
         {
             texture.OnDeviceLost();
             texture.OnDeviceReset();
         },
         false},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A name of its own gives each case a new texture, so no upload state carries over from
        // the case before.
        auto* texture =
            Make<DX9::DynamicTextureDX>("DynamicTexture", ("written" + std::to_string(n++)).c_str());
        ASSERT_NE(texture, nullptr);
        ASSERT_TRUE(texture->onLoad());
        // Twice before the queue runs: the second change finds the first's upload queued.
        texture->SetImage(*older);
        texture->SetImage(*older);
        m_Renderer->ProcessMainThreadCalls(true);
        ASSERT_NE(texture->GetDeviceTexture(), nullptr);
        // The write reaches the device at once: the check on texel 5 follows with no queue call in
        // between. The texture must also take the image over as its own copy, or the uploads in
        // later would bring back the older blue of 10 in place of 200.
        texture->WriteImage(*written);
        const auto shown = [&]
        {
            DrawTextured(texture->GetDeviceTexture(), target->GetDeviceTexture());
            std::vector<uint8_t> out(4 * 4 * 4);
            EXPECT_EQ(target->ReadPixels(0, 0, 4, 4, out.data()), RenderTextureResource::kReadOk);
            return out;
        };
        EXPECT_EQ(shown()[4 * 5], 200) << "the write did not reach the device";
        c.later(*texture);
        // An upload asked for through Update waits in the queue, so the queue has to run before
        // the second look at the texels.
        m_Renderer->ProcessMainThreadCalls(true);
        ASSERT_NE(texture->GetDeviceTexture(), nullptr);
        const std::vector<uint8_t> after = shown();
        for (uint32_t i = 0; i < 16; ++i)
        {
            const uint8_t* expected = (c.patched && i == 0 ? patch : written)->GetData() + i * 4;
            EXPECT_EQ(std::memcmp(after.data() + i * 4, expected, 4), 0)
                << "texel " << i << " is " << int(after[i * 4]) << ", " << int(after[i * 4 + 1]) << ", "
                << int(after[i * 4 + 2]);
        }
    }
}

} // namespace
} // namespace Keystone::Test
