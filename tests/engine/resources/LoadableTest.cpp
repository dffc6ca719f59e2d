// Load-state transitions of loadables and the binding of instances to object attributes.
// The loader's threads are not started: each test runs the queued loads itself.
#include "ResourceTestSupport.h"

namespace Keystone::Test
{

namespace
{

using LoadableTest = ResourceFixture;

// Follows one load through its states. A request only queues the object; the work happens in
// RunLoads, and the previous state shows that the object passed through LS_LOADING on its way to
// LS_LOADED.
TEST_F(LoadableTest, LoadRunsOnLoadAndReadsTheFile)
{
    FileResource* resource = MakeResource("A", "a.txt", "alpha");
    resource->RequestLoad();
    EXPECT_EQ(resource->GetLoadingState(), ILoadable::LS_QUEUED);
    EXPECT_TRUE(loader->IsPending(resource));
    EXPECT_EQ(RunLoads(), 1);
    EXPECT_EQ(resource->GetLoadingState(), ILoadable::LS_LOADED);
    EXPECT_EQ(resource->GetPreviousState(), ILoadable::LS_LOADING);
    EXPECT_EQ(resource->Content(), "alpha");
    EXPECT_FALSE(loader->IsPending(resource));
}

// Asks again by both routes, through the object and through the loader directly. The queue is
// checked before anything else runs, so a second entry would show even if it were later skipped.
TEST_F(LoadableTest, LoadOfALoadedObjectDoesNothing)
{
    FileResource* resource = MakeResource("A", "a.txt", "alpha");
    resource->RequestLoad();
    RunLoads();
    resource->RequestLoad();
    loader->Load(resource, nullptr, 0);
    EXPECT_EQ(loader->GetQueuedCount(), 0u);
    EXPECT_EQ(resource->loads.load(), 1);
}

// Cancelling does not take the object out of the queue at once: it stays LS_QUEUED until its turn
// comes. Only then is it dropped, with onLoad never run (0 loads), one abort counted and the state
// back at LS_NONE.
TEST_F(LoadableTest, UnloadWhileQueuedCancelsTheLoad)
{
    FileResource* resource = MakeResource("A", "a.txt", "alpha");
    resource->RequestLoad();
    resource->RequestUnload();
    EXPECT_EQ(resource->GetLoadingState(), ILoadable::LS_QUEUED);
    RunLoads();
    EXPECT_EQ(resource->loads.load(), 0);
    EXPECT_EQ(resource->aborts.load(), 1);
    EXPECT_EQ(resource->GetLoadingState(), ILoadable::LS_NONE);
    EXPECT_TRUE(resource->IsIdle());
}

// The second request finds the object still queued but marked as cancelled, and withdraws that
// mark. The queued entry then loads as usual and no abort is reported.
TEST_F(LoadableTest, LoadBeforeTheThreadRunsClearsTheCancellation)
{
    FileResource* resource = MakeResource("A", "a.txt", "alpha");
    resource->RequestLoad();
    loader->CancelLoad(resource);
    resource->RequestLoad();
    RunLoads();
    EXPECT_EQ(resource->GetLoadingState(), ILoadable::LS_LOADED);
    EXPECT_EQ(resource->aborts.load(), 0);
}

// Unloading takes two steps. The request only moves the object to LS_UNLOAD_QUEUED, and the unload
// itself waits for loader->Update(), so code between the two still has the loaded data.
TEST_F(LoadableTest, UnloadGoesThroughTheMainThreadUpdate)
{
    FileResource* resource = MakeResource("A", "a.txt", "alpha");
    resource->RequestLoad();
    RunLoads();
    resource->RequestUnload();
    EXPECT_EQ(resource->GetLoadingState(), ILoadable::LS_UNLOAD_QUEUED);
    EXPECT_EQ(resource->unloads.load(), 0);
    loader->Update();
    EXPECT_EQ(resource->GetLoadingState(), ILoadable::LS_NONE);
    EXPECT_EQ(resource->unloads.load(), 1);
    // Unloading an unloaded object does nothing.
    resource->RequestUnload();
    EXPECT_EQ(loader->GetUnloadListSize(), 0u);
}

// The data is still in memory while an unload is queued, so a new request just takes the object
// off the unload list. The later Update must then find nothing to unload.
TEST_F(LoadableTest, LoadOfAnObjectQueuedForUnloadRestoresItWithoutLoading)
{
    FileResource* resource = MakeResource("A", "a.txt", "alpha");
    resource->RequestLoad();
    RunLoads();
    resource->RequestUnload();
    resource->RequestLoad();
    EXPECT_EQ(resource->GetLoadingState(), ILoadable::LS_LOADED);
    EXPECT_EQ(loader->GetQueuedCount(), 0u);
    EXPECT_EQ(loader->GetUnloadListSize(), 0u);
    loader->Update();
    EXPECT_EQ(resource->unloads.load(), 0);
}

// A second reload request before the first has been served adds nothing. One Update unloads the
// object and queues it again, so the totals are 1 unload and 2 loads: the first load and the
// reload.
TEST_F(LoadableTest, ReloadTwiceUnloadsOnceAndLoadsOnce)
{
    FileResource* resource = MakeResource("A", "a.txt", "alpha");
    resource->RequestReload(); // not loaded: nothing
    EXPECT_FALSE(resource->IsReloadPending());
    resource->RequestLoad();
    RunLoads();
    resource->RequestReload();
    resource->RequestReload();
    EXPECT_EQ(resource->GetLoadingState(), ILoadable::LS_UNLOAD_QUEUED);
    loader->Update();
    EXPECT_EQ(resource->unloads.load(), 1);
    EXPECT_EQ(resource->GetLoadingState(), ILoadable::LS_QUEUED);
    EXPECT_EQ(RunLoads(), 1);
    EXPECT_EQ(resource->loads.load(), 2);
    EXPECT_EQ(resource->GetLoadingState(), ILoadable::LS_LOADED);
    EXPECT_FALSE(resource->IsReloadPending());
}

// The unload is requested from inside the load itself. The load is allowed to finish, and the
// object then goes to LS_UNLOAD_QUEUED instead of staying loaded, so the next Update unloads it in
// the usual way.
TEST_F(LoadableTest, UnloadDuringASuccessfulLoadUnloadsAfterIt)
{
    FileResource* resource = MakeResource("A", "a.txt", "alpha");
    resource->duringLoad = [](FileResource* self) { self->RequestUnload(); };
    resource->RequestLoad();
    RunLoads();
    EXPECT_EQ(resource->GetLoadingState(), ILoadable::LS_UNLOAD_QUEUED);
    loader->Update();
    EXPECT_EQ(resource->GetLoadingState(), ILoadable::LS_NONE);
    EXPECT_EQ(resource->unloads.load(), 1);
}

// No content is given for missing.txt, so the load fails. Since an unload was asked for meanwhile,
// there is no retry: 1 load, 1 abort, and no failure mark, because the loader did not give up on
// the object.
TEST_F(LoadableTest, UnloadDuringAFailingLoadEndsUnloadedAndAborted)
{
    FileResource* resource = MakeResource("A", "missing.txt");
    resource->duringLoad = [](FileResource* self) { self->RequestUnload(); };
    resource->RequestLoad();
    RunLoads();
    EXPECT_EQ(resource->GetLoadingState(), ILoadable::LS_NONE);
    EXPECT_EQ(resource->aborts.load(), 1);
    EXPECT_EQ(resource->loads.load(), 1);
    EXPECT_FALSE(resource->HasLoadFailed());
}

TEST_F(LoadableTest, AFailingLoadIsRetriedThenGivenUpWithOneErrorLine)
{
    LogCapture log;
    // Giving up takes both limits: at least 5 attempts and enough time passed. With the clock
    // moving 100 at each reading, a limit of 1000 is reached after about ten readings, so the
    // attempts stay well below 100.
    loader->SetFailureLimits(5, 1000);
    clock.step = 100; // every clock reading moves on by 100 us
    FileResource* resource = MakeResource("Broken", "missing.txt");
    resource->RequestLoad();
    RunLoads();
    EXPECT_GE(resource->loads.load(), 5);
    EXPECT_LT(resource->loads.load(), 100);
    EXPECT_EQ(resource->GetLoadingState(), ILoadable::LS_NONE);
    EXPECT_TRUE(resource->HasLoadFailed());
    EXPECT_FALSE(loader->IsPending(resource));
    // Many attempts failed, but the log gets a single line, written when the loader gives up.
    EXPECT_EQ(log.Count("Giving up loading Broken (FileResource)"), 1);
    // A waiter returns at once.
    resource->WaitForLoading(1);
    // Automatic requests leave a failed object alone; an explicit one tries again.
    const int loads = resource->loads.load();
    // LoadIfNeeded respects the failure mark and queues nothing. RequestLoad, further down, clears
    // the mark, and as the file exists by then one more load is enough.
    resource->LoadIfNeeded();
    EXPECT_EQ(loader->GetQueuedCount(), 0u);
    WriteFile("missing.txt", "found");
    resource->RequestLoad();
    EXPECT_FALSE(resource->HasLoadFailed());
    RunLoads();
    EXPECT_EQ(resource->loads.load(), loads + 1);
    EXPECT_EQ(resource->GetLoadingState(), ILoadable::LS_LOADED);
}

// Complements the test above: the attempt limit of 3 is passed, but the clock stands still, so the
// time limit is never reached. Ten single steps each find a load to run because the failed object
// goes back into the queue.
TEST_F(LoadableTest, AFailingLoadKeepsRetryingWithinItsBounds)
{
    loader->SetFailureLimits(3, 1'000'000);
    FileResource* resource = MakeResource("Slow", "late.txt");
    resource->RequestLoad();
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(Keystone::ResourceLoaderTestAccess::RunOneLoad(*loader));
    // The clock has not moved: not given up, still cycling through the queue.
    EXPECT_EQ(resource->GetLoadingState(), ILoadable::LS_QUEUED);
    EXPECT_TRUE(loader->IsPending(resource));
    WriteFile("late.txt", "here");
    RunLoads();
    EXPECT_EQ(resource->GetLoadingState(), ILoadable::LS_LOADED);
}

// Delete only lists the object, so it can still be called before the next Update. The request is
// refused with an error line and leaves the queue empty. After Update the object is no longer used
// here.
TEST_F(LoadableTest, LoadOfADeletedObjectIsRefused)
{
    LogCapture log;
    Owner* owner = MakeOwner();
    owner->Delete();
    EXPECT_EQ(loader->GetDeleteListSize(), 1u);
    owner->RequestLoad();
    EXPECT_TRUE(log.Contains("Trying to load a deleted resource"));
    EXPECT_EQ(loader->GetQueuedCount(), 0u);
    loader->Update();
    EXPECT_EQ(loader->GetDeleteListSize(), 0u);
}

// ---------------------------------------------------------------------------------------
// Instance binding

TEST_F(LoadableTest, AssigningAMasterStoresAnInstanceOfIt)
{
    // The master is shared, while the owner's attribute gets an instance of its own. The instance
    // takes the master's name, becomes a child of the owner and counts as one user of the master.
    FileResource* master = MakeResource("A", "a.txt");
    Owner* owner = MakeOwner(master);
    FileResourceInstance* instance = owner->Item();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->GetMaster(), master);
    EXPECT_EQ(instance->GetOwner(), owner);
    EXPECT_EQ(std::string(instance->GetName().c_str()), "A");
    EXPECT_EQ(std::string(instance->GetInstanceManager().c_str()), "FileResourceManager");
    EXPECT_EQ(owner->GetChildCount(), 1);
    EXPECT_EQ(master->GetUsers(), 1);
    // The owner is not loaded: the instance is not requested.
    EXPECT_FALSE(instance->IsLoadRequested());
    EXPECT_EQ(master->GetRequestedInstances(), 0);
    owner->Delete();
}

// The value assigned is the very instance being replaced, so the setter must work out its master
// before letting it go. The owner ends up with a different instance of the same master, and both
// the child count and the user count stay at 1.
TEST_F(LoadableTest, AssigningTheHeldInstanceReplacesItWithACopy)
{
    FileResource* master = MakeResource("A", "a.txt");
    Owner* owner = MakeOwner(master);
    FileResourceInstance* first = owner->Item();
    owner->Set("Item", SValue::FromObject(first));
    FileResourceInstance* second = owner->Item();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->GetMaster(), master);
    EXPECT_EQ(owner->GetChildCount(), 1);
    EXPECT_FALSE(first->IsInUse());
    EXPECT_EQ(master->GetUsers(), 1);
    owner->Delete();
}

