// Where a screen is read from: a screen's name is its file part, optionally followed by "@" and
// the name of its atlas image. The file is a loose file below the base folder, never an archive
// entry: the file part lower-cased with ".ttr2" appended, checked as a data name.
#pragma once

#include <string>

namespace Keystone
{
class FileSystem;
} // namespace Keystone

namespace Keystone::LatticeFramework
{

struct ScreenName
{
    std::string file;  // the part before the first "@", or the whole name
    std::string image; // the part after it, or the whole name
};

ScreenName SplitScreenName(const std::string& name);

// The path of the screen file of `filePart` below the file system's base folder (found the way
// loose files are, letter case aside). False, with the refusal logged, for a name that is
// absolute or climbs above the base folder.
bool ScreenFilePath(FileSystem& files, const std::string& filePart, std::string& path);

} // namespace Keystone::LatticeFramework
