/*
 * Checks how character templates are filled from Lua and passed on to characters, what a character
 * takes on when it joins the scene, and how hits and kills become points. The fixture defines the
 * Lua globals that play the game scripts' part, so the expected numbers follow from those few
 * lines, such as a health of 100 plus the creature type. Characters are made outside the scene,
 * given their attributes and then added; the next frame applies the entry rules to whatever they
 * hold by then.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "game/actors/Character.h"
#include "game/actors/CharacterResource.h"
#include "game/flow/AchievementsManager.h"
#include "tests/game/actors/ActorsTestSupport.h"

namespace Keystone::Test
{

// Character templates filled by the game scripts, creature values applied on entry, scores.
class CharacterResourceTest : public ActorsSceneFixture
{
protected:
    CharacterResourceTest() : ActorsSceneFixture({.characters = true}) {}

    void SetUp() override
    {
        // The base set-up comes first because the Lua globals below are defined through the script
        // manager that the fixture provides.
        ActorsSceneFixture::SetUp();
        // The game scripts' side: each template fills itself from its creature type.
        scripts->RunNow("function ImportFromLua(i) this.ImportFromLua(i) end\n"
                        "function SetCreatureValues(i)\n"
                        "  this.Health = 100 + i\n"
                        "  this.Speed = 2\n"
                        "  if i == 96 then this.PostAttachScript = 'this.TeamID = 3' end\n"
                        "end\n"
                        "EnemyScoreTable = {}\n"
                        "for i = 1, 128 do EnemyScoreTable[i] = 1 end\n"
                        "EnemyScoreTable[6] = 0.5\n"
                        "FinalBlowPointsFactor = 0.25\n",
                        nullptr);
    }
    Character* MakeCharacter(const char* name, int32_t type)
    {
        auto* character = Make<Character>("Character", name);
        character->Set("CreatureType", SValue::FromInt(type));
        return character;
    }
};

TEST_F(CharacterResourceTest, ImportFromLuaMakesATemplateOfEveryCreatureTypeName)
{
    // Starting from no resources lets the count after the import be compared directly with the
    // number of distinct names.
    ASSERT_EQ(characters->GetResourceCount(), 0u);
    scripts->RunNow("gCharacterManager.ImportFromLua()", nullptr);
    // Every named type has its own template; the undefined rows share their one name, which
    // ends labelled with the last of them.
    std::set<std::string> names;
    // The set keeps each name once, so the name shared by the undefined rows adds one to the
    // expected count however many rows carry it.
    for (int32_t i = 0; i < Character::kCreatureTypeCount; ++i)
        names.insert(Character::kCreatureTypeNames[i]);
    EXPECT_EQ(characters->GetResourceCount(), names.size());
    for (int32_t type : {4, 5, 22, 35, 96, 104})
    {
        auto* resource =
            dynamic_cast<CharacterResource*>(characters->FindResource(Character::kCreatureTypeNames[type]));
        ASSERT_NE(resource, nullptr) << type;
        EXPECT_EQ(resource->GetCreatureType(), type);
        // The value comes from SetCreatureValues run with the template as "this": type 5 gives
        // 105, type 104 gives 204.
        EXPECT_EQ(resource->Get("Health").ToFloat(), 100.0f + float(type));
        EXPECT_EQ(resource->Get("Speed").ToFloat(), 2.0f);
    }
    auto* undefined = dynamic_cast<CharacterResource*>(characters->FindResource("< undefined >"));
    ASSERT_NE(undefined, nullptr);
    EXPECT_EQ(undefined->GetCreatureType(), 127);

    // An index outside the table changes nothing; without one the template's own type is used.
    auto* zombie = dynamic_cast<CharacterResource*>(characters->FindResource("Zombie_Base"));
    // The value 1 marks the template. It survives the call with 200, and the import without an
    // index replaces it with 100 + 5 = 105.
    zombie->Set("Health", SValue::FromFloat(1.0f));
    scripts->RunNow("gCharacterManager.Find('Zombie_Base').ImportFromLua(200)", nullptr);
    EXPECT_EQ(zombie->GetCreatureType(), 5);
    EXPECT_EQ(zombie->Get("Health").ToFloat(), 1.0f);
    EXPECT_EQ(std::string(zombie->GetName().c_str()), "Zombie_Base");
    scripts->RunNow("gCharacterManager.Find('Zombie_Base').ImportFromLua()", nullptr);
    EXPECT_EQ(zombie->Get("Health").ToFloat(), 105.0f);
}

TEST_F(CharacterResourceTest, ATemplateCopiesItsValuesButNotItsName)
{
    scripts->RunNow("gCharacterManager.ImportFromLua()", nullptr);
    // The character starts as type 5 so that the 96 read after the template is assigned can only
    // have come from the template.
    Character* c = MakeCharacter("Scout", 5);
    // Changed on the template after the import, away from the default "grip_r", so the copied
    // value cannot be mistaken for the character's own.
    scripts->RunNow("gCharacterManager.Find('Player_Cuban').WeaponBone = 'grip_l'", nullptr);
    c->Set("CharacterTemplate", SValue::FromObject(characters->FindResource("Player_Cuban")));
    EXPECT_EQ(std::string(c->GetName().c_str()), "Scout");
    EXPECT_EQ(c->Get("TypeName").ToStdString(), "Character");
    EXPECT_EQ(c->GetCreatureType(), 96);
    // 100 + 96 from the creature script, copied from the template.
    EXPECT_EQ(c->GetHealth(), 196.0f);
    EXPECT_EQ(c->GetSpeed(), 2.0f);
    EXPECT_EQ(c->Get("WeaponBone").ToStdString(), "grip_l");
    EXPECT_FALSE(c->IsTemplateApplied());
    // The post-attach script runs a tenth of a second later, with the character as context.
    EXPECT_EQ(c->GetTeamID(), 0);
    // The two updates add up to 0.05 + 0.06 = 0.11 seconds, so the delay of 0.1 is still open
    // after the first and over after the second.
    scripts->UpdateScripts(0.05f);
    EXPECT_EQ(c->GetTeamID(), 0);
    scripts->UpdateScripts(0.06f);
    EXPECT_EQ(c->GetTeamID(), 3);
    // Anything else is ignored, the name kept.
    c->Set("CharacterTemplate", SValue::FromObject(c));
    EXPECT_EQ(std::string(c->GetName().c_str()), "Scout");
    EXPECT_EQ(c->GetCreatureType(), 96);
    c->Delete();
}

TEST_F(CharacterResourceTest, OnlyCharactersNotSavedRunTheCreatureScriptButAllTakeTheirMaximumHealth)
{
    // The creature script would give type 6 a health of 106. Keeping 70 shows that it did not run
    // for a saveable character.
    Character* saved = MakeCharacter("Placed", 6);
    saved->Set("Health", SValue::FromFloat(70.0f));
    saved->Set("BodyHeat", SValue::FromFloat(90.0f));
    // The spawn position is on the ground plane, so it takes x and z: (3, 0, 4) becomes (3, 4).
    saved->Set("Pos", SValue::FromVector3(Vector3{3.0f, 0.0f, 4.0f}));
    Character* spawned = MakeCharacter("Spawned", 7);
    // Turning "Saveable" off is what lets the creature script run on entry, giving 100 + 7 = 107
    // as both health and maximum.
    spawned->Set("Saveable", SValue::FromBool(false));
    scene->AddObject(saved);
    scene->AddObject(spawned);
    Frame();
    EXPECT_EQ(saved->GetHealth(), 70.0f);
    EXPECT_EQ(saved->GetMaxHealth(), 70.0f);
    EXPECT_EQ(saved->GetInitialBodyHeat(), 90.0f);
    EXPECT_EQ(saved->GetSpawnPosition(), (Vector2{3.0f, 4.0f}));
    EXPECT_EQ(spawned->GetHealth(), 107.0f);
    EXPECT_EQ(spawned->GetMaxHealth(), 107.0f);
}

TEST_F(CharacterResourceTest, ASpawnedCreatureRunsItsSpawnersLocalScriptAndCallsItHome)
{
    auto* spawner = Make<CreatureSpawner>("CreatureSpawner", "Nest");
    spawner->Set("Pos", SValue::FromVector3(Vector3{-2.0f, 0.0f, 8.0f}));
    spawner->GetLocals().Set("LocalScript", SValue::FromString("this.Stage = 4"));
    Character* c = MakeCharacter("Hatchling", 5);
    // The spawner has to be set before the character joins, because entry is when its script runs
    // and the spawn position is taken.
    c->SetSpawner(spawner);
    c->Set("Pos", SValue::FromVector3(Vector3{1.0f, 0.0f, 1.0f}));
    scene->AddObject(c);
    Frame();
    EXPECT_EQ(c->Get("Stage").ToInt(), 4);
    // The spawner's x and z, not the character's own (1, 1).
    EXPECT_EQ(c->GetSpawnPosition(), (Vector2{-2.0f, 8.0f}));
    // The character outlives the spawner here, so the link is cut before the spawner is deleted.
    c->SetSpawner(nullptr);
    spawner->Delete();
}

TEST_F(CharacterResourceTest, HitsAndKillsScoreFromTheScriptTables)
{
    // Creature types count from 0 and the Lua table from 1, so type 5 reads row 6.
    Character* victim = MakeCharacter("Victim", 5); // EnemyScoreTable[6] = 0.5
    scene->AddObject(victim);
    Frame();
    struct Case
    {
        int32_t difficulty;
        int64_t expected;
    };
    // Points count on the local player's slot only: slot 2 holds that player here.
    Character* scorer = MakeCharacter("Scorer", 96);
    // The slot's character must carry the id given to SetLocalPlayer, otherwise its hits do not
    // count on this machine.
    scorer->Set("NetworkID", SValue::FromInt(77));
    game->SetLocalPlayer(77, 2);
    game->GetPlayerSlot(2).character = scorer;
    // 35 x 0.5 = 17.5 gives 17 points, then scaled by the difficulty.
    for (Case c : {Case{1, 17}, Case{2, 25}, Case{3, 51}, Case{0, 13}})
    {
        // The fraction is dropped before the difficulty is applied. Difficulty 3 shows the order:
        // 17 x 3 is 51, whereas tripling 17.5 first would give 52.
        game->SetDifficulty(c.difficulty);
        // ScoreHit adds to the slot, so each case starts again from zero.
        game->GetPlayerSlot(2).score = 0;
        Character::ScoreHit(victim, 2, 35.0f);
        EXPECT_EQ(game->GetPlayerSlot(2).score, c.expected) << c.difficulty;
    }
    game->SetDifficulty(1);
    game->GetPlayerSlot(2).score = 0;
    Character::ScoreHit(victim, -1, 35.0f);
    Character::ScoreHit(victim, 4, 35.0f);
    EXPECT_EQ(game->GetPlayerSlot(2).score, 0);

    // Another machine's player scores nothing here.
    game->SetLocalPlayer(78, 2);
    Character::ScoreHit(victim, 2, 35.0f);
    EXPECT_EQ(game->GetPlayerSlot(2).score, 0);
    // The slot is emptied before the same character is put in another one.
    game->GetPlayerSlot(2).character = nullptr;

    // A kill: the local player's slot counts it and takes maximum health x the factor.
    scorer->Set("NetworkID", SValue::FromInt(0));
    game->GetPlayerSlot(1).character = scorer;
    game->SetLocalPlayer(0, 1);
    victim->Set("BodyHeat", SValue::FromFloat(120.0f)); // initial 100: burned
    victim->ScoreKill(5, 1);
    EXPECT_EQ(game->GetPlayerSlot(1).kills, 1);
    // The victim is saveable, so the creature script never raised its health to 105 and the
    // maximum is still the default 100.
    EXPECT_EQ(game->GetPlayerSlot(1).score, 25); // 100 x 0.25
    victim->Set("BodyHeat", SValue::FromFloat(-5.0f));
    victim->ScoreKill(5, 0);
    const auto& kills = AchievementsManager::Get().GetKills();
    // Both kills are recorded, in order. The list belongs to a shared manager, so the count of 2
    // also relies on no kills being there when the test starts.
    ASSERT_EQ(kills.size(), 2u);
    EXPECT_TRUE(kills[0].burn);
    EXPECT_EQ(kills[0].creatureType, 5);
    EXPECT_EQ(kills[0].damageType, 1);
    // A body heat of -5 is below the initial 100, so this kill is not a burn.
    EXPECT_FALSE(kills[1].burn);
    // The slot holds a plain pointer, so it is emptied before the character behind it is deleted.
    game->GetPlayerSlot(1).character = nullptr;
    scorer->Delete();
}

} // namespace Keystone::Test
