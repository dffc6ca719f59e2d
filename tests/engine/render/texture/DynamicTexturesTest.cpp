#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/render/dx9/DynamicTexturesDX.h"
#include "engine/render/texture/TextureResources.h"
#include "tests/engine/render/RecordingDevice.h"
#include "tests/engine/render/RendererTree.h"

namespace Keystone::Test
{
namespace
{

// Dynamic textures whose images are written on the main thread while a loader thread loads them,
// as the post-process chain does with its lookup volume at start. The device only records (the
// thread checker runs these): what is checked is the upload each texture queues for the main
// thread, not the device copy it makes.
// A renderer over a device the fixture installs, with a texture manager of dynamic textures (and
// colour textures when asked).
class TextureTreeTest : public ::testing::Test
{
protected:
    void StartTree(bool colourTextures)
    {
        tree.addPlugins = [this, colourTextures](Plugins* root)
        {
            textures = CreatePlugin<TextureManager>(root);
            CreatePlugin<DX9::DynamicTextureDX>(textures);
            if (colourTextures)
                CreatePlugin<DX9::ColorTextureDX>(textures);
        };
        tree.Start(64, 64);
        ASSERT_NE(tree.renderer, nullptr);
        ASSERT_TRUE(tree.renderer->IsDeviceReady());
        ASSERT_NE(textures, nullptr);
        RunQueue();
    }

    void TearDown() override
    {
        tree.Stop();
        DX9::RendererDX::ResetDeviceFactory();
    }

    MainThreadQueue& Queue() { return tree.renderer->GetMainThreadQueue(); }
    void RunQueue() { tree.renderer->ProcessMainThreadCalls(true); }

    RendererTree tree;
    TextureManager* textures = nullptr;
};

class DynamicTextureLoadTest : public TextureTreeTest
{
protected:
    void SetUp() override
    {
        UseRecordingDevice();
        StartTree(false);
    }

    DX9::DynamicTextureDX* Make(const std::string& name)
    {
        return dynamic_cast<DX9::DynamicTextureDX*>(textures->CreateResource("DynamicTexture", name.c_str()));
    }
};

// A 4 x 4 image (of `depth` slices for a volume) whose texels are all the given byte.
TextureImagePtr Filled(uint8_t value, uint32_t depth = 1)
{
    TextureImagePtr image(TextureImage::New());
    if (image->Create(4, 4, depth, PF_BGRA, depth > 1 ? TT_3D : TT_2D, 1))
        std::memset(image->GetData(), value, image->GetTotalSize());
    return image;
}

TextureImagePtr Volume(uint8_t value)
{
    return Filled(value, 4);
}

TEST_F(DynamicTextureLoadTest, AnImageWrittenWhileALoaderThreadLoadsIsQueuedForUpload)
{
    // Many textures, so that the writes fall before, during and after the loads: whichever way
    // each meets its load, its upload is queued by the time both are done, with no per-frame
    // update needed to pick up a missed one.
    constexpr int kTextures = 256;
    std::vector<DX9::DynamicTextureDX*> made;
    for (int i = 0; i < kTextures; ++i)
    {
        DX9::DynamicTextureDX* texture = Make("PP/volume_" + std::to_string(i));
        ASSERT_NE(texture, nullptr);
        texture->SetStoreable(false);
        texture->SetSize(4, 4, 4);
        made.push_back(texture);
    }
    const TextureImagePtr image = Volume(0x5A);
    ASSERT_NE(image->GetData(), nullptr);
    std::vector<char> loaded(kTextures, 0);
    std::latch start(2);
    std::thread loader([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kTextures; ++i)
            loaded[i] = made[i]->onLoad() ? 1 : 0;
    });
    start.arrive_and_wait();
    for (DX9::DynamicTextureDX* texture : made)
        texture->SetImage(*image);
    loader.join();

