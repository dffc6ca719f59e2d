/*
 * Runs the screen tool's JSON pages through building, writing, reading, dumping and checking, and
 * compares the results with known values. The fixture gives each test a temporary folder holding
 * one small PNG, and its helpers turn JSON into a BuiltScreen and that into the file's text. Tests
 * start from EveryOption, GoodPage or the demo's own JSON, and the failure cases spoil a fresh
 * copy so that one fault cannot hide another. Faults show at different stages: BuildScreen refuses
 * bad JSON, WriteScreenText refuses a text it cannot carry, and CheckScreenText reports findings
 * on a file that was already written.
 */
#include "tools/ttr2/ScreenCheck.h"
#include "tools/ttr2/ScreenJson.h"

#include "tests/support/LogCapture.h"
#include "tests/support/PngWriter.h"
#include "tests/support/TempFolder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace Keystone::Test
{
namespace
{

using namespace LatticeFramework;
using namespace Keystone::Ttr2;
using Json = nlohmann::json;

// A page using every record and option of the JSON form.
Json EveryOption()
{
    // References are mixed on purpose between names and numbers: "tile": 1 is blue, "timeline": 0
    // is slide, and "symbol": 3 is the slot of Label. Slots 1 and 6 are left out, so array
    // positions differ from slots: Button is element 1 here but slot 2 in the file. Tests that
    // edit this JSON count by position, those that read the file count by slot, and the numbers
    // they expect must change along with any entry.
    return Json::parse(R"({
      "frameRate": 24,
      "atlas": {"padding": 1, "image": "Every_Atlas.png"},
      "tiles": [
        {"name": "red", "colour": "#ff0000", "size": [20, 10], "pivot": [10, 5]},
        {"name": "blue", "colour": [0, 0, 255, 128], "size": [7, 30]},
        {"name": "picture", "png": "pieces/square.png", "pivot": [2, 2]},
        {"name": "given", "rect": [100, 200, 32, 16], "pivot": [-3, 4]}
      ],
      "timelines": [
        {"name": "slide", "bounds": [-10, -20, 30, 40], "loop": false, "layers": [
          {"name": "top", "keys": [
            {"frame": 0, "easing": "out", "tile": "red", "instance": "r",
             "position": [1.5, -2.25], "scale": [2, 0.5], "rotation": 90, "offset": [10, -4], "colour": "#10203040"},
            {"frame": 12, "easing": "in", "tile": 1, "instance": "b", "rotation": -37.5, "offset": [3, 7]},
            {"frame": 24, "easing": 9}
          ]},
          {"name": "silent", "keys": []}
        ]},
        {"name": "loop", "loop": true, "layers": [
          {"name": "nested", "keys": [
            {"frame": 0, "easing": "hold", "timeline": "slide", "instance": "inner"},
            {"frame": 6, "symbol": "Label", "instance": "TITLE"},
            {"frame": 7, "symbol": 3, "kind": 42, "instance": "other"}
          ]}
        ]}
      ],
      "symbols": [
        {"slot": 0, "name": "Page", "type": "container", "page": true,
         "children": [{"name": "OK", "symbol": "Button"}, {"name": "TITLE", "symbol": "Label", "kind": -2}],
         "states": [
           {"name": "open", "timeline": "slide", "bounds": [0, 0, 100, 50],
            "transform": {"position": [5, 6], "rotation": 30, "offset": [1, 2]}},
           {"name": "idle", "timeline": "loop"},
           {"name": "close", "timeline": 0, "bounds": [1, 2, 3, 4]}
         ]},
        {"slot": 2, "name": "Button", "type": "button", "states": [
          {"timeline": "slide", "bounds": [-5, -5, 5, 5], "transform": {"scale": [3, 3]}},
          null,
          {"timeline": "loop"},
          {"bounds": [0, 0, 1, 1]},
          {"transform": {"colour": [1, 2, 3]}}
        ]},
        {"slot": 3, "name": "Label", "type": "label", "text": "PlayOnline", "box": [1, 2, 300, 40],
         "textScale": [1.5, 0.75], "face": "menu", "size": 24, "alignment": 12, "colour": "#e0c08040", "spare": -3},
        {"slot": 4, "type": "slider", "children": [{"name": "KNOB", "symbol": 2}], "timeline": "slide",
         "bounds": [0, -10, 200, 10]},
        {"slot": 5, "type": "textbox", "bounds": [0, 0, 100, 20], "timeline": "loop",
         "transform": {"position": [3, 4]}, "text": "Name", "box": [2, 2, 96, 16], "face": "chat", "size": 14},
        {"slot": 7, "type": "switch", "children": ["Button", 3, "Label"]}
      ]
    })");
}

// GoogleTest constructs the fixture anew for each TEST_F, so the folder and its PNG are set up
// again before every test body.
class Ttr2Test : public ::testing::Test
{
protected:
    Ttr2Test()
    {
        // 25 pixels of four bytes, all zero at first. The loop steps one pixel at a time and sets
        // bytes 1 and 3, giving (0, 255, 0, 255) in the red, green, blue, alpha order the packing
        // test compares.
        std::vector<std::uint8_t> square(5 * 5 * 4, 0);
        for (std::size_t i = 0; i < square.size(); i += 4)
            square[i + 1] = square[i + 3] = 255; // opaque green
        // The path has to match the "png" of the tile "picture" in EveryOption, which is relative
        // to the folder Build hands to BuildScreen.
        Keystone::Test::WritePng(m_Folder.Path() / "pieces" / "square.png", 5, 5, square);
    }

    // Uses EXPECT because the ASSERT macros need a function returning void. After a failed build
    // the test therefore goes on with whatever BuildScreen left in the result, and cases that
    // expect a refusal call BuildScreen themselves.
    BuiltScreen Build(const Json& page)
    {
        BuiltScreen built;
        std::string error;
        EXPECT_TRUE(BuildScreen(page, m_Folder.Path(), built, error)) << error;
        return built;
    }

    // Like Build, reports a failed write and still returns the string, so a test that wants the
    // write refused calls WriteScreenText directly.
    static std::string Text(const ScreenFile& file)
    {
        std::string text;
        std::string error;
        EXPECT_TRUE(WriteScreenText(file, text, error)) << error;
        return text;
    }

    TempFolder m_Folder;
};

TEST_F(Ttr2Test, EveryRecordRoundTripsThroughTheFileAndTheDump)
{
    BuiltScreen built = Build(EveryOption());
    std::string text = Text(built.file);
    ScreenFile read;
    ScreenReadNotes notes;
    // Stops the test on failure, since the checks below index into the symbols, timelines and keys
    // that were read.
    ASSERT_TRUE(ReadScreenText(text, "every.ttr2", read, &notes)) << notes.error;
    EXPECT_TRUE(notes.warnings.empty());

    // The dump builds the same file again.
    Json dumped = DumpScreen(read);
    // Comparing the two written texts covers every value the file carries without listing fields:
    // whatever the dump loses or alters shows up as a difference. The atlas and the set of pages
    // are not part of this comparison.
    BuiltScreen again = Build(dumped);
    EXPECT_EQ(Text(again.file), text);

    // Values as authored, fixed ones within 1/4096 (rotated offsets included).
    ASSERT_EQ(read.symbols.size(), 8u);
    // The table runs up to the highest slot, 7, which makes eight entries, and the slots the JSON
    // skips are filled with empty symbols.
    EXPECT_EQ(read.symbols[1].type, SCREEN_SYMBOL_EMPTY);
    EXPECT_EQ(read.symbols[6].type, SCREEN_SYMBOL_EMPTY);
    const ScreenKey& first = read.timelines[0].layers[0].keys[0];
    // Easing names turn into numbers, "in" 1, "out" 2 and "hold" 3, while a number such as the 9
    // on the third key passes through as it is.
    EXPECT_EQ(first.easing, 2);
    EXPECT_EQ(first.targetKind, kScreenTargetTile);
    EXPECT_EQ(first.target, 0);
    EXPECT_NEAR(first.transform.positionX, 1.5, 1.0 / 4096);
    EXPECT_NEAR(first.transform.positionY, -2.25, 1.0 / 4096);
    EXPECT_NEAR(first.transform.scaleY, 0.5, 1.0 / 4096);
    EXPECT_NEAR(first.transform.rotation, 90, 1.0 / 4096);
    // The offset comes back as authored although the key is turned by 90 degrees, so writing and
    // reading must undo each other's rotation. The second key repeats this at -37.5 degrees, where
    // a mistake in sign or order could not cancel out.
    EXPECT_NEAR(first.transform.offsetX, 10, 1.0 / 4096);
    EXPECT_NEAR(first.transform.offsetY, -4, 1.0 / 4096);
    // "#10203040" is read as red, green, blue, alpha, so red is 0x10 and alpha is the last pair,
    // 0x40.
    EXPECT_EQ(first.transform.red, 0x10);
    EXPECT_EQ(first.transform.alpha, 0x40);
    const ScreenKey& second = read.timelines[0].layers[0].keys[1];
    EXPECT_EQ(second.easing, 1);
    EXPECT_EQ(second.target, 1);
    // Frames become milliseconds through the page's frame rate: 12 / 24 s is 500 ms. The last key,
    // at frame 24, gives the timeline its 1000 ms.
    EXPECT_EQ(second.timeMs, 500u);
    EXPECT_NEAR(second.transform.offsetX, 3, 1.0 / 4096);
    EXPECT_NEAR(second.transform.offsetY, 7, 1.0 / 4096);
    EXPECT_EQ(read.timelines[0].layers[0].keys[2].easing, 9);
    // A key that names no tile, timeline or symbol is still kept, with its time and easing but
    // without a target.
    EXPECT_FALSE(read.timelines[0].layers[0].keys[2].HasTarget());
    EXPECT_FALSE(read.timelines[0].layers[1].hasKeys);
    EXPECT_EQ(read.timelines[0].durationMs, 1000u);
    // The JSON gives left, top, right, bottom, while ScreenRect holds a corner and a size: 30 -
    // (-10) = 40 wide and 40 - (-20) = 60 high.
    EXPECT_EQ(read.timelines[0].bounds, (ScreenRect{-10, -20, 40, 60}));
    const auto& nested = read.timelines[1].layers[0].keys;
    EXPECT_EQ(nested[0].easing, 3);
    EXPECT_EQ(nested[0].targetKind, kScreenTargetTimeline);
    EXPECT_EQ(nested[1].targetKind, SCREEN_SYMBOL_LABEL)
        << "a symbol key's kind defaults to the symbol's type";
    EXPECT_EQ(nested[2].targetKind, 42);
    EXPECT_TRUE(read.timelines[1].loop);

    const ScreenSymbol& page = read.symbols[0];
    EXPECT_EQ(built.pages, std::set<std::int32_t>{0});
    // A child without a "kind" takes the type of the symbol it names, here a button, while the
    // explicit -2 of the next child is kept.
    EXPECT_EQ(page.children[0].kind, SCREEN_SYMBOL_BUTTON);
    EXPECT_EQ(page.children[1].kind, -2);
    // One bit for each state with bounds of its own: "open" sets bit 0 and "close" bit 2, which
    // makes 0x5. "idle" has none and reads back with the bounds of state 0, as the next line
    // checks.
    EXPECT_EQ(page.boundsMask, 0x5u);
    EXPECT_EQ(page.states[1].bounds, page.states[0].bounds);
    EXPECT_EQ(page.states[2].bounds, (ScreenRect{1, 2, 2, 2}));
    EXPECT_NEAR(page.states[0].transform.offsetX, 1, 1.0 / 4096);
    EXPECT_NEAR(page.states[0].transform.offsetY, 2, 1.0 / 4096);
    const ScreenSymbol& button = read.symbols[2];
    // Each state has a pair of bits, the lower set by a timeline or a transform, the upper by
    // bounds. State 0 has both (0x1, 0x2), the null state 1 neither, state 2 a timeline (0x10),
    // state 3 only bounds (0x80), and state 4 only a transform (0x100).
    EXPECT_EQ(button.buttonFlags, 0x1u | 0x2u | 0x10u | 0x80u | 0x100u);
    EXPECT_EQ(button.buttonStates[1].timeline, kScreenNone);
    EXPECT_EQ(button.buttonStates[2].timeline, 1);
    EXPECT_EQ(button.buttonStates[4].transform.blue, 3);
    EXPECT_EQ(button.buttonStates[4].timeline, kScreenNone);
    const ScreenText& label = read.symbols[3].text;
    // A label's colour is packed with alpha in the top byte, so "#e0c08040" moves its last pair to
    // the front and becomes 0x40E0C080.
    EXPECT_EQ(label.colour, 0x40E0C080u);
    EXPECT_EQ(label.spare, -3);
    EXPECT_EQ(label.alignment, 12);
    EXPECT_NEAR(label.textScaleY, 0.75, 1.0 / 4096);
    EXPECT_EQ(read.symbols[4].children[0].symbol, 2);
    EXPECT_EQ(read.symbols[5].text.text, "Name");
    // Names and slot numbers may be mixed in one list, and repeats stay: "Button" is slot 2, and
    // both 3 and "Label" are slot 3.
    EXPECT_EQ(read.symbols[7].switchSymbols, (std::vector<std::int32_t>{2, 3, 3}));
    EXPECT_EQ(read.tiles[3], (ScreenTile{100, 200, 32, 16, -3, 4}));
}

TEST_F(Ttr2Test, PiecesArePackedWithoutOverlap)
{
    BuiltScreen built = Build(EveryOption());
    ASSERT_TRUE(built.hasAtlas);
    const Picture& atlas = built.atlas;
    // A power of two shares no bit with the number below it: 64 & 63 is 0, while 48 & 47 is 32.
    EXPECT_EQ(atlas.width & (atlas.width - 1), 0u) << "power of two";
    EXPECT_EQ(atlas.height & (atlas.height - 1), 0u) << "power of two";
    struct Piece
    {
        std::size_t tile;
        std::array<std::uint8_t, 4> colour;
    };
    // Tiles the tool places itself, with the colour each must show. The fourth tile, "given",
    // brings its own rectangle and is left out. "#ff0000" has no alpha pair and counts as opaque.
    const Piece pieces[] = {{0, {255, 0, 0, 255}}, {1, {0, 0, 255, 128}}, {2, {0, 255, 0, 255}}};
    for (const Piece& a : pieces)
    {
        const ScreenTile& t = built.file.tiles[a.tile];
        // The lower limit of 1 is the page's padding, kept at the atlas edge too. These four
        // checks are assertions because the pixel loop below indexes the atlas by the same
        // coordinates and would read outside the buffer if they did not hold.
        ASSERT_GE(t.u, 1);
        ASSERT_GE(t.v, 1);
        ASSERT_LE(static_cast<std::uint32_t>(t.u + t.width), atlas.width);
        ASSERT_LE(static_cast<std::uint32_t>(t.v + t.height), atlas.height);
        for (const Piece& b : pieces)
        {
            const ScreenTile& o = built.file.tiles[b.tile];
            if (a.tile != b.tile)
            {
                // Two rectangles are apart if one ends at or before the start of the other on
                // either axis. Touching edges pass.
                EXPECT_TRUE(t.u + t.width <= o.u || o.u + o.width <= t.u || t.v + t.height <= o.v ||
                            o.v + o.height <= t.v)
                    << a.tile << " overlaps " << b.tile;
            }
        }
        for (std::int32_t y = t.v; y < t.v + t.height; ++y)
            for (std::int32_t x = t.u; x < t.u + t.width; ++x)
            {
                // Rows are stored one after another without gaps, four bytes to a pixel, so pixel
                // (x, y) starts at byte (y * width + x) * 4.
                const std::uint8_t* p =
                    &atlas
                         .rgba[(static_cast<std::size_t>(y) * atlas.width + static_cast<std::size_t>(x)) * 4];
                ASSERT_TRUE(std::equal(a.colour.begin(), a.colour.end(), p))
                    << "tile " << a.tile << " at " << x << "," << y;
            }
    }
    // The JSON gives this tile no size, so the 5 comes from the PNG.
    EXPECT_EQ(built.file.tiles[2].width, 5);
}

TEST_F(Ttr2Test, FilesAreWrittenLowerCaseWithTheirAtlas)
{
    m_Folder.Write("page.json", EveryOption().dump());
    std::string error;
    std::filesystem::path written;
    // "Out" does not exist yet, and the tool reports that it cannot write instead of creating the
    // folder. This call has to come before create_directories.
    EXPECT_FALSE(BuildScreenFiles(m_Folder.Path() / "page.json", m_Folder.Path() / "Out" / "MainMenu.ttr2",
                                  error, &written));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    std::filesystem::create_directories(m_Folder.Path() / "Out");
    ASSERT_TRUE(BuildScreenFiles(m_Folder.Path() / "page.json", m_Folder.Path() / "Out" / "MainMenu.ttr2",
                                 error, &written))
        << error;
    // Only the file name is lowered, the folder "Out" keeps its case. The atlas lands beside the
    // file, its name taken from the page's "image" and lowered as well.
    EXPECT_EQ(written, m_Folder.Path() / "Out" / "mainmenu.ttr2");
    EXPECT_TRUE(std::filesystem::exists(m_Folder.Path() / "Out" / "every_atlas.png"));
    ScreenFile file;
    EXPECT_TRUE(ReadScreenFile(written.string(), file));
    Picture atlas;
    ASSERT_TRUE(ReadPng((m_Folder.Path() / "Out" / "every_atlas.png").string(), atlas, error)) << error;
    // The PNG has to give back the very pixels of a build in memory, half-transparent blue
    // included. It also shows that piece paths were resolved from the folder of page.json.
    EXPECT_EQ(atlas.rgba, Build(EveryOption()).atlas.rgba);
}

TEST_F(Ttr2Test, PagesWithFaultsAreNotBuilt)
{
    struct Case
    {
        const char* what;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*spoil)(Json&);
        const char* error;
    };
    // The values sit just past a limit where there is one. Timeline index 2 is the first invalid
    // one in a table of two, and Button already has five states, of which the null counts as one,
    // so one more null makes six. "two targets" adds a timeline to a key that already has a tile.
    const Case cases[] = {
        {"unknown tile", [](Json& p) { p["timelines"][0]["layers"][0]["keys"][0]["tile"] = "green"; },
         "no tile is named \"green\""},
        {"index past the table", [](Json& p) { p["symbols"][0]["states"][2]["timeline"] = 2; },
         "timeline is named, or given by its index"},
        {"slot twice", [](Json& p) { p["symbols"][1]["slot"] = 0; }, "slot 0 is taken twice"},
        {"no slot", [](Json& p) { p["symbols"][1].erase("slot"); }, "every symbol has its \"slot\""},
        {"unknown type", [](Json& p) { p["symbols"][1]["type"] = "knob"; }, "unknown symbol type \"knob\""},
        {"negative frame", [](Json& p) { p["timelines"][0]["layers"][0]["keys"][0]["frame"] = -1; },
         "\"frame\" must be a whole number"},
        {"bad colour", [](Json& p) { p["tiles"][0]["colour"] = "#12"; }, "is not #rrggbb"},
        {"missing piece", [](Json& p) { p["tiles"][2]["png"] = "pieces/none.png"; }, "none.png"},
        {"two targets", [](Json& p) { p["timelines"][0]["layers"][0]["keys"][0]["timeline"] = 1; },
         "one tile, timeline or symbol"},
        {"six button states", [](Json& p) { p["symbols"][1]["states"].push_back(nullptr); },
         "at most five states"},
        {"wrong value type", [](Json& p) { p["frameRate"] = "fast"; }, "\"frameRate\" must be a number"},
        {"position past the fixed range",
         [](Json& p) {
             // A braced list of plain numbers becomes a JSON array, here [1000000, 0].
             p["timelines"][0]["layers"][0]["keys"][0]["position"] = {1e6, 0};
         },
         "within the file's range"},
        {"rotation past the fixed range",
         [](Json& p) { p["timelines"][0]["layers"][0]["keys"][0]["rotation"] = -1e9; },
         "outside the file's range"},
    };
    for (const Case& c : cases)
    {
        Json page = EveryOption();
        c.spoil(page);
        BuiltScreen built;
        std::string error;
        EXPECT_FALSE(BuildScreen(page, m_Folder.Path(), built, error)) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
    // A text the file cannot carry stops the write.
    Json page = EveryOption();
    // Element 2 is Label, in slot 3. BuildScreen accepts the line break, so Build still succeeds
    // and the refusal comes from the writer.
    page["symbols"][2]["text"] = "two\nlines";
    BuiltScreen built = Build(page);
    std::string text;
    std::string error;
    EXPECT_FALSE(WriteScreenText(built.file, text, error));
    EXPECT_NE(error.find("line break"), std::string::npos) << error;
}

// A small page that keeps every authoring rule; each case of the check test breaks one.
Json GoodPage()
{
    // Slots equal array positions here, so ["symbols"][n] is also slot n in the findings. The two
    // labels use two faces, the most that pass without a warning. "open" and "close" end while
    // "idle" loops, as the states of a page require.
    return Json::parse(R"({
      "tiles": [{"name": "t", "rect": [0, 0, 8, 8]}],
      "timelines": [
        {"name": "open", "layers": [{"name": "l", "keys": [{"frame": 0, "tile": "t"}, {"frame": 10, "tile": "t"}]}]},
        {"name": "idle", "loop": true},
        {"name": "close", "layers": [{"name": "l", "keys": [{"frame": 5, "tile": "t"}]}]}
      ],
      "symbols": [
        {"slot": 0, "type": "container", "page": true,
         "children": [{"name": "OK", "symbol": 1}, {"name": "TITLE_TXT", "symbol": 2}, {"name": "VOL", "symbol": 4}],
         "states": [{"timeline": "open"}, {"timeline": "idle"}, {"timeline": "close"}]},
        {"slot": 1, "type": "button", "states": [{"timeline": "open"}]},
        {"slot": 2, "type": "label", "text": "Title", "face": "title"},
        {"slot": 3, "type": "label", "text": "Body", "face": "menu"},
        {"slot": 4, "type": "slider", "timeline": "open"}
      ]
    })");
}

