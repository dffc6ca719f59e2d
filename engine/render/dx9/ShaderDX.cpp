/*
 * Turns shader text into device shaders, one variant for each masked feature key, and keeps them
 * in tables chosen by shader model and quality key. A draw's request for an unknown variant puts
 * an unready entry in the table and queues a compile on a worker; the compiled code then travels
 * to the main thread, where the device shader is created and the entry is replaced by a ready one.
 * Cached code joins at that second step and skips the compile. One lock guards the tables and the
 * source text of the shaders, and pending-job counts, per shader and for the process, let
 * unloading wait until no job can refill a table. The runtime shader near the end takes a shorter
 * road: it compiles on the calling thread at first use.
 */
#include "engine/render/dx9/ShaderDX.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/kernel/JobManager.h"
#include "engine/kernel/Log.h"
#include "engine/render/Renderer.h"
#include "engine/render/detail/LittleEndian.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/VertexFormats.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/resources/File.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/ResourceLoader.h"
#include "platform/gfx/ShaderCompiler.h"

namespace Keystone::DX9
{

namespace
{

// Longest compiler message, in bytes, that goes into a log line.
constexpr std::size_t kMessageLimit = 2048;
// Bounds both the scratch array of feature names and the finished macro list.
constexpr int32_t kMaxMacros = 256;

using Detail::ReadU32;
using Detail::PutU32;

// Writes a key as 16 bytes, low byte first: vertexElements 0x1234 becomes 34 12. ReadKey relies on
// the same offsets, so the two must change together, and cached groups written before such a
// change would no longer match.
void PutKey(std::vector<uint8_t>& out, const ShaderFeatureKey& key)
{
    out.push_back(static_cast<uint8_t>(key.vertexElements));
    out.push_back(static_cast<uint8_t>(key.vertexElements >> 8));
    out.push_back(static_cast<uint8_t>(key.renderFlags));
    out.push_back(static_cast<uint8_t>(key.renderFlags >> 8));
    // Bytes 4 to 7 are a zero word that ReadKey skips; it puts materialDefines at byte 8.
    PutU32(out, 0);
    PutU32(out, static_cast<uint32_t>(key.materialDefines));
    PutU32(out, static_cast<uint32_t>(key.materialDefines >> 32));
}

// Reads 16 bytes without a length check; LoadVariantGroup makes sure beforehand that an entry is
// at least that long.
ShaderFeatureKey ReadKey(const uint8_t* p)
{
    ShaderFeatureKey key;
    key.vertexElements = static_cast<uint16_t>(p[0] | (p[1] << 8));
    key.renderFlags = static_cast<uint16_t>(p[2] | (p[3] << 8));
    key.materialDefines = uint64_t(ReadU32(p + 8)) | (uint64_t(ReadU32(p + 12)) << 32);
    return key;
}

// A compile of one variant on the job workers. Taking the job counts it as pending for the
// shader and for the process until it has run, or until it is destroyed unrun.
class ShaderCompilerJob : public IThreadJob
{
public:
    ShaderCompilerJob(ShaderDX* shader, const ShaderFeatureKey& key, const char* const* names,
                      ShaderVariantKey variantKey, bool urgent = false)
        : m_Shader(shader), m_Key(key), m_Names(names), m_VariantKey(variantKey), m_Urgent(urgent)
    {
        PendingShaderJobs().fetch_add(1);
        m_Shader->_AddPendingJob();
    }
    ~ShaderCompilerJob() override
    {
        if (!m_HasRun)
            Finish();
    }
    void Run() override
    {
        // Shutting down: the variant is released unbuilt (nobody draws with it any more).
        ShaderManager* manager = ShaderManager::Get();
        // Asked when the job runs, not when it was queued: an urgent twin may have taken over or
        // finished the variant in between.
        if ((manager == nullptr || !manager->IsStopping()) && m_Shader->WantsCompile(m_VariantKey, m_Key, m_Urgent))
            m_Shader->Compile(m_Key, m_Names, m_VariantKey, m_Urgent);
        // Set before the counts are released, so that the destructor does not release them a
        // second time.
        m_HasRun = true;
        Finish();
    }

private:
    // The shader is not touched after its own count drops, because ~ShaderDX waits on that count
    // and may go on from there.
    void Finish()
    {
        m_Shader->_RemovePendingJob();
        PendingShaderJobs().fetch_sub(1);
    }

