// The AI scene with what armed creatures use: plain materials, silent sounds, the weapon
// manager (stepped with the scene) and the shoot manager.
#pragma once

#include "tests/game/ai/AITestSupport.h"
#include "tests/game/combat/WeaponTestSupport.h"

namespace Keystone::Test
{

class ArmedAIFixture : public AIFixture
{
protected:
    void SetUp() override
    {
        AIFixture::SetUp();
        moreManagers.push_back(weapons);
    }
    void CreateMorePlugins() override
    {
        AIFixture::CreateMorePlugins();
        materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
        sounds = CreatePlugin<SoundManager>(root);
        CreatePlugin<TimedSound>(sounds);
        weapons = CreatePlugin<WeaponManager>(root);
        CreatePlugin<ShootManager>(root);
    }

    MaterialManager* materials = nullptr;
    SoundManager* sounds = nullptr;
    WeaponManager* weapons = nullptr;
};

} // namespace Keystone::Test
