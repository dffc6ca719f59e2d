#pragma once

#include "engine/resources/FileLog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace KeystoneTest
{

// Collects the lines the file code writes, whatever the log threshold.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> Lines() const;
    bool Contains(const std::string& text) const;
    void Clear();

private:
    static void Sink(int level, const char* line);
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

std::string ReadAll(const std::filesystem::path& path);
void WriteAll(const std::filesystem::path& path, const std::string& content);
std::vector<std::uint8_t> Bytes(const std::string& text);

// Writes a zip archive through libzip; entries are name to content. A non-empty password
// encrypts every entry with AES-256.
void WriteZip(const std::filesystem::path& path,
              const std::vector<std::pair<std::string, std::string>>& entries,
              const std::string& password = "");

} // namespace KeystoneTest
