// The game materials' fallback textures looked up by name: the answers kept between look-ups
// follow the texture manager when a texture of that name is removed, made again or made late.
#include <gtest/gtest.h>

#include "game/render/GameMaterialSupport.h"
#include "tests/game/render/GameMaterialFixture.h"

namespace Keystone::Test
{
namespace
{

using NamedTextureTest = GameMaterialFixture;

TEST_F(NamedTextureTest, ALookUpFollowsTheTextureOfThatNameAsItIsRemovedAndMadeAgain)
{
    // Asked before it exists, then made: the new texture is found.
    EXPECT_EQ(GameMaterial::NamedTexture("_colorTex/white"), nullptr);
    FakeTexture* first = MakeTexture("_colorTex/white");
    EXPECT_EQ(GameMaterial::NamedTexture("_colorTex/white"), first);
    EXPECT_EQ(GameMaterial::NamedTexture("_colorTex/white"), first);
    FakeTexture* black = MakeTexture("_colorTex/black");
    EXPECT_EQ(GameMaterial::NamedTexture("_colorTex/black"), black);
    EXPECT_EQ(GameMaterial::SlotOr(nullptr, "_colorTex/white"), first);

    // Removed: no longer found, though the manager deletes it only at its next update.
    textures->RemoveResource(first->GetSerial());
    EXPECT_EQ(GameMaterial::NamedTexture("_colorTex/white"), nullptr);
    textures->Update();
    EXPECT_EQ(GameMaterial::NamedTexture("_colorTex/white"), nullptr);
    EXPECT_EQ(GameMaterial::NamedTexture("_colorTex/black"), black);

    // Made again under the same name: the new one.
    FakeTexture* second = MakeTexture("_colorTex/white");
    EXPECT_EQ(GameMaterial::NamedTexture("_colorTex/white"), second);
}

} // namespace
} // namespace Keystone::Test
