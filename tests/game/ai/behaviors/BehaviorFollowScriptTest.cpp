#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "game/ai/behaviors/BehaviorFollowScript.h"
#include "tests/game/ai/AITestSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{

using I = AIScriptInstruction;
using F = BehaviorFollowScript;

// The game scripts' AI language as the game ships it.
inline std::string ReadAIScripts()
{
    std::ifstream in(std::string(KS_TEST_DATA_DIR) + "/../../data/base/scripts/AI.lua");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class BehaviorFollowScriptTest : public AIFixture
{
protected:
    void SetUp() override
    {
        AIFixture::SetUp();
        const std::string lua = ReadAIScripts();
        ASSERT_FALSE(lua.empty());
        scripts->RunNow(lua.c_str(), nullptr);
        scripts->RunNow("calls = {}\n"
                        "AI.Handlers[30] = function(c) calls[#calls + 1] = 30; return ready == true end\n"
                        "AI.Handlers[41] = function(c) calls[#calls + 1] = 41; return true end\n"
                        "AI.Handlers[42] = function(c) calls[#calls + 1] = 42; return false end\n",
                        nullptr);
        me = Spawn("Me", 0, 0);
        AI(me)->SetBehaviorByName(nullptr);
    }
    // A script behaviour pushed on the character, running the list.
    F* Run(std::vector<I> list)
    {
        EXPECT_TRUE(AI(me)->PushBehavior("FollowScript"));
        auto* script = dynamic_cast<F*>(AI(me)->GetTopBehavior());
        script->SetInstructions(std::move(list));
        return script;
    }
    // A script behaviour given its text through the controller, as "RunScript" does.
    F* RunText(const std::string& text)
    {
        EXPECT_TRUE(AI(me)->PushBehavior("FollowScript", &text));
        return dynamic_cast<F*>(AI(me)->GetTopBehavior());
    }
    int Calls(int code)
    {
        return static_cast<int>(scripts
                                    ->Eval(("(function() local n = 0; for _, c in ipairs(calls) do if c == " +
                                            std::to_string(code) + " then n = n + 1 end end; return n end)()")
                                               .c_str(),
                                           nullptr)
                                    .ToInt());
    }
    void Tick(int frames = 1) { AIFixture::Tick(AI(me), frames); }

    Character* me = nullptr;
};

TEST_F(BehaviorFollowScriptTest, ASleepOfTwoSecondsStandsFacingAhead)
{
    F* s = Run({{F::AIOP_SLEEP, {"2"}}, {30, {}}});
    Tick();
    EXPECT_EQ(s->ip, 1u);
    EXPECT_FLOAT_EQ(s->sleepTime, 2.0f);
    for (int i = 0; i < 118; ++i)
    {
        Tick();
        ASSERT_EQ(Calls(30), 0) << i;
        EXPECT_FLOAT_EQ(me->GetActions().facing.y, 10.0f); // ahead (+z) x 10
    }
    Tick(3);
    EXPECT_GT(Calls(30), 0);
}

TEST_F(BehaviorFollowScriptTest, JumpsGotosAndIfsMoveTheInstructionPointer)
{
    struct Case
    {
        const char* what;
        std::vector<I> list;
        uint32_t ip; // after one step
        bool done;
    };
    std::vector<I> ifList{{F::AIOP_IF, {"HealthIsLowerThan", "1"}}, {F::AIOP_BLOCK, {"12"}}};
    ifList.resize(14, I{F::AIOP_LABEL, {"x"}});
    std::vector<I> whileList{{F::AIOP_WHILE, {"True"}},
                             {F::AIOP_WITH, {"HealthIsLowerThan", "1"}},
                             {F::AIOP_LABEL, {"~"}},
                             {F::AIOP_BLOCK, {"6"}},
                             {F::AIOP_LABEL, {"body"}},
                             {F::AIOP_END_BLOCK, {"2"}},
                             {30, {}}};
    const Case cases[] = {
        {"jump to itself moves on", {{F::AIOP_JUMP, {"0"}}, {30, {}}}, 1u, false},
        {"jump ahead", {{F::AIOP_JUMP, {"2"}}, {30, {}}, {30, {}}}, 2u, false},
        {"goto a label", {{F::AIOP_GOTO, {"here"}}, {30, {}}, {F::AIOP_LABEL, {"here"}}}, 3u, false},
        {"goto a missing label", {{F::AIOP_GOTO, {"nowhere"}}, {30, {}}}, 3u, false},
        {"if false skips its block", ifList, 12u, false},
        {"while false and'ed leaves the loop", whileList, 6u, false},
        {"end", {{F::AIOP_END, {}}}, 0u, true},
    };
    for (const Case& k : cases)
    {
        F* s = Run(k.list);
        AI(me)->StepBehavior(s, kDt);
        EXPECT_EQ(s->ip, k.ip) << k.what;
        EXPECT_EQ(s->done != 0, k.done) << k.what;
        AI(me)->SetBehaviorByName(nullptr);
    }
    // Past the last instruction the script ends.
    Run({{F::AIOP_GOTO, {"nowhere"}}, {30, {}}});
    Tick(2);
    EXPECT_EQ(AI(me)->GetStackSize(), 0u);
}

// Both forms of RunAction act on the character; a WAIT without seconds waits one second.
TEST_F(BehaviorFollowScriptTest, RunActionActsOnTheCharacterThenWaits)
{
    F* s = Run(
        {{F::AIOP_RUN_ACTION, {"16"}}, {F::AIOP_RUN_ACTION_INT, {"6", "0"}}, {F::AIOP_WAIT, {}}, {30, {}}});
    Tick();
    EXPECT_TRUE(Requested(me, ACTION_FADE_OUT)); // the one-value form
    EXPECT_EQ(s->ip, 1u);
    Tick();
    EXPECT_TRUE(Requested(me, ACTION_MELEE));
    EXPECT_EQ(s->ip, 3u);
    EXPECT_FLOAT_EQ(s->sleepTime, 1.0f);
    Tick(59);
    EXPECT_EQ(Calls(30), 0);
    Tick(3);
    EXPECT_GT(Calls(30), 0);
}

TEST_F(BehaviorFollowScriptTest, SetTargetByNameSpawnerOrClosestKind)
{
    auto* spawner = Make<CreatureSpawner>("CreatureSpawner", "Nest");
    scene->AddObject(spawner);
    Frame();
    Spawn("Hero", 5, 5, 1);
    struct Case
    {
        const char* name;
        int32_t kind;
    };
    const Case cases[] = {{"Nest", AITarget::KIND_SPAWNER},
                          {"Hero", AITarget::KIND_ACTOR},
                          {"Closest enemy", AITarget::KIND_NEAREST_HOSTILE_PLAYER},
                          {"Closest friend", AITarget::KIND_NEAREST_CHARACTER},
                          {"Closest player", AITarget::KIND_NEAREST_PLAYER}};
    for (const Case& k : cases)
    {
        AI(me)->GetTarget().SetPosition({1, 1}, AITarget::KIND_POSITION);
        F* s = Run({{F::AIOP_SET_TARGET, {k.name}}});
        AI(me)->StepBehavior(s, kDt);
        EXPECT_EQ(AI(me)->GetTarget().GetKind(), k.kind) << k.name;
        AI(me)->SetBehaviorByName(nullptr);
    }
    // An unknown name changes nothing.
    AI(me)->GetTarget().SetPosition({1, 1}, AITarget::KIND_POSITION);
    F* s = Run({{F::AIOP_SET_TARGET, {"Nobody"}}});
    AI(me)->StepBehavior(s, kDt);
    EXPECT_EQ(AI(me)->GetTarget().GetKind(), AITarget::KIND_POSITION);
}

// Healing fires "OnTakenDamage" too; the handler's three instructions and its return run in
// the step the event is seen, and the main script's instruction runs again in that step.
TEST_F(BehaviorFollowScriptTest, AHandlerRunsWithinOneStepAndReturns)
{
    me->SetHealth(50.0f, 100.0f);
    F* s = Run({{F::AIOP_ON_EVENT, {"OnTakenDamage"}},
                {F::AIOP_BLOCK, {"6"}},
                {41, {}},
                {41, {}},
                {41, {}},
                {F::AIOP_RETURN, {}},
                {30, {}}});
    Tick(3);
    EXPECT_EQ(s->ip, 6u);
    EXPECT_EQ(Calls(41), 0);
    const int before = Calls(30);
    me->SetHealth(80.0f, 100.0f); // healed
    Tick();
    EXPECT_EQ(Calls(41), 3);
    EXPECT_EQ(Calls(30), before + 1); // the main instruction again, after the return, same step
    EXPECT_EQ(s->ip, 6u);
    Tick();
    EXPECT_EQ(Calls(41), 3); // no change since
}

TEST_F(BehaviorFollowScriptTest, ADelegatedCodeStaysUntilTheScriptsAnswerTrue)
{
    F* s = Run({{30, {}}, {F::AIOP_END, {}}});
    Tick(5);
    EXPECT_EQ(Calls(30), 5);
    EXPECT_EQ(s->ip, 0u);
    scripts->RunNow("ready = true", nullptr);
    Tick();
    EXPECT_EQ(s->ip, 1u);
    Tick();
    EXPECT_EQ(AI(me)->GetStackSize(), 0u);
}

// A handler that never blocks is cut at 1000 instructions in a step, with a warning naming the
// script, and the frame goes on.
TEST_F(BehaviorFollowScriptTest, AHandlerThatNeverBlocksIsCutEachStep)
{
    LogCapture log;
    F* s = Run({{F::AIOP_ON_EVENT, {"OnStageChanged"}},
                {F::AIOP_BLOCK, {"4"}},
                {42, {}},
                {F::AIOP_RETURN, {}},
                {30, {}}});
    Tick(2);
    me->Set("Stage", SValue::FromInt(2));
    Tick();
    // The block marker and 999 delegated calls.
    EXPECT_EQ(Calls(42), F::kMaxHandlerInstructions - 1);
    EXPECT_TRUE(log.Contains("ran 1000 instructions of its event handler in one step"));
    EXPECT_EQ(s->ip, 2u);
    Tick(); // still inside the handler: 1000 more
    EXPECT_EQ(Calls(42), 2 * F::kMaxHandlerInstructions - 1);
}

// Parallel behaviours run under their instruction; a push with rules covers the script until
// the rules end it.
TEST_F(BehaviorFollowScriptTest, ParallelAndPushedBehaviours)
{
    ScopedProbe probe("Goto");
    F* s = Run({{F::AIOP_RUN_BEHAVIOR, {"Goto", "1,2"}}});
    Tick();
    ASSERT_EQ(s->parallelBehaviors.size(), 1u);
    auto* parallel = dynamic_cast<ProbeBehavior*>(s->parallelBehaviors.begin()->second.get());
    ASSERT_NE(parallel, nullptr);
    EXPECT_EQ(parallel->params, "1,2");
    EXPECT_EQ(parallel->updates, 0);
    Tick(3);
    EXPECT_EQ(parallel->updates, 3);
    EXPECT_EQ(s->ip, 0u);
    AI(me)->SetBehaviorByName(nullptr);

    s = Run({{F::AIOP_RUN_BEHAVIOR, {"Goto", "3,4"}},
             {F::AIOP_UNTIL, {"TimeRunningIs", "0.1,10"}},
             {F::AIOP_OR, {"HealthIsLowerThan", "1"}},
             {30, {}}});
    Tick();
    EXPECT_EQ(AI(me)->GetStackSize(), 2u);
    EXPECT_EQ(AI(me)->GetTopBehavior()->rules.size(), 2u);
    EXPECT_EQ(s->ip, 3u);
    Tick(10);
    EXPECT_EQ(AI(me)->GetTopBehavior(), s);
    Tick();
    EXPECT_GT(Calls(30), 0);

    // A push whose parameters are read after its start keeps them; WITH adds a sub-behaviour.
    AI(me)->SetBehaviorByName(nullptr);
    s = Run({{F::AIOP_PUSH_BEHAVIOR, {"Goto", "5,6"}},
             {F::AIOP_WITH, {"Idle"}},
             {F::AIOP_UNTIL, {"True"}},
             {30, {}}});
    Tick();
    auto* pushed = dynamic_cast<ProbeBehavior*>(AI(me)->GetTopBehavior());
    ASSERT_NE(pushed, nullptr);
    const auto& events = ProbeBehavior::Events();
    EXPECT_NE(std::find(events.begin(), events.end(), pushed->tag + ".start FollowScript"), events.end());
    EXPECT_EQ(pushed->params, "5,6");
    EXPECT_EQ(pushed->subBehaviors.size(), 1u);
    EXPECT_EQ(pushed->rules.size(), 1u);
    EXPECT_EQ(s->ip, 3u);
}

// A parallel behaviour whose own script empties the stack ends this script in the middle of its
// step: it lives until the step is over.
TEST_F(BehaviorFollowScriptTest, AParallelScriptThatEmptiesTheStackEndsItsParentSafely)
{
    scripts->RunNow("ai = this", AI(me));
    Run({{F::AIOP_RUN_BEHAVIOR, {"FollowScript", "lua ai.SetBehavior()"}}});
    Tick(); // the parallel script is made
    Tick(); // and steps: its chunk pops everything, its parent included
    EXPECT_EQ(AI(me)->GetStackSize(), 0u);
    Tick();
}

// Lists from our parser, and texts that would once have broken out of the call.
TEST_F(BehaviorFollowScriptTest, OurParserPlacesBlocksAndModifiersAsTheInterpreterReadsThem)
{
    F* s = RunText("sleep 0.5\n"
                   "target closest enemy; push Goto(4, 2, 0, 10) with LookAtTarget(0) until Done or "
                   "HealthIsLowerThan(30)\n"
                   "while HealthIsHigherThan(10) and StageIs(0)\n"
                   "  action ACTION_MELEE, 0 wait 2\n"
                   "  if StageIs(3)\n"
                   "    break\n"
                   "  end\n"
                   "end\n"
                   "on OnTakenDamage or OnStageChanged\n"
                   "  code 41\n"
                   "end\n"
                   "label again; goto again\n");
    ASSERT_NE(s, nullptr);
    std::vector<int32_t> codes;
    for (const I& i : s->instructions)
        codes.push_back(i.code);
    const std::vector<int32_t> expected{1,  12, 14, 19, 10, 20,     // sleep, target, push with until or
                                        15, 19, 4,  17, 7,  8,      // while and, its step, block, action wait
                                        21, 17, 16, 18, 18,         // if, block, break, end, end
                                        22, 20, 17, 41, 23, 4,  3}; // on or, block, body, return, label, goto
    EXPECT_EQ(codes, expected);
    EXPECT_EQ(s->instructions[2].params, (std::vector<std::string>{"Goto", "4, 2, 0, 10"}));
    EXPECT_EQ(s->instructions[9].params[0], "17");  // the loop's block ends past its END_BLOCK
    EXPECT_EQ(s->instructions[16].params[0], "8");  // the loop's END_BLOCK searches from the WHILE
    EXPECT_EQ(s->instructions[13].params[0], "16"); // the if's block ends past its END_BLOCK
    EXPECT_EQ(s->instructions[10].params, (std::vector<std::string>{"6", "0"}));
    EXPECT_EQ(s->instructions[19].params[0], "22"); // the handler's block ends past its return
}

TEST_F(BehaviorFollowScriptTest, ScriptTextIsNeverReadAsLuaAndHasNoLengthLimit)
{
    F* s = RunText("dialog \"]] hacked = 1 --\"");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->instructions.size(), 1u);
    EXPECT_EQ(s->instructions[0].params[0], "\"]] hacked = 1 --\"");
    EXPECT_EQ(scripts->Eval("hacked == nil", nullptr).ToBool(), true);
    AI(me)->SetBehaviorByName(nullptr);

    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "sleep 0.25\n";
    s = RunText(text);
    EXPECT_EQ(s->instructions.size(), 3000u);
    AI(me)->SetBehaviorByName(nullptr);
    const std::string longText = "\"" + std::string(40000, 'x') + "\"";
    s = RunText("dialog " + longText);
    ASSERT_EQ(s->instructions.size(), 1u);
    EXPECT_EQ(s->instructions[0].params[0], longText); // one parameter longer than a script string
    AI(me)->SetBehaviorByName(nullptr);

    // A text the parser cannot read gives an empty list: the behaviour ends on its first step.
    s = RunText("while Done\n sleep 1\n");
    EXPECT_TRUE(s->instructions.empty());
    Tick();
    EXPECT_EQ(AI(me)->GetStackSize(), 0u);
    EXPECT_NE(scripts->Eval("AI.LastError", nullptr).ToStdString().find("not closed"), std::string::npos);
}

