// The two process-wide locks of the plugin tree: the plugin-tree lock (typed plugin lookups)
// and the live-list lock (construction and destruction of every plugin node). Both are
// recursive. The lock type is named once here so that it can become the engine's own
// critical section without touching the users.
#pragma once

#include <mutex>

namespace Keystone
{

class KernelLock
{
public:
    void Lock() { m_Mutex.lock(); }
    void Unlock() { m_Mutex.unlock(); }
    bool TryLock() { return m_Mutex.try_lock(); }

private:
    std::recursive_mutex m_Mutex;
};

class KernelLockGuard
{
public:
    explicit KernelLockGuard(KernelLock& lock) : m_Lock(lock) { m_Lock.Lock(); }
    ~KernelLockGuard() { m_Lock.Unlock(); }
    KernelLockGuard(const KernelLockGuard&) = delete;
    KernelLockGuard& operator=(const KernelLockGuard&) = delete;

private:
    KernelLock& m_Lock;
};

// Taken by FindPlugin<T> and Plugins::Get; always before the live-list lock.
KernelLock& PluginTreeLock();
// Guards the live-object list.
KernelLock& LiveListLock();

} // namespace Keystone
