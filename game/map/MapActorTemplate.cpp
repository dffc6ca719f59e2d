/*
 * Turns map actor templates into real actors and keeps one behind each placed template instance.
 * Attaching the instance creates the actor, each update moves it to the instance's place, ray
 * tests are passed on to it, and detaching takes it out of the scene. When the actor is deleted
 * first, the update queues the owner's slot in g_Pending, and FlushPendingReleases empties that
 * slot later. That flush must run on the main thread outside the scene's update, because emptying
 * the slot can delete the instance.
 */
#include "game/map/MapActorTemplate.h"

#include <string>
#include <vector>

#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/combat/TemplateScript.h"
#include "game/map/MapActor.h"

using namespace Keystone;

namespace
{

// Owners whose slot holds an instance that lost its actor (main thread only).
struct PendingRelease
{
    PluginNode* owner = nullptr;
    uint32_t attribute = 0;
    int32_t index = 0;
    // Only compared and tested for null, never followed. The instance's destructor sets it to
    // null, which cancels the entry.
    MapActorTemplateInstance* instance = nullptr;
};
std::vector<PendingRelease> g_Pending;

} // namespace

void MapActorTemplate::Declare(const char* key)
{
    EntityResource::Declare(key);
    Declarator d(this, key);
    d.Group("MapActor");
    d.Attr("ObjectType", &MapActorTemplate::m_ObjectType, "");
    d.Attr("Data", &MapActorTemplate::m_Data, "");
    d.Attr("SetTemplate", &MapActorTemplate::m_SetTemplate, false, &MapActorTemplate::IgnoreCB);
    d.Attr("SelectUsers", &MapActorTemplate::m_SelectUsers, false, &MapActorTemplate::IgnoreCB);
}

// False when the instance is of another type or has no actor, as before attaching or after its
// actor was deleted; fraction is then left untouched.
bool MapActorTemplate::IntersectRay(EntityResourceInstance* instance, const Vector3& start,
                                    const Vector3& end, float* fraction)
{
    auto* placed = dynamic_cast<MapActorTemplateInstance*>(instance);
    MapActor* actor = placed != nullptr ? placed->GetTemplateActor() : nullptr;
    return actor != nullptr && actor->IntersectRay(start, end, fraction);
}

// True means the statements were handed to the script manager, not that each one succeeded.
bool RunTemplateData(MapActor* actor, MapActorTemplate* source)
{
    if (actor == nullptr || source == nullptr)
        return false;
    const std::string_view data = source->GetData().View();
    // Data that is too long is refused whole, since a cut could leave half a statement to run.
    if (data.size() > kMaxTemplateDataLength)
    {
        KS_LOG(ERROR, MapActorTemplate::RunTemplateData, 1,
               "Data of %s has %zu characters (at most %zu): not run", source->GetName().c_str(), data.size(),
               kMaxTemplateDataLength);
        return false;
    }
    ScriptManager* scripts = ScriptManager::Get();
    if (scripts == nullptr)
        return false;
    const std::string text = RewriteTemplateData(data);
    std::size_t start = 0;
    // The <= lets a last statement without a closing ';' through and still ends: for "a;b" start
    // goes 0, 2, 4 and stops past the size of 3. The empty statement after a trailing ';' is
    // skipped below.
    while (start <= text.size())
    {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string statement = text.substr(start, end - start);
        start = end + 1;
        if (statement.find_first_not_of(" \t\r\n") == std::string::npos)
            continue;
        // Matches the word anywhere in the statement, so one that merely has it inside a value is
        // skipped too.
        if (statement.find("Template") != std::string::npos)
            continue; // a template never sets templates
        scripts->RunNow(statement.c_str(), actor);
    }
    return true;
}

