/*
 * Plays short level scripts from Lua through several frames and then inspects the result from C++,
 * so creation by name, attribute conversion, registration, facing and attached effects are
 * exercised together. Script globals such as hero or spark stay readable afterwards through Eval,
 * which lets a test compare what a script was handed with what the engine holds. The fixture
 * collects script errors for the whole test and checks them at tear-down. A last test passes a
 * table of power-ups from Lua to the game's shared definitions.
 */
#include <gtest/gtest.h>

#include "game/actors/Character.h"
#include "game/actors/PowerUp.h"
#include "tests/game/actors/ActorsTestSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{

// A level as a designer scripts it: creatures made by type name, placed, turned, carrying an
// effect; the game then runs frames.
class CharacterScenarioTest : public ActorsSceneFixture
{
protected:
    CharacterScenarioTest() : ActorsSceneFixture({.skins = true}) {}
    void SetUp() override
    {
        ActorsSceneFixture::SetUp();
        // What the game's creature script gives every character that joins.
        scripts->RunNow("if LoadCreatureModel == nil then function LoadCreatureModel(t, v) end end\n", nullptr);
    }
    void TearDown() override
    {
        scriptErrors.ExpectNone(); // a level script that fails fails the scenario
        ActorsSceneFixture::TearDown();
    }

    ScriptErrorWatch scriptErrors;
};

TEST_F(CharacterScenarioTest, ALevelScriptPlacesTurnsAndDecoratesCharacters)
{
    // The template has to exist before the script runs, because the script reaches it by name as
    // gUserDataManager.Glow.
    ASSERT_NE(userData->CreateResource("EffectEntityTemplate", "Glow"), nullptr);
    // The creature types are given as names and turned into numbers by the attribute. The hero's
    // quaternion has sin 45 = cos 45 = 0.7071 in y and w, a turn of 90 degrees about the vertical.
    scripts->RunNow("zombie = gSceneManager.Create('Walker', 'Character')\n"
                    "zombie.CreatureType = 'Zombie_Base'\n"
                    "zombie.Pos = Vector3(4, 0, 0)\n"
                    "hostage = gSceneManager.Create('Minita', 'Character')\n"
                    "hostage.CreatureType = 'Hostage_Minita'\n"
                    "hostage.Pos = Vector3(0, 0, 6)\n"
                    "hero = gSceneManager.Create('Hero', 'Character')\n"
                    "hero.CreatureType = 'Player_English'\n"
                    "hero.TeamID = 1\n"
                    "hero.Pos = Vector3(-3, 0, 0)\n"
                    "hero.Rot = Quaternion(0, 0.70710677, 0, 0.70710677)\n"
                    "glow = hero.AddFX(gUserDataManager.Glow, 'hand_r', Vector3(0, 2, 0))\n",
                    nullptr);
    for (int i = 0; i < 5; ++i)
        Frame();

    auto* zombie = dynamic_cast<Character*>(scene->FindObject("Walker"));
    auto* hostage = dynamic_cast<Character*>(scene->FindObject("Minita"));
    auto* hero = dynamic_cast<Character*>(scene->FindObject("Hero"));
    ASSERT_NE(zombie, nullptr);
    ASSERT_NE(hostage, nullptr);
    ASSERT_NE(hero, nullptr);
    EXPECT_EQ(zombie->GetCreatureType(), 5);
    EXPECT_EQ(hostage->GetCreatureType(), 4);
    EXPECT_EQ(hero->GetCreatureType(), 98);
    // Registration: the map by id, the game's lists, the AI.
    for (Character* c : {zombie, hostage, hero})
    {
        EXPECT_EQ(Map::FindGameActor(c->GetNetworkID()), c) << c->GetName().c_str();
        EXPECT_NE(c->GetAIController(), nullptr);
    }
    EXPECT_EQ(game->CopyActiveCharacters().size(), 3u);
    // The list of enemies is not the same thing as AreEnemies: the hostage is listed here, yet it
    // is no enemy of the hero two checks further on.
    EXPECT_EQ(game->CopyActiveEnemies().size(), 2u); // the zombie and the hostage
    EXPECT_TRUE(Character::AreEnemies(zombie->GetCreatureType(), hero->GetCreatureType()));
    EXPECT_FALSE(Character::AreEnemies(hostage->GetCreatureType(), hero->GetCreatureType()));
    // Facing: turned 90 degrees about the vertical axis, it faces +x.
    EXPECT_NEAR(hero->GetForward().x, 1.0f, 1e-5f);
    // The forward vector lies on the ground plane, so its y is the world's z.
    EXPECT_NEAR(hero->GetForward().y, 0.0f, 1e-5f);
    EXPECT_NEAR(Eval("hero.GetYaw()").ToFloat(), 90.0f, 1e-3f);
    EXPECT_EQ(hero->GetBoundingBoxType(), Entity::BOUNDINGBOX_MANUAL);
    // The effect follows the hero's frame (no skinned model: its bone cannot be followed).
    ASSERT_EQ(hero->GetAttachedFXCount(), 1u);
    EffectEntity* glow = hero->CopyAttachedFX()[0].effect;
    EXPECT_EQ(Eval("glow").AsObject(), glow);
    // The offset (0, 2, 0) lies along the axis of the hero's turn, so the turn leaves it alone:
    // (-3, 0, 0) + (0, 2, 0) = (-3, 2, 0).
    ExpectNear(glow->GetPos(), Vector3{-3.0f, 2.0f, 0.0f});
    EXPECT_TRUE(Eval("hero.HasFX(gUserDataManager.Glow)").ToBool());
}

