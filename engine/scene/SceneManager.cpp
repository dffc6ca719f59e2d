/*
 * Connects scripts, the render scene and game code to a main scene that the plugin life cycle
 * starts, steps and shuts down. Start-up fills both scene pointers and installs a camera source;
 * shutdown withdraws that source before the scene is deleted, and methods test the pointers
 * because they are null outside that span. Objects are made from a class key, named, then handed
 * to the current scene. Lookups by ID across scenes walk a list guarded by the manager's lock,
 * while attribute descriptors sit in a cache with its own mutex.
 */
#include "engine/scene/SceneManager.h"

#include <algorithm>

#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/resources/Resource.h"
#include "engine/scene/Entity.h"
#include "engine/scene/Scene.h"
#include "engine/scene/detail/SceneCameraSource.h"

namespace Keystone
{

namespace
{

bool IsNumber(const SValue& value)
{
    return value.GetType() == VT_INT || value.GetType() == VT_FLOAT;
}

} // namespace

void SceneManager::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator d(this, key);
    d.Attr("NodeSize", &SceneManager::m_NodeSize, 4.0f);
    d.Func<[](SceneManager&, const SValue&) {}>("List", "(STRING)", "VOID"); // lists nothing
    d.Func<&SceneManager::LoadFromScript>("Load", "(STRING)", "VOID");
    d.Func<&SceneManager::GetNameForScript>("GetName", "()", "STRING");
    // The type is optional (an actor by default); without a name, or when nothing was made,
    // the integer 0 rather than a null object.
    d.Func<[](SceneManager& m, const std::string& name, const std::string& type) {
        return m.CreateForScript(name, type, false);
    }>("Create", "(STRING, STRING)", "OBJECT", Defaults("Actor").TooFew(0));
    d.Func<[](SceneManager& m, const std::string& name, const std::string& type) {
        return m.CreateForScript(name, type, true);
    }>("CreateVolatile", "(STRING, STRING)", "OBJECT", Defaults("Actor").TooFew(0));
    d.Func<&SceneManager::DeleteFromScript>("Delete", "(STRING)", "VOID");
    // Without an argument the integer 0, not a null object.
    d.Func<&SceneManager::FindFromScript>("Find", "(STRING)", "OBJECT", TooFew(0));
}

// ---------------------------------------------------------------------------------------
// Life cycle

SceneManager::SceneManager() = default;

// The camera source is built from *this, so the render scene must not keep it past this point.
// After a normal onUninit the call finds nothing left to do.
SceneManager::~SceneManager()
{
    _RemoveCameraSource();
}

void SceneManager::onAllPluginsInit()
{
    m_MainScene = FindPlugin<Scene>();
    if (m_MainScene != nullptr)
        m_MainScene->onAllPluginsInit();
    m_CurrentScene = m_MainScene;
    if (!m_CameraSource)
        m_CameraSource = std::make_unique<SceneCameraSource>(*this);
    RenderScene::SetCameraSource(m_CameraSource.get());
}

void SceneManager::_RemoveCameraSource()
{
    // A source that somebody else has installed is left in place. The render scene is given a raw
    // pointer, so it has to be cleared before reset destroys the object.
    if (m_CameraSource && RenderScene::GetCameraSource() == m_CameraSource.get())
        RenderScene::SetCameraSource(nullptr);
    m_CameraSource.reset();
}

void SceneManager::Update()
{
    if (m_MainScene != nullptr)
        m_MainScene->Update();
}

void SceneManager::onPreUninit()
{
    if (m_MainScene != nullptr)
        m_MainScene->onPreUninit();
}

void SceneManager::onUninit()
{
    _RemoveCameraSource();
    // Both members are cleared before the scene shuts down, so a call that comes back from
    // scene->onUninit() and checks them, such as CreateObject, returns early instead of using a
    // scene that is half gone. The local copy is kept to finish the shutdown.
    if (Scene* scene = m_MainScene)
    {
        m_MainScene = nullptr;
        m_CurrentScene = nullptr;
        scene->onUninit();
        scene->Delete();
    }
    m_Initialised = false;
}

// ---------------------------------------------------------------------------------------
// Scene list

void SceneManager::_RegisterScene(Scene* scene)
{
    ScopedLock guard(*this);
    m_Scenes.push_back(scene);
}

void SceneManager::_UnregisterScene(Scene* scene)
{
    ScopedLock guard(*this);
    m_Scenes.erase(std::remove(m_Scenes.begin(), m_Scenes.end(), scene), m_Scenes.end());
}