    for (int i = 0; i < kTextures; ++i)
    {
        SCOPED_TRACE(i);
        DX9::DynamicTextureDX* texture = made[i];
        EXPECT_TRUE(loaded[i]);
        EXPECT_TRUE(texture->IsLoaded());
        ASSERT_NE(texture->GetCpuImage(), nullptr);
        EXPECT_EQ(texture->GetCpuImage()->GetDepth(), 4u);
        EXPECT_EQ(texture->GetCpuImage()->GetData()[0], 0x5A);
    }
    // One upload each: a texture is posted at most once until its upload runs.
    EXPECT_EQ(Queue().GetSize(), std::size_t(kTextures));
    // Both writers let the shared lock go.
    EXPECT_FALSE(DynamicTexture::GetWriterLock().IsLocked());
    EXPECT_EQ(DynamicTexture::GetWriterLock().GetWaitingCount(), 0);
}

TEST_F(DynamicTextureLoadTest, AnImageWrittenBeforeOrAfterTheLoadIsQueuedOnce)
{
    // Written before the load: nothing is loaded to upload to yet; the load posts the upload.
    DX9::DynamicTextureDX* before = Make("PP/before");
    ASSERT_NE(before, nullptr);
    before->SetSize(4, 4, 4);
    before->SetImage(*Volume(0x11));
    EXPECT_TRUE(Queue().IsEmpty());
    ASSERT_TRUE(before->onLoad());
    EXPECT_EQ(Queue().GetSize(), 1u);

    // Loaded without an image: nothing posted. Written after: the write posts the upload, once
    // however often it is written before the upload runs.
    DX9::DynamicTextureDX* after = Make("PP/after");
    ASSERT_NE(after, nullptr);
    after->SetSize(4, 4, 4);
    ASSERT_TRUE(after->onLoad());
    EXPECT_EQ(Queue().GetSize(), 1u);
    after->SetImage(*Volume(0x22));
    after->SetImage(*Volume(0x33));
    EXPECT_EQ(Queue().GetSize(), 2u);
    EXPECT_EQ(after->GetCpuImage()->GetData()[0], 0x33);
}

// A recording device whose 2D textures are plain memory, so that what an upload copied to the
// device can be read back. It counts the textures made and the locks taken to write them.
class MemoryTextureDevice : public RecordingDevice
{
public:
    struct MemoryTexture : Gfx::Texture
    {
        MemoryTextureDevice* device = nullptr;
        uint32_t width = 0, height = 0;
        uint32_t usage = 0;
        Gfx::Format format = Gfx::Format::A8R8G8B8;
        std::vector<uint8_t> bytes;
        std::unique_ptr<FakeSurface> surface;

        Gfx::ResourceType GetType() const override { return Gfx::ResourceType::Texture; }
        Gfx::Format GetFormat() const override { return format; }
        uint32_t GetLevelCount() const override { return 1; }
        uint32_t GetUsage() const override { return usage; }
        Gfx::Result GetLevelDesc(uint32_t level, Gfx::SurfaceDesc& out) const override
        {
            if (level != 0)
                return Gfx::Result::InvalidCall;
            out = surface->desc;
            return Gfx::Result::Ok;
        }
        Gfx::Surface* GetSurfaceLevel(uint32_t level) override
        {
            return level == 0 ? surface.get() : nullptr;
        }
        Gfx::Result LockRect(uint32_t level, Gfx::LockedRect& out, const Gfx::Rect*, uint32_t) override
        {
            if (level != 0)
                return Gfx::Result::InvalidCall;
            ++device->texturesLocked;
            out.pitch = int32_t(width * 4);
            out.bits = bytes.data();
            return Gfx::Result::Ok;
        }
        Gfx::Result UnlockRect(uint32_t) override { return Gfx::Result::Ok; }
    };

    using RecordingDevice::RecordingDevice;

    int texturesMade = 0;
    int texturesLocked = 0;

