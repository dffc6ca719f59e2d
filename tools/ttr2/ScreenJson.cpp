/*
 * Turns a JSON page into a screen file with its packed atlas, and a screen file back into JSON.
 * Builder works in a fixed order: tiles and atlas, timeline names, symbol slots, then the
 * timelines and symbols themselves, so references may point forward. The parsing helpers throw a
 * Fault that says where the page is wrong, and BuildScreen turns it into a false result with a
 * message. BuildScreenFiles adds the disk side: it reads the page, passes the text through the
 * engine's reader, and only then writes the screen file and the atlas.
 */
#include "tools/ttr2/ScreenJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>

namespace Keystone::Ttr2
{

namespace
{

using namespace LatticeFramework;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// A fault in the page, with where it is; caught once at the top.
struct Fault : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Being noreturn, it can end functions such as TypeFromName and Ref that have no value to give
// back.
[[noreturn]] void Throw(const std::string& where, const std::string& what)
{
    throw Fault(where + ": " + what);
}

// Indexed by the symbol type's number, both when parsing and when dumping, so the order must
// follow the enum.
const char* const kTypeNames[] = {"", "", "", "container", "button", "label", "slider", "textbox", "switch"};
// A name's position is the number stored in the key: "out" is 2. Timeline and DumpScreen both rely
// on this order.
const char* const kEasingNames[] = {"linear", "in", "out", "hold"};

ScreenSymbolType TypeFromName(const std::string& name, const std::string& where)
{
    // Starts at the container, so the blank entries are never compared. A missing "type" arrives
    // as an empty text and is refused rather than matched to one of them.
    for (int t = SCREEN_SYMBOL_CONTAINER; t <= SCREEN_SYMBOL_SWITCH; ++t)
        if (name == kTypeNames[t])
            return static_cast<ScreenSymbolType>(t);
    Throw(where, "unknown symbol type \"" + name + "\"");
}

// The file's fixed-point values hold up to 2^19 either way.
constexpr double kLargestFixed = 524287.0;

double Number(const Json& j, const char* key, double fallback, const std::string& where)
{
    if (!j.contains(key))
        return fallback;
    if (!j[key].is_number())
        Throw(where, std::string("\"") + key + "\" must be a number");
    double value = j[key].get<double>();
    // Written as a negated "within range" so that a NaN, which fails every comparison, is refused
    // as well.
    if (!(std::fabs(value) <= kLargestFixed))
        Throw(where, std::string("\"") + key + "\" is outside the file's range (524287 either way)");
    return value;
}

std::int32_t Integer(const Json& j, const char* key, std::int64_t fallback, std::int64_t low,
                     std::int64_t high, const std::string& where)
{
    // Going through a double lets 3.0 pass as 3 while 3.5 is refused. Doubles hold whole numbers
    // of this size exactly, so nothing is lost. The fallback goes through the same range test.
    double value = Number(j, key, static_cast<double>(fallback), where);
    if (value != std::floor(value) || value < static_cast<double>(low) || value > static_cast<double>(high))
        Throw(where, std::string("\"") + key + "\" must be a whole number from " + std::to_string(low) +
                         " to " + std::to_string(high));
    return static_cast<std::int32_t>(value);
}

std::string Text(const Json& j, const char* key, const std::string& where)
{
    // An absent key gives an empty text, which callers take as "unnamed" or "not given"; only a
    // value of another type is a fault.
    if (!j.contains(key))
        return {};
    if (!j[key].is_string())
        Throw(where, std::string("\"") + key + "\" must be a text");
    return j[key].get<std::string>();
}

// [a, b, ...] of exactly `count` numbers, or the fallback when absent.
std::vector<double> Numbers(const Json& j, const char* key, std::vector<double> fallback,
                            const std::string& where)
{
    if (!j.contains(key))
        return fallback;
    const Json& v = j[key];
    // The fallback also sets the length: a caller passing {0, 0} accepts exactly two numbers.
    if (!v.is_array() || v.size() != fallback.size())
        Throw(where, std::string("\"") + key + "\" must be a list of " + std::to_string(fallback.size()) +
                         " numbers");
    std::vector<double> out;
    for (const Json& n : v)
    {
        if (!n.is_number() || !(std::fabs(n.get<double>()) <= kLargestFixed))
            Throw(where, std::string("\"") + key +
                             "\" must hold numbers within the file's range (524287 either way)");
        out.push_back(n.get<double>());
    }
    return out;
}

// "#rrggbb", "#rrggbbaa" or [r, g, b] / [r, g, b, a] with bytes: red, green, blue, alpha.
std::array<std::uint8_t, 4> Colour(const Json& v, const std::string& where)
{
    // Alpha starts at 255, so a colour given with three parts is opaque.
    std::array<std::uint8_t, 4> c{255, 255, 255, 255};
    if (v.is_string())
    {
        std::string s = v.get<std::string>();
        bool hex = s.size() == 7 || s.size() == 9;
        // Every digit is checked up front because std::stoul would accept a part such as "1g" by
        // stopping at the first bad letter. Index 0 is skipped here and tested for '#' below.
        for (std::size_t i = 1; hex && i < s.size(); ++i)
            hex = std::isxdigit(static_cast<unsigned char>(s[i])) != 0;
        if (!hex || s[0] != '#')
            Throw(where, "colour \"" + s + "\" is not #rrggbb or #rrggbbaa");
        // Takes two digits at a time after the '#': "#ff800040" gives 255, 128, 0, 64. With seven
        // characters the loop stops after blue.
        for (std::size_t i = 0; 1 + 2 * i < s.size(); ++i)
            c[i] = static_cast<std::uint8_t>(std::stoul(s.substr(1 + 2 * i, 2), nullptr, 16));
        return c;
    }
    if (!v.is_array() || v.size() < 3 || v.size() > 4)
        Throw(where, "a colour is \"#rrggbbaa\" or a list of 3 or 4 bytes");
    for (std::size_t i = 0; i < v.size(); ++i)
    {
        if (!v[i].is_number_integer() || v[i].get<int>() < 0 || v[i].get<int>() > 255)
            Throw(where, "colour parts are whole numbers from 0 to 255");
        c[i] = static_cast<std::uint8_t>(v[i].get<int>());
    }
    return c;
}

std::string ColourText(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a)
{
    char text[16];
    // Alpha is written even when opaque. The nine characters and the terminator fit the buffer,
    // and Colour reads the text back to the same bytes.
    std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", r, g, b, a);
    return text;
}

ScreenTransform Transform(const Json& j, const std::string& where)
{
    if (!j.is_object())
        Throw(where, "a placement is an object");
    // Fields missing from the page take the neutral values (position 0, scale 1, rotation 0);
    // without "colour" the struct's own default colour stays.
    ScreenTransform t;
    std::vector<double> position = Numbers(j, "position", {0, 0}, where);
    std::vector<double> scale = Numbers(j, "scale", {1, 1}, where);
    std::vector<double> offset = Numbers(j, "offset", {0, 0}, where);
    t.positionX = static_cast<float>(position[0]);
    t.positionY = static_cast<float>(position[1]);
    t.scaleX = static_cast<float>(scale[0]);
    t.scaleY = static_cast<float>(scale[1]);
    t.rotation = static_cast<float>(Number(j, "rotation", 0, where));
    t.offsetX = static_cast<float>(offset[0]);
    t.offsetY = static_cast<float>(offset[1]);
    if (j.contains("colour"))
    {
        auto c = Colour(j["colour"], where);
        t.red = c[0];
        t.green = c[1];
        t.blue = c[2];
        t.alpha = c[3];
    }
    return t;
}

void DumpTransform(const ScreenTransform& t, Json& j)
{
    // Writes only what differs from the values Transform fills in, so an omitted field reads back
    // the same. The fields go straight into j, beside whatever it already holds.
    const ScreenTransform identity;
    if (t.positionX != 0 || t.positionY != 0)
        j["position"] = {t.positionX, t.positionY};
    if (t.scaleX != identity.scaleX || t.scaleY != identity.scaleY)
        j["scale"] = {t.scaleX, t.scaleY};
    if (t.rotation != 0)
        j["rotation"] = t.rotation;
    if (t.offsetX != 0 || t.offsetY != 0)
        j["offset"] = {t.offsetX, t.offsetY};
    if (t.red != 255 || t.green != 255 || t.blue != 255 || t.alpha != 255)
        j["colour"] = ColourText(t.red, t.green, t.blue, t.alpha);
}

// [left, top, right, bottom].
ScreenRect Bounds(const Json& j, const char* key, const std::string& where)
{
    // The page gives edges while the struct keeps a corner and a size: [10, 20, 110, 60] becomes x
    // 10, y 20, width 100, height 40. DumpBounds turns it back.
    std::vector<double> b = Numbers(j, key, {0, 0, 0, 0}, where);
    return {static_cast<float>(b[0]), static_cast<float>(b[1]), static_cast<float>(b[2] - b[0]),
            static_cast<float>(b[3] - b[1])};
}

Json DumpBounds(const ScreenRect& r)
{
    return {r.x, r.y, r.x + r.width, r.y + r.height};
}

// Builds one screen from one page. It keeps references to both, so they must outlive it, and it
// appends to the result, so the result must start out empty. The name tables are filled before
// anything is looked up in them.
class Builder
{
public:
    Builder(const Json& page, const fs::path& folder, BuiltScreen& built)
        : m_Page(page), m_Folder(folder), m_Built(built)
    {
    }

