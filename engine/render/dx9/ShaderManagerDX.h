// Keystone::DX9::ShaderManagerDX: the shader manager of the device back end. At start it fills the
// prelude, creates the built-in basic and Blinn shaders from the texts carried in the program and
// reads the shader cache "shadercache.bin" (or, where none is shipped, "shadercache_tmp.bin", the
// one the last run wrote); at shutdown it writes the compiled code of every variant to
// "shadercache_tmp.bin" in the base folder.
//
// Cache file (little-endian): u32 magic, u32 version (the renderer's), then records: u32 recordSize
// (bytes after this field), u32 nameLength (1..511), the name, then groups: u8 shader model, u8
// quality, u32 groupLength, then entries. Magic 0xABCDEF02 (written): u32 entryLength (20 + code
// bytes + form bytes), the 16-byte feature key, u32 codeBytes, the code, then the device's
// translated form of it (Gfx::PreparedShader, maybe empty), so that a start from the cache
// translates nothing. Magic 0xABCDEF01 (read still): u32 entryLength (16 + code bytes), the key, the
// code. The file comes from outside: every field is read only after checking the bytes that remain;
// a damaged form is translated again from the code, and whatever cannot be read is compiled on
// first use.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/render/ShaderManager.h"

namespace Keystone::DX9
{

class ShaderDX;

constexpr uint32_t kShaderCacheMagic = 0xABCDEF01u;
constexpr uint32_t kShaderCacheMagicPrepared = 0xABCDEF02u;
constexpr uint32_t kShaderCacheMaxName = 511;

// Walks a cache image and gives every group of a shader the finder knows to LoadVariantGroup.
// Returns the number of build jobs queued.
int32_t ReadShaderCache(const uint8_t* data, std::size_t size, uint32_t version,
                        const std::function<ShaderDX*(std::string_view)>& findShader);
// The cache image of the shaders; entries counts the variants written.
std::vector<uint8_t> BuildShaderCache(const std::vector<ShaderDX*>& shaders, uint32_t version, int32_t* entries);

class ShaderManagerDX : public ShaderManager
{
    KS_PLUGIN_CLASS(ShaderManagerDX, "ShaderManager")

public:
    static constexpr const char* kCacheFile = "shadercache.bin";
    static constexpr const char* kCacheWriteFile = "shadercache_tmp.bin";

    const char* GetDescription() const override { return "ShaderManagerDX"; }
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    void onCreate() override;
    void onAllPluginsInit() override;
    // Saves the cache, then releases every variant while the device still stands.
    void onPreUninit() override;
    void ReloadAll() override;
    void SaveShaderCache() override;

    // Reads "shadercache.bin" through the file system, else "shadercache_tmp.bin"; the number
    // of variants queued.
    int32_t LoadShaderCache();
    int32_t GetLoadedShaderCount() const { return m_LoadedShaderCount; }
    int32_t GetSavedShaderCount() const { return m_SavedShaderCount; }
    // Where the cache is written: "shadercache_tmp.bin" in the base folder unless a path is set
    // (tests write elsewhere); empty, and nothing is written, without either.
    void SetCacheWritePath(std::string path) { m_CacheWritePath = std::move(path); }
    std::string GetCacheWritePath() const;

    // The built-in shader texts (inflated from the program's compressed blocks).
    static std::string GetBuiltinPrelude();
    static std::string GetBuiltinBasic();
    static std::string GetBuiltinBlinn();

private:
    void CreateBuiltin(const char* name, const std::string& text, int32_t type);
    std::vector<ShaderDX*> CollectShaders();

    int32_t m_LoadedShaderCount = 0;
    int32_t m_SavedShaderCount = 0;
    std::string m_CacheWritePath;
};

} // namespace Keystone::DX9
