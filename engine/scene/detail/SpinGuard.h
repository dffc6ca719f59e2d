// Scope guard for the loadables' recursive spin lock.
#pragma once

#include "engine/kernel/Lock.h"

namespace Keystone::Detail
{

class SpinGuard
{
public:
    explicit SpinGuard(RecursiveSpinLock& lock) : m_Lock(lock) { m_Lock.Lock(); }
    ~SpinGuard() { m_Lock.Unlock(); }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;

private:
    RecursiveSpinLock& m_Lock;
};

} // namespace Keystone::Detail