    void Build()
    {
        if (!m_Page.is_object())
            Throw("page", "the page is a JSON object");
        ScreenFile& f = m_Built.file;
        // Set before the timelines are built, because each key's time is worked out from it. The
        // lower limit of 1 keeps a zero rate out.
        f.frameRate = static_cast<std::int16_t>(Integer(m_Page, "frameRate", 30, 1, 32767, "page"));
        // Comes first because a key's tile reference is checked against the tiles already in the
        // file.
        Tiles();
        Names("timelines", m_Timelines);
        // Has to run before Timeline: it sizes the symbol list and records the names and types
        // that keys refer to.
        SymbolSlots();
        for (std::size_t i = 0; i < List("timelines").size(); ++i)
            f.timelines.push_back(Timeline(List("timelines")[i], "timeline " + std::to_string(i)));
        for (const Json& j : List("symbols"))
        {
            // SymbolSlots has already checked this slot and made the list long enough for it. The
            // page may list symbols in any order, as each goes to its own slot.
            std::int32_t slot = j["slot"].get<std::int32_t>();
            f.symbols[static_cast<std::size_t>(slot)] = Symbol(j, "symbol " + std::to_string(slot));
        }
    }

private:
    const Json& List(const char* key)
    {
        // The function returns a reference, so an absent list needs an object that outlives the
        // call; every caller shares this one.
        static const Json empty = Json::array();
        if (!m_Page.contains(key))
            return empty;
        if (!m_Page[key].is_array())
            Throw(key, "must be a list");
        return m_Page[key];
    }

