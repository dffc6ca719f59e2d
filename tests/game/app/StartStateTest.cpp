// What exists before the first plugin: the class keys, the value-type names, the default spawn
// script and the game's two shared vertex layouts, against fixtures typed from their lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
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
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{

namespace
{

std::string ReadData(const char* name)
{
    std::ifstream file(std::string(KS_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(file.good()) << name;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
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
    EXPECT_TRUE(std::is_sorted(actual.begin(), actual.end()));
    EXPECT_EQ(actual, expected);
    // The two class names that are not keys.
    EXPECT_STREQ(ClassKeys::SkinModelCal, "SkinModelCal");
    EXPECT_STREQ(ClassKeys::SkinModelInstanceCal, "SkinModelInstanceCal");
    EXPECT_EQ(std::find(actual.begin(), actual.end(), "SkinModelCal"), actual.end());
}

TEST(StartStateTest, ValueTypeNamesByCode)
{
    const char* const names[] = {"void",    "int",     "bool",    "float",      "string", "enum",  "object",
                                 "vector2", "vector3", "vector4", "quaternion", "color",  "struct"};
    for (int32_t code = 0; code < 13; ++code)
        EXPECT_STREQ(GetValueTypeName(code), names[code]) << code;
}

TEST(StartStateTest, TheDefaultSpawnScriptKeepsItsTabsAndTrailingSpaces)
{
    const std::string expected = ReadData("spawn-script.txt");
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
    EXPECT_LT(terrain, particles);
    EXPECT_EQ(VertexFormats::GetVertexTypeFlags(terrain), FiredMaterial::kTerrainVertexMask);
    EXPECT_EQ(VertexFormats::GetVertexTypeFlags(particles), ParticleMaterial::kParticleVertexMask);
    state.application->SetFrameCapEnabled(false);
    state.application->RequestQuit();
    RunMainLoop(state.root, state.application);
    ShutdownEngine(state.root, false);
    SetCommandLine("");
    ScopedPluginTree::ResetGlobals();
}

} // namespace Keystone::Test
