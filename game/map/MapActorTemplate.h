// MapActorTemplate: a ready-made prop. "ObjectType" names the map-actor class to create and
// "Data" is a short script of statements run on the new actor. Placed as a resource of any
// entity, its instance creates the live actor in the current scene, drags it along with the
// entity and forgets it when the actor is deleted.
#pragma once

#include <cstddef>
#include <string>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/String.h"
#include "engine/resources/EntityResource.h"

class MapActor;

class MapActorTemplate : public Keystone::EntityResource
{
    KS_PLUGIN_CLASS(MapActorTemplate, Keystone::ClassKeys::MapActorTemplate)
    KS_PROTOTYPE(MapActorTemplate)

public:
    // Longest "Data" a template runs; a longer one is refused whole (logged).
    static constexpr std::size_t kMaxDataLength = 16383;

    const char* GetDescription() const override { return "MapActorTemplate"; }
    const char* GetInstanceClassKey() const override { return "MapActorTemplateInstance"; }
    void Declare(const char* key) override;
    // A ray meets a placed template where it meets the live actor the instance made; an instance
    // without one is never hit.
    bool IntersectRay(Keystone::EntityResourceInstance* instance, const Keystone::Vector3& start,
                      const Keystone::Vector3& end, float* fraction) override;

    const Keystone::String& GetObjectType() const { return m_ObjectType; }
    const Keystone::String& GetData() const { return m_Data; }

private:
    void IgnoreCB(const Keystone::SValue&, uint32_t) {}

    Keystone::String m_ObjectType;
    Keystone::String m_Data;
    bool m_SetTemplate = false;
    bool m_SelectUsers = false;
};

// The live actor a template stands for, made while the instance is attached to an entity: it is
// not saved with the scene, follows the entity and is forgotten when deleted.
class MapActorTemplateInstance : public Keystone::TransformableEntityResourceInstance
{
    KS_PLUGIN_CLASS(MapActorTemplateInstance, Keystone::ClassKeys::MapActorTemplateInstance)
    KS_PROTOTYPE(MapActorTemplateInstance)

public:
    ~MapActorTemplateInstance() override;
    const char* GetDescription() const override { return "MapActorTemplateInstance"; }
    void Update() override;
    void onAttach(Keystone::PluginNode* entity) override;
    void onDetach(Keystone::PluginNode* entity) override;

    MapActor* GetTemplateActor() const { return m_TemplateActor; }
    // Empties the owners' slots of instances whose actor was deleted: run once a frame after the
    // scene's update (never from inside an instance's own update, which the owner's slot holds).
    static void FlushPendingReleases();

private:
    MapActor* m_TemplateActor = nullptr; // counted
    Keystone::PluginNode* m_Entity = nullptr;
};

// Runs the template's "Data" on the actor statement by statement (split at ";" after the shared
// rewrite); statements naming "Template" are skipped. False when nothing ran (no actor, no
// template, "Data" over 16383 characters: refused and logged).
bool RunTemplateData(MapActor* actor, MapActorTemplate* source);
// A live actor of the template's "ObjectType" queued into the current scene, its "Template" set
// (so its data runs); null without a template or for a class outside the map-actor family.
MapActor* CreateActorFromTemplate(Keystone::Scriptable* source, const char* name);