    Gfx::Result CreateTexture(uint32_t w, uint32_t h, uint32_t levels, uint32_t usage, Gfx::Format format,
                              std::unique_ptr<Gfx::Texture>& out) override
    {
        if (levels > 1 || format != Gfx::Format::A8R8G8B8)
            return Gfx::Result::NotAvailable;
        auto texture = std::make_unique<MemoryTexture>();
        texture->device = this;
        texture->width = w;
        texture->height = h;
        texture->usage = usage;
        texture->format = format;
        texture->bytes.assign(std::size_t(w) * h * 4, 0);
        texture->surface = std::make_unique<FakeSurface>();
        texture->surface->desc.width = w;
        texture->surface->desc.height = h;
        texture->surface->desc.format = format;
        ++texturesMade;
        out = std::move(texture);
        return Gfx::Result::Ok;
    }
};

// Textures unloaded and loaded again by the loader (a setting that reloads every texture, a colour
// changed) while an upload of theirs still waits on the main-thread queue. The loader unloads on
// the main thread, between two runs of that queue, once the texture says it is idle; these tests
// play its part by calling onUnload and onLoad themselves.
class TextureReloadTest : public TextureTreeTest
{
protected:
    void SetUp() override
    {
        DX9::RendererDX::SetDeviceFactory(
            [this](void*, const Gfx::PresentParams& params, std::unique_ptr<Gfx::Device>& out)
            {
                auto made = std::make_unique<MemoryTextureDevice>(params);
                device = made.get();
                out = std::move(made);
                return Gfx::Result::Ok;
            });
        StartTree(true);
        ASSERT_NE(device, nullptr);
    }

    DX9::DynamicTextureDX* MakeDynamic(const std::string& name)
    {
        auto* texture =
            dynamic_cast<DX9::DynamicTextureDX*>(textures->CreateResource("DynamicTexture", name.c_str()));
        if (texture != nullptr)
        {
            texture->SetStoreable(false);
            texture->SetSize(4, 4, 1);
        }
        return texture;
    }

    // The device copy of a texture, or null when it has none.
    static const MemoryTextureDevice::MemoryTexture* DeviceCopy(TextureResourceBase* texture)
    {
        DeviceTextureRecord* record = texture->GetDeviceTexture();
        if (record == nullptr)
            return nullptr;
        return dynamic_cast<const MemoryTextureDevice::MemoryTexture*>(record->baseTexture);
    }

    // Whether the texture's device copy holds exactly its CPU image.
    static ::testing::AssertionResult HoldsCpuImage(TextureResourceBase* texture)
    {
        const MemoryTextureDevice::MemoryTexture* copy = DeviceCopy(texture);
        const TextureImage* image = texture->GetCpuImage();
        if (copy == nullptr)
            return ::testing::AssertionFailure() << "no device copy";
        if (image == nullptr)
            return ::testing::AssertionFailure() << "no CPU image";
        if (copy->width != image->GetWidth() || copy->height != image->GetHeight())
            return ::testing::AssertionFailure()
                   << "device copy " << copy->width << " x " << copy->height << ", image "
                   << image->GetWidth() << " x " << image->GetHeight();
        if (std::memcmp(copy->bytes.data(), image->GetData(), copy->bytes.size()) != 0)
            return ::testing::AssertionFailure() << "device copy differs from the image";
        return ::testing::AssertionSuccess();
    }

    // The texture's one queued upload still waits when the loader unloads it (nothing holds the
    // loader back: the texture says it is idle); the queue runs after. The unloaded texture must
    // not get a device copy made for it behind its back.
    void UnloadBeforeItsUploadRuns(TextureResourceBase* texture)
    {
        ASSERT_EQ(Queue().GetSize(), 1u);
        EXPECT_TRUE(texture->IsIdle());
        ASSERT_TRUE(texture->onUnload());
        RunQueue();
        EXPECT_EQ(texture->GetDeviceTexture(), nullptr);
        EXPECT_FALSE(texture->IsDeviceReady());
    }

