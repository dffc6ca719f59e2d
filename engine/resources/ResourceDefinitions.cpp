// The definitions file of a resource family, "resources/<section>.xml": one element per
// object, made of "Att" children with "Name", "Val" and an optional "Index"; the children
// named "Name" and "TypeName" give the object's name and class key; an object-typed
// attribute holds a nested object element (up to kMaxDefinitionDepth levels); an optional
// "UserXML" child goes to the object's LoadUserXML.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/XML.h"

namespace Keystone
{

namespace
{

// Turns a manager's XML file into live objects and back. LoadDefinitions builds objects through
// CreateFromXML, which parks instances in m_freeInstances and object-typed attributes in
// m_pendingReferences, because the masters they need are looked up only later. onAllPluginsInit
// then empties both lists: it first binds each instance to its master, then writes the references,
// which need bound instances. SaveDefinitions goes the other way, recursing through SaveObject and
// WriteAttributeElements. The manager's lock guards the lists and is held just long enough to
// touch them.
const char* const kDefinitionsPath = "resources/%s.xml";

} // namespace

std::size_t ResourceManager::GetFreeInstanceCount()
{
    ScopedReadLock guard(*this);
    return m_freeInstances.size();
}

std::size_t ResourceManager::GetPendingReferenceCount()
{
    ScopedReadLock guard(*this);
    return m_pendingReferences.size();
}

void ResourceManager::LoadDefinitions()
{
    if (!HasDefinitions())
        return;
    IXML* xml = IXML::Get();
    if (xml == nullptr)
        return;
    ITiXMLDoc* document = xml->OpenDocument(Format(kDefinitionsPath, GetSectionName()));
    for (IXMLElement* element = document->FirstChildElement(nullptr); element != nullptr;
         element = element->NextSiblingElement())
    {
        PluginNode* object = CreateFromXML(element, 0);
        // An element that yields no object is skipped whole: neither its UserXML nor
        // onDefinitionElement is handled.
        if (object == nullptr)
            continue;
        // Read after CreateFromXML has returned, so LoadUserXML finds the plain attributes set and
        // LoadData already run. Nested elements do not pass through here.
        if (IXMLElement* user = element->FirstChildElement("UserXML"))
            object->LoadUserXML(user);
        onDefinitionElement(element);
    }
    xml->CloseDocument(document);
}

// Returns null for a missing name or class key, an unknown class, or a class that is neither
// instance nor master. The depth limit is inclusive: the top element has depth 0, so objects may
// nest kMaxDefinitionDepth levels below it.
PluginNode* ResourceManager::CreateFromXML(IXMLElement* element, int32_t depth)
{
    if (element == nullptr || depth > kMaxDefinitionDepth)
        return nullptr;

    std::string name;
    std::string key;
    // The prototype serves to tell the kind of object; the object itself is made from the key
    // below.
    PluginNode* prototype = FindObjectPrototype(element, name, key);
    if (prototype == nullptr)
        return nullptr;

    PluginNode* object = nullptr;
    const uint32_t kind = prototype->GetKindFlags();
    if ((kind & KIND_INSTANCE) != 0)
    {
        PluginNode* made = CreateByClassKey(key.c_str());
        auto* instance = dynamic_cast<ResourceInstance*>(made);
        if (instance == nullptr)
        {
            // An object of the wrong class is deleted here because nobody else holds it, but the
            // prototype itself must survive.
            if (made != nullptr && made != prototype)
                made->Delete();
            return nullptr;
        }
        instance->SetName(name.c_str());
        ScopedLock guard(*this);
        // The instance has a name but no master yet; onAllPluginsInit uses that name to find the
        // master.
        m_freeInstances.push_back(instance);
        object = instance;
    }
    else if ((kind & KIND_MASTER) != 0)
    {
        object = CreateResource(key.c_str(), name.c_str());
    }
    if (object == nullptr)
        return nullptr;

    for (IXMLElement* child = element->FirstChildElement(nullptr); child != nullptr;
         child = child->NextSiblingElement())
    {
        const std::string attributeName = child->GetAttributeString("Name", "");
        if (attributeName == "Name" || attributeName == "TypeName")
            continue;
        // Unknown names and group headings are passed over, so one such entry does not stop the
        // remaining attributes from being read.
        const Attribute* attribute = Scriptable::FindAttribute(object, attributeName.c_str());
        if (attribute == nullptr || attribute->IsGroupHeading())
            continue;
        // A missing Index means element 0, matching WriteAttributeElements, which omits it for
        // single-element attributes.
        const int32_t index = child->GetAttributeInt("Index", 0);
        if (attribute->type == VT_OBJECT)
        {
            // The recursion runs before the lock is taken, and it lists its own references first.
            // If A holds B and B holds C, the entry for C in B precedes the entry for B in A.
            // onAllPluginsInit depends on this order: B must have received C before B is copied
            // into A.
            PluginNode* nested = CreateFromXML(child, depth + 1);
            ScopedLock guard(*this);
            m_pendingReferences.push_back(PendingReference{object, attributeName, index, nested});
            continue;
        }
        // An index outside the attribute (negative, or past its elements) is ignored by the
        // write itself; nothing is stored for it.
        if (index < 0)
            continue;
        const std::string text = child->GetAttributeString("Val", "");
        Scriptable::SetAttribute(SValue::FromString(text), object, attributeName.c_str(),
                                 static_cast<uint32_t>(index));
    }
    // Runs once the plain values are in place; object-typed attributes are still waiting in
    // m_pendingReferences.
    object->LoadData();
    return object;
}

void ResourceManager::onAllPluginsInit()
{
    std::vector<ResourceInstance*> freeInstances;
    std::vector<PendingReference> references;
    {
        ScopedLock guard(*this);
        // References can only point at free instances: without any there is nothing to do.
        if (m_freeInstances.empty())
            return;
        // Swapping empties the members and lets the work below call into other managers and
        // instances without holding this manager's lock.
        freeInstances.swap(m_freeInstances);
        references.swap(m_pendingReferences);
    }

    std::vector<PluginNode*> discarded;
    for (ResourceInstance* instance : freeInstances)
    {
        // Points into the instance's own string, so it must not be used after the instance is
        // deleted; the warning below reads it before that.
        const char* managerKey = instance->GetInstanceManager().c_str();
        PluginNode* found = CreateByClassKey(managerKey);
        auto* manager = dynamic_cast<ResourceManager*>(found);
        // A key naming a prototype rather than a manager made a new object: it is ours to end.
        if (manager == nullptr && found != nullptr && found != Plugins::Get(managerKey))
            found->Delete();
        // An instance carries the name of its master, so its own name is the search key.
        Resource* master = manager != nullptr ? manager->FindResource(instance->GetName().c_str()) : nullptr;
        if (master != nullptr)
        {
            master->InitInstance(instance);
            continue;
        }
        if (manager != nullptr)
        {
            KS_LOG(WARNING, Keystone::ResourceManager::onAllPluginsInit, 466, "Resource not found: %s",
                   instance->GetName().c_str());
        }
        else
        {
            KS_LOG(WARNING, Keystone::ResourceManager::onAllPluginsInit, 470,
                   "ResourceManager not found: %s", managerKey);
        }
        // Kept for comparing addresses only. The discard flag is set before Delete so that it is
        // already visible while the deletion is under way.
        discarded.push_back(instance);
        instance->SetDiscard(true);
        instance->Delete();
    }

    auto isDiscarded = [&](const PluginNode* node)
    { return std::find(discarded.begin(), discarded.end(), node) != discarded.end(); };
    for (PendingReference& reference : references)
    {
        // A discarded instance was reported above and may already be gone: never touched again.
        if (reference.object == nullptr || isDiscarded(reference.object) || isDiscarded(reference.owner))
            continue;
        // A nested element may also have produced a master, which fails this cast and ends in the
        // warning below.
        auto* instance = dynamic_cast<ResourceInstance*>(reference.object);
        if (instance != nullptr && instance->GetMaster() != nullptr && reference.index >= 0)
        {
            // The setter stores a copy of the definition's instance, which then goes back to
            // its master's cache.
            Scriptable::SetAttribute(SValue::FromObject(instance), reference.owner,
                                     reference.attribute.c_str(), static_cast<uint32_t>(reference.index));
            instance->Delete();
        }
        else
        {
            KS_LOG(WARNING, Keystone::ResourceManager::onAllPluginsInit, 497,
                   "Instance master is NULL: %s (in %s)", reference.attribute.c_str(),
                   reference.owner->GetName().c_str());
        }
    }
}

// Both strings must come in empty: the loop stops as soon as both are filled, so leftovers would
// be taken for values read. They may be partly filled even when the result is null.
PluginNode* FindObjectPrototype(IXMLElement* element, std::string& name, std::string& key)
{
    for (IXMLElement* child = element->FirstChildElement(nullptr); child != nullptr;
         child = child->NextSiblingElement())
    {
        const std::string attribute = child->GetAttributeString("Name", "");
        if (attribute == "Name")
            name = child->GetAttributeString("Val", "");
        else if (attribute == "TypeName")
            key = child->GetAttributeString("Val", "");
        if (!name.empty() && !key.empty())
            break;
    }
    if (name.empty() || key.empty())
        return nullptr;
    return Plugins::Get(key.c_str());
}

// Writes one "Att" child per attribute element. Nested objects go through writeNested, which fills
// the element and returns false to have it dropped.
void WriteAttributeElements(IXML* xml, IXMLElement* parent, Scriptable* object,
                            const NestedObjectWriter& writeNested)
{
    if (xml == nullptr || parent == nullptr || object == nullptr)
        return;
    for (const auto& [name, attribute] : Scriptable::GetClassAttributes(object->ObjectClassIndex()))
    {
        if (attribute->elementSize == 0 || attribute->count == 0)
            continue;
        const bool array = attribute->count > 1;
        for (uint32_t index = 0; index < attribute->count; ++index)
        {
            const SValue value = attribute->GetValue(object, index);
            Scriptable* nested = nullptr;
            if (attribute->type == VT_OBJECT)
            {
                // Empty object slots write nothing, and the others keep their own Index: with slot
                // 1 of 3 empty, indexes 0 and 2 are written.
                nested = value.GetType() == VT_OBJECT ? value.AsObject() : nullptr;
                if (nested == nullptr)
                    continue;
            }
            IXMLElement* element = xml->CreateElement("Att");
            element->SetAttributeString("Name", name);
            if (array)
                element->SetAttributeInt("Index", static_cast<int32_t>(index));
            bool keep = true;
            if (nested != nullptr)
                keep = writeNested(element, nested);
            else
                element->SetAttributeString("Val", value.ToSaveString());
            // The element belongs to this function until AddChild accepts it, so a rejected or
            // refused one is deleted here.
            if (!keep || !parent->AddChild(element))
                delete element;
        }
    }
}

void ResourceManager::SaveObject(IXML* xml, IXMLElement* parent, Scriptable* object)
{
    WriteAttributeElements(xml, parent, object,
                           [&](IXMLElement* element, Scriptable* nested)
                           {
                               // Returning false makes WriteAttributeElements drop the whole
                               // element, so no empty reference is left in the file.
                               if (!nested->IsStoreable())
                                   return false;
                               SaveObject(xml, element, nested);
                               return true;
                           });
}

bool ResourceManager::SaveDefinitions()
{
    IXML* xml = IXML::Get();
    if (xml == nullptr || !HasDefinitions())
        return false;
    std::vector<Resource*> resources;
    {
        // The list is copied so that the lock is not held during the slow writing and file access.
        ScopedReadLock guard(*this);
        resources = m_resources;
    }
    const std::string path = Format(kDefinitionsPath, GetSectionName());
    // The folder may not exist yet in a fresh base folder.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(FileSystem::EnginePath(path)).parent_path(),
                                        ignored);
    ITiXMLDoc* document = xml->CreateDocument(path);
    for (Resource* resource : resources)
    {
        if (!resource->IsStoreable())
            continue;
        // The tag is informative: loading accepts any tag and takes the class from the "TypeName"
        // child.
        IXMLElement* element = xml->CreateElement(resource->GetClassName());
        SaveObject(xml, element, resource);
        if (!document->AddChild(element))
            delete element;
    }
    // The result is kept so that the document is closed whether or not saving worked.
    const bool saved = document->Save();
    xml->CloseDocument(document);
    return saved;
}

} // namespace Keystone
