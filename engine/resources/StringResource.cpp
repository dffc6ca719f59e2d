/*
 * Exposes one text as the attribute "Value" and creates the matching instance plugin from
 * onCreate, passing itself to CreatePlugin.
 */
#include "engine/resources/StringResource.h"

#include "engine/kernel/CreatePlugin.h"

namespace Keystone
{

StringResource::StringResource()
{
    m_Value.Reserve(32);
}

void StringResource::Declare(const char* key)
{
    Resource::Declare(key);
    Declarator d(this, key);
    d.Attr("Value", &StringResource::m_Value, "");
}

void StringResource::onCreate()
{
    CreatePlugin<StringResourceInstance>(this);
}

} // namespace Keystone