    void Names(const char* key, std::map<std::string, std::int32_t>& names)
    {
        const Json& list = List(key);
        for (std::size_t i = 0; i < list.size(); ++i)
        {
            std::string name = Text(list[i], "name", std::string(key) + " " + std::to_string(i));
            // Unnamed entries are allowed and can be reached by index only. A repeated name is
            // refused, since a reference to it would be ambiguous.
            if (!name.empty() && !names.emplace(name, static_cast<std::int32_t>(i)).second)
                Throw(key, "two entries are named \"" + name + "\"");
        }
    }

    // A reference: a name from the table, or an index inside it (-1 for none).
    std::int32_t Ref(const Json& v, const std::map<std::string, std::int32_t>& names, std::size_t size,
                     const char* what, const std::string& where)
    {
        if (v.is_string())
        {
            auto it = names.find(v.get<std::string>());
            if (it == names.end())
                Throw(where, std::string("no ") + what + " is named \"" + v.get<std::string>() + "\"");
            return it->second;
        }
        // With four entries, -1 to 3 pass and 4 is refused. The number is compared in 64 bits
        // before it is narrowed.
        if (v.is_number_integer() && v.get<std::int64_t>() >= -1 &&
            v.get<std::int64_t>() < static_cast<std::int64_t>(size))
            return v.get<std::int32_t>();
        Throw(where, std::string("a ") + what + " is named, or given by its index");
    }
    std::int32_t TimelineRef(const Json& j, const char* key, const std::string& where)
    {
        // Leaving the key out and writing null both mean no timeline.
        if (!j.contains(key) || j[key].is_null())
            return kScreenNone;
        return Ref(j[key], m_Timelines, List("timelines").size(), "timeline", where);
    }
    std::int32_t SymbolRef(const Json& v, const std::string& where)
    {
        // Symbols are numbered by slot, not by position in the page's list, so the limit is the
        // slot count that SymbolSlots set.
        return Ref(v, m_Symbols, m_Built.file.symbols.size(), "symbol", where);
    }
    // The type of the symbol in a slot (the default kind of what refers to it).
    std::int8_t TypeOf(std::int32_t slot, std::int8_t fallback) const
    {
        // The fallback serves the reference -1 and slots that no page entry fills.
        auto it = m_Types.find(slot);
        return it == m_Types.end() ? fallback : it->second;
    }

    void Tiles();
    void SymbolSlots();
    ScreenTimeline Timeline(const Json& j, const std::string& where);
    ScreenSymbol Symbol(const Json& j, const std::string& where);
    std::vector<ScreenChild> Children(const Json& j, const std::string& where);
    ScreenText TextFields(const Json& j, const std::string& where);

