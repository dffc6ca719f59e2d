// Keystone::ResourceLoader: the plugin that owns the loader threads. Every load, unload and
// deletion of a loadable passes through it:
//  - loads run onLoad on one of eight worker threads ("NumThreads" of them run, the others
//    are paused);
//  - unloads and deletions are collected on lists and carried out on the main thread in the
//    loader's Update, at most 8000 microseconds of them per frame, once nothing below the
//    object is pending;
//  - a load may carry a notification object whose Notify the main thread calls once the load
//    has succeeded.
//
// A load that keeps failing is retried a bounded number of times over a bounded time; then
// the object is left unloaded with its failed mark set and one error line names it.
// Shutdown gives queued loads a deadline, then stops and joins every thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/Lock.h"
#include "engine/kernel/PluginNode.h"
#include "engine/kernel/Thread.h"
#include "engine/resources/Loadable.h"
#include "engine/resources/detail/QueueLock.h"

namespace Keystone
{

// Told on the main thread once a load that carried it has succeeded. The loader owns the
// object from the call of Load on and deletes it after Notify, or unrun when the load does
// not happen.
class INotify
{
public:
    virtual ~INotify() = default;
    virtual void Notify(int32_t parameter) = 0;
};

// One queued load. The work holds one reference to the loadable.
struct LoadWork
{
    ILoadable* loadable = nullptr;
    bool aborted = false;
    INotify* notify = nullptr;
    int32_t parameter = 0;
    // Failed onLoad calls so far, and the clock reading of the first failure.
    uint32_t failures = 0;
    int64_t firstFailureUs = 0;
};

struct LoadNotify
{
    INotify* notify = nullptr;
    int32_t parameter = 0;
};

class ResourceLoader : public PluginNode
{
    KS_PLUGIN_CLASS(ResourceLoader, "ResourceLoader")

public:
    static constexpr int32_t kMaxThreads = 8;
    // Main-thread time for unloading and deleting per frame, in microseconds.
    static constexpr int64_t kFrameBudgetUs = 8000;
    // Defaults of the failure bound: a load is given up once it has failed this many times
    // and the first failure lies this long back.
    static constexpr uint32_t kDefaultMaxLoadFailures = 100;
    static constexpr int64_t kDefaultMaxFailureSpanUs = 10'000'000;
    // How long shutdown lets queued loads finish before it gives them up.
    static constexpr int64_t kDefaultShutdownDrainUs = 5'000'000;

    enum ThreadState : int32_t
    {
        THREAD_RUNNING = 0,
        THREAD_PAUSED = 1,
        THREAD_STOP = 2,
        THREAD_STOPPED = 3
    };

    // Microsecond clock used for the frame budget, the failure bound and the shutdown
    // deadline; a steady clock unless a test installs its own.
    using Clock = std::function<int64_t()>;

    ResourceLoader();
    ~ResourceLoader() override;

    // The engine's loader; null while none exists.
    static ResourceLoader* Get() { return CurrentInstance<ResourceLoader>::Get(); }

    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    const char* GetDescription() const override { return "ResourceLoaderBase"; }
    void Declare(const char* key) override;
    void onCreate() override;
    void onInit() override;
    void Update() override;
    void onPreUninit() override;
    void onAllPluginsUninit() override;

    // --- Loader operations --------------------------------------------------------------
    // Called with m_loadLock held: points the loadable at its work, marks it queued and
    // appends the work to the back of the queue. The caller wakes a thread for it once the
    // lock is released (WakeForWork).
    virtual void Enqueue(LoadWork* work);
    // Any thread. Takes ownership of notify.
    virtual void Load(ILoadable* loadable, INotify* notify, int32_t parameter);
    virtual void Unload(ILoadable* loadable);
    using PluginNode::Delete;
    virtual void Delete(ILoadable* loadable);
    virtual void CancelLoad(ILoadable* loadable);
    virtual void PauseThreads();
    virtual void ResumeThreads();
    // Queued, loading, or on the unload or delete list.
    virtual bool IsPending(ILoadable* loadable);
    // On the delete list: deleted, and gone once the loader's next update reaches it (a load
    // asked for it now is refused).
    bool IsDeleting(ILoadable* loadable);

