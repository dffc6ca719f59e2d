/*
 * Shared helpers for tests that touch files, logs, plugins and the heap. The classes here work by
 * scope: a constructor changes process-wide state (log sink and threshold, plugin root, working
 * folder) and the destructor puts it back or resets it, so an object must outlive the code that
 * relies on it. The free functions read and write whole files, build zip archives, and measure
 * allocations through sanitizer hooks that feed two shared atomics.
 */
#include "FileTestSupport.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <zip.h>

// The sanitizer allocator calls hooks on every allocation; absent in a plain build.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*))
    __attribute__((weak));

namespace KeystoneTest
{
namespace
{
std::atomic<bool> g_recording{false};
std::atomic<std::size_t> g_largest{0};

// Runs inside the allocator on whichever thread allocates, so it uses only atomics and allocates
// nothing itself.
void OnAllocation(const volatile void*, std::size_t size)
{
    if (!g_recording.load(std::memory_order_relaxed))
        return;
    std::size_t largest = g_largest.load(std::memory_order_relaxed);
    // A failed exchange reloads `largest`, so the loop ends once a bigger size is stored. If 100
    // is stored and threads bring 300 and 200, the result is 300 in either order.
    while (size > largest && !g_largest.compare_exchange_weak(largest, size))
    {
    }
}

void OnFree(const volatile void*) {}
} // namespace

std::optional<std::size_t> LargestAllocationDuring(const std::function<void()>& action)
{
    // Hooks cannot be removed: they are installed once and only record while asked to.
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks != nullptr &&
        __sanitizer_install_malloc_and_free_hooks(&OnAllocation, &OnFree) != 0;
    if (!installed)
    {
        // The action still runs without hooks, so a test's other checks keep their meaning.
        action();
        return std::nullopt;
    }
    // Reset before recording starts; otherwise the maximum of an earlier call would carry over.
    g_largest.store(0);
    g_recording.store(true);
    action();
    g_recording.store(false);
    return g_largest.load();
}

// The old threshold is read in the initializer, before the body lowers it, so the destructor has
// the real value to restore.
LogCapture::LogCapture() : m_threshold(Keystone::GetLogThreshold())
{
    Keystone::SetLogThreshold(Keystone::LogDebug);
    Keystone::SetLogSink(this);
}

LogCapture::~LogCapture()
{
    // The sink is detached before the members are destroyed, so the log is not left pointing at a
    // dead object.
    Keystone::SetLogSink(nullptr);
    Keystone::SetLogThreshold(m_threshold);
}

void LogCapture::Print(const char* text, std::uint32_t)
{
    std::lock_guard lock(m_lock);
    m_lines.emplace_back(text);
}

std::vector<std::string> LogCapture::Lines() const
{
    std::lock_guard lock(m_lock);
    return m_lines;
}

bool LogCapture::Contains(const std::string& text) const
{
    // Lines() returns a copy, so the lock is held for the copying only and not during the search.
    for (const std::string& line : Lines())
    {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

void LogCapture::Clear()
{
    std::lock_guard lock(m_lock);
    m_lines.clear();
}

PluginRoot::PluginRoot()
{
    // Both resets come first so that nothing registered by an earlier test is seen under the new
    // root.
    Keystone::Plugins::ResetForTests();
    Keystone::Scriptable::ResetRegistryForTests();
    m_root = new Keystone::Plugins();
    Keystone::Plugins::SetRoot(m_root);
}

PluginRoot::~PluginRoot()
{
    // The tree is deleted while the root and the class registry are still in place; the resets
    // follow.
    m_root->Delete();
    Keystone::Plugins::ResetForTests();
    Keystone::Scriptable::ResetRegistryForTests();
}

TempFolder::TempFolder()
{
    m_previous = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "ks_files_XXXXXX").string();
    // mkdtemp replaces the X characters in `pattern` itself, which is why the path is then built
    // from `pattern`.
    char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    // Resolves symbolic links, so that m_path matches what current_path() reports after the change
    // of folder.
    m_path = std::filesystem::canonical(pattern);
    std::filesystem::current_path(m_path);
}

TempFolder::~TempFolder()
{
    // Step out of the folder before removing it.
    std::filesystem::current_path(m_previous);
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which matters in a destructor.
    std::filesystem::remove_all(m_path, ignored);
}

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteAll(const std::filesystem::path& path, const std::string& content)
{
    // A bare name such as "a.txt" has no parent, and there is then no folder to create.
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
}

std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

void WriteZip(const std::filesystem::path& path,
              const std::vector<std::pair<std::string, std::string>>& entries, const std::string& password)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << "zip_open " << error;
    for (const auto& [name, content] : entries)
    {
        // The final 0 tells libzip not to free the buffer. It is not copied either, so `entries`
        // must stay alive until zip_close has written the archive.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        ASSERT_NE(source, nullptr);
        // On success the archive takes over the source, so it is not freed here.
        zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
        ASSERT_GE(index, 0) << zip_strerror(archive);
        if (!password.empty())
        {
            ASSERT_EQ(zip_file_set_encryption(archive, zip_uint64_t(index), ZIP_EM_AES_256, password.c_str()),
                      0);
        }
    }
    ASSERT_EQ(zip_close(archive), 0);
}

} // namespace KeystoneTest