    MemoryTextureDevice* device = nullptr;
};

TEST_F(TextureReloadTest, AnUploadStillQueuedAtUnloadLeavesNothingBehindForTheNextLoad)
{
    // The upload is queued once by the load (image written before it), once by a write (image
    // written after it): either way the unload comes before the main thread runs it.
    for (const bool writtenFirst : {true, false})
    {
        SCOPED_TRACE(writtenFirst ? "written before the load" : "written after the load");
        DX9::DynamicTextureDX* texture = MakeDynamic(writtenFirst ? "Font/before" : "Font/after");
        ASSERT_NE(texture, nullptr);
        const uint8_t value = writtenFirst ? 0x3C : 0xA5;
        if (writtenFirst)
            texture->SetImage(*Filled(value));
        ASSERT_TRUE(texture->onLoad());
        if (!writtenFirst)
            texture->SetImage(*Filled(value));
        ASSERT_NO_FATAL_FAILURE(UnloadBeforeItsUploadRuns(texture));

        // The next load succeeds and uploads the image, once.
        const int made = device->texturesMade;
        const int locked = device->texturesLocked;
        ASSERT_TRUE(texture->onLoad());
        EXPECT_TRUE(texture->IsLoaded());
        EXPECT_EQ(Queue().GetSize(), 1u);
        RunQueue();
        EXPECT_EQ(device->texturesMade, made + 1);
        EXPECT_EQ(device->texturesLocked, locked + 1);
        EXPECT_TRUE(texture->IsDeviceReady());
        ASSERT_NE(texture->GetCpuImage(), nullptr);
        EXPECT_EQ(texture->GetCpuImage()->GetData()[0], value);
        EXPECT_TRUE(HoldsCpuImage(texture));

        // And it writes on as a loaded texture does.
        texture->SetImage(*Filled(uint8_t(value + 1)));
        EXPECT_EQ(Queue().GetSize(), 1u);
        RunQueue();
        EXPECT_EQ(device->texturesMade, made + 1);
        EXPECT_TRUE(HoldsCpuImage(texture));
    }
}

TEST_F(TextureReloadTest, AReloadUploadsTheImageWrittenBeforeItOnce)
{
    DX9::DynamicTextureDX* texture = MakeDynamic("Font/page");
    ASSERT_NE(texture, nullptr);
    texture->SetImage(*Filled(0x42));
    ASSERT_TRUE(texture->onLoad());
    RunQueue();
    EXPECT_EQ(device->texturesMade, 1);
    EXPECT_EQ(device->texturesLocked, 1);
    EXPECT_TRUE(HoldsCpuImage(texture));

    // Unloaded with nothing queued: the device copy goes, the CPU image stays.
    ASSERT_TRUE(texture->onUnload());
    RunQueue();
    EXPECT_EQ(texture->GetDeviceTexture(), nullptr);
    ASSERT_NE(texture->GetCpuImage(), nullptr);
    ASSERT_TRUE(texture->onLoad());
    EXPECT_EQ(Queue().GetSize(), 1u);
    RunQueue();
    EXPECT_EQ(device->texturesMade, 2);
    EXPECT_EQ(device->texturesLocked, 2);
    EXPECT_TRUE(texture->IsDeviceReady());
    EXPECT_EQ(texture->GetCpuImage()->GetData()[0], 0x42);
    EXPECT_TRUE(HoldsCpuImage(texture));

    // Written while unloaded: nothing is queued then; the load uploads the newer image, once.
    ASSERT_TRUE(texture->onUnload());
    RunQueue();
    texture->SetImage(*Filled(0x43));
    EXPECT_TRUE(Queue().IsEmpty());
    ASSERT_TRUE(texture->onLoad());
    EXPECT_EQ(Queue().GetSize(), 1u);
    RunQueue();
    EXPECT_EQ(device->texturesMade, 3);
    EXPECT_EQ(device->texturesLocked, 3);
    EXPECT_EQ(texture->GetCpuImage()->GetData()[0], 0x43);
    EXPECT_TRUE(HoldsCpuImage(texture));
}

TEST_F(TextureReloadTest, AColourTextureUnloadedBeforeItsUploadRanLoadsAgain)
{
    // A colour change reloads the texture: the unload may come before the main thread ran the
    // upload the load queued.
    auto* texture =
        dynamic_cast<DX9::ColorTextureDX*>(textures->CreateResource("ColorTexture", "Colour/red"));
    ASSERT_NE(texture, nullptr);
    texture->SetStoreable(false);
    ASSERT_TRUE(texture->onLoad());
    ASSERT_NO_FATAL_FAILURE(UnloadBeforeItsUploadRuns(texture));

    ASSERT_TRUE(texture->onLoad());
    EXPECT_EQ(Queue().GetSize(), 1u);
    RunQueue();
    EXPECT_EQ(device->texturesMade, 1);
    EXPECT_TRUE(texture->IsDeviceReady());
    const MemoryTextureDevice::MemoryTexture* copy = DeviceCopy(texture);
    ASSERT_NE(copy, nullptr);
    uint8_t expected[4] = {};
    texture->GetPixelBytes(expected);
    ASSERT_EQ(copy->bytes.size(), 4u);
    EXPECT_EQ(std::memcmp(copy->bytes.data(), expected, 4), 0);
}

} // namespace
} // namespace Keystone::Test