// The controller's script methods: RunScript parses, SleepScript and EndScript reach the script.
TEST_F(BehaviorFollowScriptTest, TheControllerSleepsAndEndsTheScript)
{
    scripts->RunNow("ai = this", AI(me));
    scripts->RunNow("ai.RunScript('code 30')", nullptr);
    auto* s = dynamic_cast<F*>(AI(me)->GetTopBehavior());
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(AI(me)->IsScripted());
    Tick(2);
    EXPECT_EQ(Calls(30), 2);
    scripts->RunNow("ai.SleepScript(0.5)", nullptr);
    Tick(20);
    EXPECT_EQ(Calls(30), 2);
    Tick(15);
    EXPECT_GT(Calls(30), 2);
    scripts->RunNow("ai.EndScript()", nullptr);
    EXPECT_EQ(s->done, -1);
    Tick();
    EXPECT_EQ(AI(me)->GetStackSize(), 0u);
    EXPECT_FALSE(AI(me)->IsScripted());
}

// The AI type "Scripted" runs the creature type's text from AI.Script.
TEST_F(BehaviorFollowScriptTest, TheScriptedTypeRunsItsCreatureTypesText)
{
    scripts->RunNow("AI.Script[5] = 'code 30'", nullptr);
    me->Set("CreatureType", SValue::FromInt(5));
    AI(me)->SetAIType(AIController::AI_SCRIPTED, 5);
    scripts->UpdateScripts(0.0f);
    scripts->UpdateScripts(0.2f);
    ASSERT_NE(AI(me)->GetTopBehavior(), nullptr);
    EXPECT_STREQ(AI(me)->GetTopBehavior()->name, "FollowScript");
    Tick();
    EXPECT_EQ(Calls(30), 1);
}

} // namespace Keystone::Test
