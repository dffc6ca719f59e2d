#include "engine/resources/ResourceLoader.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/kernel/Log.h"
#include "engine/resources/Resource.h"

namespace Keystone
{

namespace
{

int64_t SteadyMicroseconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Whether the list holds the object at the place the object keeps for it.
bool HoldsAt(const std::vector<ILoadable*>& list, std::size_t at, const ILoadable* loadable)
{
    return at < list.size() && list[at] == loadable;
}

// How long a loader thread that has run out of work keeps looking for more before it sleeps:
// requests come in bursts, and one found this way needs no wake-up call from the requester.
constexpr auto kIdleSpin = std::chrono::microseconds(50);
// How long no new request may come before a looking thread takes the work it found.
constexpr auto kBurstGap = std::chrono::microseconds(2);
// Pauses between two looks at the request count while waiting for a burst to end (about a
// microsecond): the gap is measured coarsely, and the requester keeps its cache line meanwhile.
constexpr int kQuietPolls = 64;
// The naps of the thread watching the queue while every thread is idle: short after work, longer
// the longer the loader stays idle. Loads wait for the load delay (milliseconds) anyway.
constexpr auto kFirstNap = std::chrono::microseconds(100);
constexpr auto kLongestNap = std::chrono::microseconds(2000);
// How long the watch lasts before the watcher sleeps until woken like the others: a game that
// stops asking for loads leaves no thread waking for nothing.
constexpr auto kWatchTime = std::chrono::milliseconds(100);
// Between two looks of a looking thread at the queue count: every look takes the count's cache
// line from the requester, whose next request then waits for it back.
inline void PollPause(int pauses = 16)
{
    for (int i = 0; i < pauses; ++i)
        Detail::PauseProcessor();
}

// Unused work records kept for later requests.
constexpr std::size_t kMaxSpareWork = 256;

} // namespace

ResourceLoader::ResourceLoader()
{
    for (int32_t i = 0; i < kMaxThreads; ++i)
    {
        m_threadInfo[i].index = i;
        m_threadInfo[i].loader = this;
    }
    m_Clock = &SteadyMicroseconds;
}

ResourceLoader::~ResourceLoader()
{
    _StopThreads();
    // Whatever is still queued is given up: nothing will run it any more.
    for (LoadWork* work : m_loadQueue)
    {
        work->loadable->m_loadableWork.store(nullptr);
        work->loadable->Release();
        delete work->notify;
        delete work;
    }
    m_loadQueue.clear();
    for (LoadNotify& entry : m_notifyQueue)
        delete entry.notify;
    m_notifyQueue.clear();
    for (LoadWork* spare : m_SpareWork)
        delete spare;
    m_SpareWork.clear();
}

void ResourceLoader::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator d(this, key);
    d.Attr("NumThreads", &ResourceLoader::m_NumThreads, 4, &ResourceLoader::SetNumThreadsCB);
}

void ResourceLoader::onCreate()
{
    SetUpdatePriority(kPriorityFileSystem);
}

void ResourceLoader::onInit()
{
    PluginNode::onInit();
    _StartThreads();
    RaiseThreadPriority(CurrentThreadId());
    m_finalFlush.store(false);
    m_shuttingDown.store(false);
    m_Stopping.store(false);
    SetNumThreads(static_cast<int32_t>(2 * ProcessorCount()), this);
}

// ---------------------------------------------------------------------------------------
// Threads

void ResourceLoader::_StartThreads()
{
    if (m_ThreadsStarted)
        return;
    m_ThreadsStarted = true;
    const uint32_t processors = ProcessorCount();
    for (LoaderThread& info : m_threadInfo)
    {
        info.state.store(THREAD_RUNNING);
        info.thread = StartThread(&ResourceLoader::ThreadMain, &info);
        if (info.thread == nullptr)
        {
            KS_LOG(ERROR, Keystone::ResourceLoader::onInit, 96, "cannot start loader thread %i",
                   static_cast<int>(info.index));
            info.state.store(THREAD_STOPPED);
            continue;
        }
        // Hints only: the system may refuse them and the loader works all the same.
        RaiseThreadPriority(info.thread);
        SetIdealProcessor(info.thread, static_cast<uint32_t>(info.index) % processors);
    }
}

