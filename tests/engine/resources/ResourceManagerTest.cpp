// Resource managers: the registry, removals, staggered updates, the script interface, and
// the definitions files read at start-up and written back, with string resources.
#include "DefinitionFamily.h"
#include "ResourceTestSupport.h"

#include <thread>

#include "engine/resources/StringResource.h"
#include "engine/resources/XML.h"

namespace Keystone::Test
{

namespace
{

// Fixture with two more managers beside the file manager and loader that come from
// ResourceFixture. Both pointers stay null until CreateMorePlugins runs, and no definitions are
// read until a test calls StartManagers or the init hooks itself.
class ResourceManagerTest : public ResourceFixture
{
protected:
    // User data comes before things here and in StartManagers alike; the staggered-update test
    // asserts manager index 2 for user data and 3 for things.
    void CreateMorePlugins() override
    {
        userData = CreatePlugin<UserDataManager>(root);
        things = CreatePlugin<ThingManager>(root);
    }
    void TearDown() override
    {
        // Things shuts down first because a Thing's Text attribute can hold an instance whose
        // master belongs to userData. The base teardown comes last, after both managers have let
        // go of their resources.
        things->onPreUninit();
        userData->onPreUninit();
        ResourceFixture::TearDown();
    }

    // The section name picks the file that the manager reads in its onInit, so a test must call
    // this before StartManagers. The body is written as given: a plain run of sibling Object
    // elements with no enclosing root. An already existing directory is no error, so several
    // sections can be written in one test.
    void WriteDefinitions(const std::string& section, const std::string& body)
    {
        std::filesystem::create_directories("resources");
        WriteFile("resources/" + section + ".xml", body);
    }
    // Start-up of the two defining managers: every file read, then the references resolved.
    void StartManagers()
    {
        // Both files have to be read before either manager resolves references, since an entry in
        // Things can name a master that is defined in UserData.
        userData->onInit();
        things->onInit();
        things->onAllPluginsInit();
        userData->onAllPluginsInit();
    }
    // The cast is unchecked, so use this just for names that can only belong to a Thing. A name
    // that isn't found comes back as null.
    Thing* FindThing(const char* name) { return static_cast<Thing*>(things->FindResource(name)); }

