/*
 * Interprets a designer's script as a behaviour on a controller's stack. SetParams has the Lua
 * parser fill the instruction list through AddInstruction, AddParam and AppendToParam. Each Update
 * then waits out a sleep, looks for a fired event and calls Execute, which carries out the
 * instruction at ip and moves ip itself, so jumps, blocks, loops and handlers are all assignments
 * to that index. Outside an event handler one call ends the step; inside one, calls repeat until
 * an instruction blocks. The list has to be loaded before the first step, because running off its
 * end finishes the script.
 */
#include "game/ai/behaviors/BehaviorFollowScript.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/kernel/Log.h"
#include "engine/kernel/String.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/ai/behaviors/BehaviorSupport.h"

using namespace Keystone;
using namespace BehaviorSupport;

namespace
{

// Text that does not begin with a number gives 0 and anything after the digits is ignored, so
// "12abc" gives 12.
int32_t ToInt(const std::string& text)
{
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

float ToFloat(const std::string& text)
{
    // strtof also accepts "inf" and "nan", and "1e99" overflows to infinity. Those become 0 here,
    // since an infinite sleep time would hold the script for good.
    const float value = std::strtof(text.c_str(), nullptr);
    return std::isfinite(value) ? value : 0.0f;
}

const std::string* Param(const AIScriptInstruction& instruction, std::size_t index)
{
    return index < instruction.params.size() ? &instruction.params[index] : nullptr;
}

// Treats a missing parameter like an empty one, which then converts to 0. The empty string is
// static because a reference to it is returned.
const std::string& ParamOrEmpty(const AIScriptInstruction& instruction, std::size_t index)
{
    static const std::string empty;
    const std::string* p = Param(instruction, index);
    return p != nullptr ? *p : empty;
}

// Names are case-sensitive; -1 marks an unknown one, which _OnEvent leaves out of the armed
// events.
int32_t EventOf(const std::string& name)
{
    if (name == "OnStageChanged")
        return BehaviorFollowScript::EVENT_STAGE_CHANGED;
    if (name == "OnTakenDamage")
        return BehaviorFollowScript::EVENT_TAKEN_DAMAGE;
    return -1;
}

} // namespace

BehaviorFollowScript::~BehaviorFollowScript()
{
    // Cleared here, in the body, so that the parallel behaviours are destroyed while the other
    // members of the script still exist.
    parallelBehaviors.clear();
    m_Ended.clear();
}

void BehaviorFollowScript::OnStart(IBehavior*)
{
    owner->SetScripted(true);
    if (Character* own = Own(*this))
    {
        // Moving towards its own position makes the character stand, and the facing keeps its
        // present heading, so wishes left by an earlier behaviour do not carry on.
        owner->MoveTowards(own->GetGroundPos(), 1.0f);
        Face(*own, own->GetForward() * 100.0f);
    }
    ip = 0;
    sleepTime = 0.0f;
}

void BehaviorFollowScript::OnEnd()
{
    owner->SetScripted(false);
    // A parallel behaviour may be the one whose step ended the script (a script of its own popped
    // the stack): they leave the map now and are destroyed with this behaviour, after the step.
    for (auto& [index, parallel] : parallelBehaviors)
        m_Ended.push_back(std::move(parallel));
    parallelBehaviors.clear();
}

void BehaviorFollowScript::SetInstructions(std::vector<AIScriptInstruction> list)
{
    instructions = std::move(list);
    ip = 0;
    eventCount = 0;
    // This start with an end of 0 is an empty range: no ip counts as inside a handler until
    // _OnEvent arms one.
    handlerStart = kNoHandler;
    handlerEnd = 0;
    resumeIp = 0;
    if (Character* own = Own(*this))
    {
        // The baselines for CheckScriptEvents: a change counts from here on, not from the zeros
        // the fields begin with.
        savedStage = own->GetStage();
        savedHealth = own->GetHealth();
    }
}

void BehaviorFollowScript::AddInstruction(int32_t code)
{
    instructions.push_back(AIScriptInstruction{code, {}});
}

void BehaviorFollowScript::AddParam(const std::string& text)
{
    // A parameter belongs to the instruction added last, so one that arrives before any
    // instruction is dropped.
    if (!instructions.empty())
        instructions.back().params.push_back(text);
}

void BehaviorFollowScript::AppendToParam(const std::string& text)
{
    if (!instructions.empty() && !instructions.back().params.empty())
        instructions.back().params.back() += text;
}

void BehaviorFollowScript::SetParams(const std::string& text)
{
    if (text.empty())
    {
        done = -1;
        return;
    }
    // The clock's low 32 bits plus the text's hash, wrapping on overflow, so the same text loaded
    // at another time normally gets another id.
    scriptId = static_cast<uint32_t>(GameTimeUs()) + String::HashText(text.c_str(), text.size());
    // Emptied first because the parser appends. Without a character or a script manager the list
    // stays empty, and the first executed step then finishes the script.
    SetInstructions({});
    Character* own = Own(*this);
    ScriptManager* scripts = ScriptManager::Get();
    if (own != nullptr && scripts != nullptr)
    {
        // The text goes to the parser as an argument: whatever it holds is never read as Lua here.
        m_Source = text;
        // The parser's answers go to the controller's current parsing script. The outer one is put
        // back afterwards, so a script loaded while another is being parsed does not take over the
        // rest of that one's instructions.
        BehaviorFollowScript* outer = owner->GetParsingScript();
        owner->SetParsingScript(this);
        scripts->Eval(("AI.LoadScript(" + std::to_string(scriptId) + ")").c_str(), own);
        owner->SetParsingScript(outer);
    }
    owner->SetScripted(true);
}

// Compares the stage and health with the values kept from the last check and enters the handler at
// its block instruction. Sleeping steps and steps that begin inside the handler do not check, so a
// change during either is noticed at the next check after it.
void BehaviorFollowScript::CheckScriptEvents()
{
    Character* own = Own(*this);
    if (own == nullptr)
        return;
    for (int32_t i = 0; i < eventCount && i < 2; ++i)
    {
        const bool fired = events[i] == EVENT_STAGE_CHANGED ? savedStage != own->GetStage()
                                                            : savedHealth != own->GetHealth();
        if (fired)
        {
            // Both events share the one handler, so the first that fired is enough. resumeIp still
            // holds the main script's place from the end of an earlier step.
            ip = handlerStart;
            break;
        }
    }
    // Refreshed even when an event fired, so one change enters the handler once.
    savedHealth = own->GetHealth();
    savedStage = own->GetStage();
}

void BehaviorFollowScript::Update(float dt)
{
    Character* own = Own(*this);
    // Equality still waits: with no sleep set, the script needs timeRunning above 0 before its
    // first instruction. The instructions that sleep set timeRunning back to 0 so that the wait is
    // measured from them.
    if (timeRunning <= sleepTime)
    {
        if (own != nullptr)
        {
            owner->MoveTowards(own->GetGroundPos(), 0.2f);
            Face(*own, own->GetForward() * 10.0f);
        }
        return;
    }
    sleepTime = 0.0f;
    // Only the machine that controls the character advances its script.
    if (own != nullptr && own->GetActions().IsRemote() && !own->GetActions().IsLocalPlayer())
        return;
    if (!IsInsideHandler())
        CheckScriptEvents();
    bool blocked = Execute(dt);
    int32_t executed = 1;
    // Outside a handler one instruction is a whole step, even when it did not block. Inside, the
    // handler runs on in the same step until something blocks, the script finishes or the limit is
    // reached; the call above counts as the first.
    while (!blocked && done == 0 && IsInsideHandler())
    {
        if (executed >= kMaxHandlerInstructions)
        {
            // A handler that never blocks (a loop, a delegated code that keeps answering false)
            // would hold the frame for ever: the step ends here and goes on next frame.
            KS_LOG_BARE_WARNING("AI script %u ran %d instructions of its event handler in one step; the step "
                                "ends at instruction %u (script begins \"%.60s\")",
                                scriptId, kMaxHandlerInstructions, ip, m_Source.c_str());
            break;
        }
        blocked = Execute(dt);
        ++executed;
    }
    // Recorded outside the handler only. If the main script stood at 12 when an event moved ip to
    // 5, resumeIp has to stay 12 until the handler's return reads it.
    if (!IsInsideHandler())
        resumeIp = ip;
}

bool BehaviorFollowScript::Execute(float dt)
{
    const AIScriptInstruction* current = _At(ip);
    if (current == nullptr)
    {
        done = -1;
        return true;
    }
    const AIScriptInstruction& I = *current;
    switch (I.code)
    {
        case AIOP_SLEEP:
            sleepTime = ToFloat(ParamOrEmpty(I, 0));
            ++ip;
            timeRunning = 0.0f;
            return true;
        case AIOP_JUMP:
        {
            const uint32_t v = static_cast<uint32_t>(ToInt(ParamOrEmpty(I, 0)));
            // A jump to its own index goes to the next instruction instead, so it cannot spin on
            // itself: at 5, "5" leads to 6.
            ip = v == ip ? v + 1 : v;
            return false;
        }
        case AIOP_GOTO:
        {
            const std::string* label = Param(I, 0);
            // An unknown or missing label leads past the end, which finishes the script at the
            // next Execute: with 10 instructions ip becomes 11. Otherwise the first matching label
            // wins and ip lands just after it.
            uint32_t found = static_cast<uint32_t>(instructions.size()) + 1;
            for (uint32_t i = 0; label != nullptr && i < instructions.size(); ++i)
            {
                const AIScriptInstruction& at = instructions[i];
                if (at.code == AIOP_LABEL && !at.params.empty() && at.params[0] == *label)
                {
                    found = i + 1;
                    break;
                }
            }
            ip = found;
            return false;
        }
        // These do nothing when reached on their own. The instruction they belong to reads them
        // ahead and steps over them; a block is stepped into this way when a handler is entered at
        // its start.
        case AIOP_LABEL:
        case AIOP_WAIT:
        case AIOP_BLOCK:
        case AIOP_WITH:
        case AIOP_OR:
            ++ip;
            return false;
        case AIOP_END:
            done = -1;
            return true;
        case AIOP_SHOW_DIALOG:
            if (const std::string* text = Param(I, 0))
                _RunText("ShowDialog(" + *text + ",true)", false);
            ++ip;
            return false;
        case AIOP_RUN_ACTION:
        case AIOP_RUN_ACTION_INT:
            _RunAction(I, I.code == AIOP_RUN_ACTION ? "RunAction" : "RunActionInt");
            ++ip;
            // A wait directly after the action is consumed here and becomes a sleep, of 1 second
            // when it names no time.
            if (const AIScriptInstruction* wait = _At(ip); wait != nullptr && wait->code == AIOP_WAIT)
            {
                sleepTime = wait->params.empty() ? 1.0f : ToFloat(wait->params[0]);
                ++ip;
                timeRunning = 0.0f;
            }
            return true;
        case AIOP_RUN_BEHAVIOR:
            // An until after it decides the form: with one, the behaviour is pushed onto the stack
            // and gets the until and each following or as end rules. ip passes them even when the
            // push failed, so the script goes on without it.
            if (_IsAt(ip + 1, AIOP_UNTIL))
            {
                IBehavior* pushed = nullptr;
                const std::string* name = Param(I, 0);
                if (name != nullptr && owner->PushBehavior(*name, Param(I, 1)))
                    pushed = owner->GetTopBehavior();
                ++ip;
                const AIScriptInstruction& until = instructions[ip];
                if (pushed != nullptr && !until.params.empty())
                    AddBehaviorRule(until.params[0], pushed, ParamOrEmpty(until, 1));
                ++ip;
                while (const AIScriptInstruction* orRule = _At(ip))
                {
                    if (orRule->code != AIOP_OR)
                        break;
                    if (pushed != nullptr && !orRule->params.empty())
                        AddBehaviorRule(orRule->params[0], pushed, ParamOrEmpty(*orRule, 1));
                    ++ip;
                }
                return true;
            }
            else
            {
                // A parallel behaviour, kept under this instruction's index; the script stays here.
                auto found = parallelBehaviors.find(ip);
                // The first visit creates the behaviour and later visits step it. As ip does not
                // move, an event handler is what takes the script away from here, and after its
                // return the same object is found under the same index.
                if (found != parallelBehaviors.end())
                {
                    owner->StepBehavior(found->second.get(), dt);
                }
                else if (const std::string* name = Param(I, 0))
                {
                    std::unique_ptr<IBehavior> parallel = CreateBehavior(*name, owner);
                    if (parallel != nullptr)
                    {
                        if (const std::string* text = Param(I, 1))
                            parallel->SetParams(*text);
                        parallelBehaviors[ip] = std::move(parallel);
                    }
                }
                return true;
            }
        case AIOP_PLAY_ANIMATION:
        {
            const int32_t animation = I.params.empty() ? 0 : ToInt(I.params[0]);
            float duration = 0.0f;
            // The first character of the duration text is dropped before conversion, so "x2.5"
            // gives 2.5. The check for an empty text is needed because substr(1) throws on one.
            if (const std::string* text = Param(I, 1); text != nullptr && !text->empty())
                duration = ToFloat(text->substr(1));
            if (Character* own = Own(*this))
                own->GetActions().Run(ACTION_PLAY_ANIMATION, animation, 0, duration);
            ++ip;
            return true;
        }
        case AIOP_SET_TARGET:
            _SetTarget(I);
            ++ip;
            return true;
        case AIOP_SET_BEHAVIOR:
            owner->EndAllBehaviors();
            _PushBehavior(I);
            return true;
        case AIOP_PUSH_BEHAVIOR:
            _PushBehavior(I);
            return true;
        case AIOP_WHILE:
        case AIOP_IF:
            _Test(I);
            return false;
        case AIOP_BREAK:
            _Break();
            return false;
        case AIOP_END_BLOCK:
            _EndBlock(I);
            return false;
        case AIOP_ON_EVENT:
            _OnEvent(I);
            return false;
        case AIOP_RETURN:
            // A return met outside the handler's block is stepped over; inside it, the main script
            // takes up its recorded place.
            if (!(handlerStart < ip && ip <= handlerEnd))
            {
                ++ip;
                return false;
            }
            ip = resumeIp;
            // The main script's instruction runs again at once; a return found there (handler
            // blocks re-armed around it) is not followed a second time.
            if (_IsAt(ip, AIOP_RETURN))
                return false;
            return Execute(dt);
        case AIOP_RUN_SCRIPT:
            if (const std::string* text = Param(I, 0))
                _RunText(*text, true);
            ++ip;
            return true;
        default: // 0, 10 alone, 26 and above (and anything below 0): the game scripts answer
            // While the game scripts answer false, ip stays and the same code is asked again: on
            // the next step in the main script, at once inside a handler, up to its limit.
            if (_Delegate(I))
                ++ip;
            return false;
    }
}

void BehaviorFollowScript::_RunText(const std::string& text, bool onCharacter)
{
    ScriptManager* scripts = ScriptManager::Get();
    if (scripts == nullptr || text.empty())
        return;
    scripts->Run(text.c_str(), onCharacter ? Own(*this) : nullptr, false, 0.0f);
}

void BehaviorFollowScript::_RunAction(const AIScriptInstruction& I, const char* function)
{
    const std::string* first = Param(I, 0);
    if (first == nullptr)
        return;
    // Both forms act on the character: the one-value form too.
    const std::string* second = Param(I, 1);
    // Built whole, never through a fixed buffer: long values are not cut.
    const std::string text =
        std::string(function) + "(" + *first + (second != nullptr ? "," + *second : "") + ")";
    _RunText(text, true);
}

void BehaviorFollowScript::_SetTarget(const AIScriptInstruction& I)
{
    const std::string* name = Param(I, 0);
    if (name == nullptr)
        return;
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    // A scene object of that name comes before the three fixed phrases below. A name that matches
    // neither leaves the target as it was.
    Entity* object = scene != nullptr && !name->empty() ? scene->FindObject(name->c_str()) : nullptr;
    if (object != nullptr)
    {
        if (auto* actor = dynamic_cast<GameActor*>(object))
        {
            owner->SetTargetActor(actor, dynamic_cast<CreatureSpawner*>(actor) != nullptr
                                             ? AITarget::KIND_SPAWNER
                                             : AITarget::KIND_ACTOR);
        }
        else
        {
            // An object that is not an actor gives its ground position at this moment, so the
            // target does not follow it if it moves.
            owner->GetTarget().SetPosition(GroundOf(*object), AITarget::KIND_POSITION);
        }
        return;
    }
    if (*name == "Closest enemy")
        owner->SetTargetActor(nullptr, AITarget::KIND_NEAREST_HOSTILE_PLAYER);
    else if (*name == "Closest friend")
        owner->SetTargetActor(nullptr, AITarget::KIND_NEAREST_CHARACTER);
    else if (*name == "Closest player")
        owner->SetTargetActor(nullptr, AITarget::KIND_NEAREST_PLAYER);
}

void BehaviorFollowScript::_PushBehavior(const AIScriptInstruction& I)
{
    IBehavior* pushed = nullptr;
    const std::string* name = Param(I, 0);
    if (name != nullptr && owner->PushBehavior(*name))
    {
        pushed = owner->GetTopBehavior();
        if (const std::string* text = Param(I, 1))
            pushed->SetParams(*text); // read after OnStart: a Goto keeps the destination given here
    }
    // From here ip passes the with, until and or instructions whether or not the push worked. With
    // the push at 4, with at 5, until at 6 and or at 7, the script goes on at 8.
    ++ip;
    while (const AIScriptInstruction* with = _At(ip))
    {
        if (with->code != AIOP_WITH)
            break;
        if (pushed != nullptr && !with->params.empty())
            AddSubBehavior(Param(*with, 1), pushed, with->params[0]);
        ++ip;
    }
    if (!_IsAt(ip, AIOP_UNTIL))
        return;
    do
    {
        const AIScriptInstruction& rule = instructions[ip];
        if (pushed != nullptr && !rule.params.empty())
            AddBehaviorRule(rule.params[0], pushed, ParamOrEmpty(rule, 1));
        ++ip;
    } while (_IsAt(ip, AIOP_OR));
}

// Tests the rule and the with rules after it, all of which must hold, then enters the block or
// goes to the index in the block's parameter. With an if at 3, a with at 4 and a block at 5
// holding "9", ip becomes 6 when they hold and 9 when not.
void BehaviorFollowScript::_Test(const AIScriptInstruction& I)
{
    const bool isWhile = I.code == AIOP_WHILE;
    bool flag = owner->TestRule(ParamOrEmpty(I, 0), ParamOrEmpty(I, 1));
    ++ip;
    while (const AIScriptInstruction* with = _At(ip))
    {
        if (with->code != AIOP_WITH)
            break;
        const bool also = owner->TestRule(ParamOrEmpty(*with, 0), ParamOrEmpty(*with, 1));
        flag = flag && also;
        ++ip;
    }
    // A while has one more instruction between its rules and its block, which is stepped over
    // here.
    if (isWhile)
        ++ip;
    const AIScriptInstruction* x = _At(ip);
    const uint32_t end = static_cast<uint32_t>(instructions.size());
    if (x == nullptr || x->code != AIOP_BLOCK)
    {
        // Without a block in the expected place ip goes to the end of the list, which finishes the
        // script.
        ip = end;
        return;
    }
    if (flag || x->params.empty())
        ++ip; // into the block
    else
        ip = static_cast<uint32_t>(ToInt(x->params[0])); // past it
}

void BehaviorFollowScript::_Break()
{
    const AIScriptInstruction* block = nullptr;
    // Walks back to the nearest while, keeping the block seen last, which is the one closest to
    // that while and so the loop's own. With a while at 3, its block at 5 holding "12", an inner
    // if at 7 with its block at 8 and the break at 9, ip becomes 12. The signed 64-bit index lets
    // the count run below 0.
    for (int64_t i = static_cast<int64_t>(std::min<std::size_t>(ip, instructions.size())) - 1; i >= 0; --i)
    {
        const AIScriptInstruction& at = instructions[static_cast<std::size_t>(i)];
        if (at.code == AIOP_BLOCK)
            block = &at;
        else if (at.code == AIOP_WHILE)
        {
            ip = block != nullptr ? static_cast<uint32_t>(ToInt(ParamOrEmpty(*block, 0)))
                                  : static_cast<uint32_t>(i + 1);
            return;
        }
    }
    ip = 0;
}

void BehaviorFollowScript::_EndBlock(const AIScriptInstruction& I)
{
    // Inside the handler the end of a block just steps on; going back to the main script is left
    // to the return instruction.
    if (handlerStart < ip && ip <= handlerEnd)
    {
        ++ip;
        return;
    }
    // The search for the block's opener starts two below the parameter: "7" starts at 5 and walks
    // down. A while found first is run again, an if found first lets the script go on after the
    // block.
    int64_t start =
        I.params.empty() ? static_cast<int64_t>(ip) : static_cast<int64_t>(ToInt(I.params[0])) - 2;
    start = std::min<int64_t>(start, static_cast<int64_t>(instructions.size()) - 1);
    for (int64_t i = start; i >= 0; --i)
    {
        const int32_t code = instructions[static_cast<std::size_t>(i)].code;
        if (code == AIOP_WHILE)
        {
            ip = static_cast<uint32_t>(i); // the loop's condition is tested again
            return;
        }
        if (code == AIOP_IF)
            break;
    }
    ++ip;
}

void BehaviorFollowScript::_OnEvent(const AIScriptInstruction& I)
{
    eventCount = 0;
    if (Character* own = Own(*this))
    {
        // Taken when arming, so a change from before this instruction does not fire the handler.
        savedHealth = own->GetHealth();
        savedStage = own->GetStage();
    }
    resumeIp = ip;
    auto arm = [this](const AIScriptInstruction& named)
    {
        const int32_t event = named.params.empty() ? -1 : EventOf(named.params[0]);
        // There are two slots; further names are ignored.
        if (event >= 0 && eventCount < 2)
            events[eventCount++] = event;
    };
    arm(I);
    ++ip;
    while (const AIScriptInstruction* orEvent = _At(ip))
    {
        if (orEvent->code != AIOP_OR)
            break;
        arm(*orEvent);
        ++ip;
    }
    const AIScriptInstruction* block = _At(ip);
    if (block == nullptr || block->code != AIOP_BLOCK)
        return; // stays on that instruction
    // The block's parameter is the index after the handler. With the block at 5 holding "9", the
    // handler spans 5 to 8 and the main script goes on at 9, so the handler's body is skipped
    // until an event fires.
    const uint32_t after = static_cast<uint32_t>(ToInt(ParamOrEmpty(*block, 0)));
    handlerStart = ip;
    handlerEnd = after - 1;
    ip = after;
}

bool BehaviorFollowScript::_Delegate(const AIScriptInstruction& I)
{
    ScriptManager* scripts = ScriptManager::Get();
    // Without a script manager the answer is false, so the script stays on this instruction.
    if (scripts == nullptr)
        return false;
    const SValue answer = scripts->Eval(
        ("AI.Process(" + std::to_string(static_cast<uint32_t>(I.code)) + ")").c_str(), Own(*this));
    return answer.ToBool();
}