void ResourceLoader::_StopThreads()
{
    {
        LoadGuard guard(m_loadLock);
        for (LoaderThread& info : m_threadInfo)
        {
            if (info.state.load() != THREAD_STOPPED)
                info.state.store(THREAD_STOP);
        }
    }
    WakeThreads();
    for (LoaderThread& info : m_threadInfo)
    {
        if (info.thread == nullptr)
            continue;
        info.thread->Join();
        CloseSystemHandle(info.thread);
        info.thread = nullptr;
        info.state.store(THREAD_STOPPED);
    }
    m_ThreadsStarted = false;
}

uint32_t ResourceLoader::ThreadMain(void* argument)
{
    auto* info = static_cast<LoaderThread*>(argument);
    info->loader->RunThread(*info);
    return 0;
}

void ResourceLoader::RunThread(LoaderThread& info)
{
    // Whether the thread has waited for the requests to pause since it last took work.
    bool settled = false;
    for (;;)
    {
        const int32_t state = info.state.load();
        if (state == THREAD_STOP)
            break;
        if (state == THREAD_PAUSED)
        {
            WaitWhilePaused(info);
            settled = false;
            continue;
        }
        if (m_Queued.load() == 0)
        {
            settled = SpinForWork(info);
            if (!settled && WaitForWork(info))
            {
                LookAfterWake(info);
                settled = true;
            }
            continue;
        }
        // However the thread came to the work, it lets a burst of requests end before it takes
        // any: taking work during one makes the requester wait for the lock at every request.
        if (!settled)
            WaitForQuiet(info, std::chrono::steady_clock::now() + kIdleSpin);
        settled = false;
        const int32_t delay = m_loadDelay.load();
        if (delay > 0)
            WaitLoadDelay(info, static_cast<uint32_t>(delay));
        _RunLoads(info.index, true);
    }
    info.state.store(THREAD_STOPPED);
}

void ResourceLoader::WaitWhilePaused(LoaderThread& info)
{
    std::unique_lock<std::mutex> guard(m_WakeMutex);
    m_State.wait(guard, [&] { return info.state.load() != THREAD_PAUSED; });
}

bool ResourceLoader::SpinForWork(LoaderThread& info)
{
    // One thread looks at a time; the others sleep (several would all run for the same work).
    bool expected = false;
    if (!m_Spinning.compare_exchange_strong(expected, true))
        return false;
    bool found = false;
    const auto until = std::chrono::steady_clock::now() + kIdleSpin;
    do
    {
        for (int i = 0; i < 16 && !found; ++i)
        {
            PollPause();
            found = m_Queued.load(std::memory_order_relaxed) > 0 ||
                    info.state.load(std::memory_order_relaxed) != THREAD_RUNNING;
        }
        if (!found)
        {
            // Other threads (the requester among them) may need this processor more.
            std::this_thread::yield();
        }
    } while (!found && std::chrono::steady_clock::now() < until);
    if (found)
        WaitForQuiet(info, until);
    StopLooking(info);
    return found;
}

void ResourceLoader::WaitForQuiet(LoaderThread& info, std::chrono::steady_clock::time_point until)
{
    // Requests come in bursts: the work is taken once the requester has stopped adding to it
    // for a moment, so that the two do not take turns at the queue's lock for every request.
    // Only new requests count: threads taking work meanwhile do not make the queue look busy.
    for (uint64_t requests = ~uint64_t{0};
         requests != m_Requests.load() && std::chrono::steady_clock::now() < until;)
    {
        requests = m_Requests.load();
        const auto quiet = std::chrono::steady_clock::now() + kBurstGap;
        while (m_Requests.load(std::memory_order_relaxed) == requests &&
               info.state.load(std::memory_order_relaxed) == THREAD_RUNNING &&
               std::chrono::steady_clock::now() < quiet)
        {
            PollPause(kQuietPolls);
        }
    }
}

void ResourceLoader::StopLooking(LoaderThread& info)
{
    m_Spinning.store(false);
    // Requests made while this thread looked woke nobody: a thread paused meanwhile passes
    // the work on.
    if (info.state.load() != THREAD_RUNNING && m_Queued.load() > 0)
        WakeForWork();
}