Json Contract()
{
    // What calling code relies on in a page: which slot holds which type, and the children it
    // looks up by name. A child is either a bare name, which asks only that it exists, or an
    // object that also fixes its type.
    return Json::parse(R"({"symbols": [
      {"slot": 0, "type": "container", "page": true,
       "children": ["OK", {"name": "TITLE_TXT", "type": "label"}, {"name": "VOL", "type": "slider"}]}
    ]})");
}

TEST_F(Ttr2Test, CheckFailsEachBrokenRuleAndPassesTheRest)
{
    struct Case
    {
        const char* what;
        void (*spoil)(Json& page, Json& contract);
        const char* finding; // null: passes without errors
    };
    // Every spoiled page must still build and write, because Build and Text fail the test
    // otherwise. A fault that BuildScreen refuses therefore belongs in PagesWithFaultsAreNotBuilt,
    // not here.
    const Case cases[] = {
        {"good page", [](Json&, Json&) {}, nullptr},
        {"button without state 0 timeline",
         [](Json& p, Json&) {
             // A list of one name and value pair becomes the object {"bounds": [0, 0, 1, 1]}. It
             // replaces the whole state, which removes the timeline.
             p["symbols"][1]["states"][0] = {{"bounds", {0, 0, 1, 1}}};
         },
         "symbol 1: button without a state-0 timeline"},
        {"page of two states", [](Json& p, Json&) { p["symbols"][0]["states"].erase(2); },
         "at least 3 states"},
        {"page without timelines", [](Json& p, Json&) { p["symbols"][0]["states"][1].erase("timeline"); },
         "at least 3 states"},
        {"looping opening", [](Json& p, Json&) { p["symbols"][0]["states"][0]["timeline"] = "idle"; },
         "state 0 must play a timeline that ends"},
        {"looping closing", [](Json& p, Json&) { p["symbols"][0]["states"][2]["timeline"] = "idle"; },
         "state 2 must play a timeline that ends"},
        {"page not a container", [](Json& p, Json&) { p["symbols"][3]["page"] = true; },
         "page 3: not a container"},
        {"contract: missing child", [](Json&, Json& c) { c["symbols"][0]["children"].push_back("EXIT"); },
         "no child named \"EXIT\""},
        {"contract: wrong child type",
         [](Json&, Json& c) { c["symbols"][0]["children"][2]["type"] = "button"; },
         "child \"VOL\" is a slider, not a button"},
        {"contract: missing symbol",
         [](Json&, Json& c) {
             c["symbols"].push_back({{"slot", 9}});
         },
         "contract slot 9: no symbol there"},
        {"contract: wrong symbol type", [](Json&, Json& c) { c["symbols"][0]["type"] = "button"; },
         "a container, not a button"},
        {"contract marks a page",
         [](Json& p, Json& c)
         {
             // The page itself does not mark slot 3 as a page, only the contract does. The finding
             // shows that pages named by either source are held to the page rules, and this
             // container has no states at all.
             p["symbols"][3]["type"] = "container";
             c["symbols"].push_back({{"slot", 3}, {"page", true}});
         },
         "page 3: a page needs at least 3 states"},
    };
    for (const Case& c : cases)
    {
        Json page = GoodPage();
        Json contract = Contract();
        c.spoil(page, contract);
        BuiltScreen built = Build(page);
        // The set of pages is handed over beside the text, since BuiltScreen keeps it apart from
        // the file.
        std::vector<Finding> findings = CheckScreenText(Text(built.file), built.pages, &contract);
        std::string all;
        for (const Finding& f : findings)
            all += (f.error ? "error: " : "warning: ") + f.text + "\n";
        if (!c.finding)
        {
            // Warnings are allowed here, only errors fail the case.
            EXPECT_FALSE(HasErrors(findings)) << c.what << "\n" << all;
            continue;
        }
        EXPECT_TRUE(HasErrors(findings)) << c.what;
        // Searches all findings joined together, so a spoiled page may break further rules and the
        // order of findings does not matter.
        EXPECT_NE(all.find(c.finding), std::string::npos) << c.what << "\n" << all;
    }
}

