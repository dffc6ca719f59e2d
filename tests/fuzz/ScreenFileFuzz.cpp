// Screen files ("ttr2") from outside bytes: read into the records (every index inside its table
// or none, nothing reaching itself, no nesting past the limit), written again and read back to
// the same shape.
#include "FuzzSupport.h"

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "ui/screenfile/ScreenFile.h"
#ifdef KS_FUZZ_SPRITES
#include "ui/vector/SpriteFL2.h"
#endif

using namespace Keystone::LatticeFramework;

namespace
{

bool Inside(std::int32_t index, std::size_t size)
{
    return index == kScreenNone || (index >= 0 && static_cast<std::size_t>(index) < size);
}

// Every reference the reader let through names an entry of its table, or none.
void CheckIndices(const ScreenFile& f)
{
    std::size_t tiles = f.tiles.size();
    std::size_t timelines = f.timelines.size();
    std::size_t symbols = f.symbols.size();
    for (const ScreenSymbol& s : f.symbols)
    {
        bool ok = Inside(s.timeline, timelines);
        for (const ScreenChild& c : s.children)
            ok = ok && Inside(c.symbol, symbols);
        for (const ScreenContainerState& st : s.states)
            ok = ok && Inside(st.timeline, timelines);
        for (const ScreenButtonState& st : s.buttonStates)
            ok = ok && Inside(st.timeline, timelines);
        for (std::int32_t target : s.switchSymbols)
            ok = ok && Inside(target, symbols);
        if (!ok)
            std::abort();
    }
    for (const ScreenTimeline& t : f.timelines)
    {
        std::uint32_t latest = 0;
        for (const ScreenLayer& l : t.layers)
            for (const ScreenKey& k : l.keys)
            {
                std::size_t size = k.targetKind == kScreenTargetTile       ? tiles
                                   : k.targetKind == kScreenTargetTimeline ? timelines
                                                                           : symbols;
                if (k.frame < 0 || (k.HasTarget() && !Inside(k.target, size)) ||
                    (!k.HasTarget() && k.target != kScreenNone))
                    std::abort();
                latest = std::max(latest, k.timeMs);
            }
        if (latest != t.durationMs)
            std::abort();
    }
}

// Both tables as long, and each pair of entries alike.
template <typename T, typename Same>
bool SameEach(const T& a, const T& b, Same same)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i]))
            return false;
    return true;
}

// What must survive a write and a read exactly: tables, types, indices, texts, times. Compared
// field by field rather than as texts: the texts of a large file cost more than reading it.
bool SameShape(const ScreenFile& a, const ScreenFile& b)
{
    const auto tile = [](const ScreenTile& x, const ScreenTile& y)
    { return std::tie(x.u, x.height, x.pivotX) == std::tie(y.u, y.height, y.pivotX); };
    const auto child = [](const ScreenChild& x, const ScreenChild& y)
    { return std::tie(x.name, x.kind, x.symbol) == std::tie(y.name, y.kind, y.symbol); };
    const auto state = [](const ScreenContainerState& x, const ScreenContainerState& y)
    {
        return std::tie(x.name, x.timeline, x.transform.alpha) ==
               std::tie(y.name, y.timeline, y.transform.alpha);
    };
    const auto button = [](const ScreenButtonState& x, const ScreenButtonState& y)
    { return x.timeline == y.timeline; };
    const auto symbol = [&](const ScreenSymbol& x, const ScreenSymbol& y)
    {
        return std::tie(x.type, x.timeline, x.buttonFlags, x.boundsMask, x.text.text, x.text.face, x.text.colour,
                        x.text.spare, x.switchSymbols) ==
                   std::tie(y.type, y.timeline, y.buttonFlags, y.boundsMask, y.text.text, y.text.face,
                            y.text.colour, y.text.spare, y.switchSymbols) &&
               SameEach(x.children, y.children, child) && SameEach(x.states, y.states, state) &&
               SameEach(x.buttonStates, y.buttonStates, button);
    };
    const auto key = [](const ScreenKey& x, const ScreenKey& y)
    {
        return std::tie(x.frame, x.easing, x.targetKind, x.target, x.instanceName, x.timeMs, x.transform.red) ==
               std::tie(y.frame, y.easing, y.targetKind, y.target, y.instanceName, y.timeMs, y.transform.red);
    };
    const auto layer = [&](const ScreenLayer& x, const ScreenLayer& y)
    { return std::tie(x.name, x.hasKeys) == std::tie(y.name, y.hasKeys) && SameEach(x.keys, y.keys, key); };
    const auto timeline = [&](const ScreenTimeline& x, const ScreenTimeline& y)
    {
        return std::tie(x.loop, x.durationMs) == std::tie(y.loop, y.durationMs) &&
               SameEach(x.layers, y.layers, layer);
    };
    return a.frameRate == b.frameRate && SameEach(a.tiles, b.tiles, tile) &&
           SameEach(a.symbols, b.symbols, symbol) && SameEach(a.timelines, b.timelines, timeline);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static KeystoneFuzz::QuietLog log;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ScreenFile file;
    ScreenReadNotes notes;
    if (!ReadScreenText(bytes, "fuzz.ttr2", file, &notes))
    {
        if (notes.error.empty() || !(file == ScreenFile{}))
            std::abort(); // a refusal says why and leaves nothing behind
        return 0;
    }
    CheckIndices(file);
    const std::vector<std::uint32_t> counts = ScreenInstanceCounts(file);
    for (std::uint32_t count : counts)
        if (count > kScreenMaxInstanceObjects)
            std::abort(); // the reader lets no symbol build past the budget
#ifdef KS_FUZZ_SPRITES
    // The vector UI's objects from the records: every symbol copied, played, laid out, copied
    // again and released, as the front end uses them; each symbol within the budget, the symbols
    // of one input together up to a few budgets' worth (every copy is built twice).
    {
        SpriteFL2 sprite;
        sprite.Build(file);
        std::uint64_t built = 0;
        for (std::size_t i = 0; i < file.symbols.size() && i < 256; ++i)
        {
            built += counts[i];
            if (built > 4ull * kScreenMaxInstanceObjects)
                break;
            FlashItem* copy = sprite.InstantiateSymbol(static_cast<std::int32_t>(i));
            if ((copy == nullptr) != (file.symbols[i].type == SCREEN_SYMBOL_EMPTY))
                std::abort(); // an empty slot, and only that, gives no copy
            if (copy == nullptr)
                continue;
            for (std::uint32_t frame = 0; frame < 4; ++frame)
            {
                std::uint32_t dt = 16 + frame * 300;
                copy->Update(dt);
                copy->Draw(nullptr, TransformFL2{});
            }
            FlashItem* again = copy->Clone();
            again->Draw(nullptr, TransformFL2{});
            again->Release();
            copy->Release();
        }
    }
#endif
    // Stated counts need no bytes behind them (the records read as zeros): a file of a few lines
    // can hold 65535 empty symbols, whose written form alone is megabytes. Those are read, not
    // written again.
    if (file.tiles.size() + file.timelines.size() + file.symbols.size() > 4096)
        return 0;
    std::string text;
    std::string error;
    // The writer refuses what cannot read back (a text holding a line break, a frame rate of zero
    // in a file without keys); anything else it writes must read back to the same shape.
    if (!WriteScreenText(file, text, error))
        return 0;
    ScreenFile again;
    if (!ReadScreenText(text, "again.ttr2", again) || !SameShape(again, file))
        std::abort();
    return 0;
}
