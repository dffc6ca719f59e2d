/*
 * Gets game resources loaded and marked as kept, by two routes. One reads "precache.txt", splits
 * it into key and name pairs, and asks the manager picked by each key for the named resource. The
 * other walks a single manager's whole list and sets the keep-loaded flag both ways, so it
 * releases resources as well as holding them.
 */
#include "game/flow/Precache.h"

#include "engine/kernel/Lock.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "game/flow/GameFiles.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceManager.h"

using namespace Keystone;

namespace
{

// A field over its limit drops the whole line in ParsePrecacheList; nothing is cut to fit.
constexpr std::size_t kMaxKey = 127;
constexpr std::size_t kMaxName = 255;
constexpr std::size_t kMaxLine = 511;

std::string AsciiToLower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
    {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void KeepResource(Resource* resource)
{
    resource->LoadIfNeeded();
    resource->SetIdleTime(0.0f);
    resource->SetKeepLoaded(true);
}

ResourceManager* ManagerOfKey(const std::string& key)
{
    const char* manager = key == "MESH"   ? "MeshResourceManager"
                          : key == "TEXT" ? "TextureManager"
                          : key == "SCRT" ? "ScriptManager"
                          : key == "MTRL" ? "MaterialManager"
                                          : nullptr;
    // The key must match exactly, capitals included. An unknown key, an absent plugin or a plugin
    // of another type all end as null, which the caller skips.
    return manager != nullptr ? dynamic_cast<ResourceManager*>(Plugins::Get(manager)) : nullptr;
}

} // namespace

std::vector<PrecacheEntry> ParsePrecacheList(std::string_view text)
{
    std::vector<PrecacheEntry> entries;
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        // Moved on before the checks below, so that each "continue" goes to the next line and the
        // loop always advances.
        start = end + 1;
        if (line.size() > kMaxLine)
            continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon > kMaxKey)
            continue;
        // In "MESH: crate01" the colon is at 4, the name starts at 6 and stops at 13. Text after
        // the blank that ends a name is ignored, and a trailing '\r' counts as a blank, so CRLF
        // files parse too.
        std::size_t at = colon + 1;
        while (at < line.size() && IsBlank(line[at]))
            ++at;
        std::size_t stop = at;
        while (stop < line.size() && !IsBlank(line[stop]))
            ++stop;
        if (stop == at || stop - at > kMaxName)
            continue;
        entries.push_back(PrecacheEntry{std::string(line.substr(0, colon)), std::string(line.substr(at, stop - at))});
    }
    return entries;
}

bool IsNotMusicResource(const Resource* resource)
{
    return resource != nullptr && std::string_view(resource->GetName().c_str()).find("music") == std::string_view::npos;
}

void PrecacheManagerResources(ResourceManager* manager, const char* namePart, PrecacheFilter filter)
{
    if (manager == nullptr)
        return;
    const bool byName = namePart != nullptr;
    const std::string part = byName ? AsciiToLower(namePart) : std::string();
    ScopedLock guard(*manager);
    for (std::size_t i = 0; i < manager->GetResourceCount(); ++i)
    {
        Resource* resource = manager->GetResourceAt(i);
        // A resource the filter turns away keeps its present flag, while one that merely fails the
        // name test has it cleared below.
        if (resource == nullptr || (filter != nullptr && !filter(resource)))
            continue;
        const bool selected = !byName || AsciiToLower(resource->GetName().c_str()).find(part) != std::string::npos;
        if (selected)
        {
            resource->LoadIfNeeded();
            resource->SetIdleTime(0.0f);
        }
        // Clears the flag on the unselected too: a second call with another name part on the same
        // manager undoes the first call's choice.
        resource->SetKeepLoaded(selected);
    }
}

std::size_t PrecacheListedResources()
{
    std::string text;
    if (!ReadGameTextFile("precache.txt", text))
        return 0;
    std::size_t found = 0;
    for (const PrecacheEntry& entry : ParsePrecacheList(text))
    {
        ResourceManager* manager = ManagerOfKey(entry.key);
        Resource* resource = manager != nullptr ? manager->FindResource(entry.name.c_str()) : nullptr;
        // Unknown keys and unknown names both end here and are not counted; an entry listed twice
        // counts twice.
        if (resource == nullptr)
            continue;
        KeepResource(resource);
        KS_LOG_DEBUG("Game::Precache", "Precaching %s", entry.name.c_str());
        ++found;
    }
    return found;
}
