// Fonts: Keystone::Font is a named, loadable resource (definitions section "Font") naming a font
// file or the built-in font block, a pixel size and a super-sampling setting. Loading hands the
// data to a font implementation (Keystone::IFont, chosen by Keystone::FontManager among its
// children of kind flag 0x20); the font forwards drawing, measuring and wrapping of 8-bit text to
// it. The manager also makes the built-in fonts "internal/font14", "internal/font10" and
// "internal/font8" from one TrueType face compiled into the program.
//
// Threads: fonts load on the resource loader threads and draw, measure and wrap on the main
// thread. The implementation is published only once it has finished opening, so the main thread
// sees either none or a loaded one.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/Math.h"
#include "engine/kernel/String.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceManager.h"

namespace Keystone
{

// A font implementation: one opened face at one pixel size.
class IFont : public PluginNode
{
    KS_PLUGIN_CLASS(IFont, "IFont")

public:
    // The object kind flag that marks a font implementation among the manager's children.
    static constexpr uint32_t kKindFontImplementation = 0x20;

    IFont() { SetKindFlags(kKindFontImplementation); }

    // State shared by every font of this implementation (nothing in the base).
    virtual void InitAtlas() {}
    virtual void ReleaseAtlas() {}
    // File-dialog filter text of the files it reads.
    virtual const char* GetFileFilter() const = 0;
    virtual bool CanLoadMemory(const void* block, std::size_t blockSize) = 0;
    virtual bool CanLoadFile(const char* fileName) = 0;
    virtual bool LoadFromMemory(const void* block, std::size_t blockSize, int32_t size, int32_t superSample) = 0;
    virtual bool LoadFromFile(const char* fileName, int32_t size, int32_t superSample) = 0;
    // position: the pen on the baseline of the first line, or with fromTop the top of that
    // line's capital letters; colour red, green, blue, alpha in 0..1. Line feeds start a new line.
    virtual void DrawText(const char* text, const Vector4& colour, const Vector2& position, bool fromTop) = 0;
    // Width in pixels of the widest line.
    virtual int32_t GetTextWidth(const char* text) = 0;
    // The text with line feeds inserted where a line would pass maxWidth.
    virtual std::string WrapText(const char* text, int32_t maxWidth) = 0;
    virtual float GetLineHeight() const = 0;
};

class Font : public Resource
{
    KS_PLUGIN_CLASS(Font, ClassKeys::Font)
    KS_PROTOTYPE(Font)

public:
    static constexpr int32_t kDefaultSize = 14;

    ~Font() override;

    const char* GetDescription() const override { return "FontBase"; }
    const char* GetInstanceClassKey() const override { return ClassKeys::FontInstance; }
    void Declare(const char* key) override;
    bool onLoad() override;
    bool onUnload() override;
    void Update() override;

    // Each asks for the load when the font is not loaded (nor loading) and keeps it from idling
    // out, then forwards to the implementation: without one nothing is drawn, the width is 0
    // and the text comes back unchanged.
    void DrawText(const char* text, const Vector4& colour, const Vector2& position, bool fromTop = false);
    int32_t GetTextWidth(const char* text);
    std::string WrapText(const char* text, int32_t maxWidth);
    // The step between lines (0 without an implementation).
    float GetLineHeight();
    // The load request and idle reset the three operations above make; for callers that use the
    // implementation directly.
    void Touch();

    // The opened implementation, or null.
    IFont* GetImpl() const { return m_Impl.load(); }
    // The built-in block the font opens when "FileName" is empty.
    void SetMemoryData(const void* block, std::size_t blockSize)
    {
        m_MemoryData = block;
        m_MemorySize = blockSize;
    }

    const String& GetFileName() const { return m_FileName; }
    int32_t GetFontSize() const { return m_Size; }
    int32_t GetSuperSample() const { return m_SuperSample; }

    void SetFileNameCB(const SValue& value, uint32_t index);
    void SetSizeCB(const SValue& value, uint32_t index);
    void SetSuperSampleCB(const SValue& value, uint32_t index);

private:
    void DeleteImpl();

    std::atomic<IFont*> m_Impl{nullptr};
    const void* m_MemoryData = nullptr;
    std::size_t m_MemorySize = 0;
    String m_FileName;
    int32_t m_Size = kDefaultSize;
    int32_t m_SuperSample = 0;
};

class FontInstance : public ResourceInstance
{
    KS_PLUGIN_CLASS(FontInstance, ClassKeys::FontInstance)
    KS_PROTOTYPE(FontInstance)

public:
    const char* GetDescription() const override { return "FontInstanceBase"; }
};

class FontManager : public ResourceManager
{
    KS_PLUGIN_CLASS(FontManager, ClassKeys::FontManager)

public:
    // The names of the built-in fonts, largest first.
    static constexpr const char* kBuiltinNames[3] = {"internal/font14", "internal/font10", "internal/font8"};
    static constexpr int32_t kBuiltinSizes[3] = {14, 10, 8};

    static FontManager* Get() { return CurrentInstance<FontManager>::Get(); }

    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    const char* GetDescription() const override { return "FontManagerBase"; }
    const char* GetSectionName() const override { return "Font"; }
    bool HasDefinitions() const override { return true; }
    void onCreate() override;
    void onAllPluginsInit() override;
    void onUninit() override;

    // A new implementation of the first prototype that accepts the data, opened with it (whatever
    // the open answered); null when none accepts it.
    IFont* CreateFontFromMemory(const void* block, std::size_t blockSize, int32_t size, int32_t superSample);
    IFont* CreateFontFromFile(const char* fileName, int32_t size, int32_t superSample);

    // The font of that name, or null.
    Font* FindFont(const char* name);
    const std::vector<IFont*>& GetImplementations() const { return m_Implementations; }

    // The built-in font block (a compressed TrueType face) and its size in bytes.
    static const void* GetBuiltinFontBlock();
    static std::size_t GetBuiltinFontBlockSize();

private:
    std::vector<IFont*> m_Implementations;
    CurrentInstance<FontManager> m_Current{this};
};

} // namespace Keystone
