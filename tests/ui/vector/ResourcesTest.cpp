// The vector UI's resources: the caches, the face table of font keys, and measuring and wrapping
// text in the block font (5 pixels a character at size 10).

#include <gtest/gtest.h>

#include "engine/render/texture/DynamicTextures.h"
#include "tests/ui/vector/VectorTestSupport.h"
#include "ui/vector/SpriteFL2.h"

namespace Keystone::Test
{

namespace
{

// The fixture adds a texture manager to the font fixture's engine, so that images can be made from
// real, loaded textures. A test loads one, usually lists it in the front end under a file name,
// then asks a ResourceCache for the image and compares its texture id with the texture's serial.
// Most caches are local to their test, but the sprites' image cache is shared by the whole process
// and outlives the engine. The text tests need only the front end's block font, which they can
// take away by clearing its font pointer.
class ResourcesTest : public VectorFontFixture
{
protected:
    TextureManager* textures = nullptr;

    void CreateMorePlugins() override
    {
        // The override adds to the font fixture's plugins, so those are made first.
        VectorFontFixture::CreateMorePlugins();
        textures = CreatePlugin<TextureManager>(root);
        CreatePlugin<ColorTexture>(textures);
    }

    // A loaded 1 x 1 texture resource of the manager.
    TextureResourceBase* LoadedTexture(const char* name)
    {
        auto* texture = dynamic_cast<TextureResourceBase*>(textures->CreateResource("ColorTexture", name));
        EXPECT_NE(texture, nullptr);
        // An ASSERT cannot be used in a function that returns a value, so the failed check is
        // followed by a return of its own.
        if (texture == nullptr)
            return nullptr;
        // The request is carried out by RunLoads; only then is the texture expected to be loaded.
        texture->RequestLoad();
        RunLoads();
        EXPECT_TRUE(texture->IsLoaded());
        return texture;
    }
};

} // namespace

TEST_F(ResourcesTest, ANameAskedTwiceIsOneObjectAndAnotherTypeOfItIsRefused)
{
    Vec::ResourceCache cache;
    Vec::Resource* first = cache.GetResource("FONT", "Creaky");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetName(), "Creaky");
    EXPECT_EQ(first->GetTypeName(), "FONT");
    EXPECT_EQ(cache.GetResource("FONT", "Creaky"), first);
    // Entries are found by name alone, so a second type under a known name answers null and leaves
    // the first entry as it was.
    EXPECT_EQ(cache.GetResource("IMAGE", "Creaky"), nullptr);
    EXPECT_EQ(cache.GetCount(), 1u);
}

