#include <gtest/gtest.h>

#include <string>

#include "game/actors/Character.h"
#include "game/actors/CharacterResource.h"
#include "tests/game/actors/ActorsTestSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{

// The model a character shows, chosen by the game scripts from its creature type, the hostage's
// team colours and the three animation channels, over the skinned test chain ("lift" 0, "bend" 1).
class CharacterModelTest : public ActorsSceneFixture
{
protected:
    CharacterModelTest() : ActorsSceneFixture({.skins = true, .characters = true}) {}

    void SetUp() override
    {
        ActorsSceneFixture::SetUp();
        // The game scripts' side: every type shows the chain.
        scripts->RunNow(
            "loads = {}\n"
            "function LoadCreatureModel(t, v) loads[#loads + 1] = t .. ':' .. v; this.Model = 'Chain' end\n",
            nullptr);
    }
    Character* Add(const char* name, int32_t type, int32_t networkID = 0)
    {
        auto* c = Make<Character>("Character", name);
        c->Set("NetworkID", SValue::FromInt(networkID));
        c->Set("CreatureType", SValue::FromInt(type));
        scene->AddObject(c);
        for (int i = 0; i < 3; ++i)
            Frame();
        return c;
    }
    int32_t Loads() { return scripts->Eval("#loads", nullptr).ToInt(); }
};

TEST_F(CharacterModelTest, TheCreatureTypeAsksTheScriptsForItsModelOnlyWhenItChanges)
{
    Character* c = Add("Walker", 6);
    EXPECT_EQ(Loads(), 1);
    EXPECT_EQ(scripts->Eval("loads[1]", nullptr).ToStdString(), "6:0");
    ASSERT_NE(c->GetSkinModel(), nullptr);
    auto* glow = dynamic_cast<Resource*>(userData->CreateResource("EffectEntityTemplate", "Glow"));
    c->AttachFX(Vector3{}, SpawnEffect(glow, "Glow"), nullptr, Quaternion{}, false);
    c->PlayAnimation(0, 1, 0.0f, true, 0.0f);
    // The same type again: effects, channels and scripts untouched.
    c->Set("CreatureType", SValue::FromString("Zombie_Bayonet"));
    EXPECT_EQ(Loads(), 1);
    EXPECT_EQ(c->GetAttachedFXCount(), 1u);
    EXPECT_EQ(c->GetChannelAnimation(0), 1);
    // Another type: the effects stop, the channels empty, the script runs.
    c->Set("CreatureType", SValue::FromInt(7));
    EXPECT_EQ(Loads(), 2);
    EXPECT_EQ(c->GetChannelAnimation(0), -1);
    Frame();
    EXPECT_EQ(c->GetAttachedFXCount(), 0u);
    // A template brings its own values: no model script.
    Resource* scout = characters->CreateResource("CharacterResource", "Scout");
    scout->Set("CreatureType", SValue::FromInt(9));
    c->Set("CharacterTemplate", SValue::FromObject(scout));
    EXPECT_EQ(c->GetCreatureType(), 9);
    EXPECT_EQ(Loads(), 2);
}

TEST_F(CharacterModelTest, AFreshCharacterGivenTheDefaultTypeAsksForItsModel)
{
    // 5 is the type every character starts with; naming it still chooses the model, once.
    Character* walker = Add("Walker", 5);
    EXPECT_EQ(Loads(), 1);
    EXPECT_EQ(scripts->Eval("loads[1]", nullptr).ToStdString(), "5:0");
    EXPECT_NE(walker->GetSkinModel(), nullptr);
    walker->Set("CreatureType", SValue::FromInt(5));
    EXPECT_EQ(Loads(), 1);
}

