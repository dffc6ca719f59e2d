// "FollowScript": runs a designer's AI script. The game's Lua side ("AI.ParseScript") turns
// the script text into a numbered list of instructions; this behaviour executes it one
// instruction per step, with sleeps, pushed behaviours and their end rules, actions, branches
// on rules, loops, parallel behaviours and event handlers (the character's stage or health
// changing). Codes it does not execute itself go to "AI.Process".
//
// The text reaches the parser as an argument (the controller's "ScriptSource", in pieces),
// whatever it holds and however long it is; the parsed list comes back through
// "ScriptInstruction", "ScriptParam" and "ScriptParamMore" (see data/base/scripts/AI.lua).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/ai/behaviors/Behavior.h"

struct AIScriptInstruction
{
    int32_t code = 0;
    std::vector<std::string> params;
};

class BehaviorFollowScript : public IBehavior
{
public:
    enum Code : int32_t
    {
        AIOP_SLEEP = 1,
        AIOP_JUMP = 2,
        AIOP_GOTO = 3,
        AIOP_LABEL = 4,
        AIOP_END = 5,
        AIOP_SHOW_DIALOG = 6,
        AIOP_RUN_ACTION = 7,
        AIOP_WAIT = 8,
        AIOP_RUN_BEHAVIOR = 9,
        AIOP_UNTIL = 10,
        AIOP_PLAY_ANIMATION = 11,
        AIOP_SET_TARGET = 12,
        AIOP_SET_BEHAVIOR = 13,
        AIOP_PUSH_BEHAVIOR = 14,
        AIOP_WHILE = 15,
        AIOP_BREAK = 16,
        AIOP_BLOCK = 17,
        AIOP_END_BLOCK = 18,
        AIOP_WITH = 19,
        AIOP_OR = 20,
        AIOP_IF = 21,
        AIOP_ON_EVENT = 22,
        AIOP_RETURN = 23,
        AIOP_RUN_SCRIPT = 24,
        AIOP_RUN_ACTION_INT = 25
    };
    enum ScriptEvent : int32_t
    {
        EVENT_STAGE_CHANGED = 0, // "OnStageChanged"
        EVENT_TAKEN_DAMAGE = 1   // "OnTakenDamage" (healing counts)
    };
    // Instructions an event handler may run within one step before the step is cut short.
    static constexpr int32_t kMaxHandlerInstructions = 1000;
    static constexpr uint32_t kNoHandler = 0xffffffffu;

    explicit BehaviorFollowScript(AIController* owner) : IBehavior(owner, "FollowScript") {}
    ~BehaviorFollowScript() override;

    void OnStart(IBehavior* previous) override;
    void OnEnd() override;
    // Parses the script text (an empty text finishes the behaviour).
    void SetParams(const std::string& text) override;
    void Update(float dt) override;
    void Sleep(float seconds) override { sleepTime = seconds; }

    // Executes the instruction at ip: true when the step stops here.
    bool Execute(float dt);
    void CheckScriptEvents();

    // The list as given (tests and tools); the state starts over at instruction 0.
    void SetInstructions(std::vector<AIScriptInstruction> list);
    // The parser's answers, in order.
    void AddInstruction(int32_t code);
    void AddParam(const std::string& text);
    // More of the last parameter (a long one comes in pieces).
    void AppendToParam(const std::string& text);
    const std::string& GetSource() const { return m_Source; }
    bool IsInsideHandler() const { return handlerStart <= ip && ip <= handlerEnd; }

    std::vector<AIScriptInstruction> instructions;
    std::map<uint32_t, std::unique_ptr<IBehavior>> parallelBehaviors;
    uint32_t scriptId = 0;
    uint32_t ip = 0;
    uint32_t handlerStart = kNoHandler; // no handler block until one is armed
    uint32_t handlerEnd = 0;
    uint32_t resumeIp = 0;
    int32_t savedStage = 0;
    int32_t eventCount = 0;
    int32_t events[2] = {0, 0};
    float savedHealth = 0.0f;
    float sleepTime = 0.0f;

private:
    const AIScriptInstruction* _At(uint32_t index) const
    {
        return index < instructions.size() ? &instructions[index] : nullptr;
    }
    bool _IsAt(uint32_t index, int32_t code) const
    {
        const AIScriptInstruction* at = _At(index);
        return at != nullptr && at->code == code;
    }
    void _RunAction(const AIScriptInstruction& instruction, const char* function);
    void _SetTarget(const AIScriptInstruction& instruction);
    void _PushBehavior(const AIScriptInstruction& instruction);
    void _Test(const AIScriptInstruction& instruction);
    void _Break();
    void _EndBlock(const AIScriptInstruction& instruction);
    void _OnEvent(const AIScriptInstruction& instruction);
    bool _Delegate(const AIScriptInstruction& instruction);
    void _RunText(const std::string& text, bool onCharacter);

    std::string m_Source;
    std::vector<std::unique_ptr<IBehavior>> m_Ended; // parallel behaviours of an ended script
};
