// The two process-wide locks of the plugin tree: the plugin-tree lock (typed plugin lookups)
// and the live-list lock (construction and destruction of every plugin node). Both are
// recursive engine critical sections (Keystone::ICriticalSection).
#pragma once

#include "engine/kernel/Lock.h"

namespace Keystone
{

using KernelLock = ICriticalSection;
using KernelLockGuard = ScopedLock;

// Taken by FindPlugin<T> and Plugins::Get; always before the live-list lock.
KernelLock& PluginTreeLock();
// Guards the live-object list.
KernelLock& LiveListLock();

} // namespace Keystone
