// The skinned model the game benchmarks give their characters: the tests' Cal3D chain (a chain
// of bones, a skinned grid, the "lift" and "bend" animations), written into a benchmark's base
// folder with a definition of its own, so that the skinned model manager loads it as a game's.
#pragma once

#include <filesystem>
#include <string>

namespace Keystone
{
class Plugins;
class Resource;
class SkinModelManager;
} // namespace Keystone

namespace KeystoneBench
{

// Writes the model's files under base/"chain" and base/"resources/SkinModel.xml", defining the
// skinned model `name`. Call before the tree starts (definitions are read at its start).
void WriteChainModel(const std::filesystem::path& base, const std::string& name);

// Before the tree starts: the renderer, the material manager and the skinned model manager with
// the Cal3D classes under root, and the chain written into base as the skinned model `name`.
Keystone::SkinModelManager* AddChainModel(Keystone::Plugins* root, const std::filesystem::path& base,
                                          const std::string& name);

// After the start: the model `name` of the manager once the loader threads have read it (the
// tree's frames run meanwhile, ten seconds at most on a busy machine); null when it did not load.
Keystone::Resource* WaitForModel(Keystone::Plugins* root, Keystone::SkinModelManager* skins,
                                 const std::string& name);

} // namespace KeystoneBench
