/*
 * Pins down how behaviours are registered, configured and ended. The registry tests fill the
 * table, look entries up by id and by name, and swap factories in a table that outlives a single
 * test, so a replaced factory has to be put back. The parameter tests call the text helpers
 * directly and need no game world. The rule tests run on AIFixture, because there a behaviour has
 * an owning controller whose Tick drives a parent, its sub-behaviours and their rules.
 */
#include <gtest/gtest.h>

#include "game/ai/behaviors/Behavior.h"
#include "tests/game/ai/AITestSupport.h"

namespace Keystone::Test
{

TEST(BehaviorRegistry, TwentyTwoNamesKeepTheirIdsAndLetter)
{
    RegisterBehaviors();
    RegisterBehaviors(); // a second fill finds every name
    EXPECT_EQ(GetBehaviorCount(), std::size_t(kBehaviorCount));
    // The position in this list is the expected id, so a name put in the middle would shift the
    // ids of the names after it.
    const char* const names[kBehaviorCount] = {"Idle",
                                               "Wandering",
                                               "Goto",
                                               "Flee",
                                               "AIPlayer",
                                               "FollowScript",
                                               "Attack",
                                               "AttackMelee",
                                               "AttackMeleeRunning",
                                               "AttackEvadeing",
                                               "AttackShielded",
                                               "AttackRanged",
                                               "Kamikaze",
                                               "HoldGround",
                                               "Turret",
                                               "LookAtTarget",
                                               "FollowFriends",
                                               "ReturnToSpawnPoint",
                                               "FollowTarget",
                                               "FleeFromTarget",
                                               "AttackTarget",
                                               "RunPeriodicAction"};
    for (int32_t id = 0; id < kBehaviorCount; ++id)
    {
        const BehaviorRegistryEntry* entry = FindBehavior(id);
        ASSERT_NE(entry, nullptr) << id;
        EXPECT_EQ(entry->name, names[id]);
        EXPECT_EQ(FindBehaviorID(names[id]), id);
    }
    EXPECT_EQ(FindBehavior(-1), nullptr);
    EXPECT_EQ(FindBehavior(kBehaviorCount), nullptr);
    EXPECT_EQ(FindBehaviorID("idle"), -1);
}

TEST(BehaviorRegistry, CreateByNameSetsTheIdAndUnknownOrUnavailableNamesGiveNull)
{
    RegisterBehaviors();
    auto idle = CreateBehavior("Idle", nullptr);
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(idle->id, 0);
    EXPECT_STREQ(idle->name, "Idle");
    auto periodic = CreateBehavior("RunPeriodicAction", nullptr);
    ASSERT_NE(periodic, nullptr);
    EXPECT_EQ(periodic->id, 21);
    EXPECT_EQ(CreateBehavior("IDLE", nullptr), nullptr);
    EXPECT_EQ(CreateBehavior("Nothing", nullptr), nullptr);
    // The id comes from CreateBehavior and not from the constructor, so an object built directly
    // keeps -1.
    BehaviorIdle direct(nullptr);
    EXPECT_EQ(direct.id, -1);
    const BehaviorFactory own = GetBehaviorFactory("Goto");
    ASSERT_NE(own, nullptr);
    // A factory installed later answers through the same name and id.
    ASSERT_TRUE(SetBehaviorFactory("Goto", &ProbeBehavior::Make));
    auto probe = CreateBehavior("Goto", nullptr);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->id, 2);
    // The name belongs to the object that was made, whereas the id belongs to the registry entry:
    // a probe made as "Goto" has id 2 but calls itself "Probe".
    EXPECT_STREQ(probe->name, "Probe");
    EXPECT_TRUE(SetBehaviorFactory("Goto", nullptr)); // taken away: registered, never made
    EXPECT_EQ(CreateBehavior("Goto", nullptr), nullptr);
    EXPECT_EQ(FindBehaviorID("Goto"), 2);
    EXPECT_TRUE(SetBehaviorFactory("Goto", own));
    EXPECT_FALSE(SetBehaviorFactory("Teleport", &ProbeBehavior::Make));
    EXPECT_EQ(GetBehaviorFactory("Teleport"), nullptr);
}

TEST(BehaviorParams, SplitParamTextTokens)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> tokens;
    };
    // Commas and newlines separate, empty tokens are dropped and spaces stay. Brackets or quotes
    // shield the commas inside them and are themselves removed: "(1,2),3" gives "1,2" and "3". An
    // unclosed bracket takes the text up to the end.
    const Case cases[] = {
        {"1,2,3,4,5,6", {"1", "2", "3", "4", "5", "6"}},
        {"(1,2),3", {"1,2", "3"}},
        {"'a,b',c", {"a,b", "c"}},
        {"1,,2", {"1", "2"}},
        {"1,2,", {"1", "2"}},
        {" 1, 2", {" 1", " 2"}},
        {"1\n2", {"1", "2"}},
        {"(1,2", {"1,2"}},
        {"", {}},
    };
    for (const Case& k : cases)
    {
        std::vector<std::string> tokens;
        SplitParamText(k.text, tokens);
        EXPECT_EQ(tokens, k.tokens) << k.text;
    }
}

