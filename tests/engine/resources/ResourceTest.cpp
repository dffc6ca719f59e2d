// Masters and instances: the instance cache, idle unloading, pinning, a master requested
// while its unload is queued, and the master's list of handed-out instances.
#include "ResourceTestSupport.h"

#include <set>

namespace Keystone::Test
{

namespace
{

class ResourceTest : public ResourceFixture
{
protected:
    // A loaded master with one loaded, requested instance held by a loaded owner.
    FileResource* LoadedMasterInUse(Owner*& owner)
    {
        FileResource* master = MakeResource("A", "a.txt", "alpha");
        owner = MakeOwner(master);
        owner->RequestLoad();
        RunLoads();
        return master;
    }

    // The same with a cache of one spare, filled and loaded.
    FileResource* LoadedMasterWithOneSpare(Owner*& owner)
    {
        manager->SetCacheSize(1);
        FileResource* master = LoadedMasterInUse(owner);
        AdvanceFrame(0.016);
        RunLoads();
        return master;
    }
};

using InstanceSet = std::set<ResourceInstance*>;

// The master's list of handed-out instances (protected, read through a class derived from the
// master's), as a set: the list keeps no order callers may rely on.
struct HandedOut : Resource
{
    static InstanceSet Of(Resource& master)
    {
        const std::vector<ResourceInstance*>& list = master.*(&HandedOut::m_instances);
        return InstanceSet(list.begin(), list.end());
    }
};

TEST_F(ResourceTest, TheCacheFillsOneInstancePerUpdateUpToItsSize)
{
    manager->SetCacheSize(3);
    Owner* owner = nullptr;
    FileResource* master = LoadedMasterInUse(owner);
    ASSERT_TRUE(master->IsLoaded());
    ASSERT_TRUE(manager->IsOnUpdateList(master));
    for (std::size_t expected = 1; expected <= 3; ++expected)
    {
        AdvanceFrame(0.016);
        EXPECT_EQ(master->GetCacheCount(), expected);
    }
    AdvanceFrame(0.016);
    EXPECT_EQ(master->GetCacheCount(), 3u);
    // Cached instances are loaded and ready.
    RunLoads();
    ResourceInstance* instance = master->GetInstance();
    EXPECT_TRUE(instance->IsLoaded());
    EXPECT_EQ(master->GetCacheCount(), 2u);
    EXPECT_EQ(master->GetUsers(), 2);
    instance->Delete(); // back to the cache
    EXPECT_EQ(master->GetCacheCount(), 3u);
    EXPECT_EQ(master->GetUsers(), 1);
    owner->Delete();
}

// Lets copies of file instances be cached spares for one test.
struct ReusableCopies
{
    ReusableCopies() { FileResourceInstance::s_ReusableAsCopy = true; }
    ~ReusableCopies() { FileResourceInstance::s_ReusableAsCopy = false; }
};

TEST_F(ResourceTest, ACopyOfAnInstanceIsASpareFromTheCacheWhileOneWaits)
{
    ReusableCopies reusable;
    Owner* owner = nullptr;
    FileResource* master = LoadedMasterWithOneSpare(owner);
    ASSERT_EQ(master->GetCacheCount(), 1u);
    FileResourceInstance* source = owner->Item();
    source->GetLocals().Set("mark", SValue::FromInt(7));

    // The spare is handed out as the copy: already loaded, bound to the new owner, listed by
    // the master, with the source's attributes.
    Owner* first = MakeOwner();
    first->Set("Item", SValue::FromObject(source));
    FileResourceInstance* spare = first->Item();
    ASSERT_NE(spare, nullptr);
    EXPECT_NE(spare, source);
    EXPECT_TRUE(spare->IsLoaded());
    EXPECT_EQ(master->GetCacheCount(), 0u);
    EXPECT_EQ(spare->GetOwner(), first);
    EXPECT_EQ(spare->GetMaster(), master);
    EXPECT_EQ(HandedOut::Of(*master).count(spare), 1u);
    ASSERT_NE(spare->GetLocals().Get("mark"), nullptr);
    EXPECT_EQ(spare->GetLocals().Get("mark")->ToInt(), 7);

    // With the cache empty the copy is a new object, loaded through the loader.
    Owner* second = MakeOwner();
    second->Set("Item", SValue::FromObject(source));
    FileResourceInstance* built = second->Item();
    ASSERT_NE(built, nullptr);
    EXPECT_NE(built, spare);
    EXPECT_FALSE(built->IsLoaded());
    EXPECT_EQ(HandedOut::Of(*master).count(built), 1u);
    ASSERT_NE(built->GetLocals().Get("mark"), nullptr);

    // Both go back to the cache when their owners go.
    second->Delete();
    first->Delete();
    Frame();
    EXPECT_EQ(master->GetCacheCount(), 2u);
    owner->Delete();
}

TEST_F(ResourceTest, ASpareStillLoadingStaysInTheCacheUntilItsLoadIsDone)
{
    Owner* owner = nullptr;
    FileResource* master = LoadedMasterInUse(owner);
    ASSERT_EQ(master->GetCacheCount(), 0u);
    ResourceInstance* spare = master->GetInstance();
    spare->Delete(); // back to the cache, which loads it again
    ASSERT_TRUE(spare->IsInCache());
    ASSERT_EQ(spare->GetLoadingState(), ILoadable::LS_QUEUED);

    // A loader thread may be writing it: it is not re-initialised and handed out meanwhile.
    ResourceInstance* other = master->GetInstance();
    EXPECT_NE(other, spare);
    EXPECT_TRUE(spare->IsInCache());
    EXPECT_EQ(master->GetCacheCount(), 1u);

    RunLoads();
    ASSERT_TRUE(spare->IsLoaded());
    ResourceInstance* again = master->GetInstance();
    EXPECT_EQ(again, spare);
    EXPECT_TRUE(again->IsLoaded());
    EXPECT_EQ(master->GetCacheCount(), 0u);
    again->Delete();
    other->Delete();
    owner->Delete();
}

TEST_F(ResourceTest, ACopyIsAlwaysANewObjectWhereItsClassKeepsStateOfItsOwn)
{
    Owner* owner = nullptr;
    FileResource* master = LoadedMasterWithOneSpare(owner);
    ASSERT_EQ(master->GetCacheCount(), 1u);
    Owner* other = MakeOwner();
    other->Set("Item", SValue::FromObject(owner->Item()));
    ASSERT_NE(other->Item(), nullptr);
    EXPECT_FALSE(other->Item()->IsLoaded());
    EXPECT_EQ(master->GetCacheCount(), 1u);
    other->Delete();
    owner->Delete();
}

TEST_F(ResourceTest, TheCacheIsTrimmedOneInstancePerUpdateAboveTwiceItsSize)
{
    manager->SetCacheSize(4);
    Owner* owner = nullptr;
    FileResource* master = LoadedMasterInUse(owner);
    for (int i = 0; i < 4; ++i)
        AdvanceFrame(0.016);
    ASSERT_EQ(master->GetCacheCount(), 4u);
    manager->SetCacheSize(1);
    AdvanceFrame(0.016);
    EXPECT_EQ(master->GetCacheCount(), 3u);
    AdvanceFrame(0.016);
    EXPECT_EQ(master->GetCacheCount(), 2u);
    AdvanceFrame(0.016);
    EXPECT_EQ(master->GetCacheCount(), 2u);
    owner->Delete();
}

TEST_F(ResourceTest, ACacheSizeOfZeroKeepsNoSpareInstance)
{
    manager->SetCacheSize(0);
    Owner* owner = nullptr;
    FileResource* master = LoadedMasterInUse(owner);
    ResourceInstance* instance = master->GetInstance();
    instance->Delete();
    EXPECT_TRUE(instance->IsDiscarded());
    EXPECT_EQ(master->GetCacheCount(), 0u);
    AdvanceFrame(0.016);
    EXPECT_EQ(master->GetCacheCount(), 0u);
    owner->Delete();
}

TEST_F(ResourceTest, AnUnusedMasterUnloadsAfterTheIdleTime)
{
    manager->SetIdleSeconds(5.0f);
    FileResource* master = MakeResource("A", "a.txt", "alpha");
    master->RequestLoad();
    RunLoads();
    ASSERT_TRUE(manager->IsOnUpdateList(master));
    Frame();
    for (int i = 0; i < 6; ++i)
    {
        AdvanceFrame(1.0);
        EXPECT_TRUE(master->IsLoaded()) << "frame " << i;
    }
    AdvanceFrame(1.0); // idle time above 5 s: the unload is queued
    EXPECT_EQ(master->GetLoadingState(), ILoadable::LS_UNLOAD_QUEUED);
    AdvanceFrame(1.0);
    EXPECT_EQ(master->GetLoadingState(), ILoadable::LS_NONE);
    EXPECT_EQ(master->unloads.load(), 1);
}

TEST_F(ResourceTest, AMasterInUseNeverIdlesOut)
{
    manager->SetIdleSeconds(1.0f);
    Owner* owner = nullptr;
    FileResource* master = LoadedMasterInUse(owner);
    for (int i = 0; i < 10; ++i)
        AdvanceFrame(1.0);
    EXPECT_TRUE(master->IsLoaded());
    EXPECT_EQ(master->GetIdleTime(), 0.0f);
    owner->Delete();
}

TEST_F(ResourceTest, AKeptMasterLoadsAgainAndNeverIdlesOut)
{
    manager->SetIdleSeconds(1.0f);
    FileResource* master = MakeResource("A", "a.txt", "alpha");
    master->KeepLoaded();
    RunLoads();
    for (int i = 0; i < 5; ++i)
        AdvanceFrame(1.0);
    EXPECT_TRUE(master->IsLoaded());
    master->RequestUnload();
    AdvanceFrame(0.016);
    EXPECT_EQ(master->GetLoadingState(), ILoadable::LS_QUEUED);
    RunLoads();
    EXPECT_TRUE(master->IsLoaded());
}

TEST_F(ResourceTest, AMasterRequestedWhileItsUnloadIsQueuedLoadsAgain)
{
    FileResource* master = MakeResource("A", "a.txt", "alpha");
    master->RequestLoad();
    RunLoads();
    master->RequestUnload();
    ASSERT_EQ(master->GetLoadingState(), ILoadable::LS_UNLOAD_QUEUED);

    Owner* owner = MakeOwner();
    owner->RequestLoad();
    RunLoads();
    owner->Set("Item", SValue::FromObject(master));
    EXPECT_TRUE(master->IsReloadPending());
    EXPECT_EQ(owner->Item()->GetLoadingState(), ILoadable::LS_NONE);
    loader->Update(); // unloads, then queues the reload
    EXPECT_EQ(master->unloads.load(), 1);
    EXPECT_EQ(master->GetLoadingState(), ILoadable::LS_QUEUED);
    RunLoads();
    EXPECT_TRUE(master->IsLoaded());
    owner->Item()->RequestLoad();
    RunLoads();
    EXPECT_TRUE(owner->Item()->IsLoaded());
    owner->Delete();
}

TEST_F(ResourceTest, AnInstanceWaitsForItsMaster)
{
    FileResource* master = MakeResource("A", "a.txt", "alpha");
    ResourceInstance* instance = master->GetInstance();
    instance->RequestLoad();
    EXPECT_TRUE(Keystone::ResourceLoaderTestAccess::RunOneLoad(*loader));
    EXPECT_EQ(instance->GetLoadingState(), ILoadable::LS_QUEUED);
    master->RequestLoad();
    RunLoads();
    EXPECT_TRUE(master->IsLoaded());
    EXPECT_TRUE(instance->IsLoaded());
    instance->Delete();
}

TEST_F(ResourceTest, TheLoadScriptFunctionLeavesALoadedResourceAlone)
{
    FileResource* master = MakeResource("A", "a.txt", "alpha");
    EXPECT_EQ(Scriptable::CallFunction(master, "Load").ToInt(), 1);
    EXPECT_EQ(master->GetLoadingState(), ILoadable::LS_QUEUED);
    RunLoads();
    master->SetIdleTime(3.0f);
    EXPECT_EQ(Scriptable::CallFunction(master, "Load").ToInt(), 0);
    EXPECT_EQ(master->GetIdleTime(), 3.0f);
    EXPECT_EQ(loader->GetQueuedCount(), 0u);
    const SValue id = Scriptable::CallFunction(master, "GetID");
    EXPECT_EQ(static_cast<uint32_t>(id.ToInt()), master->GetSerial());
}

TEST_F(ResourceTest, ReturnedInstancesLeaveTheHandedOutListWhereverTheyStand)
{
    // Places in the order of handing out: the first, a middle one, the last, then every one
    // in several orders (each removal moves another entry, whose place must stay right).
    const std::vector<std::vector<int>> orders = {
        {0}, {2}, {4}, {4, 0, 2, 3, 1}, {0, 1, 2, 3, 4}, {3, 4, 1, 0, 2}};
    int round = 0;
    for (const std::vector<int>& order : orders)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string name = "A" + std::to_string(round++);
        FileResource* master = MakeResource(name.c_str(), "a.txt", "alpha");
        std::vector<ResourceInstance*> instances;
        for (int i = 0; i < 5; ++i)
            instances.push_back(master->GetInstance());
        InstanceSet expected(instances.begin(), instances.end());
        ASSERT_EQ(HandedOut::Of(*master), expected);
        for (int place : order)
        {
            ResourceInstance* instance = instances[static_cast<std::size_t>(place)];
            instance->Delete();
            expected.erase(instance);
            EXPECT_EQ(HandedOut::Of(*master), expected);
            EXPECT_EQ(master->GetInstanceCount(), expected.size());
        }
        for (ResourceInstance* left : expected)
            left->Delete();
        EXPECT_EQ(master->GetInstanceCount(), 0u);
        Frame();
    }
}

TEST_F(ResourceTest, DeletingAMasterReturnsEveryHandedOutInstanceOnce)
{
    // The master deletes its instances from a copy of the list while each deletion takes the
    // instance off the list itself.
    FileResource* master = MakeResource("A", "a.txt", "alpha");
    std::vector<ResourceInstance*> instances;
    for (int i = 0; i < 4; ++i)
        instances.push_back(master->GetInstance());
    master->AddRef(); // read after the manager lets it go
    master->Delete();
    Frame(); // the manager deletes it: every instance goes
    EXPECT_EQ(master->GetInstanceCount(), 0u);
    EXPECT_TRUE(HandedOut::Of(*master).empty());
    for (ResourceInstance* instance : instances)
        EXPECT_TRUE(instance->IsDiscarded());
    master->Release();
    Frame();
    Frame();
    EXPECT_EQ(loader->GetDeleteListSize(), 0u);
}

TEST_F(ResourceTest, AnInstanceBoundToAnotherMasterLeavesTheListOfTheFirst)
{
    FileResource* first = MakeResource("A", "a.txt", "alpha");
    FileResource* second = MakeResource("B", "a.txt");
    ResourceInstance* moved = first->GetInstance();
    ResourceInstance* stays = first->GetInstance();
    second->InitInstance(moved);
    EXPECT_EQ(moved->GetMaster(), second);
    EXPECT_EQ(HandedOut::Of(*first), InstanceSet{stays});
    EXPECT_EQ(HandedOut::Of(*second), InstanceSet{moved});
    second->InitInstance(moved); // bound again: listed once
    EXPECT_EQ(second->GetInstanceCount(), 1u);
    moved->Delete();
    EXPECT_TRUE(HandedOut::Of(*second).empty());
    EXPECT_EQ(HandedOut::Of(*first), InstanceSet{stays});
    stays->Delete();
    Frame();
    // The first master's requests reach no freed instance.
    first->RequestUnload();
    Frame();
}

TEST_F(ResourceTest, ADiscardedInstanceLeavesTheHandedOutListAtOnce)
{
    Owner* owner = nullptr;
    FileResource* master = LoadedMasterInUse(owner);
    ResourceInstance* kept = master->GetInstance();
    ResourceInstance* dropped = master->GetInstance();
    dropped->SetDiscard(true);
    dropped->Delete();
    EXPECT_EQ(HandedOut::Of(*master), (InstanceSet{owner->Item(), kept}));
    Frame(); // destroyed
    EXPECT_EQ(loader->GetDeleteListSize(), 0u);
    // The master's unload reaches the listed instances only.
    master->RequestUnload();
    Frame();
    kept->Delete();
    owner->Delete();
}

// Every attribute of the object as text, with its texts' hashes: what two objects that are
// the same as far as anything can read them share.
std::string AttributeState(Scriptable* object)
{
    std::string state;
    for (const Scriptable::Attribute* attribute : Scriptable::GetAttributeTable(object->ObjectClassIndex()))
    {
        for (uint32_t i = 0; i < attribute->count; ++i)
            state += attribute->name + "=" + attribute->GetValue(object, i).ToStdString() + ";";
    }
    auto* node = static_cast<PluginNode*>(object);
    state += std::to_string(node->GetName().Hash()) + "/" + std::to_string(node->GetTypeName().Hash());
    if (auto* instance = dynamic_cast<ResourceInstance*>(object))
        state += "/" + std::to_string(instance->GetInstanceManager().Hash());
    return state;
}

TEST_F(ResourceTest, AnInstanceRenewedAsACopyIsWhatOnInitAndTheFullCopyMakeIt)
{
    Owner* owner = nullptr;
    FileResource* master = LoadedMasterInUse(owner);
    FileResourceInstance* source = owner->Item();
    source->GetLocals().Set("mark", SValue::FromInt(7));
    ResourceInstance* renewed = master->GetInstance();
    ResourceInstance* copied = master->GetInstance();
    // Each life writes what it likes: its texts through the attributes, the setter and the
    // fields' own setters.
    auto live = [](ResourceInstance* instance, const char* name)
    {
        instance->Set("Name", SValue::FromString(name));
        instance->Set("TypeName", SValue::FromString("Elsewhere"));
        instance->Set("InstanceManager", SValue::FromString("NoManager"));
        instance->GetLocals().Set("own", SValue::FromInt(1));
    };
    auto full = [](ResourceInstance* instance, ResourceInstance* from)
    {
        instance->onInit();
        instance->SetMaster(from->GetMaster());
        instance->CopyAttributes(from);
    };
    live(renewed, "First\\Life");
    live(copied, "First\\Life");
    renewed->RenewAsCopyOf(source);
    full(copied, source);
    EXPECT_EQ(AttributeState(renewed), AttributeState(copied));
    EXPECT_STREQ(renewed->GetName().c_str(), "A");
    EXPECT_STREQ(renewed->GetTypeName().c_str(), "FileResourceInstance");
    EXPECT_STREQ(renewed->GetInstanceManager().c_str(), "FileResourceManager");
    EXPECT_EQ(renewed->GetMaster(), master);
    EXPECT_TRUE(renewed->IsInUse());
    EXPECT_EQ(HandedOut::Of(*master).count(renewed), 1u);

    // Untouched since: the same again. A source whose class text changed, a master renamed:
    // followed as the full copy follows them.
    renewed->RenewAsCopyOf(source);
    EXPECT_EQ(AttributeState(renewed), AttributeState(copied));
    source->SetTypeName("Custom");
    master->SetName("B\\C");
    renewed->RenewAsCopyOf(source);
    full(copied, source);
    EXPECT_EQ(AttributeState(renewed), AttributeState(copied));
    EXPECT_STREQ(renewed->GetTypeName().c_str(), "Custom");
    EXPECT_STREQ(renewed->GetName().c_str(), "B/C");
    // A text equal but for its hash (written through Data()) is written again, as a copy does.
    renewed->SetTypeName("Custom");
    const_cast<char*>(renewed->GetTypeName().c_str())[0] = 'c';
    source->SetTypeName("custom");
    renewed->RenewAsCopyOf(source);
    full(copied, source);
    EXPECT_EQ(AttributeState(renewed), AttributeState(copied));
    EXPECT_EQ(renewed->GetTypeName().Hash(), source->GetTypeName().Hash());

    master->SetName("A");
    renewed->Delete();
    copied->Delete();
    owner->Delete();
}

} // namespace

} // namespace Keystone::Test
