// The AI scene with what armed creatures use: plain materials, silent sounds, the weapon
// manager (stepped with the scene) and the shoot manager.
#pragma once

#include "tests/game/ai/AITestSupport.h"
#include "tests/game/combat/WeaponTestSupport.h"

namespace Keystone::Test
{

class ArmedAIFixture : public AIFixture, protected WeaponPlugins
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
        CreateWeaponPlugins(root);
    }
};

} // namespace Keystone::Test