TEST(BehaviorParams, ReadersTakeOneFieldAtATime)
{
    std::string rest;
    float f = -1.0f;
    ReadFloatParam("2.5", rest, f);
    EXPECT_FLOAT_EQ(f, 2.5f);
    EXPECT_EQ(rest, "");
    // The same string is input and output here, so a reader has to finish with the text before it
    // overwrites the remainder. An empty text writes 0 and does not leave the old 2.5.
    ReadFloatParam(rest, rest, f);
    EXPECT_FLOAT_EQ(f, 0.0f);
    int32_t i = -1;
    // The number ends at the first letter, but the field ends at the comma: 12 is read, "abc" is
    // dropped and "7,x" remains. The last field, "x", has no digits and reads as 0.
    ReadIntParam("12abc,7,x", rest, i);
    EXPECT_EQ(i, 12);
    EXPECT_EQ(rest, "7,x");
    ReadIntParam(rest, rest, i);
    EXPECT_EQ(i, 7);
    ReadIntParam(rest, rest, i);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(rest, "");
}

class BehaviorRulesTest : public AIFixture
{
protected:
    static int& Calls()
    {
        // The predicates are lambdas turned into plain function pointers and cannot capture, so
        // the count lives in a static that a test sets to 0 before use.
        static int calls = 0;
        return calls;
    }
    static void Attach(IBehavior* b, bool result)
    {
        auto record = std::make_unique<RuleRecord>();
        record->predicate = result ? +[](AIController&, const float*) { return ++Calls(), true; }
                                   : +[](AIController&, const float*) { return ++Calls(), false; };
        b->rules.push_back(std::move(record));
    }
};

TEST_F(BehaviorRulesTest, EveryRuleIsEvaluatedAndAnyThatHoldsEndsTheBehaviour)
{
    AIController* c = AI(Spawn("Zombie", 0, 0));
    auto idle = CreateBehavior("Idle", c);
    EXPECT_FALSE(CheckBehaviorRules(idle.get())); // no rules: never ended
    EXPECT_EQ(idle->done, 0);
    Calls() = 0;
    // The rule that holds comes first: stopping at it would leave the count at 1, so 2 shows that
    // the second rule was evaluated as well.
    Attach(idle.get(), true);
    Attach(idle.get(), false);
    EXPECT_TRUE(CheckBehaviorRules(idle.get()));
    EXPECT_EQ(Calls(), 2);
    EXPECT_EQ(idle->done, -1);
    // Named rules attach by name; an unknown name attaches nothing.
    auto other = CreateBehavior("Idle", c);
    AddBehaviorRule("StageIs", other.get(), "3");
    AddBehaviorRule("NoSuchRule", other.get(), "3");
    AddBehaviorRule("", other.get(), "");
    ASSERT_EQ(other->rules.size(), 1u);
    EXPECT_FLOAT_EQ(other->rules[0]->params[0], 3.0f);
}

TEST_F(BehaviorRulesTest, AFinishedSubBehaviourIsSkippedWhileItsParentRuns)
{
    ScopedProbe probe("Goto");
    AIController* c = AI(Spawn("Zombie", 0, 0));
    ASSERT_TRUE(c->PushBehavior("Idle"));
    IBehavior* parent = c->GetTopBehavior();
    const std::string text = "9";
    auto* child = dynamic_cast<ProbeBehavior*>(AddSubBehavior(&text, parent, "Goto"));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->owner, c);
    EXPECT_EQ(child->params, "9");
    EXPECT_EQ(AddSubBehavior(nullptr, parent, "Nothing"), nullptr);
    EXPECT_EQ(parent->subBehaviors.size(), 1u);
    c->Tick(1.0f / 60.0f);
    EXPECT_EQ(child->updates, 1);
    EXPECT_FLOAT_EQ(child->timeRunning, 0.0f); // only the stepped behaviour's time runs
    // The child still updates in the tick in which its rule first holds, which makes two updates
    // and sets done to -1. The third tick passes it over, so the count stays at 2.
    AddBehaviorRule("True", child, "");
    c->Tick(1.0f / 60.0f);
    EXPECT_EQ(child->done, -1);
    c->Tick(1.0f / 60.0f);
    EXPECT_EQ(child->updates, 2);
    EXPECT_EQ(c->GetTopBehavior(), parent);
    EXPECT_EQ(ProbeBehavior::Events(), (std::vector<std::string>{"p1.update", "p1.update"}));
}

} // namespace Keystone::Test
