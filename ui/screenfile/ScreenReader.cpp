/*
 * Parses the line-based text of a screen file into a ScreenFile and refuses what cannot be used.
 * ReadScreenFile loads the bytes and hands them to ReadScreenText, which runs one Reader over them
 * from front to back. The Reader fills the tile, symbol and timeline tables in file order, then
 * walks the references between symbols and timelines for cycles and for the number of objects they
 * would build. That order matters: indices are checked against tables already sized, and the
 * counting walk would not end on a cycle. A stray index is only a warning and becomes kScreenNone,
 * while an error empties the whole result.
 */
#include "ui/screenfile/ScreenFile.h"

#include "ui/screenfile/detail/ScreenLines.h"

#include "engine/kernel/Log.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

namespace Keystone::LatticeFramework
{

namespace
{

using Detail::ScreenLineReader;

// Stray indices are logged up to this many times a file; a hostile file could name thousands.
constexpr std::size_t kMaxLoggedWarnings = 32;

// Serves one text only: the line position, the warning count and m_Failed are never reset. It
// keeps references to the name and the file, so both must outlive it.
class Reader
{
public:
    Reader(std::string_view text, const std::string& name, ScreenFile& file, ScreenReadNotes* notes)
        : m_Lines(text), m_Name(name), m_File(file), m_Notes(notes)
    {
    }

    bool Read();

private:
    // Logs and keeps an error; answers false so that callers can return it.
    bool Fail(const std::string& message)
    {
        KS_LOG(ERROR, LatticeFramework::SpriteFL2::Load, 1, "%s: %s", m_Name.c_str(), message.c_str());
        if (m_Notes)
            m_Notes->error = message;
        // Height returns a number rather than a bool, so its recursion learns of a refusal through
        // this flag.
        m_Failed = true;
        return false;
    }

    void Warn(const std::string& message)
    {
        // The count is compared before it goes up, so warnings 1 to 32 pass and the 33rd is
        // dropped, from the notes as well as from the log.
        if (m_WarningCount++ >= kMaxLoggedWarnings)
            return;
        KS_LOG(WARNING, LatticeFramework::SpriteFL2::Load, 2, "%s: %s", m_Name.c_str(), message.c_str());
        if (m_Notes)
            m_Notes->warnings.push_back(message);
    }

    // The index just read, or kScreenNone (logged with its line) when it lies outside a table of
    // `size` entries.
    std::int32_t Index(std::int32_t index, std::size_t size, const char* table)
    {
        if (index >= 0 && static_cast<std::size_t>(index) < size)
            return index;
        Warn(Format("line %u: %s index %i outside its table of %u; taken as none", m_Lines.LineNumber(),
                    table, index, static_cast<std::uint32_t>(size)));
        return kScreenNone;
    }
    // A -1 here is logged like any other stray index; only button states take a negative index
    // silently.
    std::int32_t TimelineIndex() { return Index(m_Lines.S16(), m_File.timelines.size(), "timeline"); }
    std::int32_t SymbolIndex() { return Index(m_Lines.S16(), m_File.symbols.size(), "symbol"); }

    // After an overlong line the line reader returns nothing but empty lines, so fields read as
    // zero or empty text and single reads need no check. The record loops call this at their
    // borders to turn that state into an error.
    bool TooLong()
    {
        if (m_Lines.FailedLine() == 0)
            return false;
        return Fail(Format("line %u is longer than %u characters", m_Lines.FailedLine(),
                           static_cast<std::uint32_t>(kScreenMaxLine)));
    }