    const Json& m_Page;
    // Picture paths of the tiles are taken relative to this folder.
    fs::path m_Folder;
    BuiltScreen& m_Built;
    // Tile and timeline names lead to positions in the page's lists, which are also their indices
    // in the file.
    std::map<std::string, std::int32_t> m_Tiles;
    std::map<std::string, std::int32_t> m_Timelines;
    // Symbol names lead to slots, which need not match positions in the list.
    std::map<std::string, std::int32_t> m_Symbols;
    std::map<std::int32_t, std::int8_t> m_Types; // slot -> symbol type
};

void Builder::Tiles()
{
    Names("tiles", m_Tiles);
    const Json& list = List("tiles");
    // Sized once and never grown, because pieces keeps pointers to its elements and a reallocation
    // would leave them dangling.
    std::vector<Picture> pictures(list.size());
    std::vector<const Picture*> pieces;
    // pieceTiles[p] is the tile that pieces[p] belongs to. The two lists grow together and are
    // shorter than the tile list when some tiles use "rect".
    std::vector<std::size_t> pieceTiles;
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        const Json& j = list[i];
        std::string where = "tile " + std::to_string(i);
        ScreenTile tile;
        std::vector<double> pivot = Numbers(j, "pivot", {0, 0}, where);
        // Tile fields are whole pixels, so fractions are rounded, halves away from zero: 2.5
        // becomes 3.
        tile.pivotX = static_cast<std::int32_t>(std::lround(pivot[0]));
        tile.pivotY = static_cast<std::int32_t>(std::lround(pivot[1]));
        if (j.contains("rect"))
        {
            // A tile with "rect" names its place in an atlas that already exists, so no picture is
            // loaded and it takes no part in the packing.
            std::vector<double> r = Numbers(j, "rect", {0, 0, 0, 0}, where);
            tile.u = static_cast<std::int32_t>(std::lround(r[0]));
            tile.v = static_cast<std::int32_t>(std::lround(r[1]));
            tile.width = static_cast<std::int32_t>(std::lround(r[2]));
            tile.height = static_cast<std::int32_t>(std::lround(r[3]));
        }
        else
        {
            Picture& picture = pictures[i];
            std::string error;
            if (j.contains("png"))
            {
                if (!ReadPng((m_Folder / Text(j, "png", where)).string(), picture, error))
                    Throw(where, error);
            }
            else if (j.contains("colour"))
            {
                std::vector<double> size = Numbers(j, "size", {0, 0}, where);
                // A missing "size" falls back to 0 x 0 and is caught here. The limit also keeps
                // the pixel buffer allocated below within bounds.
                if (!(size[0] >= 1 && size[1] >= 1 && size[0] <= 4096 && size[1] <= 4096))
                    Throw(where, "a solid tile's \"size\" is 1 to 4096 pixels a side");
                // Fractions are cut off, 10.9 to 10; the test above keeps the result at 1 or more.
                picture.width = static_cast<std::uint32_t>(size[0]);
                picture.height = static_cast<std::uint32_t>(size[1]);
                auto c = Colour(j["colour"], where);
                picture.rgba.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
                for (std::size_t p = 0; p < picture.rgba.size(); p += 4)
                    std::copy(c.begin(), c.end(), picture.rgba.begin() + static_cast<std::ptrdiff_t>(p));
            }
            else
                Throw(where, "a tile has \"rect\" (in a given atlas), \"png\" or \"colour\" with \"size\"");
            // The size is known now, but u and v wait until the packing has placed the piece.
            tile.width = static_cast<std::int32_t>(picture.width);
            tile.height = static_cast<std::int32_t>(picture.height);
            pieces.push_back(&picture);
            pieceTiles.push_back(i);
        }
        m_Built.file.tiles.push_back(tile);
    }
    const Json atlas = m_Page.contains("atlas") ? m_Page["atlas"] : Json::object();
    if (!atlas.is_object())
        Throw("atlas", "the atlas is an object");
    // Read before the early return, so a page made only of "rect" tiles still reports its atlas
    // name.
    m_Built.atlasName = Text(atlas, "image", "atlas");
    // Without pieces hasAtlas stays false, and BuildScreenFiles then writes no picture.
    if (pieces.empty())
        return;
    std::uint32_t padding = static_cast<std::uint32_t>(Integer(atlas, "padding", 2, 0, 64, "atlas"));
    std::uint32_t maxSide = static_cast<std::uint32_t>(Integer(atlas, "maxSize", 2048, 1, 8192, "atlas"));
    std::vector<Placement> placements;
    std::string error;
    if (!PackAtlas(pieces, padding, maxSide, m_Built.atlas, placements, error))
        Throw("atlas", error);
    m_Built.hasAtlas = true;
    // Carries each place back to its tile. If tile 0 has a "rect" and tiles 1 and 2 have pictures,
    // pieceTiles is {1, 2} and placement 0 goes to tile 1.
    for (std::size_t p = 0; p < pieces.size(); ++p)
    {
        m_Built.file.tiles[pieceTiles[p]].u = static_cast<std::int32_t>(placements[p].x);
        m_Built.file.tiles[pieceTiles[p]].v = static_cast<std::int32_t>(placements[p].y);
    }
}

void Builder::SymbolSlots()
{
    std::int32_t count = 0;
    const Json& list = List("symbols");
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        const Json& j = list[i];
        std::string where = "symbols " + std::to_string(i);
        if (!j.is_object() || !j.contains("slot"))
            Throw(where, "every symbol has its \"slot\"");
        std::int32_t slot = Integer(j, "slot", 0, 0, 32767, where);
        // One call does two jobs: it records the type, which later gives references their default
        // kind, and it fails when the slot is already in the map.
        if (!m_Types.emplace(slot, TypeFromName(Text(j, "type", where), where)).second)
            Throw(where, "slot " + std::to_string(slot) + " is taken twice");
        std::string name = Text(j, "name", where);
        if (!name.empty() && !m_Symbols.emplace(name, slot).second)
            Throw(where, "two symbols are named \"" + name + "\"");
        if (j.value("page", false))
            m_Built.pages.insert(slot);
        // The list must reach the highest slot: slots 2 and 5 make six entries, and 0, 1, 3 and 4
        // stay default symbols.
        count = std::max(count, slot + 1);
    }
    m_Built.file.symbols.resize(static_cast<std::size_t>(count));
}

