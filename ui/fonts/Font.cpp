/*
 * Turns a font's settings into an opened implementation and passes text calls on to it. A changed
 * setting is stored and a reload requested; onLoad then asks the manager, which tries its
 * prototypes in list order and opens a new object from the first that accepts the data. The result
 * sits in an atomic pointer that loading replaces and the text calls read. The manager has to
 * gather its prototypes in onAllPluginsInit before a font loads, because an empty list yields no
 * implementation.
 */
#include "ui/fonts/Font.h"

#include <algorithm>

#include "engine/kernel/CreatePlugin.h"
#include "ui/fonts/IFontFT.h"
#include "ui/fonts/detail/BuiltinFont.h"

namespace Keystone
{

// ---- Font ------------------------------------------------------------------------------------

Font::~Font()
{
    DeleteImpl();
}

void Font::Declare(const char* key)
{
    Resource::Declare(key);
    Declarator d(this, key);
    d.Attr("FileName", &Font::m_FileName, "", &Font::SetFileNameCB);
    d.Attr("Size", &Font::m_Size, kDefaultSize, &Font::SetSizeCB);
    d.Attr("SuperSample", &Font::m_SuperSample, 0, &Font::SetSuperSampleCB);
}

void Font::SetFileNameCB(const SValue& value, uint32_t)
{
    m_FileName = value.ToString();
    RequestReload();
}

void Font::SetSizeCB(const SValue& value, uint32_t)
{
    m_Size = value.ToInt();
    RequestReload();
}

void Font::SetSuperSampleCB(const SValue& value, uint32_t)
{
    // Out-of-range values are pulled to the nearest limit: 5 becomes 2 and -1 becomes 0.
    m_SuperSample = std::clamp(value.ToInt(), 0, 2);
    RequestReload();
}

bool Font::onLoad()
{
    // The previous implementation goes first; the store below would otherwise overwrite the only
    // pointer to it and leak it.
    DeleteImpl();
    const int32_t superSample = m_SuperSample == 1 || m_SuperSample == 2 ? m_SuperSample : 0;
    IFont* impl = nullptr;
    // If the manager has another type, or there is neither a file name nor a memory block, impl
    // stays null and the text calls use their fallbacks.
    if (FontManager* manager = dynamic_cast<FontManager*>(GetManager()))
    {
        if (!m_FileName.IsEmpty())
            impl = manager->CreateFontFromFile(m_FileName.c_str(), m_Size, superSample);
        else if (m_MemoryData != nullptr)
            impl = manager->CreateFontFromMemory(m_MemoryData, m_MemorySize, m_Size, superSample);
    }
    // Published only now that it has opened: the main thread never sees it half made.
    m_Impl.store(impl);
    return Resource::onLoad();
}

bool Font::onUnload()
{
    DeleteImpl();
    SetIdleTime(0.0f);
    return Resource::onUnload();
}

// The exchange takes the pointer out and leaves null in one step, so each implementation is
// deleted once even though loading, unloading and the destructor all come here.
void Font::DeleteImpl()
{
    if (IFont* impl = m_Impl.exchange(nullptr))
        impl->Delete();
}

void Font::Update()
{
    Resource::Update();
    if (IFont* impl = m_Impl.load())
        impl->Update();
}

void Font::Touch()
{
    LoadIfNeeded();
}

void Font::DrawText(const char* text, const Vector4& colour, const Vector2& position, bool fromTop)
{
    Touch();
    // The pointer is loaded once into a local, so the null test and the call use the same value.
    if (IFont* impl = m_Impl.load(); impl != nullptr && text != nullptr)
        impl->DrawText(text, colour, position, fromTop);
}

int32_t Font::GetTextWidth(const char* text)
{
    Touch();
    IFont* impl = m_Impl.load();
    return impl != nullptr && text != nullptr ? impl->GetTextWidth(text) : 0;
}

std::string Font::WrapText(const char* text, int32_t maxWidth)
{
    Touch();
    // This test must come before the fallback below, since a std::string cannot be built from a
    // null pointer.
    if (text == nullptr)
        return std::string();
    IFont* impl = m_Impl.load();
    return impl != nullptr ? impl->WrapText(text, maxWidth) : std::string(text);
}

float Font::GetLineHeight()
{
    Touch();
    IFont* impl = m_Impl.load();
    return impl != nullptr ? impl->GetLineHeight() : 0.0f;
}

// ---- FontManager -----------------------------------------------------------------------------

void FontManager::onCreate()
{
    CreatePlugin<IFontFT>(this);
    CreatePlugin<Font>(this);
    CreatePlugin<FontInstance>(this);
}

// The order matters: prototypes are collected, their shared atlases are set up, and only then are
// the built-in fonts loaded, as loading picks from that list. Clearing it first keeps a repeated
// call from listing a prototype twice.
void FontManager::onAllPluginsInit()
{
    m_Implementations.clear();
    for (const auto& [key, child] : GetChildren())
        if ((child->GetKindFlags() & IFont::kKindFontImplementation) != 0)
            if (auto* impl = dynamic_cast<IFont*>(child))
                m_Implementations.push_back(impl);
    for (IFont* impl : m_Implementations)
        impl->InitAtlas();

    for (int i = 0; i < 3; ++i)
    {
        auto* font = dynamic_cast<Font*>(CreateResource(ClassKeys::Font, kBuiltinNames[i]));
        if (font == nullptr)
            continue;
        // The block and size are set before the load because onLoad reads both. The file name is
        // left empty, which selects the block; for i = 1 this gives "internal/font10" at size 10.
        font->SetMemoryData(GetBuiltinFontBlock(), GetBuiltinFontBlockSize());
        font->SetStoreable(false);
        font->Set("Size", SValue::FromInt(kBuiltinSizes[i])); // through the setter
        font->LoadIfNeeded();
    }
    ResourceManager::onAllPluginsInit();
}

void FontManager::onUninit()
{
    // The list holds plain pointers to children, so the atlases are released before the base class
    // does its own shutdown.
    for (IFont* impl : m_Implementations)
        impl->ReleaseAtlas();
    ResourceManager::onUninit();
}

// Prototypes are only asked whether they can read the data; the opening is done on a fresh object,
// which the caller must delete. If the first match cannot be created, the search ends with null
// and later prototypes are not tried.
IFont* FontManager::CreateFontFromMemory(const void* block, std::size_t blockSize, int32_t size, int32_t superSample)
{
    for (IFont* prototype : m_Implementations)
    {
        if (!prototype->CanLoadMemory(block, blockSize))
            continue;
        auto* impl = dynamic_cast<IFont*>(prototype->Create());
        if (impl == nullptr)
            return nullptr;
        impl->LoadFromMemory(block, blockSize, size, superSample);
        return impl;
    }
    return nullptr;
}

// Follows the same search as CreateFontFromMemory, with the file name deciding which prototype
// matches.
IFont* FontManager::CreateFontFromFile(const char* fileName, int32_t size, int32_t superSample)
{
    if (fileName == nullptr)
        return nullptr;
    for (IFont* prototype : m_Implementations)
    {
        if (!prototype->CanLoadFile(fileName))
            continue;
        auto* impl = dynamic_cast<IFont*>(prototype->Create());
        if (impl == nullptr)
            return nullptr;
        impl->LoadFromFile(fileName, size, superSample);
        return impl;
    }
    return nullptr;
}

// The cast also gives null when the name belongs to a resource that is not a Font.
Font* FontManager::FindFont(const char* name)
{
    return dynamic_cast<Font*>(FindResource(name));
}

const void* FontManager::GetBuiltinFontBlock()
{
    return FontData::kBuiltinFont;
}

std::size_t FontManager::GetBuiltinFontBlockSize()
{
    return FontData::kBuiltinFontSize;
}

} // namespace Keystone
