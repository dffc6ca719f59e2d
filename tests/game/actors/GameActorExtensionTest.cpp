/*
 * Puts actor extensions through a live test scene: how they take an owner and a bone, follow that
 * bone, pass hits on and leave. Each test makes an owner, either a skinned creature or a
 * HitRecorder, then an extension, and ties the two together through the "Owner" and "Bone"
 * attributes. Following the bone, a late bone lookup and leaving all happen during scene updates,
 * so the tests run Frame() between such a change and its check.
 */
#include <gtest/gtest.h>

#include <vector>

#include "game/actors/GameActorExtension.h"
#include "tests/game/actors/ActorsTestSupport.h"

namespace Keystone::Test
{

namespace
{

// An owner that records the hits passed on to it.
class HitRecorder : public GameActor
{
    KS_PLUGIN_CLASS(HitRecorder, "HitRecorder")
    KS_PROTOTYPE(HitRecorder)

public:
    float OnHit(int32_t kind, const void*, const void*) override
    {
        // The kind is kept so a test can tell which hit arrived. The result of 7 differs from the
        // 0 an extension returns, so a test would notice the owner's answer being handed back.
        kinds.push_back(kind);
        return 7.0f;
    }
    std::vector<int32_t> kinds;
};

} // namespace

// Extensions glued to a creature's bone of the skinned test chain ("root", "bone1").
class GameActorExtensionTest : public ActorsSceneFixture
{
protected:
    GameActorExtensionTest() : ActorsSceneFixture({.skins = true, .players = true}) {}

