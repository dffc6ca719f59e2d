/*
 * Runs the shared side of shader handling: one registered manager, a cache of open source files,
 * and the basic pass for simple drawing. SetupBasicPass finds its two shaders by name through
 * ResolveHandle, which keeps a counted reference to each between draws, and then binds them with
 * the feature bits and constants of the pass. The names are set once all plugins are initialised.
 * References and the constant buffer are given up in onPreUninit, and the destructor releases
 * whatever is still held.
 */
#include "engine/render/ShaderManager.h"

#include <chrono>
#include <thread>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Log.h"
#include "engine/render/Material.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/resources/File.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/ResourceLoader.h"

namespace Keystone
{

namespace
{

std::atomic<ShaderManager*> g_ShaderManager{nullptr};

// A static inside a function is built at its first use, so the text can be set before any manager
// exists and does not depend on the order in which globals are constructed.
std::string& PreludeText()
{
    static std::string text;
    return text;
}

// UV offset (0, 0), UV scale (1, 1), colour (1, 1, 1, 1).
const float kBasicConstants[8] = {0, 0, 1, 1, 1, 1, 1, 1};

} // namespace

ShaderManager::ShaderManager()
{
    g_ShaderManager.store(this);
}

ShaderManager::~ShaderManager()
{
    if (m_BasicBuffer != nullptr)
        m_BasicBuffer->ReleaseBuffer();
    // The cache owns its files, so those nobody released by name are deleted here.
    for (auto& entry : m_SourceFiles)
        if (entry.second != nullptr)
            entry.second->Delete();
    m_SourceFiles.clear();
    ReleaseHandles();
    ShaderManager* self = this;
    // The pointer is cleared only if it still names this manager; if another one has registered
    // since, its entry stays.
    g_ShaderManager.compare_exchange_strong(self, nullptr);
}

ShaderManager* ShaderManager::Get()
{
    return g_ShaderManager.load();
}

void ShaderManager::Declare(const char* key)
{
    ResourceManager::Declare(key);
    Declarator d(this, key);
    // The callback clamps to 0..2, which lets GetCurrentVariantKey narrow the value to a byte
    // without losing anything.
    d.Attr("Quality", &ShaderManager::m_Quality, 2, &ShaderManager::SetQualityCB);
    d.Attr("DisableShaderCompiler", &ShaderManager::m_DisableShaderCompiler, false);
}

void ShaderManager::onCreate()
{
    CreatePlugin<Shader>(this);
    CreatePlugin<ShaderInstance>(this);
}

void ShaderManager::onAllPluginsInit()
{
    ResourceManager::onAllPluginsInit();
    // ResolveHandle does no lookup while a name is empty, so these assignments are what lets the
    // basic pass find its shaders.
    m_BasicVertexName = kBasicVertexShader;
    m_BasicPixelName = kBasicPixelShader;
}

void ShaderManager::onPreUninit()
{
    // Stopping comes first, so that queued compilations are already being dropped while the rest
    // is torn down.
    StopCompiling();
    ReleaseHandles();
    if (m_BasicBuffer != nullptr)
        m_BasicBuffer->ReleaseBuffer();
    // Cleared so that the destructor does not release the buffer a second time.
    m_BasicBuffer = nullptr;
    m_BasicVertexName = "";
    m_BasicPixelName = "";
    ResourceManager::onPreUninit();
}

// Gives back the references taken in ResolveHandle. Both pointers end as null, so the second call,
// from the destructor after onPreUninit, does nothing.
void ShaderManager::ReleaseHandles()
{
    if (m_BasicVertex != nullptr)
        m_BasicVertex->Release();
    if (m_BasicPixel != nullptr)
        m_BasicPixel->Release();
    m_BasicVertex = m_BasicPixel = nullptr;
}

const std::string& ShaderManager::GetPrelude()
{
    return PreludeText();
}

void ShaderManager::SetPrelude(std::string text)
{
    PreludeText() = std::move(text);
}

const float* ShaderManager::GetBasicConstants()
{
    return kBasicConstants;
}

// Without a renderer or its caps the model stays 0. Models above 3 are cut to 3 to stay within the
// variant tables: model 3 with quality 2 gives table 3 x 3 + 2 = 11.
ShaderVariantKey ShaderManager::GetCurrentVariantKey() const
{
    ShaderVariantKey key;
    if (Renderer* renderer = Renderer::Get(); renderer != nullptr && renderer->GetCaps() != nullptr)
    {
        const uint8_t model = renderer->GetCaps()->GetEffectiveShaderModel();
        key.shaderModel = model > 3 ? 3 : model;
    }
    key.quality = static_cast<uint8_t>(m_Quality);
    return key;
}

File* ShaderManager::GetSourceFile(const char* name)
{
    if (name == nullptr)
        return nullptr;
    // The lock covers the search, the opening and the insertion, so two threads asking for the
    // same name cannot both open it.
    ScopedLock guard(*this);
    auto it = m_SourceFiles.find(name);
    if (it != m_SourceFiles.end())
        return it->second;
    FileSystem* fileSystem = FileSystem::Get();
    File* file = fileSystem != nullptr ? fileSystem->Open(name, 0) : nullptr;
    // A failed open is not remembered, so the next request tries the file system again.
    if (file != nullptr)
        m_SourceFiles[name] = file;
    return file;
}

// Pointers obtained from GetSourceFile for this name must not be used after this call. A name that
// is not cached is ignored.
void ShaderManager::ReleaseSourceFile(const char* name)
{
    if (name == nullptr)
        return;
    ScopedLock guard(*this);
    auto it = m_SourceFiles.find(name);
    if (it == m_SourceFiles.end())
        return;
    if (it->second != nullptr)
        it->second->Delete();
    m_SourceFiles.erase(it);
}

Shader* ShaderManager::ResolveHandle(Shader*& held, const String& name)
{
    // The counted reference keeps the object valid for this test even after its deletion was
    // requested. Once dropped, the search below runs in the same call and can pick up a
    // replacement at once.
    if (held != nullptr && (held->IsDeleteRequested() || !IsListed(held)))
    {
        held->Release();
        held = nullptr;
    }
    if (held == nullptr && !name.IsEmpty())
    {
        // The cast gives null for a resource that is no Shader; held then stays null and the next
        // call searches again.
        held = dynamic_cast<Shader*>(FindResource(name.c_str()));
        if (held != nullptr)
            held->AddRef();
    }
    return held;
}

void ShaderManager::SetupBasicPass(bool textured, bool alphaTest, bool pretransformed)
{
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr || renderer->GetCaps() == nullptr)
        return;
    if (renderer->GetCaps()->GetEffectiveShaderModel() == 0)
    {
        // No shaders: the fixed-function alpha comparison is all this device keeps of the pass.
        renderer->SetAlphaFunc(alphaTest ? CMP_GREATEREQUAL : CMP_ALWAYS);
        renderer->SetTextureMatrix(0, nullptr);
        return;
    }
    Shader* vertex = ResolveHandle(m_BasicVertex, m_BasicVertexName);
    Shader* pixel = ResolveHandle(m_BasicPixel, m_BasicPixelName);
    // Unit 0 is left alone for the texture of the pass; the higher units may still hold textures
    // of an earlier material.
    renderer->ClearTextures(1, PipelineState::kMaxTextures - 1);
    if (vertex != nullptr)
    {
        ShaderFeatureKey key;
        key.materialDefines = pretransformed ? 1 : 0;
        vertex->Bind(key, GetBasicMaterialVertexDefineNames());
    }
    if (pixel != nullptr)
    {
        ShaderFeatureKey key;
        // Textured with alpha test gives 1 | 2 = 3, the defines TEXTURE and ALPHA_TEST. The fog
        // bits of the list are not set by this pass.
        key.materialDefines = (textured ? 1u : 0u) | (alphaTest ? 2u : 0u);
        pixel->Bind(key, GetBasicMaterialPixelDefineNames());
    }
    // The 2 counts float4 registers: eight floats fill register 44 with UV offset and scale, and
    // 45 with the colour.
    if (renderer->GetCaps()->extendedVertexConstants)
        renderer->SetShaderConstantsF(kStageVertex, kBasicConstantRegister, kBasicConstants, 2);
    else
    {
        // Only a device without room for the constants among its registers needs the buffer,
        // made at its first pass: a device with room never looks the buffer's class up (a search
        // of the plugin tree by name, which cost a sixth of each GUI draw when made for all).
        if (m_BasicBuffer == nullptr)
        {
            m_BasicBuffer = ShaderConstantBuffer::New();
            if (m_BasicBuffer == nullptr)
                return;
            m_BasicBuffer->Allocate(sizeof kBasicConstants);
        }
        m_BasicBuffer->Update(kBasicConstants, sizeof kBasicConstants);
        renderer->SetShaderConstants(kStageVertex, kBasicConstantRegister, m_BasicBuffer->GetData(),
                                     m_BasicBuffer->GetByteSize());
    }
}

void ShaderManager::ReloadAll()
{
    // Blocks the calling thread, looking once a millisecond, so that the reload does not start
    // while resources are still loading.
    if (ResourceLoader* loader = ResourceLoader::Get())
        while (!loader->IsLoadingFinished())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ResourceManager::ReloadAll();
}

} // namespace Keystone
