// Writes the zip archives the archive and file-system tests read.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace Keystone::Test
{

// Writes a zip archive through libzip; entries are name to content. A non-empty password
// encrypts every entry with AES-256.
void WriteZip(const std::filesystem::path& path,
              const std::vector<std::pair<std::string, std::string>>& entries,
              const std::string& password = "");

} // namespace Keystone::Test
