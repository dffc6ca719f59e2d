#include "game/map/MapActorTemplate.h"

#include "engine/kernel/Log.h"
#include "game/map/MapActor.h"

using namespace Keystone;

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

bool RunTemplateData(MapActor* actor, MapActorTemplate* source)
{
    if (actor == nullptr || source == nullptr)
        return false;
    if (source->GetData().Length() > MapActorTemplate::kMaxDataLength)
    {
        KS_LOG(ERROR, MapActorTemplate::RunTemplateData, 1, "Data of %s has %zu characters (at most %zu): not run",
               source->GetName().c_str(), source->GetData().Length(), MapActorTemplate::kMaxDataLength);
        return false;
    }
    // The statements run through the splitter the effect templates share.
    return false;
}
