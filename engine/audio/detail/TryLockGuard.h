// A scope guard for a lock that is only tried (within a time limit), never waited for.
#pragma once

#include <cstdint>

namespace Keystone::Detail
{

template <class Lock>
class TryLockGuard
{
public:
    TryLockGuard(Lock& lock, uint32_t milliseconds) : m_Lock(lock), m_Owned(lock.TryLock(milliseconds)) {}
    ~TryLockGuard()
    {
        if (m_Owned)
            m_Lock.Unlock();
    }
    TryLockGuard(const TryLockGuard&) = delete;
    TryLockGuard& operator=(const TryLockGuard&) = delete;

    bool Owns() const { return m_Owned; }

private:
    Lock& m_Lock;
    bool m_Owned;
};

} // namespace Keystone::Detail
