/*
 * Makes a uniquely named folder the process's working folder for one object's lifetime, and reads
 * and writes whole files as raw bytes.
 */
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <stdlib.h>

namespace Keystone::Test
{

TempFolder::TempFolder(std::initializer_list<const char*> subfolders)
{
    m_Previous = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "ks_test_XXXXXX").string();
    // mkdtemp fills in the X's in place, so pattern holds the real name afterwards; canonical then
    // resolves symbolic links and throws when no such folder exists.
    const char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr) << "cannot make a folder from " << pattern;
    m_Path = std::filesystem::canonical(pattern);
    for (const char* subfolder : subfolders)
        std::filesystem::create_directories(m_Path / subfolder);
    std::filesystem::current_path(m_Path);
}

TempFolder::~TempFolder()
{
    // The working folder moves back before the removal, and the error code keeps a file system
    // failure from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::current_path(m_Previous, ignored);
    std::filesystem::remove_all(m_Path, ignored);
}

void TempFolder::Write(const std::string& relative, const std::string& content) const
{
    WriteAll(m_Path / relative, content);
}

std::string ReadAll(const std::filesystem::path& path)
{
    // A missing file reads as an empty string, just as an empty file does.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteAll(const std::filesystem::path& path, const std::string& content)
{
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

} // namespace Keystone::Test
