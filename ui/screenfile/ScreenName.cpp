/*
 * Splits a screen's name into file and image parts and turns the file part into a path.
 */
#include "ui/screenfile/ScreenName.h"

#include "engine/resources/FilePath.h"
#include "engine/resources/FileSystem.h"

namespace Keystone::LatticeFramework
{

ScreenName SplitScreenName(const std::string& name)
{
    std::size_t at = name.find('@');
    if (at == std::string::npos)
        return {name, name};
    // Only the first "@" splits: "a@b@c" gives "a" and "b@c".
    return {name.substr(0, at), name.substr(at + 1)};
}

bool ScreenFilePath(FileSystem& files, const std::string& filePart, std::string& path)
{
    std::string relative;
    if (!FilePath::AcceptDataName((filePart + ".ttr2").c_str(), relative))
        return false;
    // The search result does not affect the answer: true means the name was accepted.
    files.FindLoose(relative, path);
    return true;
}

} // namespace Keystone::LatticeFramework