    void CreateMorePlugins() override
    {
        ActorsSceneFixture::CreateMorePlugins();
        CreatePlugin<HitRecorder>(root);
    }
    void SetUp() override
    {
        ActorsSceneFixture::SetUp();
        // Gives each creature the 'Chain' model whatever its type, and has to be defined before
        // Creature() adds one to the scene.
        scripts->RunNow("function LoadCreatureModel(t, v) this.Model = 'Chain' end\n", nullptr);
    }
    Character* Creature(const char* name, const Vector3& pos)
    {
        auto* c = Make<Character>("Character", name);
        c->Set("CreatureType", SValue::FromInt(6));
        c->Set("Pos", SValue::FromVector3(pos));
        scene->AddObject(c);
        // The creature needs updates after joining before its skin model and bones can be relied
        // on.
        for (int i = 0; i < 3; ++i)
            Frame();
        return c;
    }
    // With join false the extension stays outside the scene, and the test that made it has to call
    // Delete() itself.
    GameActorExtension* Extension(const char* name, bool join = true)
    {
        auto* extension = Make<GameActorExtension>("GameActorExtension", name);
        if (join)
        {
            scene->AddObject(extension);
            Frame();
        }
        return extension;
    }
    static Vector3 BonePos(Character* c, const char* bone)
    {
        const StructValue transform = c->GetBoneTransform(bone);
        const SValue* pos = transform.Get("Pos");
        // A transform without "Pos" reads as the origin, so a mistyped bone name shows up as a
        // wrong position, not as a crash.
        return pos != nullptr ? pos->ToVector3() : Vector3{};
    }
};

TEST_F(GameActorExtensionTest, ItsAttributesFollowTheActorsWithoutAHeadingOfTheirOwn)
{
    GameActorExtension* extension = Extension("Shield", false);
    EXPECT_EQ(Scriptable::FindAttribute(extension, "Extension"), nullptr);
    EXPECT_NE(Scriptable::FindAttribute(extension, "Owner"), nullptr);
    extension->Delete();
}

TEST_F(GameActorExtensionTest, ItFollowsTheOwnersBoneAndIsNeverStored)
{
    Character* walker = Creature("Walker", Vector3{3, 0, 2});
    ASSERT_NE(walker->GetSkinModel(), nullptr);
    GameActorExtension* shield = Extension("Shield");
    shield->Set("Owner", SValue::FromObject(walker));
    shield->Set("Bone", SValue::FromString("bone1"));
    // With the owner already set, naming the bone finds its index at once, with no frame in
    // between.
    EXPECT_GE(shield->GetBoneIndex(), 0);
    for (int i = 0; i < 3; ++i)
        Frame();
    const Vector3 expected = BonePos(walker, "bone1");
    EXPECT_NEAR(shield->GetPos().x, expected.x, 1e-3f);
    EXPECT_NEAR(shield->GetPos().y, expected.y, 1e-3f);
    EXPECT_NEAR(shield->GetPos().z, expected.z, 1e-3f);
    EXPECT_FALSE(shield->IsStoreable());
}

TEST_F(GameActorExtensionTest, ABoneSetBeforeTheOwnerIsLookedUpOnTheNextUpdate)
{
    Character* walker = Creature("Walker", Vector3{});
    GameActorExtension* shield = Extension("Shield");
    shield->Set("Bone", SValue::FromString("bone1"));
    // Without an owner there is no skeleton to search, so the index stays at -1. Setting the owner
    // afterwards does not search either; the next frame does.
    EXPECT_EQ(shield->GetBoneIndex(), -1);
    shield->Set("Owner", SValue::FromObject(walker));
    EXPECT_EQ(shield->GetBoneIndex(), -1);
    Frame();
    EXPECT_GE(shield->GetBoneIndex(), 0);
}

TEST_F(GameActorExtensionTest, AnUnknownBoneLeavesTheExtensionWhereItStands)
{
    Character* walker = Creature("Walker", Vector3{});
    GameActorExtension* prop = Extension("Prop");
    prop->Set("Pos", SValue::FromVector3(Vector3{5, 6, 7}));
    prop->Set("Owner", SValue::FromObject(walker));
    // The chain has only "root" and "bone1", so "tail" is not found. The position is compared
    // exactly because three updates must not write to it at all.
    prop->Set("Bone", SValue::FromString("tail"));
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(prop->GetBoneIndex(), -1);
    EXPECT_EQ(prop->GetPos(), (Vector3{5, 6, 7}));
}

TEST_F(GameActorExtensionTest, HitsReachTheOwnerOnlyFromTheActiveScene)
{
    // Both extensions share this owner, so being in the scene or not is the only thing that sets
    // their hits apart.
    auto* owner = Join<HitRecorder>("HitRecorder", "Boss");
    GameActorExtension* weakSpot = Extension("WeakSpot");
    weakSpot->Set("Owner", SValue::FromObject(owner));
    GameActorExtension* outside = Extension("Outside", false);
    outside->Set("Owner", SValue::FromObject(owner));

    EXPECT_EQ(outside->OnHit(HIT_BULLET, nullptr, nullptr), 0.0f);
    EXPECT_TRUE(owner->kinds.empty());
    // The owner records the hit, yet the extension returns 0 and not the owner's 7: the hit
    // travels on, the answer does not come back.
    EXPECT_EQ(weakSpot->OnHit(HIT_EXPLOSION, nullptr, nullptr), 0.0f);
    EXPECT_EQ(owner->kinds, (std::vector<int32_t>{HIT_EXPLOSION}));
    outside->Delete();
}

TEST_F(GameActorExtensionTest, OnlyAGameActorBecomesTheOwner)
{
    auto* owner = Join<HitRecorder>("HitRecorder", "Boss");
    GameActorExtension* shield = Extension("Shield");
    shield->Set("Owner", SValue::FromObject(owner));
    // A material is an object but no game actor, and the integer below is no object at all. Either
    // value is ignored and the earlier owner kept, not cleared.
    Resource* material = materials->CreateResource("Material", "Steel");
    shield->Set("Owner", SValue::FromObject(material));
    EXPECT_EQ(shield->GetOwner(), owner);
    shield->Set("Owner", SValue::FromInt(3));
    EXPECT_EQ(shield->GetOwner(), owner);
}

TEST_F(GameActorExtensionTest, ItLeavesWhenItsOwnerIsGoneForGood)
{
    Character* walker = Creature("Walker", Vector3{});
    GameActorExtension* shield = Extension("Shield");
    shield->Set("Owner", SValue::FromObject(walker));
    shield->Set("Bone", SValue::FromString("bone1"));
    Frame();
    shield->AddRef(); // looked at after it left
    // Only the owner is taken away here. The shield has to notice that during the following
    // frames, drop its owner and leave the scene by itself.
    scene->RemoveObject(walker);
    walker->Delete();
    for (int i = 0; i < 4; ++i)
        Frame();
    EXPECT_EQ(scene->FindObject("Shield"), nullptr);
    EXPECT_EQ(shield->GetOwner(), nullptr);
    // Balances the AddRef() above, which keeps the shield readable once the scene has let go of
    // it.
    shield->Release();
}

} // namespace Keystone::Test
