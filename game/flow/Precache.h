// Precaching: the resources the game always needs, loaded on the first frame and kept loaded
// so that their managers never let them idle out. Whole families, families filtered by a part
// of the name, and the entries of "precache.txt" ("MESH", "TEXT", "SCRT" or "MTRL", a colon, a
// space, a resource name; one a line).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Keystone
{
class Resource;
class ResourceManager;
}

struct PrecacheEntry
{
    std::string key;  // the family: "MESH", "TEXT", "SCRT", "MTRL" (others are ignored)
    std::string name; // the resource name ("*part": the first whose name holds the part)
};

// The entries of a "precache.txt" text in order. A line without a colon, or longer than the
// format allows (key 127, name 255, line 511 characters), is left out.
std::vector<PrecacheEntry> ParsePrecacheList(std::string_view text);

// Under the manager's lock, every resource the filter lets through: selected when no name part
// is given or its name holds the part (ASCII case ignored); a selected one is loaded when it is
// not and its idle time reset; kept-loaded becomes whether it was selected.
using PrecacheFilter = bool (*)(const Keystone::Resource*);
void PrecacheManagerResources(Keystone::ResourceManager* manager, const char* namePart = nullptr,
                              PrecacheFilter filter = nullptr);
// True unless the resource's name holds "music" (music keeps its own flags).
bool IsNotMusicResource(const Keystone::Resource* resource);
// Loads and keeps the entries of "precache.txt" (found through the file system; a missing or
// empty file is skipped); the number of resources found.
std::size_t PrecacheListedResources();