    // --- Observation and settings -------------------------------------------------------
    std::size_t GetQueuedCount();
    int32_t GetLoadsInProgress() const { return m_loadsInProgress.load(); }
    // Loading is finished when nothing is queued and nothing is in progress.
    bool IsLoadingFinished() { return GetQueuedCount() == 0 && GetLoadsInProgress() == 0; }
    std::size_t GetUnloadListSize();
    std::size_t GetDeleteListSize();
    int32_t GetLoadDelay() const { return m_loadDelay.load(); }
    void SetLoadDelay(int32_t milliseconds) { m_loadDelay.store(milliseconds); }
    int32_t GetNumThreads() const { return m_NumThreads; }
    // Sets "NumThreads" as a write by name would (clamped to 0..8).
    static void SetNumThreads(int32_t count, ResourceLoader* loader);
    void SetNumThreadsCB(const SValue& value, uint32_t index);
    int32_t GetThreadState(int32_t index) const;
    int32_t GetStartedThreadCount() const;

    void SetClock(Clock clock);
    int64_t Now() const;
    // Seconds between the last two loader updates (the frame time managers age resources by).
    float GetFrameSeconds() const { return m_FrameSeconds.load(); }
    void SetFrameSeconds(float seconds) { m_FrameSeconds.store(seconds); }
    void SetFailureLimits(uint32_t maxFailures, int64_t maxSpanUs);
    void SetShutdownDrainTime(int64_t microseconds) { m_ShutdownDrainUs = microseconds; }
    bool IsShuttingDown() const { return m_shuttingDown.load(); }

    // Starts the eight threads (onInit does this once).
    void _StartThreads();
    // Stops and joins every thread; queued work stays queued.
    void _StopThreads();

private:
    // Tests drive the loader one load at a time.
    friend class ResourceLoaderTestAccess;

    // One pass of a loader thread's loop without the waits: takes the oldest queued work and
    // runs it. Answers whether there was work. threadIndex -1 runs regardless of thread states
    // (tests drive the loader this way with every thread paused).
    bool _RunOneLoad(int32_t threadIndex);
    // A loader thread's loads: one, then (with `chain`) the next ones while work is queued, no
    // load delay is set and the thread is running. Answers whether there was work.
    bool _RunLoads(int32_t threadIndex, bool chain);

    // What _TakeWorkLocked took: the work to load (null when it was cancelled and is finished
    // already), whether more work is queued behind it and the request count then.
    struct Taken
    {
        LoadWork* work = nullptr;
        bool moreWork = false;
        // The request count at the take.
        uint64_t requests = 0;
    };
    // With m_loadLock held: takes the oldest queued work, counted in progress while it loads;
    // false when there is none or the thread is not running.
    bool _TakeWorkLocked(int32_t threadIndex, Taken& taken);
    // With m_loadLock held: settles a load that has run; true when it is queued again.
    bool _FinishLoadLocked(LoadWork* work, bool loaded);

    struct LoaderThread
    {
        int32_t index = 0;
        std::atomic<int32_t> state{THREAD_RUNNING};
        ResourceLoader* loader = nullptr;
        Thread* thread = nullptr;
    };

    static uint32_t ThreadMain(void* argument);
    void RunThread(LoaderThread& info);
    // The waits of a loader thread, without holding any engine lock. A paused thread sleeps
    // until its state changes; a running one until work is queued or its state changes; the
    // load delay until it has passed or the state changes.
    void WaitWhilePaused(LoaderThread& info);
    // Looks for work for a short while before the thread sleeps; false when none came.
    bool SpinForWork(LoaderThread& info);
    // Sleeps (or, as the one watching thread, naps) until work is queued or the state changes;
    // true when this thread took a wake-up or found work as the watcher, and became the looking
    // thread (which it stops being through LookAfterWake).
    bool WaitForWork(LoaderThread& info);
    void LookAfterWake(LoaderThread& info);
    // The looking thread: polls until no request has come for a moment (or until `until`).
    void WaitForQuiet(LoaderThread& info, std::chrono::steady_clock::time_point until);
    void StopLooking(LoaderThread& info);
    void WaitLoadDelay(LoaderThread& info, uint32_t milliseconds);
    // Wakes one idle running thread for newly queued work, unless a wake-up is already on its
    // way (that thread passes the wake-up on while work is left).
    void WakeForWork();
    // WakeForWork for a new request: nothing while a thread watches the queue.
    void WakeForRequest();
    // Wakes every thread to look at its state.
    void WakeThreads();
    void SetThreadStates(int32_t runningCount);