void ResourceLoader::LookAfterWake(LoaderThread& info)
{
    // The wake-up came with the first request of a burst, most likely: this thread becomes the
    // looking one (so that further requests wake nobody) and lets the burst end first. Without
    // the look, the requester would wake a thread per request into its lock while it queues.
    WaitForQuiet(info, std::chrono::steady_clock::now() + kIdleSpin);
    StopLooking(info);
}

bool ResourceLoader::WaitForWork(LoaderThread& info)
{
    std::unique_lock<std::mutex> guard(m_WakeMutex);
    // Work queued after the look at the queue is seen here: the queue count changes before the
    // producer looks at the idle count, and this thread is counted before it looks again.
    ++m_IdleThreads;
    auto isReady = [&]
    { return m_PendingWakes > 0 || m_Queued.load() > 0 || info.state.load() != THREAD_RUNNING; };
    // One idle thread watches: it looks at the queue after naps of growing length, and while it
    // does a request wakes nobody (a wake-up is a system call that costs the requester more than
    // a whole burst of requests). The others sleep until they are woken.
    bool watching = !m_Watching.load() && info.state.load() == THREAD_RUNNING;
    bool ready = false;
    if (watching)
    {
        m_Watching.store(true);
        const auto watchEnd = std::chrono::steady_clock::now() + kWatchTime;
        auto nap = kFirstNap;
        while (!(ready = m_Work.wait_for(guard, nap, isReady)) && std::chrono::steady_clock::now() < watchEnd)
            nap = std::min(nap * 2, kLongestNap);
        if (!ready)
        {
            // The watch ends: cleared before the last look at the queue, so that a request
            // either sees no watcher (and wakes a thread) or is seen in that look.
            m_Watching.store(false);
            watching = false;
        }
    }
    if (!ready)
        m_Work.wait(guard, isReady);
    --m_IdleThreads;
    // A thread woken for work, or the watcher finding some, becomes the looking thread if none
    // is: marked looking before the wake-up is taken or the watch ends, a requester that sees
    // neither sees the looking thread, and wakes nobody.
    const bool woken = m_PendingWakes > 0;
    bool looking = false;
    if ((woken || (watching && m_Queued.load() > 0)) && info.state.load() == THREAD_RUNNING)
    {
        bool expected = false;
        looking = m_Spinning.compare_exchange_strong(expected, true);
    }
    if (woken)
        --m_PendingWakes;
    if (watching)
        m_Watching.store(false);
    guard.unlock();
    // A wake-up taken by a thread paused meanwhile goes on to a running one.
    if (info.state.load() != THREAD_RUNNING && m_Queued.load() > 0)
        WakeForWork();
    return looking;
}

void ResourceLoader::WaitLoadDelay(LoaderThread& info, uint32_t milliseconds)
{
    std::unique_lock<std::mutex> guard(m_WakeMutex);
    m_State.wait_for(guard, std::chrono::milliseconds(milliseconds),
                     [&] { return info.state.load() != THREAD_RUNNING; });
}

void ResourceLoader::WakeForRequest()
{
    // While a thread watches the queue it finds the request on its own.
    if (!m_Watching.load())
        WakeForWork();
}

void ResourceLoader::WakeForWork()
{
    // Most requests need no wake-up: no thread sleeps idle (they are busy), one is on its way,
    // or one is still looking for work (it takes this work and wakes others for more). Work is
    // counted in m_Queued before this look, and a thread counts itself idle, or stops looking,
    // before its last look at m_Queued, so one of the two sees the other.
    if (m_IdleThreads.load() == 0 || m_PendingWakes.load() > 0 || m_Spinning.load())
        return;
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(m_WakeMutex);
        // One wake-up in flight at a time: the woken thread wakes the next one itself while
        // work is left (see _RunLoads), so a burst of requests costs the caller one wake-up.
        if (m_IdleThreads > 0 && m_PendingWakes == 0 && !m_Spinning.load())
        {
            ++m_PendingWakes;
            wake = true;
        }
    }
    if (wake)
        m_Work.notify_one();
}

void ResourceLoader::WakeThreads()
{
    {
        // Taken so that a thread between its look at its state and its wait sees the change.
        std::lock_guard<std::mutex> guard(m_WakeMutex);
    }
    m_Work.notify_all();
    m_State.notify_all();
}

