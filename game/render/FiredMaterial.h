// Keystone::FiredMaterial: the game's surface material. What stands so far is its "IsWater"
// flag: the terrain draws its water pass only with a material that carries it, so a level
// author who binds an ordinary material as "WaterMaterial" is told so instead of seeing the
// ground drawn twice.
#pragma once

#include "engine/kernel/ClassKeys.h"
#include "engine/render/Material.h"

namespace Keystone
{

class FiredMaterial : public Material
{
    KS_PLUGIN_CLASS(FiredMaterial, ClassKeys::FiredMaterial)
    KS_PROTOTYPE(FiredMaterial)

public:
    const char* GetDescription() const override { return "FiredMaterial"; }
    void Declare(const char* key) override;

    bool IsWater() const { return m_IsWater; }
    void SetWater(bool water) { m_IsWater = water; }

    // Whether a material master is a game material meant for the water pass.
    static bool IsWaterMaterial(const Material* material);

private:
    bool m_IsWater = false;
};

} // namespace Keystone
