/*
 * Turns the records of a screen file into linked display objects and hands out copies of its
 * symbols. Load finds and reads the file, takes the atlas image from a cache shared by all screen
 * files, and passes the records to Build, which fills tables of tiles, timelines and prototype
 * symbols that refer to one another by pointer or index. InstantiateSymbol clones a prototype, so
 * one symbol can be used many times. Prototypes are plain pointers given back through Release,
 * tiles and timelines are owned outright, and the image belongs to its cache.
 */
#include "ui/vector/SpriteFL2.h"

#include "engine/kernel/Log.h"
#include "engine/resources/FileSystem.h"
#include "ui/screenfile/ScreenFile.h"
#include "ui/screenfile/ScreenName.h"
#include "ui/vector/Controls.h"

#include <cstdio>

namespace Keystone::LatticeFramework
{

namespace
{

TransformFL2 Placement(const ScreenTransform& t)
{
    TransformFL2 p;
    p.posX = t.positionX;
    p.posY = t.positionY;
    p.scaleX = t.scaleX;
    p.scaleY = t.scaleY;
    p.rotZ = t.rotation;
    p.offsetX = t.offsetX;
    p.offsetY = t.offsetY;
    // Colour parts come on a scale where 255 is full, so 255 becomes 1.0 and 51 becomes 0.2. The
    // order is alpha first, as in ColorFL2.
    p.colour = {t.alpha / 255.0f, t.red / 255.0f, t.green / 255.0f, t.blue / 255.0f};
    return p;
}

RectFL2 Rect(const ScreenRect& r)
{
    return {r.x, r.y, r.width, r.height};
}

// Caches make "SPRITEFL2" resources wherever the screen files are linked in.
const bool kRegistered = (SpriteFL2::Register(), true);

} // namespace

SpriteFL2::~SpriteFL2()
{
    // The base destructor does not unload, and clearing a table of plain pointers would not
    // release the prototypes, so it has to happen here.
    Unload();
}

bool SpriteFL2::Reset()
{
    // Forgetting the prototypes without releasing them would lose them: a reset gives back what
    // the file holds, as unloading does.
    Unload();
    return true;
}

// Screen files that name the same atlas get the same Image object from here. It stays in the cache
// after a file lets go of it.
ResourceCache& SpriteFL2::ImageCache()
{
    static ResourceCache cache;
    return cache;
}

void SpriteFL2::Register()
{
    // The maker returns a bare new object; the cache that calls it puts it in a unique_ptr and
    // owns it from then on.
    ResourceCache::RegisterMaker(kTypeName, []() -> Resource* { return new SpriteFL2(); });
}

void SpriteFL2::SetImage(const std::string& name)
{
    if (m_Image)
        m_Image->Release();
    // The pointer is borrowed from the cache. It is null when the atlas has no texture, which the
    // other methods allow for. The cast holds because the cache answers only with an object of the
    // type asked for.
    m_Image = static_cast<Image*>(ImageCache().GetResource(Image::kTypeName, name.c_str()));
}

int32_t SpriteFL2::GetTextureId() const
{
    return m_Image ? m_Image->GetTextureId() : -1;
}

// Null for an index outside the table, and also for a slot whose symbol type Build did not know.
DisplayObjectFL2* SpriteFL2::GetSymbol(int32_t index) const
{
    return index >= 0 && static_cast<std::size_t>(index) < m_Symbols.size()
               ? m_Symbols[static_cast<std::size_t>(index)]
               : nullptr;
}

AnimFL2* SpriteFL2::GetTimeline(int32_t index) const
{
    return index >= 0 && static_cast<std::size_t>(index) < m_Timelines.size()
               ? m_Timelines[static_cast<std::size_t>(index)].get()
               : nullptr;
}

bool SpriteFL2::Load()
{
    // Build appends to the tile and timeline tables, so a second Load without this would leave the
    // old entries in front and shift the indices.
    Unload();
    ScreenName name = SplitScreenName(GetName());
    FileSystem* files = FileSystem::Get();
    std::string path;
    if (files == nullptr)
    {
        KS_LOG(ERROR, Keystone::LatticeFramework::SpriteFL2::Load, 4, "No file system for %s",
               GetName().c_str());
        return false;
    }
    if (!ScreenFilePath(*files, name.file, path))
        return false;
    std::printf("SpriteFL2 > Open file: %s\n", path.c_str());
    // The image has to be set before Build, which divides by its texture size. A missing atlas
    // does not fail the load; the texture coordinates are then 0.
    SetImage(name.image);
    ScreenFile records;
    if (!ReadScreenFile(path, records))
        return false;
    Build(records);
    SetLoaded(true);
    return true;
}

// Works in passes because the records refer to each other in both directions: symbols point at
// timelines, and timeline keys point at symbols and tiles. Timelines are therefore created empty,
// symbols are made next, and only then are the timelines filled. Each timeline has its own heap
// object, so pointers taken early stay good while the tables are completed.
void SpriteFL2::Build(const ScreenFile& f)
{
    // The atlas size the texture coordinates divide by: the texture's, width low, height high.
    uint32_t size = m_Image ? m_Image->GetTextureSize() : 0;
    float atlasW = static_cast<float>(size & 0xFFFFu);
    float atlasH = static_cast<float>(size >> 16);
    // A file may state tens of thousands of entries: each table grows once.
    m_Tiles.reserve(m_Tiles.size() + f.tiles.size());
    m_Timelines.reserve(m_Timelines.size() + f.timelines.size());
    for (std::size_t i = 0; i < f.tiles.size(); ++i)
    {
        const ScreenTile& r = f.tiles[i];
        auto tile = std::make_unique<TileFL2>();
        // The tile keeps a plain pointer back to this file, so it must not be used after the file
        // is gone.
        tile->m_File = this;
        tile->m_Index = static_cast<int32_t>(i);
        tile->m_U = r.u;
        tile->m_V = r.v;
        tile->m_Width = r.width;
        tile->m_Height = r.height;
        tile->m_PivotX = r.pivotX;
        tile->m_PivotY = r.pivotY;
        // A tile at u 64 with width 32 in an atlas 256 wide runs from 0.25 to 0.375. Without an
        // atlas size the coordinates are 0.
        float u0 = atlasW > 0 ? static_cast<float>(r.u) / atlasW : 0.0f;
        float v0 = atlasH > 0 ? static_cast<float>(r.v) / atlasH : 0.0f;
        float u1 = atlasW > 0 ? static_cast<float>(r.u + r.width) / atlasW : 0.0f;
        float v1 = atlasH > 0 ? static_cast<float>(r.v + r.height) / atlasH : 0.0f;
        // The quad starts at minus the pivot, so the pivot lands on the local origin: pivot (16,
        // 8) puts the corner at (-16, -8).
        tile->m_Quad = MakeQuad(static_cast<float>(-r.pivotX), static_cast<float>(-r.pivotY),
                                static_cast<float>(r.width), static_cast<float>(r.height), u0, v0, u1, v1);
        m_Tiles.push_back(std::move(tile));
    }
    // Timelines exist before the symbols that point into them.
    for (std::size_t i = 0; i < f.timelines.size(); ++i)
        m_Timelines.push_back(std::make_unique<AnimFL2>());
    m_Symbols.assign(f.symbols.size(), nullptr);
    for (std::size_t i = 0; i < f.symbols.size(); ++i)
    {
        const ScreenSymbol& s = f.symbols[i];
        FlashItem* item = nullptr;
        switch (s.type)
        {
            case SCREEN_SYMBOL_CONTAINER:
            {
                auto* c = new FlashContainer();
                // A child is given by symbol index with a null object, since its symbol may stand
                // later in the table and not exist yet.
                for (const ScreenChild& child : s.children)
                    c->AddChild(child.kind, child.name, nullptr, child.symbol);
                for (const ScreenContainerState& st : s.states)
                    c->AddState(GetTimeline(st.timeline), Placement(st.transform), Rect(st.bounds));
                item = c;
                break;
            }
            case SCREEN_SYMBOL_BUTTON:
            {
                auto* b = new FlashButton();
                for (int k = 0; k < FlashButton::kStateCount; ++k)
                {
                    // Buttons keep the index of each state's timeline, where a container state
                    // takes the pointer at once.
                    b->m_StatePlacements[k] =
                        Placement(s.buttonStates[static_cast<std::size_t>(k)].transform);
                    b->m_TimelineIndices[k] = s.buttonStates[static_cast<std::size_t>(k)].timeline;
                    b->m_StateRects[k] = Rect(s.buttonStates[static_cast<std::size_t>(k)].bounds);
                }
                item = b;
                break;
            }
            case SCREEN_SYMBOL_LABEL:
            {
                auto* l = new FlashLabel();
                l->m_Text = s.text.text;
                l->m_Bounds = Rect(s.text.box);
                l->m_TextPlacement.scaleX = s.text.textScaleX;
                l->m_TextPlacement.scaleY = s.text.textScaleY;
                l->m_TextPlacement.colour = ColorFromARGB(s.text.colour);
                l->m_FontSize = s.text.size;
                // Going through uint16_t keeps just the low 16 bits, so -1 becomes 0xFFFF and not
                // 0xFFFFFFFF.
                l->m_Alignment = static_cast<uint32_t>(static_cast<uint16_t>(s.text.alignment));
                l->m_Spare = s.text.spare;
                l->SetFont(s.text.face);
                item = l;
                break;
            }
            case SCREEN_SYMBOL_SLIDER:
            {
                auto* sl = new FlashSlider();
                for (const ScreenChild& child : s.children)
                    sl->AddChild(child.kind, child.name, nullptr, child.symbol);
                // The track has no layers or duration yet. They are filled in further down in the
                // same object, so the pointer kept here stays good.
                sl->m_Track = GetTimeline(s.timeline);
                sl->m_Player.Select(sl->m_Track);
                sl->m_Player.m_Status = TimelinePlayer::STATUS_HELD;
                sl->m_Bounds = Rect(s.bounds);
                item = sl;
                break;
            }
            case SCREEN_SYMBOL_TEXTBOX:
            {
                auto* t = new FlashTextBox();
                t->m_Bounds = Rect(s.bounds);
                t->m_TimelineIndex = s.timeline;
                t->m_Placement = Placement(s.transform);
                t->m_TextRect = Rect(s.text.box);
                t->m_Text = s.text.text;
                t->m_FaceName = s.text.face;
                t->m_FontSize = s.text.size;
                t->m_Alignment = static_cast<uint32_t>(static_cast<uint16_t>(s.text.alignment));
                t->m_Spare = s.text.spare;
                t->m_TextPlacement.scaleX = s.text.textScaleX;
                t->m_TextPlacement.scaleY = s.text.textScaleY;
                t->m_TextPlacement.colour = ColorFromARGB(s.text.colour);
                item = t;
                break;
            }
            case SCREEN_SYMBOL_SWITCH:
            {
                auto* sw = new FlashSwitch();
                // The record holds only symbol indices, so names are made up in order: three
                // symbols become button0, button1 and button2.
                for (std::size_t c = 0; c < s.switchSymbols.size(); ++c)
                    sw->AddChild(KIND_BUTTON, "button" + std::to_string(c), nullptr, s.switchSymbols[c]);
                item = sw;
                break;
            }
            default:
                break;
        }
        // An unknown type leaves null in its slot instead of being skipped, because later symbols
        // must keep the index the file refers to them by.
        m_Symbols[i] = item;
    }
    for (std::size_t i = 0; i < f.timelines.size(); ++i)
    {
        const ScreenTimeline& r = f.timelines[i];
        // Fills the object created earlier; replacing it would leave the symbols' pointers
        // dangling.
        AnimFL2& t = *m_Timelines[i];
        t.m_Bounds = Rect(r.bounds);
        t.m_Loop = r.loop;
        t.m_Duration = r.durationMs;
        for (const ScreenLayer& rl : r.layers)
        {
            LayerFL2 layer;
            layer.name = rl.name;
            layer.hasKeys = rl.hasKeys;
            for (const ScreenKey& rk : rl.keys)
            {
                KeyFL2 key;
                key.easing = rk.easing;
                key.time = rk.timeMs;
                key.instanceName = rk.instanceName;
                // A key without a target keeps the default placement and whatever target KeyFL2
                // starts with.
                if (rk.HasTarget())
                {
                    key.placement = Placement(rk.transform);
                    // The kind decides which table the index belongs to, so the same number can
                    // mean a tile, a timeline or a symbol.
                    if (rk.targetKind == kScreenTargetTile)
                        key.target =
                            rk.target >= 0 ? m_Tiles[static_cast<std::size_t>(rk.target)].get() : nullptr;
                    else if (rk.targetKind == kScreenTargetTimeline)
                        key.target = GetTimeline(rk.target);
                    else
                        key.target = GetSymbol(rk.target);
                }
                layer.keys.push_back(std::move(key));
            }
            t.m_Layers.push_back(std::move(layer));
        }
    }
    // Link is given the whole file, so it waits until the symbols exist and the timelines are
    // filled, whatever their order in the file.
    for (std::size_t i = 0; i < m_Symbols.size(); ++i)
        if (m_Symbols[i] != nullptr)
        {
            m_Symbols[i]->Link(*this);
            m_Symbols[i]->m_SymbolIndex = static_cast<int32_t>(i);
        }
}

// Can run repeatedly: the tables are emptied and the image pointer is nulled, so a second call
// finds nothing to release. The destructor, Reset, Load and the base class's Release all rely on
// that.
void SpriteFL2::Unload()
{
    // Prototypes first: they point at the timelines and tiles, which they do not own.
    for (FlashItem* symbol : m_Symbols)
        if (symbol != nullptr)
            symbol->Release();
    m_Symbols.clear();
    m_Timelines.clear();
    m_Tiles.clear();
    // This gives up the file's use of the image without deleting it, since the cache still owns
    // the object.
    if (m_Image)
        m_Image->Release();
    m_Image = nullptr;
    SetLoaded(false);
}

FlashItem* SpriteFL2::InstantiateSymbol(int32_t index)
{
    // The downcast holds because Build stores only FlashItem objects in the symbol table.
    FlashItem* prototype = static_cast<FlashItem*>(GetSymbol(index));
    if (prototype == nullptr)
    {
        KS_LOG(ERROR, Keystone::LatticeFramework::SpriteFL2::InstantiateSymbol, 1, "%s has no symbol %i",
               GetName().c_str(), index);
        return nullptr;
    }
    FlashItem* copy = prototype->Clone();
    // Each new copy goes through one Draw before the caller gets it, so a Draw override has to
    // accept a null first argument.
    copy->Draw(nullptr, TransformFL2{});
    return copy;
}

} // namespace Keystone::LatticeFramework
