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
constexpr uint64_t kLeaveOutJobManager = 0x1;
constexpr uint64_t kLeaveOutMeshGenerator = 0x2;
constexpr uint64_t kLeaveOutMeshesAndModels = 0x4;
constexpr uint64_t kLeaveOutSkinModelLookup = 0x8;
constexpr uint64_t kLeaveOutSkinModelCal = 0x10;
constexpr uint64_t kLeaveOutHeightmaps = 0x20;
constexpr uint64_t kLeaveOutParticles = 0x40;
constexpr uint64_t kLeaveOutSound = 0x80;
constexpr uint64_t kLeaveOutPhysics = 0x100;
constexpr uint64_t kLeaveOutCompute = 0x200;
constexpr uint64_t kLeaveOutUserData = 0x400;

// Returns the last plugin it created.
Keystone::PluginNode* RegisterEnginePlugins();
void RegisterOptionalPlugins(uint64_t leaveOutMask);
// The game's set after its switch and seed: the optional set with the mask, the device renderer
// and the graphics-card test (which ends the process with status 2 on a card below shader
// model 2), then the game's plugins. The game files plugins under the particle and user-data
// managers, so a mask leaving either out is refused with an error line: false, nothing made.
bool RegisterGamePlugins(Keystone::Plugins* root, uint64_t leaveOutMask);
// Reads "-nosound" (0x80 with it, else 0), seeds the random generator, RegisterGamePlugins.
void RegisterPlugins(Keystone::Plugins* root);
