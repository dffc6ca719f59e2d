// Keystone::CurrentInstance: the process-wide instance of a manager class, reached through
// its static Get(). Kept as the class's last data member: the newest instance claims the slot
// as it is constructed and gives it up first thing as it is destroyed, unless a later
// instance has claimed it since.
#pragma once

#include <atomic>

namespace Keystone
{

template <class T>
class CurrentInstance
{
public:
    explicit CurrentInstance(T* owner) : m_Owner(owner) { Claim(); }
    ~CurrentInstance()
    {
        T* expected = m_Owner;
        s_Current.compare_exchange_strong(expected, nullptr);
    }
    CurrentInstance(const CurrentInstance&) = delete;
    CurrentInstance& operator=(const CurrentInstance&) = delete;

    // Makes the owner the current instance again.
    void Claim() { s_Current.store(m_Owner); }
    static T* Get() { return s_Current.load(); }

private:
    T* m_Owner;
    static inline std::atomic<T*> s_Current{nullptr};
};

} // namespace Keystone
