// The shader cache file ("shadercache.bin") from outside bytes: the records of two known shaders
// are read into their variant tables (no device: the variants are stored without device
// shaders), every other record is skipped.
#include "FuzzSupport.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/dx9/ShaderDX.h"
#include "engine/render/dx9/ShaderManagerDX.h"

#include <cstdlib>
#include <string_view>

namespace
{

using Keystone::DX9::ShaderDX;

struct Shaders
{
    ShaderDX* a = nullptr;
    ShaderDX* b = nullptr;

    Shaders()
    {
        auto* root = new Keystone::Plugins();
        Keystone::Plugins::SetRoot(root);
        auto* manager = Keystone::CreatePlugin<Keystone::DX9::ShaderManagerDX>(root);
        Keystone::Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
        a = dynamic_cast<ShaderDX*>(manager->CreateResource(Keystone::Shader::ClassKey, "a"));
        b = dynamic_cast<ShaderDX*>(manager->CreateResource(Keystone::Shader::ClassKey, "b"));
        b->SetType(Keystone::Shader::SHADER_PIXEL);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KeystoneFuzz::QuietLog log;
    static Shaders shaders;
    const int32_t queued = Keystone::DX9::ReadShaderCache(data, size, 0, [](std::string_view name) -> ShaderDX* {
        return name == "a" ? shaders.a : (name == "b" ? shaders.b : nullptr);
    });
    // Each queued variant came from an entry of at least 20 bytes behind an 8-byte header.
    if (queued < 0 || (queued > 0 && std::size_t(queued) > (size - 8) / 20))
        std::abort();
    std::size_t stored = 0;
    for (uint8_t model = 0; model <= 3; ++model)
        for (uint8_t quality = 0; quality <= 2; ++quality)
            stored += shaders.a->GetVariantCount({model, quality}) + shaders.b->GetVariantCount({model, quality});
    if (stored != std::size_t(queued))
        std::abort();
    shaders.a->ReleaseVariants();
    shaders.b->ReleaseVariants();
    return 0;
}
