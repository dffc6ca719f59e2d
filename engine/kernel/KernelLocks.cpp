#include "engine/kernel/KernelLocks.h"

namespace Keystone
{

// Never destroyed: nodes may be released by static destructors at process exit.
KernelLock& PluginTreeLock()
{
    static KernelLock* lock = new KernelLock();
    return *lock;
}

KernelLock& LiveListLock()
{
    static KernelLock* lock = new KernelLock();
    return *lock;
}

} // namespace Keystone
