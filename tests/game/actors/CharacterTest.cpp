/*
 * Covers the character class from its attribute and method tables through joining and leaving the
 * scene, the frame step, movement, attached effects, scene files and script methods. Tests either
 * build a character outside the scene and call it directly, which isolates one calculation, or add
 * it and run frames, so that the managers take part. Time advances by a fixed step and the random
 * generator is seeded, which makes distances and lifetimes computable. Derived fixtures add
 * materials for ground meshes or shortcuts for effects.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "engine/kernel/Random.h"
#include "engine/physics/PhysicCharacter.h"
#include "engine/render/Material.h"
#include "game/actors/Character.h"
#include "game/frontend/GUIGameActorHealth.h"
#include "game/render/RendererTundra.h"
#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{

class CharacterTest : public GameSceneFixture
{
protected:
    // Sixty steps a second; the frame counts used with effect lifetimes below follow from it.
    static constexpr float kFrame = 1.0f / 60.0f;

    void SetUp() override
    {
        GameSceneFixture::SetUp();
        // Without a fixed step the distances and ages would depend on how fast the machine runs
        // the test.
        Game::SetFixedFrameSeconds(kFrame);
        SeedRandom(7);
        StartPlayWithoutPhysics();
        // The game scripts' model choice, which every new character asks for: none here.
        scripts->RunNow("function LoadCreatureModel(t, v) end", nullptr);
    }

    void TearDown() override
    {
        // The step, the action functions and the ground mesh queues are reached statically and
        // outlive a fixture. They are reset here so that the next test does not inherit them.
        Game::SetFixedFrameSeconds(0.0f);
        CharacterActions::ClearActionFunctions();
        GroundMesh::ClearQueues();
        GameSceneFixture::TearDown();
    }

    // Makes a character that is not in a scene. A test that never adds it deletes it itself.
    Character* MakeCharacter(const char* name, int32_t type, const Vector3& pos = {})
    {
        auto* character = Make<Character>("Character", name);
        character->Set("CreatureType", SValue::FromInt(type));
        character->Set("Pos", SValue::FromVector3(pos));
        return character;
    }

    Character* AddCharacter(const char* name, int32_t type, const Vector3& pos = {})
    {
        Character* character = MakeCharacter(name, type, pos);
        scene->AddObject(character);
        // AddObject alone is not enough: the frame completes the joining, after which the lists,
        // the controller and the body can be checked.
        Frame();
        return character;
    }
};

// ---------------------------------------------------------------------------------------
// Declarations

TEST_F(CharacterTest, AFreshCharacterHoldsTheDefaults)
{
    Character* c = MakeCharacter("Fresh", 5);
    EXPECT_EQ(c->Get("CreatureType").ToInt(), 5);
    EXPECT_EQ(c->Get("ModelVariation").ToInt(), 0);
    EXPECT_EQ(c->Get("Health").ToFloat(), 100.0f);
    EXPECT_EQ(c->Get("BodyHeat").ToFloat(), 100.0f);
    EXPECT_EQ(c->Get("BodyHeatRecovery").ToFloat(), 0.0f);
    EXPECT_EQ(c->Get("Speed").ToFloat(), 4.0f);
    EXPECT_EQ(c->Get("TurnRate").ToFloat(), 4.0f);
    EXPECT_EQ(c->Get("Weight").ToFloat(), 1.0f);
    EXPECT_EQ(c->Get("AwarenessRadius").ToFloat(), 50.0f);
    // The attribute is an array with one factor for each of eight damage types; 1 leaves the
    // damage as it is.
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(c->Get("DamageTypeFactors", i).ToFloat(), 1.0f) << i;
    EXPECT_EQ(c->Get("WeaponBone").ToStdString(), "grip_r");
    EXPECT_EQ(c->Get("ShootRange").ToFloat(), 15.0f);
    EXPECT_EQ(c->Get("MeleeRange").ToFloat(), 2.0f);
    EXPECT_EQ(c->Get("MeleeDamage").ToFloat(), 10.0f);
    EXPECT_EQ(c->Get("PFTargetOffset").ToFloat(), 1.0f);
    EXPECT_EQ(c->Get("CharSize").ToVector2(), (Vector2{0.5f, 1.8f}));
    EXPECT_TRUE(c->Get("Saveable").ToBool());
    for (const char* name :
         {"Interactuable", "Invulnerable", "UnTargeteable", "ShowHealth", "UseSpawnerSpawnFx"})
        EXPECT_FALSE(c->Get(name).ToBool()) << name;
    for (const char* name : {"TeamID", "Stage", "MeleeDamageType", "AIType"})
        EXPECT_EQ(c->Get(name).ToInt(), 0) << name;
    for (const char* name : {"Model", "BloodFX", "SplatMaterial", "CharacterTemplate", "Weapon",
                             "WeaponModel", "Grenade", "PhysicBody", "PhysicBodyAux", "ImpactEffect"})
        EXPECT_EQ(c->Get(name).AsObject(), nullptr) << name;
    // At yaw 0 a character faces +z, which is the second component on the ground plane.
    EXPECT_EQ(c->GetForward(), (Vector2{0.0f, 1.0f}));
    EXPECT_EQ(c->GetModelOffset(), (Vector3{0.0f, 1.0f, 0.0f}));
    c->Delete();
}

TEST_F(CharacterTest, TheAttributeTableKeepsItsOrderAndGroups)
{
    const auto& table = Scriptable::GetAttributeTable(Character::ClassIndex);
    std::vector<std::string> names;
    // The table also holds what the class inherits. "ImpactEffect" closes the inherited part, so
    // collecting starts after it and the expected list stays independent of the base classes.
    bool afterGameActor = false;
    for (const Scriptable::Attribute* attribute : table)
    {
        if (attribute->name == "ImpactEffect")
        {
            afterGameActor = true;
            continue;
        }
        // Headings are put in brackets so that a heading and an attribute of the same name cannot
        // be confused.
        if (afterGameActor)
            names.push_back(attribute->IsGroupHeading() ? "[" + attribute->name + "]" : attribute->name);
    }
    // The order matters as well as the names, since the lists are compared element by element.
    const std::vector<std::string> expected = {"[Visual]",
                                               "CreatureType",
                                               "ModelVariation",
                                               "Model",
                                               "BloodFX",
                                               "SplatMaterial",
                                               "CharacterTemplate",
                                               "[Attributes]",
                                               "TeamID",
                                               "Stage",
                                               "Health",
                                               "BodyHeat",
                                               "BodyHeatRecovery",
                                               "Speed",
                                               "TurnRate",
                                               "Weight",
                                               "AwarenessRadius",
                                               "DamageTypeFactors",
                                               "Interactuable",
                                               "Invulnerable",
                                               "UnTargeteable",
                                               "ShowHealth",
                                               "UseSpawnerSpawnFx",
                                               "Saveable",
                                               "[Ranged Weapons and melee stuff]",
                                               "Weapon",
                                               "WeaponModel",
                                               "WeaponBone",
                                               "SecondaryWeapons",
                                               "SecondaryWeaponModels",
                                               "ShootRange",
                                               "MeleeRange",
                                               "MeleeDamage",
                                               "MeleeDamageType",
                                               "Grenade",
                                               "[Artificial intelligence and actions]",
                                               "AIType",
                                               "PFTargetOffset",
                                               "[Physics]",
                                               "CharSize",
                                               "PhysicBody",
                                               "PhysicBodyAux",
                                               "[Misc res]",
                                               "MiscRes"};
    EXPECT_EQ(names, expected);
}

TEST_F(CharacterTest, EnumAttributesTakeTheirNames)
{
    Character* c = MakeCharacter("Named", 5);
    struct Case
    {
        const char* attribute;
        const char* text;
        int32_t value;
    };
    // A name is looked up in the attribute's table, while text that is a number, such as "31", is
    // taken as that number.
    const Case cases[] = {{"CreatureType", "Turret", 22},
                          {"CreatureType", "Hostage_Minita", 4},
                          {"CreatureType", "Player_Santa_Clause", 104},
                          {"CreatureType", "31", 31},
                          {"AIType", "Scripted", 18},
                          {"AIType", "Melee - Running", 3},
                          {"MeleeDamageType", "Radioactive", 6}};
    for (const Case& k : cases)
    {
        c->Set(k.attribute, SValue::FromString(k.text));
        EXPECT_EQ(c->Get(k.attribute).ToInt(), k.value) << k.attribute << " " << k.text;
    }
    int named = 0;
    for (int32_t i = 0; i < Character::kCreatureTypeCount; ++i)
    {
        ASSERT_NE(Character::kCreatureTypeNames[i], nullptr);
        // Converted to std::string because comparing two character pointers would compare
        // addresses, not text.
        named += std::string(Character::kCreatureTypeNames[i]) != "< undefined >";
    }
    EXPECT_EQ(named, 40);
    // Both name tables end with a null entry just past their last name, at 128 for creature types
    // and at 19 for AI types.
    EXPECT_EQ(Character::kCreatureTypeNames[128], nullptr);
    EXPECT_EQ(Character::kAITypeNames[19], nullptr);
    // ModelVariation stays within 0..7.
    c->Set("ModelVariation", SValue::FromInt(9));
    // Values outside the range are clamped rather than refused: 9 becomes 7 and -3 becomes 0.
    EXPECT_EQ(c->Get("ModelVariation").ToInt(), 7);
    c->Set("ModelVariation", SValue::FromInt(-3));
    EXPECT_EQ(c->Get("ModelVariation").ToInt(), 0);
    c->Delete();
}

TEST_F(CharacterTest, TheScriptMethodTableKeepsItsSignaturesAndCounts)
{
    struct Row
    {
        const char* name;
        uint32_t count;
        ValueType result;
    };
    // The count is the declared one and not a limit on what a script may pass: "ModelOffsetZ" and
    // "SetAlphaFactor" are declared with 0 and still take a value when given one.
    const Row rows[] = {{"SetHealth", 2, VT_VOID},
                        {"SetChild", 2, VT_VOID},
                        {"GetSpawner", 0, VT_OBJECT},
                        {"GetAI", 0, VT_OBJECT},
                        {"Kill", 0, VT_VOID},
                        {"RunAction", 5, VT_VOID},
                        {"RunActionInt", 5, VT_VOID},
                        {"DropWeapon", 0, VT_VOID},
                        {"AddFX", 5, VT_OBJECT},
                        {"HasFX", 1, VT_BOOL},
                        {"KillFX", 2, VT_VOID},
                        {"ShootUltra", 1, VT_VOID},
                        {"Size", 1, VT_VOID},
                        {"ModelOffsetZ", 0, VT_VOID},
                        {"ModelOffsetX", 0, VT_VOID},
                        {"GetYaw", 0, VT_FLOAT},
                        {"GetForward", 0, VT_VECTOR2},
                        {"GetStuckTime", 0, VT_FLOAT},
                        {"GetHealthPercentual", 0, VT_FLOAT},
                        {"GetBoneTransform", 1, VT_STRUCT},
                        {"SetAlphaFactor", 0, VT_VOID},
                        {"PlayAnim", 4, VT_VOID},
                        {"PlayAnimLoop", 4, VT_VOID},
                        {"BlendAnim", 5, VT_VOID},
                        {"BlendAnimLoop", 5, VT_VOID},
                        {"StopAnim", 4, VT_VOID},
                        {"StopAnimChannel", 3, VT_VOID},
                        {"StopAllAnims", 2, VT_VOID},
                        {"Play3D", 1, VT_VOID},
                        {"IsRunningAction", 1, VT_BOOL}};
    const auto& table = Scriptable::GetFunctionTable(Character::ClassIndex);
    std::vector<const Scriptable::Function*> own;
    bool started = false;
    for (const Scriptable::Function* function : table)
    {
        // "SetHealth" is the first method the class adds itself. Everything from there on is
        // collected and compared in order.
        started = started || function->name == "SetHealth";
        if (started)
            own.push_back(function);
    }
    // The sizes must agree before the loop, which indexes both lists together.
    ASSERT_EQ(own.size(), std::size(rows));
    for (std::size_t i = 0; i < own.size(); ++i)
    {
        EXPECT_EQ(own[i]->name, rows[i].name);
        EXPECT_EQ(own[i]->argumentCount, rows[i].count) << rows[i].name;
        EXPECT_EQ(own[i]->returnType, rows[i].result) << rows[i].name;
    }
}

TEST_F(CharacterTest, RunActionRequestsWithTheValuesPackedByHowManyTheScriptGives)
{
    const auto i = [](int32_t v) { return SValue::FromInt(v); };
    const auto f = [](float v) { return SValue::FromFloat(v); };
    // The bits of the float unchanged, as opposed to its value converted to an integer.
    const auto bits = [](float v) { return std::bit_cast<uint32_t>(v); };
    // Packs two numbers into one word, the first in the low 16 bits and the second in the high
    // ones. Larger values are cut: 70000 keeps 70000 - 65536 = 4464, and -1 becomes 0xffff.
    const auto halves = [](int32_t a, int32_t b)
    { return (static_cast<uint32_t>(a) & 0xffffu) | ((static_cast<uint32_t>(b) & 0xffffu) << 16); };
    struct Case
    {
        const char* function;
        std::vector<SValue> args;
        bool requested;
        bool queued; // with parameters
        uint32_t param, floatWord;
    };
    // The number of arguments picks the layout. One or two values fill a whole word each; three or
    // four are packed as halves, with a missing fourth read as 0. RunAction rounds before packing,
    // so 3.7 and -2.2 become 4 and -2. RunActionInt stores whole numbers instead of float bits.
    const Case cases[] = {
        {"RunAction", {}, false, false, 0, 0},
        {"RunAction", {i(12)}, true, false, 0, 0},
        {"RunAction", {i(12), f(1.5f)}, true, true, bits(1.5f), 0},
        {"RunAction", {i(12), f(1.5f), f(-2.5f)}, true, true, bits(1.5f), bits(-2.5f)},
        {"RunAction", {i(12), f(3.7f), f(-2.2f), f(5.0f), f(6.0f)}, true, true, halves(4, -2), halves(5, 6)},
        {"RunAction", {i(12), f(3.7f), f(-2.2f), f(5.0f)}, true, true, halves(4, -2), halves(5, 0)},
        {"RunAction", {i(12), SValue(), f(2.0f)}, true, true, bits(0.0f), bits(2.0f)}, // a nil counts as
                                                                                       // given
        {"RunActionInt", {i(12), i(7)}, true, true, 7u, 0},
        {"RunActionInt", {i(12), i(7), i(-4)}, true, true, 7u, static_cast<uint32_t>(-4)},
        {"RunActionInt",
         {i(12), f(6.0f), i(1), i(70000), i(-1)},
         true,
         true,
         halves(6, 1),
         halves(70000, -1)},
    };
    int n = 0;
    for (const Case& k : cases)
    {
        // Each case gets a new character under its own name, so requests left by an earlier case
        // cannot satisfy a later one.
        Character* c = AddCharacter(("Runner" + std::to_string(n++)).c_str(), 5);
        // Joining may already have queued requests, so the count is compared with this one and not
        // with zero.
        const auto before = c->GetActions().GetRequests().count;
        Scriptable::CallFunction(c, k.function, static_cast<uint32_t>(k.args.size()), k.args.data());
        const std::string label = std::string(k.function) + " with " + std::to_string(k.args.size());
        EXPECT_EQ(c->GetActions().IsRequested(12), k.requested) << label;
        const auto& requests = c->GetActions().GetRequests();
        // An action without parameters is only marked as requested. The queue must not grow for
        // it, and there is no entry to examine.
        if (!k.queued)
        {
            EXPECT_EQ(requests.count, before) << label;
            continue;
        }
        // -1 stands for an empty queue and must be ruled out before it is used as an index.
        ASSERT_NE(requests.last, -1) << label;
        const auto& request = requests.entries[requests.last].payload;
        EXPECT_EQ(request.type, 12) << label;
        EXPECT_EQ(request.param.words[0], k.param) << label;
        EXPECT_EQ(request.param.words[1], k.floatWord) << label;
    }
}

TEST_F(CharacterTest, ModelOffsetTakesTheValueAScriptGives)
{
    Character* c = MakeCharacter("Offset", 5);
    const SValue z = SValue::FromFloat(0.25f);
    const SValue x = SValue::FromInt(2);
    Scriptable::CallFunction(c, "ModelOffsetZ", 1, &z);
    // An integer from the script is accepted and stored as the float 2.
    Scriptable::CallFunction(c, "ModelOffsetX", 1, &x);
    Scriptable::CallFunction(c, "ModelOffsetX", 0, nullptr); // nothing to store
    // The middle value is the default 1, which neither method touches.
    EXPECT_EQ(c->GetModelOffset(), (Vector3{2.0f, 1.0f, 0.25f}));
    c->Delete();
}

TEST_F(CharacterTest, SideRules)
{
    struct Case
    {
        int32_t a;
        int32_t b;
        bool enemies;
    };
    // Type 4, the hostage, is no enemy of a player. Types 96 to 104 are players and do not oppose
    // each other, while 105 lies just past them and counts as a creature again.
    const Case cases[] = {{4, 96, false},  {96, 4, false}, {5, 96, true},   {96, 5, true},
                          {96, 97, false}, {5, 6, false},  {104, 22, true}, {105, 96, true}};
    for (const Case& k : cases)
        EXPECT_EQ(Character::AreEnemies(k.a, k.b), k.enemies) << k.a << "," << k.b;
    EXPECT_FALSE(Character::IsPlayerCreature(95));
    EXPECT_TRUE(Character::IsPlayerCreature(96));
    EXPECT_TRUE(Character::IsPlayerCreature(104));
    EXPECT_FALSE(Character::IsPlayerCreature(105));

    Character* zombie = MakeCharacter("Zombie", 5);
    Character* player = MakeCharacter("Player", 96);
    Character* ally = MakeCharacter("Ally", 97);
    // Only the two players get team 1. The zombie stays on the default team 0, which gives the
    // filters below two sides to tell apart.
    player->Set("TeamID", SValue::FromInt(1));
    ally->Set("TeamID", SValue::FromInt(1));
    struct Filter
    {
        Character* attacker;
        int32_t filter;
        Character* victim;
        bool passes;
    };
    // Filter 0 passes the other side, 2 the attacker's own and 1 everyone, even when there is no
    // victim. Other values such as 3 and -1 pass nobody.
    const Filter filters[] = {
        {player, 0, zombie, true},   {player, 0, ally, false},    {player, 2, ally, true},
        {player, 2, zombie, false},  {player, 1, ally, true},     {player, 3, zombie, false},
        {player, -1, zombie, false}, {nullptr, 0, zombie, false}, // no attacker: creatures are one side
        {nullptr, 0, player, true},  {nullptr, 2, zombie, true},  {nullptr, 1, nullptr, true}};
    for (const Filter& f : filters)
        EXPECT_EQ(Character::PassesTargetFilter(f.attacker, f.filter, f.victim), f.passes)
            << (f.attacker ? f.attacker->GetName().c_str() : "none") << " " << f.filter << " "
            << (f.victim ? f.victim->GetName().c_str() : "none");
    zombie->Delete();
    player->Delete();
    ally->Delete();
}

// ---------------------------------------------------------------------------------------
// Life cycle

TEST_F(CharacterTest, EntryRegistersEverywhereAndExitUndoesIt)
{
    Character* zombie = AddCharacter("Zombie", 5);
    Character* player = AddCharacter("Player", 96);
    EXPECT_EQ(Map::FindGameActor(zombie->GetNetworkID()), zombie);
    // The characters are listed in the order they joined. Only the zombie is also listed as an
    // enemy, because a player type is not.
    EXPECT_EQ(game->CopyActiveCharacters(), (std::vector<Character*>{zombie, player}));
    EXPECT_EQ(game->CopyActiveEnemies(), (std::vector<Character*>{zombie}));
    ASSERT_NE(zombie->GetAIController(), nullptr);
    EXPECT_EQ(ai->FindController(zombie), zombie->GetAIController());
    EXPECT_EQ(zombie->GetActions().GetOwner(), zombie);
    EXPECT_EQ(zombie->GetActivationType(), Entity::ACTIVATION_ALWAYS_ACTIVE);
    EXPECT_TRUE(zombie->IsActive());
    EXPECT_EQ(zombie->GetBoundingBoxType(), Entity::BOUNDINGBOX_MANUAL);

    auto* spawner = Make<CreatureSpawner>("CreatureSpawner", "Spawner");
    spawner->AddCreature(zombie);
    // The id is read while the character is still registered, as it is needed for the lookup after
    // the removal.
    const int32_t id = zombie->GetNetworkID();
    scene->RemoveObject(zombie);
    // The removal takes effect during this frame, which is when the lists, the controller and the
    // spawner's record are cleared.
    Frame();
    EXPECT_EQ(Map::FindGameActor(id), nullptr);
    EXPECT_EQ(game->CopyActiveCharacters(), (std::vector<Character*>{player}));
    EXPECT_TRUE(game->CopyActiveEnemies().empty());
    // What remains is the player's controller.
    EXPECT_EQ(ai->GetCharacterCount(), 1u);
    // The spawner counts the creature as removed and drops it from its list, so it holds no
    // pointer to a character that has left.
    EXPECT_EQ(spawner->GetRemovedCount(), 1u);
    EXPECT_TRUE(spawner->GetCreatures().empty());
    spawner->Delete();
}

TEST_F(CharacterTest, SomeCreatureTypesGetNoDefaultBody)
{
    // The default body is made from this resource. Without it no type would have a body and the
    // comparison would say nothing about the exceptions.
    ASSERT_NE(physics->CreateResource("PhysicCharacter", "Player"), nullptr);
    const std::set<int32_t> bodiless = {4, 22, 26, 31, 32};
    for (int32_t type : {4, 5, 22, 26, 31, 32, 96})
    {
        Character* c = AddCharacter(Format("C%d", type), type);
        // Both sides are booleans: the body must be missing exactly when the type is in the set.
        EXPECT_EQ(c->GetPhysicBody() == nullptr, bodiless.count(type) == 1) << type;
    }
}

TEST_F(CharacterTest, RestartKillsOnlySpawnedCreatures)
{
    Character* placed = AddCharacter("Placed", 5);
    Character* spawned = AddCharacter("Spawned", 5);
    auto* spawner = Make<CreatureSpawner>("CreatureSpawner", "Spawner");
    // AddCreature also ties the creature to the spawner, and that tie is what makes Restart treat
    // it differently from a placed character.
    spawner->AddCreature(spawned);
    placed->Restart();
    spawned->Restart();
    EXPECT_EQ(placed->GetHealth(), 100.0f);
    EXPECT_EQ(spawned->GetHealth(), 0.0f);
    // The killed creature no longer points at its spawner, so deleting the spawner afterwards
    // leaves no dangling link.
    EXPECT_EQ(spawned->GetSpawner(), nullptr);
    spawner->Delete();
}

// ---------------------------------------------------------------------------------------
// Per-frame step

TEST_F(CharacterTest, ANegativeTypeOnlyKeepsItsBoxAndPauseFreezesTheClocks)
{
    Character* inert = AddCharacter("Inert", -1);
    Character* walker = AddCharacter("Walker", 5);
    // Both characters get the same request to move, so the type alone explains why one of them
    // stays where it is.
    walker->GetActions().moveDirection = Vector2{1.0f, 0.0f};
    inert->GetActions().moveDirection = Vector2{1.0f, 0.0f};
    const uint64_t walkerClock = walker->GetAliveClockUs();
    Frame();
    EXPECT_EQ(inert->GetAliveClockUs(), 0u);
    EXPECT_EQ(inert->GetPos().x, 0.0f);
    EXPECT_GT(walker->GetAliveClockUs(), walkerClock);
    EXPECT_GT(walker->GetPos().x, 0.0f);

    game->SetPaused(true);
    // The values are taken after the pause is set and compared exactly, since a paused frame must
    // not change them even slightly.
    const uint64_t pausedClock = walker->GetAliveClockUs();
    const float pausedAge = walker->PushAge();
    const float pausedX = walker->GetPos().x;
    Frame();
    EXPECT_EQ(walker->GetAliveClockUs(), pausedClock);
    EXPECT_EQ(walker->PushAge(), pausedAge);
    EXPECT_EQ(walker->GetPos().x, pausedX);
}

TEST_F(CharacterTest, TwoPlayersReachingAHostageInOneFrameTheFirstSlotTakesIt)
{
    // Both players stand exactly 1 unit from the hostage, so distance cannot decide between them.
    Character* hostage = AddCharacter("Hostage", 4, Vector3{0, 0, 0});
    Character* first = AddCharacter("First", 96, Vector3{1.0f, 0, 0});
    Character* second = AddCharacter("Second", 97, Vector3{0, 0, 1.0f});
    // Switched on for all three beforehand, so that a cleared flag afterwards shows who took part
    // in the pick-up.
    for (Character* c : {hostage, first, second})
        c->SetInteractuable(true);
    // Slot 0 holds the second player: slot order decides, not the order they arrived.
    game->GetPlayerSlot(0).character = second;
    game->GetPlayerSlot(1).character = first;
    Frame();
    // The pick-up clears the flag on the hostage and on its carrier. The player who came too late
    // keeps his.
    EXPECT_FALSE(hostage->IsInteractuable());
    EXPECT_FALSE(second->IsInteractuable());
    EXPECT_TRUE(first->IsInteractuable());
    EXPECT_TRUE(hostage->GetActions().IsRequested(CharacterActions::ACTION_CARRIED));
    // The slots hold plain pointers, so they are emptied before the fixture takes the scene apart.
    game->GetPlayerSlot(0).character = nullptr;
    game->GetPlayerSlot(1).character = nullptr;
}

// Adds a material manager to the plugins, because the selection circle is drawn only with a
// material that can be found by name.
class CharacterHostageTest : public CharacterTest
{
protected:
    void CreateMorePlugins() override
    {
        // The inherited plugins are created first and the new ones are added to them.
        CharacterTest::CreateMorePlugins();
        materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
    }
    MaterialManager* materials = nullptr;
};

TEST_F(CharacterHostageTest, AHostageShowsItsSelectionCircleUntilItIsCarried)
{
    Resource* circle = materials->CreateResource("Material", "GUI/Player_Selection_Circle");
    ASSERT_NE(circle, nullptr);
    Character* hostage = AddCharacter("Hostage", 4, Vector3{2.0f, 0.0f, 3.0f});
    // The frame that added the hostage may already have queued a circle. Emptying the queue makes
    // the next count that of a single frame.
    GroundMesh::ClearQueues();
    Frame();
    // Not "Interactuable", still circled: a one-frame quad of 2 x 2 around it.
    ASSERT_EQ(GroundMesh::GetQueuedCount(circle), 1u);
    const GroundMesh::Quad quad = GroundMesh::GetQueued(circle)[0];
    // The corners hold x and z. Around (2, 3) a square of side 2 runs from (1, 2) to (3, 4).
    EXPECT_EQ(quad.minimum, (Vector2{1.0f, 2.0f}));
    EXPECT_EQ(quad.maximum, (Vector2{3.0f, 4.0f}));
    EXPECT_EQ(quad.lifeTime, 0.0f);
    GroundMesh::ClearQueues();
    // Paused, the action state keeps the running bit set by hand (a selection would stop
    // everything: the hostage has no model).
    hostage->GetActions().SetPauseTime(10.0f);
    hostage->GetActions().SetRunning(CharacterActions::ACTION_CARRIED, true);
    Frame();
    // Only the carried bit has changed since the circle was last drawn, so that bit is what hides
    // it.
    EXPECT_EQ(GroundMesh::GetQueuedCount(circle), 0u);
}

TEST_F(CharacterTest, ShowHealthIsClearedAtZeroHealth)
{
    Character* c = AddCharacter("Dying", 5, Vector3{2.0f, 0.5f, -1.0f});
    c->Set("ShowHealth", SValue::FromBool(true));
    Frame();
    ASSERT_TRUE(c->HasHealthBar());
    // The bar hangs 1.5 above the character's height, 128 pixels wide, listed with the renderer
    // while it is shown.
    EXPECT_EQ(c->GetHealthBar()->GetActor(), c);
    EXPECT_EQ(c->GetHealthBar()->GetBarWidth(), 128.0f);
    // Looks the bar up in the renderer's list by address, without touching the element itself.
    const auto listed = [&]
    {
        for (const RendererTundra::WorldGUIEntry& entry : RendererTundra::GetWorldGUI())
            if (entry.element == c->GetHealthBar())
                return true;
        return false;
    };
    EXPECT_TRUE(listed());
    // The height adds up to the character's 0.5, its default size of 1.8 and the gap of 1.5, which
    // makes 3.8.
    ExpectNear(c->GetHealthBar()->GetWorldPosition(), Vector3{2.0f, 0.5f + 1.8f + 1.5f, -1.0f});
    c->Set("Pos", SValue::FromVector3(Vector3{3.0f, 0.5f, -1.0f}));
    Frame();
    ExpectNear(c->GetHealthBar()->GetWorldPosition(), Vector3{3.0f, 0.5f + 1.8f + 1.5f, -1.0f});
    // Kept only as an address to look for. Once the bar is gone the pointer must not be followed.
    const GUIBase* shown = c->GetHealthBar();
    c->Set("ShowHealth", SValue::FromBool(false));
    Frame();
    EXPECT_FALSE(c->HasHealthBar());
    EXPECT_TRUE(std::none_of(RendererTundra::GetWorldGUI().begin(), RendererTundra::GetWorldGUI().end(),
                             [shown](const RendererTundra::WorldGUIEntry& entry) { return entry.element == shown; }));
    c->Set("ShowHealth", SValue::FromBool(true));
    Frame();
    EXPECT_TRUE(c->HasHealthBar());
    // The flag is set again after the health has dropped to zero, so the frame has to clear a
    // fresh request and not merely an old one.
    c->Set("Health", SValue::FromFloat(0.0f));
    c->Set("ShowHealth", SValue::FromBool(true));
    Frame();
    EXPECT_FALSE(c->GetShowHealth());
    EXPECT_FALSE(c->HasHealthBar());
}

TEST_F(CharacterTest, WaterIsEnteredLeftStandingStillAndEnteredAgain)
{
    auto* splash = dynamic_cast<Resource*>(userData->CreateResource("EffectEntityTemplate", "Splash"));
    ASSERT_NE(splash, nullptr);
    auto* map = Make<Map>("Map", "Level");
    map->Set("EnableWater", SValue::FromBool(true));
    // The level of 5 is above the character, which stands at height 0, so whether it counts as
    // being in the water depends only on its moving.
    map->Set("WaterLevel", SValue::FromFloat(5.0f));
    map->Set("WaterParts", SValue::FromObject(splash));
    scene->AddObject(map);
    Frame();
    Character* c = AddCharacter("Wader", 5);
    c->GetActions().moveDirection = Vector2{1.0f, 0.0f};
    Frame();
    EXPECT_TRUE(c->IsInGroundEffect());
    EXPECT_TRUE(c->HasFX(splash));
    // Standing still ends the ground effect. Its splash begins to fade but stays attached for a
    // while, so entering again makes a second one beside it.
    c->GetActions().moveDirection = Vector2{};
    Frame();
    EXPECT_FALSE(c->IsInGroundEffect());
    c->GetActions().moveDirection = Vector2{0.0f, 1.0f};
    Frame();
    EXPECT_TRUE(c->IsInGroundEffect());
    EXPECT_EQ(c->GetAttachedFXCount(), 2u); // the first one still fading out
}

// ---------------------------------------------------------------------------------------
// Movement

TEST_F(CharacterTest, TurningFollowsTheFacingRequest)
{
    // The character stays outside the scene and Move is called directly, so that one call is
    // exactly one turning step.
    Character* c = MakeCharacter("Turner", 5);
    CharacterActions& actions = c->GetActions();
    struct Case
    {
        Vector2 desired;
        float dt;
        float expectedYaw; // degrees after one step from yaw 0
        bool turned;
    };
    const float rate = 4.0f; // TurnRate 4 rad/s
    // A step of 4 x 0.1 = 0.4 radians is about 22.9 degrees. With a full second the step would be
    // 4 radians, past the quarter turn that is asked for, so it ends at 90.
    const Case cases[] = {
        {{0.3f, 0.1f}, 0.1f, 0.0f, false},                         // |d|^2 = 0.1: no turning
        {{1.0f, 0.0f}, 0.1f, rate * 0.1f * 57.29578f, true},       // a step towards +x
        {{-1.0f, 0.0f}, 0.1f, -rate * 0.1f * 57.29578f, true},     // a step towards -x
        {{1.0f, 0.0f}, 1.0f, 90.0f, true},                         // overshoot stops on the facing
        {{5.0f, 0.0f}, 1.0f, 90.0f, true},                         // a long request is normalised
        {{std::sin(0.009f), std::cos(0.009f)}, 1.0f, 0.0f, false}, // within 0.01 rad: left alone
        {{0.0f, -3.0f}, 0.1f, -rate * 0.1f * 57.29578f, true}, // straight behind: cosine clamped, turns left
    };
    for (const Case& k : cases)
    {
        // Each case starts from the same facing, whatever the one before it left.
        c->SetYaw(0.0f);
        actions.facing = k.desired;
        float dt = k.dt;
        Vector2 velocity;
        const bool result = c->Move(dt, velocity);
        EXPECT_EQ(result, k.turned) << k.desired.x << "," << k.desired.y;
        // The size of the turn is checked here and its direction separately below, where a case
        // without a turn is left out because zero has no direction.
        EXPECT_NEAR(std::fabs(c->GetYaw()), std::fabs(k.expectedYaw), 0.01f)
            << k.desired.x << "," << k.desired.y;
        if (k.expectedYaw != 0.0f)
        {
            EXPECT_EQ(c->GetYaw() > 0.0f, k.expectedYaw > 0.0f) << k.desired.x << "," << k.desired.y;
        }
    }
    c->Delete();
}

TEST_F(CharacterTest, PushFadesOverThreeTenthsOfASecond)
{
    Character* c = MakeCharacter("Pushed", 5);
    // No facing is requested, so the velocity returned comes from the push alone.
    c->GetActions().facing = Vector2{};
    struct Case
    {
        float age;
        float weight;
        float expectedX;
    };
    // The velocity is 0.8 / ((age + 0.1) x weight) up to an age of 0.3, then zero. At age 0 and
    // weight 2 that is 0.8 / 0.2 = 4. A weight of 0 gives no push instead of a division by zero.
    const Case cases[] = {{0.3f, 1.0f, 0.8f / 0.4f},
                          {0.31f, 1.0f, 0.0f},
                          {0.0f, 2.0f, 0.8f / (0.1f * 2.0f)},
                          {0.0f, 0.0f, 0.0f}};
    for (const Case& k : cases)
    {
        c->Set("Weight", SValue::FromFloat(k.weight));
        c->Push() = Vector2{1.0f, 0.0f};
        c->PushAge() = k.age;
        // With a step of no length the character stays in place, and only the velocity is of
        // interest.
        float dt = 0.0f;
        Vector2 velocity;
        c->Move(dt, velocity);
        EXPECT_NEAR(velocity.x, k.expectedX, 1e-4f) << k.age << " " << k.weight;
    }
    c->Delete();
}

TEST_F(CharacterTest, RemoteCharactersFollowTheirOwnersPosition)
{
    ASSERT_NE(physics->CreateResource("PhysicCharacter", "Player"), nullptr);
    struct Case
    {
        float distance;
        bool visible;
        bool teleported;
        bool steered;
        bool moved;
    };
    // A place that is far off (9), or any sizeable distance while unseen (5), is taken in one
    // jump. A visible character 5 away is steered towards it, and 0.4 is close enough to be left
    // alone.
    const Case cases[] = {{9.0f, true, true, false, false},
                          {5.0f, false, true, false, false},
                          {5.0f, true, false, true, true},
                          {0.4f, true, false, false, false}};
    int n = 0;
    for (const Case& k : cases)
    {
        Character* c = AddCharacter(Format("Remote%d", n++), 5);
        c->GetActions().facing = Vector2{};
        auto* body = dynamic_cast<PhysicCharacterInstance*>(c->GetPhysicBody());
        ASSERT_NE(body, nullptr);
        // Put away from every case's target, so the body can stand on the target only if Move has
        // placed it there.
        body->SetPosition2D(Vector2{-1.0f, -1.0f});
        c->SetVisibleValue(k.visible);
        c->SetNetworkTarget(Vector2{k.distance, 0.0f}, true);
        float dt = 0.0f;
        Vector2 velocity;
        const bool moved = c->Move(dt, velocity);
        EXPECT_EQ(body->GetPosition2D() == (Vector2{k.distance, 0.0f}), k.teleported) << k.distance;
        // The velocity is measured from the character's own place at the origin and not from the
        // body's: 0.7 x 5 = 3.5.
        EXPECT_EQ(velocity.x > 0.0f, k.steered) << k.distance;
        if (k.steered)
        {
            EXPECT_NEAR(velocity.x, 0.7f * k.distance, 1e-5f);
        }
        EXPECT_EQ(moved, k.moved) << k.distance;
    }
}

// A hit pushes the owner's character and, told of the hit, its copy alike: the copy's reported
// place goes along with the push as with its walk, rather than pulling the copy back from it
// until the owner's next report (the copy then stood apart by most of the push for seconds).
TEST_F(CharacterTest, ACopysReportedPlaceGoesAlongWithItsPush)
{
    Character* owner = AddCharacter("PushedOwner", 5);
    Character* copy = AddCharacter("PushedCopy", 5);
    for (Character* c : {owner, copy})
    {
        c->GetActions().facing = Vector2{};
        c->Set("Weight", SValue::FromFloat(1.0f));
        c->Push() = Vector2{1.0f, 0.0f};
        c->PushAge() = 0.0f;
    }
    // The reported place starts where the copy stands, so there is nothing to catch up with until
    // the push moves it.
    copy->SetNetworkTarget(Vector2{copy->GetPos().x, copy->GetPos().z}, true);
    const float start = copy->GetPos().x;
    // Half a second: the push and as long again, short of the owner's next report.
    for (int frame = 0; frame < 15; ++frame)
        for (Character* c : {owner, copy})
        {
            float dt = 1.0f / 30.0f;
            Vector2 velocity;
            c->Move(dt, velocity);
            // Move reads the age of the push without advancing it. It is called directly here, so
            // the test has to do the ageing.
            c->PushAge() += 1.0f / 30.0f;
        }
    // The push, 0.8 ln 4 units over its 0.3 s, taken whole by both.
    EXPECT_GT(owner->GetPos().x - start, 1.0f);
    EXPECT_NEAR(copy->GetPos().x, owner->GetPos().x, 0.01f);
    // The target has travelled with the copy. Had it stayed at the start, the copy would be
    // steered back to it.
    EXPECT_NEAR(copy->GetNetworkTarget().x, owner->GetPos().x, 0.01f);
}

TEST_F(CharacterTest, WithAMapTheVelocityReportedIsTheDisplacementTimesSixty)
{
    auto* map = Make<Map>("Map", "Level");
    scene->AddObject(map);
    Frame();
    Character* c = AddCharacter("Walker", 5);
    c->GetActions().facing = Vector2{};
    c->GetActions().moveDirection = Vector2{1.0f, 0.0f};
    // The game's frame is set to the same thirtieth that is passed to Move, so both agree on how
    // much time has gone by.
    Game::SetFixedFrameSeconds(1.0f / 30.0f);
    float dt = 1.0f / 30.0f;
    Vector2 velocity;
    const float x = c->GetPos().x;
    EXPECT_TRUE(c->Move(dt, velocity));
    EXPECT_NEAR(c->GetPos().x - x, 4.0f / 30.0f, 1e-5f);
    // The factor is a constant 60 whatever the frame length. After a thirtieth of a second the
    // result is therefore twice the real speed, which matters to code that reads this velocity.
    EXPECT_NEAR(velocity.x, 4.0f / 30.0f * 60.0f, 1e-4f); // 8, not the requested 4
    EXPECT_EQ(c->GetPos().y, 1.0f);                       // the model offset above ground 0
}

// ---------------------------------------------------------------------------------------
// Attached effects

class CharacterEffectsTest : public CharacterTest
{
protected:
    // Creates an effect template whose effects last the given number of seconds.
    Resource* Template(const char* name, float lifeTime = -1.0f) // below 0: no end
    {
        Resource* resource = userData->CreateResource("EffectEntityTemplate", name);
        resource->Set("LifeTime", SValue::FromFloat(lifeTime));
        return resource;
    }
    // Passes exactly the arguments given, so a test can leave out trailing ones as a script would.
    SValue AddFX(Character* c, std::vector<SValue> args)
    {
        return Scriptable::CallFunction(c, "AddFX", static_cast<uint32_t>(args.size()), args.data());
    }
};

TEST_F(CharacterEffectsTest, RotationsZeroAndMinusOnesGiveTheIdentity)
{
    Character* c = AddCharacter("Carrier", 5, Vector3{2.0f, 0.0f, 3.0f});
    Resource* glow = Template("Glow");
    // Both quaternions count as "no rotation given". Neither is a unit rotation, so they are
    // replaced by the identity instead of being applied.
    for (const Quaternion& q : {Quaternion{0, 0, 0, 0}, Quaternion{-1, -1, -1, -1}})
    {
        EffectEntity* effect = SpawnEffect(glow, "Glow");
        ASSERT_TRUE(c->AttachFX(Vector3{0.0f, 1.0f, 0.0f}, effect, nullptr, q, false));
        EXPECT_EQ(effect->GetRot(), Quaternion{});
        ExpectNear(effect->GetPos(), Vector3{2.0f, 1.0f, 3.0f});
    }
    EXPECT_FALSE(c->AttachFX(Vector3{}, nullptr, nullptr, Quaternion{}, false));
}

TEST_F(CharacterEffectsTest, ABoneOnACharacterWithoutAModelFollowsTheCharacter)
{
    Character* c = AddCharacter("Modelless", 5, Vector3{1.0f, 0.0f, 0.0f});
    Resource* glow = Template("Glow");
    // Required: refused and nothing kept.
    EffectEntity* refused = SpawnEffect(glow, "Glow");
    // The last argument makes the bone a requirement. With no model there is no such bone, so the
    // effect is refused and no record is made.
    EXPECT_FALSE(c->AttachFX(Vector3{}, refused, "hand_l", Quaternion{}, true));
    EXPECT_EQ(c->GetAttachedFXCount(), 0u);
    // Not required: carried in the character's frame.
    SValue result =
        AddFX(c, {SValue::FromObject(glow), SValue::FromString("hand_l"), SValue::FromVector3({0, 2, 0}),
                  SValue::FromQuaternion({}), SValue::FromBool(false)});
    auto* effect = dynamic_cast<EffectEntity*>(result.AsObject());
    ASSERT_NE(effect, nullptr);
    EXPECT_TRUE(effect->IsEffectActive());
    c->Set("Pos", SValue::FromVector3({5.0f, 0.0f, 0.0f}));
    Frame();
    // The new place plus the offset: (5, 0, 0) + (0, 2, 0).
    ExpectNear(effect->GetPos(), Vector3{5.0f, 2.0f, 0.0f});
    // Without a model the bone check has nothing to refuse.
    EXPECT_NE(AddFX(c, {SValue::FromObject(glow), SValue::FromString("hand_l")}).AsObject(), nullptr);
    EXPECT_EQ(AddFX(c, {}).AsObject(), nullptr);
    // The argument is an object, but not an effect template, so no effect results.
    EXPECT_EQ(AddFX(c, {SValue::FromObject(c)}).AsObject(), nullptr);
}

TEST_F(CharacterEffectsTest, FinishedEffectsLeaveAndKillFXStopsOneAtATime)
{
    Character* c = AddCharacter("Carrier", 5);
    Resource* shortLived = Template("Spark", 0.05f);
    Resource* aura = Template("Aura");
    AddFX(c, {SValue::FromObject(shortLived)});
    AddFX(c, {SValue::FromObject(aura)});
    AddFX(c, {SValue::FromObject(aura)});
    EXPECT_EQ(c->GetAttachedFXCount(), 3u);
    // Six frames are 0.1 seconds, twice the short effect's life, so it has ended and its record is
    // dropped. The two auras have no end.
    for (int i = 0; i < 6; ++i)
        Frame();
    EXPECT_EQ(c->GetAttachedFXCount(), 2u);
    EXPECT_FALSE(c->HasFX(shortLived));
    EXPECT_TRUE(c->HasFX(aura));

    const SValue killArgs[] = {SValue::FromObject(aura), SValue::FromFloat(1.0f)};
    // Each call ends the first matching effect that is not already ending, so two calls are needed
    // for two auras.
    Scriptable::CallFunction(c, "KillFX", 2, killArgs);
    Scriptable::CallFunction(c, "KillFX", 2, killArgs);
    int ending = 0;
    // Ending effects stay attached while they fade, which is why both can still be counted here.
    for (const Character::AttachedFX& record : c->CopyAttachedFX())
        ending += record.effect->IsEnding();
    EXPECT_EQ(ending, 2);
    EXPECT_FALSE(c->KillFX(aura, 1.0f)); // none left that is not ending
}

TEST_F(CharacterEffectsTest, LeavingTheSceneStopsEveryEffect)
{
    Character* c = AddCharacter("Carrier", 5);
    Resource* aura = Template("Aura");
    auto* effect = dynamic_cast<EffectEntity*>(AddFX(c, {SValue::FromObject(aura)}).AsObject());
    ASSERT_NE(effect, nullptr);
    scene->RemoveObject(c);
    Frame();
    EXPECT_EQ(c->GetAttachedFXCount(), 0u);
}

TEST_F(CharacterEffectsTest, DeletingACharacterOutsideTheSceneLeavesItsEffectToTheScene)
{
    // The carrier never joins the scene; the effect it wears does. Deleting the carrier
    // gives back its one reference and asks the effect to end; the scene still owns it.
    Character* c = MakeCharacter("Wearer", 5, Vector3{1.0f, 0.0f, 0.0f});
    EffectEntity* effect = SpawnEffect(Template("Aura"), "Aura");
    ASSERT_NE(effect, nullptr);
    ASSERT_TRUE(c->AttachFX(Vector3{}, effect, nullptr, Quaternion{}, false));
    Frame();
    // Searches the scene's list by address alone, so the lambda can be called even when the effect
    // may no longer exist.
    auto inScene = [&]
    {
        const std::vector<Entity*> volatiles = scene->GetVolatileObjects();
        return std::find(volatiles.begin(), volatiles.end(), effect) != volatiles.end();
    };
    ASSERT_TRUE(inScene());
    c->Delete();
    // The model script the carrier ran as it took its type left it to the scripts as "this"
    // until they collect their garbage.
    scripts->RunNow("collectgarbage()", nullptr);
    Frame(); // the loader destroys the carrier
    // Checked with an assertion before the effect is used again: the two checks that follow read
    // through the pointer, which is good only while the scene still owns it.
    ASSERT_TRUE(inScene());
    EXPECT_FALSE(effect->IsDeleted());
    EXPECT_TRUE(effect->IsEnding());
    // These frames let the effect fade out with its carrier already gone.
    for (int i = 0; i < 4; ++i)
        Frame();
}

TEST_F(CharacterEffectsTest, DeletingACharacterOutsideTheSceneAfterItsEffectEnded)
{
    // The effect ends and leaves the scene while the carrier, outside it, still holds it.
    Character* c = MakeCharacter("Wearer", 5, Vector3{1.0f, 0.0f, 0.0f});
    EffectEntity* effect = SpawnEffect(Template("Spark", 0.05f), "Spark");
    ASSERT_NE(effect, nullptr);
    ASSERT_TRUE(c->AttachFX(Vector3{}, effect, nullptr, Quaternion{}, false));
    // Eight frames are about 0.13 seconds, well past the effect's life of 0.05.
    for (int i = 0; i < 8; ++i)
        Frame();
    // A carrier outside the scene takes no frame step, so nothing has dropped the record of the
    // finished effect as it would for a carrier in the scene.
    EXPECT_EQ(c->GetAttachedFXCount(), 1u);
    // Releasing an effect that has already left the scene has to work too, and the frames
    // afterwards would show a reference given back twice.
    c->Delete();
    for (int i = 0; i < 4; ++i)
        Frame();
}

TEST_F(CharacterEffectsTest, AnImpactEffectLivesAtMostOneSecond)
{
    Character* c = AddCharacter("Target", 5);
    // Without an "ImpactEffect" there is nothing to spawn, so callers must expect null.
    EXPECT_EQ(c->SpawnImpactEffect(Vector3{}, Quaternion{}), nullptr);
    c->Set("ImpactEffect", SValue::FromObject(Template("Impact", 5.0f)));
    EffectEntity* effect = c->SpawnImpactEffect(Vector3{1, 2, 3}, Quaternion{});
    ASSERT_NE(effect, nullptr);
    // The template asks for 5 seconds and the impact is cut to 1.
    EXPECT_EQ(effect->GetLifeTime(), 1.0f);
    EXPECT_EQ(effect->GetPos(), (Vector3{1, 2, 3}));
    // Without a shot record nothing strikes; the radius query answers half the width.
    for (int kind = 0; kind <= 4; ++kind)
        EXPECT_EQ(static_cast<GameActor*>(c)->OnHit(kind, nullptr, nullptr), 0.0f);
    // Half of the default width of 0.5.
    EXPECT_EQ(static_cast<GameActor*>(c)->OnHit(HIT_RADIUS_QUERY, nullptr, nullptr), 0.25f);
    EXPECT_EQ(static_cast<GameActor*>(c)->OnHit(9, nullptr, nullptr), 0.0f);
}

// ---------------------------------------------------------------------------------------
// Scene files

TEST_F(CharacterTest, CharactersSaveToAndLoadFromSceneFiles)
{
    Character* c = AddCharacter("Hero", 97, Vector3{1.0f, 0.0f, 2.0f});
    c->Set("TeamID", SValue::FromInt(3));
    c->Set("AIType", SValue::FromString("Scripted"));
    c->Set("DamageTypeFactors", SValue::FromFloat(0.5f), 1);
    Character* unsaved = AddCharacter("Ghost", 5);
    // Only the character that is not saveable should be missing after the load.
    unsaved->Set("Saveable", SValue::FromBool(false));
    Frame();
    ASSERT_TRUE(scene->Save("heroes.scene"));
    scene->Load("heroes.scene", true);
    Frame();
    // The load replaces the scene's contents, so the hero is looked up by name and the pointer
    // from before the save is not used again.
    auto* loaded = dynamic_cast<Character*>(scene->FindObject("Hero"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetCreatureType(), 97);
    EXPECT_EQ(loaded->GetTeamID(), 3);
    EXPECT_EQ(loaded->Get("AIType").ToInt(), 18);
    // One element of the array was changed, so its index must survive the file along with its
    // value.
    EXPECT_EQ(loaded->Get("DamageTypeFactors", 1).ToFloat(), 0.5f);
    EXPECT_EQ(scene->FindObject("Ghost"), nullptr);
}

TEST_F(CharacterTest, HostileSceneValuesStayInsideTheCharacter)
{
    // Each attribute breaks a different rule: a type and a variation out of range, an unknown AI
    // name, the lowest 32-bit integer, array indexes past the end, resource names that name none,
    // and sizes and speed that are not finite. The second character has the type -1, which takes
    // no normal frame step.
    WriteFile("scenes/hostile.scene",
              "<Character><Att Name=\"Name\" Val=\"Hostile\"/><Att Name=\"TypeName\" Val=\"Character\"/>"
              "<Att Name=\"CreatureType\" Val=\"9999\"/><Att Name=\"ModelVariation\" Val=\"-5\"/>"
              "<Att Name=\"AIType\" Val=\"nonsense\"/><Att Name=\"MeleeDamageType\" Val=\"-2147483648\"/>"
              "<Att Name=\"DamageTypeFactors\" Index=\"99\" Val=\"3\"/>"
              "<Att Name=\"SecondaryWeapons\" Index=\"12\" Val=\"Crate\"/>"
              "<Att Name=\"MiscRes\" Index=\"7\" Val=\"Crate\"/><Att Name=\"Model\" Val=\"Crate\"/>"
              "<Att Name=\"CharSize\" Val=\"(nan,inf)\"/><Att Name=\"Speed\" Val=\"nan\"/></Character>"
              "<Character><Att Name=\"Name\" Val=\"Inert\"/><Att Name=\"TypeName\" Val=\"Character\"/>"
              "<Att Name=\"CreatureType\" Val=\"-1\"/></Character>");
    scene->Load("hostile.scene", true);
    for (int i = 0; i < 3; ++i)
        Frame();
    auto* hostile = dynamic_cast<Character*>(scene->FindObject("Hostile"));
    ASSERT_NE(hostile, nullptr);
    // The variation of -5 is clamped to 0 on loading just as when it is set directly.
    EXPECT_EQ(hostile->Get("ModelVariation").ToInt(), 0);
    // Asking it to move runs the movement code with the loaded speed and size, which the earlier
    // frames did not do.
    hostile->GetActions().moveDirection = Vector2{1.0f, 0.0f};
    Frame();
    // Writing the scene passes the same values through the save path, and clearing it takes the
    // characters through leaving.
    EXPECT_TRUE(scene->Save("hostile-out.scene"));
    scene->Clear();
    Frame();
}

} // namespace Keystone::Test

namespace Keystone::Test
{

// ---------------------------------------------------------------------------------------
// Small script methods

TEST_F(CharacterTest, HealthMethodsChildrenAndStorage)
{
    Character* c = AddCharacter("Small", 5);
    const auto call = [c](const char* name, std::vector<SValue> args)
    { return Scriptable::CallFunction(c, name, static_cast<uint32_t>(args.size()), args.data()); };
    call("SetHealth", {SValue::FromFloat(50.0f)});
    EXPECT_EQ(c->GetHealth(), 50.0f);
    // Given alone, the value becomes the maximum as well. With two values the second is the
    // maximum, so 50 of 200 gives a fraction of 0.25.
    EXPECT_EQ(c->GetMaxHealth(), 50.0f);
    call("SetHealth", {SValue::FromFloat(50.0f), SValue::FromFloat(200.0f)});
    EXPECT_EQ(call("GetHealthPercentual", {}).ToFloat(), 0.25f);
    c->SetHealth(3.0f, 0.0f);
    // A maximum of 0 cannot be divided by, so the answer is 1 while there is health left and 0
    // when there is none.
    EXPECT_EQ(call("GetHealthPercentual", {}).ToFloat(), 1.0f);
    c->SetHealth(0.0f, 0.0f);
    EXPECT_EQ(call("GetHealthPercentual", {}).ToFloat(), 0.0f);

    // A child held in a slot leaves its scene when another takes the slot.
    Entity* first = Join("Entity", "First");
    Entity* second = Join("Entity", "Second");
    call("SetChild", {SValue::FromInt(1), SValue::FromObject(first)});
    call("SetChild", {SValue::FromInt(7), SValue::FromObject(second)}); // ignored
    // The call with slot 7 changed nothing, so slot 1 still holds its first child and the second
    // remains free to take its place.
    EXPECT_EQ(c->GetChild(1), first);
    call("SetChild", {SValue::FromInt(1), SValue::FromObject(second)});
    // The replaced child leaves the scene during this frame, not within the call.
    Frame();
    EXPECT_EQ(c->GetChild(1), second);
    EXPECT_EQ(scene->FindObject("First"), nullptr);
    EXPECT_NE(scene->FindObject("Second"), nullptr);

    // Stored with the level: as "Saveable" says, never when a spawner made it.
    EXPECT_TRUE(c->IsStoreable());
    c->Set("Saveable", SValue::FromBool(false));
    EXPECT_FALSE(c->IsStoreable());
    c->Set("Saveable", SValue::FromBool(true));
    auto* spawner = Make<CreatureSpawner>("CreatureSpawner", "Nest");
    c->SetSpawner(spawner);
    // The spawner outweighs the attribute: "Saveable" is on here and the character is still not
    // stored.
    EXPECT_FALSE(c->IsStoreable());
    // The link is cut before the spawner is deleted, as the character goes on living.
    c->SetSpawner(nullptr);
    spawner->Delete();
}

TEST_F(CharacterTest, Play3DHandsTheSoundNameToTheLuaSideAsOneString)
{
    Character* c = AddCharacter("Singer", 5);
    // The Lua function below appends what it receives to this global table, so the strings can be
    // compared afterwards.
    scripts->RunNow("played = {}", nullptr);
    // The character's Lua side, as the game scripts give it one.
    scripts->RunNow("this._L = { Play3D = function(name) played[#played + 1] = name end }", c);
    const SValue plain = SValue::FromString("growl");
    Scriptable::CallFunction(c, "Play3D", 1, &plain);
    // The quote and the parenthesis would end a string literal if the name were pasted into Lua
    // source. Arriving unchanged shows that it is passed as a value.
    const SValue hostile = SValue::FromString("x') injected = true --");
    Scriptable::CallFunction(c, "Play3D", 1, &hostile);
    EXPECT_EQ(scripts->Eval("played[1]", nullptr).ToStdString(), "growl");
    EXPECT_EQ(scripts->Eval("played[2]", nullptr).ToStdString(), "x') injected = true --");
    // The global stays unset, so no part of the name was run as code.
    EXPECT_TRUE(scripts->Eval("injected == nil", nullptr).ToBool());
}

} // namespace Keystone::Test