    ScreenTransform ReadKeyTransform();
    ScreenRect Bounds();
    void Children(std::vector<ScreenChild>& children);
    void Text(ScreenText& text);
    // One symbol record: its type, then the body the type reads.
    bool Symbol(ScreenSymbol& symbol);
    void ReadContainerSymbol(ScreenSymbol& symbol);
    void ReadButtonSymbol(ScreenSymbol& symbol);
    void ReadLabelSymbol(ScreenSymbol& symbol) { Text(symbol.text); }
    void ReadSliderSymbol(ScreenSymbol& symbol);
    void ReadTextBoxSymbol(ScreenSymbol& symbol);
    void ReadSwitchSymbol(ScreenSymbol& symbol);
    bool Timeline(ScreenTimeline& timeline);
    bool CheckNesting();
    // Refuses a symbol whose instantiation would build more than kScreenMaxInstanceObjects objects.
    bool CheckInstanceCounts();
    // Height of a node (timelines first, then symbols) of the reference graph; 0 on refusal.
    int Height(std::size_t node, int depth);

    ScreenLineReader m_Lines;
    const std::string& m_Name;
    ScreenFile& m_File;
    // May be null, when the caller wants no notes.
    ScreenReadNotes* m_Notes;
    std::size_t m_WarningCount = 0;
    bool m_Failed = false;
    std::vector<int> m_Heights; // per node: 0 unknown, -1 being visited, else the height
};

// The order of the reads is the order of the lines in the file; Writer::Transform must match it.
ScreenTransform Reader::ReadKeyTransform()
{
    ScreenTransform t;
    t.positionX = m_Lines.Fixed();
    t.positionY = m_Lines.Fixed();
    t.scaleX = m_Lines.Fixed();
    t.scaleY = m_Lines.Fixed();
    t.rotation = m_Lines.Fixed();
    float ox = m_Lines.Fixed();
    float oy = m_Lines.Fixed();
    t.red = m_Lines.ReadByteLine();
    t.green = m_Lines.ReadByteLine();
    t.blue = m_Lines.ReadByteLine();
    t.alpha = m_Lines.ReadByteLine();
    // The authoring side stores offsets in the parent's frame; drawing applies them after the
    // rotation, so they are turned back here.
    float r = t.rotation * 0.017453292f;
    float c = std::cos(r);
    float s = std::sin(r);
    // This turns the offset by minus the rotation. With a rotation of 90 and a stored offset of
    // (10, 0), c is about 0 and s is 1, which gives (0, -10).
    t.offsetX = ox * c + oy * s;
    t.offsetY = oy * c - ox * s;
    return t;
}

// The file holds the four edges, the record a corner and a size: 10, 20, 110, 70 becomes x 10, y
// 20, width 100, height 50.
ScreenRect Reader::Bounds()
{
    float left = m_Lines.Fixed();
    float top = m_Lines.Fixed();
    float right = m_Lines.Fixed();
    float bottom = m_Lines.Fixed();
    return {left, top, right - left, bottom - top};
}

// A child whose symbol index is stray stays in the list with kScreenNone, so the positions of the
// others do not shift.
void Reader::Children(std::vector<ScreenChild>& children)
{
    std::int16_t count = m_Lines.S16();
    // The count is signed, so a negative one gives no entries. The test of FailedLine keeps a
    // broken file from adding thousands of blank children before the error is reported.
    for (std::int16_t i = 0; i < count && m_Lines.FailedLine() == 0; ++i)
    {
        ScreenChild child;
        child.name = m_Lines.ReadStringLine();
        child.kind = m_Lines.SignedByte();
        child.symbol = SymbolIndex();
        children.push_back(std::move(child));
    }
}

// Shared by labels and text boxes. Unlike Bounds, the box is stored as position and size, so it is
// taken over without subtraction.
void Reader::Text(ScreenText& text)
{
    text.text = m_Lines.ReadStringLine();
    text.box.x = m_Lines.Fixed();
    text.box.y = m_Lines.Fixed();
    text.box.width = m_Lines.Fixed();
    text.box.height = m_Lines.Fixed();
    text.textScaleX = m_Lines.Fixed();
    text.textScaleY = m_Lines.Fixed();
    text.face = m_Lines.ReadStringLine();
    text.size = m_Lines.S16();
    text.alignment = m_Lines.S16();
    text.colour = m_Lines.U32();
    text.spare = static_cast<std::int32_t>(m_Lines.Fixed()); // |value| < 2^19: always fits
    m_Lines.ReadInt32Lines();                                // read and ignored
}

void Reader::ReadContainerSymbol(ScreenSymbol& symbol)
{
    Children(symbol.children);
    symbol.boundsMask = m_Lines.U32();
    // A signed byte, so a container has at most 127 states and a negative count means none.
    std::int8_t count = m_Lines.SignedByte();
    // State 0 takes this default rectangle when its own mask bit is clear.
    ScreenRect previous;
    for (std::int8_t i = 0; i < count && m_Lines.FailedLine() == 0; ++i)
    {
        ScreenContainerState state;
        state.name = m_Lines.ReadStringLine();
        state.transform = ReadKeyTransform();
        state.timeline = TimelineIndex();
        // A set bit means the state has its own bounds in the file; a clear one repeats those of
        // the state before. With a mask of binary 101 and three states, states 0 and 2 read theirs
        // and state 1 copies state 0. The remainder keeps the shift below 32, as a larger one is
        // undefined, so state 32 uses bit 0 again.
        state.bounds = (symbol.boundsMask >> (i % 32) & 1u) ? Bounds() : previous;
        previous = state.bounds;
        symbol.states.push_back(std::move(state));
    }
}

// Each of the five states owns two flag bits: bit 2k says that a transform and a timeline follow,
// bit 2k+1 that bounds follow. Flags of binary 110 give state 0 only bounds and state 1 only a
// transform and timeline. Parts without a bit take no lines and keep their fresh values.
void Reader::ReadButtonSymbol(ScreenSymbol& symbol)
{
    symbol.buttonFlags = m_Lines.U32();
    for (std::uint32_t k = 0; k < 5; ++k)
    {
        ScreenButtonState& state = symbol.buttonStates[k];
        if (symbol.buttonFlags >> (2 * k) & 1u)
        {
            state.transform = ReadKeyTransform();
            std::int16_t timeline = m_Lines.S16();
            // A negative index is the format's own "no timeline".
            state.timeline =
                timeline < 0 ? kScreenNone : Index(timeline, m_File.timelines.size(), "timeline");
        }
        if (symbol.buttonFlags >> (2 * k + 1) & 1u)
            state.bounds = Bounds();
    }
}

void Reader::ReadSliderSymbol(ScreenSymbol& symbol)
{
    Children(symbol.children);
    symbol.timeline = TimelineIndex();
    symbol.bounds = Bounds();
}

// Here the bounds come before the timeline, while a slider has them the other way round.
void Reader::ReadTextBoxSymbol(ScreenSymbol& symbol)
{
    symbol.bounds = Bounds();
    symbol.timeline = TimelineIndex();
    symbol.transform = ReadKeyTransform();
    Text(symbol.text);
}

// Stray targets are kept as kScreenNone, so an entry's position in the list stays the one the file
// gave it.
void Reader::ReadSwitchSymbol(ScreenSymbol& symbol)
{
    std::int16_t count = m_Lines.S16();
    for (std::int16_t i = 0; i < count && m_Lines.FailedLine() == 0; ++i)
        symbol.switchSymbols.push_back(SymbolIndex());
}

bool Reader::Symbol(ScreenSymbol& symbol)
{
    std::int8_t type = m_Lines.SignedByte();
    switch (type)
    {
        case SCREEN_SYMBOL_CONTAINER:
            ReadContainerSymbol(symbol);
            break;
        case SCREEN_SYMBOL_BUTTON:
            ReadButtonSymbol(symbol);
            break;
        case SCREEN_SYMBOL_LABEL:
            ReadLabelSymbol(symbol);
            break;
        case SCREEN_SYMBOL_SLIDER:
            ReadSliderSymbol(symbol);
            break;
        case SCREEN_SYMBOL_TEXTBOX:
            ReadTextBoxSymbol(symbol);
            break;
        case SCREEN_SYMBOL_SWITCH:
            ReadSwitchSymbol(symbol);
            break;
        // The record's type stays as it was made. An overlong line met while reading the type is
        // caught by a later TooLong, at the latest the one near the end of Read.
        default:
            // Any other type is an empty slot with no body.
            return true;
    }
    // Only the six types handled above reach this cast.
    symbol.type = static_cast<ScreenSymbolType>(type);
    return !TooLong();
}

bool Reader::Timeline(ScreenTimeline& timeline)
{
    timeline.bounds = Bounds();
    timeline.loop = m_Lines.ReadByteLine() != 0;
    std::int16_t layerCount = m_Lines.S16();
    // An overlong line is checked for before each layer, so a large layer count cannot go on
    // adding blank layers after it.
    for (std::int16_t l = 0; l < layerCount; ++l)
    {
        if (TooLong())
            return false;
        ScreenLayer layer;
        layer.name = m_Lines.ReadStringLine();
        std::int16_t keyCount = m_Lines.S16();
        layer.hasKeys = keyCount > 0;
        for (std::int16_t k = 0; k < keyCount && m_Lines.FailedLine() == 0; ++k)
        {
            ScreenKey key;
            key.frame = m_Lines.S16();
            if (key.frame < 0)
                return Fail(Format("line %u: negative key frame %i", m_Lines.LineNumber(), key.frame));
            // The rate is checked at the first key: only keys need it, and a rate of zero or
            // less gives them no finite or ordered time.
            if (m_File.frameRate <= 0)
                return Fail(Format("line %u: frame rate %i cannot time key frames", m_Lines.LineNumber(),
                                   m_File.frameRate));
            // The time is derived from frame and rate and has no line of its own in the file.
            key.timeMs = ScreenKeyTime(key.frame, m_File.frameRate);
            key.easing = m_Lines.SignedByte();
            key.targetKind = m_Lines.SignedByte();
            // A kind of zero or less ends the key here; index, instance name and transform exist
            // in the file only for positive kinds. The kind then picks the table that bounds the
            // index, with symbols for each kind that is neither tile nor timeline.
            if (key.targetKind > 0)
            {
                std::int16_t index = m_Lines.S16();
                if (key.targetKind == kScreenTargetTile)
                    key.target = Index(index, m_File.tiles.size(), "tile");
                else if (key.targetKind == kScreenTargetTimeline)
                    key.target = Index(index, m_File.timelines.size(), "timeline");
                else
                    key.target = Index(index, m_File.symbols.size(), "symbol");
                key.instanceName = m_Lines.ReadStringLine();
                key.transform = ReadKeyTransform();
            }
            // The latest key over all layers sets the duration. Nothing requires keys to be in
            // frame order, so the last key read is not enough.
            timeline.durationMs = std::max(timeline.durationMs, key.timeMs);
            layer.keys.push_back(std::move(key));
        }
        timeline.layers.push_back(std::move(layer));
    }
    return !TooLong();
}

// Depth-first walk that returns one more than the greatest height below the node. Timelines and
// symbols share one numbering, because each can refer to the other and a cycle may run through
// both.
int Reader::Height(std::size_t node, int depth)
{
    if (depth > kScreenMaxNesting)
    {
        Fail(Format("symbols and timelines nest deeper than %i", kScreenMaxNesting));
        return 0;
    }
    // The reference stays valid through the recursion because CheckNesting sizes the vector once,
    // before the walk.
    int& known = m_Heights[node];
    if (known > 0)
        return known;
    std::size_t timelineCount = m_File.timelines.size();
    bool isTimeline = node < timelineCount;
    std::size_t index = isTimeline ? node : node - timelineCount;
    // Meeting a node that is still being visited means the path has come back to it, as when
    // timeline 0 shows symbol 2 and a state of symbol 2 plays timeline 0.
    if (known < 0)
    {
        Fail(Format("%s %u reaches itself", isTimeline ? "timeline" : "symbol",
                    static_cast<std::uint32_t>(index)));
        return 0;
    }
    // Has to be set before the references are followed, or a cycle would not be noticed.
    known = -1;
    int below = 0;
    auto visit = [&](bool timeline, std::int32_t target)
    {
        // A negative target is a reference to nothing. The flag skips the remaining references
        // once one of them has been refused.
        if (m_Failed || target < 0)
            return;
        if (!timeline && m_File.symbols[static_cast<std::size_t>(target)].type == SCREEN_SYMBOL_EMPTY)
            return;
        // With 4 timelines, timeline 2 is node 2 and symbol 2 is node 6.
        std::size_t child =
            timeline ? static_cast<std::size_t>(target) : timelineCount + static_cast<std::size_t>(target);
        below = std::max(below, Height(child, depth + 1));
    };
    if (isTimeline)
    {
        // Keys that show tiles or nothing lead nowhere. The comparison below relies on the
        // timeline kind being ordered after the tile kind and before the symbol kind.
        for (const ScreenLayer& layer : m_File.timelines[index].layers)
            for (const ScreenKey& key : layer.keys)
                if (key.targetKind >= kScreenTargetTimeline)
                    visit(key.targetKind == kScreenTargetTimeline, key.target);
    }
    else
    {
        // The lists are walked whatever the type is, since they are empty for types that do not
        // fill them. The button states are a fixed set of five, so they are looked at for buttons
        // only.
        const ScreenSymbol& symbol = m_File.symbols[index];
        for (const ScreenChild& child : symbol.children)
            visit(false, child.symbol);
        for (const ScreenContainerState& state : symbol.states)
            visit(true, state.timeline);
        if (symbol.type == SCREEN_SYMBOL_BUTTON)
            for (const ScreenButtonState& state : symbol.buttonStates)
                visit(true, state.timeline);
        // Only sliders and text boxes read this field. For the other types the walk relies on a
        // fresh record holding a negative index.
        visit(true, symbol.timeline);
        for (std::int32_t target : symbol.switchSymbols)
            visit(false, target);
    }
    // Left at -1 on refusal: the walk stops at the first fault anyway.
    if (!m_Failed)
        known = below + 1;
    return m_Failed ? 0 : known;
}

bool Reader::CheckNesting()
{
    m_Heights.assign(m_File.timelines.size() + m_File.symbols.size(), 0);
    // Starting from every node also covers those that nothing refers to. Finished heights are
    // kept, so a shared node has its references followed only once.
    for (std::size_t node = 0; node < m_Heights.size() && !m_Failed; ++node)
        Height(node, 1);
    return !m_Failed;
}

bool Reader::CheckInstanceCounts()
{
    // InstanceCounter has no guard against cycles, so CheckNesting must have succeeded first.
    const std::vector<std::uint32_t> counts = ScreenInstanceCounts(m_File);
    for (std::size_t i = 0; i < counts.size(); ++i)
        if (counts[i] > kScreenMaxInstanceObjects)
            return Fail(Format("symbol %u would build more than %u objects when instantiated",
                               static_cast<std::uint32_t>(i), kScreenMaxInstanceObjects));
    return true;
}

bool Reader::Read()
{
    for (std::uint8_t& b : m_File.header)
        b = m_Lines.ReadByteLine();
    // Counts are unsigned 16-bit, so a table has at most 65535 entries, while signed index fields
    // reach only 32767.
    std::uint16_t tileCount = m_Lines.U16();
    m_File.tiles.resize(tileCount);
    // Past the end of the text every record reads as zeros, which is what a record made fresh
    // holds: a file that states large counts and stops costs no time.
    for (ScreenTile& tile : m_File.tiles)
    {
        if (m_Lines.AtEnd())
            break;
        std::int32_t* fields[] = {&tile.u, &tile.v, &tile.width, &tile.height, &tile.pivotX, &tile.pivotY};
        // Adding a half and truncating toward zero rounds positive values: 12.0 gives 12 and 12.6
        // gives 13. A stored -3.5 gives -3, which is how the writer stores -3.
        for (std::int32_t* field : fields)
            *field = static_cast<std::int32_t>(m_Lines.Fixed() + 0.5f);
        if (TooLong())
            return false;
    }
    // Not checked here, so a file without keys is accepted with any rate.
    m_File.frameRate = m_Lines.S16();
    // Both tables exist, at their full size, before the first index into them is read.
    m_File.timelines.resize(m_Lines.U16());
    m_File.symbols.resize(m_Lines.U16());
    // The symbol bodies come before the timeline bodies, although the timeline count comes first.
    for (ScreenSymbol& symbol : m_File.symbols)
        if (!m_Lines.AtEnd() && !Symbol(symbol))
            return false;
    for (ScreenTimeline& timeline : m_File.timelines)
        if (!m_Lines.AtEnd() && !Timeline(timeline))
            return false;
    // Catches an overlong line that no record check has seen, such as one in the counts or in the
    // type of the last empty slot.
    if (TooLong())
        return false;
    return CheckNesting() && CheckInstanceCounts();
}

// Objects built by instantiating each node (timelines first, then symbols), memoised; the graph
// has no cycles and at most kScreenMaxNesting levels, so the walk is shallow.
class InstanceCounter
{
public:
    explicit InstanceCounter(const ScreenFile& file)
        : m_File(file), m_Counts(file.timelines.size() + file.symbols.size())
    {
    }

