// Font files from outside bytes: opened by the FreeType font (its 81 characters preloaded into
// the shared atlas), then every 8-bit code measured, wrapped and drawn (without a renderer the
// drawing stops after loading the glyphs), and the font destroyed, freeing its atlas areas.
#include "FuzzSupport.h"
#include "engine/resources/CompressedBlock.h"
#include "ui/fonts/IFontFT.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// The quiet log and the shared glyph atlas, set up once for the process (the prototype that made
// the atlas lives as long).
void SetUp()
{
    static KeystoneFuzz::QuietLog log;
    static Keystone::IFontFT* prototype = []
    {
        auto* made = Keystone::PluginNode::MakePrototypeObject<Keystone::IFontFT>();
        made->InitAtlas();
        return made;
    }();
    (void)prototype;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SetUp();
    // The font reads a compressed block of the file's bytes, as the built-in fonts are kept;
    // stored without compression, so the bytes reach FreeType unchanged.
    std::vector<std::uint8_t> block;
    if (!Keystone::CompressBlock(data, size, 0, false, false, block))
        return 0;
    auto* font = Keystone::PluginNode::MakePrototypeObject<Keystone::IFontFT>();
    font->LoadFromMemory(block.data(), block.size(), 12 + static_cast<int32_t>(size % 24), 0);
    std::string all;
    for (int code = 1; code < 256; ++code)
    {
        const char text[2] = {static_cast<char>(code), 0};
        if (font->GetTextWidth(text) < 0)
            std::abort();
        all += text[0];
    }
    const std::string wrapped = font->WrapText(all.c_str(), 64);
    if (wrapped.size() < all.size())
        std::abort();
    font->DrawText(all.c_str(), Keystone::Vector4{1, 1, 1, 1}, Keystone::Vector2{0, 0}, false);
    font->Delete();
    return 0;
}