// Clearing the attribute must undo every trace of the binding: the slot, the owner's child entry
// and the master's user count.
TEST_F(LoadableTest, AssigningNullDeletesTheHeldInstance)
{
    FileResource* master = MakeResource("A", "a.txt");
    Owner* owner = MakeOwner(master);
    owner->Set("Item", SValue::FromObject(nullptr));
    EXPECT_EQ(owner->Item(), nullptr);
    EXPECT_EQ(owner->GetChildCount(), 0);
    EXPECT_EQ(master->GetUsers(), 0);
    owner->Delete();
}

TEST_F(LoadableTest, AssigningAnObjectThatIsNoResourceLeavesTheAttributeEmpty)
{
    LogCapture log;
    FileResource* master = MakeResource("A", "a.txt");
    Owner* owner = MakeOwner();
    Owner* other = MakeOwner();
    // The slot is filled first, so that the wrong object has something to displace. A rejected
    // value must also release the held instance, leaving the slot null and no child behind.
    owner->Set("Item", SValue::FromObject(master));
    // The attribute holds instances of one class: another object arrives as null through the
    // reflection, so the setter is called directly with the wrong object.
    ILoadable::SetInstance(owner, owner->Item(), 0, 0, other);
    EXPECT_TRUE(log.Contains("INVALID OBJECT"));
    EXPECT_EQ(owner->Item(), nullptr);
    EXPECT_EQ(owner->GetChildCount(), 0);
    owner->Delete();
    other->Delete();
}

