// Keystone::ShaderManager: the resource manager of every shader (section "Shader"). It holds the
// two settings that shape each compiled variant ("Quality", "DisableShaderCompiler"), the cache
// of open source files, the built-in basic pass used by 2D, GUI and debug drawing, and the
// common source prelude every shader text starts with. The manager is also the lock of the
// shaders' variant tables and of the lazy loading of their sources (readers share it).
// The device back end's form (Keystone::DX9::ShaderManagerDX) builds the built-in shaders and
// reads and writes the shader cache.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "engine/kernel/String.h"
#include "engine/resources/ResourceManager.h"
#include "engine/render/Shader.h"

namespace Keystone
{

class File;
class ShaderConstantBuffer;

class ShaderManager : public ResourceManager
{
    KS_PLUGIN_CLASS(ShaderManager, "ShaderManager")

public:
    static constexpr const char* kBasicVertexShader = "internal/basicVS";
    static constexpr const char* kBasicPixelShader = "internal/basicPS";
    static constexpr const char* kBlinnVertexShader = "internal/blinnVS";
    static constexpr const char* kBlinnPixelShader = "internal/blinnPS";
    // Vertex register of the basic pass's block (UV offset and scale, colour).
    static constexpr int32_t kBasicConstantRegister = 44;

    ShaderManager();
    ~ShaderManager() override;

    // The process-wide manager, or null.
    static ShaderManager* Get();

    const char* GetDescription() const override { return "ShaderManagerBase"; }
    const char* GetSectionName() const override { return "Shader"; }
    bool HasDefinitions() const override { return true; }
    void Declare(const char* key) override;
    void onCreate() override;
    void onAllPluginsInit() override;
    void onPreUninit() override;

    // The cached open file of that name, opened through the file system on a miss (null when
    // missing). The manager keeps the file until ReleaseSourceFile.
    virtual File* GetSourceFile(const char* name);
    virtual void ReleaseSourceFile(const char* name);
    // Binds the built-in basic shaders (or the fixed-function state without shaders).
    virtual void SetupBasicPass(bool textured, bool alphaTest, bool pretransformed);
    virtual void ReloadAll();
    virtual void SaveShaderCache() {}

    int32_t GetQuality() const { return m_Quality; }
    void SetQuality(int32_t quality) { m_Quality = quality < 0 ? 0 : (quality > 2 ? 2 : quality); }
    bool IsCompilerDisabled() const { return m_DisableShaderCompiler; }
    // True once the tree is going down: compilations still queued then are dropped unrun, so
    // quitting waits only for those already running, not for every variant asked for in play.
    bool IsStopping() const { return m_Stopping.load(std::memory_order_relaxed); }
    // Begins that (the tree's pre-uninit calls it first).
    void StopCompiling() { m_Stopping.store(true, std::memory_order_relaxed); }
    void SetQualityCB(const SValue& value, uint32_t index) { SetQuality(value.ToInt()); }

    // The common source prelude (empty until the back end fills it).
    static const std::string& GetPrelude();
    static void SetPrelude(std::string text);
    // The variant key the renderer draws with: {shader model in use, "Quality"}.
    ShaderVariantKey GetCurrentVariantKey() const;
    // The basic pass's constant block: UV offset (2), UV scale (2), colour (4).
    static const float* GetBasicConstants();

protected:
    // A shader of the given name, or null; a held one that was deleted is dropped first.
    Shader* ResolveHandle(Shader*& held, const String& name);
    void ReleaseHandles();

    Shader* m_BasicVertex = nullptr;
    Shader* m_BasicPixel = nullptr;
    String m_BasicVertexName;
    String m_BasicPixelName;
    int32_t m_Quality = 2;
    bool m_DisableShaderCompiler = false;
    std::atomic<bool> m_Stopping{false};
    std::map<std::string, File*> m_SourceFiles;
    ShaderConstantBuffer* m_BasicBuffer = nullptr;
};

} // namespace Keystone
