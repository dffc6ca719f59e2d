// The vector UI's own small family of resources (loaded screen files, their atlas images, the
// font faces labels name), the name-to-resource caches that make them on first request, and the
// font services labels use: the font key of a face and size, measuring and word-wrapping.
//
// Main thread only; the caches and the face table take no lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "ui/vector/TransformFL2.h"

namespace Keystone::LatticeFramework
{

class Resource
{
public:
    explicit Resource(const char* typeName) : m_TypeName(typeName) {}
    virtual ~Resource() = default;
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    virtual bool Reset() { return true; }
    virtual bool Load() { return true; }
    virtual void Unload() {}

    // Gives up the caller's use: the count drops (not below 0); at 0 the resource unloads and is
    // no longer loaded. Nothing raises the count, so the first release unloads.
    void Release();

    const std::string& GetName() const { return m_Name; }
    void SetName(std::string name) { m_Name = std::move(name); }
    const std::string& GetTypeName() const { return m_TypeName; }
    int32_t GetRefCount() const { return m_RefCount; }
    bool IsLoaded() const { return m_Loaded != 0; }
    void SetLoaded(bool loaded) { m_Loaded = loaded ? 1 : 0; }

private:
    std::string m_Name = "NOT defined.";
    std::string m_TypeName;
    int32_t m_RefCount = 0;
    int32_t m_Loaded = 0;
};

// A font face named in a screen file; nothing else is loaded.
class Font : public Resource
{
public:
    static constexpr const char* kTypeName = "FONT";
    Font() : Resource(kTypeName) {}
};

// The atlas a screen file draws from: the engine texture's serial id and sizes, and a quad over
// the whole image.
class Image : public Resource
{
public:
    static constexpr const char* kTypeName = "IMAGE";
    Image() : Resource(kTypeName) {}

    bool Load() override { return m_TextureId != -1; }

    // Image and texture sizes are packed width low, height high.
    void SetTexture(int32_t textureId, uint32_t imageSize, uint32_t textureSize);
    int32_t GetTextureId() const { return m_TextureId; }
    uint32_t GetImageSize() const { return m_ImageSize; }
    uint32_t GetTextureSize() const { return m_TextureSize; }
    const QuadFL2& GetQuad() const { return m_Quad; }

private:
    int32_t m_TextureId = -1;
    uint32_t m_ImageSize = 0;
    uint32_t m_TextureSize = 0;
    QuadFL2 m_Quad;
};

// An ordered name-to-resource map; entries stay until the cache goes. Each user keeps a cache of
// its own, so a screen file and its atlas may carry one name. The caches outlive engines: an image
// asked for again checks that its texture still belongs to the running texture manager.
class ResourceCache
{
public:
    // Makes a resource of a type this library does not know (the screen-file reader registers
    // "SPRITEFL2"); the cache names it, loads it and enters it whatever the load answered.
    using Maker = Resource* (*)();
    static void RegisterMaker(const char* typeName, Maker maker);

    // The cached resource of the name when its type is the one asked for (null for another
    // type); otherwise a new "IMAGE", "FONT" or registered type; null for every other type and
    // for an image without a texture. Adds no reference.
    Resource* GetResource(const char* typeName, const char* name);
    std::size_t GetCount() const { return m_Entries.size(); }

private:
    Resource* MakeImage(const std::string& name);
    // The cached image, its texture taken again when the running texture manager no longer
    // lists it; null, the entry kept without a texture, when no texture can be had now.
    Resource* RefreshImage(Image& image);

    std::map<std::string, std::unique_ptr<Resource>> m_Entries;
};

// (face index << 16) | size; a face name takes the next index (from 0) the first time it is seen.
uint32_t GetFontKey(const std::string& faceName, int32_t size);
// Tests: forget every face.
void ResetFaceTableForTests();

struct TextSize
{
    float width = 0.0f;
    float lineHeight = 0.0f;
    float zero = 0.0f;
};

// Width and line height of the text in the menu font of the key; 0 and 0 without a font.
TextSize MeasureText(uint32_t fontKey, const std::string& text);
// The text with line feeds inserted so that no line passes maxWidth where a break is possible;
// the number of lines through lineCount (left alone for an empty text).
std::string WrapText(uint32_t fontKey, const std::string& text, int32_t maxWidth, int32_t* lineCount);

} // namespace Keystone::LatticeFramework