// Requests pass from the owner to its instance and on to the master, whose count of requested
// instances says whether anyone needs it. This test follows that count up, across a replacement
// and down again.
TEST_F(LoadableTest, InstancesFollowTheirOwnerInAndOut)
{
    FileResource* master = MakeResource("A", "a.txt", "alpha");
    Owner* owner = MakeOwner(master);
    FileResourceInstance* instance = owner->Item();

    // This one request sets off three loads: the owner, its instance and the master all end up
    // loaded after RunLoads.
    owner->RequestLoad();
    EXPECT_TRUE(instance->IsLoadRequested());
    EXPECT_EQ(master->GetRequestedInstances(), 1);
    EXPECT_TRUE(manager->IsOnUpdateList(master));
    EXPECT_EQ(master->GetLoadingState(), ILoadable::LS_QUEUED);
    RunLoads();
    EXPECT_EQ(owner->GetLoadingState(), ILoadable::LS_LOADED);
    EXPECT_EQ(master->GetLoadingState(), ILoadable::LS_LOADED);
    EXPECT_EQ(instance->GetLoadingState(), ILoadable::LS_LOADED);

    // A new instance bound to a loaded owner is requested at once.
    owner->Set("Item", SValue::FromObject(master));
    FileResourceInstance* second = owner->Item();
    EXPECT_TRUE(second->IsLoadRequested());
    // Still 1 and not 2: the replaced instance gives up its request as the new one makes its own.
    EXPECT_EQ(master->GetRequestedInstances(), 1);

    // The owner unloads: its instance is released on the owner's next update.
    owner->RequestUnload();
    loader->Update();
    EXPECT_EQ(owner->GetLoadingState(), ILoadable::LS_NONE);
    // The loader's step changes only the owner's state. The owner's own Update notices that and
    // withdraws the request from the instance, so without this call the count would stay at 1.
    owner->Update();
    EXPECT_FALSE(second->IsLoadRequested());
    EXPECT_EQ(master->GetRequestedInstances(), 0);
    owner->Delete();
}