Scene* SceneManager::FindObjectByID(uint32_t id, Entity** object)
{
    // Scenes are asked in the order they registered. *object is written only on a hit, so callers
    // start it at null.
    ScopedReadLock guard(*this);
    for (Scene* scene : m_Scenes)
    {
        if (Entity* found = scene->FindObjectByID(id))
        {
            if (object != nullptr)
                *object = found;
            return scene;
        }
    }
    return nullptr;
}

void SceneManager::Remove(Entity* entity)
{
    if (entity == nullptr)
        return;
    // The entity's scene is found through its serial. An entity that no listed scene knows is
    // ignored without a message, whereas a volatile one logs an error.
    Scene* scene = FindObjectByID(entity->GetSerial());
    if (scene == nullptr)
        return;
    if (entity->IsVolatile())
    {
        KS_LOG(ERROR, Keystone::SceneManager::Remove, 111, "%s", "Cannot remove a volatile object");
        return;
    }
    scene->RemoveObject(entity);
}

void SceneManager::Remove(uint32_t id)
{
    Entity* entity = nullptr;
    Scene* scene = FindObjectByID(id, &entity);
    if (scene == nullptr || entity == nullptr)
        return;
    if (entity->IsVolatile())
    {
        KS_LOG(ERROR, Keystone::SceneManager::Remove, 133, "%s", "Cannot remove a volatile object");
        return;
    }
    scene->RemoveObject(entity);
}

// ---------------------------------------------------------------------------------------
// Object creation

Entity* SceneManager::_MakeObject(const char* name, const char* type, bool isVolatile)
{
    PluginNode* prototype = Plugins::Get(type);
    PluginNode* made = prototype != nullptr ? CreateByClassKey(type) : nullptr;
    // Only prototype classes of entities make scene objects; a singleton answers with itself.
    auto* entity = made != nullptr && made != prototype ? dynamic_cast<Entity*>(made) : nullptr;
    if (entity == nullptr)
    {
        // A fresh instance that is no entity has no other owner, so it is deleted here. A
        // singleton came back as the prototype itself and must survive.
        if (made != nullptr && made != prototype)
            made->Delete();
        if (isVolatile)
            KS_LOG(ERROR, Keystone::SceneManager::CreateVolatile_f, 296, "Type %s not found", type);
        else
            KS_LOG(ERROR, Keystone::SceneManager::Create_f, 274, "Type %s not found", type);
        return nullptr;
    }
    entity->Set("Name", SValue::FromString(name));
    return entity;
}

Entity* SceneManager::CreateObject(const char* name, const char* type)
{
    if (m_CurrentScene == nullptr)
        return nullptr;
    Entity* entity = _MakeObject(name, type, false);
    if (entity != nullptr)
        m_CurrentScene->AddObject(entity);
    return entity;
}

Entity* SceneManager::CreateVolatileObject(const char* name, const char* type)
{
    if (m_CurrentScene == nullptr)
        return nullptr;
    const std::string volatileName = Format("ZTemp/%s", name);
    Entity* entity = _MakeObject(volatileName.c_str(), type, true);
    if (entity != nullptr)
        m_CurrentScene->AddVolatileObject(entity);
    return entity;
}

// ---------------------------------------------------------------------------------------
// Dynamic attributes

const Scriptable::Attribute& SceneManager::_Describe(uint32_t id, const char* name)
{
    std::lock_guard<std::mutex> guard(m_DescribeMutex);
    std::unique_ptr<Attribute>& entry = m_Descriptors[id];
    // There is one descriptor per ID, rebuilt when the name differs: after ID 7 was described as
    // "Door", asking for it as "Gate" replaces the entry. A returned reference therefore holds
    // only until the same ID is described under another name; new IDs do not disturb it.
    if (!entry || entry->name != name)
    {
        entry = std::make_unique<Attribute>(VT_OBJECT, name, 0, 1, nullptr);
        entry->serial = id;
        entry->elementSize = static_cast<uint32_t>(sizeof(void*));
    }
    return *entry;
}

Entity* SceneManager::_FindListed(uint32_t id)
{
    if (m_CurrentScene == nullptr)
        return nullptr;
    for (Entity* entity : m_CurrentScene->GetObjects())
    {
        if (entity->GetSerial() == id)
            return entity;
    }
    return nullptr;
}