    ShaderDX* m_Shader;
    ShaderFeatureKey m_Key;
    // The array is not copied: the feature names must stay alive until the job has run.
    const char* const* m_Names;
    ShaderVariantKey m_VariantKey;
    bool m_Urgent;
    bool m_HasRun = false;
};

// Builds the device shader of a compiled variant on the main thread, then deletes itself.
class ShaderBuilderJob : public INotify
{
public:
    ShaderBuilderJob(ShaderDX* shader, const ShaderFeatureKey& key, SharedBytes code, ShaderVariantKey variantKey,
                     bool fromCache, Gfx::PreparedShader prepared)
        : m_Shader(shader), m_Key(key), m_Code(std::move(code)), m_VariantKey(variantKey), m_FromCache(fromCache),
          m_Prepared(std::move(prepared))
    {
        // For a fresh compile this happens while the compile job still holds its own counts, so
        // they cannot reach zero between compile and build, and a waiting unload does not slip
        // through that gap.
        PendingShaderJobs().fetch_add(1);
        m_Shader->_AddPendingJob();
    }
    void Notify(int32_t) override
    {
        m_Shader->BuildVariant(m_VariantKey, m_Key, m_Code, m_FromCache, m_Prepared);
        m_Shader->_RemovePendingJob();
        PendingShaderJobs().fetch_sub(1);
        // Jobs must therefore come from new and be notified once; whoever posted one may not use
        // the pointer afterwards.
        delete this;
    }

private:
    ShaderDX* m_Shader;
    ShaderFeatureKey m_Key;
    SharedBytes m_Code;
    ShaderVariantKey m_VariantKey;
    bool m_FromCache;
    Gfx::PreparedShader m_Prepared;
};

// Hands a builder to the main thread (before everything queued there when a draw waits for
// it); without a renderer the variant is stored at once (it holds no device shader then).
void PostBuilder(ShaderBuilderJob* job, bool urgent = false)
{
    Renderer* renderer = Renderer::Get();
    if (renderer != nullptr && urgent)
        renderer->PostToMainThreadFirst(job);
    else if (renderer != nullptr)
        renderer->PostToMainThread(job);
    else
        job->Notify(0);
}

// A draw met a variant that is not ready yet: the frame is not drawn in full.
void NoteWaitingDraw()
{
    if (Renderer* renderer = Renderer::Get())
        renderer->NoteWaitingDraw();
}

// Runs the main-thread queue until no shader job is pending.
void WaitForShaderJobs()
{
    while (PendingShaderJobs().load() != 0)
    {
        // Builders count as pending and run from this queue, so sleeping alone would never end
        // while one is waiting there.
        if (Renderer* renderer = Renderer::Get())
            renderer->ProcessMainThreadCalls(true);
        // Looked at again so that the loop ends without a sleep when the queue just ran the last
        // job.
        if (PendingShaderJobs().load() == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

// The manager itself is the lock, shared by all shaders. Without a manager a function-local static
// takes its place, which the language initialises once even when several threads arrive together.
ICriticalSection& ShaderVariantLock()
{
    if (ShaderManager* manager = ShaderManager::Get())
        return *manager;
    static ICriticalSection fallback;
    return fallback;
}

// --- ShaderDX ------------------------------------------------------------------------------------

ShaderDX::~ShaderDX()
{
    // Jobs still holding this shader finish first (they are never left to run on a dead one).
    while (m_PendingJobs.load() != 0)
        WaitForShaderJobs();
    // ReleaseVariants should have emptied the tables by now. One warning is logged for the shader,
    // however many tables still hold variants.
    for (const Table& table : m_Tables)
        if (!table.empty())
        {
            KS_LOG(WARNING, Keystone::DX9::ShaderDX::~ShaderDX, 52, "Shader leak detected (%s)", GetName().c_str());
            break;
        }
    m_Registration.Leave(this);
}

bool ShaderDX::onLoad()
{
    // A second load without an unload between them must not join again.
    if (!m_Registration.IsJoined())
        m_Registration.Join(this);
    return Shader::onLoad();
}

bool ShaderDX::onUnload()
{
    m_Registration.Leave(this);
    // For a shader with a file this drops the text as well as the variants, so the next compile
    // reads the file again. Text given through SetSource stays.
    Refresh();
    return Shader::onUnload();
}

void ShaderDX::onUninit()
{
    // Waits for jobs that still use this object, so it comes before the base class shuts down.
    ReleaseVariants();
    Shader::onUninit();
}

// Gives the key the tables are searched with. For a pixel shader the vertex elements outside the
// mask make no difference, so keys that differ only there share one variant instead of compiling
// twice.
ShaderFeatureKey ShaderDX::MaskKey(ShaderFeatureKey key) const
{
    if (m_Type == SHADER_PIXEL)
        key.vertexElements &= kPixelShaderElementMask;
    // Cleared so that leftover bits cannot make equal keys compare as different.
    key.reserved = 0;
    return key;
}

ShaderVariantKey ShaderDX::CurrentVariantKey() const
{
    if (ShaderManager* manager = ShaderManager::Get())
        return manager->GetCurrentVariantKey();
    // Without a manager the key comes from the caps, with the model capped at 3 (a device
    // reporting 5 gets 3), and quality 2, which BuildMacros turns into _HQ unless the model is 2.
    ShaderVariantKey key;
    if (Renderer* renderer = Renderer::Get(); renderer != nullptr && renderer->GetCaps() != nullptr)
        key.shaderModel = std::min<uint8_t>(renderer->GetCaps()->GetEffectiveShaderModel(), 3);
    key.quality = 2;
    return key;
}

// Sets the text of a shader that has no file; one with a file ignores the call. Null removes the
// text, after which new variants fail in Compile. Variants already in the tables are left as they
// are.
void ShaderDX::SetSource(const char* text)
{
    if (!m_File.IsEmpty())
        return;
    ScopedLock guard(ShaderVariantLock());
    m_Source.reset();
    if (text == nullptr)
        return;
    const std::string& prelude = ShaderManager::GetPrelude();
    const std::size_t length = std::strlen(text);
    m_Source = std::make_unique<char[]>(prelude.size() + length + 1);
    std::memcpy(m_Source.get(), prelude.data(), prelude.size());
    // One byte more than the text's length, which brings the terminating zero along.
    std::memcpy(m_Source.get() + prelude.size(), text, length + 1);
}

// Hands the shader to the renderer without looking up a variant; that happens in GetDeviceShader.
// Of the key, just the material defines are passed on. The result is true even when there is no
// renderer.
bool ShaderDX::Bind(const ShaderFeatureKey& key, const char* const* featureNames)
{
    Touch();
    if (Renderer* renderer = Renderer::Get())
        renderer->SetShader(m_Type == SHADER_VERTEX ? kStageVertex : kStagePixel, this, &key.materialDefines,
                            featureNames);
    return true;
}

// Returns null for a variant still being built and for a failed one. The difference shows in the
// waiting draws: a failed variant is ready, so it is not noted as waiting and the frame can count
// as complete without it.
void* ShaderDX::GetDeviceShader(const ShaderFeatureKey& key, const char* const* featureNames)
{
    // Every draw asks for both stages: a variant already known is answered under one read lock;
    // only an unknown one goes through GetVariant, which starts its compile.
    const auto answer = [this](const ShaderVariant& variant) -> void*
    {
        if (!variant.ready)
            return nullptr;
        if (m_Type == SHADER_VERTEX)
            return variant.vertex.get();
        return variant.pixel.get();
    };
    Touch();
    const int32_t tableIndex = GetVariantTableIndex(CurrentVariantKey());
    const ShaderFeatureKey masked = MaskKey(key);
    // Most draws ask again for a variant asked for a moment ago: a ready variant's answer is
    // remembered, and stands while no variant was stored, changed or dropped since.
    KnownAnswer& known = m_Known[KnownSlot(tableIndex, masked)];
    {
        // Only tried, never waited for: if another thread holds it, the draw goes on to the table
        // instead. The slot's fields may be read only while the lock is owned.
        ScopedSpinLock knownGuard(m_KnownLock, kTryToLock);
        if (knownGuard.OwnsLock() && known.table == tableIndex && known.type == m_Type && known.key == masked &&
            known.generation == m_VariantGeneration.load(std::memory_order_acquire))
            return known.device;
    }
    {
        const Table& table = m_Tables[tableIndex];
        uint64_t generation = 0;
        void* device = nullptr;
        bool found = false;
        bool ready = false;
        {
            ScopedReadLock guard(ShaderVariantLock());
            auto it = table.find(masked);
            if (it != table.end())
            {
                found = true;
                ready = it->second.ready;
                device = answer(it->second);
                // Read while the read lock still keeps writers out, so the number belongs to the
                // answer just taken. Read after the lock, it could already include a later change,
                // and a stale device shader would be remembered as current.
                generation = m_VariantGeneration.load(std::memory_order_acquire);
            }
        }
        // The read lock is released by this point, as it must be: Hurry takes the same lock for
        // writing.
        if (found)
        {
            if (ready)
            {
                ScopedSpinLock knownGuard(m_KnownLock, kTryToLock);
                // The null answer of a failed variant is remembered too.
                if (knownGuard.OwnsLock())
                    known = {masked, tableIndex, m_Type, generation, device};
            }
            else
            {
                // Listed ahead of need and still queued behind the rest of the list: this
                // draw's variant is wanted now.
                Hurry(featureNames, CurrentVariantKey(), masked);
                NoteWaitingDraw();
            }
            return device;
        }
    }
    // The pointer is used after GetVariant has dropped its lock, so the table must not move its
    // elements when other variants are inserted.
    ShaderVariant* variant = GetVariant(featureNames, nullptr, key, true);
    ScopedReadLock guard(ShaderVariantLock());
    // Checked again under the lock, since the compile may already be done; without workers and
    // without a renderer it ran to its end inside GetVariant.
    if (!variant->ready)
        NoteWaitingDraw();
    return answer(*variant);
}

// Moves an unready variant to the front by queueing a second, urgent compile. The key must already
// be masked, as it is searched for directly.
void ShaderDX::Hurry(const char* const* featureNames, ShaderVariantKey variantKey, const ShaderFeatureKey& key)
{
    {
        ScopedLock guard(ShaderVariantLock());
        auto it = m_Tables[GetVariantTableIndex(variantKey)].find(key);
        // The urgent mark lets one draw queue the second job; later draws that meet the same
        // unready variant stop here.
        if (it == m_Tables[GetVariantTableIndex(variantKey)].end() || it->second.ready || it->second.urgent)
            return;
        it->second.urgent = true;
    }
    JobManager* jobs = JobManager::GetInstance();
    // Without workers the variant's own compile runs where it was queued; nothing to hurry.
    if (jobs != nullptr)
        jobs->AddJobFirst(new ShaderCompilerJob(this, key, featureNames, variantKey, true));
}

// Decides whether a queued compile is still worth running. Example: a warm-up queues job A, then a
// draw calls Hurry, which marks the entry urgent and queues job B in front. B is urgent and the
// entry unready, so B compiles; A is not urgent and the entry is marked, so A does nothing, even
// if B has not finished.
bool ShaderDX::WantsCompile(ShaderVariantKey variantKey, const ShaderFeatureKey& key, bool urgent)
{
    ScopedReadLock guard(ShaderVariantLock());
    const Table& table = m_Tables[GetVariantTableIndex(variantKey)];
    auto it = table.find(MaskKey(key));
    // An entry that is gone does not stop the compile; storing the result makes a new one.
    if (it == table.end())
        return true;
    return !it->second.ready && (urgent || !it->second.urgent);
}

// Picks the slot for a remembered answer. The top three bits of the product give 0 to 7, which is
// then reduced to the slot count. Two variants may share a slot, and the high byte of renderFlags
// is shifted out; neither gives a wrong answer, because GetDeviceShader compares the whole key and
// the table index, and a clash merely overwrites.
std::size_t ShaderDX::KnownSlot(int32_t tableIndex, const ShaderFeatureKey& key)
{
    uint64_t h = key.materialDefines ^ (uint64_t(key.vertexElements) << 40) ^ (uint64_t(key.renderFlags) << 56) ^
                 uint64_t(tableIndex);
    h *= 0x9E3779B97F4A7C15ull;
    return std::size_t(h >> 61) % kKnownAnswers;
}

// Makes all remembered answers outdated at once. Call it with the write lock held and before the
// change: a draw then stops trusting its remembered pointer before the variant behind it goes
// away, and falls back to the table, where it waits for the lock.
void ShaderDX::VariantsChanging()
{
    m_VariantGeneration.fetch_add(1, std::memory_order_acq_rel);
}

// Starts a compile ahead of need. False means nothing was started: the variant is already in the
// table, ready or not, or the shader is being deleted.
bool ShaderDX::RequestVariant(const ShaderFeatureKey& key, const char* const* featureNames,
                              const ShaderVariantKey* variantKey)
{
    const ShaderFeatureKey masked = MaskKey(key);
    const ShaderVariantKey table = variantKey != nullptr ? *variantKey : CurrentVariantKey();
    {
        ScopedReadLock guard(ShaderVariantLock());
        if (m_Tables[GetVariantTableIndex(table)].count(masked) != 0)
            return false;
    }
    // A deleted shader takes no more variants: a material's warm-up still queued for the main
    // thread when the engine shuts down reaches shaders already unloaded and deleted, whose
    // tables would be filled again after their unload emptied them (and asked to load again).
    if (ResourceLoader* loader = ResourceLoader::Get(); loader != nullptr && loader->IsDeleting(this))
        return false;
    // Another thread may add the variant after the check above; GetVariant then finds it and
    // queues nothing.
    GetVariant(featureNames, &table, masked);
    return true;
}

// Returns the entry for a key, adding it and starting its compile if it is new. The entry may
// still be unready, so callers must look at its ready flag under the lock.
ShaderVariant* ShaderDX::GetVariant(const char* const* featureNames, const ShaderVariantKey* variantKey,
                                    ShaderFeatureKey key, bool urgent)
{
    key = MaskKey(key);
    Touch();
    const ShaderVariantKey tableKey = variantKey != nullptr ? *variantKey : CurrentVariantKey();
    Table& table = m_Tables[GetVariantTableIndex(tableKey)];
    ICriticalSection& lock = ShaderVariantLock();
    {
        ScopedReadLock guard(lock);
        auto it = table.find(key);
        if (it != table.end())
            return &it->second;
    }
    ShaderVariant* stored = nullptr;
    {
        ScopedLock guard(lock);
        VariantsChanging();
        // The key may have been added between the read lock and this one. Whoever really inserts
        // it queues the compile; everyone else returns the existing entry, so a variant is not
        // queued twice from here.
        auto [it, inserted] = table.try_emplace(key);
        stored = &it->second;
        if (!inserted)
            return stored;
        stored->urgent = urgent;
    }
    if (ShaderManager* manager = ShaderManager::Get(); manager != nullptr && manager->IsCompilerDisabled())
        KS_LOG_BARE_INFO("Compiling shader %s (%i, %i)", GetName().c_str(),
               int32_t(uint32_t(key.materialDefines)), int32_t(uint32_t(key.materialDefines >> 32)));
    // The write lock is released by now. That matters for the fallback below, where the compile
    // runs on this thread and takes the same lock itself.
    JobManager* jobs = JobManager::GetInstance();
    const auto queue = [&](ShaderCompilerJob* job) { return urgent ? jobs->AddJobFirst(job) : jobs->AddJob(job); };
    if (jobs == nullptr || !queue(new ShaderCompilerJob(this, key, featureNames, tableKey, urgent)))
    {
        // No workers, or workers that no longer take jobs (they are stopping): compile here. A
        // refused job was deleted unrun, which released its counts.
        ShaderCompilerJob job(this, key, featureNames, tableKey, urgent);
        job.Run();
    }
    return stored;
}

// Records a failure as a ready entry without a device shader. Draws then get null and stop
// waiting, and the variant is not compiled again until the tables are released. The key must be
// masked already.
void ShaderDX::MarkFailed(ShaderVariantKey variantKey, const ShaderFeatureKey& key)
{
    ScopedLock guard(ShaderVariantLock());
    VariantsChanging();
    ShaderVariant& variant = m_Tables[GetVariantTableIndex(variantKey)][key];
    variant.vertex.reset();
    variant.pixel.reset();
    variant.ready = true;
}

std::vector<Gfx::ShaderMacro> ShaderDX::BuildMacros(const ShaderFeatureKey& key, const char* const* featureNames,
                                                    ShaderVariantKey variantKey, int32_t type, bool hwShadowMaps)
{
    std::vector<Gfx::ShaderMacro> macros;
    macros.push_back({"_PC", ""});
    macros.push_back({"_D3D", ""});
    // Model 2 gets _LQ whatever the quality says. Otherwise quality 1 gives _SM3 and _MQ, and a
    // value outside 0 to 2, such as 7, gives _HQ.
    if (variantKey.shaderModel == 2)
    {
        macros.push_back({"_SM2", ""});
        macros.push_back({"_LQ", ""});
    }
    else
    {
        static const char* const kQuality[3] = {"_LQ", "_MQ", "_HQ"};
        macros.push_back({"_SM3", ""});
        macros.push_back({kQuality[variantKey.quality < 3 ? variantKey.quality : 2], ""});
    }
    if (!hwShadowMaps)
        macros.push_back({"_NO_HW_SHADOWMAPS", ""});
    macros.push_back({"_DX9", ""});
    // These two carry values: they replace the source's own words with the Direct3D 9 vertex
    // semantics.
    macros.push_back({"INDICES", "BLENDINDICES"});
    macros.push_back({"WEIGHTS", "BLENDWEIGHT"});
    if (type == SHADER_VERTEX)
        macros.push_back({"_VERTEX_SHADER", ""});
    else if (type == SHADER_PIXEL)
        macros.push_back({"_PIXEL_SHADER", ""});
    // Per-thread scratch names, so that compilations on several workers do not meet.
    thread_local ShaderDefineName names[kMaxMacros];
    const int32_t count = WriteShaderDefineNames(key, names, featureNames);
    // The list ends at 255 macros. A vertex shader with hardware shadow maps has 8 fixed ones,
    // which leaves room for 247 features; further names are dropped. Empty names are skipped, as
    // they would define a bare underscore.
    for (int32_t i = 0; i < count && int32_t(macros.size()) < kMaxMacros - 1; ++i)
        if (names[i].text[0] != '\0')
            macros.push_back({std::string("_") + names[i].text, ""});
    return macros;
}

std::string ShaderDX::FormatCompilerMessage(const char* shaderName, const std::string& messages, bool failed)
{
    int32_t line = 0;
    std::string part = messages;
    const std::size_t at = messages.find("memory");
    if (at != std::string::npos)
    {
        // 6 is the length of "memory".
        const std::size_t after = at + 6;
        std::sscanf(messages.c_str() + after, "(%i,", &line);
        const std::size_t word = messages.find(failed ? "error" : "warning", after);
        if (word != std::string::npos)
            part = messages.substr(word);
    }
    if (part.size() > kMessageLimit)
        part.resize(kMessageLimit);
    while (!part.empty() && (part.back() == '\n' || part.back() == '\r'))
        part.pop_back();
    return Format("'%s'(%i): %s", shaderName, line, part.c_str());
}

bool ShaderDX::LoadSourceFile()
{
    // Held for the whole read, so that when two workers compile variants of one shader, the second
    // waits and then finds the text loaded.
    ScopedLock guard(ShaderVariantLock());
    if (m_Source != nullptr)
        return true;
    const std::string path = std::string("shaders/") + m_File.c_str() + ".cgfx";
    FileSystem* fileSystem = FileSystem::Get();
    File* file = fileSystem != nullptr ? fileSystem->Open(path.c_str(), 0) : nullptr;
    // An empty file is treated like a missing one.
    if (file == nullptr || file->GetLength() == 0)
    {
        if (file != nullptr)
            file->Delete();
        KS_LOG(ERROR, Keystone::DX9::ShaderDX::Compile, 435, "Shader not found %s", path.c_str());
        return false;
    }
    const std::string& prelude = ShaderManager::GetPrelude();
    // The two extra bytes stay zero after the memset. The file's data is copied without a
    // terminator, and Compile reads the text as a C string.
    const std::size_t size = prelude.size() + file->GetLength() + 2;
    m_Source = std::make_unique<char[]>(size);
    std::memset(m_Source.get(), 0, size);
    std::memcpy(m_Source.get(), prelude.data(), prelude.size());
    std::memcpy(m_Source.get() + prelude.size(), file->GetData(), file->GetLength());
    file->Delete();
    return true;
}

// Compiles one variant on the calling thread and passes the code to a builder. Each way out
// without code goes through MarkFailed, since an entry left unready would keep its draws waiting
// for good.
void ShaderDX::Compile(const ShaderFeatureKey& key, const char* const* featureNames, ShaderVariantKey variantKey,
                       bool urgent)
{
    if (variantKey.shaderModel == 0)
    {
        MarkFailed(variantKey, key);
        return;
    }
    bool hasText = false;
    {
        ScopedReadLock guard(ShaderVariantLock());
        // A snapshot: the lock is not kept, so the text is checked again when it is copied below.
        hasText = m_Source != nullptr;
    }
    if (!hasText && m_File.IsEmpty())
    {
        MarkFailed(variantKey, key);
        return;
    }
    KS_LOG_BARE_DEBUG("Compiling %s shader: %s (%i)", m_Type == SHADER_VERTEX ? "vertex" : "pixel", GetName().c_str(),
                      int32_t(uint32_t(key.materialDefines)));
    bool hwShadowMaps = false;
    if (Renderer* renderer = Renderer::Get(); renderer != nullptr && renderer->GetCaps() != nullptr)
        hwShadowMaps = renderer->GetCaps()->hwShadowMaps;
    const std::vector<Gfx::ShaderMacro> macros = BuildMacros(key, featureNames, variantKey, m_Type, hwShadowMaps);
    if (!hasText && !LoadSourceFile())
    {
        MarkFailed(variantKey, key);
        return;
    }
    std::string source;
    {
        ScopedReadLock guard(ShaderVariantLock());
        // The compile works on its own copy and so runs without the lock; draws can read the
        // tables and the text can be replaced meanwhile.
        if (m_Source != nullptr)
            source = m_Source.get();
    }
    if (source.empty())
    {
        // The text went away between the checks (a refresh): fail the variant so that its draws
        // stop waiting; the next refresh compiles it again.
        KS_LOG(ERROR, Keystone::DX9::ShaderDX::Compile, 440, "No source for shader %s", GetName().c_str());
        MarkFailed(variantKey, key);
        return;
    }
    char profile[16];
    // For example "vs_3_0" for a vertex shader at model 3.
    std::snprintf(profile, sizeof profile, "%s_%i_0", m_Type == SHADER_VERTEX ? "vs" : "ps",
                  int32_t(variantKey.shaderModel));
    Gfx::CompiledShader compiled;
    const Gfx::Result result = Gfx::CompileShader(source, macros, "main", profile, compiled);
    const bool failed = result != Gfx::Result::Ok;
    if (!compiled.messages.empty())
    {
        const std::string line = FormatCompilerMessage(GetName().c_str(), compiled.messages, failed);
        if (failed)
            KS_LOG(ERROR, Keystone::DX9::ShaderDX::Compile, 489, "%s", line.c_str());
        else
            KS_LOG(WARNING, Keystone::DX9::ShaderDX::Compile, 491, "%s", line.c_str());
    }
    // A success that produced no code counts as a failure too.
    if (failed || compiled.code.empty())
    {
        MarkFailed(variantKey, key);
        return;
    }
    auto code = std::make_shared<const std::vector<uint32_t>>(std::move(compiled.code));
    // The translation the compile made goes with the code: the main thread only hands it over.
    PostBuilder(new ShaderBuilderJob(this, key, std::move(code), variantKey, false, std::move(compiled.prepared)),
                urgent);
}

// Creates the device shader and stores the finished variant. Without a device of this back end the
// variant still becomes ready, but holds neither a device shader nor code.
void ShaderDX::BuildVariant(ShaderVariantKey variantKey, const ShaderFeatureKey& key, const SharedBytes& code,
                            bool fromCache, const Gfx::PreparedShader& prepared)
{
    ShaderVariant built;
    auto* renderer = Renderer::Get();
    Gfx::Device* device = nullptr;
    // The cast gives null for a missing renderer as well as for one of another kind.
    if (auto* dx = dynamic_cast<RendererDX*>(renderer))
        device = dx->GetDevice();
    if (device != nullptr && code != nullptr)
    {
        built.prepared = prepared;
        std::string error;
        // Code without its form (an older cache, a damaged form) is validated and translated here.
        if (built.prepared.IsEmpty() && Gfx::PrepareShader(*code, built.prepared, &error) != Gfx::Result::Ok)
            KS_LOG_BARE_WARNING("Shader %s: %s", GetName().c_str(), error.c_str());
        // A failure leaves the variant without a device shader: it counts as failed.
        if (!built.prepared.IsEmpty() && m_Type == SHADER_VERTEX)
            device->CreateVertexShader(built.prepared, built.vertex);
        else if (!built.prepared.IsEmpty())
            device->CreatePixelShader(built.prepared, built.pixel);
        built.code = code;
    }
    built.ready = true;
    // Taken after the translation and the device calls, so that draws on other threads do not wait
    // for those.
    ScopedLock guard(ShaderVariantLock());
    VariantsChanging();
    Table& table = m_Tables[GetVariantTableIndex(variantKey)];
    if (fromCache && device != nullptr && built.vertex == nullptr && built.pixel == nullptr)
    {
        // Cached code the device refused (damaged or from another build): forget it, so that
        // the variant compiles on first use instead of staying failed.
        table.erase(MaskKey(key));
        return;
    }
    // A draw's urgent compile and the one listed ahead of need may both have run: the first
    // built stands (draws may hold its device shader already).
    if (auto it = table.find(MaskKey(key)); !fromCache && it != table.end() && it->second.ready &&
                                            (it->second.vertex != nullptr || it->second.pixel != nullptr))
        return;
    // Assigns into the existing entry if there is one, so pointers that GetVariant handed out now
    // see the finished variant.
    table[MaskKey(key)] = std::move(built);
}

void ShaderDX::ReleaseVariants()
{
    // A builder that ran after the clear would fill the tables again, so the jobs are waited for
    // first. The lock must not be held during the wait, because the jobs take it.
    while (m_PendingJobs.load() != 0 || PendingShaderJobs().load() != 0)
    {
        WaitForShaderJobs();
        // Other shaders may have queued new jobs in the meantime; this shader's own count is the
        // one that matters.
        if (m_PendingJobs.load() == 0)
            break;
    }
    ScopedLock guard(ShaderVariantLock());
    VariantsChanging();
    for (Table& table : m_Tables)
        table.clear();
}

void ShaderDX::Refresh()
{
    if (!m_File.IsEmpty())
    {
        ScopedLock guard(ShaderVariantLock());
        if (m_Source != nullptr)
        {
            // Jobs in flight may still need the text, so the refresh gives up here and leaves text
            // and variants as they were.
            if (m_PendingJobs.load() > 0)
            {
                KS_LOG_BARE_ERROR("%s", "File is beign used, cannot refresh it now");
                return;
            }
            m_Source.reset();
        }
    }
    // Called after the block above has dropped the lock, since it waits for jobs that need it.
    ReleaseVariants();
    if (ShaderManager* manager = ShaderManager::Get(); manager != nullptr && !m_File.IsEmpty())
    {
        const std::string path = std::string("shaders/") + m_File.c_str() + ".cgfx";
        manager->ReleaseSourceFile(path.c_str());
    }
}

// Counts unready and failed entries as well.
std::size_t ShaderDX::GetVariantCount(ShaderVariantKey variantKey)
{
    ScopedReadLock guard(ShaderVariantLock());
    return m_Tables[GetVariantTableIndex(variantKey)].size();
}

// Also true for a failed variant; HasVariantObject tells whether a device shader exists.
bool ShaderDX::IsVariantReady(ShaderVariantKey variantKey, ShaderFeatureKey key)
{
    key = MaskKey(key);
    ScopedReadLock guard(ShaderVariantLock());
    const Table& table = m_Tables[GetVariantTableIndex(variantKey)];
    auto it = table.find(key);
    return it != table.end() && it->second.ready;
}

bool ShaderDX::HasVariantObject(ShaderVariantKey variantKey, ShaderFeatureKey key)
{
    key = MaskKey(key);
    ScopedReadLock guard(ShaderVariantLock());
    const Table& table = m_Tables[GetVariantTableIndex(variantKey)];
    auto it = table.find(key);
    return it != table.end() && (it->second.vertex != nullptr || it->second.pixel != nullptr);
}

// Writes one table as a row of entries: a length that does not count itself, 16 bytes of key, the
// code's size, the code, then the translated form. With 400 bytes of code and a 50-byte form the
// length is 20 + 400 + 50 = 470, and the entry takes 474 bytes. The entry count is added to the
// caller's number, not reset, so it can be summed over several tables.
std::vector<uint8_t> ShaderDX::SerializeVariants(ShaderVariantKey variantKey, int32_t* entries)
{
    std::vector<uint8_t> out;
    ScopedReadLock guard(ShaderVariantLock());
    for (const auto& [key, variant] : m_Tables[GetVariantTableIndex(variantKey)])
    {
        const std::size_t codeBytes = variant.code != nullptr ? variant.code->size() * 4 : 0;
        // The form only beside the code it was made from.
        const std::vector<uint8_t> form = codeBytes != 0 ? variant.prepared.Serialize() : std::vector<uint8_t>();
        PutU32(out, static_cast<uint32_t>(20 + codeBytes + form.size()));
        PutKey(out, key);
        PutU32(out, static_cast<uint32_t>(codeBytes));
        if (codeBytes != 0)
        {
            // The words go out in the machine's own byte order, and LoadVariantGroup copies them
            // back the same way.
            const auto* bytes = reinterpret_cast<const uint8_t*>(variant.code->data());
            out.insert(out.end(), bytes, bytes + codeBytes);
        }
        out.insert(out.end(), form.begin(), form.end());
        if (entries != nullptr)
            ++*entries;
    }
    return out;
}

// Reads entries as SerializeVariants writes them and returns how many builders it queued. Without
// withPrepared an entry has no code size and no form: the header is 16 bytes and everything after
// it is code.
int32_t ShaderDX::LoadVariantGroup(ShaderVariantKey variantKey, const uint8_t* bytes, std::size_t length,
                                   bool withPrepared)
{
    const uint32_t head = withPrepared ? 20 : 16;
    int32_t queued = 0;
    std::size_t position = 0;
    Table& table = m_Tables[GetVariantTableIndex(variantKey)];
    std::vector<ShaderBuilderJob*> builders;
    {
        ScopedLock guard(ShaderVariantLock());
        VariantsChanging();
        // The subtraction cannot wrap: the check below lets the position advance no further than
        // the length.
        while (length - position >= 4)
        {
            const uint32_t entryLength = ReadU32(bytes + position);
            // Compared with what remains, never added to the position (no wrap).
            if (entryLength < head || entryLength > length - position - 4)
                break;
            const uint8_t* entry = bytes + position + 4;
            position += 4 + std::size_t(entryLength);
            const ShaderFeatureKey key = MaskKey(ReadKey(entry));
            // The code's length is checked against the entry's; the form takes the rest.
            const std::size_t codeBytes = withPrepared ? ReadU32(entry + 16) : entryLength - 16;
            if (codeBytes > entryLength - head)
                continue;
            const uint8_t* form = entry + head + codeBytes;
            // With an entry length of 470, a header of 20 and 400 bytes of code, 50 bytes remain
            // for the form.
            const std::size_t formBytes = entryLength - head - codeBytes;
            // No code (a failed or unbuilt variant) or code that is not whole words: compiled
            // again on first use.
            if (codeBytes == 0 || codeBytes % 4 != 0 || table.count(key) != 0)
                continue;
            auto words = std::make_shared<std::vector<uint32_t>>(codeBytes / 4);
            std::memcpy(words->data(), entry + head, codeBytes);
            Gfx::PreparedShader prepared;
            std::string error;
            if (formBytes != 0 &&
                Gfx::ReadPreparedShader({form, formBytes}, prepared, &error) != Gfx::Result::Ok)
                KS_LOG_BARE_WARNING("Shader cache: %s's translated form unreadable (%s), translated again",
                                    GetName().c_str(), error.c_str());
            // Added unready before its builder runs, so that a repeated key later in the group, or
            // a RequestVariant, finds it taken. If the device refuses the code, BuildVariant
            // removes it again.
            table.try_emplace(key);
            builders.push_back(
                new ShaderBuilderJob(this, key, std::move(words), variantKey, true, std::move(prepared)));
            ++queued;
        }
    }
    // Posted outside the lock: the main-thread queue runs builders under its own lock, and they
    // take this one.
    for (ShaderBuilderJob* builder : builders)
        PostBuilder(builder);
    return queued;
}

// Keeps the device as a plain pointer, so the device must outlive this shader.
RuntimeShaderDX::RuntimeShaderDX(Gfx::Device* device, std::string source, std::string entry, std::string profile)
    : m_Device(device), m_Source(std::move(source)), m_Entry(std::move(entry)), m_Profile(std::move(profile))
{
}

// Compiles on the calling thread and returns the finished shader at once, or null on failure. The
// variants are kept without a lock, so calls must not overlap. Unlike ShaderDX, it uses the key as
// given, without masking.
void* RuntimeShaderDX::GetDeviceShader(const ShaderFeatureKey& key, const char* const* materialNames)
{
    if (m_Device == nullptr)
        return nullptr;
    auto it = m_Variants.find(key);
    if (it == m_Variants.end())
    {
        Variant variant;
        ShaderDefineName names[256];
        const int32_t count = WriteShaderDefineNames(key, names, materialNames);
        std::vector<Gfx::ShaderMacro> macros;
        for (int32_t i = 0; i < count; ++i)
            macros.push_back({std::string("_") + names[i].text, "1"});
        Gfx::CompiledShader compiled;
        Gfx::Result result = Gfx::CompileShader(m_Source, macros, m_Entry, m_Profile, compiled);
        if (result == Gfx::Result::Ok)
        {
            // The profile's first letter picks the stage: "vs_3_0" makes a vertex shader, anything
            // not starting with v a pixel shader.
            if (m_Profile[0] == 'v')
                result = m_Device->CreateVertexShader(compiled.code, variant.vertex);
            else
                result = m_Device->CreatePixelShader(compiled.code, variant.pixel);
        }
        if (result != Gfx::Result::Ok)
        {
            // Compiler messages come first; when there are none, the device's last error is
            // logged.
            KS_LOG(ERROR, Keystone::DX9::RuntimeShaderDX::GetDeviceShader, 1, "%s: %s", m_Entry.c_str(),
                   compiled.messages.empty() ? m_Device->GetLastError().c_str() : compiled.messages.c_str());
            variant.failed = true;
        }
        // A failed variant is stored as well, so later draws get null without compiling and
        // logging again.
        it = m_Variants.emplace(key, std::move(variant)).first;
    }
    if (it->second.vertex)
        return it->second.vertex.get();
    return it->second.pixel.get();
}

// Wraps surfaces that already exist, so it is ready straight away. Either surface may be null and
// is then left out of the record. Width and height are kept in 16 bits, so they must not exceed
// 65535.
InternalRenderTextureDX::InternalRenderTextureDX(Gfx::Surface* colour, Gfx::Surface* depth, uint32_t width,
                                                 uint32_t height, int32_t samples)
{
    m_Width = static_cast<uint16_t>(width);
    m_Height = static_cast<uint16_t>(height);
    m_SampleCount = samples;
    if (colour != nullptr)
    {
        m_Record.colourSurfaces[0] = colour;
        m_Record.colourSurfaceCount = 1;
    }
    if (depth != nullptr)
    {
        m_Record.depthSurfaces[0] = depth;
        m_Record.depthSurfaceCount = 1;
    }
    m_Ready = true;
}

} // namespace Keystone::DX9