TEST_F(LoadableTest, AnUnloadedInstanceOfALoadedOwnerLoadsAgainAfter101Updates)
{
    LogCapture log;
    FileResource* master = MakeResource("A", "a.txt", "alpha");
    Owner* owner = MakeOwner(master);
    FileResourceInstance* instance = owner->Item();
    owner->RequestLoad();
    RunLoads();
    // The instance is unloaded behind its owner's back; the owner stays loaded and still wants it.
    instance->RequestUnload();
    loader->Update();
    ASSERT_EQ(instance->GetLoadingState(), ILoadable::LS_NONE);
    // The instance is stepped directly so that the count is exact. After 101 updates it is still
    // LS_NONE, and the 102nd queues it again, which leaves an unloaded instance alone for a while
    // before it is asked for anew.
    for (int i = 0; i < 101; ++i)
        Keystone::LoadableTestAccess::UpdateLoadable(*instance);
    EXPECT_EQ(instance->GetLoadingState(), ILoadable::LS_NONE);
    Keystone::LoadableTestAccess::UpdateLoadable(*instance);
    EXPECT_EQ(instance->GetLoadingState(), ILoadable::LS_QUEUED);
    EXPECT_TRUE(log.Contains("Loadable unloaded, loading again: (A)"));
    owner->Delete();
}

