// The skinned model the game benchmarks give their characters: the tests' Cal3D chain (a chain
// of bones, a skinned grid, the "lift" and "bend" animations), written into a benchmark's base
// folder with a definition of its own, so that the skinned model manager loads it as a game's.
#pragma once

#include <filesystem>
#include <string>

namespace KeystoneBench
{

// Writes the model's files under base/"chain" and base/"resources/SkinModel.xml", defining the
// skinned model `name`. Call before the tree starts (definitions are read at its start).
void WriteChainModel(const std::filesystem::path& base, const std::string& name);

} // namespace KeystoneBench