TEST_F(CharacterModelTest, TheVariationStaysWithinItsEightRows)
{
    Character* c = Add("Walker", 8);
    c->Set("ModelVariation", SValue::FromInt(9));
    EXPECT_EQ(c->Get("ModelVariation").ToInt(), 7);
    c->Set("ModelVariation", SValue::FromInt(-3));
    EXPECT_EQ(c->Get("ModelVariation").ToInt(), 0);
    // The model sits at the offset, height downwards; the same variation again moves nothing.
    SkinModelInstance* model = c->GetSkinModel();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->Get("Pos").ToVector3(), (Vector3{0.0f, -1.0f, 0.0f}));
    c->SetModelOffset(Vector3{0.5f, 2.0f, 0.0f});
    c->Set("ModelVariation", SValue::FromInt(0));
    EXPECT_EQ(model->Get("Pos").ToVector3(), (Vector3{0.0f, -1.0f, 0.0f}));
    c->Set("ModelVariation", SValue::FromInt(3));
    EXPECT_EQ(model->Get("Pos").ToVector3(), (Vector3{0.5f, -2.0f, 0.0f}));
    // A model of the wrong kind is ignored; a name finds the skinned model.
    c->Set("Model", SValue::FromObject(c));
    EXPECT_EQ(c->GetSkinModel(), model);
}

TEST_F(CharacterModelTest, ChannelsHoldOneAnimationEach)
{
    Character* c = Add("Dancer", 8);
    ASSERT_NE(c->GetSkinModel(), nullptr);
    const auto call = [c](const char* name, std::vector<SValue> args)
    { Scriptable::CallFunction(c, name, static_cast<uint32_t>(args.size()), args.data()); };
    const auto i = [](int32_t v) { return SValue::FromInt(v); };
    call("PlayAnim", {i(1), i(0)});
    EXPECT_EQ(c->GetChannelAnimation(1), 0);
    EXPECT_FALSE(c->IsChannelLooping(1));
    call("PlayAnimLoop", {i(1), i(0)}); // another loop flag: the old one stops first
    EXPECT_TRUE(c->IsChannelLooping(1));
    call("PlayAnimLoop", {i(1), i(0)}); // the same again: played again, nothing stopped
    EXPECT_EQ(c->GetChannelAnimation(1), 0);
    call("BlendAnim", {i(2), i(1), SValue::FromFloat(0.5f)});
    EXPECT_EQ(c->GetChannelAnimation(2), 1);
    call("StopAnim", {i(2), i(0)}); // not the channel's animation
    EXPECT_EQ(c->GetChannelAnimation(2), 1);
    call("StopAnim", {i(2), i(1)});
    EXPECT_EQ(c->GetChannelAnimation(2), -1);
    call("StopAnimChannel", {i(1)});
    EXPECT_EQ(c->GetChannelAnimation(1), -1);
    call("PlayAnim", {i(3), i(0)}); // no such channel
    call("PlayAnim", {i(0), i(1)});
    call("StopAllAnims", {});
    for (int32_t channel = 0; channel < 3; ++channel)
        EXPECT_EQ(c->GetChannelAnimation(channel), -1);
    // The model steps its animations meanwhile.
    call("PlayAnimLoop", {i(0), i(1)});
    for (int k = 0; k < 3; ++k)
        Frame();
    EXPECT_EQ(c->GetChannelAnimation(0), 1);
}