const Scriptable::Attribute& SceneManager::FindDynamicAttribute(const char* name)
{
    static const Attribute missing;
    if (name == nullptr || m_CurrentScene == nullptr)
        return missing;
    // The name "Camera" is taken before any object of that name. With no camera it still gets a
    // descriptor, under kNoCameraID, so that a script can assign one through SetDynamicValue.
    if (std::string(name) == "Camera")
    {
        Entity* camera = m_CurrentScene->GetCamera();
        return _Describe(camera != nullptr ? camera->GetSerial() : kNoCameraID, "Camera");
    }
    Entity* found = m_CurrentScene->FindObject(name);
    return found != nullptr ? _Describe(found->GetSerial(), name) : missing;
}

const Scriptable::Attribute& SceneManager::GetDynamicAttribute(uint32_t serial)
{
    static const Attribute missing;
    // The active camera is matched on its own before the object list, so it resolves even when it
    // is not listed there.
    Entity* camera = m_MainScene != nullptr ? m_MainScene->GetCamera() : nullptr;
    if (camera != nullptr && serial == camera->GetSerial())
        return _Describe(serial, camera->GetName().c_str());
    Entity* found = _FindListed(serial);
    return found != nullptr ? _Describe(serial, found->GetName().c_str()) : missing;
}

SValue SceneManager::GetDynamicValue(uint32_t serial, uint32_t index)
{
    Entity* camera = m_MainScene != nullptr ? m_MainScene->GetCamera() : nullptr;
    if (camera != nullptr && serial == camera->GetSerial())
        return SValue::FromObject(camera);
    Entity* found = _FindListed(serial);
    return found != nullptr ? SValue::FromObject(found) : SValue::FromInt(0);
}

void SceneManager::SetDynamicValue(uint32_t serial, const SValue& value, uint32_t index)
{
    if (m_CurrentScene == nullptr)
        return;
    Entity* camera = m_MainScene != nullptr ? m_MainScene->GetCamera() : nullptr;
    // Only the camera slot can be written: the ID must be that of the main scene's camera, or
    // kNoCameraID, which "Camera" carries when there is none. Writes to other objects are ignored.
    if (serial != kNoCameraID && (camera == nullptr || serial != camera->GetSerial()))
        return;
    Scriptable* object = value.GetType() == VT_OBJECT ? value.AsObject() : nullptr;
    // A value that is no object, or an object that is no entity, arrives here as null, because
    // dynamic_cast passes null through and yields null on a mismatch.
    m_CurrentScene->SetActiveCamera(dynamic_cast<Entity*>(object));
}

// ---------------------------------------------------------------------------------------
// Script functions

int32_t SceneManager::LoadFromScript(const std::string& name)
{
    if (m_CurrentScene == nullptr)
        return 0;
    m_CurrentScene->Load(name.c_str(), false);
    return 1;
}

SValue SceneManager::GetNameForScript()
{
    return m_CurrentScene != nullptr ? SValue::FromString(m_CurrentScene->GetSceneName())
                                     : SValue::FromBool(true);
}

SValue SceneManager::CreateForScript(const std::string& name, const std::string& type, bool isVolatile)
{
    Entity* entity = isVolatile ? CreateVolatileObject(name.c_str(), type.c_str())
                                : CreateObject(name.c_str(), type.c_str());
    return entity != nullptr ? SValue::FromObject(entity) : SValue::FromInt(0);
}

// Resolves the argument to a scene and an entity, and removes only when both were found. IDs and
// objects are looked up by serial in the listed scenes, so an object none of them knows is
// ignored; names are looked up in the main scene alone. Other argument types leave both null and
// nothing happens.
void SceneManager::DeleteFromScript(const SValue& argument)
{
    Entity* entity = nullptr;
    Scene* scene = nullptr;
    if (IsNumber(argument))
        scene = FindObjectByID(static_cast<uint32_t>(argument.ToInt()), &entity);
    else if (argument.GetType() == VT_OBJECT && argument.AsObject() != nullptr)
        scene = FindObjectByID(argument.AsObject()->GetSerial(), &entity);
    else if (argument.GetType() == VT_STRING && m_MainScene != nullptr)
    {
        entity = m_MainScene->FindObject(argument.ToStdString().c_str());
        scene = m_MainScene;
    }
    if (scene != nullptr && entity != nullptr)
        scene->RemoveObject(entity);
}

Entity* SceneManager::FindFromScript(const SValue& argument)
{
    // Searches the current scene alone, by ID or by name, unlike Delete, whose IDs reach the other
    // listed scenes too.
    Scene* scene = m_CurrentScene;
    if (scene != nullptr && IsNumber(argument))
        return scene->FindObjectByID(static_cast<uint32_t>(argument.ToInt()));
    if (scene != nullptr && argument.GetType() == VT_STRING)
        return scene->FindObject(argument.ToStdString().c_str());
    return nullptr;
}

} // namespace Keystone