void ResourceLoader::SetThreadStates(int32_t runningCount)
{
    {
        LoadGuard guard(m_loadLock);
        for (LoaderThread& info : m_threadInfo)
        {
            const int32_t state = info.state.load();
            if (state == THREAD_STOP || state == THREAD_STOPPED)
                continue;
            info.state.store(info.index < runningCount ? THREAD_RUNNING : THREAD_PAUSED);
        }
    }
    WakeThreads();
}

void ResourceLoader::SetNumThreads(int32_t count, ResourceLoader* loader)
{
    if (loader == nullptr)
        return;
    loader->SetNumThreadsCB(SValue::FromInt(count), 0);
}

void ResourceLoader::SetNumThreadsCB(const SValue& value, uint32_t index)
{
    m_NumThreads = std::clamp(value.ToInt(), 0, kMaxThreads);
    SetThreadStates(m_NumThreads);
}

void ResourceLoader::PauseThreads()
{
    SetThreadStates(0);
    SleepMilliseconds(10);
}

void ResourceLoader::ResumeThreads()
{
    SetThreadStates(kMaxThreads);
}

int32_t ResourceLoader::GetThreadState(int32_t index) const
{
    if (index < 0 || index >= kMaxThreads)
        return THREAD_STOPPED;
    return m_threadInfo[index].state.load();
}

int32_t ResourceLoader::GetStartedThreadCount() const
{
    int32_t count = 0;
    for (const LoaderThread& info : m_threadInfo)
        count += info.thread != nullptr ? 1 : 0;
    return count;
}

// ---------------------------------------------------------------------------------------
// Clock and limits

void ResourceLoader::SetClock(Clock clock)
{
    std::lock_guard<std::mutex> guard(m_ClockMutex);
    m_Clock = clock ? std::move(clock) : Clock(&SteadyMicroseconds);
    m_LastUpdateUs = -1;
}

int64_t ResourceLoader::Now() const
{
    std::lock_guard<std::mutex> guard(m_ClockMutex);
    return m_Clock();
}

void ResourceLoader::SetFailureLimits(uint32_t maxFailures, int64_t maxSpanUs)
{
    m_MaxLoadFailures.store(maxFailures);
    m_MaxFailureSpanUs.store(maxSpanUs);
}

// ---------------------------------------------------------------------------------------
// Queue

void ResourceLoader::Enqueue(LoadWork* work)
{
    ILoadable* loadable = work->loadable;
    loadable->m_loadableWork.store(work);
    loadable->_SetState(ILoadable::LS_QUEUED);
    m_loadQueue.push_back(work);
    m_Queued.store(m_loadQueue.size());
    m_Requests.store(m_Requests.load(std::memory_order_relaxed) + 1);
}

std::size_t ResourceLoader::GetQueuedCount()
{
    LoadGuard guard(m_loadLock);
    return m_loadQueue.size();
}

std::size_t ResourceLoader::GetUnloadListSize()
{
    LoadGuard guard(m_loadLock);
    return m_unloadList.size() - m_UnloadHoles;
}

std::size_t ResourceLoader::GetDeleteListSize()
{
    LoadGuard guard(m_loadLock);
    return m_deleteList.size();
}

bool ResourceLoader::_OnUnloadList(ILoadable* loadable) const
{
    return HoldsAt(m_unloadList, loadable->m_UnloadListAt, loadable);
}

bool ResourceLoader::_OnDeleteList(ILoadable* loadable) const
{
    return HoldsAt(m_deleteList, loadable->m_DeleteListAt, loadable);
}

void ResourceLoader::_PushUnload(ILoadable* loadable)
{
    loadable->m_UnloadListAt = m_unloadList.size();
    m_unloadList.push_back(loadable);
}

void ResourceLoader::_PushDelete(ILoadable* loadable)
{
    loadable->m_DeleteListAt = m_deleteList.size();
    m_deleteList.push_back(loadable);
}

bool ResourceLoader::_TakeOffUnloadList(ILoadable* loadable)
{
    if (!_OnUnloadList(loadable))
        return false;
    m_unloadList[loadable->m_UnloadListAt] = nullptr;
    loadable->m_UnloadListAt = ILoadable::kNotListed;
    ++m_UnloadHoles;
    return true;
}

