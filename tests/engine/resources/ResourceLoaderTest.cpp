// The resource loader: its main-thread step with the frame budget, notifications, the
// thread settings, real loads on its threads and a shutdown that never hangs.
#include "ResourceTestSupport.h"

#include <thread>

namespace Keystone::Test
{

namespace
{

class ResourceLoaderTest : public ResourceFixture
{
protected:
    // Resources named prefix + index over the files f<index>.txt, with their loads requested
    // together and then waited for.
    std::vector<FileResource*> LoadTogether(const std::string& prefix, int count)
    {
        std::vector<FileResource*> resources;
        for (int i = 0; i < count; ++i)
        {
            const std::string name = prefix + std::to_string(i);
            const std::string path = "f" + std::to_string(i) + ".txt";
            resources.push_back(MakeResource(name.c_str(), path.c_str()));
        }
        for (FileResource* resource : resources)
            resource->RequestLoad();
        for (FileResource* resource : resources)
            resource->WaitForLoading(1);
        return resources;
    }
};

// Counts its calls; the loader owns and deletes it.
class CountingNotify : public INotify
{
public:
    CountingNotify(std::atomic<int>& calls, std::atomic<int>& deleted) : m_Calls(calls), m_Deleted(deleted) {}
    ~CountingNotify() override { m_Deleted.fetch_add(1); }
    void Notify(int32_t parameter) override { m_Calls.fetch_add(parameter); }

private:
    std::atomic<int>& m_Calls;
    std::atomic<int>& m_Deleted;
};

// An owner whose deletion costs clock time, to use up the frame budget.
class CostlyOwner : public Owner
{
public:
    CostlyOwner(ManualClock& clock, int64_t cost) : m_Clock(clock), m_Cost(cost) {}
    bool onDelete() override
    {
        m_Clock.now.fetch_add(m_Cost);
        return Owner::onDelete();
    }

private:
    ManualClock& m_Clock;
    int64_t m_Cost;
};

TEST_F(ResourceLoaderTest, DeletionPastTheFrameBudgetWaitsForTheNextFrame)
{
    LogCapture log;
    std::vector<CostlyOwner*> owners;
    for (int i = 0; i < 3; ++i)
    {
        owners.push_back(new CostlyOwner(clock, 5000));
        owners.back()->SetName(("Owner" + std::to_string(i)).c_str());
    }
    for (CostlyOwner* owner : owners)
        owner->Delete();
    EXPECT_EQ(loader->GetDeleteListSize(), 3u);

    // 5000 us for the first, 10000 after the second: the third waits.
    loader->Update();
    EXPECT_EQ(loader->GetDeleteListSize(), 1u);
    EXPECT_TRUE(log.Contains("Deleting Owner0"));
    EXPECT_TRUE(log.Contains("Deleting Owner1"));
    EXPECT_FALSE(log.Contains("Deleting Owner2"));
    loader->Update();
    EXPECT_EQ(loader->GetDeleteListSize(), 0u);
    EXPECT_TRUE(log.Contains("Deleting Owner2"));
}

TEST_F(ResourceLoaderTest, UnloadingPastTheFrameBudgetWaitsForTheNextFrame)
{
    FileResource* first = MakeResource("A", "a.txt", "a");
    FileResource* second = MakeResource("B", "a.txt");
    first->RequestLoad();
    second->RequestLoad();
    RunLoads();
    first->RequestUnload();
    second->RequestUnload();
    clock.step = 9000; // each reading of the clock: 9 ms later
    loader->Update();
    EXPECT_EQ(first->GetLoadingState(), ILoadable::LS_UNLOAD_QUEUED);
    EXPECT_EQ(second->GetLoadingState(), ILoadable::LS_UNLOAD_QUEUED);
    clock.step = 0;
    loader->Update();
    EXPECT_EQ(first->GetLoadingState(), ILoadable::LS_NONE);
    EXPECT_EQ(second->GetLoadingState(), ILoadable::LS_NONE);
}

TEST_F(ResourceLoaderTest, AnObjectOnBothListsIsUnloadedBeforeItIsDeleted)
{
    LogCapture log;
    Owner* owner = MakeOwner();
    owner->SetName("Both");
    owner->RequestLoad();
    RunLoads();
    owner->RequestUnload();
    owner->Delete();
    EXPECT_EQ(loader->GetUnloadListSize(), 1u);
    EXPECT_EQ(loader->GetDeleteListSize(), 1u);
    // No time left this frame: the unload waits, and the deletion waits for the unload.
    clock.step = 9000;
    loader->Update();
    EXPECT_FALSE(log.Contains("Unloading Both"));
    EXPECT_FALSE(log.Contains("Deleting Both"));
    EXPECT_EQ(loader->GetDeleteListSize(), 1u);
    clock.step = 0;
    loader->Update();
    EXPECT_EQ(loader->GetUnloadListSize(), 0u);
    EXPECT_EQ(loader->GetDeleteListSize(), 0u);
    EXPECT_EQ(log.Count("Unloading Both"), 1);
    EXPECT_EQ(log.Count("Deleting Both"), 1);
}

TEST_F(ResourceLoaderTest, ALoadTakesAnObjectOffTheUnloadListWhereverItStands)
{
    // The first, the middle and the last of three queued unloads asked to load again; the
    // other two unload in the order they were queued.
    for (int again = 0; again < 3; ++again)
    {
        SCOPED_TRACE("again " + std::to_string(again));
        LogCapture log;
        std::vector<FileResource*> resources;
        for (int i = 0; i < 3; ++i)
        {
            const std::string name = "R" + std::to_string(again) + std::to_string(i);
            resources.push_back(MakeResource(name.c_str(), "a.txt", "a"));
            resources.back()->RequestLoad();
        }
        RunLoads();
        for (FileResource* resource : resources)
            resource->RequestUnload();
        ASSERT_EQ(loader->GetUnloadListSize(), 3u);
        FileResource* loadedAgain = resources[static_cast<std::size_t>(again)];
        loadedAgain->RequestLoad();
        EXPECT_EQ(loadedAgain->GetLoadingState(), ILoadable::LS_LOADED);
        EXPECT_EQ(loader->GetUnloadListSize(), 2u);
        EXPECT_FALSE(loader->IsPending(loadedAgain));
        loader->Update();
        EXPECT_EQ(loader->GetUnloadListSize(), 0u);
        EXPECT_EQ(loadedAgain->unloads.load(), 0);
        EXPECT_TRUE(loadedAgain->IsLoaded());
        std::vector<std::string> unloaded;
        for (const std::string& line : log.Lines())
        {
            const std::size_t at = line.find("Unloading ");
            if (at != std::string::npos)
                unloaded.push_back(line.substr(at + 10, 3));
        }
        std::vector<std::string> expected;
        for (FileResource* resource : resources)
        {
            if (resource != loadedAgain)
            {
                expected.push_back(resource->GetName().c_str());
                EXPECT_EQ(resource->GetLoadingState(), ILoadable::LS_NONE);
            }
        }
        EXPECT_EQ(unloaded, expected);
    }
}

TEST_F(ResourceLoaderTest, AnUnloadKeptForTheNextFrameCanStillBeTakenOff)
{
    FileResource* first = MakeResource("A", "a.txt", "a");
    FileResource* second = MakeResource("B", "a.txt");
    FileResource* third = MakeResource("C", "a.txt");
    for (FileResource* resource : {first, second, third})
        resource->RequestLoad();
    RunLoads();
    for (FileResource* resource : {first, second, third})
        resource->RequestUnload();
    clock.step = 9000; // no time this frame: all three are kept
    loader->Update();
    EXPECT_EQ(loader->GetUnloadListSize(), 3u);
    clock.step = 0;
    third->RequestLoad();
    first->RequestLoad();
    EXPECT_EQ(loader->GetUnloadListSize(), 1u);
    loader->Update();
    EXPECT_EQ(first->unloads.load(), 0);
    EXPECT_EQ(second->unloads.load(), 1);
    EXPECT_EQ(third->unloads.load(), 0);
    EXPECT_TRUE(first->IsLoaded());
    EXPECT_TRUE(third->IsLoaded());
    // Queued again after being taken off: unloaded once.
    third->RequestUnload();
    EXPECT_EQ(loader->GetUnloadListSize(), 1u);
    loader->Update();
    EXPECT_EQ(third->unloads.load(), 1);
}

TEST_F(ResourceLoaderTest, DeleteListsEachObjectOnceAndKnowsNothingOfOthers)
{
    LogCapture log;
    std::vector<Owner*> owners;
    for (int i = 0; i < 4; ++i)
    {
        owners.push_back(MakeOwner());
        owners.back()->SetName(("Gone" + std::to_string(i)).c_str());
    }
    Owner* stranger = MakeOwner();
    for (int i = 0; i < 3; ++i)
        loader->Delete(owners[static_cast<std::size_t>(i)]);
    EXPECT_EQ(loader->GetDeleteListSize(), 3u);
    // Again for the first, middle and last: nothing more is listed.
    for (int i = 0; i < 3; ++i)
        loader->Delete(owners[static_cast<std::size_t>(i)]);
    EXPECT_EQ(loader->GetDeleteListSize(), 3u);
    // One it has never seen is neither pending nor listed until it is deleted.
    EXPECT_FALSE(loader->IsPending(stranger));
    EXPECT_FALSE(loader->IsPending(owners[3]));
    loader->Delete(owners[3]);
    EXPECT_EQ(loader->GetDeleteListSize(), 4u);
    EXPECT_TRUE(loader->IsPending(owners[3]));
    loader->Delete(nullptr);
    EXPECT_EQ(loader->GetDeleteListSize(), 4u);
    loader->Update();
    EXPECT_EQ(loader->GetDeleteListSize(), 0u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(log.Count("Deleting Gone" + std::to_string(i)), 1);
    stranger->Delete();
    loader->Update();
}

TEST_F(ResourceLoaderTest, NotificationsRunOnTheMainThreadAfterASuccessfulLoad)
{
    WriteFile("a.txt", "a");
    std::atomic<int> calls{0};
    std::atomic<int> deleted{0};
    FileResource* good = MakeResource("A", "a.txt");
    loader->Load(good, new CountingNotify(calls, deleted), 7);
    // A second request replaces the first notification.
    loader->Load(good, new CountingNotify(calls, deleted), 5);
    EXPECT_EQ(deleted.load(), 1);
    RunLoads();
    EXPECT_EQ(calls.load(), 0);
    loader->Update();
    EXPECT_EQ(calls.load(), 5);
    EXPECT_EQ(deleted.load(), 2);
    // Nothing to load: the notification is freed unrun.
    loader->Load(good, new CountingNotify(calls, deleted), 1);
    EXPECT_EQ(deleted.load(), 3);
    EXPECT_EQ(calls.load(), 5);

    // A cancelled load drops its notification.
    FileResource* other = MakeResource("B", "a.txt");
    loader->Load(other, new CountingNotify(calls, deleted), 100);
    loader->CancelLoad(other);
    RunLoads();
    loader->Update();
    EXPECT_EQ(calls.load(), 5);
    EXPECT_EQ(deleted.load(), 4);
}

TEST_F(ResourceLoaderTest, NumThreadsIsClampedAndPausesTheThreadsAboveIt)
{
    StartThreads(0);
    EXPECT_EQ(loader->GetStartedThreadCount(), ResourceLoader::kMaxThreads);
    for (int32_t i = 0; i < ResourceLoader::kMaxThreads; ++i)
        EXPECT_EQ(loader->GetThreadState(i), ResourceLoader::THREAD_PAUSED);
    const struct
    {
        int32_t requested;
        int32_t expected;
    } cases[] = {{3, 3}, {-2, 0}, {20, 8}, {8, 8}};
    for (const auto& c : cases)
    {
        ResourceLoader::SetNumThreads(c.requested, loader);
        EXPECT_EQ(loader->GetNumThreads(), c.expected);
        for (int32_t i = 0; i < ResourceLoader::kMaxThreads; ++i)
            EXPECT_EQ(loader->GetThreadState(i),
                      i < c.expected ? ResourceLoader::THREAD_RUNNING : ResourceLoader::THREAD_PAUSED);
    }
    // Through the attribute, converted from text.
    loader->Set("NumThreads", SValue::FromString("2"));
    EXPECT_EQ(loader->GetNumThreads(), 2);
}

TEST_F(ResourceLoaderTest, PausedThreadsLeaveTheQueueAlone)
{
    StartThreads(0);
    FileResource* resource = MakeResource("A", "a.txt", "a");
    resource->RequestLoad();
    // With every thread paused the queue is served only by this thread.
    EXPECT_EQ(loader->GetQueuedCount(), 1u);
    EXPECT_EQ(RunLoads(), 1);
    EXPECT_TRUE(resource->IsLoaded());
}

TEST_F(ResourceLoaderTest, LoaderThreadsLoadThroughTheFileSystem)
{
    for (int i = 0; i < 12; ++i)
        WriteFile("f" + std::to_string(i) + ".txt", "content " + std::to_string(i));
    StartThreads(4);
    const std::vector<FileResource*> resources = LoadTogether("R", 12);
    for (int i = 0; i < 12; ++i)
    {
        EXPECT_TRUE(resources[i]->IsLoaded());
        EXPECT_EQ(resources[i]->Content(), "content " + std::to_string(i));
    }
    Shutdown();
    for (int32_t i = 0; i < ResourceLoader::kMaxThreads; ++i)
        EXPECT_EQ(loader->GetThreadState(i), ResourceLoader::THREAD_STOPPED);
    EXPECT_EQ(loader->GetStartedThreadCount(), 0);
}

TEST_F(ResourceLoaderTest, RoundsOfRequestsAreLoadedWhileTheThreadsGoIdleAndArePaused)
{
    // Each round comes once the threads have run out of work: one of them watches the queue and
    // no request wakes anybody. Between rounds the threads are paused and resumed, which ends
    // the watch; the next round must still be found.
    for (int i = 0; i < 6; ++i)
        WriteFile("f" + std::to_string(i) + ".txt", "content " + std::to_string(i));
    StartThreads(0);
    const int32_t threadCounts[] = {1, 4};
    for (int32_t threads : threadCounts)
    {
        SCOPED_TRACE(threads);
        ResourceLoader::SetNumThreads(threads, loader);
        for (int round = 0; round < 3; ++round)
        {
            const std::vector<FileResource*> resources =
                LoadTogether("T" + std::to_string(threads) + "R" + std::to_string(round) + "_", 6);
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(resources[i]->Content(), "content " + std::to_string(i));
            EXPECT_EQ(loader->GetQueuedCount(), 0u);
            ResourceLoader::SetNumThreads(0, loader);
            ResourceLoader::SetNumThreads(threads, loader);
        }
    }
}

TEST_F(ResourceLoaderTest, ALoadThatAlwaysFailsGivesUpOnTheThreadsAndWaitersReturn)
{
    LogCapture log;
    loader->SetFailureLimits(20, 2000);
    clock.step = 50;
    StartThreads(2);
    FileResource* resource = MakeResource("Broken", "never-there.txt");
    resource->RequestLoad();
    resource->WaitForLoading(1);
    EXPECT_EQ(resource->GetLoadingState(), ILoadable::LS_NONE);
    EXPECT_TRUE(resource->HasLoadFailed());
    EXPECT_EQ(log.Count("Giving up loading Broken"), 1);
}

TEST_F(ResourceLoaderTest, ShutdownDoesNotHangOnAFailingLoad)
{
    // Failure limits that would keep the load cycling for ever during the game: shutdown
    // still gives it up, stops and joins every thread.
    loader->SetFailureLimits(1'000'000, 1'000'000'000);
    StartThreads(1);
    FileResource* resource = MakeResource("Broken", "never-there.txt");
    resource->RequestLoad();
    Shutdown();
    EXPECT_EQ(loader->GetStartedThreadCount(), 0);
    EXPECT_EQ(loader->GetQueuedCount(), 0u);
    EXPECT_EQ(loader->GetDeleteListSize(), 0u);
}

TEST_F(ResourceLoaderTest, ShutdownWithEveryThreadPausedStillEnds)
{
    WriteFile("a.txt", "a");
    StartThreads(0);
    clock.step = 1000; // the drain deadline passes as the clock is read
    loader->SetShutdownDrainTime(50'000);
    FileResource* resource = MakeResource("A", "a.txt");
    resource->RequestLoad();
    Shutdown();
    EXPECT_EQ(loader->GetStartedThreadCount(), 0);
    EXPECT_EQ(loader->GetQueuedCount(), 0u);
}

// Makes a resource of the family when it loads and holds it, as a font makes the texture of a
// glyph atlas page: the holder, not the load, lets go of it, and does so when the other plugins
// end (as the atlas does from the font manager's onUninit).
class MakingOwner : public Owner
{
public:
    explicit MakingOwner(ResourceManager* manager) : m_Manager(manager) {}
    bool onLoad() override
    {
        if (made == nullptr)
        {
            made = dynamic_cast<FileResource*>(m_Manager->CreateResource("FileResource", "Made"));
            if (made != nullptr)
            {
                made->SetPath("made.txt");
                made->AddRef();
                made->RequestLoad();
                made->SetKeepLoaded(true);
            }
        }
        return Owner::onLoad();
    }
    void LetGo()
    {
        if (made == nullptr)
            return;
        made->SetKeepLoaded(false);
        made->RequestUnload();
        made->Delete();
        made->Release();
        made = nullptr;
    }
    FileResource* made = nullptr;

private:
    ResourceManager* m_Manager;
};

// A load still under way when shutdown begins may end after the managers have deleted their
// resources, while the loader drains its queue. Whatever it makes then must still be destroyed
// once its holder lets go: a manager that has deleted its resources runs no more updates, so a
// resource registered with it then would wait for ever for its removal (a leak at exit).
class ShutdownDrainTest : public ResourceLoaderTest
{
protected:
    // The owner's load runs during the drain (on the test's thread: no loader thread runs); the
    // made resource's own load too when loadMade, otherwise it is still queued at the end.
    void ShutDownWhileALoadMakes(bool loadMade)
    {
        WriteFile("made.txt", "m");
        auto* owner = new MakingOwner(manager);
        owner->onInit();
        owner->RequestLoad();
        Shutdown(
            [&]
            {
                ASSERT_TRUE(ResourceLoaderTestAccess::RunOneLoad(*loader));
                if (loadMade)
                    RunLoads();
            },
            [&]
            {
                owner->LetGo();
                owner->Delete();
            });
        EXPECT_EQ(manager->GetResourceCount(), 0u);
        EXPECT_EQ(loader->GetDeleteListSize(), 0u);
        EXPECT_EQ(loader->GetUnloadListSize(), 0u);
        EXPECT_EQ(LiveNamed("Made"), 0);
    }
};

TEST_F(ShutdownDrainTest, AResourceMadeAndLoadedDuringTheDrainIsDestroyed)
{
    ShutDownWhileALoadMakes(true);
}

TEST_F(ShutdownDrainTest, AResourceMadeDuringTheDrainAndStillQueuedIsDestroyed)
{
    ShutDownWhileALoadMakes(false);
}

// A resource held by another plugin (as the atlas holds its page textures) and deleted by its
// manager at shutdown, in each state it may be in then; the holder lets go from its onUninit.
class HeldAtShutdownTest : public ResourceLoaderTest
{
protected:
    enum class At
    {
        Loaded,
        QueuedAndDrained, // its load cancelled by the manager, dropped by the drain
        QueuedToTheEnd    // still queued when the loader stops its threads
    };
    void ShutDownHolding(At at)
    {
        FileResource* held = MakeResource("Held", "held.txt", "h");
        held->AddRef();
        held->RequestLoad();
        held->SetKeepLoaded(true);
        if (at == At::Loaded)
            RunLoads();
        Shutdown(
            [&]
            {
                if (at == At::QueuedAndDrained)
                    RunLoads();
            },
            [&]
            {
                held->SetKeepLoaded(false);
                held->RequestUnload();
                held->Delete();
                held->Release();
            });
        EXPECT_EQ(loader->GetDeleteListSize(), 0u);
        EXPECT_EQ(loader->GetUnloadListSize(), 0u);
        EXPECT_EQ(LiveNamed("Held"), 0);
    }
};

TEST_F(HeldAtShutdownTest, ALoadedResourceIsDestroyed)
{
    ShutDownHolding(At::Loaded);
}

TEST_F(HeldAtShutdownTest, AResourceWhoseLoadTheDrainDropsIsDestroyed)
{
    ShutDownHolding(At::QueuedAndDrained);
}

TEST_F(HeldAtShutdownTest, AResourceStillQueuedWhenTheThreadsStopIsDestroyed)
{
    ShutDownHolding(At::QueuedToTheEnd);
}

TEST_F(ShutdownDrainTest, NothingIsRegisteredOnceTheManagerHasDeletedItsResources)
{
    MakeResource("Before", "b.txt");
    Resource* late = nullptr;
    bool asked = false;
    Shutdown(
        [&]
        {
            late = manager->CreateResource("FileResource", "Late");
            asked = true;
        });
    ASSERT_TRUE(asked);
    EXPECT_EQ(late, nullptr);
    // What was made for the request went to the loader with the rest.
    EXPECT_EQ(LiveNamed("Late"), 0);
    EXPECT_EQ(LiveNamed("Before"), 0);
}

// Binds instances to its own attribute while it loads, as the scene loader does.
class BindingOwner : public Owner
{
public:
    explicit BindingOwner(Resource* master) : m_master(master) {}
    bool onLoad() override
    {
        for (int i = 0; i < 20; ++i)
            Set("Item", SValue::FromObject(m_master));
        return Owner::onLoad();
    }

private:
    Resource* m_master;
};

TEST_F(ResourceLoaderTest, BindingDuringALoadWhileTheMainThreadUnloadsNeverDeadlocks)
{
    FileResource* master = MakeResource("A", "a.txt", "a");
    StartThreads(4);
    std::vector<BindingOwner*> owners;
    for (int i = 0; i < 8; ++i)
    {
        auto* owner = new BindingOwner(master);
        owner->onInit();
        owners.push_back(owner);
    }
    // Loaders bind under the owners' child locks and request loads; the main thread walks the
    // same objects' children under the loader's lock as it unloads them.
    for (int round = 0; round < 5; ++round)
    {
        for (BindingOwner* owner : owners)
            owner->RequestLoad();
        bool loading = true;
        while (loading)
        {
            loader->Update();
            manager->Update();
            loading = false;
            for (BindingOwner* owner : owners)
            {
                owner->Update();
                loading = loading || !owner->IsLoaded() || !owner->Item()->IsLoaded();
            }
        }
        for (BindingOwner* owner : owners)
            owner->RequestUnload();
        bool unloading = true;
        while (unloading)
        {
            loader->Update();
            unloading = false;
            for (BindingOwner* owner : owners)
                unloading = unloading || owner->GetLoadingState() != ILoadable::LS_NONE;
        }
    }
    EXPECT_EQ(owners.front()->GetChildCount(), 1);
    for (BindingOwner* owner : owners)
        owner->Delete();
    Shutdown();
    EXPECT_EQ(loader->GetDeleteListSize(), 0u);
}

// An owner whose load reads nothing: the loader may load it on the requesting thread. It
// records its loads and the thread each ran on.
class DatalessOwner : public Owner
{
public:
    bool LoadsWithoutData() const override { return true; }
    bool onLoad() override
    {
        ++loads;
        loadThread = std::this_thread::get_id();
        return Owner::onLoad();
    }
    int loads = 0;
    std::thread::id loadThread;
};

DatalessOwner* MakeDatalessOwner()
{
    auto* owner = new DatalessOwner();
    owner->onInit();
    return owner;
}

TEST_F(ResourceLoaderTest, AnObjectWithoutDataAndWithoutInstancesLoadsOnTheSpot)
{
    // No thread runs: a load that needed one would stay queued.
    DatalessOwner* owner = MakeDatalessOwner();
    std::atomic<int> calls{0};
    std::atomic<int> deleted{0};
    loader->Load(owner, new CountingNotify(calls, deleted), 3);
    EXPECT_EQ(owner->GetLoadingState(), ILoadable::LS_LOADED);
    EXPECT_EQ(owner->GetPreviousState(), ILoadable::LS_LOADING);
    EXPECT_EQ(owner->loads, 1);
    EXPECT_EQ(owner->loadThread, std::this_thread::get_id());
    EXPECT_EQ(loader->GetQueuedCount(), 0u);
    EXPECT_FALSE(loader->IsPending(owner));
    EXPECT_EQ(RunLoads(), 0);
    // Its notification still waits for the main-thread step, as a thread's load's does.
    EXPECT_EQ(calls.load(), 0);
    loader->Update();
    EXPECT_EQ(calls.load(), 3);
    EXPECT_EQ(deleted.load(), 1);
    // Loaded once: a new request changes nothing.
    owner->RequestLoad();
    EXPECT_EQ(owner->loads, 1);
    owner->Delete();
}

TEST_F(ResourceLoaderTest, AnObjectWithoutDataWaitsInTheQueueForInstancesNotLoaded)
{
    FileResource* master = MakeResource("A", "a.txt", "alpha");
    DatalessOwner* owner = MakeDatalessOwner();
    owner->Set("Item", SValue::FromObject(master));
    ASSERT_FALSE(owner->Item()->IsLoaded());
    owner->RequestLoad();
    EXPECT_EQ(owner->GetLoadingState(), ILoadable::LS_QUEUED);
    EXPECT_TRUE(owner->Item()->IsLoadRequested());
    EXPECT_EQ(owner->loads, 0);
    RunLoads();
    EXPECT_EQ(owner->GetLoadingState(), ILoadable::LS_LOADED);
    EXPECT_TRUE(owner->Item()->IsLoaded());
    EXPECT_TRUE(master->IsLoaded());
    EXPECT_EQ(owner->loads, 1);
    owner->Delete();
}

TEST_F(ResourceLoaderTest, AnObjectWithoutDataWhoseInstancesAreLoadedLoadsOnTheSpotAndAsksThem)
{
    FileResource* master = MakeResource("A", "a.txt", "alpha");
    Owner* first = MakeOwner(master);
    first->RequestLoad();
    RunLoads(); // the master and the first instance
    Frame();    // the loaded master puts a spare in its cache
    RunLoads(); // which loads
    ASSERT_TRUE(master->IsLoaded());
    ASSERT_GE(master->GetCacheCount(), 1u);

    DatalessOwner* owner = MakeDatalessOwner();
    owner->Set("Item", SValue::FromObject(master)); // the loaded spare
    ASSERT_TRUE(owner->Item()->IsLoaded());
    const int32_t requested = master->GetRequestedInstances();
    owner->RequestLoad();
    EXPECT_EQ(owner->GetLoadingState(), ILoadable::LS_LOADED);
    EXPECT_EQ(owner->loads, 1);
    EXPECT_EQ(loader->GetQueuedCount(), 0u);
    // Its instance is asked to stay loaded as a queued owner's would be.
    EXPECT_TRUE(owner->Item()->IsLoadRequested());
    EXPECT_EQ(master->GetRequestedInstances(), requested + 1);

    // Unloading and deleting go the loader's usual way.
    owner->RequestUnload();
    loader->Update();
    EXPECT_EQ(owner->GetLoadingState(), ILoadable::LS_NONE);
    owner->Update();
    EXPECT_FALSE(owner->Item()->IsLoadRequested());
    owner->Delete();
    first->Delete();
    Frame();
    EXPECT_EQ(loader->GetDeleteListSize(), 0u);
}

TEST_F(ResourceLoaderTest, AnObjectWithoutDataOnTheDeleteListIsNotLoaded)
{
    LogCapture log;
    DatalessOwner* owner = MakeDatalessOwner();
    EXPECT_FALSE(loader->IsDeleting(owner));
    owner->Delete(); // onto the delete list, which keeps it until the next step
    // What a caller that would ask for it again reads first (a shader's warm-up at shutdown).
    EXPECT_TRUE(loader->IsDeleting(owner));
    loader->Load(owner, nullptr, 0);
    EXPECT_EQ(owner->GetLoadingState(), ILoadable::LS_NONE);
    EXPECT_EQ(owner->loads, 0);
    EXPECT_TRUE(log.Contains("Trying to load a deleted resource"));
    Frame();
}

// The owner deleted on the main thread while its load, on a loader thread, binds an instance:
// the instance goes (its master not loaded, it is not kept as a spare) before the binding asks
// for its load. That late request is dropped without a word; a deleted object asked for by
// anyone else still is an error.
TEST_F(ResourceLoaderTest, TheLateLoadOfAnInstanceItsOwnerLetGoIsDroppedQuietly)
{
    LogCapture log;
    FileResource* master = MakeResource("A", "a.txt", "alpha");
    Owner* owner = MakeOwner(master);
    FileResourceInstance* item = owner->Item();
    ASSERT_NE(item, nullptr);
    item->AddRef(); // the binding thread's view of it
    owner->Delete();
    ASSERT_TRUE(loader->IsDeleting(item));
    EXPECT_EQ(item->GetOwner(), nullptr);
    EXPECT_TRUE(item->IsDiscarded());
    loader->Load(item, nullptr, 0);
    EXPECT_EQ(loader->GetQueuedCount(), 0u);
    EXPECT_EQ(item->GetLoadingState(), ILoadable::LS_NONE);
    EXPECT_FALSE(log.Contains("Trying to load a deleted resource"));
    item->Release();
    Frame();
    EXPECT_EQ(loader->GetDeleteListSize(), 0u);
}

} // namespace

} // namespace Keystone::Test