    UserDataManager* userData = nullptr;
    ThingManager* things = nullptr;
};

// Builds one top-level definition. The name and type are pasted in unescaped, and an empty name is
// still written out as an empty value, which the broken-definitions test relies on.
std::string Element(const std::string& name, const std::string& type, const std::string& body = "")
{
    return "<Object><Att Name=\"Name\" Val=\"" + name + "\"/><Att Name=\"TypeName\" Val=\"" + type + "\"/>" +
           body + "</Object>";
}

// The value goes in raw, so a caller who needs angle brackets or quotes in it must pass them
// already escaped.
std::string Att(const std::string& name, const std::string& value)
{
    return "<Att Name=\"" + name + "\" Val=\"" + value + "\"/>";
}

// ---------------------------------------------------------------------------------------
// Registry

TEST_F(ResourceManagerTest, FindByNameBySubstringAndByID)
{
    FileResource* apple = MakeResource("Apple", "a");
    FileResource* banana = MakeResource("Banana", "b");
    FileResource* cabana = MakeResource("Cabana", "c");
    EXPECT_EQ(manager->FindResource("Banana"), banana);
    // Names are case sensitive.
    EXPECT_EQ(manager->FindResource("banana"), nullptr);
    EXPECT_EQ(manager->FindResource(nullptr), nullptr);
    // A leading star asks for a substring match. With nothing after it the substring is empty and
    // fits every name, so the first resource created is returned.
    EXPECT_EQ(manager->FindResource("*"), apple);
    // Both Banana and Cabana contain "ana"; the one created earlier wins.
    EXPECT_EQ(manager->FindResource("*ana"), banana);
    EXPECT_EQ(manager->FindResource("*Cab"), cabana);
    EXPECT_EQ(manager->FindResource("*zzz"), nullptr);
    EXPECT_EQ(manager->FindResourceByID(cabana->GetSerial()), cabana);
    EXPECT_EQ(manager->FindResourceByID(0), nullptr);
}

TEST_F(ResourceManagerTest, CreatingUnderAnExistingName)
{
    Thing* first = static_cast<Thing*>(things->CreateResource("Thing", "Same"));
    ASSERT_NE(first, nullptr);
    // The same type: the existing resource, unchanged.
    EXPECT_EQ(things->CreateResource("Thing", "Same"), first);
    // An empty key takes the first master prototype.
    EXPECT_EQ(things->CreateResource("", "Same"), first);
    // Another type replaces it.
    Resource* other = things->CreateResource("ThingInstance", "Same");
    EXPECT_EQ(other, nullptr); // not a master: nothing made, and the old one is on its way out
    // The name was released before creation was refused, so a failed replacement still costs the
    // old resource its name.
    EXPECT_EQ(things->FindResource("Same"), nullptr);
    // No such prototype among this manager's children.
    EXPECT_EQ(things->CreateResource("FileResource", "Elsewhere"), nullptr);
    // A valid prototype is not enough: a resource can't be created without a name.
    EXPECT_EQ(things->CreateResource("Thing", ""), nullptr);
}

TEST_F(ResourceManagerTest, AnotherTypeUnderAnExistingNameReplacesTheResource)
{
    FileResource* file = static_cast<FileResource*>(manager->CreateResource("FileResource", "Shared"));
    // The ID is kept apart because the file pointer must not be followed once the frame below has
    // deleted the resource.
    const uint32_t oldId = file->GetSerial();
    // FileResourceManager has one master class; a second family of masters shows the
    // replacement through the type name.
    file->SetTypeName("Renamed");
    // The requested key is FileResource while the resource now reports Renamed. That mismatch
    // makes the manager create a new resource instead of handing back the old one.
    Resource* replacement = manager->CreateResource("FileResource", "Shared");
    ASSERT_NE(replacement, nullptr);
    EXPECT_NE(replacement, file);
    EXPECT_EQ(manager->FindResource("Shared"), replacement);
    EXPECT_EQ(manager->FindResourceByID(oldId), file); // gone at the next update
    Frame();
    EXPECT_EQ(manager->FindResourceByID(oldId), nullptr);
    // The replacement alone is left in the count.
    EXPECT_EQ(manager->GetResourceCount(), 1u);
}

TEST_F(ResourceManagerTest, ARemovedResourcesNameGoesAtOnceItsIDAtTheNextUpdate)
{
    LogCapture log;
    FileResource* resource = MakeResource("Gone", "a");
    resource->SetName("Gone");
    const uint32_t id = resource->GetSerial();
    resource->Delete(); // a registered resource asks its manager
    EXPECT_EQ(manager->FindResource("Gone"), nullptr);
    // Between Delete and the manager's next update the object is still alive and listed, so code
    // that holds its ID can reach it even though its name is already free.
    EXPECT_EQ(manager->FindResourceByID(id), resource);
    EXPECT_TRUE(manager->IsListed(resource));
    manager->Update();
    EXPECT_EQ(manager->FindResourceByID(id), nullptr);
    EXPECT_EQ(manager->GetResourceCount(), 0u);
    // The log line is checked after the loader has had its update too, since the manager's update
    // by itself only takes the resource out of the registry.
    loader->Update();
    EXPECT_TRUE(log.Contains("Deleting Gone"));
}

TEST_F(ResourceManagerTest, ManagersUpdateTheirMastersOnEveryNthFrame)
{
    StartManagers(); // indices: the file manager 1, user data 2, things 3
    ASSERT_EQ(manager->GetManagerIndex(), 1u);
    ASSERT_EQ(userData->GetManagerIndex(), 2u);
    ASSERT_EQ(things->GetManagerIndex(), 3u);
    Thing* thing = static_cast<Thing*>(things->CreateResource("Thing", "T"));
    auto* text = static_cast<StringResource*>(userData->CreateResource("StringResource", "S"));
    things->AddToUpdateList(thing);
    userData->AddToUpdateList(text);
    RunLoads();
    ASSERT_TRUE(things->IsOnUpdateList(thing));
    ASSERT_TRUE(userData->IsOnUpdateList(text));
    userData->SetIdleSeconds(100.0f);
    loader->Update(); // the first loader update only starts the frame clock
    // A baseline is taken because the thing may already have been updated while the loads ran; the
    // idle time of the text is reset for the same reason.
    const int thingUpdates = thing->updates;
    text->SetIdleTime(0.0f);
    // Six passes are a multiple of both two and three, so the expected counts don't depend on
    // where the frame counter starts. With frames 2 to 7, for example, the second manager runs on
    // three of them and the third manager on two.
    for (int frame = 0; frame < 6; ++frame)
    {
        clock.now.fetch_add(1'000'000);
        // The order matters: the clock moves, the loader takes the new time, then the first
        // manager advances the frame count by which the other two decide whether it is their turn.
        loader->Update();
        manager->Update(); // the first manager counts the frames
        userData->Update();
        things->Update();
    }
    // Frames 2 to 7 of the counter: every other one for the second manager (its master ages
    // by one second per update), every third for the third.
    EXPECT_EQ(text->GetIdleTime(), 3.0f);
    EXPECT_EQ(thing->updates - thingUpdates, 2);
}

TEST_F(ResourceManagerTest, UpdateListRequestsFromABusyManagerAreDeferredAndOnlyTheLatestCounts)
{
    FileResource* resource = MakeResource("A", "a.txt");
    WriteFile("a.txt", "a");
    resource->RequestLoad();
    RunLoads();
    // Removed after loading, so that the resource starts off the list and its later presence there
    // can only come from the requests below.
    manager->RemoveFromUpdateList(resource);
    ASSERT_FALSE(manager->IsOnUpdateList(resource));

    // While the main thread holds the manager, another thread's requests are deferred.
    auto requestWhileLocked = [&](bool addFirst)
    {
        // Holding the lock here makes the manager busy for the other thread, which has to queue
        // its requests instead of carrying them out.
        manager->Lock();
        std::thread other(
            [&]
            {
                // With addFirst the thread asks for add, then remove; without it, remove, then
                // add. The last request is the one that should decide the outcome.
                if (addFirst)
                    manager->AddToUpdateList(resource);
                manager->RemoveFromUpdateList(resource);
                if (!addFirst)
                    manager->AddToUpdateList(resource);
            });
        // Joining while the lock is still held also proves that the requests don't wait for it: if
        // they blocked, this join would never return.
        other.join();
        manager->Unlock();
    };

    requestWhileLocked(true);
    // Both requests stay queued, even though they contradict each other; the older one loses its
    // effect when the update works through them.
    EXPECT_EQ(manager->GetDeferredRequestCount(), 2u);
    manager->Update();
    EXPECT_EQ(manager->GetDeferredRequestCount(), 0u);
    EXPECT_FALSE(manager->IsOnUpdateList(resource)); // the addition was overtaken

    // The resource is off the list at this point, so finding it there afterwards shows that the
    // addition, made last, took effect.
    requestWhileLocked(false);
    manager->Update();
    EXPECT_TRUE(manager->IsOnUpdateList(resource)); // the removal was overtaken
}

TEST_F(ResourceManagerTest, RequestsStillDeferredAtShutdownDoNotOutliveTheirResources)
{
    FileResource* resource = MakeResource("A", "a.txt");
    {
        // The inner scope releases the lock before shutdown starts, while the request made under
        // it stays in the queue.
        ScopedLock guard(*manager);
        std::thread other([&] { manager->AddToUpdateList(resource); });
        other.join();
    }
    ASSERT_EQ(manager->GetDeferredRequestCount(), 1u);

    // No update runs the request before the manager deletes its resources; the reference the
    // request held must be gone before then (ASan reports the release of a deleted resource).
    manager->onPreUninit();
    EXPECT_EQ(manager->GetDeferredRequestCount(), 0u);
}

TEST_F(ResourceManagerTest, ScriptInterfaceAndDynamicAttributes)
{
    FileResource* apple = MakeResource("Apple", "a");
    FileResource* banana = MakeResource("Banana", "b");
    SValue result;
    // "*nan" is contained in Banana but not in Apple. Find treats a string argument as a name or
    // substring, and an integer argument, as in the next call, as a resource ID.
    SValue argument = SValue::FromString("*nan");
    result = Scriptable::CallFunction(manager, "Find", 1, &argument);
    EXPECT_EQ(result.AsObject(), banana);
    argument = SValue::FromInt(static_cast<int32_t>(apple->GetSerial()));
    result = Scriptable::CallFunction(manager, "Find", 1, &argument);
    EXPECT_EQ(result.AsObject(), apple);
    EXPECT_EQ(Scriptable::CallFunction(manager, "GetCount").ToInt(), 2);
    // GetResource takes a zero-based position, not an ID: with two resources, 1 is the second one
    // and 2 is past the end, which gives a null object.
    argument = SValue::FromInt(1);
    EXPECT_EQ(Scriptable::CallFunction(manager, "GetResource", 1, &argument).AsObject(), banana);
    argument = SValue::FromInt(2);
    EXPECT_EQ(Scriptable::CallFunction(manager, "GetResource", 1, &argument).AsObject(), nullptr);

    EXPECT_TRUE(manager->HasDynamicAttributes());
    // Each resource shows up as an attribute of its manager under its own name. The attribute's
    // serial is the resource's ID, and GetDynamicValue uses it to get back to the object.
    const Scriptable::Attribute& attribute = manager->FindDynamicAttribute("Apple");
    EXPECT_EQ(attribute.type, VT_OBJECT);
    EXPECT_EQ(attribute.serial, apple->GetSerial());
    EXPECT_EQ(manager->GetDynamicValue(attribute.serial, 0).AsObject(), apple);
    // An unknown name is reported through the type VT_VOID, and an unknown serial gives a void
    // value, as distinct from an object value holding null.
    EXPECT_EQ(manager->FindDynamicAttribute("Nothing").type, VT_VOID);
    EXPECT_TRUE(manager->GetDynamicValue(12345678, 0).IsVoid());
}

// ---------------------------------------------------------------------------------------
// Definitions

TEST_F(ResourceManagerTest, StringResourcesComeFromTheUserDataDefinitions)
{
    // The second entry leaves out Value, to show that the resource is still created and its text
    // is empty.
    WriteDefinitions("UserData", Element("Greeting", "StringResource", Att("Value", "Hello, world")) +
                                     Element("Empty", "StringResource"));
    StartManagers();
    auto* greeting = dynamic_cast<StringResource*>(userData->FindResource("Greeting"));
    ASSERT_NE(greeting, nullptr);
    EXPECT_EQ(greeting->GetValue(), "Hello, world");
    auto* empty = dynamic_cast<StringResource*>(userData->FindResource("Empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetValue(), "");

    // Bound to an attribute, a string master gives a string instance of that master.
    Thing* thing = static_cast<Thing*>(things->CreateResource("Thing", "Holder"));
    thing->Set("Text", SValue::FromObject(greeting));
    ASSERT_NE(thing->Text(), nullptr);
    EXPECT_EQ(std::string(thing->Text()->GetClassName()), "StringResourceInstance");
    EXPECT_EQ(thing->Text()->GetMaster(), greeting);
}

TEST_F(ResourceManagerTest, ReferencesResolveAcrossManagersAfterStartUp)
{
    WriteDefinitions("UserData", Element("Greeting", "StringResource", Att("Value", "Hi")));
    // An object reference is an Att without a value of its own. Its children name the master, the
    // instance type and the manager that is to supply the instance.
    const std::string text = "<Att Name=\"Text\">" + std::string("<Att Name=\"Name\" Val=\"Greeting\"/>") +
                             "<Att Name=\"TypeName\" Val=\"StringResourceInstance\"/>" +
                             Att("InstanceManager", "UserDataManager") + "</Att>";
    WriteDefinitions("Things",
                     Element("Box", "Thing", Att("Speed", "2.5") + text + "<UserXML Extra=\"kept\"/>"));
    things->onInit(); // reads its file before the user-data manager has read its own
    userData->onInit();
    // The instance for Text has been read but has no master yet, so it waits in the free list and
    // Box's attribute stays null until the references are resolved.
    EXPECT_EQ(things->GetFreeInstanceCount(), 1u);
    Thing* box = FindThing("Box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->Text(), nullptr);
    EXPECT_EQ(box->userValue, "kept");
    things->onAllPluginsInit();
    userData->onAllPluginsInit();
    ASSERT_NE(box->Text(), nullptr);
    EXPECT_EQ(box->Text()->GetMaster(), userData->FindResource("Greeting"));
    EXPECT_EQ(box->Get("Speed").ToFloat(), 2.5f);
    // Once attached to Box, the instance no longer counts as free.
    EXPECT_EQ(things->GetFreeInstanceCount(), 0u);
}

TEST_F(ResourceManagerTest, BrokenDefinitionsAreReportedAndTheRestIsRead)
{
    LogCapture log;
    WriteDefinitions("UserData", Element("Greeting", "StringResource", Att("Value", "Hi")));
    // Builds a reference attribute with each part chosen by the caller, so that a single part can
    // be wrong at a time. An empty manager key still writes an empty InstanceManager.
    auto reference = [](const std::string& attribute, const std::string& name, const std::string& type,
                        const std::string& managerKey)
    {
        return "<Att Name=\"" + attribute + "\"><Att Name=\"Name\" Val=\"" + name +
               "\"/><Att Name=\"TypeName\" Val=\"" + type + "\"/>" + Att("InstanceManager", managerKey) +
               "</Att>";
    };
    // Each entry is broken in its own way: unknown master, unknown manager, a master where an
    // instance belongs, unknown type, empty name, no name, and a bad attribute or index. Good
    // comes last, so finding it proves that reading went on past all of them.
    WriteDefinitions(
        "Things", Element("NoMaster", "Thing",
                          reference("Text", "Nobody", "StringResourceInstance", "UserDataManager")) +
                      Element("NoManager", "Thing",
                              reference("Text", "Greeting", "StringResourceInstance", "NoSuchManager")) +
                      Element("MasterInside", "Thing", reference("Next", "Inner", "Thing", "")) +
                      Element("UnknownType", "NoSuchClass", Att("Speed", "9")) + Element("", "Thing") +
                      "<Object>" + Att("TypeName", "Thing") + "</Object>" +
                      Element("Odd", "Thing",
                              Att("NoSuchAttribute", "1") + "<Att Name=\"Weights\" Index=\"7\" Val=\"4\"/>" +
                                  "<Att Name=\"Weights\" Index=\"-1\" Val=\"4\"/>" +
                                  "<Att Name=\"Weights\" Index=\"2\" Val=\"4\"/>") +
                      Element("Good", "Thing", Att("Count", "11")));
    StartManagers();
    EXPECT_TRUE(log.Contains("Keystone::ResourceManager::onAllPluginsInit"));
    EXPECT_EQ(log.Count("Resource not found: Nobody"), 1);
    EXPECT_EQ(log.Count("ResourceManager not found: NoSuchManager"), 1);
    EXPECT_EQ(log.Count("Instance master is NULL: Next (in MasterInside)"), 1);
    EXPECT_EQ(FindThing("NoMaster")->Text(), nullptr);
    EXPECT_EQ(FindThing("NoManager")->Text(), nullptr);
    EXPECT_NE(FindThing("Inner"), nullptr); // the nested master itself is registered
    // The type has no prototype, so the whole entry is dropped along with its Speed.
    EXPECT_EQ(things->FindResource("UnknownType"), nullptr);
    Thing* odd = FindThing("Odd");
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->Get("Weights", 2).ToFloat(), 4.0f);
    // Element 0 is untouched, so the values for indices 7 and -1 were not redirected to the start
    // of the array. Only index 2 was stored.
    EXPECT_EQ(odd->Get("Weights", 0).ToFloat(), 0.0f);
    EXPECT_EQ(FindThing("Good")->Get("Count").ToInt(), 11);
    // Named, typed objects only: 6 masters (NoMaster, NoManager, MasterInside, Inner, Odd, Good).
    EXPECT_EQ(things->GetResourceCount(), 6u);
}

TEST_F(ResourceManagerTest, AnInstanceManagerNamingAPrototypeIsReportedAndWhatItMadeIsDeleted)
{
    LogCapture log;
    WriteDefinitions("UserData", Element("Greeting", "StringResource", Att("Value", "Hi")));
    // "Thing" and "ThingInstance" are prototypes: looking them up as managers makes new objects.
    const std::string body = [](std::initializer_list<const char*> keys)
    {
        // Box gets three Text references that differ in their manager key alone, so each lookup
        // fails on its own and is reported on its own.
        std::string text;
        for (const char* key : keys)
            text += std::string("<Att Name=\"Text\"><Att Name=\"Name\" Val=\"Greeting\"/>") +
                    "<Att Name=\"TypeName\" Val=\"StringResourceInstance\"/>" + Att("InstanceManager", key) +
                    "</Att>";
        return text;
    }({"Thing", "ThingInstance", "StringResource"});
    WriteDefinitions("Things", Element("Box", "Thing", body));
    // Counted before start-up, so that Things created by the lookups and left registered would
    // show up in the final count.
    const std::size_t before = things->GetResourceCount();
    StartManagers();
    // The count is by substring: the message for ThingInstance begins with the message for Thing,
    // which makes two.
    EXPECT_EQ(log.Count("ResourceManager not found: Thing"), 2); // also counts "ThingInstance"
    EXPECT_EQ(log.Count("ResourceManager not found: StringResource"), 1);
    EXPECT_EQ(FindThing("Box")->Text(), nullptr);
    // Box is the one resource added.
    EXPECT_EQ(things->GetResourceCount(), before + 1);
    // Whatever the lookups made is gone: the leak checker at exit finds nothing of it.
}

TEST_F(ResourceManagerTest, NestingIsReadToDepthEightAndNoDeeper)
{
    // D0 holds D1 in "Next", D1 holds D2, ... D9: the element of D9 is at depth 9.
    std::string nested;
    // Built from the inside out: D9 is wrapped first, with nothing inside it, and each pass puts
    // the text so far into the next outer Thing. After the last pass D1 encloses the rest, ready
    // to go into D0.
    for (int depth = 9; depth >= 1; --depth)
    {
        nested = "<Att Name=\"Next\"><Att Name=\"Name\" Val=\"D" + std::to_string(depth) +
                 "\"/><Att Name=\"TypeName\" Val=\"Thing\"/>" + nested + "</Att>";
    }
    WriteDefinitions("Things", Element("D0", "Thing", nested));
    StartManagers();
    for (int depth = 0; depth <= 8; ++depth)
        EXPECT_NE(FindThing(("D" + std::to_string(depth)).c_str()), nullptr) << depth;
    // Too deep an element is left out, while the Things around it, D0 to D8, are all kept.
    EXPECT_EQ(FindThing("D9"), nullptr);
}

TEST_F(ResourceManagerTest, SaveThenLoadReproducesEveryAttributeExactly)
{
    WriteDefinitions("UserData", Element("Greeting", "StringResource", Att("Value", "Hi &lt;there&gt;")));
    StartManagers();
    EXPECT_EQ(static_cast<StringResource*>(userData->FindResource("Greeting"))->GetValue(), "Hi <there>");
    Thing* thing = static_cast<Thing*>(things->CreateResource("Thing", "Exact"));
    // 0.1 has no exact binary form, so it comes back identical only if enough digits are saved.
    // The third, the tiny and the large components of Offset test the same thing.
    thing->Set("Speed", SValue::FromFloat(0.1f));
    thing->Set("Count", SValue::FromInt(-123456));
    thing->Set("Flag", SValue::FromBool(true));
    // Quotes, angle brackets and the ampersand all have a meaning in XML, so this label survives
    // only if saving escapes them and loading reverses it.
    thing->Set("Label", SValue::FromString("a \"quoted\" <label> & more"));
    thing->Set("Offset", SValue::FromVector3(Vector3{1.0f / 3.0f, -2.5e-7f, 123456.789f}));
    thing->Set("Turn", SValue::FromQuaternion(Quaternion{0.1f, 0.2f, 0.3f, 0.9273618f}));
    thing->Set("Weights", SValue::FromFloat(3.14159274f), 0);
    // Element 1 is skipped on purpose; the loops over three elements also compare its untouched
    // value.
    thing->Set("Weights", SValue::FromFloat(1e30f), 2);
    // A master is passed in, but the attribute holds an instance of it. Saving therefore has to
    // write a reference that can be resolved again after loading.
    thing->Set("Text", SValue::FromObject(userData->FindResource("Greeting")));

    const char* names[] = {"Speed", "Count", "Flag", "Label", "Offset", "Turn"};
    std::vector<std::string> before;
    for (const char* name : names)
        before.push_back(thing->Get(name).ToSaveString());
    for (uint32_t i = 0; i < 3; ++i)
        before.push_back(thing->Get("Weights", i).ToSaveString());

    ASSERT_TRUE(things->SaveDefinitions());
    thing->Delete();
    // The deletion is completed before loading; otherwise the lookup below might not prove that
    // Exact was built from the file.
    things->Update();
    ASSERT_EQ(things->FindResource("Exact"), nullptr);

    // Only Things is read again. Greeting is still registered with userData, so the resolving step
    // that follows can find the master for Text.
    things->LoadDefinitions();
    things->onAllPluginsInit();
    Thing* loaded = FindThing("Exact");
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(loaded, thing);
    std::vector<std::string> after;
    for (const char* name : names)
        after.push_back(loaded->Get(name).ToSaveString());
    for (uint32_t i = 0; i < 3; ++i)
        after.push_back(loaded->Get("Weights", i).ToSaveString());
    EXPECT_EQ(after, before);
    // Equal save strings wouldn't reveal digits lost in the conversion to text, since both sides
    // would have lost them. Comparing the floats themselves does.
    EXPECT_EQ(loaded->Get("Speed").ToFloat(), 0.1f);
    EXPECT_EQ(loaded->Get("Offset").ToVector3().y, -2.5e-7f);
    ASSERT_NE(loaded->Text(), nullptr);
    EXPECT_EQ(loaded->Text()->GetMaster(), userData->FindResource("Greeting"));
}

} // namespace

} // namespace Keystone::Test
