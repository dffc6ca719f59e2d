#include "platform/memory/HugePages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// The flags of the mapping of /proc/self/smaps that holds `address` ("VmFlags: rd wr ... hg"),
// or empty when none does.
std::string FlagsOfMappingAt(const void* address)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line))
    {
        std::uintptr_t from = 0;
        std::uintptr_t to = 0;
        char dash = 0;
        std::istringstream range(line);
        if (line.find(':') > line.find('-') && range >> std::hex >> from >> dash >> to && dash == '-')
        {
            inside = from <= at && at < to;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return line;
    }
    return {};
}

bool KernelOffersHugePages()
{
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(mode, text);
    return text.find("[always]") != std::string::npos || text.find("[madvise]") != std::string::npos;
}

TEST(HugePagesTest, TheHeapGrownForTheEngineIsMarkedForHugePagesAndKeepsItsMark)
{
    const bool taken = Keystone::Platform::BackHeapWithHugePages();
    EXPECT_EQ(Keystone::Platform::IsHeapOnHugePages(), taken);
    EXPECT_EQ(Keystone::Platform::BackHeapWithHugePages(), taken) << "a second call answers as the first";
    if (!taken)
    {
        // A sanitizer's allocator, or a system without them: nothing to mark, and the frames'
        // calls change nothing.
        Keystone::Platform::AdviseHeapGrowth();
        EXPECT_FALSE(Keystone::Platform::IsHeapOnHugePages());
        GTEST_SKIP() << (KernelOffersHugePages() ? "the heap is not the C library's (a sanitized build)"
                                                 : "the kernel offers no huge pages");
    }
    // The heap's top, where the next objects go, lies in the marked space.
    const auto top = [] { return static_cast<char*>(::sbrk(0)) - (1 << 20); };
    EXPECT_NE(FlagsOfMappingAt(top()).find(" hg"), std::string::npos) << FlagsOfMappingAt(top());
    // Growth past the step is marked at the next frame's call.
    std::vector<void*> blocks;
    for (int i = 0; i < 1200; ++i)
    {
        blocks.push_back(std::malloc(64 << 10)); // 75 MiB: past the first step
        std::memset(blocks.back(), 0x5a, 64 << 10);
    }
    Keystone::Platform::AdviseHeapGrowth();
    EXPECT_NE(FlagsOfMappingAt(top()).find(" hg"), std::string::npos) << FlagsOfMappingAt(top());
    // The grown space holds those blocks: marking it changes none of their bytes.
    std::size_t changed = 0;
    for (void* block : blocks)
    {
        const auto* bytes = static_cast<const unsigned char*>(block);
        for (std::size_t i = 0; i < (64 << 10); ++i)
            changed += bytes[i] != 0x5a ? 1 : 0;
    }
    EXPECT_EQ(changed, 0u);
    for (void* block : blocks)
        std::free(block);
}

} // namespace