TEST_F(Ttr2Test, CheckRunsTheReadersValidationAndWarnsPastTwoFaces)
{
    BuiltScreen built = Build(GoodPage());
    std::string text = Text(built.file);
    LogCapture log;

    // A stray index in a file is an error of the check, a warning of the engine.
    ScreenFile stray = built.file;
    // The page has slots 0 to 4, so 40 points past the table. The struct is changed after the
    // build, and the writer passes the index on for the check to find.
    stray.symbols[0].children[0].symbol = 40;
    std::vector<Finding> findings = CheckScreenText(Text(stray), {}, nullptr);
    ASSERT_TRUE(HasErrors(findings));
    EXPECT_NE(findings[0].text.find("reader: line "), std::string::npos) << findings[0].text;

    // A refused file.
    ScreenFile looped = built.file;
    // The key inside timeline 0 now targets timeline 0, a loop that playing could never finish.
    // The writer accepts it, and the check reports it.
    looped.timelines[0].layers[0].keys[0] = {0, 0, kScreenTargetTimeline, 0, "self", {}, 0};
    findings = CheckScreenText(Text(looped), {}, nullptr);
    ASSERT_TRUE(HasErrors(findings));
    EXPECT_NE(findings.back().text.find("timeline 0 reaches itself"), std::string::npos);

    // A line break inside a text (a carriage return in the file).
    std::string broken = text;
    // Edits the written text because WriteScreenText refuses a line break. The search includes the
    // newline to match the whole end of a line, and the six characters "Title\n" become seven with
    // the carriage return inside.
    broken.replace(broken.find("Title\n"), 6, "Ti\rtle\n");
    findings = CheckScreenText(broken, {}, nullptr);
    ASSERT_TRUE(HasErrors(findings));
    EXPECT_NE(findings[0].text.find("symbol 2: text holds a line break"), std::string::npos)
        << findings[0].text;

    // A third face warns, naming face 0.
    Json page = GoodPage();
    // Adds a label in the next free slot with a face beyond "title" and "menu". Face 0 is "title",
    // the face of the label in the lowest slot.
    page["symbols"].push_back({{"slot", 5}, {"type", "label"}, {"face", "third"}});
    findings = CheckScreenText(Text(Build(page).file), {}, nullptr);
    EXPECT_FALSE(HasErrors(findings));
    // Exactly one finding also shows that the rest of GoodPage raises no warning.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_NE(findings[0].text.find("3 label faces"), std::string::npos);
    EXPECT_NE(findings[0].text.find("face 0 is \"title\""), std::string::npos) << findings[0].text;
}