// Builds one timeline with its layers and keys. The duration is not read from the page but follows
// from the latest key.
ScreenTimeline Builder::Timeline(const Json& j, const std::string& where)
{
    ScreenTimeline t;
    t.bounds = Bounds(j, "bounds", where);
    t.loop = j.value("loop", false);
    if (j.contains("layers") && !j["layers"].is_array())
        Throw(where, "\"layers\" is a list");
    for (const Json& l : j.value("layers", Json::array()))
    {
        std::string layerWhere = where + " layer \"" + Text(l, "name", where) + "\"";
        ScreenLayer layer;
        layer.name = Text(l, "name", where);
        for (const Json& k : l.value("keys", Json::array()))
        {
            ScreenKey key;
            key.frame = static_cast<std::int16_t>(Integer(k, "frame", 0, 0, 32767, layerWhere));
            // Easing comes as a name or as a number; a missing one goes to the numeric branch
            // below and becomes 0.
            if (k.contains("easing") && k["easing"].is_string())
            {
                std::string name = k["easing"].get<std::string>();
                auto it = std::find(std::begin(kEasingNames), std::end(kEasingNames), name);
                if (it == std::end(kEasingNames))
                    Throw(layerWhere, "easing is linear, in, out, hold or a number");
                // The distance from the table's start is the stored number, so "hold" gives 3.
                key.easing = static_cast<std::int8_t>(it - std::begin(kEasingNames));
            }
            else
                key.easing = static_cast<std::int8_t>(Integer(k, "easing", 0, -128, 127, layerWhere));
            // Each test counts as 0 or 1, so the sum tells none, one or too many. A key without a
            // target is allowed and keeps its default transform; an "instance" on it is not read.
            int targets = k.contains("tile") + k.contains("timeline") + k.contains("symbol");
            if (targets > 1)
                Throw(layerWhere, "a key shows one tile, timeline or symbol");
            if (targets == 1)
            {
                if (k.contains("tile"))
                {
                    key.targetKind = kScreenTargetTile;
                    key.target = Ref(k["tile"], m_Tiles, m_Built.file.tiles.size(), "tile", layerWhere);
                }
                else if (k.contains("timeline"))
                {
                    key.targetKind = kScreenTargetTimeline;
                    key.target = TimelineRef(k, "timeline", layerWhere);
                }
                else
                {
                    key.target = SymbolRef(k["symbol"], layerWhere);
                    // The kind follows the symbol's type but is at least 3, the lowest value
                    // accepted below: a label gives 5, a reference to nothing gives 3. An explicit
                    // "kind" in the page overrides it.
                    std::int8_t kind = std::max<std::int8_t>(TypeOf(key.target, 3), 3);
                    key.targetKind = static_cast<std::int8_t>(Integer(k, "kind", kind, 3, 127, layerWhere));
                }
                key.instanceName = Text(k, "instance", layerWhere);
                // The placement fields stand directly in the key object, beside "frame" and
                // "easing".
                key.transform = Transform(k, layerWhere);
            }
            key.timeMs = ScreenKeyTime(key.frame, m_Built.file.frameRate);
            // Takes the maximum over all layers, so neither the order of the keys nor that of the
            // layers matters.
            t.durationMs = std::max(t.durationMs, key.timeMs);
            layer.keys.push_back(key);
        }
        layer.hasKeys = !layer.keys.empty();
        t.layers.push_back(layer);
    }
    return t;
}

// Shared by containers and sliders. Each child needs a symbol reference, while its name may be
// empty.
std::vector<ScreenChild> Builder::Children(const Json& j, const std::string& where)
{
    std::vector<ScreenChild> children;
    for (const Json& c : j.value("children", Json::array()))
    {
        ScreenChild child;
        child.name = Text(c, "name", where);
        if (!c.contains("symbol"))
            Throw(where, "child \"" + child.name + "\" names no symbol");
        child.symbol = SymbolRef(c["symbol"], where + " child \"" + child.name + "\"");
        // The kind defaults to the type of the symbol referred to, or 0 when its slot holds none;
        // the page can override it.
        std::int8_t kind = TypeOf(child.symbol, 0);
        child.kind = static_cast<std::int8_t>(Integer(c, "kind", kind, -128, 127, where));
        children.push_back(child);
    }
    return children;
}

// Shared by labels and text boxes; the fields are read from the symbol object itself, not from a
// nested one.
ScreenText Builder::TextFields(const Json& j, const std::string& where)
{
    ScreenText t;
    t.text = Text(j, "text", where);
    std::vector<double> box = Numbers(j, "box", {0, 0, 0, 0}, where);
    // Unlike "bounds", which lists edges, "box" lists x, y, width and height, so nothing is
    // subtracted.
    t.box = {static_cast<float>(box[0]), static_cast<float>(box[1]), static_cast<float>(box[2]),
             static_cast<float>(box[3])};
    std::vector<double> scale = Numbers(j, "textScale", {1, 1}, where);
    t.textScaleX = static_cast<float>(scale[0]);
    t.textScaleY = static_cast<float>(scale[1]);
    t.face = Text(j, "face", where);
    t.size = static_cast<std::int16_t>(Integer(j, "size", 20, -32768, 32767, where));
    t.alignment = static_cast<std::int16_t>(Integer(j, "alignment", 0, -32768, 32767, where));
    if (j.contains("colour"))
    {
        auto c = Colour(j["colour"], where);
        // Packed with alpha in the top byte, then red, green and blue: "#ff800040" becomes
        // 0x40ff8000. Each byte is widened before its shift so that a high alpha does not run into
        // an int's sign bit.
        t.colour = std::uint32_t{c[3]} << 24 | std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2];
    }
    t.spare = Integer(j, "spare", 0, -524288, 524287, where);
    return t;
}

