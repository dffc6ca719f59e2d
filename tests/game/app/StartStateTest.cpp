// What exists before the first plugin: the class keys, the value-type names, the default spawn
// script and the game's two shared vertex layouts, against fixtures typed from their lists; and
// the start-state probe's sections against the golden files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/CommandLine.h"
#include "engine/kernel/ValueType.h"
#include "engine/render/VertexFormats.h"
#include "game/app/EntryPoint.h"
#include "game/flow/CreatureSpawner.h"
#include "game/render/FiredMaterial.h"
#include "game/render/ParticleMaterial.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PluginTree.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{

namespace
{

// Binary mode keeps tabs, trailing spaces and line ends byte for byte, which the size checks below
// rely on. A file that can't be opened is a non-fatal failure: the caller goes on with an empty
// string.
std::string ReadData(const char* name)
{
    std::ifstream file(std::string(KS_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(file.good()) << name;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A final newline adds no empty line, while blank lines inside the text are kept: "a\n\nb\n" gives
// "a", "" and "b". Empty text gives no lines at all.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::istringstream stream(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The lines under each "== name ==" heading, by name; lines before the first heading under "".
std::map<std::string, std::vector<std::string>> Sections(const std::vector<std::string>& lines)
{
    std::map<std::string, std::vector<std::string>> sections;
    std::string current;
    for (const std::string& line : lines)
    {
        // The two marks take three characters each, so a heading needs more than six. "== plugin
        // tree ==" has 17 and yields the 11 from position 3, "plugin tree". Without the size test
        // "== ==", whose marks share a space, would pass and make the length below wrap round.
        if (line.size() > 6 && line.starts_with("== ") && line.ends_with(" =="))
        {
            current = line.substr(3, line.size() - 6);
            // Indexing creates the entry, so a heading with no lines under it still counts as a
            // section. A heading that comes twice goes on filling the same one.
            sections[current];
        }
        else
        {
            sections[current].push_back(line);
        }
    }
    return sections;
}

// Line by line, so that a difference names its first line rather than a whole listing.
void ExpectSameSection(const std::vector<std::string>& actual, const std::vector<std::string>& golden,
                       const std::string& name)
{
    const std::size_t count = std::max(actual.size(), golden.size());
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::string got = i < actual.size() ? actual[i] : "<none>";
        const std::string want = i < golden.size() ? golden[i] : "<none>";
        ASSERT_EQ(got, want) << name << ", line " << i + 1;
    }
}

} // namespace

TEST(StartStateTest, TheClassKeysAreExactlyTheListedOnes)
{
    std::istringstream listed(ReadData("class-keys.txt"));
    std::vector<std::string> expected;
    for (std::string key; std::getline(listed, key);)
        expected.push_back(key);
    ASSERT_EQ(expected.size(), 184u);
    std::sort(expected.begin(), expected.end()); // the list is alphabetical, the table in byte order
    std::vector<std::string> actual(std::begin(ClassKeys::kAll), std::end(ClassKeys::kAll));
    // The table is compared as it stands, not sorted first, so a key out of order, missing or
    // listed twice fails.
    EXPECT_TRUE(std::is_sorted(actual.begin(), actual.end()));
    EXPECT_EQ(actual, expected);
    // The two class names that are not keys.
    EXPECT_STREQ(ClassKeys::SkinModelCal, "SkinModelCal");
    EXPECT_STREQ(ClassKeys::SkinModelInstanceCal, "SkinModelInstanceCal");
    EXPECT_EQ(std::find(actual.begin(), actual.end(), "SkinModelCal"), actual.end());
}

TEST(StartStateTest, ValueTypeNamesByCode)
{
    // The position is the code: 0 is "void", 7 is "vector2", 12 is "struct". A type put in the
    // middle would shift every code after it.
    const char* const names[] = {"void",    "int",     "bool",    "float",      "string", "enum",  "object",
                                 "vector2", "vector3", "vector4", "quaternion", "color",  "struct"};
    for (int32_t code = 0; code < 13; ++code)
        EXPECT_STREQ(GetValueTypeName(code), names[code]) << code;
}

TEST(StartStateTest, TheDefaultSpawnScriptKeepsItsTabsAndTrailingSpaces)
{
    const std::string expected = ReadData("spawn-script.txt");
    // These two look at the fixture itself: an editor that trims spaces or converts tabs would
    // change the counts, and the failure then points at the data file and not at the script.
    ASSERT_EQ(expected.size(), 717u);
    ASSERT_EQ(std::count(expected.begin(), expected.end(), '\t'), 2);
    EXPECT_EQ(std::string(CreatureSpawner::kDefaultSpawnScript), expected);
}

TEST(StartStateTest, TheSharedVertexLayoutsAreRegisteredBeforeTheSetsInTheirOrder)
{
    ScopedPluginTree::ResetGlobals();
    EngineState state = StartEngine("embertide -nosound");
    ASSERT_NE(state.root, nullptr);
    // Whatever material loads first, the terrain's layout comes before the particles'.
    const uint32_t terrain = VertexFormats::RegisterVertexType(FiredMaterial::kTerrainVertexMask);
    const uint32_t particles = VertexFormats::RegisterVertexType(ParticleMaterial::kParticleVertexMask);
    // The smaller index is taken as the earlier registration; turning both back into their masks
    // shows that the indices belong to these layouts.
    EXPECT_LT(terrain, particles);
    EXPECT_EQ(VertexFormats::GetVertexTypeFlags(terrain), FiredMaterial::kTerrainVertexMask);
    EXPECT_EQ(VertexFormats::GetVertexTypeFlags(particles), ParticleMaterial::kParticleVertexMask);
    state.application->SetFrameCapEnabled(false);
    state.application->RequestQuit();
    RunMainLoop(state.root, state.application);
    ShutdownEngine(state.root, false);
    // Clears "-nosound", so that later tests in this process don't inherit it.
    SetCommandLine("");
    ScopedPluginTree::ResetGlobals();
}

TEST(StartStateTest, TheProbeStartsAsTheGameDoesIntoTheGoldenStateTreeAndTrace)
{
    // One start of the probe, with the files its tree and, where there is one, its creation trace
    // must match.
    struct Run
    {
        std::vector<std::string> arguments;
        const char* tree;
        const char* trace; // null: no golden for this start
    };
    const Run runs[] = {
        {{}, "plugin-tree.txt", "plugin-creation.txt"},
        {{"-nosound"}, "plugin-tree-nosound.txt", nullptr},
    };
    // These three sections hold for both starts; what differs with the arguments is in the files
    // each run names.
    const std::map<std::string, std::vector<std::string>> golden =
        Sections(SplitLines(ReadData("start-state.txt")));
    ASSERT_EQ(golden.size(), 3u);
    for (const Run& run : runs)
    {
        SCOPED_TRACE(run.tree);
        // The probe's base folder is made below its working folder, a fresh one.
        TempFolder folder;
        // Declared after the folder and so destroyed before it: the folder outlasts the process
        // object.
        ChildProcess probe(KS_START_STATE_PROBE, run.arguments);
        ASSERT_TRUE(probe.Started());
        std::vector<std::string> lines;
        for (std::string line; probe.ReadLine(line, 120000);)
            lines.push_back(line);
        // The loop above stops at the first failed read; this tells output that really ended from
        // a read that gave up. Only then is the exit code waited for.
        ASSERT_TRUE(probe.OutputEnded());
        EXPECT_EQ(probe.Wait(60000), 0);

        std::map<std::string, std::vector<std::string>> sections = Sections(lines);
        EXPECT_EQ(sections.count(""), 0u) << "lines before the first heading";
        for (const auto& [name, expected] : golden)
        {
            // Counted before it is indexed, since indexing a missing name would add an empty
            // section and upset the total checked at the end.
            ASSERT_EQ(sections.count(name), 1u) << name;
            ExpectSameSection(sections[name], expected, name);
        }
        ExpectSameSection(sections["plugin tree"], SplitLines(ReadData(run.tree)), "plugin tree");
        if (run.trace != nullptr)
            ExpectSameSection(sections["creation trace"], SplitLines(ReadData(run.trace)), "creation trace");
        // The three golden sections plus "plugin tree" and "creation trace" make five. The
        // "-nosound" start has no trace to compare with, but its trace section must still be
        // present, and a section under any further heading fails here.
        EXPECT_EQ(sections.size(), golden.size() + 2);
    }
}

} // namespace Keystone::Test