void ResourceLoader::Load(ILoadable* loadable, INotify* notify, int32_t parameter)
{
    if (loadable == nullptr)
    {
        delete notify;
        return;
    }
    if (loadable->GetLoadingState() == ILoadable::LS_LOADED)
    {
        delete notify;
        return;
    }
    if (loadable->LoadsWithoutData() && _LoadInPlace(loadable, notify, parameter))
        return;
    // The thread is woken once the lock is released, so that it does not wake into it.
    if (_Load(loadable, notify, parameter))
        WakeForRequest();
}

bool ResourceLoader::_LoadInPlace(ILoadable* loadable, INotify* notify, int32_t parameter)
{
    // From the start of shutdown every load goes the queue's way, which gives it up.
    if (m_Stopping.load())
        return false;
    LoadGuard guard(m_loadLock);
    // Held throughout: another request for the object waits for the state this one leaves, as
    // it would find a queued load's work.
    if (loadable->GetLoadingState() != ILoadable::LS_NONE || _OnUnloadList(loadable) ||
        _OnDeleteList(loadable) || !loadable->_ChildrenLoaded())
        return false;
    loadable->m_LoadFailed.store(false);
    loadable->_SetState(ILoadable::LS_LOADING);
    if (!loadable->onLoad())
    {
        // Not the object it said it was: the queue's retries take it from here.
        loadable->_SetState(ILoadable::LS_NONE);
        return false;
    }
    if (notify != nullptr)
    {
        // Told from the main-thread step, as after a loader thread's load.
        ScopedLock notifyGuard(m_notifyLock);
        m_notifyQueue.push_back(LoadNotify{notify, parameter});
    }
    return true;
}

bool ResourceLoader::_Load(ILoadable* loadable, INotify* notify, int32_t parameter)
{
    LoadGuard guard(m_loadLock);
    const ILoadable::LoadingState state = loadable->GetLoadingState();
    if (state == ILoadable::LS_LOADED || state == ILoadable::LS_QUEUED || state == ILoadable::LS_LOADING)
    {
        LoadWork* work = loadable->m_loadableWork.load();
        if (work != nullptr)
        {
            // A cancelled load goes ahead after all; the latest notification replaces the last.
            work->aborted = false;
            if (notify != nullptr && notify != work->notify)
            {
                delete work->notify;
                work->notify = notify;
                work->parameter = parameter;
            }
        }
        else
        {
            delete notify;
            if (state != ILoadable::LS_LOADED)
            {
                KS_LOG(ERROR, Keystone::ResourceLoader::Load, 212, "%s", "res->m_loadableWork == NULL");
                loadable->m_loadingState.exchange(ILoadable::LS_NONE);
            }
        }
        return false;
    }

    if (_TakeOffUnloadList(loadable))
    {
        loadable->_RestorePreviousState();
        loadable->Release();
    }
    if (_OnDeleteList(loadable))
    {
        // An instance its owner has let go in the moment the owner's load (on a loader thread)
        // bound it and asked for its load: the request came from the binding, not from a holder
        // of a deleted object, and there is nothing left to load it for.
        if ((loadable->GetKindFlags() & KIND_INSTANCE) != 0 && loadable->GetOwner() == nullptr &&
            static_cast<ResourceInstance*>(loadable)->IsDiscarded())
        {
            delete notify;
            return false;
        }
        KS_LOG(ERROR, Keystone::ResourceLoader::Load, 229, "%s", "Trying to load a deleted resource");
        delete notify;
        return false;
    }
    if (loadable->GetLoadingState() == ILoadable::LS_LOADED)
    {
        delete notify;
        return false;
    }
    loadable->AddRef();
    loadable->m_LoadFailed.store(false);
    LoadWork* work = nullptr;
    if (m_SpareWork.empty())
    {
        work = new LoadWork();
    }
    else
    {
        work = m_SpareWork.back();
        m_SpareWork.pop_back();
        *work = LoadWork();
    }
    work->loadable = loadable;
    work->notify = notify;
    work->parameter = parameter;
    Enqueue(work);
    return true;
}