// Fills only the fields that belong to the symbol's type; the others keep their defaults.
// DumpSymbol mirrors it case by case, so a field added here needs its counterpart there.
ScreenSymbol Builder::Symbol(const Json& j, const std::string& where)
{
    ScreenSymbol s;
    s.type = TypeFromName(Text(j, "type", where), where);
    switch (s.type)
    {
        case SCREEN_SYMBOL_CONTAINER:
        {
            s.children = Children(j, where);
            const Json& states = j.value("states", Json::array());
            // Marks the mask bits that an earlier state has already settled, so a later state
            // sharing the bit can be compared with it.
            std::uint32_t decided = 0;
            ScreenRect previous;
            for (std::size_t i = 0; i < states.size(); ++i)
            {
                const Json& st = states[i];
                std::string at = where + " state " + std::to_string(i);
                ScreenContainerState state;
                state.name = Text(st, "name", at);
                state.transform = Transform(st.value("transform", Json::object()), at);
                state.timeline = TimelineRef(st, "timeline", at);
                // The mask has 32 bits and states share them in turn: state 33 uses bit 1, the
                // same as state 1.
                std::uint32_t bit = 1u << (i % 32);
                bool own = st.contains("bounds");
                // One bit cannot say both yes and no. If state 1 has bounds and state 33 has none,
                // the page is refused.
                if ((decided & bit) && ((s.boundsMask & bit) != 0) != own)
                    Throw(at, "states 32 apart share a bounds bit: give both bounds or neither");
                decided |= bit;
                if (own)
                    s.boundsMask |= bit;
                // A state without bounds of its own takes those of the state before it, which may
                // themselves be passed on; the first state falls back to the default rectangle.
                state.bounds = own ? Bounds(st, "bounds", at) : previous;
                previous = state.bounds;
                s.states.push_back(state);
            }
            break;
        }
        case SCREEN_SYMBOL_BUTTON:
        {
            const Json& states = j.value("states", Json::array());
            // Checked before the loop, because k indexes the button's state array below.
            if (states.size() > 5)
                Throw(where, "a button has at most five states");
            for (std::size_t k = 0; k < states.size(); ++k)
            {
                const Json& st = states[k];
                // A null leaves a state unset but keeps its position, so [a, null, b] fills states
                // 0 and 2.
                if (st.is_null())
                    continue;
                std::string at = where + " state " + std::to_string(k);
                ScreenButtonState& state = s.buttonStates[k];
                if (st.contains("transform") || st.contains("timeline"))
                {
                    // Every state has two flag bits, 2k for transform and timeline and 2k + 1 for
                    // bounds. State 2 with both sets bits 4 and 5, which is 0x30.
                    s.buttonFlags |= 1u << (2 * k);
                    // Either key alone sets the flag; the missing one becomes the neutral
                    // transform or no timeline.
                    state.transform = Transform(st.value("transform", Json::object()), at);
                    state.timeline = TimelineRef(st, "timeline", at);
                }
                if (st.contains("bounds"))
                {
                    s.buttonFlags |= 1u << (2 * k + 1);
                    state.bounds = Bounds(st, "bounds", at);
                }
            }
            break;
        }
        case SCREEN_SYMBOL_LABEL:
            s.text = TextFields(j, where);
            break;
        case SCREEN_SYMBOL_SLIDER:
            s.children = Children(j, where);
            s.timeline = TimelineRef(j, "timeline", where);
            s.bounds = Bounds(j, "bounds", where);
            break;
        case SCREEN_SYMBOL_TEXTBOX:
            s.bounds = Bounds(j, "bounds", where);
            s.timeline = TimelineRef(j, "timeline", where);
            // The placement sits in its own "transform" object here, so its "colour" stays apart
            // from the text's "colour", which TextFields reads from the symbol itself.
            s.transform = Transform(j.value("transform", Json::object()), where);
            s.text = TextFields(j, where);
            break;
        case SCREEN_SYMBOL_SWITCH:
            // A switch lists plain symbol references, with neither names nor kinds.
            for (const Json& c : j.value("children", Json::array()))
                s.switchSymbols.push_back(SymbolRef(c, where));
            break;
        default:
            break;
    }
    return s;
}