TEST_F(CharacterScenarioTest, AnEffectOnABoneOfTheModelFollowsTheBone)
{
    ASSERT_NE(userData->CreateResource("EffectEntityTemplate", "Spark"), nullptr);
    // With w = 0 and y = 1 the quaternion is half a turn about the vertical, cos 90 being 0 and
    // sin 90 being 1.
    scripts->RunNow("zombie = gSceneManager.Create('Lurcher', 'Character')\n"
                    "zombie.CreatureType = 'Zombie_Bayonet'\n"
                    "zombie.Model = gSkinModelManager.Find('Chain')\n"
                    "zombie.Pos = Vector3(2, 0, 5)\n"
                    "zombie.Rot = Quaternion(0, 1, 0, 0)\n",
                    nullptr);
    for (int i = 0; i < 5; ++i)
        Frame();
    auto* zombie = dynamic_cast<Character*>(scene->FindObject("Lurcher"));
    ASSERT_NE(zombie, nullptr);
    SkinModelInstance* model = zombie->GetSkinModel();
    ASSERT_NE(model, nullptr);
    // The bone lookups below need the model's data, so the test stops here if the frames run so
    // far did not load it.
    ASSERT_TRUE(model->IsLoaded());
    ASSERT_GE(model->GetBoneId("bone1"), 0);

    // A required bone the model lacks gives nothing; the bone it has carries the spark.
    EXPECT_TRUE(
        Eval("zombie.AddFX(gUserDataManager.Spark, 'tail', Vector3(0, 0, 0), Quaternion(0, 0, 0, 1), "
             "true) == nil")
            .ToBool());
    scripts->RunNow("spark = zombie.AddFX(gUserDataManager.Spark, 'bone1', Vector3(0, 0, 0))\n",
                    nullptr);
    // A count of one also shows that the refused request for "tail" left no record behind.
    ASSERT_EQ(zombie->GetAttachedFXCount(), 1u);
    EffectEntity* spark = zombie->CopyAttachedFX()[0].effect;
    EXPECT_EQ(Eval("spark").AsObject(), spark);
    for (int i = 0; i < 3; ++i)
        Frame();

    // Registration, facing (turned half round: it faces -z), the box from the model.
    EXPECT_EQ(Map::FindGameActor(zombie->GetNetworkID()), zombie);
    EXPECT_NEAR(zombie->GetForward().x, 0.0f, 1e-5f);
    EXPECT_NEAR(zombie->GetForward().y, -1.0f, 1e-5f);
    // Half a turn may be reported as 180 or as -180, so the sign is dropped.
    EXPECT_NEAR(std::fabs(Eval("zombie.GetYaw()").ToFloat()), 180.0f, 1e-3f);
    // The spark sits on the bone, wherever the character stands.
    Vector3 bone;
    Quaternion boneRotation;
    // The bone's place is relative to the model, hence the model's matrix is applied before
    // comparing with the spark's world position.
    ASSERT_TRUE(model->GetBoneTransform(model->GetBoneId("bone1"), &bone, &boneRotation));
    Matrix4 modelWorld;
    model->GetMatrix(modelWorld);
    ExpectNear(spark->GetPos(), Matrix4TransformPoint(modelWorld, bone), 1e-4f);
    scripts->RunNow("zombie.Pos = Vector3(-4, 0, 1)\n", nullptr);
    Frame();
    Frame();
    // Only the matrix is read again. The bone value from before the move is reused, so the check
    // holds as long as the bone keeps its place within the model.
    model->GetMatrix(modelWorld);
    ExpectNear(spark->GetPos(), Matrix4TransformPoint(modelWorld, bone), 1e-4f);
    EXPECT_TRUE(Eval("zombie.HasFX(gUserDataManager.Spark)").ToBool());
}

TEST_F(CharacterScenarioTest, TheGameScriptsHandThePowerUpTableToTheGame)
{
    // The definitions are static and outlive a test, so they are reset both before and after use.
    PowerUp::ResetDefinitions();
    // Lua rows 1 and 2 become definitions 0 and 1. The third entry of a row is its factor and the
    // fourth its duration, so the first lasts 4 and the second has a factor of 2.
    scripts->RunNow("gGame.SetPowerUps(StructFromTable({ { 'RATE_OF_FIRE_UP', 3, 1.5, 4 }, { 'ACCURACY_UP', "
                    "3, 2, 6, 10, '', '',"
                    " 'Aura', 'spine' } }))",
                    nullptr);
    EXPECT_EQ(PowerUp::GetDefinition(0).name, "RATE_OF_FIRE_UP");
    EXPECT_EQ(PowerUp::GetDefinition(0).duration, 4.0f);
    EXPECT_EQ(PowerUp::GetDefinition(1).factorValue, 2.0f);
    // The size is asserted first because the next check indexes the list.
    ASSERT_EQ(PowerUp::GetDefinition(1).attachedEffects.size(), 1u);
    EXPECT_EQ(PowerUp::GetDefinition(1).attachedEffects[0].second, "spine");
    PowerUp::ResetDefinitions();
}

} // namespace Keystone::Test
