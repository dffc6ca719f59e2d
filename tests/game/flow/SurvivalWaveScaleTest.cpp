// The survival's wave strengthening on a drawn creature: with "ScaleModifier" 0.5 a wave-3
// creature's skinned model (the tests' chain) stands 2.5 times as tall as a wave-0 one's, the
// model's own box carried through each creature's world matrix.
#include <gtest/gtest.h>

#include <cmath>

#include "game/flow/SurvivalSystem.h"
#include "tests/game/actors/ActorsTestSupport.h"

namespace Keystone::Test
{
namespace
{

class SurvivalWaveScaleTest : public ActorsSceneFixture
{
protected:
    SurvivalWaveScaleTest() : ActorsSceneFixture({.skins = true, .characters = true}) {}

    void CreateMorePlugins() override
    {
        ActorsSceneFixture::CreateMorePlugins();
        CreatePlugin<SurvivalSystem>(root);
    }

    void SetUp() override
    {
        ActorsSceneFixture::SetUp();
        // The game scripts' side: every creature type shows the chain; the survival plays nothing
        // by itself.
        scripts->RunNow("function LoadCreatureModel(t, v) this.Model = 'Chain' end\n"
                        "Survival = {} function Survival.Initialize(n) end function Survival.NextWave() end",
                        nullptr);
    }

    // A walker of that wave, strengthened as the survival spawns it.
    Character* Walker(const char* name, int32_t networkID, SurvivalSystem& survival)
    {
        auto* c = Make<Character>("Character", name);
        c->Set("NetworkID", SValue::FromInt(networkID));
        c->Set("CreatureType", SValue::FromInt(5));
        scene->AddObject(c);
        for (int i = 0; i < 3; ++i)
            Frame();
        survival.ApplyWaveModifiers(c);
        return c;
    }

    // The model's height in the world: its box's lowest and highest points through its matrix.
    static float StandingHeight(Character& c)
    {
        auto* model = dynamic_cast<TransformableEntityResourceInstance*>(c.GetModel());
        EXPECT_NE(model, nullptr);
        if (model == nullptr)
            return 0.0f;
        float box[6] = {};
        model->GetBoundingBox(box);
        const Matrix4& world = model->GetWorldMatrix();
        const Vector3 low = Matrix4TransformPoint(world, Vector3{box[0], box[1], box[2]});
        const Vector3 high = Matrix4TransformPoint(world, Vector3{box[3], box[4], box[5]});
        const float dx = high.x - low.x, dy = high.y - low.y, dz = high.z - low.z;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }
};

TEST_F(SurvivalWaveScaleTest, AWaveThreeCreatureStandsTwoAndAHalfTimesAWaveZeroOnesHeight)
{
    auto* survival = Make<SurvivalSystem>("SurvivalSystem", "Survival");
    scene->AddObject(survival);
    Frame();
    survival->Set("ScaleModifier", SValue::FromFloat(0.5f));
    survival->Set("WaveNumber", SValue::FromInt(0));
    Character* first = Walker("FirstWave", 40, *survival);
    survival->Set("WaveNumber", SValue::FromInt(3));
    Character* third = Walker("ThirdWave", 41, *survival);
    Frame();
    Frame();
    auto* model = dynamic_cast<TransformableEntityResourceInstance*>(third->GetModel());
    ASSERT_NE(model, nullptr);
    EXPECT_FLOAT_EQ(model->GetScale().y, 2.5f);
    const float small = StandingHeight(*first);
    ASSERT_GT(small, 0.1f) << "the chain has no size";
    EXPECT_NEAR(StandingHeight(*third) / small, 2.5f, 0.01f);
}

} // namespace
} // namespace Keystone::Test