Json DumpChildren(const std::vector<ScreenChild>& children)
{
    Json list = Json::array();
    // The kind is written out even when it equals the symbol's type, so reading back does not
    // depend on the default.
    for (const ScreenChild& c : children)
        list.push_back({{"name", c.name}, {"symbol", c.symbol}, {"kind", c.kind}});
    return list;
}

void DumpText(const ScreenText& t, Json& j)
{
    j["text"] = t.text;
    j["box"] = {t.box.x, t.box.y, t.box.width, t.box.height};
    j["textScale"] = {t.textScaleX, t.textScaleY};
    j["face"] = t.face;
    j["size"] = t.size;
    j["alignment"] = t.alignment;
    // Undoes the packing in TextFields. Each cast keeps the low byte after the shift: 0x40ff8000
    // shifted by 16 is 0x40ff, which leaves red as 0xff.
    j["colour"] =
        ColourText(static_cast<std::uint8_t>(t.colour >> 16), static_cast<std::uint8_t>(t.colour >> 8),
                   static_cast<std::uint8_t>(t.colour), static_cast<std::uint8_t>(t.colour >> 24));
    j["spare"] = t.spare;
}

Json DumpSymbol(const ScreenSymbol& s)
{
    Json j = Json::object();
    // The type indexes the table directly; DumpScreen has already skipped empty symbols.
    j["type"] = kTypeNames[s.type];
    switch (s.type)
    {
        case SCREEN_SYMBOL_CONTAINER:
        {
            j["children"] = DumpChildren(s.children);
            Json states = Json::array();
            for (std::size_t i = 0; i < s.states.size(); ++i)
            {
                const ScreenContainerState& st = s.states[i];
                Json state = {{"name", st.name}, {"timeline", st.timeline}};
                Json transform = Json::object();
                DumpTransform(st.transform, transform);
                if (!transform.empty())
                    state["transform"] = transform;
                // Only bounds marked in the mask are written. A state that took them from the one
                // before is left without, and Symbol passes them on again when the page is built.
                if (s.boundsMask >> (i % 32) & 1u)
                    state["bounds"] = DumpBounds(st.bounds);
                states.push_back(state);
            }
            j["states"] = states;
            break;
        }
        case SCREEN_SYMBOL_BUTTON:
        {
            Json states = Json::array();
            for (std::uint32_t k = 0; k < 5; ++k)
            {
                const ScreenButtonState& st = s.buttonStates[k];
                Json state = Json::object();
                // The same bit layout as in Symbol: bit 2k guards transform and timeline, bit 2k +
                // 1 guards bounds.
                if (s.buttonFlags >> (2 * k) & 1u)
                {
                    Json transform = Json::object();
                    DumpTransform(st.transform, transform);
                    state["transform"] = transform;
                    state["timeline"] = st.timeline;
                }
                if (s.buttonFlags >> (2 * k + 1) & 1u)
                    state["bounds"] = DumpBounds(st.bounds);
                // An unset state becomes null rather than being dropped, so the states after it
                // keep their positions.
                states.push_back(state.empty() ? Json(nullptr) : state);
            }
            // Nulls at the end hold no position for anything: with states 0 and 2 set, five
            // entries shrink to [s0, null, s2].
            while (!states.empty() && states.back().is_null())
                states.erase(states.end() - 1);
            j["states"] = states;
            break;
        }
        case SCREEN_SYMBOL_LABEL:
            DumpText(s.text, j);
            break;
        case SCREEN_SYMBOL_SLIDER:
            j["children"] = DumpChildren(s.children);
            j["timeline"] = s.timeline;
            j["bounds"] = DumpBounds(s.bounds);
            break;
        case SCREEN_SYMBOL_TEXTBOX:
        {
            j["bounds"] = DumpBounds(s.bounds);
            j["timeline"] = s.timeline;
            Json transform = Json::object();
            DumpTransform(s.transform, transform);
            j["transform"] = transform;
            DumpText(s.text, j);
            break;
        }
        case SCREEN_SYMBOL_SWITCH:
            j["children"] = s.switchSymbols;
            break;
        default:
            break;
    }
    return j;
}

// The file name with its letters lowered: the engine looks screen files up lower-cased.
fs::path LowerName(const fs::path& path)
{
    std::string name = path.filename().string();
    // std::tolower is undefined for negative values, hence the cast to unsigned char first.
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only the last part of the path changes: "Scenes/Menu.txt" becomes "Scenes/menu.txt", the
    // folder keeping its case.
    return path.parent_path() / name;
}

} // namespace

bool BuildScreen(const Json& page, const fs::path& folder, BuiltScreen& built, std::string& error)
{
    // Builder appends to lists and sets flags, so anything left from an earlier build has to go
    // first.
    built = BuiltScreen{};
    try
    {
        Builder(page, folder, built).Build();
        return true;
    }
    catch (const std::exception& e) // Fault, and the JSON library's type errors
    {
        error = e.what();
        // A fault can strike halfway, so the partial result is dropped and the caller gets an
        // empty screen with the message.
        built = BuiltScreen{};
        return false;
    }
}