TEST_F(ResourcesTest, AnUnmadeTypeAnswersNullAndALaterImageIsStillMade)
{
    Vec::ResourceCache cache;
    // The manager knows the texture by a name other than "atlas", so the image can only get it
    // through the front end, which is asked for "atlas.png".
    TextureResourceBase* texture = LoadedTexture("_gui/atlas.png");
    frontEnd.textures["atlas.png"] = texture;
    // A refused type must leave no entry behind: one under "atlas" would make the IMAGE request
    // below fail as another type of the same name.
    for (const char* type : {"SOUND", "MUSIC", "TILES", "OBJ3D", "whatever"})
        EXPECT_EQ(cache.GetResource(type, "atlas"), nullptr) << type;
    EXPECT_EQ(cache.GetCount(), 0u);
    auto* image = dynamic_cast<Vec::Image*>(cache.GetResource("IMAGE", "atlas"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetTextureId(), int32_t(texture->GetSerial()));
    // Width and height share one number, 16 bits each; a 1 x 1 texture gives 1 in both halves.
    EXPECT_EQ(image->GetImageSize(), (1u << 16) | 1u);
    EXPECT_TRUE(image->Load());
    EXPECT_EQ(image->GetQuad().v[3].u, 1.0f);
}

TEST_F(ResourcesTest, AnImageNameWithoutAnyTextureMakesNoImage)
{
    Vec::ResourceCache cache;
    EXPECT_EQ(cache.GetResource("IMAGE", "nowhere"), nullptr);
    ASSERT_EQ(frontEnd.textureRequests.size(), 1u);
    EXPECT_EQ(frontEnd.textureRequests[0], "nowhere.png");
    // The failure is not cached either, so a later request can look for the texture again.
    EXPECT_EQ(cache.GetCount(), 0u);
}

TEST_F(ResourcesTest, AnEngineTextureOfTheNameIsTakenBeforeTheFrontEndIsAsked)
{
    Vec::ResourceCache cache;
    TextureResourceBase* texture = LoadedTexture("menu/atlas");
    auto* image = dynamic_cast<Vec::Image*>(cache.GetResource("IMAGE", "menu/atlas"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetTextureId(), int32_t(texture->GetSerial()));
    EXPECT_TRUE(frontEnd.textureRequests.empty());
}

// The screen files' image cache lives as long as the process, engines come and go in it: a
// second engine asking for an image the first one cached gets the same shared entry holding a
// texture of its own manager, not the id of a texture that went with the first.
TEST_F(ResourcesTest, AnImageCachedByOneEngineTakesTheTextureOfTheNext)
{
    // The entry made here stays in the process-wide cache after the test, so its name should not
    // be used by a test that expects a first request.
    Vec::ResourceCache& cache = Vec::SpriteFL2::ImageCache();
    frontEnd.textures["restart-atlas.png"] = LoadedTexture("_gui/restart-atlas.png");
    auto* image = dynamic_cast<Vec::Image*>(cache.GetResource("IMAGE", "restart-atlas"));
    ASSERT_NE(image, nullptr);
    // Kept as a number, since the texture itself goes with the first engine.
    const int32_t firstId = image->GetTextureId();

    // The engine shuts down and another starts in the same process, at first without the file.
    frontEnd.textures.clear();
    // The fixture's own steps are run by hand to restart the engine; the framework's TearDown at
    // the end then closes the second one. TextureManager and texture pointers from before are dead
    // after this, while the image belongs to the cache and stays valid.
    TearDown();
    SetUp();
    EXPECT_EQ(cache.GetResource("IMAGE", "restart-atlas"), nullptr) << "no texture behind the name now";
    // The entry survives without a texture, and its id is cleared so that it cannot name one of
    // the first engine's.
    EXPECT_EQ(image->GetTextureId(), -1);

    TextureResourceBase* second = LoadedTexture("_gui/restart-atlas.png");
    frontEnd.textures["restart-atlas.png"] = second;
    EXPECT_EQ(cache.GetResource("IMAGE", "restart-atlas"), image) << "the entry stays shared by name";
    // The ids must differ although the manager is new, or an old id could pass for a current one.
    EXPECT_NE(image->GetTextureId(), firstId);
    EXPECT_EQ(image->GetTextureId(), int32_t(second->GetSerial()));
    EXPECT_NE(textures->FindResourceByID(static_cast<uint32_t>(image->GetTextureId())), nullptr);
    EXPECT_TRUE(image->Load());
    EXPECT_EQ(cache.GetResource("IMAGE", "restart-atlas"), image);
    EXPECT_EQ(image->GetTextureId(), int32_t(second->GetSerial())) << "a live texture is kept";
}

TEST_F(ResourcesTest, FirstReleaseUnloads)
{
    Vec::ResourceCache cache;
    Vec::Resource* font = cache.GetResource("FONT", "Face");
    font->SetLoaded(true);
    // One Release is enough to unload and brings the count to 0, but the object is not deleted, as
    // the checks after it still read it.
    font->Release();
    EXPECT_FALSE(font->IsLoaded());
    EXPECT_EQ(font->GetRefCount(), 0);
}

TEST_F(ResourcesTest, FacesTakeIndicesInTheOrderFirstSeen)
{
    // The key holds the face's index in the upper 16 bits and the size in the lower. A is seen
    // first and gets index 0, so its key is just the size; B gets 1, so its key is 65536 + 12 =
    // 65548. The numbers depend on no face having been seen before this test.
    EXPECT_EQ(Vec::GetFontKey("A", 12), 12u);
    EXPECT_EQ(Vec::GetFontKey("B", 12), (1u << 16) | 12u);
    EXPECT_EQ(Vec::GetFontKey("A", 20), 20u);
    EXPECT_EQ(Vec::GetFontKey("B", 12), (1u << 16) | 12u);
}

TEST_F(ResourcesTest, MeasureTextAnswersWidthAndLineHeightOrZeroWithoutAFont)
{
    const Vec::TextSize size = Vec::MeasureText(10, "abcd");
    EXPECT_EQ(size.width, 20.0f);
    EXPECT_EQ(size.lineHeight, 10.0f);
    frontEnd.fonts = nullptr;
    EXPECT_EQ(Vec::MeasureText(10, "abcd").width, 0.0f);
    EXPECT_EQ(Vec::MeasureText(10, "abcd").lineHeight, 0.0f);
}

TEST_F(ResourcesTest, WrapTextBreaksAtWordsAsTheWalkDecides)
{
    struct Case
    {
        const char* name;
        const char* text;
        int32_t width;
        const char* want;
        int32_t lines;
    };
    // At 5 pixels a character "ab cd" takes 25, so the blank counts and forces a break at 20. A
    // word too wide for a line is not split but still gets the break before it, hence the empty
    // first line. In the fifth case the feed comes out only after "cd", and the blank before "ef"
    // is kept. In the sixth "ab cdef" needs 35 of 25 and breaks before "cdef"; the text's own feed
    // is then dropped, so "g" joins the word.
    const Case cases[] = {
        {"fits", "abc", 100, "abc", 1},
        {"two words too wide together", "abc def", 20, "abc\ndef", 2},
        {"two words that fit only without the blank between them", "ab cd", 20, "ab\ncd", 2},
        {"a long word on an empty line", "abcdefgh", 20, "\nabcdefgh", 2},
        {"a line feed after blanks waits for the next word", "ab \ncd ef", 100, "ab cd\n ef", 2},
        {"an overflow eats the line feed", "ab cdef\ng", 25, "ab\ncdefg", 2},
        {"a plain line feed", "ab\ncd", 100, "ab\ncd", 2},
    };
    for (const Case& c : cases)
    {
        int32_t lines = -1;
        EXPECT_EQ(Vec::WrapText(10, c.text, c.width, &lines), c.want) << c.name;
        EXPECT_EQ(lines, c.lines) << c.name;
    }
    // An empty text returns without writing the line count, so a caller has to give it a starting
    // value.
    int32_t untouched = 77;
    EXPECT_EQ(Vec::WrapText(10, "", 10, &untouched), "");
    EXPECT_EQ(untouched, 77);
    EXPECT_EQ(Vec::WrapText(10, "abc", 100, nullptr), "abc");
}

} // namespace Keystone::Test
