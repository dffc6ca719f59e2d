/*
 * Tests the texture manager's quality setting and the sampler attributes of a texture, without
 * creating a render device. Both tests create the manager as a plugin, call Close on the tree, and
 * only then ask the manager for resources. Attributes are set by name, and the getters show what
 * the texture or manager made of the value.
 */
#include <gtest/gtest.h>

#include "engine/kernel/CreatePlugin.h"
#include "engine/render/texture/TextureResources.h"
#include "tests/engine/render/image/ImageTestSupport.h"

namespace Keystone::Test
{
namespace
{

TEST(TextureManagerTest, QualityReloadsTexturesThatFollowIt)
{
    ImageTree tree;
    auto* manager = CreatePlugin<TextureManager>(Plugins::GetRoot());
    ASSERT_NE(manager, nullptr);
    tree.Close();
    EXPECT_EQ(TextureManager::Get(), manager);
    auto* follows = dynamic_cast<Texture*>(manager->CreateResource("Texture", "follows"));
    auto* ignores = dynamic_cast<Texture*>(manager->CreateResource("Texture", "ignores"));
    ASSERT_NE(follows, nullptr);
    ASSERT_NE(ignores, nullptr);
    ignores->Set("IgnoreQuality", SValue::FromBool(true));
    // Loaded without files: a successful load with no image.
    ASSERT_TRUE(follows->onLoad());
    ASSERT_TRUE(ignores->onLoad());
    EXPECT_EQ(follows->GetCpuImage(), nullptr);

    // 7 is brought down to 2, the value already in force, so nothing is marked. Moving to 0 marks
    // only the texture without IgnoreQuality.
    manager->Set("Quality", SValue::FromInt(7));
    EXPECT_EQ(manager->GetQuality(), 2); // clamped, unchanged: no reload
    EXPECT_FALSE(follows->IsReloadPending());
    manager->Set("Quality", SValue::FromInt(0));
    EXPECT_EQ(GetTextureQuality(), 0);
    EXPECT_TRUE(follows->IsReloadPending());
    EXPECT_FALSE(ignores->IsReloadPending());
    // The quality is held outside the manager, so it would stay 0 for later tests.
    SetTextureQuality(2);
}

TEST(TextureManagerTest, SamplerAttributesTakeNamesOrNumbers)
{
    ImageTree tree;
    auto* manager = CreatePlugin<TextureManager>(Plugins::GetRoot());
    tree.Close();
    auto* texture = dynamic_cast<Texture*>(manager->CreateResource("Texture", "t"));
    ASSERT_NE(texture, nullptr);
    texture->Set("Filtering", SValue::FromString("Anisotropic"));
    EXPECT_EQ(texture->GetFilteringLevel(), 4);
    texture->Set("Filtering", SValue::FromInt(0));
    EXPECT_EQ(texture->GetFilteringLevel(), 0);
    // A number outside the known choices leaves the last accepted value in place: 0 here, and 3
    // for the addressing below.
    texture->Set("Filtering", SValue::FromInt(9));
    EXPECT_EQ(texture->GetFilteringLevel(), 0);
    texture->Set("Addressing", SValue::FromString("ClampWarp"));
    EXPECT_EQ(texture->GetAddressing(), 3);
    texture->Set("Addressing", SValue::FromInt(12));
    EXPECT_EQ(texture->GetAddressing(), 3);
}

} // namespace
} // namespace Keystone::Test
