#include <gtest/gtest.h>

#include "tests/game/ai/AITestSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{

// A level as a designer scripts it: creatures made and given AI types, targets and behaviours
// through their controllers' script methods, then the game runs frames on a fixed clock.
class AILevelScriptTest : public AIFixture
{
protected:
    void SetUp() override
    {
        AIFixture::SetUp();
        // What the game's creature script gives every character that joins: its model and values.
        scripts->RunNow("function LoadCreatureModel(t, v) end\nfunction SetCreatureValues(i) end\n", nullptr);
    }
    void TearDown() override
    {
        scriptErrors.ExpectNone(); // a level script that fails fails the scenario
        AIFixture::TearDown();
    }
    std::string Text(const char* expression) { return scripts->Eval(expression, nullptr).ToStdString(); }
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            Frame();
            ai->Update();
        }
    }

    ScriptErrorWatch scriptErrors;
};

TEST_F(AILevelScriptTest, ALevelScriptDrivesCreaturesThroughTheirControllers)
{
    scripts->RunNow("hero = gSceneManager.Create('Hero', 'Character')\n"
                    "hero.CreatureType = 'Player_English'\n"
                    "hero.TeamID = 1\n"
                    "hero.Pos = Vector3(0, 0, 10)\n"
                    "guard = gSceneManager.Create('Guard', 'Character')\n"
                    "guard.Pos = Vector3(3, 0, 0)\n"
                    "sentry = gSceneManager.Create('Sentry', 'Character')\n"
                    "sentry.Pos = Vector3(-3, 0, 0)\n",
                    nullptr);
    Frames(2);
    auto* hero = dynamic_cast<Character*>(scene->FindObject("Hero"));
    auto* guard = dynamic_cast<Character*>(scene->FindObject("Guard"));
    auto* sentry = dynamic_cast<Character*>(scene->FindObject("Sentry"));
    ASSERT_NE(hero, nullptr);
    ASSERT_NE(guard, nullptr);
    ASSERT_NE(sentry, nullptr);
    game->GetPlayerSlot(0).character = hero;

    scripts->RunNow("guard.AIType = 'Idle'\n"
                    "guardAI = guard.GetAI()\n"
                    "sentryAI = sentry.GetAI()\n"
                    "sentryAI.PushBehavior('RunPeriodicAction')\n"
                    "sentryAI.SetTarget(Vector3(5, 0, -5))\n"
                    "before = guardAI.GetBehaviorName()\n",
                    nullptr);
    EXPECT_EQ(Text("before"), "Idle");
    EXPECT_EQ(Text("sentryAI.GetBehaviorName()"), "RunPeriodicAction");
    AIController* guardAI = AI(guard);
    AIController* sentryAI = AI(sentry);
    EXPECT_EQ(guardAI->GetTarget().GetKind(), AITarget::KIND_NEAREST_HOSTILE_PLAYER);
    EXPECT_EQ(guardAI->GetTargetActor(), nullptr);
    EXPECT_EQ(sentryAI->GetTarget().GetKind(), AITarget::KIND_POSITION);

    // Half a second of AI time later the guard has chosen the hostile player.
    Frames(30);
    EXPECT_EQ(guardAI->GetTargetActor(), nullptr);
    Frames(1);
    EXPECT_EQ(guardAI->GetTargetActor(), hero);
    EXPECT_EQ(sentryAI->GetTarget().GetKind(), AITarget::KIND_POSITION); // fixed targets stay

    // The script takes the guard over, then lets both go.
    scripts->RunNow("guardAI.SetTarget('Sentry')\n"
                    "guardAI.SetBehavior('RunPeriodicAction')\n"
                    "sentryAI.PopBehavior()\n",
                    nullptr);
    Frames(1);
    EXPECT_EQ(guardAI->GetTargetActor(), sentry);
    EXPECT_EQ(Text("guardAI.GetBehaviorName()"), "RunPeriodicAction");
    EXPECT_EQ(Text("sentryAI.GetBehaviorName()"), "<DUMB>");
    EXPECT_EQ(sentryAI->GetAIClock(), 0u);
    scripts->RunNow("guardAI.SetBehavior()", nullptr);
    Frames(1);
    EXPECT_EQ(Text("guardAI.GetBehaviorName()"), "<DUMB>");
    // A paused game steps no controller.
    scripts->RunNow("guardAI.PushBehavior('Idle')", nullptr);
    game->SetPaused(true);
    Frames(5);
    EXPECT_EQ(guardAI->GetAIClock(), 0u);
    game->SetPaused(false);
    Frames(1);
    EXPECT_GT(guardAI->GetAIClock(), 0u);
}

} // namespace Keystone::Test