void ResourceLoader::Unload(ILoadable* loadable)
{
    if (loadable == nullptr)
        return;
    LoadGuard guard(m_loadLock);
    if (_AbortPendingLoad(loadable))
        return;
    if (_OnUnloadList(loadable))
        return;
    if (_OnDeleteList(loadable))
    {
        KS_LOG(INFO, Keystone::ResourceLoader::Unload, 262, "Resource %s (%s) already in DeleteList",
               loadable->GetName().c_str(), loadable->GetTypeName().c_str());
        return;
    }
    loadable->AddRef();
    loadable->_SetState(ILoadable::LS_UNLOAD_QUEUED);
    _PushUnload(loadable);
}

void ResourceLoader::Delete(ILoadable* loadable)
{
    if (loadable == nullptr)
        return;
    LoadGuard guard(m_loadLock);
    loadable->RequestUnload();
    if (loadable->GetLoadingState() == ILoadable::LS_QUEUED)
    {
        if (LoadWork* work = loadable->m_loadableWork.load())
            work->aborted = true;
    }
    if (!_OnDeleteList(loadable))
    {
        loadable->AddRef();
        _PushDelete(loadable);
    }
}

void ResourceLoader::CancelLoad(ILoadable* loadable)
{
    if (loadable == nullptr)
        return;
    LoadGuard guard(m_loadLock);
    _AbortPendingLoad(loadable);
}

bool ResourceLoader::_AbortPendingLoad(ILoadable* loadable)
{
    const ILoadable::LoadingState state = loadable->GetLoadingState();
    if (state != ILoadable::LS_QUEUED && state != ILoadable::LS_LOADING)
        return false;
    if (LoadWork* work = loadable->m_loadableWork.load())
        work->aborted = true;
    return true;
}

bool ResourceLoader::IsPending(ILoadable* loadable)
{
    const ILoadable::LoadingState state = loadable->GetLoadingState();
    if (state == ILoadable::LS_QUEUED || state == ILoadable::LS_LOADING)
        return true;
    LoadGuard guard(m_loadLock);
    return _OnUnloadList(loadable) || _OnDeleteList(loadable);
}

bool ResourceLoader::IsDeleting(ILoadable* loadable)
{
    if (loadable == nullptr)
        return false;
    LoadGuard guard(m_loadLock);
    return _OnDeleteList(loadable);
}

bool ResourceLoader::_IsPendingLocked(ILoadable* loadable)
{
    const ILoadable::LoadingState state = loadable->GetLoadingState();
    if (state == ILoadable::LS_QUEUED || state == ILoadable::LS_LOADING)
        return true;
    return _OnUnloadList(loadable) || _OnDeleteList(loadable);
}

// ---------------------------------------------------------------------------------------
// One load

bool ResourceLoader::_ShouldGiveUp(LoadWork* work)
{
    const int64_t now = Now();
    if (work->failures == 0)
        work->firstFailureUs = now;
    ++work->failures;
    if (m_Stopping.load())
        return true;
    return work->failures >= m_MaxLoadFailures.load() &&
           now - work->firstFailureUs >= m_MaxFailureSpanUs.load();
}

void ResourceLoader::_FinishWork(LoadWork* work)
{
    // Called with m_loadLock held, so that the reference is dropped before the main thread can
    // see the object idle and destroy it: the last reference never goes on a loader thread.
    ILoadable* loadable = work->loadable;
    loadable->Release();
    loadable->m_loadableWork.store(nullptr);
    delete work->notify;
    if (m_SpareWork.size() < kMaxSpareWork)
    {
        // Cleared when it is used again, on the requesting thread, which then writes the record
        // while it is in its own cache.
        m_SpareWork.push_back(work);
    }
    else
    {
        delete work;
    }
}

bool ResourceLoader::_TakeWorkLocked(int32_t threadIndex, Taken& taken)
{
    if (m_loadQueue.empty() || (threadIndex >= 0 && threadIndex < kMaxThreads &&
                                m_threadInfo[threadIndex].state.load() != THREAD_RUNNING))
        return false;
    LoadWork* work = m_loadQueue.front();
    m_loadQueue.pop_front();
    m_Queued.store(m_loadQueue.size());
    taken.moreWork = !m_loadQueue.empty();
    taken.requests = m_Requests.load();
    m_loadsInProgress.fetch_add(1);
    ILoadable* loadable = work->loadable;
    if (!work->aborted && loadable->GetLoadingState() == ILoadable::LS_QUEUED)
    {
        loadable->_SetState(ILoadable::LS_LOADING);
        taken.work = work;
    }
    else
    {
        loadable->_SetState(ILoadable::LS_NONE);
        loadable->onLoadAborted();
        _FinishWork(work);
        taken.work = nullptr;
        m_loadsInProgress.fetch_sub(1);
    }
    return true;
}