// The demo's screens are committed as built: rebuilding their JSON sources gives the same file and
// atlas, and they keep the front end's contract.
TEST_F(Ttr2Test, TheDemoScreensAreUpToDateAndKeepTheirContract)
{
    const std::filesystem::path folder =
        std::filesystem::path(KS_TEST_DATA_DIR) / ".." / ".." / "data" / "base" / "gui" / "flash";
    std::string error;
    std::filesystem::path written;
    // Builds into the temporary folder, so the committed files are only read.
    ASSERT_TRUE(
        BuildScreenFiles(folder / "mainmenu.json", m_Folder.Path() / "mainmenu.ttr2", error, &written))
        << error;
    EXPECT_EQ(ReadAll(written), ReadAll(folder / "mainmenu.ttr2"))
        << "rebuild with: ttr2 build data/base/gui/flash/mainmenu.json data/base/gui/flash/mainmenu.ttr2";
    Picture built;
    Picture committed;
    ASSERT_TRUE(ReadPng((m_Folder.Path() / "mainmenu.png").string(), built, error)) << error;
    ASSERT_TRUE(ReadPng((folder / "mainmenu.png").string(), committed, error)) << error;
    // Compares decoded pixels, not the bytes of the PNG files. With equal widths and equal pixel
    // buffers the heights agree too.
    EXPECT_EQ(built.width, committed.width);
    EXPECT_EQ(built.rgba, committed.rgba);

    Json contract;
    ASSERT_TRUE(ReadJson(folder / "mainmenu.contract.json", contract, error)) << error;
    // Checks the committed file rather than the fresh build. No set of pages comes with it, so the
    // contract has to name them. Every finding fails the test here, warnings included, which is
    // stricter than the cases above.
    std::vector<Finding> findings = CheckScreenText(ReadAll(folder / "mainmenu.ttr2"), {}, &contract);
    for (const Finding& f : findings)
        ADD_FAILURE() << f.text;
}

} // namespace
} // namespace Keystone::Test