// The master is loaded, so it keeps the returned instance as a spare instead of having it
// destroyed. That is why the pointer can still be read after the owner's deletion: no owner, in
// the cache, and no longer counted as a user or a request.
TEST_F(LoadableTest, DeletingAnOwnerReturnsItsInstancesToTheMaster)
{
    FileResource* master = MakeResource("A", "a.txt", "alpha");
    Owner* owner = MakeOwner(master);
    owner->RequestLoad();
    RunLoads();
    FileResourceInstance* instance = owner->Item();
    owner->Delete();
    EXPECT_EQ(instance->GetOwner(), nullptr);
    EXPECT_TRUE(instance->IsInCache());
    EXPECT_EQ(master->GetUsers(), 0);
    EXPECT_EQ(master->GetRequestedInstances(), 0);
    Frame();
    EXPECT_EQ(loader->GetDeleteListSize(), 0u);
}

// An owner with forty resource slots.
class ManyOwner : public ILoadable
{
    KS_PLUGIN_CLASS(ManyOwner, "ManyOwner")
    KS_PROTOTYPE(ManyOwner)

public:
    static constexpr uint32_t kSlots = 40;
    void Declare(const char* key) override
    {
        ILoadable::Declare(key);
        Declarator d(this, key);
        // Registers the whole array under one name, with writes going through SetItemsCB so that
        // each of them binds an instance instead of storing a raw pointer.
        d.Attr("Items", &ManyOwner::m_Items, nullptr, &ManyOwner::SetItemsCB);
    }
    void SetItemsCB(const SValue& value, uint32_t index)
    {
        // Valid indices are 0 to 39. A write to 40 or above is ignored, so it cannot reach past
        // the array.
        if (index < kSlots)
            BindInstance(this, m_Items[index], "Items", value, index);
    }
    // Without this step the instances would not be released after the owner has unloaded.
    void Update() override { _UpdateLoadable(); }
    // The index is not checked, so callers must keep it below kSlots.
    FileResourceInstance* Item(uint32_t index) const { return m_Items[index]; }

private:
    // The slots must start as null, since BindInstance is handed the current content of a slot as
    // the instance to replace.
    FileResourceInstance* m_Items[kSlots] = {};
};

class ManyChildrenTest : public ResourceFixture
{
protected:
    // Adds the plugin that the tests look up by name under the root and use to create their
    // owners.
    void CreateMorePlugins() override { CreatePlugin<ManyOwner>(root); }
};

TEST_F(ManyChildrenTest, AnOwnersUnloadReachesEveryBoundInstanceFewOrMany)
{
    FileResource* master = MakeResource("A", "a.txt", "alpha");
    // The sizes cover a single instance, the neighbouring pair 16 and 17, and all 40 slots, so a
    // release that works only up to some number of children would show.
    for (uint32_t count : {1u, 16u, 17u, ManyOwner::kSlots})
    {
        SCOPED_TRACE("instances " + std::to_string(count));
        auto* owner = static_cast<ManyOwner*>(root->FindChild("ManyOwner")->Create());
        // Every slot gets the same master but an instance of its own, so the child count and the
        // master's requested count must both equal `count`.
        for (uint32_t i = 0; i < count; ++i)
            owner->Set("Items", SValue::FromObject(master), i);
        EXPECT_EQ(owner->GetChildCount(), static_cast<int32_t>(count));
        owner->RequestLoad();
        RunLoads();
        for (uint32_t i = 0; i < count; ++i)
            EXPECT_TRUE(owner->Item(i)->IsLoaded()) << i;
        EXPECT_EQ(master->GetRequestedInstances(), static_cast<int32_t>(count));
        owner->RequestUnload();
        loader->Update();
        ASSERT_EQ(owner->GetLoadingState(), ILoadable::LS_NONE);
        owner->Update(); // every instance is let go, whichever way the owner copied them
        for (uint32_t i = 0; i < count; ++i)
            EXPECT_FALSE(owner->Item(i)->IsLoadRequested()) << i;
        EXPECT_EQ(master->GetRequestedInstances(), 0);
        // Each round removes its owner and checks for an empty delete list, so the next size
        // starts with nothing left over.
        owner->Delete();
        Frame();
        EXPECT_EQ(loader->GetDeleteListSize(), 0u);
    }
}

