/*
 * Checks that screen files in their text form are read, written and refused as intended. Tests
 * either put a file together line by line with ScreenLines, or fill a ScreenFile and turn it into
 * text with WriteOrFail, then pass the text to Read and look at the records. Hand-written lines
 * serve where the writer itself would refuse the content. EveryRecord supplies the full example
 * that the round trip, writer and stray index tests start from. Faulty input ends in one of three
 * ways: an early end reads as zeros, a stray index becomes none with a warning, and loops, deep
 * nesting or too many objects refuse the whole file.
 */
#include "ui/screenfile/ScreenFile.h"

#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/screenfile/ScreenFileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace Keystone::Test
{
namespace
{

using namespace LatticeFramework;

// Reads under the fixed name test.ttr2, which the fault tests look for at the start of the logged
// messages.
bool Read(const std::string& text, ScreenFile& file, ScreenReadNotes* notes = nullptr)
{
    return ReadScreenText(text, "test.ttr2", file, notes);
}

// One timeline, one layer, one key without target whose easing line is `easing`.
std::string KeyWithEasingLine(const std::string& easing)
{
    ScreenLines lines;
    // After the layer's name come the key count 1, frame 0, the easing and target kind 0. The
    // easing goes in through Line, as raw text, so that malformed numbers reach the reader
    // unchanged.
    lines.Start(30, 1, 0).TimelineHead(1).Line("layer").S16(1).S16(0).Line(easing).Byte(0);
    return lines.Text();
}

TEST(ScreenFileValues, ByteLinesAreReadLeniently)
{
    struct Case
    {
        const char* line;
        int value;
    };
    // Leading blanks and a sign are accepted, reading stops at the first other character, and a
    // line without digits counts as 0. The value is cut to 8 bits: 300 - 256 = 44.
    const Case cases[] = {{" -3x", -3},    {"", 0},  {"+7", 7}, {"300", 44},
                          {"\t12abc", 12}, {"-", 0}, {"x5", 0}};
    for (const Case& c : cases)
    {
        ScreenFile file;
        ASSERT_TRUE(Read(KeyWithEasingLine(c.line), file)) << c.line;
        EXPECT_EQ(file.timelines.at(0).layers.at(0).keys.at(0).easing, c.value) << '"' << c.line << '"';
    }
    // Any run of digits: only the low 8 bits count (10^23 mod 256 = 0).
    ScreenFile file;
    // The number is far beyond 64 bits, so a reader that clamps, or that fails on overflow, does
    // not give 0 here and 1 for the next higher number.
    ASSERT_TRUE(Read(KeyWithEasingLine("100000000000000000000000"), file));
    EXPECT_EQ(file.timelines[0].layers[0].keys[0].easing, 0);
    ASSERT_TRUE(Read(KeyWithEasingLine("100000000000000000000001"), file));
    EXPECT_EQ(file.timelines[0].layers[0].keys[0].easing, 1);
}

TEST(ScreenFileValues, TilesAreRoundedFromFixedPoint)
{
    ScreenLines lines;
    // Three header lines, then the tile count. The tile's six numbers follow, then the frame rate
    // and the counts of timelines and symbols, both 0.
    lines.Zeros(3).S16(1);
    lines.Fixed(10.39).Fixed(10.61).Fixed(-0.7).Fixed(-1.6).Fixed(0.5).Fixed(300);
    lines.S16(30).S16(0).S16(0);
    ScreenFile file;
    ASSERT_TRUE(Read(lines.Text(), file));
    ASSERT_EQ(file.tiles.size(), 1u);
    // The results match adding a half and cutting toward zero: -0.7 + 0.5 = -0.2 gives 0 and -1.6
    // + 0.5 = -1.1 gives -1. Rounding to the nearest would give -1 and -2.
    EXPECT_EQ(file.tiles[0], (ScreenTile{10, 11, 0, -1, 1, 300}));
}

TEST(ScreenFileValues, KeyTimesFollowTheFrameRate)
{
    // Milliseconds are frame * 1000 / rate: 1000 / 30 = 33.3 gives 33. The last case takes the
    // largest signed 16-bit frame at the lowest rate, 32767 * 1000.
    EXPECT_EQ(ScreenKeyTime(1, 30), 33u);
    EXPECT_EQ(ScreenKeyTime(3, 30), 100u);
    EXPECT_EQ(ScreenKeyTime(30, 30), 1000u);
    EXPECT_EQ(ScreenKeyTime(32767, 1), 32767000u);

    ScreenFile records;
    records.frameRate = 30;
    records.tiles.resize(1);
    // Each pair is a target kind and an index: kind 1 is a tile, 2 a timeline, 3 a symbol and 0 no
    // target.
    ScreenTimeline timeline = TimelineTargeting({{1, 0}, {1, 0}, {1, 0}});
    timeline.layers[0].keys[0].frame = 1;
    timeline.layers[0].keys[1].frame = 30;
    timeline.layers[0].keys[2].frame = 3;
    records.timelines.push_back(timeline);
    ScreenFile file;
    ASSERT_TRUE(Read(WriteOrFail(records), file));
    const auto& keys = file.timelines[0].layers[0].keys;
    EXPECT_EQ(keys[0].timeMs, 33u);
    EXPECT_EQ(keys[1].timeMs, 1000u);
    EXPECT_EQ(keys[2].timeMs, 100u);
    // The keys are out of order on purpose, frames 1, 30 and 3. The duration is the time of the
    // latest key, not that of the last one in the list.
    EXPECT_EQ(file.timelines[0].durationMs, 1000u);
}

TEST(ScreenFileRecords, AKeyWithoutTargetTakesFourLines)
{
    ScreenLines lines;
    // The fourth argument adds one tile, so that the second key's target 0 exists and is not
    // turned into none.
    lines.Start(30, 1, 0, 1).TimelineHead(1).Line("layer").S16(2);
    lines.S16(0).Byte(0).Byte(0);                                // no target
    lines.S16(6).Byte(2).Byte(1).S16(0).Line("tile").Identity(); // the tile
    ScreenFile file;
    ASSERT_TRUE(Read(lines.Text(), file));
    const auto& keys = file.timelines[0].layers[0].keys;
    ASSERT_EQ(keys.size(), 2u);
    // A key with target kind 0 has no index, name or placement in the file. If the reader took
    // lines for them, the second key would start too late and the checks below would fail.
    EXPECT_FALSE(keys[0].HasTarget());
    EXPECT_EQ(keys[0].transform, ScreenTransform{});
    EXPECT_EQ(keys[1].frame, 6);
    EXPECT_EQ(keys[1].easing, 2);
    EXPECT_EQ(keys[1].targetKind, kScreenTargetTile);
    EXPECT_EQ(keys[1].target, 0);
    EXPECT_EQ(keys[1].instanceName, "tile");
    // Frame 6 at 30 frames a second: 6 * 1000 / 30 = 200.
    EXPECT_EQ(keys[1].timeMs, 200u);
}

TEST(ScreenFileRecords, ContainerStatesWithoutBoundsTakeThePreviousRectangle)
{
    ScreenLines lines;
    // Type 3 is a container. It has no children, the mask 1 says that only state 0 brings its own
    // bounds, and three states follow.
    lines.Start(30, 1, 1).Byte(3).S16(0).S32(1).Byte(3);
    lines.Line("open").Identity().S16(0).Fixed(1).Fixed(2).Fixed(11).Fixed(22);
    lines.Line("idle").Identity().S16(0);
    lines.Line("close").Identity().S16(0);
    // Timelines come after the symbols in the file. This one has no layers and is there so that
    // the states' timeline index 0 is valid.
    lines.TimelineHead(0);
    ScreenFile file;
    ASSERT_TRUE(Read(lines.Text(), file));
    const ScreenSymbol& page = file.symbols.at(0);
    ASSERT_EQ(page.type, SCREEN_SYMBOL_CONTAINER);
    ASSERT_EQ(page.states.size(), 3u);
    // The file holds the edges 1, 2, 11, 22, while the record holds position and size: 11 - 1 = 10
    // wide and 22 - 2 = 20 high.
    EXPECT_EQ(page.states[0].bounds, (ScreenRect{1, 2, 10, 20}));
    EXPECT_EQ(page.states[1].bounds, page.states[0].bounds);
    EXPECT_EQ(page.states[2].bounds, page.states[0].bounds);
    EXPECT_EQ(page.states[1].name, "idle");
}

TEST(ScreenFileRecords, ButtonFlagsChooseTheStatesThatAreRead)
{
    ScreenLines lines;
    // Each state has two flag bits, the lower for placement and timeline, the upper for bounds.
    // 0x3 sets both for state 0, so the lines hold nothing for the other four.
    lines.Start(30, 1, 1).Byte(4).S32(0x3);
    lines.Fixed(5).Fixed(6).Fixed(2).Fixed(2).Fixed(0).Fixed(0).Fixed(0).Byte(1).Byte(2).Byte(3).Byte(4).S16(
        0);
    lines.Fixed(0).Fixed(0).Fixed(8).Fixed(4);
    lines.TimelineHead(0);
    ScreenFile file;
    ASSERT_TRUE(Read(lines.Text(), file));
    const ScreenSymbol& button = file.symbols.at(0);
    ASSERT_EQ(button.type, SCREEN_SYMBOL_BUTTON);
    EXPECT_EQ(button.buttonStates[0].timeline, 0);
    EXPECT_EQ(button.buttonStates[0].transform, (ScreenTransform{5, 6, 2, 2, 0, 0, 0, 1, 2, 3, 4}));
    EXPECT_EQ(button.buttonStates[0].bounds, (ScreenRect{0, 0, 8, 4}));
    for (int k = 1; k < 5; ++k)
    {
        // A state that is not in the file must say none. A plain 0 would point at the first
        // timeline.
        EXPECT_EQ(button.buttonStates[k].timeline, kScreenNone) << k;
        EXPECT_EQ(button.buttonStates[k].transform, ScreenTransform{}) << k;
        EXPECT_EQ(button.buttonStates[k].bounds, ScreenRect{}) << k;
    }
}

TEST(ScreenFileRecords, SwitchListsOneSymbolPerChild)
{
    ScreenLines lines;
    // Type 8 is a switch: a count of 3, then symbols 1, 2 and 3, the labels that follow it.
    lines.Start(30, 0, 4).Byte(8).S16(3).S16(1).S16(2).S16(3);
    lines.Byte(5).Line("a").Zeros(4 * 6).Line("face").Zeros(16); // three labels
    lines.Byte(5).Line("b").Zeros(4 * 6).Line("face").Zeros(16);
    lines.Byte(5).Line("c").Zeros(4 * 6).Line("face").Zeros(16);
    ScreenFile file;
    ASSERT_TRUE(Read(lines.Text(), file));
    EXPECT_EQ(file.symbols[0].switchSymbols, (std::vector<std::int32_t>{1, 2, 3}));
    // The last label's text and face are right only if the reader took exactly the lines of the
    // switch and of the two labels before it.
    EXPECT_EQ(file.symbols[3].text.text, "c");
    EXPECT_EQ(file.symbols[3].text.face, "face");
}

TEST(ScreenFileRecords, AFileEndingEarlyReadsZeros)
{
    ScreenFile records;
    records.tiles.resize(1);
    ScreenTimeline timeline = TimelineTargeting({{1, 0}});
    // The frame stands before the cut, so the key's time, 30 * 1000 / 30 = 1000, is still worked
    // out for the shortened file.
    timeline.layers[0].keys[0].frame = 30;
    timeline.layers[0].keys[0].transform.positionX = 7;
    timeline.layers[0].keys[0].transform.scaleX = 3;
    records.timelines.push_back(timeline);
    // TimelineTargeting names its key "target", and the placement follows that line, so the name
    // serves as the mark to cut from.
    std::string text = WriteOrFail(records);
    // Cut inside the key's placement, after its position x.
    std::string cut = text.substr(0, text.find("target\n") + 7 + 4 * 2);
    ScreenFile file;
    ASSERT_TRUE(Read(cut, file));
    const ScreenKey& key = file.timelines.at(0).layers.at(0).keys.at(0);
    EXPECT_EQ(key.transform.positionX, 7.0f);
    // The missing number reads as 0, neither the 3 that was written nor the scale of 1 that an
    // untouched transform has.
    EXPECT_EQ(key.transform.scaleX, 0.0f);
    EXPECT_EQ(key.transform.alpha, 0);
    EXPECT_EQ(key.timeMs, 1000u);

    // Counts honoured with empty records when nothing follows them.
    ScreenLines counts;
    // The count promises two tiles but only the first x follows. 10.6 rounds to 11 and the rest is
    // 0. The frame rate reads as 0 too, which is accepted as there is no key to time.
    counts.Zeros(3).S16(2).Fixed(10.6);
    ASSERT_TRUE(Read(counts.Text(), file));
    EXPECT_EQ(file.tiles, (std::vector<ScreenTile>{{11, 0, 0, 0, 0, 0}, {}}));
    ScreenLines tables;
    // The largest 16-bit count. It has to be read as unsigned, or it would become -1 and the
    // tables would stay empty.
    tables.Start(30, 65535, 65535);
    ASSERT_TRUE(Read(tables.Text(), file));
    EXPECT_EQ(file.timelines.size(), 65535u);
    EXPECT_EQ(file.symbols.size(), 65535u);
    EXPECT_EQ(file.timelines[65534], ScreenTimeline{});
    EXPECT_EQ(file.symbols[65534].type, SCREEN_SYMBOL_EMPTY);
}

TEST(ScreenFileRecords, WindowsLineEndsReadTheSame)
{
    ScreenFile records;
    records.tiles.push_back({1, 2, 3, 4, 5, 6});
    records.timelines.push_back(TimelineTargeting({{1, 0}, {0, 0}}));
    ScreenSymbol label;
    label.type = SCREEN_SYMBOL_LABEL;
    label.text.text = "Play";
    label.text.face = "menu";
    records.symbols.push_back(label);
    std::string text = WriteOrFail(records);
    std::string crlf;
    // Every line end becomes a carriage return and a line feed. The text itself holds no carriage
    // return, so none is doubled.
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ScreenFile lf;
    ScreenFile windows;
    ASSERT_TRUE(Read(text, lf));
    ASSERT_TRUE(Read(crlf, windows));
    EXPECT_EQ(lf, windows);
    EXPECT_EQ(windows.symbols[0].text.text, "Play");

    // A carriage return inside a text is a line break of the text.
    std::string inside = text;
    // Here the carriage return is not followed by a line feed, so it belongs to the text and not
    // to the line end.
    inside.replace(inside.find("Play\n"), 5, "Pl\ray\n");
    ScreenFile broken;
    ASSERT_TRUE(Read(inside, broken));
    EXPECT_EQ(broken.symbols[0].text.text, "Pl\nay");
}

TEST(ScreenFileRecords, TextsOfTheLongestLengthAreRead)
{
    ScreenFile records;
    ScreenSymbol label;
    label.type = SCREEN_SYMBOL_LABEL;
    // Exactly the limit. One character more is refused by both the writer and the reader, as the
    // fault tests check.
    label.text.text = std::string(kScreenMaxLine, 'x');
    records.symbols.push_back(label);
    ScreenFile file;
    ASSERT_TRUE(Read(WriteOrFail(records), file));
    EXPECT_EQ(file.symbols[0].text.text.size(), kScreenMaxLine);
}

// Every record kind and option, written and read back unchanged.
ScreenFile EveryRecord()
{
    ScreenFile f;
    f.header = {116, 116, 50};
    // At 24 frames a second the keys at frames 48 and 12 fall on whole times, 2000 and 500 ms.
    f.frameRate = 24;
    f.tiles = {{0, 0, 64, 32, 32, 16}, {64, 0, 16, 16, -2, 0}};
    ScreenTransform placed{12.5f, -3.25f, 2.0f, 0.5f, 0.0f, 4.0f, -8.0f, 10, 20, 30, 40};

    ScreenTimeline track = TimelineTargeting({{1, 0}, {1, 1}});
    track.loop = true;
    track.bounds = {-1, -2, 3, 4};
    track.layers[0].keys[0].transform = placed;
    track.layers[0].keys[1].frame = 48;
    track.layers[0].keys[1].easing = 7;
    track.layers.push_back({"empty", false, {}});
    // Shows timeline 0 and the label, symbol 2, neither of which leads back here. The reader
    // refuses a file whose records reach themselves, so new references must keep this free of
    // loops.
    ScreenTimeline nested = TimelineTargeting({{2, 0}, {3, 2}, {0, 0}});
    nested.layers[0].keys[1].frame = 12;
    nested.layers[0].keys[1].easing = 1;
    // A key without target stores neither name nor index, so both must hold what the reader leaves
    // there, or the round trip would not compare equal.
    nested.layers[0].keys[2].instanceName.clear();
    nested.layers[0].keys[2].target = kScreenNone;
    f.timelines = {track, nested};

    ScreenSymbol page;
    page.type = SCREEN_SYMBOL_CONTAINER;
    page.children = {{"PLAY", 4, 1}, {"TITLE", 5, 2}, {"VOLUME", 6, 3}};
    // Bits 0 and 2: "open" and "close" write their bounds, "idle" does not. The reader gives
    // "idle" the rectangle of "open", so the record below has to repeat it.
    page.boundsMask = 0x5;
    page.states = {{"open", placed, 1, {0, 0, 100, 50}},
                   {"idle", {}, 0, {0, 0, 100, 50}},
                   {"close", {}, 0, {10, 10, 5, 5}}};
    ScreenSymbol button;
    button.type = SCREEN_SYMBOL_BUTTON;
    // Bits 0 and 1 are placement and bounds of state 0, bit 2 the placement of state 1, bits 8 and
    // 9 both parts of state 4. States 2 and 3 stay out of the file.
    button.buttonFlags = 0x1 | 0x2 | 0x4 | 0x100 | 0x200;
    button.buttonStates[0] = {placed, 0, {0, 0, 64, 32}};
    button.buttonStates[1] = {{}, 1, {}};
    button.buttonStates[4] = {{}, kScreenNone, {1, 1, 2, 2}};
    ScreenSymbol label;
    label.type = SCREEN_SYMBOL_LABEL;
    label.text = {"PlayOnline", {1, 2, 200, 40}, 1.5f, 0.75f, "menu", 24, 0x0C, 0xFF80C0E0u, 3};
    ScreenSymbol slider;
    slider.type = SCREEN_SYMBOL_SLIDER;
    slider.children = {{"KNOB", 4, 1}};
    slider.timeline = 0;
    slider.bounds = {0, 0, 300, 20};
    ScreenSymbol textBox;
    textBox.type = SCREEN_SYMBOL_TEXTBOX;
    textBox.bounds = {5, 5, 100, 20};
    textBox.timeline = 1;
    textBox.transform = placed;
    textBox.text = {"Name", {6, 6, 90, 18}, 1, 1, "chat", 14, 3, 0xFF000000u, 0};
    ScreenSymbol choice;
    choice.type = SCREEN_SYMBOL_SWITCH;
    choice.switchSymbols = {1, 1, 2};
    // Other tests reach these records by position: 0 page, 1 button, 2 label, 3 slider, 4 text
    // box, 5 an empty slot, 6 switch. A new order would break them and the indices inside the
    // records.
    f.symbols = {page, button, label, slider, textBox, {}, choice};
    return f;
}

TEST(ScreenFileRecords, EveryRecordRoundTrips)
{
    ScreenFile records = EveryRecord();
    std::string text = WriteOrFail(records);
    ScreenFile file;
    ScreenReadNotes notes;
    ASSERT_TRUE(Read(text, file, &notes)) << notes.error;
    EXPECT_TRUE(notes.warnings.empty());
    // Fill in what the reader works out.
    records.timelines[0].layers[0].keys[1].timeMs = 2000;
    records.timelines[0].durationMs = 2000;
    records.timelines[1].layers[0].keys[1].timeMs = 500;
    records.timelines[1].durationMs = 500;
    // The parts are compared before the whole, so that a failure shows which table differs.
    EXPECT_EQ(file.symbols, records.symbols);
    EXPECT_EQ(file.timelines, records.timelines);
    EXPECT_EQ(file, records);
    // The file just read also carries the computed times, and its text is still the same, so the
    // writer does not store them.
    std::string again = WriteOrFail(file);
    EXPECT_EQ(again, text);
}

TEST(ScreenFileRecords, RotatedOffsetsComeBackAsWritten)
{
    // A quarter turn, a negative angle, a half turn and an uneven one. The writer turns the offset
    // and the reader turns it back, which costs some precision, hence the tolerance.
    for (float rotation : {90.0f, -30.0f, 180.0f, 12.345f})
    {
        ScreenFile records;
        records.tiles.resize(1);
        ScreenTimeline timeline = TimelineTargeting({{1, 0}});
        ScreenTransform& t = timeline.layers[0].keys[0].transform;
        t.rotation = rotation;
        t.offsetX = 40.0f;
        t.offsetY = -12.5f;
        records.timelines.push_back(timeline);
        std::string text = WriteOrFail(records);
        ScreenFile file;
        ASSERT_TRUE(Read(text, file));
        const ScreenTransform& back = file.timelines[0].layers[0].keys[0].transform;
        EXPECT_NEAR(back.rotation, rotation, 1.0 / 4096) << rotation;
        EXPECT_NEAR(back.offsetX, 40.0, 1.0 / 4096) << rotation;
        EXPECT_NEAR(back.offsetY, -12.5, 1.0 / 4096) << rotation;
    }
    // What the file holds is the offset turned by plus the rotation: (40, 0) at 90 degrees is
    // (0, 40) in the file.
    ScreenFile records;
    records.tiles.resize(1);
    ScreenTimeline timeline = TimelineTargeting({{1, 0}});
    timeline.layers[0].keys[0].transform.rotation = 90;
    timeline.layers[0].keys[0].transform.offsetX = 40;
    records.timelines.push_back(timeline);
    std::string text = WriteOrFail(records);
    ScreenLines expected;
    // In the file's order: position, scale, rotation, offset. The offset (40, 0) turned by 90
    // degrees is (40 * cos 90, 40 * sin 90) = (0, 40).
    expected.Fixed(0).Fixed(0).Fixed(1).Fixed(1).Fixed(90).Fixed(0).Fixed(40);
    EXPECT_NE(text.find("target\n" + expected.Text()), std::string::npos);
}

TEST(ScreenFileWriter, RefusesWhatCannotReadBack)
{
    struct Case
    {
        const char* what;
        // Damages one field of a valid file. The lambdas capture nothing, so they convert to plain
        // function pointers.
        void (*spoil)(ScreenFile&);
    };
    // Each value would be changed or lost in the text: a break splits a line in two or alters the
    // text, 40000 is above the signed 16-bit limit of 32767, and 128 states are one more than a
    // signed byte holds.
    const Case cases[] = {
        {"line break", [](ScreenFile& f) { f.symbols[2].text.text = "two\nlines"; }},
        {"carriage return", [](ScreenFile& f) { f.symbols[0].children[0].name = "a\rb"; }},
        {"long text", [](ScreenFile& f) { f.symbols[2].text.face = std::string(kScreenMaxLine + 1, 'f'); }},
        {"index past 16 bits", [](ScreenFile& f) { f.symbols[0].children[0].symbol = 40000; }},
        {"negative frame", [](ScreenFile& f) { f.timelines[0].layers[0].keys[0].frame = -1; }},
        {"frame rate", [](ScreenFile& f) { f.frameRate = 0; }},
        {"tile range", [](ScreenFile& f) { f.tiles[0].width = 1 << 20; }},
        {"too many states", [](ScreenFile& f) { f.symbols[0].states.resize(128); }},
    };
    for (const Case& c : cases)
    {
        // A fresh copy each time, so that the damage of one case cannot be the reason the next one
        // is refused.
        ScreenFile f = EveryRecord();
        c.spoil(f);
        std::string text;
        std::string error;
        EXPECT_FALSE(WriteScreenText(f, text, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

// Files the reader must refuse, each with the piece its error names.
struct Refusal
{
    const char* what;
    std::string text;
    // A piece of the expected message, looked for in both the notes and the log.
    std::string error;
};

// Gives a chain of exactly depth timelines: Nesting(3) is 0 to 1 to 2 to the tile. The tests use
// it on both sides of the limit, 64 and 65.
std::string Nesting(int depth)
{
    // Timeline i shows timeline i + 1; the last one shows a tile.
    ScreenFile f;
    f.tiles.resize(1);
    for (int i = 0; i < depth; ++i)
        f.timelines.push_back(i + 1 < depth ? TimelineTargeting({{2, i + 1}}) : TimelineTargeting({{1, 0}}));
    return WriteOrFail(f);
}

// Symbols 0 .. levels - 1 are containers naming the next symbol `width` times; the last symbol
// is a label.
ScreenFile FanOut(int levels, int width)
{
    ScreenFile f;
    // One slot more than there are levels, for the label at the end. FanOut(2, 3) has symbols 0, 1
    // and 2, and a copy of symbol 0 builds 1 + 3 + 9 = 13 objects.
    f.symbols.resize(static_cast<std::size_t>(levels) + 1);
    for (int i = 0; i < levels; ++i)
    {
        f.symbols[i].type = SCREEN_SYMBOL_CONTAINER;
        for (int c = 0; c < width; ++c)
            f.symbols[i].children.push_back({"c" + std::to_string(c), 3, i + 1});
    }
    // The end has to be a real symbol, since an empty slot adds nothing to the count.
    f.symbols[levels].type = SCREEN_SYMBOL_LABEL;
    return f;
}

std::vector<Refusal> Refusals()
{
    std::vector<Refusal> r;
    std::string longLine = EveryRecord().symbols[2].text.text;
    std::string text = WriteOrFail(EveryRecord());
    std::size_t at = text.find(longLine);
    // The writer refuses a text of this length, so the line is made longer in text that is already
    // written.
    std::string tooLong = text;
    tooLong.replace(at, longLine.size(), std::string(kScreenMaxLine + 1, 'x'));
    // The line breaks before the text plus one give its line number, counted from 1, as the
    // message states it.
    auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
    r.push_back({"long line", tooLong, "line " + std::to_string(line) + " is longer than 254 characters"});

    auto withRate = [](int rate)
    {
        // One key at frame 3, because the rate matters only once there is a key to time. The lines
        // are written by hand as the writer refuses a rate of 0.
        ScreenLines lines;
        lines.Start(rate, 1, 0).TimelineHead(1).Line("layer").S16(1).S16(3).Byte(0).Byte(0);
        return lines.Text();
    };
    r.push_back({"rate 0", withRate(0), "frame rate 0 cannot time key frames"});
    r.push_back({"rate -30", withRate(-30), "frame rate -30 cannot time key frames"});
    ScreenLines negative;
    negative.Start(30, 1, 0).TimelineHead(1).Line("layer").S16(1).S16(-5).Byte(0).Byte(0);
    r.push_back({"negative frame", negative.Text(), "negative key frame -5"});

    ScreenFile self;
    self.timelines.push_back(TimelineTargeting({{2, 0}}));
    r.push_back({"timeline targeting itself", WriteOrFail(self), "timeline 0 reaches itself"});

    ScreenFile pair;
    pair.symbols.resize(2);
    for (int i = 0; i < 2; ++i)
    {
        pair.symbols[i].type = SCREEN_SYMBOL_CONTAINER;
        // Symbol 0 holds symbol 1 and symbol 1 holds symbol 0.
        pair.symbols[i].children = {{"other", 3, 1 - i}};
    }
    r.push_back({"two symbols holding each other", WriteOrFail(pair), "symbol 0 reaches itself"});

    ScreenFile viaTimeline;
    viaTimeline.symbols.resize(1);
    viaTimeline.symbols[0].type = SCREEN_SYMBOL_CONTAINER;
    // The loop crosses both tables: symbol 0 shows timeline 0 through its state, and the key of
    // timeline 0 targets symbol 0.
    viaTimeline.symbols[0].states = {{"open", {}, 0, {}}};
    viaTimeline.timelines.push_back(TimelineTargeting({{3, 0}}));
    r.push_back({"a page whose timeline shows the page", WriteOrFail(viaTimeline), "reaches itself"});

    r.push_back({"nesting 65", Nesting(65), "nest deeper than 64"});
    // 2^24 labels under 24 levels that each name the next twice: a file of a few hundred lines.
    r.push_back({"fan-out of 24 doublings", WriteOrFail(FanOut(24, 2)),
                 "symbol 0 would build more than 65536 objects when instantiated"});
    // The same through a state timeline that shows another timeline twice.
    ScreenFile timelines = FanOut(8, 1);
    timelines.symbols[0].states = {{"open", {}, 0, {}}};
    // The symbols alone build only 9 objects, so the growth comes from the timelines. Each of the
    // first 19 shows the next one twice, which makes 2^20 - 1 copies. At 20 deep the chain stays
    // under the nesting limit, so the object limit is what refuses it.
    for (int i = 0; i < 20; ++i)
        timelines.timelines.push_back(i + 1 < 20 ? TimelineTargeting({{2, i + 1}, {2, i + 1}})
                                                 : TimelineTargeting({}));
    r.push_back(
        {"timelines doubling", WriteOrFail(timelines), "symbol 0 would build more than 65536 objects"});
    return r;
}

TEST(ScreenFileFaults, HostileFilesAreRefused)
{
    for (const Refusal& c : Refusals())
    {
        // A new capture for each case, so that a message logged for an earlier file cannot satisfy
        // the checks.
        LogCapture log;
        ScreenFile file;
        ScreenReadNotes notes;
        EXPECT_FALSE(Read(c.text, file, &notes)) << c.what;
        EXPECT_NE(notes.error.find(c.error), std::string::npos) << c.what << ": " << notes.error;
        EXPECT_TRUE(log.Contains("test.ttr2: ")) << c.what;
        EXPECT_TRUE(log.Contains(c.error)) << c.what;
        // A refused file hands back no half-read records.
        EXPECT_EQ(file, ScreenFile{}) << c.what;
    }
}

TEST(ScreenFileFaults, NestingOf64IsAccepted)
{
    ScreenFile file;
    ASSERT_TRUE(Read(Nesting(64), file));
    EXPECT_EQ(file.timelines.size(), 64u);
}

TEST(ScreenFileFaults, InstanceCountsFollowWhatACopyBuilds)
{
    ScreenFile file;
    // A page of 3 levels of 4 children: the page and 4 + 16 + 64 objects under it.
    ASSERT_TRUE(Read(WriteOrFail(FanOut(3, 4)), file));
    // One count per symbol, itself included: 1 + 4 + 16 + 64 = 85 for the page, then 21 and 5, and
    // 1 for the label.
    EXPECT_EQ(ScreenInstanceCounts(file), (std::vector<std::uint32_t>{85, 21, 5, 1}));
    // 2^16 - 1 objects fit the budget; one level more does not.
    ASSERT_TRUE(Read(WriteOrFail(FanOut(15, 2)), file));
    // Fifteen doublings give 1 + 2 + ... + 2^15 = 65535. A sixteenth gives 131071, which is over
    // the limit.
    EXPECT_EQ(ScreenInstanceCounts(file).front(), 65535u);
    EXPECT_FALSE(Read(WriteOrFail(FanOut(16, 2)), file));
    // Empty slots build nothing; a state's timeline is copied with the timelines it shows, its
    // symbols are not.
    ScreenFile mixed = FanOut(1, 2);
    mixed.symbols.push_back(ScreenSymbol{});
    mixed.symbols[0].children.push_back({"gap", 3, 2});
    mixed.symbols[0].states = {{"open", {}, 0, {}}};
    // Timeline 0 shows timeline 1, which counts, and the label, symbol 1, which does not when it
    // is reached through a key.
    mixed.timelines.push_back(TimelineTargeting({{2, 1}, {3, 1}}));
    mixed.timelines.push_back(TimelineTargeting({}));
    ASSERT_TRUE(Read(WriteOrFail(mixed), file));
    // The page itself, its two labels and the two timelines make 5. The child naming the empty
    // slot adds nothing, and the slot's own count is 0.
    EXPECT_EQ(ScreenInstanceCounts(file), (std::vector<std::uint32_t>{1 + 2 + 2, 1, 0}));
}

TEST(ScreenFileFaults, AMissingFileIsAnError)
{
    TempFolder folder;
    LogCapture log;
    ScreenFile file;
    ScreenReadNotes notes;
    EXPECT_FALSE(ReadScreenFile(folder.Str() + "/absent.ttr2", file, &notes));
    EXPECT_FALSE(notes.error.empty());
    EXPECT_TRUE(log.Contains("absent.ttr2: cannot read the screen file"));
    // The path exists but cannot be read as a file, and that has to fail like a missing one.
    EXPECT_FALSE(ReadScreenFile(folder.Str(), file, &notes)) << "a folder is no screen file";
}

TEST(ScreenFileFaults, StrayIndicesBecomeNoneWithTheirLine)
{
    struct Case
    {
        const char* what;
        void (*spoil)(ScreenFile&);
        // Reads back the very field that spoil changed, so the two lambdas of a case must name the
        // same place.
        std::int32_t (*read)(const ScreenFile&);
        const char* table;
    };
    // EveryRecord has 2 tiles, 2 timelines and 7 symbols, so the indices 2, 2 and 7 are the first
    // ones out of range. The writer lets them pass since they fit in 16 bits.
    const Case cases[] = {
        {"key tile", [](ScreenFile& f) { f.timelines[0].layers[0].keys[0].target = 2; },
         [](const ScreenFile& f) { return f.timelines[0].layers[0].keys[0].target; }, "tile index 2"},
        {"key timeline", [](ScreenFile& f) { f.timelines[1].layers[0].keys[0].target = 9; },
         [](const ScreenFile& f) { return f.timelines[1].layers[0].keys[0].target; }, "timeline index 9"},
        {"key symbol", [](ScreenFile& f) { f.timelines[1].layers[0].keys[1].target = 7; },
         [](const ScreenFile& f) { return f.timelines[1].layers[0].keys[1].target; }, "symbol index 7"},
        {"child symbol", [](ScreenFile& f) { f.symbols[0].children[1].symbol = 300; },
         [](const ScreenFile& f) { return f.symbols[0].children[1].symbol; }, "symbol index 300"},
        {"negative child symbol", [](ScreenFile& f) { f.symbols[0].children[1].symbol = -1; },
         [](const ScreenFile& f) { return f.symbols[0].children[1].symbol; }, "symbol index -1"},
        {"container state timeline", [](ScreenFile& f) { f.symbols[0].states[1].timeline = 2; },
         [](const ScreenFile& f) { return f.symbols[0].states[1].timeline; }, "timeline index 2"},
        {"button timeline", [](ScreenFile& f) { f.symbols[1].buttonStates[1].timeline = 5; },
         [](const ScreenFile& f) { return f.symbols[1].buttonStates[1].timeline; }, "timeline index 5"},
        {"slider timeline", [](ScreenFile& f) { f.symbols[3].timeline = 2; },
         [](const ScreenFile& f) { return f.symbols[3].timeline; }, "timeline index 2"},
        {"text box timeline", [](ScreenFile& f) { f.symbols[4].timeline = 32767; },
         [](const ScreenFile& f) { return f.symbols[4].timeline; }, "timeline index 32767"},
        {"switch symbol", [](ScreenFile& f) { f.symbols[6].switchSymbols[0] = 7; },
         [](const ScreenFile& f) { return f.symbols[6].switchSymbols[0]; }, "symbol index 7"},
    };
    for (const Case& c : cases)
    {
        ScreenFile records = EveryRecord();
        c.spoil(records);
        LogCapture log;
        ScreenFile file;
        ScreenReadNotes notes;
        ASSERT_TRUE(Read(WriteOrFail(records), file, &notes)) << c.what;
        EXPECT_EQ(c.read(file), kScreenNone) << c.what;
        // Exactly one warning: the stray index must not disturb the records around it. An ASSERT,
        // because the next lines read the first entry.
        ASSERT_EQ(notes.warnings.size(), 1u) << c.what;
        EXPECT_NE(notes.warnings[0].find(c.table), std::string::npos) << c.what << ": " << notes.warnings[0];
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // warning begins with its line.
        EXPECT_EQ(notes.warnings[0].rfind("line ", 0), 0u) << notes.warnings[0];
        EXPECT_TRUE(log.Contains("test.ttr2: line ")) << c.what;
    }
    // A negative button timeline is the format's "none", not a fault.
    ScreenFile records = EveryRecord();
    ScreenReadNotes notes;
    ScreenFile file;
    ASSERT_TRUE(Read(WriteOrFail(records), file, &notes));
    EXPECT_EQ(file.symbols[1].buttonStates[4].timeline, kScreenNone);
    EXPECT_TRUE(notes.warnings.empty());
}

TEST(ScreenFileFaults, StrayIndexWarningsAreCapped)
{
    ScreenFile records;
    ScreenSymbol choice;
    choice.type = SCREEN_SYMBOL_SWITCH;
    // The file has a single symbol, so all 1000 entries of index 5 are stray.
    choice.switchSymbols.assign(1000, 5);
    records.symbols.push_back(choice);
    LogCapture log;
    ScreenFile file;
    ScreenReadNotes notes;
    ASSERT_TRUE(Read(WriteOrFail(records), file, &notes));
    EXPECT_EQ(file.symbols[0].switchSymbols, std::vector<std::int32_t>(1000, kScreenNone));
    // The limit holds for the messages only. Every entry was still set to none, as the check above
    // shows.
    EXPECT_LE(notes.warnings.size(), 32u);
    EXPECT_LE(log.Count("symbol index 5"), 32);
}

} // namespace
} // namespace Keystone::Test
