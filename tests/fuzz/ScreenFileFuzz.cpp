// Screen files ("ttr2") from outside bytes: read into the records (every index inside its table
// or none, nothing reaching itself, no nesting past the limit), written again and read back to
// the same shape.
#include "FuzzSupport.h"

#include <cstdlib>
#include <string>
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

// What must survive a write and a read exactly: tables, types, indices, texts, times.
std::string Shape(const ScreenFile& f)
{
    std::string s = std::to_string(f.frameRate) + "/" + std::to_string(f.tiles.size()) + "/";
    for (const ScreenTile& t : f.tiles)
        s += std::to_string(t.u) + "," + std::to_string(t.height) + "," + std::to_string(t.pivotX) + ";";
    for (const ScreenSymbol& sym : f.symbols)
    {
        s += "S" + std::to_string(sym.type) + "," + std::to_string(sym.timeline) + "," +
             std::to_string(sym.buttonFlags) + "," + std::to_string(sym.boundsMask) + "," + sym.text.text +
             "," + sym.text.face + "," + std::to_string(sym.text.colour) + "," +
             std::to_string(sym.text.spare);
        for (const ScreenChild& c : sym.children)
            s += "c" + c.name + "," + std::to_string(c.kind) + "," + std::to_string(c.symbol);
        for (const ScreenContainerState& st : sym.states)
            s += "s" + st.name + "," + std::to_string(st.timeline) + "," + std::to_string(st.transform.alpha);
        for (const ScreenButtonState& st : sym.buttonStates)
            s += "b" + std::to_string(st.timeline);
        for (std::int32_t target : sym.switchSymbols)
            s += "w" + std::to_string(target);
    }
    for (const ScreenTimeline& t : f.timelines)
    {
        s += "T" + std::to_string(t.loop) + "," + std::to_string(t.durationMs);
        for (const ScreenLayer& l : t.layers)
        {
            s += "L" + l.name + "," + std::to_string(l.hasKeys);
            for (const ScreenKey& k : l.keys)
                s += "k" + std::to_string(k.frame) + "," + std::to_string(k.easing) + "," +
                     std::to_string(k.targetKind) + "," + std::to_string(k.target) + "," + k.instanceName +
                     "," + std::to_string(k.timeMs) + "," + std::to_string(k.transform.red);
        }
    }
    return s;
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
    if (!ReadScreenText(text, "again.ttr2", again) || Shape(again) != Shape(file))
        std::abort();
    return 0;
}