// Writes a screen file as a page that BuildScreen accepts. References come out as numbers, which
// Ref takes as well as names. Symbols carry their slots, so gaps between them survive.
Json DumpScreen(const ScreenFile& file)
{
    Json j = Json::object();
    j["frameRate"] = file.frameRate;
    Json tiles = Json::array();
    // Tiles are written as "rect", pointing into the existing atlas, so building the dumped page
    // packs no new picture.
    for (const ScreenTile& t : file.tiles)
        tiles.push_back({{"rect", {t.u, t.v, t.width, t.height}}, {"pivot", {t.pivotX, t.pivotY}}});
    j["tiles"] = tiles;
    Json timelines = Json::array();
    for (const ScreenTimeline& t : file.timelines)
    {
        Json timeline = {{"bounds", DumpBounds(t.bounds)}, {"loop", t.loop}};
        Json layers = Json::array();
        for (const ScreenLayer& l : t.layers)
        {
            Json keys = Json::array();
            for (const ScreenKey& k : l.keys)
            {
                Json key = {{"frame", k.frame}};
                // The four known easings are written by name, and other numbers as they are, which
                // Timeline accepts too. The range test also guards the table index.
                if (k.easing >= 0 && k.easing <= 3)
                    key["easing"] = kEasingNames[k.easing];
                else
                    key["easing"] = k.easing;
                if (k.HasTarget())
                {
                    if (k.targetKind == kScreenTargetTile)
                        key["tile"] = k.target;
                    else if (k.targetKind == kScreenTargetTimeline)
                        key["timeline"] = k.target;
                    else
                    {
                        key["symbol"] = k.target;
                        // Written out because the stored kind may differ from the one Timeline
                        // would derive from the symbol's type.
                        key["kind"] = k.targetKind;
                    }
                    key["instance"] = k.instanceName;
                    // Goes into the key object itself, where Timeline looks for the placement
                    // fields.
                    DumpTransform(k.transform, key);
                }
                keys.push_back(key);
            }
            layers.push_back({{"name", l.name}, {"keys", keys}});
        }
        timeline["layers"] = layers;
        timelines.push_back(timeline);
    }
    j["timelines"] = timelines;
    Json symbols = Json::array();
    for (std::size_t i = 0; i < file.symbols.size(); ++i)
    {
        if (file.symbols[i].type == SCREEN_SYMBOL_EMPTY)
            continue;
        Json s = DumpSymbol(file.symbols[i]);
        // Empty slots are skipped, so the position in this list is not the slot number and has to
        // be stored with the symbol.
        s["slot"] = i;
        symbols.push_back(s);
    }
    j["symbols"] = symbols;
    return j;
}

bool ReadJson(const fs::path& path, Json& j, std::string& error)
{
    std::ifstream in(path);
    if (!in)
    {
        error = path.string() + ": cannot open";
        return false;
    }
    // Parsing reports bad JSON by throwing; catching it here gives callers the same
    // false-with-message result as a missing file.
    try
    {
        j = Json::parse(in);
        return true;
    }
    catch (const Json::exception& e)
    {
        error = path.string() + ": " + e.what();
        return false;
    }
}

// Runs the whole way from a page on disk to a screen file and its atlas. The text is made and
// checked in memory first, so a page that fails leaves an existing screen file untouched.
bool BuildScreenFiles(const fs::path& page, const fs::path& out, std::string& error, fs::path* written)
{
    Json j;
    BuiltScreen built;
    // The second call runs only if the page was read. Tile pictures are looked up beside the page,
    // not beside the output.
    if (!ReadJson(page, j, error) || !BuildScreen(j, page.parent_path(), built, error))
        return false;
    fs::path screenPath = LowerName(out);
    std::string text;
    if (!WriteScreenText(built.file, text, error))
        return false;
    // The engine's reader must take the file as it is, without one stray index.
    ScreenFile check;
    ScreenReadNotes notes;
    // Warnings count as failure here, even when the reader accepts the text; the reader's error is
    // reported first if there is one.
    if (!ReadScreenText(text, screenPath.string(), check, &notes) || !notes.warnings.empty())
    {
        error = notes.error.empty() ? notes.warnings.front() : notes.error;
        return false;
    }
    // Binary mode keeps the line ends exactly as WriteScreenText made them.
    std::ofstream file(screenPath, std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed before the test because buffered bytes may reach the disk only now, and a failure
    // then shows in the stream's state.
    file.close();
    if (!file)
    {
        error = screenPath.string() + ": cannot write";
        return false;
    }
    // Set once the screen file is on disk and before the atlas is written, so it also holds when
    // the atlas write fails.
    if (written)
        *written = screenPath;
    if (!built.hasAtlas)
        return true;
    // Without an atlas name the picture sits beside the screen file, with ".png" in place of its
    // extension. A given name is taken relative to that folder and its file name is lowered.
    fs::path atlasPath = built.atlasName.empty() ? fs::path(screenPath).replace_extension(".png")
                                                 : LowerName(screenPath.parent_path() / built.atlasName);
    return WritePng(atlasPath.string(), built.atlas, error);
}

} // namespace Keystone::Ttr2
