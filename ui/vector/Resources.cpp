/*
 * Makes named resources on request, keeps them for reuse, and measures and wraps text for labels.
 * A lookup returns the cached object if its type matches; otherwise it builds an image from an
 * engine texture, a font, or a type from a process-wide table of makers, which has to know the
 * type before the first request for it. Cached images are checked against the running texture
 * manager when they are asked for again. Font keys come from a second process-wide table that
 * numbers faces in order of first use, and wrapping measures its candidate lines through such a
 * key.
 */
#include "ui/vector/Resources.h"

#include <cstring>

#include "engine/kernel/Log.h"
#include "engine/render/texture/TextureResources.h"
#include "ui/fonts/Font.h"
#include "ui/vector/detail/MenuFonts.h"

namespace Keystone::LatticeFramework
{

namespace
{

// The table is built on the first call, so a maker registered while another file's globals are
// still being set up finds it ready.
std::map<std::string, ResourceCache::Maker>& Makers()
{
    static std::map<std::string, ResourceCache::Maker> makers;
    return makers;
}

struct FaceTable
{
    std::map<std::string, uint32_t> faces;
    uint32_t next = 0;
};

FaceTable& Faces()
{
    static FaceTable table;
    return table;
}

} // namespace

// ---- Resource --------------------------------------------------------------------------------

void Resource::Release()
{
    // A release at count 0 still unloads, so an Unload override has to cope with being called
    // again on a resource that is already empty.
    if (m_RefCount > 0)
        --m_RefCount;
    if (m_RefCount == 0)
    {
        Unload();
        m_Loaded = 0;
    }
}

void Image::SetTexture(int32_t textureId, uint32_t imageSize, uint32_t textureSize)
{
    m_TextureId = textureId;
    m_ImageSize = imageSize;
    m_TextureSize = textureSize;
    const float w = float(imageSize & 0xFFFFu);
    const float h = float(imageSize >> 16);
    const float tw = float(textureSize & 0xFFFFu);
    const float th = float(textureSize >> 16);
    // Texture coordinates end where the image ends: 128 x 64 in a 256 x 256 texture gives 0.5 and
    // 0.25. A zero texture size gives 0 instead of a division by zero.
    m_Quad = MakeQuad(0.0f, 0.0f, w, h, 0.0f, 0.0f, tw > 0.0f ? w / tw : 0.0f, th > 0.0f ? h / th : 0.0f);
}

// ---- ResourceCache ---------------------------------------------------------------------------

void ResourceCache::RegisterMaker(const char* typeName, Maker maker)
{
    Makers()[typeName] = maker;
}

Resource* ResourceCache::GetResource(const char* typeName, const char* name)
{
    if (typeName == nullptr || name == nullptr)
        return nullptr;
    if (auto found = m_Entries.find(name); found != m_Entries.end())
    {
        // A name asked for as another type must not hand out an object of the wrong class.
        if (found->second->GetTypeName() != typeName)
        {
            KS_LOG(WARNING, Keystone::LatticeFramework::ResourceCache::GetResource, 1,
                   "'%s' is cached as %s, not %s", name, found->second->GetTypeName().c_str(), typeName);
            return nullptr;
        }
        if (std::strcmp(typeName, Image::kTypeName) == 0)
            return RefreshImage(static_cast<Image&>(*found->second));
        return found->second.get();
    }
    std::unique_ptr<Resource> made;
    if (std::strcmp(typeName, Image::kTypeName) == 0)
    {
        // MakeImage enters the image itself, and only once it has a texture, so a name that failed
        // is looked up afresh next time.
        Resource* image = MakeImage(name);
        return image;
    }
    if (std::strcmp(typeName, Font::kTypeName) == 0)
        made = std::make_unique<Font>();
    else if (auto maker = Makers().find(typeName); maker != Makers().end() && maker->second != nullptr)
        made.reset(maker->second());
    if (made == nullptr)
        return nullptr;
    // The name goes in before Load because a loader such as SpriteFL2 derives its file path from
    // it.
    made->SetName(name);
    made->Load();
    Resource* result = made.get();
    m_Entries.emplace(name, std::move(made));
    return result;
}

namespace
{

// The texture behind an image name: the texture manager's own of that name, else the front end's
// GUI texture of the file, loaded; null when neither can make one.
TextureResourceBase* FindImageTexture(const std::string& name)
{
    TextureResourceBase* texture = nullptr;
    if (TextureManager* textures = TextureManager::Get())
        texture = dynamic_cast<TextureResourceBase*>(textures->FindResource(name.c_str()));
    if (texture == nullptr)
    {
        texture = Detail::GUITexture((name + ".png").c_str());
        if (texture != nullptr)
        {
            // TakeTexture reads the width and height as soon as this function returns, so the load
            // is asked for and waited on here.
            texture->RequestLoad();
            texture->WaitForLoading(1);
        }
    }
    if (texture == nullptr)
        KS_LOG(WARNING, Keystone::LatticeFramework::ResourceCache::GetResource, 2, "No texture for image '%s'",
               name.c_str());
    return texture;
}

void TakeTexture(Image& image, const TextureResourceBase& texture)
{
    // 1024 x 512 packs to 0x02000400. The same value serves as image and texture size, so the
    // quad's coordinates run from 0 to 1.
    const uint32_t size = (texture.GetWidth() & 0xFFFFu) | ((texture.GetHeight() & 0xFFFFu) << 16);
    image.SetTexture(static_cast<int32_t>(texture.GetSerial()), size, size);
    image.Load();
}

} // namespace

Resource* ResourceCache::RefreshImage(Image& image)
{
    // Texture serials are never handed out twice in a process, so an id the running texture
    // manager does not list belongs to a manager that is gone (an engine shut down and another
    // started) or to a texture it dropped: the entry, shared by name with every holder, takes
    // the texture the name stands for now. Without a manager there is nothing to check against.
    TextureManager* textures = TextureManager::Get();
    if (textures == nullptr ||
        (image.GetTextureId() != -1 && textures->FindResourceByID(static_cast<uint32_t>(image.GetTextureId())) != nullptr))
        return &image;
    TextureResourceBase* texture = FindImageTexture(image.GetName());
    if (texture == nullptr)
    {
        // Id -1 makes the next request search again. The entry is cleared, not erased, because
        // holders keep plain pointers to it.
        image.SetTexture(-1, 0, 0);
        return nullptr;
    }
    TakeTexture(image, *texture);
    return &image;
}

Resource* ResourceCache::MakeImage(const std::string& name)
{
    TextureResourceBase* texture = FindImageTexture(name);
    if (texture == nullptr)
        return nullptr;
    auto image = std::make_unique<Image>();
    image->SetName(name);
    TakeTexture(*image, *texture);
    Resource* result = image.get();
    m_Entries.emplace(name, std::move(image));
    return result;
}

// ---- Font services ---------------------------------------------------------------------------

uint32_t GetFontKey(const std::string& faceName, int32_t size)
{
    FaceTable& table = Faces();
    auto [entry, added] = table.faces.try_emplace(faceName, table.next);
    if (added)
        ++table.next;
    // Index 2 at size 24 gives 0x20018. The mask keeps a negative or oversized size from spilling
    // into the face index.
    return (entry->second << 16) | (static_cast<uint32_t>(size) & 0xFFFFu);
}

void ResetFaceTableForTests()
{
    // The counter goes back to 0 along with the names, so keys given out earlier may then stand
    // for other faces.
    Faces() = FaceTable{};
}

TextSize MeasureText(uint32_t fontKey, const std::string& text)
{
    Keystone::Font* font = Detail::MenuFontOfKey(fontKey);
    if (font == nullptr)
        return {};
    TextSize size;
    size.width = static_cast<float>(static_cast<uint32_t>(font->GetTextWidth(text.c_str())));
    size.lineHeight = font->GetLineHeight();
    return size;
}

// Collects a word and the blanks before it, and when the word ends, measures the line with both
// added. If each character were 10 wide and maxWidth 50, "ab cd ef" would take "ab cd" at exactly
// 50, find 80 with "ef", and give "ab cd", a line feed and "ef", with a line count of 2.
std::string WrapText(uint32_t fontKey, const std::string& text, int32_t maxWidth, int32_t* lineCount)
{
    if (text.empty())
        return std::string();
    std::string output, line, word, blanks;
    int32_t lines = 0;
    bool newline = false;
    bool overflow = false;
    int previous = 0;
    for (std::size_t i = 0; i <= text.size(); ++i)
    {
        // Classes are 0 for a line feed, 1 for a word, 2 for a blank and 4 for the end. The loop
        // runs one step past the last character so that the end closes the final word too.
        int cls = 4;
        if (i < text.size())
        {
            const char c = text[i];
            if (c == '\n')
            {
                cls = 0;
                newline = true;
            }
            else
            {
                cls = c == ' ' || c == '\t' ? 2 : 1;
            }
        }
        if (cls != previous && !word.empty())
        {
            // The line as it would be drawn: its blanks before the word take their room too.
            const auto width = static_cast<int32_t>(MeasureText(fontKey, line + blanks + word).width);
            if (width > maxWidth)
                overflow = true;
            else if (!overflow)
            {
                line += blanks;
                line += word;
                blanks.clear();
                word.clear();
            }
            if (overflow || newline)
            {
                output += line;
                output += '\n';
                line.clear();
                // On an overflow the blanks before the word are dropped at the break, so the next
                // line starts with the word itself.
                blanks.clear();
                ++lines;
                newline = false;
            }
            if (overflow)
            {
                line += blanks;
                line += word;
                blanks.clear();
                word.clear();
                overflow = false;
            }
        }
        if (cls == 4)
            break;
        if (cls == 1)
            word += text[i];
        else if (cls == 2)
            blanks += text[i];
        previous = cls;
    }
    output += line;
    // lines counts the breaks, so the last line, which has none after it, adds one.
    if (lineCount != nullptr)
        *lineCount = lines + 1;
    return output;
}

} // namespace Keystone::LatticeFramework
