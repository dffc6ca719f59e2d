// The standard plugin sets that fill the tree at start-up, before registration closes:
//  - RegisterEnginePlugins: the engine's core set (under the root);
//  - RegisterOptionalPlugins: the engine's optional set, with a mask of parts to leave out;
//  - RegisterPlugins: the game's set (reads "-nosound", seeds the random generator, runs the
//    optional set, then creates and replaces the game's own plugins).
// Each engine library adds its plugins here, in the order the sets create them.
#pragma once

#include <cstdint>

namespace Keystone
{
class PluginNode;
class Plugins;
} // namespace Keystone

// Bits of the leave-out mask of RegisterOptionalPlugins.
constexpr uint64_t LeaveOutJobManager = 0x1;
constexpr uint64_t LeaveOutMeshGenerator = 0x2;
constexpr uint64_t LeaveOutMeshesAndModels = 0x4;
constexpr uint64_t LeaveOutSkinModelLookup = 0x8;
constexpr uint64_t LeaveOutSkinModelCal = 0x10;
constexpr uint64_t LeaveOutHeightmaps = 0x20;
constexpr uint64_t LeaveOutParticles = 0x40;
constexpr uint64_t LeaveOutSound = 0x80;
constexpr uint64_t LeaveOutPhysics = 0x100;
constexpr uint64_t LeaveOutCompute = 0x200;
constexpr uint64_t LeaveOutUserData = 0x400;

// Returns the last plugin it created.
Keystone::PluginNode* RegisterEnginePlugins();
void RegisterOptionalPlugins(uint64_t leaveOutMask);
void RegisterPlugins(Keystone::Plugins* root);
