// The "ttr2" screen file as plain records: what the vector UI builds its tiles, timelines and
// prototype symbols from, and what the authoring tool writes. The file is text, one decimal value
// per line: bytes read leniently, 16- and 32-bit values as big-endian runs of byte lines, 20.12
// fixed-point coordinates, texts of at most 254 characters. The reader checks what the drawing
// code would otherwise trust: every index against its table (a stray one becomes "none"), no
// symbol or timeline that reaches itself, nesting no deeper than the render context's stacks
// allow, no symbol whose instantiation builds more than kScreenMaxInstanceObjects objects,
// timeable key frames. Records hold values as the engine uses them: fixed values as floats, tile
// values rounded to pixels, offsets already turned by minus the rotation, key times in
// milliseconds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Keystone::LatticeFramework
{

// Longest text a line may carry; a longer line stops the load.
constexpr std::size_t kScreenMaxLine = 254;
// Deepest chain of symbols and timelines inside one another that a file may hold.
constexpr int kScreenMaxNesting = 64;
// A screen file larger than this is not a screen file.
constexpr std::size_t kScreenMaxFileBytes = 16u << 20;
// Most objects one instantiation of a symbol may build (the symbol, its children and theirs, and
// the timelines each copy owns): far above any page, far below what memory allows. Nesting alone
// does not bound it: symbols naming the next one twice double with each level.
constexpr std::uint32_t kScreenMaxInstanceObjects = 65536;

// Symbol record types; any other type byte is an empty slot (written as 0).
enum ScreenSymbolType : std::int8_t
{
    SCREEN_SYMBOL_EMPTY = 0,
    SCREEN_SYMBOL_CONTAINER = 3,
    SCREEN_SYMBOL_BUTTON = 4,
    SCREEN_SYMBOL_LABEL = 5,
    SCREEN_SYMBOL_SLIDER = 6,
    SCREEN_SYMBOL_TEXTBOX = 7,
    SCREEN_SYMBOL_SWITCH = 8,
};

// Key target kinds: zero or negative is no target, 1 a tile, 2 a timeline, higher a symbol.
constexpr std::int8_t kScreenTargetTile = 1;
constexpr std::int8_t kScreenTargetTimeline = 2;

// An index that names nothing (also what a stray index becomes).
constexpr std::int32_t kScreenNone = -1;

struct ScreenRect
{
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    bool operator==(const ScreenRect&) const = default;
};

// A placement block. The offset is in the engine's sense (turned by minus the rotation when
// read, turned back when written); colours are the file's bytes.
struct ScreenTransform
{
    float positionX = 0.0f;
    float positionY = 0.0f;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    float rotation = 0.0f; // degrees
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    std::uint8_t red = 255;
    std::uint8_t green = 255;
    std::uint8_t blue = 255;
    std::uint8_t alpha = 255;
    bool operator==(const ScreenTransform&) const = default;
};

struct ScreenTile
{
    std::int32_t u = 0;
    std::int32_t v = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t pivotX = 0;
    std::int32_t pivotY = 0;
    bool operator==(const ScreenTile&) const = default;
};

struct ScreenKey
{
    std::int16_t frame = 0;
    std::int8_t easing = 0; // 0 linear, 1 ease-in, 2 ease-out, else hold
    std::int8_t targetKind = 0;
    std::int32_t target = kScreenNone; // index into the table of targetKind
    std::string instanceName;
    ScreenTransform transform;
    std::uint32_t timeMs = 0; // from the frame and the file's frame rate
    bool HasTarget() const { return targetKind > 0; }
    bool operator==(const ScreenKey&) const = default;
};

struct ScreenLayer
{
    std::string name;
    // False when the file gave no keys (a count of zero or less): the layer is never drawn.
    bool hasKeys = false;
    std::vector<ScreenKey> keys;
    bool operator==(const ScreenLayer&) const = default;
};

struct ScreenTimeline
{
    ScreenRect bounds;
    bool loop = false;
    std::vector<ScreenLayer> layers;
    std::uint32_t durationMs = 0; // the latest key time of all layers
    bool operator==(const ScreenTimeline&) const = default;
};

struct ScreenChild
{
    std::string name;
    std::int8_t kind = 0;
    std::int32_t symbol = kScreenNone;
    bool operator==(const ScreenChild&) const = default;
};

struct ScreenContainerState
{
    std::string name; // kept for the tool; the engine does not use it
    ScreenTransform transform;
    std::int32_t timeline = kScreenNone;
    // The state's rectangle: its own when its bounds-mask bit is set, else the one before it.
    ScreenRect bounds;
    bool operator==(const ScreenContainerState&) const = default;
};

struct ScreenButtonState
{
    ScreenTransform transform;
    std::int32_t timeline = kScreenNone;
    ScreenRect bounds;
    bool operator==(const ScreenButtonState&) const = default;
};

// The text fields a label and a text box share.
struct ScreenText
{
    std::string text; // the text, or its localisation key
    ScreenRect box;   // x, y, width, height
    float textScaleX = 1.0f;
    float textScaleY = 1.0f;
    std::string face;
    std::int16_t size = 0;
    std::int16_t alignment = 0;
    std::uint32_t colour = 0xFFFFFFFFu; // 0xAARRGGBB
    std::int32_t spare = 0;
    bool operator==(const ScreenText&) const = default;
};

struct ScreenSymbol
{
    ScreenSymbolType type = SCREEN_SYMBOL_EMPTY;

    // Containers and sliders.
    std::vector<ScreenChild> children;
    // Containers: bit (i mod 32) set when state i carries its own rectangle.
    std::uint32_t boundsMask = 0;
    std::vector<ScreenContainerState> states;
    // Buttons: bit 2k gives state k a transform and timeline, bit 2k + 1 a rectangle.
    std::uint32_t buttonFlags = 0;
    std::array<ScreenButtonState, 5> buttonStates{};
    // Labels and text boxes.
    ScreenText text;
    // Sliders (track timeline) and text boxes (frame timeline).
    std::int32_t timeline = kScreenNone;
    // Sliders and text boxes.
    ScreenRect bounds;
    // Text boxes: the box's own placement.
    ScreenTransform transform;
    // Switches: the symbol of child i, named "button<i>".
    std::vector<std::int32_t> switchSymbols;

    bool operator==(const ScreenSymbol&) const = default;
};

struct ScreenFile
{
    std::array<std::uint8_t, 3> header{};
    std::int16_t frameRate = 30;
    std::vector<ScreenTile> tiles;
    std::vector<ScreenTimeline> timelines;
    std::vector<ScreenSymbol> symbols; // in slot order; empty slots keep their place
    bool operator==(const ScreenFile&) const = default;
};

// What a read found wrong: each line as it was logged. A read that answers false has one error.
struct ScreenReadNotes
{
    std::vector<std::string> warnings;
    std::string error;
};

// Reads a screen file's text into `file` (cleared first). `name` only names the file in log
// lines. False, with an error logged, when the file must be refused; stray indices become
// kScreenNone with a warning and the read goes on.
bool ReadScreenText(std::string_view text, const std::string& name, ScreenFile& file,
                    ScreenReadNotes* notes = nullptr);
// The same from a file on disk; a missing or unreadable file is an error.
bool ReadScreenFile(const std::string& path, ScreenFile& file, ScreenReadNotes* notes = nullptr);

// The file's text. False, with `error` set, when a record cannot be written as the reader would
// give it back (a text too long or holding a line break, a value outside its field).
bool WriteScreenText(const ScreenFile& file, std::string& text, std::string& error);
bool WriteScreenFile(const ScreenFile& file, const std::string& path, std::string& error);

// Per symbol, the objects one instantiation of it builds as the vector UI copies it: the symbol,
// each child's copy (a symbol named twice is built twice), and the timelines a container's states
// or a slider's track copy with every timeline their keys show; empty slots build nothing. A count
// past kScreenMaxInstanceObjects stops at kScreenMaxInstanceObjects + 1. For a file that has no
// symbol or timeline reaching itself (as every file read has).
std::vector<std::uint32_t> ScreenInstanceCounts(const ScreenFile& file);

// Key time of a frame at a positive frame rate, in milliseconds, as the engine times keys.
std::uint32_t ScreenKeyTime(std::int32_t frame, std::int32_t frameRate);

} // namespace Keystone::LatticeFramework
