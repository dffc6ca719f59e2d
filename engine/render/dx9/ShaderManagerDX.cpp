/*
 * Serialises the compiled variants of all shaders into one binary image and feeds such an image
 * back to the shaders. BuildShaderCache and ReadShaderCache mirror each other, so a change to the
 * layout in one needs the same change in the other. At init the built-in shaders are created first
 * and the cache is read last, because its records are matched to shaders by name. At shutdown the
 * order is fixed too: stop compiling, save, release the variants, then run the base step. The
 * loaded and saved counts link both ends, since a save is only announced when it holds more than
 * was loaded.
 */
#include "engine/render/dx9/ShaderManagerDX.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Log.h"
#include "engine/render/Renderer.h"
#include "engine/render/detail/LittleEndian.h"
#include "engine/render/dx9/ShaderDX.h"
#include "engine/resources/CompressedBlock.h"
#include "engine/resources/File.h"
#include "engine/resources/FileSystem.h"

namespace Keystone::ShaderData
{
extern const unsigned char kPrelude[];
extern const unsigned int kPreludeSize;
extern const unsigned char kBasic[];
extern const unsigned int kBasicSize;
extern const unsigned char kBlinn[];
extern const unsigned int kBlinnSize;
} // namespace Keystone::ShaderData

namespace Keystone::DX9
{

namespace
{

using Detail::ReadU32;
using Detail::PutU32;

// The length is passed on explicitly, so a zero byte inside the text would not cut it short. The
// string owns its copy, which lets the block buffer be freed before returning. A block that cannot
// be unpacked gives an empty string.
std::string Inflate(const unsigned char* block, unsigned int size)
{
    void* buffer = nullptr;
    uint32_t length = 0;
    if (!UncompressBlockAlloc(block, size, &buffer, &length))
        return {};
    std::string text(static_cast<const char*>(buffer), length);
    FreeBlockBuffer(buffer);
    return text;
}

// A bounded wait: it gives up after the given number of sleeps and does not report whether the
// count reached zero. It runs no main-thread calls itself.
void WaitForPendingJobs(int32_t attempts)
{
    for (int32_t i = 0; i < attempts && PendingShaderJobs().load() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

int32_t ReadShaderCache(const uint8_t* data, std::size_t size, uint32_t version,
                        const std::function<ShaderDX*(std::string_view)>& findShader)
{
    // Eight bytes are the magic and the version. The check also keeps "size - position" below from
    // wrapping, since position starts at 8.
    if (data == nullptr || size < 8)
        return 0;
    const uint32_t magic = ReadU32(data);
    if ((magic != kShaderCacheMagic && magic != kShaderCacheMagicPrepared) || ReadU32(data + 4) != version)
        return 0;
    const bool withPrepared = magic == kShaderCacheMagicPrepared;
    int32_t queued = 0;
    std::size_t position = 8;
    // Sizes are compared with what remains, never added to a position first.
    while (size - position >= 4)
    {
        const uint32_t recordSize = ReadU32(data + position);
        position += 4;
        // A record shorter than 4 bytes cannot hold its own nameLength. With a bad size the start
        // of the next record is unknown, so reading stops, and what was queued up to here still
        // counts.
        if (recordSize > size - position || recordSize < 4)
            break;
        const uint8_t* record = data + position;
        const uint32_t nameLength = ReadU32(record);
        // recordSize is at least 4 here, so the subtraction cannot wrap.
        if (nameLength == 0 || nameLength > kShaderCacheMaxName || nameLength > recordSize - 4)
            break;
        const std::string_view name(reinterpret_cast<const char*>(record + 4), nameLength);
        const uint8_t* groups = record + 4 + nameLength;
        // What is left for the groups. A record of 40 bytes with a name of 10 leaves 40 - 4 - 10 =
        // 26.
        const std::size_t rest = recordSize - 4 - nameLength;
        // Advanced before the lookup, so that a record of an unknown shader, or one with damaged
        // groups, is stepped over and the next one is still read.
        position += recordSize;
        ShaderDX* shader = rest != 0 ? findShader(name) : nullptr;
        if (shader == nullptr)
            continue;
        std::size_t at = 0;
        // A group header takes 6 bytes: model, quality and a u32 length. With rest at 26 and a
        // groupLength of 20, at goes from 0 to 6 to 26 and the loop ends.
        while (rest - at >= 6)
        {
            ShaderVariantKey key{groups[at], groups[at + 1]};
            const uint32_t groupLength = ReadU32(groups + at + 2);
            at += 6;
            // Leaves only this shader's groups; the outer loop goes on with the next record.
            if (groupLength > rest - at)
                break;
            // A group with an unknown model or quality is passed over rather than ending the walk,
            // because its length is still good for finding the next group.
            if (groupLength != 0 && key.shaderModel <= 3 && key.quality <= 2)
                queued += shader->LoadVariantGroup(key, groups + at, groupLength, withPrepared);
            at += groupLength;
        }
    }
    return queued;
}

// entries is handed on to each SerializeVariants call without being set here, so the caller must
// start it at zero, as SaveShaderCache does.
std::vector<uint8_t> BuildShaderCache(const std::vector<ShaderDX*>& shaders, uint32_t version, int32_t* entries)
{
    std::vector<uint8_t> out;
    PutU32(out, kShaderCacheMagicPrepared);
    PutU32(out, version);
    for (ShaderDX* shader : shaders)
    {
        const std::string name = shader->GetName().c_str();
        // ReadShaderCache stops at a name of length zero or above the limit, so writing one would
        // lose every record behind it.
        if (name.empty() || name.size() > kShaderCacheMaxName)
            continue;
        std::vector<uint8_t> groups;
        for (uint8_t model = 0; model <= 3; ++model)
            for (uint8_t quality = 0; quality <= 2; ++quality)
            {
                const std::vector<uint8_t> group = shader->SerializeVariants({model, quality}, entries);
                // Combinations without data get no group header, and a shader without any group
                // gets no record below.
                if (group.empty())
                    continue;
                groups.push_back(model);
                groups.push_back(quality);
                PutU32(groups, static_cast<uint32_t>(group.size()));
                groups.insert(groups.end(), group.begin(), group.end());
            }
        if (groups.empty())
            continue;
        // The 4 is the nameLength field; the size field does not count itself. A name of 10 bytes
        // with 26 bytes of groups gives 40, the sum the reader takes apart.
        PutU32(out, static_cast<uint32_t>(4 + name.size() + groups.size()));
        PutU32(out, static_cast<uint32_t>(name.size()));
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), groups.begin(), groups.end());
    }
    return out;
}

std::string ShaderManagerDX::GetBuiltinPrelude()
{
    return Inflate(ShaderData::kPrelude, ShaderData::kPreludeSize);
}

std::string ShaderManagerDX::GetBuiltinBasic()
{
    return Inflate(ShaderData::kBasic, ShaderData::kBasicSize);
}

std::string ShaderManagerDX::GetBuiltinBlinn()
{
    return Inflate(ShaderData::kBlinn, ShaderData::kBlinnSize);
}

void ShaderManagerDX::onCreate()
{
    CreatePlugin<ShaderDX>(this);
    // Taking the engine manager's place it inherits the instance prototype; alone it needs one.
    if (FindChild(ShaderInstance::ClassKey) == nullptr)
        CreatePlugin<ShaderInstance>(this);
}

void ShaderManagerDX::CreateBuiltin(const char* name, const std::string& text, int32_t type)
{
    // The cast also gives null when the resource is not a Shader; that built-in is then left out
    // without a message.
    auto* shader = dynamic_cast<Shader*>(CreateResource(Shader::ClassKey, name));
    if (shader == nullptr)
        return;
    shader->SetSource(text.c_str());
    shader->SetType(type);
}

void ShaderManagerDX::onAllPluginsInit()
{
    ShaderManager::onAllPluginsInit();
    SetPrelude(GetBuiltinPrelude());
    // One text serves both stages; only the type set in CreateBuiltin tells the two shaders apart.
    const std::string basic = GetBuiltinBasic();
    CreateBuiltin(kBasicVertexShader, basic, Shader::SHADER_VERTEX);
    CreateBuiltin(kBasicPixelShader, basic, Shader::SHADER_PIXEL);
    const std::string blinn = GetBuiltinBlinn();
    CreateBuiltin(kBlinnVertexShader, blinn, Shader::SHADER_VERTEX);
    CreateBuiltin(kBlinnPixelShader, blinn, Shader::SHADER_PIXEL);
    // Comes last so that the lookup by name can find the built-in shaders created above.
    LoadShaderCache();
}

int32_t ShaderManagerDX::LoadShaderCache()
{
    FileSystem* fileSystem = FileSystem::Get();
    if (fileSystem == nullptr)
    {
        m_LoadedShaderCount = 0;
        return 0;
    }
    // The shipped cache first; without one, the cache the last run wrote, so that what was
    // compiled once is not compiled again.
    File* file = fileSystem->Open(kCacheFile, 0);
    // The choice rests on presence and length alone. A shipped file of another version is still
    // the one used, and then yields 0.
    if (file == nullptr || file->GetLength() == 0)
    {
        if (file != nullptr)
            file->Delete();
        file = fileSystem->Exists(kCacheWriteFile) ? fileSystem->Open(kCacheWriteFile, 0) : nullptr;
    }
    int32_t queued = 0;
    if (file != nullptr && file->GetLength() != 0)
    {
        Renderer* renderer = Renderer::Get();
        // Without a renderer the version is 0 here and in SaveShaderCache alike, so the two still
        // agree.
        const uint32_t version = renderer != nullptr ? uint32_t(renderer->GetShaderCacheVersion()) : 0;
        queued = ReadShaderCache(file->GetData(), file->GetLength(), version, [this](std::string_view name) {
            // The view points into the cache image, where no zero byte ends the name; the copy
            // supplies the one FindResource needs.
            const std::string text(name);
            return dynamic_cast<ShaderDX*>(FindResource(text.c_str()));
        });
    }
    if (file != nullptr)
        file->Delete();
    KS_LOG_BARE_INFO("Loaded %i precompiled shaders", queued);
    m_LoadedShaderCount = queued;
    return queued;
}

std::string ShaderManagerDX::GetCacheWritePath() const
{
    if (!m_CacheWritePath.empty())
        return m_CacheWritePath;
    // Without a file system there is no base folder to keep the cache in.
    return FileSystem::Get() != nullptr ? FileSystem::EnginePath(kCacheWriteFile) : std::string();
}

// Resources of other classes are left out. The pointers stay owned by the manager.
std::vector<ShaderDX*> ShaderManagerDX::CollectShaders()
{
    std::vector<ShaderDX*> shaders;
    const std::size_t count = GetResourceCount();
    for (std::size_t i = 0; i < count; ++i)
        if (auto* shader = dynamic_cast<ShaderDX*>(GetResourceAt(i)))
            shaders.push_back(shader);
    return shaders;
}

void ShaderManagerDX::SaveShaderCache()
{
    // Builds still queued on the main thread are not run here: they are saved without code.
    WaitForPendingJobs(100);
    int32_t entries = 0;
    std::vector<uint8_t> image;
    {
        // The lock covers collecting and serialising only. The file is written from the finished
        // image, so slow disk access does not hold the manager.
        ScopedLock guard(*this);
        Renderer* renderer = Renderer::Get();
        const uint32_t version = renderer != nullptr ? uint32_t(renderer->GetShaderCacheVersion()) : 0;
        image = BuildShaderCache(CollectShaders(), version, &entries);
    }
    // Written beside and then renamed over the old one: the next run reads this file, and a run
    // that ends while writing must not leave it half written. The partial file is the process's
    // own, so two games sharing a user folder never write into each other's.
    const std::string path = GetCacheWritePath();
    if (path.empty())
        return;
    const std::string partial = path + ".part" + std::to_string(static_cast<long>(getpid()));
    std::FILE* out = std::fopen(partial.c_str(), "wb");
    if (out == nullptr)
    {
        KS_LOG_BARE_WARNING("Cannot write the shader cache '%s'", partial.c_str());
        return;
    }
    bool written = std::fwrite(image.data(), 1, image.size(), out) == image.size();
    // fclose flushes what is still buffered, so a full disk may show only here. It stands first in
    // the condition so that the file is closed even after a short write.
    written = std::fclose(out) == 0 && written;
    if (!written || std::rename(partial.c_str(), path.c_str()) != 0)
    {
        KS_LOG_BARE_WARNING("Cannot write the shader cache '%s'", path.c_str());
        std::remove(partial.c_str());
        return;
    }
    if (FileSystem* fileSystem = FileSystem::Get())
        fileSystem->NoteWritten(path);
    // Reached only once the rename has succeeded; after a failed write the earlier count stays.
    m_SavedShaderCount = entries;
    if (entries > m_LoadedShaderCount)
        KS_LOG_BARE_INFO("Saved %i precompiled shaders", entries);
}

void ShaderManagerDX::onPreUninit()
{
    // Compilations still queued (a level's warm-up, hundreds of variants) are dropped before
    // anything below waits for the pending jobs: quitting waits only for those already running.
    StopCompiling();
    SaveShaderCache();
    // The variants go while the device stands and before the base step deletes the shaders;
    // releasing waits for the jobs still pending (running the main-thread queue).
    for (ShaderDX* shader : CollectShaders())
        shader->ReleaseVariants();
    ShaderManager::onPreUninit();
}

void ShaderManagerDX::ReloadAll()
{
    // Unlike the wait before saving, this one has no limit. It runs the main-thread queue on each
    // turn, because a pending job may itself be waiting there and sleeping alone would never end.
    // The second test saves a sleep when that run finished the last job.
    while (PendingShaderJobs().load() > 0)
    {
        if (Renderer* renderer = Renderer::Get())
            renderer->ProcessMainThreadCalls(true);
        if (PendingShaderJobs().load() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ResourceManager::ReloadAll();
}

} // namespace Keystone::DX9