    std::uint32_t Symbol(std::int32_t index)
    {
        // ScreenInstanceCounts takes any ScreenFile, so the indices are checked here again instead
        // of relying on the Reader.
        if (index < 0 || static_cast<std::size_t>(index) >= m_File.symbols.size())
            return 0;
        return Count(m_File.timelines.size() + static_cast<std::size_t>(index));
    }

private:
    std::uint32_t Timeline(std::int32_t index)
    {
        if (index < 0 || static_cast<std::size_t>(index) >= m_File.timelines.size())
            return 0;
        return Count(static_cast<std::size_t>(index));
    }

    // A node counts as one object plus the counts of what is copied with it, once for each
    // reference. A container that names the same label twice and has one state, whose timeline
    // shows only tiles, gives 1 + 1 + 1 + 1 = 4.
    std::uint32_t Count(std::size_t node)
    {
        // Optional rather than zero for unknown, because zero is a real result for an empty slot.
        std::optional<std::uint32_t>& known = m_Counts[node];
        if (known)
            return *known;
        // Summed in 64 bits and stopped just past the budget: a count never wraps.
        std::uint64_t total = 1;
        // Containers that each name the next one twice double the count per level, so sums grow
        // fast. The cap of budget plus one still tells a count over the budget from one exactly on
        // it.
        const auto add = [&](std::uint32_t n)
        { total = std::min<std::uint64_t>(total + n, kScreenMaxInstanceObjects + 1ull); };
        const std::size_t timelineCount = m_File.timelines.size();
        if (node < timelineCount)
        {
            // A copied timeline copies the timelines its keys show; tiles and symbols are shared.
            for (const ScreenLayer& layer : m_File.timelines[node].layers)
                for (const ScreenKey& key : layer.keys)
                    if (key.targetKind == kScreenTargetTimeline)
                        add(Timeline(key.target));
        }
        else
        {
            const ScreenSymbol& symbol = m_File.symbols[node - timelineCount];
            switch (symbol.type)
            {
                case SCREEN_SYMBOL_CONTAINER:
                    for (const ScreenChild& child : symbol.children)
                        add(Symbol(child.symbol));
                    for (const ScreenContainerState& state : symbol.states)
                        add(Timeline(state.timeline));
                    break;
                case SCREEN_SYMBOL_SLIDER:
                    for (const ScreenChild& child : symbol.children)
                        add(Symbol(child.symbol));
                    add(Timeline(symbol.timeline));
                    break;
                case SCREEN_SYMBOL_SWITCH:
                    for (std::int32_t target : symbol.switchSymbols)
                        add(Symbol(target));
                    break;
                case SCREEN_SYMBOL_BUTTON:
                case SCREEN_SYMBOL_LABEL:
                case SCREEN_SYMBOL_TEXTBOX:
                    break; // their timelines are the file's, shared
                default:
                    total = 0; // an empty slot builds nothing
                    break;
            }
        }
        known = static_cast<std::uint32_t>(total);
        return *known;
    }

