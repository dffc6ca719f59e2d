// Resource definition files ("resources/<section>.xml") from outside bytes: read at start-up,
// references resolved across managers, loads run, everything released again. The family
// below has an attribute of every kind a definition carries, object references included.
#include "FuzzSupport.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Scriptable.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/StringResource.h"
#include "engine/resources/XML.h"
#include "tests/engine/resources/ResourceTestAccess.h"

using namespace Keystone;

namespace
{

class UserDataManager : public ResourceManager
{
    KS_PLUGIN_CLASS(UserDataManager, "UserDataManager")

public:
    int32_t GetPluginKind() const override { return PluginKindLifecycle; }
    const char* GetSectionName() const override { return "UserData"; }
    bool HasDefinitions() const override { return true; }
    void onCreate() override { CreatePlugin<StringResource>(this); }
};

class ThingInstance : public ResourceInstance
{
    KS_PLUGIN_CLASS(ThingInstance, "ThingInstance")
    KS_PROTOTYPE(ThingInstance)

public:
    int32_t GetPluginKind() const override { return PluginKindPassive; }
};

class Thing : public Resource
{
    KS_PLUGIN_CLASS(Thing, "Thing")
    KS_PROTOTYPE(Thing)

public:
    int32_t GetPluginKind() const override { return PluginKindPassive; }
    const char* GetInstanceClassKey() const override { return "ThingInstance"; }
    void Declare(const char* key) override
    {
        Resource::Declare(key);
        Declarator d(this, key);
        d.Group("Thing");
        d.Attr("Speed", &Thing::m_speed, 1.5f);
        d.Attr("Count", &Thing::m_count, 3);
        d.Attr("Flag", &Thing::m_flag, false);
        d.Attr("Label", &Thing::m_label, "");
        d.Attr("Offset", &Thing::m_offset, Vector3{});
        d.Attr("Turn", &Thing::m_turn, Quaternion{});
        d.Attr("Weights", &Thing::m_weights, 0.0f);
        d.Attr("Text", &Thing::m_text, nullptr, &Thing::SetTextCB);
        d.Attr("Next", &Thing::m_next, nullptr, &Thing::SetNextCB);
    }
    void SetTextCB(const SValue& value, uint32_t index)
    {
        SetInstance(this, m_text, Scriptable::FindAttribute(this, "Text")->serial, static_cast<int32_t>(index),
                    value.GetType() == VT_OBJECT ? value.AsObject() : nullptr);
    }
    void SetNextCB(const SValue& value, uint32_t index)
    {
        SetInstance(this, m_next, Scriptable::FindAttribute(this, "Next")->serial, static_cast<int32_t>(index),
                    value.GetType() == VT_OBJECT ? value.AsObject() : nullptr);
    }
    void LoadUserXML(IXMLElement* element) override { m_user = element->GetAttributeString("Extra", ""); }

private:
    float m_speed = 0;
    int32_t m_count = 0;
    bool m_flag = false;
    String m_label;
    Vector3 m_offset;
    Quaternion m_turn;
    float m_weights[3] = {};
    StringResourceInstance* m_text = nullptr;
    ThingInstance* m_next = nullptr;
    std::string m_user;
};

class ThingManager : public EntityResourceManager
{
    KS_PLUGIN_CLASS(ThingManager, "ThingManager")

public:
    int32_t GetPluginKind() const override { return PluginKindLifecycle; }
    const char* GetSectionName() const override { return "Things"; }
    bool HasDefinitions() const override { return true; }
    void onCreate() override
    {
        CreatePlugin<ThingInstance>(this);
        CreatePlugin<Thing>(this);
    }
};

// The tree lives as long as the process: the fuzzer ends it without unwinding.
struct World
{
    KeystoneFuzz::QuietLog log;
    KeystoneFuzz::ScratchFolder folder{"definitions"};
    Plugins* root = nullptr;
    ResourceLoader* loader = nullptr;
    UserDataManager* userData = nullptr;
    ThingManager* things = nullptr;

    World()
    {
        std::filesystem::create_directories(folder.Path() / "base" / "resources");
        const std::string strings = "<Object><Att Name=\"Name\" Val=\"Greeting\"/>"
                                    "<Att Name=\"TypeName\" Val=\"StringResource\"/>"
                                    "<Att Name=\"Value\" Val=\"Hi\"/></Object>";
        KeystoneFuzz::WriteBytes(folder.Path() / "base" / "resources" / "UserData.xml",
                                 reinterpret_cast<const std::uint8_t*>(strings.data()), strings.size());
        std::filesystem::current_path(folder.Path());
        root = new Plugins();
        Plugins::SetRoot(root);
        CreatePlugin<IXML>(root);
        FileSystem* files = CreatePlugin<FileSystem>(root);
        loader = CreatePlugin<ResourceLoader>(root);
        userData = CreatePlugin<UserDataManager>(root);
        things = CreatePlugin<ThingManager>(root);
        Scriptable::CloseRegistration();
        files->onInit();
        loader->SetLoadDelay(0);
        userData->onInit();
        things->onInit();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World world;
    KeystoneFuzz::WriteBytes("resources/Things.xml", data, size);
    world.things->LoadDefinitions();
    world.things->onAllPluginsInit();
    world.userData->onAllPluginsInit();
    for (int runs = 0; runs < 100 && ResourceLoaderTestAccess::RunOneLoad(*world.loader); ++runs)
    {
    }
    world.things->Update();
    world.things->onPreUninit();
    // The loader ends deleted resources on its next frames.
    for (int frame = 0; frame < 4 && world.loader->GetDeleteListSize() > 0; ++frame)
        world.loader->Update();
    return 0;
}
