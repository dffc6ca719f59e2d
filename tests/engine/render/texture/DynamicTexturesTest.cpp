#include <gtest/gtest.h>

#include <cstring>
#include <latch>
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
class DynamicTextureLoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UseRecordingDevice();
        tree.addPlugins = [this](Plugins* root) {
            textures = CreatePlugin<TextureManager>(root);
            CreatePlugin<DX9::DynamicTextureDX>(textures);
        };
        tree.Start(64, 64);
        ASSERT_NE(tree.renderer, nullptr);
        ASSERT_TRUE(tree.renderer->IsDeviceReady());
        ASSERT_NE(textures, nullptr);
        tree.renderer->ProcessMainThreadCalls(true);
    }

    void TearDown() override
    {
        tree.Stop();
        DX9::RendererDX::ResetDeviceFactory();
    }

    MainThreadQueue& Queue() { return tree.renderer->GetMainThreadQueue(); }

    DX9::DynamicTextureDX* Make(const std::string& name)
    {
        return dynamic_cast<DX9::DynamicTextureDX*>(textures->CreateResource("DynamicTexture", name.c_str()));
    }

    RendererTree tree;
    TextureManager* textures = nullptr;
};

// A 4 x 4 volume of four slices whose texels are all the given byte.
TextureImagePtr Volume(uint8_t value)
{
    TextureImagePtr image(TextureImage::New());
    if (image->Create(4, 4, 4, PF_BGRA, TT_3D, 1))
        std::memset(image->GetData(), value, image->GetTotalSize());
    return image;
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

} // namespace
} // namespace Keystone::Test
