#include "platform/memory/HugePages.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace Keystone::Platform
{

namespace
{

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// The address space the heap grows by at once: the whole of a small level's objects.
constexpr int kGrowthStep = 64 << 20;
// The largest block taken from the heap rather than mapped apart: the C library's ceiling.
constexpr int kLargestHeapBlock = 32 << 20;

bool g_Taken = false;
std::uintptr_t g_AdvisedTo = 0;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kOwnAllocator = false;
#else
constexpr bool kOwnAllocator = true;
#endif
#else
constexpr bool kOwnAllocator = true;
#endif

// "always [madvise] never": the bracketed word is the mode in force.
bool KernelOffersHugePages()
{
    std::FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
    if (file == nullptr)
        return false;
    char text[128] = {};
    const std::size_t read = std::fread(text, 1, sizeof(text) - 1, file);
    std::fclose(file);
    text[read] = '\0';
    return std::strstr(text, "[always]") != nullptr || std::strstr(text, "[madvise]") != nullptr;
}

std::uintptr_t Break()
{
    return reinterpret_cast<std::uintptr_t>(::sbrk(0));
}

// Takes the pages of [start, to) in, from the top down, on a thread of its own: a first write
// to a huge page clears 2 MiB, and where the kernel's free memory is fragmented it first gathers
// them (a whole step took a second on such a machine), which would otherwise come in the middle
// of some frame or hold up the start. The heap fills from the bottom meanwhile, each object's
// first write taking its own page in; the two meet. The range may hold live objects: the kernel
// takes the pages in without writing anything in them, and stops at a part no longer mapped (a
// kernel without the call leaves the pages to first use).
void TakeInBehind(std::uintptr_t start, std::uintptr_t to)
{
#ifdef MADV_POPULATE_WRITE
    try
    {
        std::thread(
            [start, to]
            {
                for (std::uintptr_t top = to; top > start;)
                {
                    const std::uintptr_t low = top - start > kHugePage ? ((top - 1) & ~(kHugePage - 1)) : start;
                    if (::madvise(reinterpret_cast<void*>(low), top - low, MADV_POPULATE_WRITE) != 0)
                        return;
                    top = low;
                }
            })
            .detach();
    }
    catch (const std::system_error&)
    {
        // No thread to spare: the pages come in at first use.
    }
#else
    (void)start;
    (void)to;
#endif
}

// Marks [from, to) for huge pages, from the first huge page boundary at or after `from`, and
// has the pages taken in behind the caller.
void Advise(std::uintptr_t from, std::uintptr_t to)
{
    const std::uintptr_t start = (from + kHugePage - 1) & ~(kHugePage - 1);
    if (to <= start)
        return;
    if (::madvise(reinterpret_cast<void*>(start), to - start, MADV_HUGEPAGE) != 0)
        return;
    TakeInBehind(start, to);
}

} // namespace

bool BackHeapWithHugePages()
{
    if (g_Taken)
        return true;
    if (!kOwnAllocator || !KernelOffersHugePages())
        return false;
    // The heap grows a step at a time and never gives back the space below a step: freed
    // memory stays in the marked space for the next objects. Setting these ends the C library's
    // own raising of the size from which blocks are mapped apart (which would otherwise stay at
    // 128 KiB, and a buffer made and freed every frame would be mapped and unmapped every
    // frame): blocks up to that raise's own ceiling come from the heap.
    if (::mallopt(M_TOP_PAD, kGrowthStep) == 0 || ::mallopt(M_TRIM_THRESHOLD, 2 * kGrowthStep) == 0 ||
        ::mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock) == 0)
        return false;
    const std::uintptr_t before = Break();
    // Blocks under the size the allocator maps on its own come from the heap: taken until the
    // heap grows (by the step), then given back.
    std::vector<void*> blocks;
    blocks.reserve(64);
    while (Break() == before && blocks.size() < 64)
    {
        void* block = std::malloc(64 << 10);
        if (block == nullptr)
            break;
        blocks.push_back(block);
    }
    const std::uintptr_t after = Break();
    for (void* block : blocks)
        std::free(block);
    if (after <= before)
        return false;
    Advise(before, after);
    g_AdvisedTo = after;
    g_Taken = true;
    return true;
}

void AdviseHeapGrowth()
{
    if (!g_Taken)
        return;
    const std::uintptr_t now = Break();
    if (now <= g_AdvisedTo)
        return;
    Advise(g_AdvisedTo, now);
    g_AdvisedTo = now;
}

bool IsHeapOnHugePages()
{
    return g_Taken;
}

} // namespace Keystone::Platform