    const ScreenFile& m_File;
    std::vector<std::optional<std::uint32_t>> m_Counts;
};

} // namespace

// The references in the file must be free of cycles. One counter serves all symbols, so shared
// parts are counted once and looked up afterwards. A result over the budget is reported as budget
// plus one, not as the true number.
std::vector<std::uint32_t> ScreenInstanceCounts(const ScreenFile& file)
{
    InstanceCounter counter(file);
    std::vector<std::uint32_t> counts(file.symbols.size());
    for (std::size_t i = 0; i < counts.size(); ++i)
        counts[i] = counter.Symbol(static_cast<std::int32_t>(i));
    return counts;
}

// The length of a frame is rounded to single precision before it is multiplied, and the result is
// truncated. Frame 12 at rate 24 gives 500, but frame 25 at rate 25 gives 999, because 0.04 in
// single precision lies just below its true value. Changing the precision or the rounding would
// move key times.
std::uint32_t ScreenKeyTime(std::int32_t frame, std::int32_t frameRate)
{
    if (frame <= 0 || frameRate <= 0)
        return 0;
    double seconds = static_cast<double>(frame) * static_cast<double>(1.0f / static_cast<float>(frameRate));
    return static_cast<std::uint32_t>(seconds * 1000.0);
}

// Both outputs are reset first, so nothing of an earlier read remains. On failure the file is
// emptied again and the reason stays in the notes, if the caller passed them.
bool ReadScreenText(std::string_view text, const std::string& name, ScreenFile& file, ScreenReadNotes* notes)
{
    file = ScreenFile{};
    if (notes)
        *notes = ScreenReadNotes{};
    if (text.size() > kScreenMaxFileBytes)
    {
        std::string message =
            Format("%u bytes is larger than any screen file", static_cast<std::uint32_t>(text.size()));
        KS_LOG(ERROR, LatticeFramework::SpriteFL2::Load, 1, "%s: %s", name.c_str(), message.c_str());
        if (notes)
            notes->error = message;
        return false;
    }
    Reader reader(text, name, file, notes);
    if (reader.Read())
        return true;
    file = ScreenFile{};
    return false;
}

bool ReadScreenFile(const std::string& path, ScreenFile& file, ScreenReadNotes* notes)
{
    // Binary mode keeps the size found by seeking equal to the number of bytes read; the line
    // reader strips carriage returns itself.
    std::ifstream in(path, std::ios::binary);
    std::string text;
    std::streamoff size = -1;
    if (in && in.seekg(0, std::ios::end))
        size = in.tellg();
    // The size is checked before the buffer is made, so an oversized file costs no memory. An
    // empty file passes and reads as a screen with empty tables.
    if (size >= 0 && static_cast<std::uint64_t>(size) <= kScreenMaxFileBytes)
    {
        in.seekg(0);
        text.resize(static_cast<std::size_t>(size));
        in.read(text.data(), size);
    }
    if (!in || size < 0 || static_cast<std::uint64_t>(size) > kScreenMaxFileBytes)
    {
        file = ScreenFile{};
        std::string message = size > 0 ? "larger than any screen file" : "cannot read the screen file";
        KS_LOG(ERROR, LatticeFramework::SpriteFL2::Load, 3, "%s: %s", path.c_str(), message.c_str());
        if (notes)
            *notes = ScreenReadNotes{{}, message};
        return false;
    }
    return ReadScreenText(text, path, file, notes);
}

} // namespace Keystone::LatticeFramework