    // Load under m_loadLock; true when it queued new work.
    bool _Load(ILoadable* loadable, INotify* notify, int32_t parameter);
    // The load of an object that loads without data (ILoadable::LoadsWithoutData), run on the
    // calling thread under m_loadLock when the object is unloaded, on no list and every instance
    // bound to it is loaded; false (nothing done) otherwise, and the load is queued as any.
    bool _LoadInPlace(ILoadable* loadable, INotify* notify, int32_t parameter);
    // With m_loadLock held.
    bool _IsPendingLocked(ILoadable* loadable);
    bool _OnUnloadList(ILoadable* loadable) const;
    bool _OnDeleteList(ILoadable* loadable) const;
    // With m_loadLock held: the lists with each object's place kept on the object. A removal
    // from the unload list leaves a hole (null) there, so that the list keeps its order; the
    // main-thread step drops the holes.
    void _PushUnload(ILoadable* loadable);
    void _PushDelete(ILoadable* loadable);
    bool _TakeOffUnloadList(ILoadable* loadable);
    // Marks the work of a queued or loading object cancelled; false when no load is pending.
    bool _AbortPendingLoad(ILoadable* loadable);
    void _FinishWork(LoadWork* work);
    void _Destroy(ILoadable* loadable);
    bool _ShouldGiveUp(LoadWork* work);

    friend class ILoadable;

    // The queue and lists. Taken for a few instructions per request and per load by the main
    // thread and up to eight loader threads at once, so a waiter spins briefly before it sleeps
    // (a contended engine critical section would also wake every waiter at each release).
    using LoadGuard = std::lock_guard<Detail::QueueLock>;
    Detail::QueueLock m_loadLock;
    ICriticalSection m_notifyLock;
    std::deque<LoadWork*> m_loadQueue;
    // Finished work kept for the next requests (with m_loadLock), so that a request made on one
    // thread and settled on another costs no allocation.
    std::vector<LoadWork*> m_SpareWork;
    std::deque<LoadNotify> m_notifyQueue;
    std::vector<ILoadable*> m_unloadList;
    // Holes on m_unloadList left by loads that took an object off it.
    std::size_t m_UnloadHoles = 0;
    std::vector<ILoadable*> m_deleteList;
    std::atomic<int32_t> m_loadDelay{4};
    std::atomic<int32_t> m_loadsInProgress{0};
    LoaderThread m_threadInfo[kMaxThreads];
    std::atomic<bool> m_finalFlush{false};
    std::atomic<bool> m_shuttingDown{false};
    // Set from the start of shutdown: failing loads are given up at once.
    std::atomic<bool> m_Stopping{false};
    int32_t m_NumThreads = 4;
    bool m_ThreadsStarted = false;

    // Mirrors m_loadQueue.size() (changed under m_loadLock) for the waits.
    std::atomic<std::size_t> m_Queued{0};
    // Counts every queued work (changed under m_loadLock): the looking thread waits for it to
    // stand still before it takes work.
    std::atomic<uint64_t> m_Requests{0};
    // Whether a thread out of work is looking for more before it sleeps (one at a time).
    std::atomic<bool> m_Spinning{false};
    // Whether an idle thread watches the queue (see WaitForWork).
    std::atomic<bool> m_Watching{false};
    std::mutex m_WakeMutex;
    // Idle running threads wait on m_work, paused ones and the load delay on m_State.
    std::condition_variable m_Work;
    std::condition_variable m_State;
    // Running threads waiting for work, and wake-ups sent to them that no thread has taken yet;
    // changed with m_WakeMutex held, read without it by a request that needs no wake-up.
    std::atomic<int32_t> m_IdleThreads{0};
    std::atomic<int32_t> m_PendingWakes{0};

    mutable std::mutex m_ClockMutex;
    Clock m_Clock;
    int64_t m_LastUpdateUs = -1;
    std::atomic<float> m_FrameSeconds{0.0f};
    std::atomic<uint32_t> m_MaxLoadFailures{kDefaultMaxLoadFailures};
    std::atomic<int64_t> m_MaxFailureSpanUs{kDefaultMaxFailureSpanUs};
    int64_t m_ShutdownDrainUs = kDefaultShutdownDrainUs;
    CurrentInstance<ResourceLoader> m_Current{this};
};

} // namespace Keystone