bool ResourceLoader::_FinishLoadLocked(LoadWork* work, bool loaded)
{
    ILoadable* loadable = work->loadable;
    bool retry = false;
    if (!loaded && !work->aborted)
    {
        retry = !_ShouldGiveUp(work);
        if (retry)
        {
            Enqueue(work);
        }
        else
        {
            // Reported and marked before the state changes: a waiter returns on LS_NONE.
            KS_LOG(ERROR, Keystone::ResourceLoader::LoadThread, 402,
                   "Giving up loading %s (%s) after %u attempts", loadable->GetName().c_str(),
                   loadable->GetTypeName().c_str(), static_cast<unsigned>(work->failures));
            loadable->m_LoadFailed.store(true);
            loadable->_SetState(ILoadable::LS_NONE);
            loadable->onLoadAborted();
        }
    }
    else if (!loaded)
    {
        loadable->_SetState(ILoadable::LS_NONE);
        loadable->onLoadAborted();
    }
    else if (work->aborted)
    {
        loadable->RequestUnload();
    }
    else if (work->notify != nullptr)
    {
        ScopedLock notifyGuard(m_notifyLock);
        m_notifyQueue.push_back(LoadNotify{work->notify, work->parameter});
        work->notify = nullptr;
    }
    if (!retry)
        _FinishWork(work);
    m_loadsInProgress.fetch_sub(1);
    return retry;
}

bool ResourceLoader::_RunOneLoad(int32_t threadIndex)
{
    return _RunLoads(threadIndex, false);
}

bool ResourceLoader::_RunLoads(int32_t threadIndex, bool chain)
{
    Taken taken;
    {
        LoadGuard guard(m_loadLock);
        if (!_TakeWorkLocked(threadIndex, taken))
            return false;
    }
    for (;;)
    {
        // Work left behind this one: another idle thread takes it while this one loads.
        if (taken.moreWork && threadIndex >= 0)
            WakeForWork();
        if (taken.work == nullptr)
            return true;
        LoadWork* work = taken.work;
        const bool loaded = work->loadable->onLoad();
        bool retry = false;
        bool next = false;
        {
            // The next work is taken in the same hold of the lock that finishes this one: a
            // thread draining a queue of quick loads takes the lock once per load. A retried
            // load, a load delay or a change of the thread's state sends it back to its loop, and
            // so do requests made since the last take: the thread lets their burst end first.
            LoadGuard guard(m_loadLock);
            retry = _FinishLoadLocked(work, loaded);
            next = chain && !retry && m_loadDelay.load() <= 0 && m_Requests.load() == taken.requests &&
                   _TakeWorkLocked(threadIndex, taken);
        }
        if (retry)
            WakeForWork();
        if (!next)
            return true;
    }
}

// ---------------------------------------------------------------------------------------
// Main-thread step

void ResourceLoader::_Destroy(ILoadable* loadable)
{
    if (loadable->GetLoadingState() != ILoadable::LS_NONE)
        loadable->onUnload();
    // Every spawned effect and instance ends here: a line nobody prints is not formatted (the
    // recent-lines ring would hold nothing but these anyway).
    if (IsLogEnabled(kLogDetail))
        KS_LOG(DETAIL, Keystone::ResourceLoader::Update, 446, "Deleting %s", loadable->GetName().c_str());
    loadable->onDelete();
    loadable->Release();
    loadable->PluginNode::Delete();
}

