// A scope guard for a lock that is only tried (within a time limit), never waited for.
#pragma once

#include <cstdint>

namespace Keystone::Detail
{

template <class Lock>
class TryLockGuard
{
public:
    TryLockGuard(Lock& lock, uint32_t milliseconds) : m_lock(lock), m_owned(lock.TryLock(milliseconds)) {}
    ~TryLockGuard()
    {
        if (m_owned)
            m_lock.Unlock();
    }
    TryLockGuard(const TryLockGuard&) = delete;
    TryLockGuard& operator=(const TryLockGuard&) = delete;

    bool Owns() const { return m_owned; }

private:
    Lock& m_lock;
    bool m_owned;
};

} // namespace Keystone::Detail