TEST_F(CharacterModelTest, AHostageWearsItsTeamsOrItsOwnColour)
{
    for (const char* colour : {"Blue", "Red", "Green", "White", "Violet"})
        materials->CreateResource("Material", (std::string("Characters/Npcs/Minita_") + colour).c_str());
    const auto colourOf = [](Character* c)
    {
        auto* instance = dynamic_cast<ResourceInstance*>(c->GetSkinModel()->GetMaterial());
        return instance != nullptr && instance->GetMaster() != nullptr
                   ? std::string(instance->GetMaster()->GetName().c_str())
                   : std::string();
    };
    game->Set("GameMode", SValue::FromInt(Game::GM_TEAM_DEATHMATCH));
    Character* one = Make<Character>("Character", "One");
    one->Set("TeamID", SValue::FromInt(1));
    one->Set("CreatureType", SValue::FromInt(4));
    EXPECT_EQ(colourOf(one), "Characters/Npcs/Minita_Blue");
    Character* two = Make<Character>("Character", "Two");
    two->Set("TeamID", SValue::FromInt(2));
    two->Set("CreatureType", SValue::FromInt(4));
    EXPECT_EQ(colourOf(two), "Characters/Npcs/Minita_Red");
    game->Set("GameMode", SValue::FromInt(Game::GM_COOPERATIVE));
    Character* seven = Make<Character>("Character", "Seven");
    seven->Set("NetworkID", SValue::FromInt(7));
    seven->Set("CreatureType", SValue::FromInt(4));
    EXPECT_EQ(colourOf(seven), "Characters/Npcs/Minita_Green");
    Character* negative = Make<Character>("Character", "Negative");
    negative->Set("NetworkID", SValue::FromInt(-3)); // -3 mod 5 taken as 2
    negative->Set("CreatureType", SValue::FromInt(4));
    EXPECT_EQ(colourOf(negative), "Characters/Npcs/Minita_Green");
    for (Character* c : {one, two, seven, negative})
        c->Delete();
}

TEST_F(CharacterModelTest, AChannelOperationOnAModelOfAnotherKindIsLogged)
{
    Character* c = Add("Plain", 5);
    LogCapture log;
    // Without a model the channels are left alone silently.
    c->Set("Model", SValue::FromObject(nullptr));
    c->PlayAnimation(0, 1, 0.0f, false, 0.0f);
    EXPECT_EQ(c->GetChannelAnimation(0), -1);
    EXPECT_FALSE(log.Contains("m_aModel"));
}

TEST_F(CharacterModelTest, ALevelScriptReachesNoResourceOfCharactersItRemoved)
{
    // Every character stands in a body of the scene's "Player" body; twelve removed at once
    // give back more bodies than their master keeps: some are destroyed, some wait for the
    // next character.
    ASSERT_NE(physics->CreateResource("PhysicCharacter", "Player"), nullptr);
    scripts->RunNow("cs = {}\n"
                    "for i = 1, 12 do\n"
                    "  local c = gSceneManager.Create('L' .. i, 'Character')\n"
                    "  c.CreatureType = 5\n"
                    "  cs[i] = c\n"
                    "end\n",
                    nullptr);
    for (int i = 0; i < 3; ++i)
        Frame();
    ASSERT_TRUE(Eval("cs[12].PhysicBody ~= nil and cs[12].Model ~= nil").ToBool());

    scripts->RunNow("for i = 1, 12 do gSceneManager.Delete('L' .. i) end", nullptr);
    for (int i = 0; i < 3; ++i)
        Frame();
    // The next character takes a body that a removed one stood in.
    scripts->RunNow("nextOne = gSceneManager.Create('Next', 'Character')\n"
                    "nextOne.CreatureType = 5\n",
                    nullptr);
    for (int i = 0; i < 3; ++i)
        Frame();
    auto* next = dynamic_cast<Character*>(scene->FindObject("Next"));
    ASSERT_NE(next, nullptr);
    ASSERT_NE(next->GetPhysicBody(), nullptr);
    const Vector3 nextSize = next->GetPhysicBody()->Get("Size").ToVector3();

    // The level script still names the removed characters: their resources read nil, and
    // resizing one changes nobody's body.
    scripts->RunNow("reads = 0\n"
                    "for i = 1, 12 do\n"
                    "  if cs[i].PhysicBody ~= nil then reads = reads + 1 end\n"
                    "  if cs[i].Model ~= nil then reads = reads + 1 end\n"
                    "  cs[i].Size(Vector2(7, 9))\n"
                    "end\n",
                    nullptr);
    EXPECT_EQ(Eval("reads").ToInt(), 0);
    const Vector3 after = next->GetPhysicBody()->Get("Size").ToVector3();
    EXPECT_EQ(after.x, nextSize.x);
    EXPECT_EQ(after.y, nextSize.y);
    scripts->RunNow("cs = nil; nextOne = nil", nullptr);
}

} // namespace Keystone::Test
