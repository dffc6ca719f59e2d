// A fresh folder that is the working folder while it lives, so that the file system finds
// its "base" folder (and anything else a test writes) relative to it. The previous working
// folder comes back and the folder is removed when it ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace Keystone::Test
{

class TempFolder
{
public:
    // Makes the folder and the given subfolders in it (e.g. {"base", "base/scripts"}).
    explicit TempFolder(std::initializer_list<const char*> subfolders = {});
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_Path; }
    std::string Str() const { return m_Path.string(); }
    // Writes a file at the path relative to the folder, making its parent folders.
    void Write(const std::string& relative, const std::string& content) const;

private:
    std::filesystem::path m_Path;
    std::filesystem::path m_Previous;
};

std::string ReadAll(const std::filesystem::path& path);
// Writes the content, making the parent folders first.
void WriteAll(const std::filesystem::path& path, const std::string& content);
std::vector<uint8_t> Bytes(const std::string& text);

} // namespace Keystone::Test
