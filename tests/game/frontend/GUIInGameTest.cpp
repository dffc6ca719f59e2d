// The in-game overlay: damage marks age only under a camera and only with a character, the
// tints follow the body heat and the health, and entering play resets it.
#include <gtest/gtest.h>

#include "game/actors/Player.h"
#include "game/frontend/GUIInGame.h"
#include "game/frontend/GameGUI.h"
#include "tests/game/actors/ActorsTestSupport.h"

namespace Keystone::Test
{
namespace
{

class GUIInGameTest : public ActorsSceneFixture
{
protected:
    GUIInGameTest() : ActorsSceneFixture(ActorsSceneNeeds{.players = true}) {}

    void SetUp() override
    {
        ActorsSceneFixture::SetUp();
        scripts->RunNow("function SetCreatureValues(i) end\n", nullptr);
        overlay = game->GetGUI()->GetInGame();
        hero = JoinCreature<Player>("Player", "Hero", 96, 20);
        hero->SetHealth(100.0f, 100.0f);
        game->GetPlayerSlot(0).character = hero;
        game->GetPlayerSlot(0).characterType = 96;
        game->SetLocalPlayer(20, 0);
    }

    GUIInGame* overlay = nullptr;
    Player* hero = nullptr;
};

TEST_F(GUIInGameTest, MarksAgeHalfASecondUnderACameraAndTheTintsShowWithoutOne)
{
    overlay->ShowDamageMark(1.0f);
    ASSERT_EQ(overlay->GetDamageIndicators().size(), 1u);
    for (int i = 0; i < 29; ++i)
        overlay->Draw();
    ASSERT_EQ(overlay->GetDamageIndicators().size(), 1u); // 29 frames of 1/60 s
    overlay->Draw();
    overlay->Draw();
    EXPECT_TRUE(overlay->GetDamageIndicators().empty()); // half a second has gone
    // Without a camera the marks stand still, the tints still show.
    scene->SetActiveCamera(nullptr);
    overlay->ShowDamageMark(0.5f);
    hero->SetHealth(10.0f, 100.0f);
    overlay->Draw();
    overlay->Draw();
    EXPECT_EQ(overlay->GetDamageIndicators().size(), 1u);
    EXPECT_EQ(overlay->GetDamageIndicators()[0].timeLeft, 0.5f);
    EXPECT_GT(overlay->GetLowHealthAlpha(), 0.0f);
    overlay->Reset();
    EXPECT_TRUE(overlay->GetDamageIndicators().empty());
    EXPECT_EQ(overlay->GetLowHealthAlpha(), 0.0f);
    EXPECT_EQ(overlay->GetSmoothedBodyHeat(), 100.0f);
}

TEST_F(GUIInGameTest, ACameraWithoutACharacterDrawsNothing)
{
    game->GetPlayerSlot(0).character = nullptr;
    overlay->ShowDamageMark(0.5f);
    overlay->Draw();
    EXPECT_EQ(overlay->GetDamageIndicators()[0].timeLeft, 0.5f);
    EXPECT_EQ(overlay->GetTintAlpha(), 0.0f);
}

TEST_F(GUIInGameTest, TheLowHealthTintMovesTowardsItsTarget)
{
    struct Case
    {
        float health;
        float maximum;
        float target;
        float rate;
    };
    const Case cases[] = {
        {10.0f, 100.0f, 0.85f, 0.1f}, {30.0f, 100.0f, 0.35f, 0.1f}, {50.0f, 100.0f, 0.0f, 0.05f},
        {0.0f, 0.0f, 0.85f, 0.1f},    {5.0f, 0.0f, 0.0f, 0.05f},
    };
    for (const Case& c : cases)
    {
        float target = -1.0f;
        float rate = -1.0f;
        GUIInGame::LowHealthTarget(c.health, c.maximum, target, rate);
        EXPECT_EQ(target, c.target) << c.health << " of " << c.maximum;
        EXPECT_EQ(rate, c.rate) << c.health << " of " << c.maximum;
    }
    // 30 %: a tenth of the gap a frame towards 0.35.
    hero->SetHealth(30.0f, 100.0f);
    overlay->Draw();
    EXPECT_FLOAT_EQ(overlay->GetLowHealthAlpha(), 0.035f);
}

TEST_F(GUIInGameTest, TheFrostTintFollowsTheSmoothedBodyHeat)
{
    hero->Set("BodyHeat", SValue::FromFloat(50.0f));
    for (int i = 0; i < 200; ++i)
        overlay->Draw();
    EXPECT_NEAR(overlay->GetSmoothedBodyHeat(), 50.0f, 0.01f);
    EXPECT_NEAR(overlay->GetFrostAlpha(), 0.5f, 0.011f); // about half, give or take the pulse
    hero->Set("BodyHeat", SValue::FromFloat(100.0f));
    for (int i = 0; i < 400; ++i)
        overlay->Draw();
    overlay->Draw();
    EXPECT_LT(overlay->GetFrostAlpha(), 1e-3f); // gone, give or take the smoothing's tail
}

} // namespace
} // namespace Keystone::Test
