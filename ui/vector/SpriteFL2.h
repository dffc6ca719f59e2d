// A loaded screen file (resource type "SPRITEFL2"): the tiles, timelines and prototype symbols
// built from the records of ui/screenfile, linked, and copied for the front end on request. The
// name is the file part, optionally followed by "@" and the atlas image's name; the file is a
// loose file below the base folder (never an archive entry), its name lower-cased.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/vector/Containers.h"
#include "ui/vector/Resources.h"

namespace Keystone::LatticeFramework
{

struct ScreenFile;

class SpriteFL2 : public Resource, public SymbolFile
{
public:
    static constexpr const char* kTypeName = "SPRITEFL2";

    SpriteFL2() : Resource(kTypeName) {}
    ~SpriteFL2() override;

    // Empties the file (tiles, timelines, symbols, image) for a fresh load.
    bool Reset() override;
    // Reads the file: false, logged, for a missing, unreadable or refused file (the cache still
    // keeps the resource, without symbols).
    bool Load() override;
    void Unload() override;

    // A private deep copy of the symbol, laid out by one draw without a render context; null
    // (logged) for an empty or missing slot. The caller releases it.
    FlashItem* InstantiateSymbol(int32_t index);
    // Takes the "IMAGE" of that name from the image cache in place of the current one.
    void SetImage(const std::string& name);

    // Builds from records already read (Load, and the tests' files made in memory).
    void Build(const ScreenFile& records);

    DisplayObjectFL2* GetSymbol(int32_t index) const override;
    AnimFL2* GetTimeline(int32_t index) const override;
    int32_t GetTextureId() const override;

    std::size_t GetSymbolCount() const { return m_Symbols.size(); }
    std::size_t GetTimelineCount() const { return m_Timelines.size(); }
    std::size_t GetTileCount() const { return m_Tiles.size(); }

    // The atlas images of every screen file.
    static ResourceCache& ImageCache();
    // Lets resource caches make "SPRITEFL2" resources.
    static void Register();

private:
    std::vector<std::unique_ptr<TileFL2>> m_Tiles;
    std::vector<std::unique_ptr<AnimFL2>> m_Timelines;
    std::vector<FlashItem*> m_Symbols; // prototypes, null for an empty slot
    Image* m_Image = nullptr;
};

} // namespace Keystone::LatticeFramework
