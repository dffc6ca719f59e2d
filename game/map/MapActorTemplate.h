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

    const Keystone::String& GetObjectType() const { return m_ObjectType; }
    const Keystone::String& GetData() const { return m_Data; }

private:
    void IgnoreCB(const Keystone::SValue&, uint32_t) {}

    Keystone::String m_ObjectType;
    Keystone::String m_Data;
    bool m_SetTemplate = false;
    bool m_SelectUsers = false;
};

// Runs the template's "Data" on the actor statement by statement; statements naming "Template"
// are skipped. False when nothing ran (no actor, no template, "Data" too long).
bool RunTemplateData(MapActor* actor, MapActorTemplate* source);
