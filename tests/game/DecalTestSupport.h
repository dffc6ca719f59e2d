// What decals need beside the game scene, for the tests that make them.
#pragma once

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "game/combat/ShootManager.h"
#include "game/flow/Config.h"
#include "game/map/FiredDecal.h"

namespace Keystone::Test
{

// The settings (the decals' quality), the shoot manager (the shared decal index buffer) and the
// decal class, each unless the tree has it.
inline void CreateDecalPlugins(Plugins* root)
{
    if (Config::Get() == nullptr)
        CreatePlugin<Config>(root);
    if (ShootManager::Get() == nullptr)
        CreatePlugin<ShootManager>(root);
    CreatePlugin<FiredDecal>(root);
}

} // namespace Keystone::Test