// A source that is null or no map actor template still gives a plain "MapActor"; a template with
// an empty ObjectType gives null. The caller must take its own reference to keep the actor.
MapActor* CreateActorFromTemplate(Scriptable* source, const char* name)
{
    auto* mapTemplate = dynamic_cast<MapActorTemplate*>(source);
    const char* key = mapTemplate != nullptr ? mapTemplate->GetObjectType().c_str() : "MapActor";
    if (key[0] == '\0')
        return nullptr;
    // Only the map-actor family: anything else is not made at all.
    PluginNode* prototype = Plugins::Get(key);
    if (dynamic_cast<MapActor*>(prototype) == nullptr)
        return nullptr;
    auto* actor = dynamic_cast<MapActor*>(prototype->Create());
    if (actor == nullptr)
        return nullptr;
    actor->SetName(name != nullptr && name[0] != '\0' ? name : "MapActor");
    SceneManager* scenes = SceneManager::Get();
    if (Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr)
        scene->AddObject(actor);
    // Given last, once the actor has its name and, if a scene is current, its place there.
    actor->SetTemplateCB(SValue::FromObject(mapTemplate), 0);
    return actor;
}

// Cancels queued slot releases and gives back the reference. It does not take the actor out of the
// scene; onDetach does that.
MapActorTemplateInstance::~MapActorTemplateInstance()
{
    for (PendingRelease& pending : g_Pending)
        if (pending.instance == this)
            pending.instance = nullptr;
    if (m_TemplateActor != nullptr)
        PluginNode::ReleaseNode(m_TemplateActor);
    m_TemplateActor = nullptr;
}

void MapActorTemplateInstance::onAttach(PluginNode* entity)
{
    TransformableEntityResourceInstance::onAttach(entity);
    m_Entity = entity;
    // Attaching again keeps the actor already made instead of adding a second one.
    if (m_TemplateActor != nullptr)
        return;
    m_TemplateActor = CreateActorFromTemplate(GetMaster(), GetName().c_str());
    if (m_TemplateActor != nullptr)
    {
        m_TemplateActor->SetStoreable(false);
        // Given back exactly once, by onDetach, Update or the destructor, each of which then
        // clears the pointer. It also lets Update ask a deleted actor for its state.
        m_TemplateActor->AddRef();
    }
}

void MapActorTemplateInstance::onDetach(PluginNode* entity)
{
    if (m_TemplateActor != nullptr)
    {
        MapActor* actor = m_TemplateActor;
        // The member is cleared before the scene removes the actor, so anything that asks this
        // instance during the removal finds none. The local pointer's reference is released only
        // afterwards.
        m_TemplateActor = nullptr;
        if (SceneManager* scenes = SceneManager::Get())
            if (!actor->IsDeleted())
                scenes->Remove(actor);
        PluginNode::ReleaseNode(actor);
    }
    m_Entity = nullptr;
    TransformableEntityResourceInstance::onDetach(entity);
}

void MapActorTemplateInstance::Update()
{
    TransformableEntityResourceInstance::Update();
    if (m_TemplateActor == nullptr || m_Entity == nullptr)
        return;
    if (m_TemplateActor->IsDeleted())
    {
        PluginNode::ReleaseNode(m_TemplateActor);
        m_TemplateActor = nullptr;
        // The owner's slot holds this instance: emptying it here would delete the instance in
        // the middle of its own update. It is emptied after the scene's update instead.
        g_Pending.push_back({m_Entity, GetOwnerAttribute(), GetOwnerIndex(), this});
        return;
    }
    // Position and rotation are overwritten on every update, so moving the actor itself does not
    // last; move the instance instead. Scale is not passed on.
    const Matrix4& world = GetWorldMatrix();
    const Vector3 position = Matrix4GetTranslation(world);
    m_TemplateActor->SetPosValue(position);
    m_TemplateActor->SetRotValue(MatrixToQuaternion(world));
}

void MapActorTemplateInstance::FlushPendingReleases()
{
    std::vector<PendingRelease> pending;
    // Swapping first means that setters run below can queue new entries without disturbing this
    // loop; those wait for the next flush.
    pending.swap(g_Pending);
    for (const PendingRelease& p : pending)
    {
        // A null instance has already been destroyed, and its slot may hold something else by now,
        // so it must not be emptied.
        if (p.instance == nullptr || p.owner == nullptr)
            continue;
        auto* owner = dynamic_cast<Scriptable*>(p.owner);
        if (owner == nullptr)
            continue;
        const Scriptable::Attribute* attribute = Scriptable::FindAttributeById(p.attribute);
        if (attribute != nullptr)
            Scriptable::SetAttribute(SValue::FromObject(nullptr), owner, attribute->name.c_str(),
                                     static_cast<uint32_t>(p.index));
    }
}
