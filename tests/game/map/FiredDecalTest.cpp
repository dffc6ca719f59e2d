// Decals: their fades and life, a target of the wrong kind or none, and the scripted creation of
// decals and effects (their meshes and drawing: FiredDecalDrawTest).
#include "game/map/FiredDecal.h"

#include <gtest/gtest.h>

#include "game/combat/EffectEntity.h"
#include "game/map/MapActor.h"
#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{
namespace
{

constexpr float kDecalFrame = 0.1f;

class FiredDecalTest : public FixedFrameGameFixture
{
protected:
    FiredDecalTest() : FixedFrameGameFixture(kDecalFrame) {}
    void CreateMorePlugins() override
    {
        FixedFrameGameFixture::CreateMorePlugins();
        CreatePlugin<FiredDecal>(root);
        CreatePlugin<MapActor>(root);
    }
};

TEST_F(FiredDecalTest, FadesInOverHalfASecondAndOutOverTheLastSecond)
{
    auto* decal = Make<FiredDecal>("FiredDecal", "ZTemp/_decal/1_1");
    struct Case
    {
        float lifeTime;
        float lifeLeft;
        float fade;
    };
    // The fade is the smaller of elapsed / 0.5 and left / 1, held between 0 and 1. With 4.75 left
    // of 5, a quarter second has passed and 0.25 / 0.5 gives 0.5; with 0.25 left of 10.5 the fade
    // out gives 0.25. An overrun life (-1 left) gives 0, not a negative fade.
    for (const Case c : {Case{5.0f, 5.0f, 0.0f}, Case{5.0f, 4.75f, 0.5f}, Case{5.0f, 3.0f, 1.0f},
                         Case{10.5f, 10.0f, 1.0f}, Case{10.5f, 0.25f, 0.25f}, Case{5.0f, -1.0f, 0.0f}})
    {
        // The time left comes first and the whole life second, the reverse of the order in Case.
        decal->SetTimes(c.lifeLeft, c.lifeTime);
        EXPECT_FLOAT_EQ(decal->GetFade(), c.fade) << c.lifeTime << " " << c.lifeLeft;
    }
    decal->Delete();
}

TEST_F(FiredDecalTest, ATargetOfTheWrongKindOrNoneNearby)
{
    auto* plain = AddGameActor("GameActor", "Plain", 5);
    auto* refused = Make<FiredDecal>("FiredDecal", "ZTemp/_decal/3_3");
    refused->SetTarget(plain);
    scene->AddObject(refused);
    // The scene drops the decal during the frames, so this reference keeps it valid for the
    // IsInScene() check until Release().
    refused->AddRef();
    Frame();
    Frame();
    EXPECT_FALSE(refused->IsInScene());
    refused->Release();
    // Nothing near: no target, it lives out its life.
    FiredDecal* alone = CreateFiredDecal("ZTemp/_decal/4_4", "Pos = '(100, 0, 100)'");
    ASSERT_NE(alone, nullptr);
    // With 0.35 left and frames of 0.1, the decal outlives the first frame, and the five that
    // follow take it past its end.
    alone->SetTimes(0.35f, 0.5f);
    alone->AddRef();
    Frame();
    EXPECT_TRUE(alone->IsInScene());
    EXPECT_EQ(alone->GetTarget(), nullptr);
    EXPECT_EQ(alone->GetPos(), (Vector3{100, 0, 100}));
    for (int i = 0; i < 5; ++i)
        Frame();
    EXPECT_FALSE(alone->IsInScene());
    alone->Release();
}

TEST_F(FiredDecalTest, ScriptedEffectsAreNamedScriptedAndQueued)
{
    EffectEntity* effect = SpawnScriptedEffect("Scripted", "TotalLifeTime = 3");
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->GetName(), "Scripted");
    EXPECT_FLOAT_EQ(effect->GetTotalLifeTime(), 3.0f);
    Frame();
    EXPECT_TRUE(effect->IsInScene());
}

} // namespace
} // namespace Keystone::Test
