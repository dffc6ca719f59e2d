// The JSON form of a screen file, the source its authors write (tools/ttr2/README.md describes
// every field). Building resolves names to table indices, packs piece tiles into an atlas and
// turns the page into the format's records; dumping gives back the same form, with indices
// where the file keeps no names.
#pragma once

#include "tools/ttr2/Atlas.h"
#include "ui/screenfile/ScreenFile.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <set>
#include <string>

namespace Keystone::Ttr2
{

struct BuiltScreen
{
    LatticeFramework::ScreenFile file;
    // Slots of the containers marked "page".
    std::set<std::int32_t> pages;
    // The packed atlas, when any tile is a piece (a PNG file or a solid colour).
    bool hasAtlas = false;
    Picture atlas;
    // The atlas file name the page asks for ("" for the screen file's own name with ".png").
    std::string atlasName;
};

// `folder` is where piece files are looked up (the page's own folder).
bool BuildScreen(const nlohmann::json& page, const std::filesystem::path& folder, BuiltScreen& built,
                 std::string& error);
nlohmann::json DumpScreen(const LatticeFramework::ScreenFile& file);

// Reads a JSON file; false with the parser's message.
bool ReadJson(const std::filesystem::path& path, nlohmann::json& json, std::string& error);

// Builds page.json into the screen file `out` (its file name lower-cased) and, when the page has
// pieces, its atlas PNG beside it. The written file is read back through the engine's reader,
// which must accept it without a warning.
bool BuildScreenFiles(const std::filesystem::path& page, const std::filesystem::path& out, std::string& error,
                      std::filesystem::path* written = nullptr);

} // namespace Keystone::Ttr2
