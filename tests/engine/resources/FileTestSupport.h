#pragma once

#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace KeystoneTest
{

// Collects every log line (the threshold is lowered to let all levels through) from any
// thread while it lives.
class LogCapture : public Keystone::ILogSink
{
public:
    LogCapture();
    ~LogCapture() override;
    void Print(const char* text, std::uint32_t colour) override;
    std::vector<std::string> Lines() const;
    bool Contains(const std::string& text) const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
    Keystone::LogLevel m_threshold;
};

// A fresh folder that is the working folder while the test runs; the previous working folder
// comes back and the folder is removed afterwards.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& Path() const { return m_path; }
    std::string Str() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
    std::filesystem::path m_previous;
};

// A fresh plugin root (published as the process root) with an open class registry; the test
// creates its plugins under it. Deleting the root at the end sweeps the tree.
class PluginRoot
{
public:
    PluginRoot();
    ~PluginRoot();
    Keystone::Plugins* Get() const { return m_root; }

private:
    Keystone::Plugins* m_root;
};

std::string ReadAll(const std::filesystem::path& path);
void WriteAll(const std::filesystem::path& path, const std::string& content);
std::vector<std::uint8_t> Bytes(const std::string& text);

// Writes a zip archive through libzip; entries are name to content. A non-empty password
// encrypts every entry with AES-256.
void WriteZip(const std::filesystem::path& path,
              const std::vector<std::pair<std::string, std::string>>& entries,
              const std::string& password = "");

// The largest single heap allocation (any thread) while `action` runs; nothing when the build
// has no sanitizer allocator to report allocations.
std::optional<std::size_t> LargestAllocationDuring(const std::function<void()>& action);

} // namespace KeystoneTest
