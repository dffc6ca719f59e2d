#pragma once

namespace Keystone::Platform
{

// Backs the process heap with huge pages where the kernel offers them to a process that asks
// (transparent huge pages "always" or "madvise"). Tens of thousands of objects an update walks
// each frame (entities, their resource instances) lie on thousands of pages: with 4 KiB pages
// every few objects cost the processor a page-table walk; 2 MiB pages take the walks away.
//
// The heap is grown at once by a step of address space, which is marked for huge pages before
// anything is written there, and it keeps what it frees rather than shrinking below it (so the
// marked space stays). False, changing nothing, when the system offers no huge pages or the heap
// is not the C library's own (a sanitizer's allocator).
bool BackHeapWithHugePages();

// Marks for huge pages what the heap grew by since the last call (a frame's growth past the
// step); nothing when it did not grow or BackHeapWithHugePages did not take. Main thread.
void AdviseHeapGrowth();

// Whether BackHeapWithHugePages took.
bool IsHeapOnHugePages();

} // namespace Keystone::Platform