void ResourceLoader::Update()
{
    const int64_t start = Now();
    {
        std::lock_guard<std::mutex> guard(m_ClockMutex);
        if (m_LastUpdateUs >= 0 && start >= m_LastUpdateUs)
            m_FrameSeconds.store(static_cast<float>(static_cast<double>(start - m_LastUpdateUs) * 1e-6));
        m_LastUpdateUs = start;
    }
    const bool shutdown = m_shuttingDown.load();
    const bool finalFlush = m_finalFlush.load();
    auto overBudget = [&] { return !shutdown && !finalFlush && Now() - start >= kFrameBudgetUs; };

    // Notifications run without any loader lock held.
    std::deque<LoadNotify> notifications;
    {
        ScopedLock guard(m_notifyLock);
        notifications.swap(m_notifyQueue);
    }
    for (LoadNotify& entry : notifications)
    {
        entry.notify->Notify(entry.parameter);
        delete entry.notify;
    }

    LoadGuard guard(m_loadLock);
    std::vector<ILoadable*> unloads;
    unloads.swap(m_unloadList);
    m_UnloadHoles = 0;
    for (ILoadable* loadable : unloads)
    {
        if (loadable == nullptr)
            continue; // taken off by a load
        if (!(loadable->_ChildrenIdle(0) && loadable->IsIdle() &&
              loadable->GetLoadingState() == ILoadable::LS_UNLOAD_QUEUED) ||
            overBudget())
        {
            _PushUnload(loadable);
            continue;
        }
        loadable->m_UnloadListAt = ILoadable::kNotListed;
        if (IsLogEnabled(kLogDetail))
            KS_LOG(DETAIL, Keystone::ResourceLoader::Update, 489, "Unloading %s", loadable->GetName().c_str());
        loadable->onUnload();
        if (loadable->m_reloadPending.load() && !shutdown)
            Load(loadable, nullptr, 0);
        loadable->Release();
    }

    std::vector<ILoadable*> deletions;
    deletions.swap(m_deleteList);
    for (ILoadable* loadable : deletions)
    {
        if (finalFlush)
        {
            _Destroy(loadable);
            continue;
        }
        if (_OnUnloadList(loadable))
        {
            _PushDelete(loadable);
            continue;
        }
        const bool ready = loadable->CanDelete() && loadable->_ChildrenIdle(0) &&
                           loadable->GetLoadingState() != ILoadable::LS_LOADING;
        if (ready)
        {
            if (overBudget())
                _PushDelete(loadable);
            else
                _Destroy(loadable);
            continue;
        }
        // Not deletable yet (a load in flight, instances still bound or in use). During shutdown
        // it goes once nothing is queued or loading any more; otherwise it waits.
        if (shutdown && m_loadQueue.empty() && loadable->IsIdle() &&
            loadable->GetLoadingState() != ILoadable::LS_LOADING)
            _Destroy(loadable);
        else
            _PushDelete(loadable);
    }
}

// ---------------------------------------------------------------------------------------
// Shutdown

void ResourceLoader::onPreUninit()
{
    // From here on a failing load is given up at once instead of being retried.
    m_Stopping.store(true);
    const int64_t deadline = Now() + m_ShutdownDrainUs;
    if (m_ThreadsStarted)
        ResumeThreads();
    while (GetQueuedCount() > 0 && Now() < deadline && m_ThreadsStarted)
        SleepMilliseconds(10);
    {
        // Loads still queued after the deadline are cancelled: the threads drop them unrun.
        LoadGuard guard(m_loadLock);
        for (LoadWork* work : m_loadQueue)
            work->aborted = true;
    }
    KS_LOG(INFO, Keystone::ResourceLoader::onPreUninit, 548, "%s", "Waiting for loading threads");
    _StopThreads();
}

void ResourceLoader::onAllPluginsUninit()
{
    std::deque<LoadWork*> queued;
    {
        LoadGuard guard(m_loadLock);
        queued.swap(m_loadQueue);
        m_Queued.store(0);
    }
    for (LoadWork* work : queued)
    {
        ILoadable* loadable = work->loadable;
        loadable->m_loadableWork.store(nullptr);
        loadable->m_loadingState.exchange(ILoadable::LS_NONE);
        loadable->Delete();
        loadable->Release();
        delete work->notify;
        delete work;
    }
    m_shuttingDown.store(true);
    for (int i = 0; i < 100 && GetDeleteListSize() > 0; ++i)
        Update();
    const std::size_t left = GetDeleteListSize();
    if (left > 0)
    {
        KS_LOG(INFO, Keystone::ResourceLoader::onAllPluginsUninit, 575, "Leaks detected: %i",
               static_cast<int>(left));
    }
    m_finalFlush.store(true);
    Update();
}

} // namespace Keystone
