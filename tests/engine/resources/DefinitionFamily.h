// A resource family for definition files: a user-data manager with string resources, and a
// manager of "Thing" masters with an attribute of every kind a definition carries (object
// references included). Shared by the manager tests and the definition-file fuzz target.
#pragma once

#include <string>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Scriptable.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/StringResource.h"
#include "engine/resources/XML.h"
#include "tests/support/BindInstance.h"

namespace Keystone::Test
{

// The user-data family's manager, as far as string resources need it.
class UserDataManager : public ResourceManager
{
    KS_PLUGIN_CLASS(UserDataManager, "UserDataManager")

public:
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    const char* GetSectionName() const override { return "UserData"; }
    bool HasDefinitions() const override { return true; }
    void onCreate() override { CreatePlugin<StringResource>(this); }
};

class ThingInstance : public ResourceInstance
{
    KS_PLUGIN_CLASS(ThingInstance, "ThingInstance")
    KS_PROTOTYPE(ThingInstance)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
};

// A master with an attribute of every kind a definitions file carries.
class Thing : public Resource
{
    KS_PLUGIN_CLASS(Thing, "Thing")
    KS_PROTOTYPE(Thing)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetInstanceClassKey() const override { return "ThingInstance"; }
    void Declare(const char* key) override
    {
        Resource::Declare(key);
        Declarator d(this, key);
        d.Group("Thing");
        d.Attr("Speed", &Thing::m_Speed, 1.5f);
        d.Attr("Count", &Thing::m_Count, 3);
        d.Attr("Flag", &Thing::m_Flag, false);
        d.Attr("Label", &Thing::m_Label, "");
        d.Attr("Offset", &Thing::m_Offset, Vector3{});
        d.Attr("Turn", &Thing::m_Turn, Quaternion{});
        d.Attr("Weights", &Thing::m_Weights, 0.0f);
        d.Attr("Text", &Thing::m_Text, nullptr, &Thing::SetTextCB);
        d.Attr("Next", &Thing::m_Next, nullptr, &Thing::SetNextCB);
    }
    void SetTextCB(const SValue& value, uint32_t index) { BindInstance(this, m_Text, "Text", value, index); }
    void SetNextCB(const SValue& value, uint32_t index) { BindInstance(this, m_Next, "Next", value, index); }
    void LoadUserXML(IXMLElement* element) override { userValue = element->GetAttributeString("Extra", ""); }
    void Update() override
    {
        ++updates;
        Resource::Update();
    }

    StringResourceInstance* Text() const { return m_Text; }
    std::string userValue;
    int updates = 0;

private:
    float m_Speed = 0;
    int32_t m_Count = 0;
    bool m_Flag = false;
    String m_Label;
    Vector3 m_Offset;
    Quaternion m_Turn;
    float m_Weights[3] = {};
    StringResourceInstance* m_Text = nullptr;
    ThingInstance* m_Next = nullptr;
};

class ThingManager : public EntityResourceManager
{
    KS_PLUGIN_CLASS(ThingManager, "ThingManager")

public:
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    const char* GetSectionName() const override { return "Things"; }
    bool HasDefinitions() const override { return true; }
    void onCreate() override
    {
        CreatePlugin<ThingInstance>(this);
        CreatePlugin<Thing>(this);
    }
};

} // namespace Keystone::Test
