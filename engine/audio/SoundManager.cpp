/*
 * Holds the volume, pitch and rolloff settings, picks the stream for a sound file and passes play,
 * pause and stop requests on to Sound. A sound's gain multiplies the category, main and own
 * volumes, so a change to one of them ends in ApplyVolume. SoundInstance does not play anything
 * itself: its calls go to the Sound that is its master. A play that must wait for loading goes to
 * the loader with an ISoundNotify, which checks the sound again before starting it. The category
 * table and the listener source are globals, outside the manager object.
 */
#include "engine/audio/SoundManager.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "engine/audio/AudioStream.h"
#include "engine/audio/detail/TryLockGuard.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/FastCast.h"
#include "engine/kernel/Log.h"

namespace Keystone
{

namespace
{

std::atomic<IAudioListenerSource*> g_ListenerSource{nullptr};

// The category table: names and a terminating null. Registered on the main thread at start-up.
std::mutex g_CategoryMutex;
const char* g_CategoryNames[kMaxCategories + 1] = {};
int32_t g_CategoryCount = 0;

float Clamp(float value, float low, float high)
{
    return std::min(std::max(value, low), high);
}

} // namespace

// --- SoundManager ---------------------------------------------------------------------------

SoundManager::SoundManager() = default;

SoundManager::~SoundManager() = default;

void SoundManager::Declare(const char* key)
{
    EntityResourceManager::Declare(key);
    Declarator<SoundManager> d(this, key);
    d.Attr("MainVolume", &SoundManager::m_MainVolume, 1.0f, &SoundManager::SetMainVolumeCB);
    d.Attr("Volume", &SoundManager::m_Volume, 1.0f, &SoundManager::SetVolumeCB);
    d.Attr("RolloffFactor", &SoundManager::m_RolloffFactor, 1.0f, &SoundManager::SetRolloffFactorCB);
    // Without a fade everything stops at once; answers 1 (done).
    d.Func<[](SoundManager& m, float fade)
           {
               m.StopAll(fade);
               return 1;
           }>("StopAll", "(FLOAT)", "VOID", Defaults(0.0f));
}

void SoundManager::onCreate()
{
    CreatePlugin<Sound>(this);
    CreatePlugin<SoundInstance>(this);
}

void SoundManager::onAllPluginsInit()
{
    // The order fixes the indices: in an empty table Sound becomes 0, Music 1 and Voice 2.
    // Sound::m_Category holds such an index and is declared with 0, so a new sound falls under
    // Sound.
    RegisterCategory("Sound");
    RegisterCategory("Music");
    RegisterCategory("Voice");
    EntityResourceManager::onAllPluginsInit();
}

void SoundManager::onUninit()
{
    StopAll(0.0f);
    FreeCategories();
    EntityResourceManager::onUninit();
}

void SoundManager::SetMainVolumeCB(const SValue& value, uint32_t)
{
    m_MainVolume = Clamp(value.ToFloat(), 0.0f, 100000.0f);
    UpdateVolumes();
}

void SoundManager::SetVolumeCB(const SValue& value, uint32_t index)
{
    if (index >= static_cast<uint32_t>(kVolumeCount))
        return;
    m_Volume[index] = Clamp(value.ToFloat(), 0.0f, 1.0f);
    UpdateVolumes();
}

void SoundManager::SetRolloffFactorCB(const SValue& value, uint32_t)
{
    m_RolloffFactor = Clamp(value.ToFloat(), 0.0f, 1000.0f);
    ApplyRolloffFactor();
}

void SoundManager::UpdateVolumes()
{
    // Loader threads register sounds while this runs: walk a copy. Sounds are unregistered
    // and deleted on this (the main) thread only, so every entry stays valid during the walk.
    std::vector<IAudioResource*> resources;
    {
        // The lock covers only the copy. std::mutex is not recursive, so a resource that
        // registered or unregistered itself from ApplyVolume would hang if it were still held.
        std::lock_guard<std::mutex> guard(m_AudioResourcesMutex);
        resources = m_AudioResources;
    }
    for (IAudioResource* resource : resources)
        resource->ApplyVolume();
}

void SoundManager::RegisterAudioResource(IAudioResource* resource)
{
    std::lock_guard<std::mutex> guard(m_AudioResourcesMutex);
    // A second registration is ignored, so a resource gets one ApplyVolume per update and one
    // unregister removes it.
    if (std::find(m_AudioResources.begin(), m_AudioResources.end(), resource) == m_AudioResources.end())
        m_AudioResources.push_back(resource);
}

void SoundManager::UnregisterAudioResource(IAudioResource* resource)
{
    std::lock_guard<std::mutex> guard(m_AudioResourcesMutex);
    m_AudioResources.erase(std::remove(m_AudioResources.begin(), m_AudioResources.end(), resource),
                           m_AudioResources.end());
}

std::size_t SoundManager::GetAudioResourceCount()
{
    std::lock_guard<std::mutex> guard(m_AudioResourcesMutex);
    return m_AudioResources.size();
}

// Copies the sounds under the read lock, so the callers can walk them without holding it. The
// pointers carry no reference: the result is good only as long as none of these sounds is deleted.
std::vector<Sound*> SoundManager::_SnapshotSounds(bool updateListOnly)
{
    std::vector<Sound*> sounds;
    ScopedReadLock guard(*this);
    for (Resource* resource : updateListOnly ? m_updateList : m_resources)
    {
        if (auto* sound = dynamic_cast<Sound*>(resource))
            sounds.push_back(sound);
    }
    return sounds;
}

void SoundManager::StopAll(float)
{
    for (Sound* sound : _SnapshotSounds(true))
        sound->Stop();
}

// The source writes its view matrix into world, which is then inverted in place: the inverse of a
// view matrix places the viewer in the world. When this answers false, the content of world is not
// to be used.
bool SoundManager::_ListenerWorldMatrix(Matrix4& world)
{
    IAudioListenerSource* source = GetListenerSource();
    if (source == nullptr || !source->GetListenerViewMatrix(world))
        return false;
    return Matrix4Invert(world);
}

float SoundManager::CurrentTimeFactor()
{
    Application* application = Application::GetInstance();
    return application != nullptr ? application->GetTimeFactor() : 1.0f;
}

// Passes a changed time factor or rolloff to the sounds, and does nothing while the values equal
// those of the last pass. With rolloff false a changed factor stays pending, because m_LastRolloff
// keeps its old value until a call with true.
void SoundManager::_PropagateChanges(bool rolloff)
{
    const float timeFactor = CurrentTimeFactor();
    if (timeFactor != m_LastTimeFactor)
    {
        m_LastTimeFactor = timeFactor;
        for (Sound* sound : _SnapshotSounds(false))
            sound->ApplyPitch();
    }
    if (rolloff && m_RolloffFactor != m_LastRolloff)
    {
        m_LastRolloff = m_RolloffFactor;
        for (Sound* sound : _SnapshotSounds(false))
            sound->ApplyRolloff();
    }
}

// Callers have two kinds of failure to check for: null when the low memory profile is on or no
// prototype yields a stream, and a stream of length 0 when the file could not be read. Loading
// goes into the new object from Create, so the prototype's own fields stay untouched.
IAudioStream* SoundManager::LoadStream(const char* fileName)
{
    Application* application = Application::GetInstance();
    if (application != nullptr && application->IsLowMemoryProfile())
        return nullptr;
    const char* name = fileName != nullptr ? fileName : "";
    // The children are filed by class key, so "IAudioStreamOGG" is asked before "IAudioStreamWAV".
    for (const auto& [key, child] : GetChildren())
    {
        auto* prototype = dynamic_cast<IAudioStream*>(child);
        if (prototype == nullptr || !prototype->CanLoad(name))
            continue;
        auto* stream = dynamic_cast<IAudioStream*>(prototype->Create());
        if (stream == nullptr)
            return nullptr;
        stream->Load(name);
        return stream;
    }
    KS_LOG(ERROR, Keystone::SoundManager::LoadStream, 379, "Unsupported file format: %s", name);
    return nullptr;
}

// Returns the new category's index, or -1 when the table is full. A null name is stored as an
// empty one.
int32_t SoundManager::RegisterCategory(const char* name)
{
    std::lock_guard<std::mutex> guard(g_CategoryMutex);
    if (g_CategoryCount >= kMaxCategories)
    {
        KS_LOG_ERROR("Keystone::SoundManager::RegisterCategory", "Too many sound categories: %s",
                     name != nullptr ? name : "");
        return -1;
    }
    const std::size_t length = name != nullptr ? std::strlen(name) : 0;
    char* copy = new char[length + 1];
    std::memcpy(copy, name != nullptr ? name : "", length);
    copy[length] = '\0';
    g_CategoryNames[g_CategoryCount] = copy;
    g_CategoryNames[g_CategoryCount + 1] = nullptr;
    return g_CategoryCount++;
}

// Names taken from the table dangle after this. The array itself is static and starts with null
// again, so it reads as empty.
void SoundManager::FreeCategories()
{
    std::lock_guard<std::mutex> guard(g_CategoryMutex);
    for (int32_t i = 0; i < g_CategoryCount; ++i)
    {
        delete[] g_CategoryNames[i];
        g_CategoryNames[i] = nullptr;
    }
    g_CategoryCount = 0;
}

int32_t SoundManager::GetCategoryCount()
{
    std::lock_guard<std::mutex> guard(g_CategoryMutex);
    return g_CategoryCount;
}

const char* const* SoundManager::GetCategoryNames()
{
    return g_CategoryNames;
}

// The source is not owned: it has to live until another one, or null, is set. With null,
// _ListenerWorldMatrix answers false.
void SoundManager::SetListenerSource(IAudioListenerSource* source)
{
    g_ListenerSource.store(source);
}

IAudioListenerSource* SoundManager::GetListenerSource()
{
    return g_ListenerSource.load();
}

// --- Sound ----------------------------------------------------------------------------------

Sound::Sound() = default;

void Sound::Declare(const char* key)
{
    EntityResource::Declare(key);
    Declarator<Sound> d(this, key);
    d.Attr("FileName", &Sound::m_FileName, "", &Sound::SetFileNameCB);
    d.Attr("Volume", &Sound::m_Volume, 1.0f, &Sound::SetVolumeCB);
    d.Attr("Speed", &Sound::m_Speed, 1.0f, &Sound::SetSpeedCB);
    d.Attr(VT_ENUM, "Category", &Sound::m_Category, 0, &Sound::SetCategoryCB);
    d.Attr("Priority", &Sound::m_Priority, 0);
    d.Func<[](Sound& s) { s.Play(false); }>("Play", "()", "VOID");
    d.Func<[](Sound& s) { s.Play(true); }>("PlayLoop", "()", "VOID");
    // Without their position the 3D plays do nothing.
    d.Func<[](Sound& s, const Vector3& position) { s.Play3D(position, false); }>("Play3D", "(VECTOR3)",
                                                                                 "VOID");
    d.Func<[](Sound& s, const Vector3& position) { s.Play3D(position, true); }>("PlayLoop3D", "(VECTOR3)",
                                                                                "VOID");
    d.Func<&Sound::Pause>("Pause", "()", "VOID");
    d.Func<&Sound::Stop>("Stop", "()", "VOID");
}

SoundManager* Sound::GetSoundManager() const
{
    return dynamic_cast<SoundManager*>(GetManager());
}

// Category 0.5, main 0.8 and own volume 1.5 give 0.5 * 0.8 * 1.5 = 0.6. A sound outside a
// SoundManager uses the global one, and with none at all just its own volume.
float Sound::ComputeGain() const
{
    const SoundManager* manager = GetSoundManager();
    if (manager == nullptr)
        manager = SoundManager::Get();
    if (manager == nullptr)
        return m_Volume;
    return manager->GetVolume(m_Category) * manager->GetMainVolume() * m_Volume;
}

float Sound::ComputeInstanceGain(const SoundInstance* instance) const
{
    return ComputeGain() * (instance != nullptr ? instance->GetVolume() : 1.0f);
}

// A speed of 0 is replaced in m_Speed itself, so the member holds 1 after the first call.
float Sound::EffectiveSpeed()
{
    if (m_Speed == 0.0f)
        m_Speed = 1.0f;
    return m_Speed;
}

void Sound::SetFileNameCB(const SValue& value, uint32_t)
{
    m_FileName = value.ToString();
    // The old file is silenced before the reload is requested, so it does not play on while its
    // data is replaced.
    Stop();
    RequestReload();
}

void Sound::SetVolumeCB(const SValue& value, uint32_t)
{
    m_Volume = Clamp(value.ToFloat(), 0.0f, 1000.0f);
    ApplyVolume();
}

void Sound::SetSpeedCB(const SValue& value, uint32_t)
{
    m_Speed = value.ToFloat();
    ApplyPitch();
}

void Sound::SetCategoryCB(const SValue& value, uint32_t)
{
    m_Category = value.ToEnum(SoundManager::GetCategoryNames());
    ApplyVolume();
}

// Tries for the child lock within the given limit. If that fails, m_Taken is false and the list
// empty, so a caller has to look at m_Taken to tell this from a sound without instances.
Sound::InstanceSnapshot::InstanceSnapshot(Sound& sound, uint32_t tryMilliseconds)
{
    Detail::TryLockGuard<RecursiveSpinLock> guard(sound.m_childLock, tryMilliseconds);
    m_Taken = guard.Owns();
    if (!m_Taken)
        return;
    for (ResourceInstance* instance : sound.m_instances)
    {
        if (auto* soundInstance = dynamic_cast<SoundInstance*>(instance))
        {
            // The reference keeps the instance alive after the lock is let go at the end of this
            // constructor; the destructor gives it back.
            soundInstance->AddRef();
            m_Instances.push_back(soundInstance);
        }
    }
}

Sound::InstanceSnapshot::~InstanceSnapshot()
{
    for (SoundInstance* instance : m_Instances)
        instance->Release();
}

void Sound::_DeferPlay(SoundInstance* instance, const Vector3* position, bool loop)
{
    ResourceLoader* loader = ResourceLoader::Get();
    if (loader == nullptr)
        return;
    // The position belongs to the caller and may be gone by the time the load ends, so it is
    // copied. kNoPosition stands for none, and Notify tests for it.
    const Vector3 where = position != nullptr ? *position : Vector3{kNoPosition, kNoPosition, kNoPosition};
    loader->Load(this, new ISoundNotify(this, instance, where), loop ? 1 : 0);
}

// --- SoundInstance --------------------------------------------------------------------------

void SoundInstance::Declare(const char* key)
{
    TransformableEntityResourceInstance::Declare(key);
    Declarator<SoundInstance> d(this, key);
    d.Hide("Rot");
    d.Hide("Scale");
    d.Attr("Volume", &SoundInstance::m_Volume, 1.0f, &SoundInstance::SetVolumeCB);
    d.Func<[](SoundInstance& i) { i.Play(false); }>("Play", "()", "VOID");
    d.Func<[](SoundInstance& i) { i.Play(true); }>("PlayLoop", "()", "VOID");
    d.Func<&SoundInstance::Pause>("Pause", "()", "VOID");
    // Stop without a fade stops at once; answers 1 (done). The rules are made once: every
    // spare made new again declares its class, and only the first declaration keeps them.
    static const ArgumentRules kStopRules = Defaults(0.0f);
    d.Func<[](SoundInstance& i, float fade)
           {
               i.Stop(fade);
               return 1;
           }>("Stop", "(FLOAT)", "VOID", kStopRules);
}

Sound* SoundInstance::GetSound() const
{
    return FastCast<Sound>(GetMaster());
}

void SoundInstance::Play(bool loop)
{
    if (Sound* sound = GetSound())
        sound->PlayInstance(this, loop);
}

// The position goes to the sound, and this instance is not passed along, so Play3D is not told
// which instance asked.
void SoundInstance::PlayAt(const Vector3& position)
{
    if (Sound* sound = GetSound())
        sound->Play3D(position, false);
}

void SoundInstance::Pause()
{
    if (Sound* sound = GetSound())
        sound->PauseInstance(this);
}

void SoundInstance::Stop(float fade)
{
    if (Sound* sound = GetSound())
        sound->StopInstance(this, fade);
}

void SoundInstance::onDetach(PluginNode* entity)
{
    Stop(0.0f);
    SetActive(false);
}

void SoundInstance::SetVolumeCB(const SValue& value, uint32_t)
{
    m_Volume = Clamp(value.ToFloat(), 0.0f, 1000.0f);
    ApplyVolume();
}

// --- ISoundNotify ---------------------------------------------------------------------------

ISoundNotify::ISoundNotify(Sound* sound, SoundInstance* instance, const Vector3& position)
    : m_Sound(sound), m_Instance(instance), m_Position(position)
{
    // Both references are held until the destructor, so neither object can be freed while the load
    // is under way.
    if (m_Sound != nullptr)
        m_Sound->AddRef();
    if (m_Instance != nullptr)
        m_Instance->AddRef();
}

ISoundNotify::~ISoundNotify()
{
    if (m_Instance != nullptr)
        m_Instance->Release();
    if (m_Sound != nullptr)
        m_Sound->Release();
}

// Starts the play that _DeferPlay put off, if the sound is still the one that was asked for. A
// failed check drops the request silently.
void ISoundNotify::Notify(int32_t loop)
{
    // The sound may have been deleted (or reloaded for another file) while it loaded.
    if (m_Sound == nullptr || m_Sound->IsDeleted() || m_Sound->IsDeleteRequested() || !m_Sound->IsLoaded())
        return;
    ResourceManager* manager = m_Sound->GetManager();
    // A deleted sound leaves the manager's names at once (the object goes a frame later).
    if (manager != nullptr && manager->FindResource(m_Sound->GetName().c_str()) != m_Sound)
        return;
    const bool looping = loop != 0;
    if (m_Instance != nullptr)
    {
        // The instance may have been deleted or moved to another sound during the load. The return
        // below applies either way, so such a request does not turn into a plain Play of the
        // sound.
        if (!m_Instance->IsDeleted() && m_Instance->GetMaster() == m_Sound)
            m_Sound->PlayInstance(m_Instance, looping);
        return;
    }
    // Testing x alone is enough, since _DeferPlay sets all three coordinates to kNoPosition
    // together.
    if (m_Position.x != kNoPosition)
        m_Sound->Play3D(m_Position, looping);
    else
        m_Sound->Play(looping);
}

} // namespace Keystone
