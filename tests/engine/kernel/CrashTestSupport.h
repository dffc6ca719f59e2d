// Helpers of the crash tests: report folders that a death test's child finds again, and a
// fault on a worker thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/kernel/Thread.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{

// A folder for the reports of one test. A death test's child runs the test body again in a new
// process; it finds the parent's folder through the environment, so both look at one place.
inline std::string ReportFolder(const char* testName)
{
    const std::string variable = std::string("KS_CRASH_TEST_DIR_") + testName;
    if (const char* existing = std::getenv(variable.c_str()))
        return existing;
    std::string pattern = std::string(KS_BINARY_DIR) + "/crash-test-XXXXXX";
    const char* made = mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    setenv(variable.c_str(), pattern.c_str(), 1);
    return pattern;
}

inline std::vector<std::filesystem::path> FilesIn(const std::string& folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

[[gnu::noinline]] inline void FaultAtAddress16()
{
    volatile uintptr_t address = 16;
    *reinterpret_cast<volatile int*>(address) = 1;
}

// Crashes on a worker started by the engine (with its alternate stack); never returns.
inline void CrashOnWorker(Keystone::ThreadEntry entry)
{
    Keystone::Thread* thread = Keystone::StartThread(entry, nullptr);
    thread->Join();
    Keystone::CloseSystemHandle(thread);
}

} // namespace Keystone::Test