// A deleted owner that something still holds (a script's table of it) keeps its memory: what
// its attributes answer must not lead to an instance that it has let go. The instance is
// either destroyed (no spare kept) or waits in the cache for the next owner.
TEST_F(ManyChildrenTest, ADeletedOwnersSlotsAreEmptyOnceItsInstancesAreReleased)
{
    FileResource* master = MakeResource("A", "a.txt", "alpha");
    for (uint32_t cacheSize : {0u, ResourceManager::kDefaultCacheSize})
    {
        SCOPED_TRACE("cache size " + std::to_string(cacheSize));
        // With 0 no spare is kept and released instances are destroyed; with the default size they
        // may wait in the cache and be handed to the next owner. A stale slot would be wrong in
        // both cases, but in different ways.
        manager->SetCacheSize(cacheSize);
        auto* many = static_cast<ManyOwner*>(root->FindChild("ManyOwner")->Create());
        Owner* single = MakeOwner(master);
        for (uint32_t i = 0; i < 3; ++i)
            many->Set("Items", SValue::FromObject(master), i);
        many->RequestLoad();
        single->RequestLoad();
        RunLoads();
        ASSERT_TRUE(many->Item(2)->IsLoaded());

        // The extra references stand for the script's hold. They keep both owners readable after
        // Delete and Frame, and are given back at the end of the round.
        many->AddRef();
        single->AddRef();
        many->Delete();
        single->Delete();
        Frame(); // the loader destroys what the master did not keep
        // Created after the release so that it can pick up a cached instance. If an old slot still
        // pointed there, it would now show an object belonging to someone else.
        Owner* next = MakeOwner(master);
        next->RequestLoad();
        RunLoads();

        // What a script's read of the attribute does with the object it gets: asks its class.
        const auto readSlot = [](ILoadable* owner, const char* name, uint32_t index) {
            // Goes through the attribute by name, as a script does, and not through Item(). Asking
            // for the class index makes the test really touch the object, so a pointer to a
            // destroyed one does not pass unnoticed.
            const Scriptable* read = Scriptable::GetAttribute(owner, name, index).AsObject();
            if (read != nullptr && read->ObjectClassIndex() < 0)
                ADD_FAILURE() << "an object without a class";
            return read;
        };
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(readSlot(many, "Items", i), nullptr) << i;
        EXPECT_EQ(readSlot(single, "Item", 0), nullptr);
        EXPECT_EQ(many->GetChildCount(), 0);
        // The next owner's instance is its own.
        ASSERT_NE(next->Item(), nullptr);
        // Checks the other side: clearing the old owners' slots must not disturb an instance that
        // has since been bound to a new owner.
        EXPECT_EQ(next->Item()->GetOwner(), next);
        EXPECT_TRUE(next->Item()->IsLoaded());

        next->Delete();
        // These drop the last references taken above; the Frame that follows lets the loader
        // finish before the next cache size is tried.
        many->Release();
        single->Release();
        Frame();
    }
}

TEST_F(LoadableTest, ChildrenIdleAnswersFalseForTooDeepTrees)
{
    // The walk gives up once it would go past 32 levels below the object asked.
    FileResource* master = MakeResource("A", "a.txt");
    Owner* owner = MakeOwner();
    // The owner has no children yet, so there is no level to go down to and even a starting depth
    // of 40 gives true.
    EXPECT_TRUE(Keystone::LoadableTestAccess::ChildrenIdle(*owner, 40));
    owner->Set("Item", SValue::FromObject(master));
    EXPECT_TRUE(Keystone::LoadableTestAccess::ChildrenIdle(*owner, 0));
    // The second argument is the depth already reached. From 31 the instance is at level 32, which
    // is still allowed; from 32 it would be at 33, so the walk stops and answers false, the
    // cautious reply for a tree it has not fully seen.
    EXPECT_TRUE(Keystone::LoadableTestAccess::ChildrenIdle(*owner, 31));
    EXPECT_FALSE(Keystone::LoadableTestAccess::ChildrenIdle(*owner, 32));
    // A pending instance makes its owner busy.
    owner->Item()->RequestLoad();
    EXPECT_FALSE(Keystone::LoadableTestAccess::ChildrenIdle(*owner, 0));
    RunLoads(3);
    owner->Delete();
}

} // namespace

} // namespace Keystone::Test
